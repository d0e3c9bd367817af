/*
 * Paints a fading frame over a panel from an event filter, so the panel needs no subclass. For a
 * paint event the filter first hands the event to the panel, then draws the frame on top and
 * reports the event as handled, since Qt would otherwise deliver it to the panel a second time. A
 * resize only schedules a repaint.
 */
#include "ui/UGradientFrame.h"

#include "ui/UModernUIDraw.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

TColor GradientFrameRowColor(TColor AAccent, int ARow, int ASpan)
{
    const TColor C = ColorToRGB(AAccent);
    // The max avoids a division by zero for a span of 0. On row 50 of a span of 100, a channel of
    // 255 gives 127.5 and becomes 128, while 5 gives 2.5 and becomes 2.
    const double Keep = 1.0 - double(ARow) / std::max(ASpan, 1);
    // std::nearbyint rounds halves to even under the default rounding mode.
    auto Fade = [Keep](int AValue) { return int(std::nearbyint(AValue * Keep)); };
    return RgbColor(Fade(C & 0xFF), Fade((C >> 8) & 0xFF), Fade((C >> 16) & 0xFF));
}

TGradientFrame::TGradientFrame(QWidget *APanel, TColor AAccent)
    : QObject(APanel), FPanel(APanel), FAccent(AAccent)
{
    FPanel->installEventFilter(this);
}

bool TGradientFrame::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AWatched != FPanel || FInPanelPaint)
        return false;
    if (AEvent->type() == QEvent::Resize) {
        FPanel->update();  // Qt paints only inside paint events: the frame follows in the next one
        return false;
    }
    if (AEvent->type() != QEvent::Paint)
        return false;
    // The panel paints itself first, the frame lies on top.
    FInPanelPaint = true;
    // QWidget::event is protected but QObject::event is public, and the virtual call still reaches
    // the panel's override. Calling it directly bypasses event filters, so the flag matters for
    // events sent to the panel while it paints.
    static_cast<QObject *>(FPanel)->event(AEvent);
    FInPanelPaint = false;
    PaintFrame();
    return true;
}

void TGradientFrame::PaintFrame()
{
    const QRect Client = FPanel->rect();
    if (Client.width() < 4 || Client.height() < 4)
        return;
    const int T = std::max(FPanel->contentsMargins().top(), 1);
    const int Span = std::max(Client.height() - 1, 1);
    QPainter Painter(FPanel);
    // QRect::bottom() is the last row inside, hence the + 1. With 10 rows and a thickness of 2,
    // rows 0, 1, 8 and 9 are filled across, rows 2 to 7 only at the two sides.
    const int Top = Client.top(), Bottom = Client.bottom() + 1, W = Client.width();
    for (int Y = Top; Y < Bottom; ++Y) {
        const QColor Row = ToQColor(GradientFrameRowColor(FAccent, Y - Top, Span));
        if (Y < Top + T || Y >= Bottom - T) {
            Painter.fillRect(Client.left(), Y, W, 1, Row);
        } else {
            Painter.fillRect(Client.left(), Y, T, 1, Row);
            Painter.fillRect(Client.left() + W - T, Y, T, 1, Row);
        }
    }
}

void AttachGradientFrame(QWidget *APanel, TColor AAccent)
{
    if (!APanel)
        return;
    new TGradientFrame(APanel, AAccent);
    APanel->update();
}
