/*
 * Paints a row of status lights, a blinking file icon and a stage word, and gives edit controls a
 * filled background. PaintActivityStrip takes its geometry from LayoutActivityStrip, which it
 * supplies with text widths in the font it then draws with, and hands the icon's rectangle back so
 * that a press can be tested against it. TActivityPaintBox keeps no strip state: it passes its
 * painter and mouse presses to two callbacks that may be unset.
 */
#include "app/UActivityStrip.h"

#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"

#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

#include <algorithm>

namespace {

// The height of a line of text in the painter's font, by which text is centred.
int XHeight(const QPainter &ACanvas)
{
    return QFontMetrics(ACanvas.font()).height();
}

void DrawNewFileIcon(QPainter &ACanvas, const QRect &AIcon, TColor AFill, TColor ASurface)
{
    const int Left = AIcon.left(), Top = AIcon.top();
    const int Right = AIcon.left() + AIcon.width(), Bottom = AIcon.top() + AIcon.height();  // exclusive
    // A third of the width, but at least 2 pixels so the fold still shows on a tiny icon: 12 wide
    // gives 4, 5 wide gives 2.
    const int Fold = std::max(AIcon.width() / 3, 2);
    ACanvas.save();
    ACanvas.setRenderHint(QPainter::Antialiasing, false);
    ACanvas.setPen(QPen(ToQColor(AFill), 0));
    ACanvas.setBrush(ToQColor(AFill));
    const QPolygon Sheet({QPoint(Left, Top), QPoint(Right - Fold, Top), QPoint(Right - 1, Top + Fold),
                          QPoint(Right - 1, Bottom - 1), QPoint(Left, Bottom - 1)});
    ACanvas.drawPolygon(Sheet);
    ACanvas.setPen(QPen(ToQColor(ASurface), 0));
    ACanvas.drawPolyline(QPolygon({QPoint(Right - Fold, Top), QPoint(Right - Fold, Top + Fold),
                                   QPoint(Right - 1, Top + Fold)}));
    ACanvas.restore();
}

}  // namespace

TColor ActivityUnlitColor(TColor ASurface)
{
    return ShadeColor(ASurface, IsLightColor(ASurface) ? -22 : 22);
}

void PaintActivityStrip(QPainter &ACanvas, const QRect &AClient, int APPI, const TActivityState &AState,
                        TColor ADimText, TColor AText, QRect &ANewFileRect)
{
    const TColor Surface = UiColors.Panel;
    const TColor Unlit = ActivityUnlitColor(Surface);
    ACanvas.fillRect(AClient, ToQColor(Surface));

    // The font must be set before Metrics is built, since the metrics keep the font they were made
    // with and the pill widths are laid out from them.
    SetCanvasFont(ACanvas, UiScale(9, APPI), fsBold, clBlack);
    const QFontMetrics Metrics(ACanvas.font());
    const TActivityLayout Layout = LayoutActivityStrip(AClient, APPI, AState.NewFileCount, [&](const QString &AText) {
        return Metrics.horizontalAdvance(AText);
    });
    const int TextH = XHeight(ACanvas);
    for (int I = 0; I < ActivityLightCount; ++I) {
        const auto Light = TActivityLight(I);
        const QRect &Pill = Layout.Pills[I];
        const TColor Fill = ActivityPillColor(Light, AState, Unlit);
        // A radius of half the height makes the ends semicircles.
        DrawRoundRect(ACanvas, Pill, Pill.height() / 2, Fill, Fill, 1);
        ACanvas.setPen(ToQColor(ActivityLightLit(Light, AState) ? clBlack : ADimText));
        ACanvas.drawText(QRect(Pill.left() + UiScale(6, APPI), Pill.top() + (Pill.height() - TextH) / 2,
                               Pill.width(), TextH),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, ActivityLightLabel(Light));
    }

    // Set before the early return for an empty stage word, so the caller never keeps the rectangle
    // of an earlier paint.
    ANewFileRect = Layout.NewFileRect;
    if (!Layout.NewFileIcon.isEmpty())
        DrawNewFileIcon(ACanvas, Layout.NewFileIcon,
                        AState.FlickerOn ? ActivityLightColor(alSwarm) : Unlit, Surface);

    const QString Word = StageName(AState.Stage);
    if (Word.isEmpty())
        return;
    QFont Regular(UiFontName());
    // Adding 36, half of 72, rounds to the nearest pixel: at 96 PPI (768 + 36) / 72 gives 11. The
    // minimum of 1 is there because Qt refuses a pixel size of 0.
    Regular.setPixelSize(std::max(1, (8 * APPI + 36) / 72));  // 8 points
    ACanvas.setFont(Regular);
    ACanvas.setPen(ToQColor(AText));
    const int WordH = XHeight(ACanvas);
    const int Left = AClient.left();
    // The box ends at WordRight, where the right-aligned word stops; a WordRight left of the strip
    // gives width 0, not a negative one.
    ACanvas.drawText(QRect(Left, AClient.top() + (AClient.height() - WordH) / 2, std::max(0, Layout.WordRight - Left),
                           WordH),
                     Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, Word);
}

TActivityPaintBox::TActivityPaintBox(QWidget *AParent) : QWidget(AParent)
{
}

void TActivityPaintBox::paintEvent(QPaintEvent *)
{
    if (!OnPaint)
        return;
    QPainter Canvas(this);
    OnPaint(Canvas);
}

void TActivityPaintBox::mousePressEvent(QMouseEvent *AEvent)
{
    if (OnMouseDown)
        OnMouseDown(AEvent->button(), AEvent->position().toPoint());
}

QBrush EditBackgroundBrush(int AClientWidth, TColor AInput)
{
    // The brush repeats this picture over larger areas, and as it is one plain colour the joins do
    // not show.
    QImage Bmp(std::max(AClientWidth, 2), 8, QImage::Format_RGB888);
    Bmp.fill(ToQColor(AInput));
    return QBrush(Bmp);
}

void ApplyEditBackground(QWidget *AEdit, const QBrush &ABrush)
{
    if (!AEdit)
        return;
    QWidget *Surface = AEdit;
    // A scroll area shows its content on its viewport, so that is the widget to fill and repaint;
    // the palette set on AEdit reaches it by inheritance.
    if (auto *Area = qobject_cast<QAbstractScrollArea *>(AEdit))
        Surface = Area->viewport();
    QPalette P = AEdit->palette();
    P.setBrush(QPalette::Base, ABrush);
    AEdit->setPalette(P);
    Surface->setAutoFillBackground(true);
    Surface->update();
}
