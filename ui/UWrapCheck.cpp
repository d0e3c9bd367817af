/*
 * Lets a check box wrap its text by telling the layout how tall it must be at a given width and by
 * painting itself. Measuring and painting share WrapFlags and TextLeft; if they differed, the
 * painted lines would no longer fit the height reserved for them.
 */
#include "ui/UWrapCheck.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace {

constexpr int WrapFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextShowMnemonic;

}  // namespace

TWrapCheckBox::TWrapCheckBox(const QString &AText, QWidget *AParent) : QCheckBox(AText, AParent)
{
    QSizePolicy Policy = sizePolicy();
    Policy.setHeightForWidth(true);
    // Preferred lets a layout go below the one-line sizeHint, down to minimumSizeHint; otherwise
    // the text would never need to wrap.
    Policy.setHorizontalPolicy(QSizePolicy::Preferred);
    setSizePolicy(Policy);
}

int TWrapCheckBox::TextLeft() const
{
    return style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) +
           style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this);
}

int TWrapCheckBox::heightForWidth(int AWidth) const
{
    const QFontMetrics Fm(font());
    const int TextW = qMax(1, AWidth - TextLeft());
    // The tall rectangle leaves only the width to limit the text: at AWidth 200 and TextLeft 20 it
    // wraps at 180.
    const int TextH = Fm.boundingRect(QRect(0, 0, TextW, 100000), WrapFlags, text()).height();
    return qMax(QCheckBox::sizeHint().height(), TextH + 2);
}

QSize TWrapCheckBox::sizeHint() const
{
    return QCheckBox::sizeHint();
}

QSize TWrapCheckBox::minimumSizeHint() const
{
    const QFontMetrics Fm(font());
    int Longest = 0;
    // The mnemonic mark is not drawn as a character, so it is left out of the word widths.
    for (const QString &Word : QString(text()).remove('&').split(' ', Qt::SkipEmptyParts))
        Longest = qMax(Longest, Fm.horizontalAdvance(Word));
    const int W = TextLeft() + Longest + 2;
    return {W, heightForWidth(W)};
}

void TWrapCheckBox::paintEvent(QPaintEvent *)
{
    QPainter P(this);
    QStyleOptionButton Opt;
    initStyleOption(&Opt);
    const int LineH = QCheckBox::sizeHint().height();
    // The indicator beside the first line, the text in the rest of the width.
    Opt.rect = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &Opt, this);
    // Centred on the first line, not the whole box: line height 20 and indicator 14 give top 3.
    Opt.rect.moveTop((LineH - Opt.rect.height()) / 2);
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &Opt, &P, this);
    const QFontMetrics Fm(font());
    const QRect TextBox(TextLeft(), qMax(0, (LineH - Fm.height()) / 2), width() - TextLeft(), height());
    P.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    P.drawText(TextBox, WrapFlags, text());
    if (hasFocus()) {
        QStyleOptionFocusRect Focus;
        Focus.initFrom(this);
        Focus.rect = Fm.boundingRect(TextBox, WrapFlags, text()).adjusted(-1, 0, 1, 1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &Focus, &P, this);
    }
}
