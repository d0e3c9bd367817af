#include "ui/UAppStyles.h"

#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace {

const QString DarkStyle = QStringLiteral("Windows10 Dark");
QString GActiveStyle;  // empty until TrySetStyle applied one

// The Qt style a window style name stands for.
QString QtStyleKey(const QString &AName)
{
    return AName.compare(DarkStyle, Qt::CaseInsensitive) == 0 ? QStringLiteral("Fusion") : AName;
}

QList<QAction *> RadioItems(QMenu *AMenu)
{
    QList<QAction *> Items;
    if (AMenu)
        for (QAction *Item : AMenu->actions())
            if (Item->isCheckable())
                Items << Item;
    return Items;
}

}  // namespace

bool TrySetStyle(const QString &AName)
{
    if (AName.isEmpty() || !QStyleFactory::keys().contains(QtStyleKey(AName), Qt::CaseInsensitive))
        return false;
    const bool Dark = AName.compare(DarkStyle, Qt::CaseInsensitive) == 0;
    ApplyAppStyle(Dark ? DarkStyle : AName);
    if (!Dark)  // the dark palette of "Windows10 Dark" must not outlive it
        QApplication::setPalette(QApplication::style()->standardPalette());
    GActiveStyle = Dark ? DarkStyle : AName;
    return true;
}

QString ActiveStyleName()
{
    if (!GActiveStyle.isEmpty())
        return GActiveStyle;
    const QString QtName = QApplication::style() ? QApplication::style()->name() : QString();
    if (QtName.compare("fusion", Qt::CaseInsensitive) == 0)
        return DarkStyle;
    if (QtName.compare("windows", Qt::CaseInsensitive) == 0)
        return QStringLiteral("Windows");
    return QtName;
}

QStringList BuildStyleMenu(QMenu *AMenu, const std::function<void(int AIndex)> &AOnClick)
{
    const QStringList Names = AppStyleNames();
    if (!AMenu)
        return Names;
    AMenu->clear();
    auto *Group = new QActionGroup(AMenu);
    const QString Active = ActiveStyleName();
    for (int I = 0; I < Names.size(); ++I) {
        // "&" would become an accelerator; the names stand as they are.
        QAction *Item = AMenu->addAction(QString(Names[I]).replace("&", "&&"));
        Item->setCheckable(true);
        Item->setData(I);
        Item->setChecked(Names[I].compare(Active, Qt::CaseInsensitive) == 0);
        Group->addAction(Item);
        QObject::connect(Item, &QAction::triggered, AMenu, [AOnClick, I] {
            if (AOnClick)
                AOnClick(I);
        });
    }
    return Names;
}

void CheckStyleItem(QMenu *AMenu, int AIndex)
{
    for (QAction *Item : RadioItems(AMenu))
        Item->setChecked(Item->data().toInt() == AIndex);
}

bool ChooseStyle(QMenu *AMenu, const QStringList &ANames, int AIndex,
                 const std::function<void(const QString &AName)> &ASave, QString &AError)
{
    AError.clear();
    if (AIndex < 0 || AIndex >= ANames.size())
        return false;
    if (!TrySetStyle(ANames[AIndex])) {
        AError = StyleErrorText(ANames[AIndex]);
        CheckStyleItem(AMenu, ANames.indexOf(ActiveStyleName()));  // the radio group moved it already
        return false;
    }
    CheckStyleItem(AMenu, AIndex);
    if (ASave)
        ASave(ANames[AIndex]);
    return true;
}

void BuildColorMenu(QMenu *AMenu, const std::function<void(TColorScheme)> &AOnScheme,
                    const std::function<void()> &AOnStyleEditor)
{
    if (!AMenu)
        return;
    AMenu->clear();
    auto *Group = new QActionGroup(AMenu);
    for (const TColorScheme Scheme : ColorMenuOrder) {
        QAction *Item = AMenu->addAction(SchemeCaption(Scheme));
        Item->setObjectName(SchemeMenuName(Scheme));
        Item->setCheckable(true);
        Item->setData(int(Scheme));
        Group->addAction(Item);
        QObject::connect(Item, &QAction::triggered, AMenu, [AOnScheme, Scheme] {
            if (AOnScheme)
                AOnScheme(Scheme);
        });
    }
    AMenu->addSeparator();
    QAction *Editor = AMenu->addAction("Custom Style Editor...");
    Editor->setObjectName("miStyleEditor");
    QObject::connect(Editor, &QAction::triggered, AMenu, [AOnStyleEditor] {
        if (AOnStyleEditor)
            AOnStyleEditor();
    });
}

void CheckSchemeItem(QMenu *AMenu, TColorScheme AScheme)
{
    for (QAction *Item : RadioItems(AMenu))
        Item->setChecked(Item->data().toInt() == int(AScheme));
}

void ColorSchemeList(QWidget *AList, TColor ABack, TColor AText)
{
    if (!AList)
        return;
    ClearStyleElements(AList);
    QPalette P = AList->palette();
    for (QPalette::ColorRole Role : {QPalette::Base, QPalette::Window})
        P.setColor(Role, ToQColor(ABack));
    for (QPalette::ColorRole Role : {QPalette::Text, QPalette::WindowText})
        P.setColor(Role, ToQColor(AText));
    AList->setPalette(P);
    if (auto *Area = qobject_cast<QAbstractScrollArea *>(AList))
        Area->viewport()->update();
    AList->update();
}

void ColorLogPanel(QWidget *ALog)
{
    if (!ALog)
        return;
    QPalette P = ALog->palette();
    P.setColor(QPalette::Text, ToQColor(RgbColor(128, 128, 128)));
    ALog->setPalette(P);
}

void ApplyAppStyle(const QString &AName)
{
    if (AName == "Windows10 Dark") {
        QStyle *Fusion = QStyleFactory::create("Fusion");
        if (!Fusion)
            return;
        QApplication::setStyle(Fusion);
        QPalette Dark;
        const QColor Window(0x2b, 0x2b, 0x2b), Base(0x1e, 0x1e, 0x1e), Text(0xf0, 0xf0, 0xf0);
        const QColor Accent(0x00, 0x78, 0xd7), Muted(0x80, 0x80, 0x80);
        Dark.setColor(QPalette::Window, Window);
        Dark.setColor(QPalette::WindowText, Text);
        Dark.setColor(QPalette::Base, Base);
        Dark.setColor(QPalette::AlternateBase, Window);
        Dark.setColor(QPalette::ToolTipBase, Window);
        Dark.setColor(QPalette::ToolTipText, Text);
        Dark.setColor(QPalette::Text, Text);
        Dark.setColor(QPalette::Button, Window);
        Dark.setColor(QPalette::ButtonText, Text);
        Dark.setColor(QPalette::Highlight, Accent);
        Dark.setColor(QPalette::HighlightedText, Qt::white);
        Dark.setColor(QPalette::Link, Accent);
        Dark.setColor(QPalette::PlaceholderText, Muted);
        for (QPalette::ColorRole Role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            Dark.setColor(QPalette::Disabled, Role, Muted);
        QApplication::setPalette(Dark);
        return;
    }
    if (QStyle *Style = QStyleFactory::create(AName))
        QApplication::setStyle(Style);
}
