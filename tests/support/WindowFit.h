#pragma once
// Whether a window fits the size it has: every visible child control lies inside its parent's
// visible area (what a scroll area scrolls may run off below, never off the side), no scroll
// area scrolls sideways, and no label, button, check box or empty field's placeholder has its
// text cut or elided, in width or in height (with a check box's box or a radio button's
// circle). Faults come back one a line, naming the control by its object name or class and its
// text, so a failed check says what to look at.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QStyleOption>
#include <QToolButton>
#include <QWidget>

#include <functional>

struct TWindowFitOptions
{
    // Controls left out with their children (an owner-drawn list that elides names by design).
    std::function<bool(const QWidget *)> Skip;
    // Scroll areas that may scroll sideways (a table with more columns than any screen).
    std::function<bool(const QAbstractScrollArea *)> SideScrollAllowed;
};

namespace WindowFitDetail {

inline QString Name(const QWidget *AWidget)
{
    QString Text;
    if (auto *Label = qobject_cast<const QLabel *>(AWidget))
        Text = Label->text();
    else if (auto *Button = qobject_cast<const QAbstractButton *>(AWidget))
        Text = Button->text();
    else if (auto *Edit = qobject_cast<const QLineEdit *>(AWidget))
        Text = Edit->placeholderText();
    QString Name = AWidget->objectName().isEmpty() ? QString::fromLatin1(AWidget->metaObject()->className())
                                                   : AWidget->objectName();
    if (!Text.isEmpty())
        Name += " \"" + Text.left(60) + "\"";
    return Name;
}

inline QString Plain(QString AText)
{
    AText.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    AText.remove('&');
    AText.replace(QChar(1), QChar('&'));
    return AText;
}

// The width the longest line of AText needs in AWidget's font.
inline int TextWidth(const QWidget *AWidget, const QString &AText)
{
    const QFontMetrics Fm(AWidget->font());
    int Wide = 0;
    for (const QString &Line : AText.split('\n'))
        Wide = std::max(Wide, Fm.horizontalAdvance(Line));
    return Wide;
}

// How many pixels of AWidget's text do not fit it; 0 when all of it shows.
inline int TextShortfall(const QWidget *AWidget)
{
    if (auto *Label = qobject_cast<const QLabel *>(AWidget)) {
        if (Label->text().isEmpty() || Label->pixmap().isNull() == false)
            return 0;
        if (Label->wordWrap())
            return std::max(0, Label->heightForWidth(Label->width()) - Label->height());
        const QSize Need = Label->sizeHint();
        return std::max({0, Need.width() - Label->width(), Label->minimumSizeHint().height() - Label->height()});
    }
    if (auto *Edit = qobject_cast<const QLineEdit *>(AWidget)) {
        if (!Edit->text().isEmpty() || Edit->placeholderText().isEmpty())
            return 0;
        QStyleOptionFrame Opt;
        Opt.initFrom(Edit);
        const QRect Room = Edit->style()->subElementRect(QStyle::SE_LineEditContents, &Opt, Edit);
        return std::max(0, TextWidth(Edit, Edit->placeholderText()) + 4 - Room.width());
    }
    if (auto *Button = qobject_cast<const QAbstractButton *>(AWidget)) {
        const QString Text = Plain(Button->text());
        if (Text.isEmpty())
            return 0;
        if (Button->hasHeightForWidth())  // a check box that wraps its text
            return std::max({0, Button->heightForWidth(Button->width()) - Button->height(),
                             Button->minimumSizeHint().width() - Button->width()});
        const QStyle *Style = Button->style();
        int Need = TextWidth(Button, Text);
        // Its lines of text, and the box or circle of a check box or radio button, whole in height too.
        int High = QFontMetrics(Button->font()).height() * int(Text.count('\n') + 1);
        if (qobject_cast<const QCheckBox *>(Button)) {
            Need += Style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, Button) +
                    Style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, Button);
            High = std::max(High, Style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, Button));
        } else if (qobject_cast<const QRadioButton *>(Button)) {
            Need += Style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, Button) +
                    Style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, Button);
            High = std::max(High, Style->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight, nullptr, Button));
        } else {
            Need += 4;
        }
        if (!Button->icon().isNull())
            Need += Button->iconSize().width() + 4;
        return std::max({0, Need - Button->width(), High - Button->height()});
    }
    return 0;
}

inline bool InScrolledViewport(const QWidget *AParent)
{
    auto *Area = AParent ? qobject_cast<const QAbstractScrollArea *>(AParent->parentWidget()) : nullptr;
    return Area && Area->viewport() == AParent;
}

inline void Walk(const QWidget *AParent, const QWidget *AWindow, const TWindowFitOptions &AOptions, QStringList &AFaults)
{
    for (QObject *Object : AParent->children()) {
        auto *Child = qobject_cast<QWidget *>(Object);
        if (!Child || Child->isWindow() || !Child->isVisibleTo(AWindow))
            continue;
        if (AOptions.Skip && AOptions.Skip(Child))
            continue;
        if (Child->size().isEmpty()) {  // a text squeezed to nothing is cut whole
            if (TextShortfall(Child) > 0)
                AFaults << QStringLiteral("%1 has no room (%2x%3)").arg(Name(Child)).arg(Child->width()).arg(Child->height());
            continue;
        }
        const QRect R = Child->geometry();
        // Inside a scroll area's viewport the content may run on below the visible part.
        const bool Scrolled = InScrolledViewport(AParent);
        const QRect Room = AParent->rect();
        const bool Inside = R.left() >= Room.left() && R.right() <= Room.right() &&
                            (Scrolled || (R.top() >= Room.top() && R.bottom() <= Room.bottom()));
        if (!Inside)
            AFaults << QStringLiteral("%1 at %2,%3 %4x%5 is outside %6 (%7x%8)")
                           .arg(Name(Child))
                           .arg(R.x())
                           .arg(R.y())
                           .arg(R.width())
                           .arg(R.height())
                           .arg(Name(AParent))
                           .arg(Room.width())
                           .arg(Room.height());
        if (auto *Area = qobject_cast<const QAbstractScrollArea *>(Child)) {
            if (Area->horizontalScrollBar()->isVisibleTo(AWindow) &&
                !(AOptions.SideScrollAllowed && AOptions.SideScrollAllowed(Area)))
                AFaults << Name(Child) + " scrolls sideways";
        }
        if (auto *Header = qobject_cast<const QHeaderView *>(Child); Header && Header->orientation() == Qt::Horizontal) {
            for (int I = 0; I < Header->count(); ++I) {
                const QString Text = Header->model() ? Header->model()->headerData(I, Qt::Horizontal).toString() : QString();
                if (Header->isSectionHidden(I) || Text.isEmpty())
                    continue;
                if (const int Short = TextWidth(Header, Text) + 8 - Header->sectionSize(I); Short > 0)
                    AFaults << QStringLiteral("%1 column \"%2\" is cut by %3 px").arg(Name(AParent), Text).arg(Short);
            }
        }
        if (const int Short = TextShortfall(Child))
            AFaults << QStringLiteral("%1 is cut by %2 px (%3x%4)").arg(Name(Child)).arg(Short).arg(Child->width()).arg(Child->height());
        QString Text;
        if (auto *Label = qobject_cast<const QLabel *>(Child))
            Text = Label->text();
        else if (auto *Button = qobject_cast<const QAbstractButton *>(Child))
            Text = Button->text();
        if (Text.contains(QChar(0x2026)))
            AFaults << Name(Child) + " is elided";
        Walk(Child, AWindow, AOptions, AFaults);
    }
}

}  // namespace WindowFitDetail

// The faults of AWindow as it is laid out now; empty when it fits.
inline QStringList WindowFitFaults(const QWidget *AWindow, const TWindowFitOptions &AOptions = {})
{
    QStringList Faults;
    WindowFitDetail::Walk(AWindow, AWindow, AOptions, Faults);
    return Faults;
}

// The keyboard letters of AWindow: every button, check box and label that names a control has
// one (but OK and Cancel, which Return and Esc answer), and no two share one. Faults one a line.
inline QStringList WindowMnemonicFaults(const QWidget *AWindow)
{
    QStringList Faults;
    QHash<QChar, QString> Owner;
    for (const QWidget *W : AWindow->findChildren<QWidget *>()) {
        QString Caption;
        if (auto *Button = qobject_cast<const QAbstractButton *>(W))
            Caption = Button->text();
        else if (auto *Label = qobject_cast<const QLabel *>(W); Label && Label->buddy())
            Caption = Label->text();
        if (Caption.isEmpty() || Caption == u"OK" || Caption == u"Cancel")
            continue;
        QChar Letter;
        for (qsizetype I = 0; I + 1 < Caption.size(); ++I) {
            if (Caption.at(I) != u'&')
                continue;
            if (Caption.at(I + 1) != u'&') {
                Letter = Caption.at(I + 1).toLower();
                break;
            }
            ++I;
        }
        if (Letter.isNull())
            Faults << QStringLiteral("\"%1\" has no keyboard letter").arg(Caption);
        else if (Owner.contains(Letter))
            Faults << QStringLiteral("\"%1\" and \"%2\" share the letter %3").arg(Owner.value(Letter), Caption, Letter);
        else
            Owner.insert(Letter, Caption);
    }
    return Faults;
}
