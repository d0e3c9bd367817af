#include "ui/UAppStyles.h"

#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QMenu>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>

#include <algorithm>

namespace {

const QString DarkStyle = QStringLiteral("Windows10 Dark");
QString GActiveStyle;  // empty until a style was applied
bool GSchemeLook = false;  // ApplySchemeLook ran: the scheme's palette outlives style changes
QObject *GViewportFilter = nullptr;  // the scheme look's TViewportPalettes while it is in force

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
    if (GSchemeLook)
        ApplySchemeLook();
    else if (!Dark)  // the dark palette of "Windows10 Dark" must not outlive it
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
        // "&" would become an accelerator; the shown names stand as they are.
        QAction *Item = AMenu->addAction(StyleShownName(Names[I]).replace("&", "&&"));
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
        GActiveStyle = DarkStyle;  // a style sheet in force hides the style's own name
        if (GSchemeLook) {
            ApplySchemeLook();
            return;
        }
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
    if (QStyle *Style = QStyleFactory::create(AName)) {
        QApplication::setStyle(Style);
        GActiveStyle = AName;
        if (GSchemeLook)
            ApplySchemeLook();
    }
}

QPalette SchemeAppPalette(const TUiPalette &AColors)
{
    const TUiPalette &C = AColors;
    QPalette P;
    const auto Set = [&P](QPalette::ColorRole ARole, TColor AColor) { P.setColor(ARole, ToQColor(AColor)); };
    Set(QPalette::Window, C.Panel);
    Set(QPalette::WindowText, C.Text);
    Set(QPalette::Base, C.Input);
    Set(QPalette::AlternateBase, C.ChipBack);
    Set(QPalette::Text, C.Text);
    Set(QPalette::Button, C.ChipBack);
    Set(QPalette::ButtonText, C.Text);
    Set(QPalette::BrightText, C.Text);
    Set(QPalette::ToolTipBase, C.Panel);
    Set(QPalette::ToolTipText, C.Text);
    Set(QPalette::PlaceholderText, C.Muted);
    // The selection is a tint of the accent that keeps the text colour readable on it.
    Set(QPalette::Highlight, C.Selected);
    Set(QPalette::HighlightedText, C.Text);
    Set(QPalette::Link, C.Accent);
    Set(QPalette::LinkVisited, C.Accent);
    // Frames, grooves and bevels: the scheme's line colour, so they show on a dark surface too.
    Set(QPalette::Light, C.Hover);
    Set(QPalette::Midlight, C.Hover);
    Set(QPalette::Mid, C.Line);
    Set(QPalette::Dark, C.Line);
    Set(QPalette::Shadow, C.Rail);
    for (const QPalette::ColorRole Role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        P.setColor(QPalette::Disabled, Role, ToQColor(BlendColor(C.Panel, C.Muted, 0.75)));
    P.setColor(QPalette::Disabled, QPalette::Highlight, ToQColor(C.Hover));
    return P;
}

TColor SchemeEdgeColor(const TUiPalette &AColors)
{
    const TUiPalette &C = AColors;
    const TColor Start = BlendColor(C.Back, C.Text, 0.45);
    const std::initializer_list<TColor> Everywhere = {C.Back, C.Panel, C.Input, C.ChipBack, DialogBackColor()};
    const TColor Edge = ReadableAt(Start, Everywhere, 3.0);
    if (std::all_of(Everywhere.begin(), Everywhere.end(),
                    [Edge](TColor ASurface) { return ContrastRatio(Edge, ASurface) >= 3.0; }))
        return Edge;
    // A dialog palette of another brightness (not yet set for this scheme) cannot hold it back.
    return ReadableAt(Start, {C.Back, C.Panel, C.Input, C.ChipBack}, 3.0);
}

QString SchemeStyleSheet(const TUiPalette &AColors, const TSchemeMarks &AImages)
{
    const TUiPalette &C = AColors;
    const auto N = [](TColor AColor) { return ToQColor(AColor).name(); };
    const QString Disabled = N(BlendColor(C.Panel, C.Muted, 0.75));
    const QString Edge = N(SchemeEdgeColor(C));
    QString Sheet;
    // Edit, combo and spin boxes with a frame: the scheme's edge (the style draws it darker than
    // the window, which vanishes on a dark surface); inside, the box's own palette.
    Sheet += QString("QLineEdit[frame=\"true\"], QComboBox[frame=\"true\"], QAbstractSpinBox[frame=\"true\"] {"
                     " border: 1px solid %1; border-radius: 2px; padding: 1px 3px; background-color: palette(base);"
                     " color: palette(text); }\n")
                 .arg(Edge);
    Sheet += QString("QLineEdit[frame=\"true\"]:focus, QComboBox[frame=\"true\"]:focus,"
                     " QAbstractSpinBox[frame=\"true\"]:focus { border-color: %1; }\n")
                 .arg(N(ReadableAt(C.Accent, {C.Back, C.Panel, C.Input, C.ChipBack}, 3.0)));
    Sheet += QString("QLineEdit[frame=\"true\"]:disabled, QComboBox[frame=\"true\"]:disabled,"
                     " QAbstractSpinBox[frame=\"true\"]:disabled { border-color: %1; color: %2; }\n")
                 .arg(N(C.Line), Disabled);
    // A framed spin box's buttons: once the box has a style sheet's edge the style draws them
    // without arrows, so they get the scheme's edge between them and the text and arrows in the
    // text colour (dimmed where a step cannot be taken).
    for (const char *Button : {"up", "down"}) {
        const bool Up = QString(Button) == "up";
        Sheet += QString("QAbstractSpinBox[frame=\"true\"]::%1-button { subcontrol-origin: border;"
                         " subcontrol-position: %2 right; width: 14px; border: none; border-left: 1px solid %3; }\n")
                     .arg(Button, Up ? "top" : "bottom", Edge);
        Sheet += QString("QAbstractSpinBox[frame=\"true\"]::%1-arrow { image: url(%2); width: 7px; height: 4px; }\n")
                     .arg(Button, Up ? AImages.Up : AImages.Down);
        Sheet += QString("QAbstractSpinBox[frame=\"true\"]::%1-arrow:disabled,"
                         " QAbstractSpinBox[frame=\"true\"]::%1-arrow:off { image: url(%2); }\n")
                     .arg(Button, Up ? AImages.UpDim : AImages.DownDim);
    }
    // Push buttons: the chip colours, a visible edge, the accent's edge when focused or default.
    Sheet += QString("QPushButton { color: %1; background-color: %2; border: 1px solid %3; border-radius: 3px;"
                     " padding: 4px 10px; }\n")
                 .arg(N(C.Text), N(C.ChipBack), N(C.Line));
    Sheet += QString("QPushButton:hover { background-color: %1; }\n").arg(N(C.Hover));
    Sheet += QString("QPushButton:pressed, QPushButton:checked { background-color: %1; }\n").arg(N(C.Selected));
    Sheet += QString("QPushButton:focus, QPushButton:default { border-color: %1; }\n").arg(N(C.Accent));
    // The keyboard's button: the ring the window's own controls draw around what has the focus
    // (2 pixels in the text colour), so it stands out from the default button's edge.
    Sheet += QString("QPushButton:focus { border: 2px solid %1; padding: 3px 9px; }\n").arg(N(C.Text));
    Sheet += QString("QPushButton:disabled { color: %1; background-color: %2; border-color: %3; }\n")
                 .arg(Disabled, N(C.Panel), N(C.Line));
    // Check boxes and radio buttons: the box and circle show ticked or not, on every surface.
    for (const char *Kind : {"QCheckBox", "QRadioButton", "QGroupBox", "QTableView", "QListView", "QTreeView"}) {
        const QString Ind = QString("%1::indicator").arg(Kind);
        const QString Radius = QString(Kind) == "QRadioButton" ? "7px" : "2px";
        Sheet += QString("%1 { width: 12px; height: 12px; border: 1px solid %2; border-radius: %3;"
                         " background-color: %4; }\n")
                     .arg(Ind, Edge, Radius, N(C.Input));
        Sheet += QString("%1:hover { border-color: %2; }\n").arg(Ind, N(C.Accent));
        Sheet += QString("%1:disabled { border-color: %2; background-color: %3; }\n").arg(Ind, N(C.Line), N(C.Panel));
        if (QString(Kind) == "QRadioButton")
            Sheet += QString("%1:checked { background-color: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5,"
                             " fy:0.5, stop:0 %2, stop:0.5 %2, stop:0.6 %3, stop:1 %3); }\n")
                         .arg(Ind, N(C.Accent), N(C.Input));
        else
            Sheet += QString("%1:checked { background-color: %2; border-color: %2; image: url(%3); }\n")
                         .arg(Ind, N(C.Accent), AImages.Check);
        // The keyboard's box or circle: the same ring, the box keeping its outer size.
        if (QString(Kind) == "QCheckBox" || QString(Kind) == "QRadioButton")
            Sheet += QString("%1:focus { width: 10px; height: 10px; border: 2px solid %2; }\n").arg(Ind, N(C.Text));
    }
    // A ticked box is filled in the accent, which some schemes share with the text: the
    // keyboard's check box or radio button also stands on the selection's colour.
    Sheet += QString("QCheckBox:focus, QRadioButton:focus { background-color: %1; border-radius: 3px; }\n")
                 .arg(N(C.Selected));
    return Sheet;
}

namespace {
enum class TMark { Check, Up, Down };

// A mark the style sheet draws, in AColor, as an image file the sheet names (one per mark and
// colour, in a folder that lives as long as the process): the check mark of a ticked box, a spin
// box's arrows.
QString MarkImageFile(TMark AMark, TColor AColor)
{
    static QTemporaryDir Folder;
    if (!Folder.isValid())
        return QString();
    const char *Name = AMark == TMark::Check ? "check" : AMark == TMark::Up ? "up" : "down";
    const QString Path = Folder.filePath(QString("%1-%2.png").arg(Name, ToQColor(AColor).name().mid(1)));
    if (!QFileInfo::exists(Path)) {
        // Drawn at twice the size, so it stays sharp on a screen of double density.
        const QSize Size = AMark == TMark::Check ? QSize(24, 24) : QSize(14, 8);
        QImage Mark(Size, QImage::Format_ARGB32_Premultiplied);
        Mark.fill(Qt::transparent);
        QPainter Canvas(&Mark);
        Canvas.setRenderHint(QPainter::Antialiasing);
        if (AMark == TMark::Check) {
            Canvas.setPen(QPen(ToQColor(AColor), 3.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            Canvas.drawPolyline(QPolygonF({QPointF(5, 12.4), QPointF(10, 17.4), QPointF(19.6, 6.8)}));
        } else {
            Canvas.setPen(Qt::NoPen);
            Canvas.setBrush(ToQColor(AColor));
            const bool Up = AMark == TMark::Up;
            Canvas.drawPolygon(QPolygonF({QPointF(0, Up ? 8 : 0), QPointF(14, Up ? 8 : 0), QPointF(7, Up ? 0 : 8)}));
        }
        Canvas.end();
        Mark.setDevicePixelRatio(2);
        Mark.save(Path, "PNG");
    }
    return Path;
}

TSchemeMarks SchemeMarks(const TUiPalette &AColors)
{
    const TColor Dim = BlendColor(AColors.Input, AColors.Text, 0.4);
    return {MarkImageFile(TMark::Check, AColors.OnAccent), MarkImageFile(TMark::Up, AColors.Text),
            MarkImageFile(TMark::Down, AColors.Text), MarkImageFile(TMark::Up, Dim), MarkImageFile(TMark::Down, Dim)};
}

// Under a style sheet a scroll area's viewport gets a palette of its own when it is polished, and
// no longer follows its area's palette: this hands it on at every change.
class TViewportPalettes : public QObject
{
public:
    using QObject::QObject;
    static void Follow(QAbstractScrollArea *AArea)
    {
        if (AArea->viewport() && AArea->viewport()->palette() != AArea->palette())
            AArea->viewport()->setPalette(AArea->palette());
    }

protected:
    bool eventFilter(QObject *AObject, QEvent *AEvent) override
    {
        if (AEvent->type() == QEvent::PaletteChange || AEvent->type() == QEvent::Polish)
            if (auto *Area = qobject_cast<QAbstractScrollArea *>(AObject))
                Follow(Area);
        return false;
    }
};
}  // namespace

void ApplySchemeLook()
{
    if (!GSchemeLook) {
        GViewportFilter = new TViewportPalettes(qApp);
        qApp->installEventFilter(GViewportFilter);
    }
    GSchemeLook = true;
    QApplication::setPalette(SchemeAppPalette(UiColors));
    const QString Sheet = SchemeStyleSheet(UiColors, SchemeMarks(UiColors));
    if (qApp->styleSheet() != Sheet)
        qApp->setStyleSheet(Sheet);
    for (QWidget *Widget : QApplication::allWidgets())
        if (auto *Area = qobject_cast<QAbstractScrollArea *>(Widget))
            TViewportPalettes::Follow(Area);
}

bool SchemeLookInForce()
{
    return GSchemeLook;
}

void EndSchemeLook()
{
    if (!GSchemeLook)
        return;
    GSchemeLook = false;
    delete GViewportFilter;  // a deleted filter is no longer called
    GViewportFilter = nullptr;
    qApp->setStyleSheet(QString());
    // The window style's own colours, as a change of style gives them without the scheme look.
    if (GActiveStyle == DarkStyle)
        ApplyAppStyle(DarkStyle);
    else
        QApplication::setPalette(QApplication::style()->standardPalette());
}
