// TMapForm's navigation: the zoom levels offered, zooming around an anchor point, panning, the
// animated flight to a point, the hover hints and the pick mode of the location picker, and the
// view's events offered to the layers from the top down before the map takes them.

#include "map/UMapDlg.h"

#include "map/UMbTiles.h"
#include "map/UGeoTiff.h"
#include "map/UMapSource.h"
#include "platform/USettingsStore.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QSlider>
#include <QTimer>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {

constexpr int ClickSlop = 4;  // a release this close to the press is a click, not a pan
// The glide's length in timer ticks: ticks 1 to 25 interpolate, tick 26 lands exactly on the
// target.
constexpr int GlideTicks = 26;

// The last view of the map tab in the program's key.
const QString ViewZoomValue = QStringLiteral("MapViewZoom");
const QString ViewLatValue = QStringLiteral("MapViewLat");
const QString ViewLonValue = QStringLiteral("MapViewLon");
const QString ViewFileValue = QStringLiteral("MapViewFile");

} // namespace

// Rebuilds the offered levels for the current centre and snaps FZoom onto one of them, so it has
// to run after the centre is set. Without a map the list ends up empty, FZoom keeps its value and
// the slider is disabled.
void TMapForm::RefreshAvailableZooms()
{
    FAvailZooms.clear();
    if (HasMap()) {
        QList<int> Levels;
        if (FTileSrc)
            Levels = FTileSrc->ZoomLevels();
        else if (FGeoTiff)
            Levels = FGeoTiff->ZoomLevels();
        else if (FMbTiles)
            Levels = FMbTiles->ZoomLevels();
        // A source that lists no levels is taken to offer the whole range from FMinZoom to
        // FMaxZoom.
        if (Levels.isEmpty())
            for (int Z = FMinZoom; Z <= FMaxZoom; ++Z)
                Levels << Z;
        for (int Z : Levels)
            if (HasTileAt(Z, FCentreLat, FCentreLon))
                FAvailZooms << Z;
        // No level has a tile at the centre, for example after a pan past the map's edge: all
        // levels stay on offer, so zooming still works there.
        if (FAvailZooms.isEmpty())
            FAvailZooms = Levels;
        if (!FAvailZooms.isEmpty())
            FZoom = FAvailZooms[NearestZoomIndex(FZoom)];
    }
    SyncZoomTrackbar();
}

// On a tie the earlier entry wins: with levels 10 and 12 offered, a wanted 11 gives index 0. An
// empty list also gives 0, so callers check for that before they use the index.
int TMapForm::NearestZoomIndex(int AZ) const
{
    int Best = 0;
    for (int I = 1; I < FAvailZooms.size(); ++I)
        if (std::abs(FAvailZooms[I] - AZ) < std::abs(FAvailZooms[Best] - AZ))
            Best = I;
    return Best;
}

void TMapForm::SyncZoomTrackbar()
{
    // Setting the range or value can make the slider report a change. The flag keeps
    // ZoomTrackChange from taking that for the operator's hand, which would cancel a flight from
    // inside its own ZoomTo.
    FSuppressTrackbar = true;
    if (!FAvailZooms.isEmpty()) {
        // Slider positions are indexes into FAvailZooms, not zoom levels.
        FTbZoom->setRange(0, FAvailZooms.size() - 1);
        FTbZoom->setValue(NearestZoomIndex(FZoom));
        FTbZoom->setEnabled(FAvailZooms.size() >= 2);
    } else {
        FTbZoom->setRange(0, 0);
        FTbZoom->setValue(0);
        FTbZoom->setEnabled(false);
    }
    FSuppressTrackbar = false;
}

void TMapForm::ZoomTrackChange()
{
    if (FSuppressTrackbar)
        return;
    CancelFly();
    const int Pos = FTbZoom->value();
    if (Pos < 0 || Pos >= FAvailZooms.size())
        return;
    ZoomTo(FAvailZooms[Pos], QPoint(FMap->width() / 2, FMap->height() / 2));
}

void TMapForm::ZoomBy(int ASteps, QPoint AAnchor)
{
    CancelFly();
    if (FAvailZooms.isEmpty())
        return;
    // Steps count entries of the offered list: with 8, 10 and 14 offered, one step in from 10 goes
    // to 14, and a further one stays there.
    const int Index = std::clamp(NearestZoomIndex(FZoom) + ASteps, 0, int(FAvailZooms.size()) - 1);
    ZoomTo(FAvailZooms[Index], AAnchor);
}

// Changes the level while the ground point under AAnchor keeps its place on the screen. It does
// not cancel a flight, because FlyTick zooms through it; the operator's zoom paths call CancelFly
// first.
void TMapForm::ZoomTo(int AZ, QPoint AAnchor)
{
    if (AZ == FZoom)
        return;
    const double W = FMap->width(), H = FMap->height();
    // Finds the point under the anchor at the old level, then places the centre so that it falls
    // there again. In a view 800 wide with the anchor at x 600, one level in, the point stays 200
    // pixels right of the middle, so the centre moves right by 100 pixels of the old level.
    const double Lon = WorldXToLon(LonToWorldX(FCentreLon, FZoom) - W / 2 + AAnchor.x(), FZoom);
    const double Lat = WorldYToLat(LatToWorldY(FCentreLat, FZoom) - H / 2 + AAnchor.y(), FZoom);
    FZoom = AZ;
    FCentreLon = WorldXToLon(LonToWorldX(Lon, FZoom) - AAnchor.x() + W / 2, FZoom);
    FCentreLat = WorldYToLat(LatToWorldY(Lat, FZoom) - AAnchor.y() + H / 2, FZoom);
    SyncZoomTrackbar();
    UpdateStatusLabels();
    RedrawAfterMove();
}

void TMapForm::ZoomInClick()
{
    ZoomBy(+1, QPoint(FMap->width() / 2, FMap->height() / 2));
}

void TMapForm::ZoomOutClick()
{
    ZoomBy(-1, QPoint(FMap->width() / 2, FMap->height() / 2));
}

bool TMapForm::MapMouseWheel(const QPoint &AGlobalPos, int ADelta)
{
    const QPoint P = FMap->mapFromGlobal(AGlobalPos);
    if (!FMap->rect().contains(P))
        return false;
    // One level a wheel event, whatever its size.
    ZoomBy(ADelta > 0 ? +1 : -1, P);
    return true;
}

void TMapForm::MapDblClick(int AX, int AY)
{
    // A layer may take it (a double-click on a map object opens it at the release).
    for (TMapLayer *L : LayersTopDown())
        if (L->DblClick(AX, AY))
            return;
    ZoomBy(+1, QPoint(AX, AY));
}

void TMapForm::MapMouseDown(Qt::MouseButton AButton, Qt::KeyboardModifiers AShift, int AX, int AY)
{
    // The flight stops before the layers hear the press, so they test their hits against a view
    // that stands still.
    CancelFly();
    if (FEmbedded)
        FocusMap();
    const QList<TMapLayer *> Layers = LayersTopDown();
    for (TMapLayer *L : Layers)
        if (L->MouseDown(AButton, AShift, AX, AY))
            return;
    // Menus get a pass of their own: asked in the first one, an upper layer's menu would win over
    // a lower layer's MouseDown.
    if (AButton == Qt::RightButton)
        for (TMapLayer *L : Layers)
            if (L->ContextMenu(AX, AY))
                return;
    if (AButton != Qt::LeftButton)
        return;
    FDragging = true;
    FDragStart = QPoint(AX, AY);
    FDragCentreLat = FCentreLat;
    FDragCentreLon = FCentreLon;
    FMap->setCursor(Qt::SizeAllCursor);
}

void TMapForm::MapMouseMove(Qt::MouseButton, Qt::KeyboardModifiers, int AX, int AY)
{
    for (TMapLayer *L : LayersTopDown())
        if (L->MouseMove(AX, AY))
            return;
    if (FDragging) {
        // Measured from the press and not from the previous move, so rounding does not add up.
        // Dragging 30 pixels to the right puts the centre 30 pixels further left, and the ground
        // follows the pointer.
        FCentreLon = WorldXToLon(LonToWorldX(FDragCentreLon, FZoom) - (AX - FDragStart.x()), FZoom);
        FCentreLat = WorldYToLat(LatToWorldY(FDragCentreLat, FZoom) - (AY - FDragStart.y()), FZoom);
        RedrawAfterMove();
        return;
    }
    UpdateHoverHint(AX, AY);
}

void TMapForm::MapMouseUp(Qt::MouseButton AButton, Qt::KeyboardModifiers, int AX, int AY)
{
    const QList<TMapLayer *> Layers = LayersTopDown();
    for (TMapLayer *L : Layers)
        if (L->MouseUp(AButton, AX, AY))
            return;
    if (!FDragging)
        return;
    FDragging = false;
    FMap->unsetCursor();
    // The axes count separately: 4 pixels across and 4 down is still a click, 5 along either axis
    // is not.
    const bool Click = AButton == Qt::LeftButton && std::abs(AX - FDragStart.x()) <= ClickSlop &&
                       std::abs(AY - FDragStart.y()) <= ClickSlop;
    if (FPickMode && Click) {
        const double W = FMap->width(), H = FMap->height();
        // Uses the centre as it is now, including the few pixels a click may have panned, so the
        // result is the spot under the pointer at the release.
        FPickedLon = WorldXToLon(LonToWorldX(FCentreLon, FZoom) - W / 2 + AX, FZoom);
        FPickedLat = WorldYToLat(LatToWorldY(FCentreLat, FZoom) - H / 2 + AY, FZoom);
        FPicked = true;
        if (isModal())
            accept();
        return;
    }
    // The unsetCursor above also dropped the picker's cross; after a pan the picking goes on.
    if (FPickMode)
        FMap->setCursor(Qt::CrossCursor);
    for (TMapLayer *L : Layers)
        L->PanEnded();
    // The new centre may have tiles on other levels than the old one. The list is rebuilt once
    // here, not on each move of the pan; the redraw follows because FZoom may have snapped to
    // another level.
    RefreshAvailableZooms();
    RedrawAfterMove();
    if (!Click)
        return;
    for (TMapLayer *L : Layers)
        if (L->Click(AX, AY))
            return;
}

void TMapForm::UpdateHoverHint(int AX, int AY)
{
    // A station marker first, then the layers from the top down (each one hears whether the spot
    // is taken already, to end its own hover).
    QString Text;
    TMapMarker Marker;
    bool Taken = MarkerAt(AX, AY, Marker);
    if (Taken)
        Text = HintSafeText(Marker.Names.join(QLatin1Char('\n')));
    for (TMapLayer *L : LayersTopDown()) {
        const QString LayerText = L->HoverAt(AX, AY, Taken);
        if (!Taken && !LayerText.isEmpty()) {
            Text = LayerText;
            Taken = true;
        }
    }
    // An unchanged text leaves the tooltip alone; otherwise hideText would close it with each
    // small move over the same marker.
    if (Text == FLastHint)
        return;
    FLastHint = Text;
    // Names come from other stations: shown as plain text, never as markup.
    FMap->setToolTip(Text.isEmpty() ? QString() : Qt::convertFromPlainText(Text, Qt::WhiteSpaceNormal));
    // The new text shows at the next pause, not in the hint of the previous spot.
    QToolTip::hideText();
}

void TMapForm::MapKeyDown(QKeyEvent *AEvent)
{
    for (TMapLayer *L : LayersTopDown())
        if (L->KeyDown(AEvent->key(), AEvent->modifiers())) {
            AEvent->accept();
            return;
        }
    AEvent->ignore();
}

void TMapForm::MapViewResized()
{
    // A notice that no layer can take, so all of them hear it and the order is simply that of the
    // list.
    for (TMapLayer *L : std::as_const(FLayers))
        L->ViewResized();
}

void TMapForm::MapDragOver(QDragMoveEvent *AEvent)
{
    for (TMapLayer *L : LayersTopDown())
        if (L->DropAccepts(AEvent->mimeData(), AEvent->source())) {
            AEvent->acceptProposedAction();
            return;
        }
    AEvent->ignore();
}

void TMapForm::MapDragDrop(QDropEvent *AEvent)
{
    const QPoint P = AEvent->position().toPoint();
    for (TMapLayer *L : LayersTopDown())
        if (L->DropAt(AEvent->mimeData(), AEvent->source(), P.x(), P.y())) {
            AEvent->acceptProposedAction();
            return;
        }
    AEvent->ignore();
}

// ---- fly-to

void TMapForm::FlyTo(double ALat, double ALon)
{
    // The flight works with indexes into FAvailZooms, so it needs at least one level.
    if (FAvailZooms.isEmpty())
        return;
    FFlyTargetLat = ALat;
    FFlyTargetLon = ALon;
    FFlyStartLat = FCentreLat;
    FFlyStartLon = FCentreLon;
    FFlyWideIdx = 0;
    FFlyEndIdx = 0;
    // Looks for the closest level that has a tile at the target. With 8, 10, 12 and 14 offered and
    // tiles there up to 12, the flight ends at index 2; if none is found it stays at index 0, the
    // first level.
    for (int I = FAvailZooms.size() - 1; I >= 0; --I)
        if (HasTileAt(FAvailZooms[I], ALat, ALon)) {
            FFlyEndIdx = I;
            break;
        }
    // This also redirects a flight under way: it starts over from the present centre and level.
    FFlyPhase = 1;
    FFlyTick = 0;
    FFlyTimer->start();
}

// One timer step of the flight. The wide and end indexes refer to FAvailZooms as it was at the
// start, so the list must not be rebuilt before the flight lands or is cancelled.
void TMapForm::FlyTick()
{
    ++FFlyTick;
    const int Idx = NearestZoomIndex(FZoom);
    const QPoint Middle(FMap->width() / 2, FMap->height() / 2);
    switch (FFlyPhase) {
    case 1:
        if (Idx > FFlyWideIdx) {
            // One level every second tick: from index 3 the zooms come at ticks 2, 4 and 6, and
            // tick 7 starts the glide.
            if (FFlyTick % 2 == 0)
                ZoomTo(FAvailZooms[Idx - 1], Middle);
        } else {
            FFlyPhase = 2;
            FFlyTick = 0;
            // Zooming around Middle can shift the centre slightly: at width 801 Middle is 400 but
            // the true middle is 400.5. The glide therefore takes its start afresh.
            FFlyStartLat = FCentreLat;
            FFlyStartLon = FCentreLon;
        }
        break;
    case 2: {
        const int Z = FAvailZooms[FFlyWideIdx];
        if (FFlyTick >= GlideTicks) {
            FCentreLat = FFlyTargetLat;
            FCentreLon = FFlyTargetLon;
            FFlyPhase = 3;
            FFlyTick = 0;
        } else {
            // S eases the glide in and out: tick 1 covers about 0.4 percent of the way, tick 13
            // exactly half.
            const double T = std::min(double(FFlyTick) / GlideTicks, 1.0), S = T * T * (3 - 2 * T);
            // Interpolates in world pixels at the wide level, so the path is a straight line on
            // the map as drawn.
            const double Sx = LonToWorldX(FFlyStartLon, Z), Sy = LatToWorldY(FFlyStartLat, Z);
            const double Tx = LonToWorldX(FFlyTargetLon, Z), Ty = LatToWorldY(FFlyTargetLat, Z);
            FCentreLon = WorldXToLon(Sx + (Tx - Sx) * S, Z);
            FCentreLat = WorldYToLat(Sy + (Ty - Sy) * S, Z);
        }
        RedrawAfterMove();
        break;
    }
    case 3:
        if (Idx < FFlyEndIdx) {
            // One level every third tick: from index 0 to 2 the zooms come at ticks 3 and 6, and
            // tick 7 lands.
            if (FFlyTick % 3 == 0) {
                ZoomTo(FAvailZooms[Idx + 1], Middle);
                // Puts the centre back on the target after the small shift ZoomTo can cause;
                // ZoomTo has already drawn its own centre, hence the second redraw.
                FCentreLat = FFlyTargetLat;
                FCentreLon = FFlyTargetLon;
                RedrawAfterMove();
            }
        } else {
            FFlyTimer->stop();
            FFlyPhase = 0;
            FCentreLat = FFlyTargetLat;
            FCentreLon = FFlyTargetLon;
            // The indexes are no longer needed, so the list can now follow the tiles at the
            // target.
            RefreshAvailableZooms();
            RedrawAfterMove();
        }
        break;
    default:
        FFlyTimer->stop();
    }
}

// Stops where the flight has got to, without jumping to the target, and snaps the zoom to a level
// offered there. With no flight it returns before the rebuild, so callers need not check first.
void TMapForm::CancelFly()
{
    if (FFlyPhase == 0)
        return;
    FFlyPhase = 0;
    FFlyTimer->stop();
    RefreshAvailableZooms();
}

void TMapForm::CentreOn(double ALat, double ALon, const TMapZoomChoice &AZoomFor)
{
    CancelFly();
    FCentreLat = ALat;
    FCentreLon = ALon;
    RefreshAvailableZooms();
    if (AZoomFor && !FAvailZooms.isEmpty()) {
        // The callback gets the scale and view size for the level just snapped to. Its answer is
        // not checked, so it has to be one of the levels passed in.
        FZoom = AZoomFor(FAvailZooms, FZoom, MetresPerPixel(), FMap->width(), FMap->height());
        SyncZoomTrackbar();
    }
    UpdateStatusLabels();
    RedrawAfterMove();
}

void TMapForm::StartPick()
{
    FPickMode = true;
    FPicked = false;
    setWindowTitle(QStringLiteral("Click the spot for the task"));
    FMap->setCursor(Qt::CrossCursor);
}

void TMapForm::FocusOn(double ALat, double ALon)
{
    FHasFocus = true;
    FFocusLat = ALat;
    FFocusLon = ALon;
    CancelFly();
    // FlyTo does nothing without offered levels, so the centre jumps instead.
    if (FAvailZooms.isEmpty()) {
        FCentreLat = ALat;
        FCentreLon = ALon;
        RedrawAfterMove();
    } else {
        FlyTo(ALat, ALon);
    }
    UpdateStatusLabels();
    // FlyTo only starts the timer; this redraw does not wait for its first tick to show the new
    // focus point.
    RedrawOverlays();
}

// ---- the view kept across closing the tab

void TMapForm::SaveView() const
{
    // A flight under way counts as arrived.
    const bool Flying = FFlyPhase != 0 && FFlyEndIdx >= 0 && FFlyEndIdx < FAvailZooms.size();
    TRegKey Key;
    QString Why;
    if (!Key.OpenUser(KelvorKey, true, Why))
        return;  // the next tab starts as a new one does
    Key.WriteInteger(ViewZoomValue, Flying ? FAvailZooms[FFlyEndIdx] : FZoom);
    // Seven decimals of a degree are about a centimetre of latitude.
    Key.WriteString(ViewLatValue, QString::number(Flying ? FFlyTargetLat : FCentreLat, 'f', 7));
    Key.WriteString(ViewLonValue, QString::number(Flying ? FFlyTargetLon : FCentreLon, 'f', 7));
    Key.WriteString(ViewFileValue, FMapPath);
}

bool TMapForm::RestoreView()
{
    // Only a view over the map that is open now: another map's spot may hold nothing to see.
    const int Zoom = ReadKelvorInt(ViewZoomValue, -1);
    // The default of -1 marks a view that was not saved.
    if (Zoom < 0 || ReadKelvorString(ViewFileValue) != FMapPath)
        return false;
    bool LatOk = false, LonOk = false;
    const double Lat = ReadKelvorString(ViewLatValue).toDouble(&LatOk);
    const double Lon = ReadKelvorString(ViewLonValue).toDouble(&LonOk);
    if (!LatOk || !LonOk || !(std::abs(Lat) <= 90) || !(std::abs(Lon) <= 180))
        return false;  // a hand-edited value: the usual start
    // The inner max keeps the upper limit from falling below the lower one, which std::clamp does
    // not allow.
    ShowView(std::clamp(Zoom, FMinZoom, std::max(FMinZoom, FMaxZoom)), Lat, Lon);
    return true;
}

void TMapForm::ShowView(int AZoom, double ALat, double ALon)
{
    CancelFly();
    FCentreLat = ALat;
    FCentreLon = ALon;
    // Only a wish at this point: RefreshAvailableZooms snaps it to the nearest level offered at
    // the new centre, so both are set before that call.
    FZoom = AZoom;
    RefreshAvailableZooms();
    UpdateStatusLabels();
    RedrawAfterMove();
}

// When it returns false, both arguments keep their values.
bool TMapForm::FocusPoint(double &ALat, double &ALon) const
{
    if (!FHasFocus)
        return false;
    ALat = FFocusLat;
    ALon = FFocusLon;
    return true;
}
