// TMapForm's view: the tile cache and the reading of tiles from each kind of map, the base image
// that keeps the map between paints (scrolled on a whole-pixel pan), dimming, and the order in
// which MapPaint puts the layers on the screen.

#include "map/UMapDlg.h"

#include "ui/UModernUI.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "platform/USettingsStore.h"
#include "map/UGeoPackage.h"
#include "map/UGeoTiff.h"
#include "map/UMapSource.h"
#include "map/UMbTiles.h"

#include <QLinearGradient>
#include <QPainter>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// FetchTile and DrawGeoTiffTiles share one cache. On reaching this many entries it is emptied
// whole, not trimmed tile by tile.
constexpr int TileCacheLimit = 200;
const QColor NoMapGrey(0xE8, 0xE8, 0xE8);

// The colour integers hold red in the lowest byte, so 0x0080FF gives red 255, green 128, blue 0,
// which is orange.
QColor FromTColor(int AColor)
{
    return QColor(AColor & 0xFF, (AColor >> 8) & 0xFF, (AColor >> 16) & 0xFF);
}

// A 24-bit blue-green-red picture as an image the painter draws quickly.
QImage BgrToImage(const uint8_t *ABytes, int AWidth, int AHeight)
{
    // The first QImage only wraps the caller's bytes, with rows packed at three bytes a pixel and
    // no padding. The conversion makes the result own its pixels, so the tile bitmap may be freed
    // afterwards.
    return QImage(ABytes, AWidth, AHeight, AWidth * 3, QImage::Format_BGR888).convertToFormat(QImage::Format_RGB32);
}

// floor(AValue / ASize) as a tile index; values that are not finite or far beyond any grid
// become -1e9 or 1e9, so that no loop over them runs.
int FloorDiv(double AValue, double ASize)
{
    // Rounding down matters left of or above the grid: -1 / 256 must give -1, where a plain cast
    // would give 0. A NaN fails both tests below and ends as -1e9.
    const double F = std::floor(AValue / ASize);
    if (F > -1e9 && F < 1e9)
        return int(F);
    return F > 0 ? 1000000000 : -1000000000;
}

} // namespace

// Pixels are relative to the top left of FMap, with FCentreLat and FCentreLon in the middle. The
// result isn't clamped, so callers that need integers pass it through ClampPixel first.
QPointF TMapForm::LatLonToScreen(double ALat, double ALon) const
{
    const double W = FMap->width(), H = FMap->height();
    return LatLonToViewPixel(ALat, ALon, FCentreLat, FCentreLon, FZoom, W, H);
}

void TMapForm::ScreenToLatLon(int AX, int AY, double &ALat, double &ALon) const
{
    const double W = FMap->width(), H = FMap->height();
    // The centre's world pixel minus half the view is the view's left edge. In a view 800 wide, AX
    // = 400 therefore gives back FCentreLon. Width is held as a double so that an odd size keeps
    // its half pixel.
    ALon = WorldXToLon(LonToWorldX(FCentreLon, FZoom) - W / 2 + AX, FZoom);
    ALat = WorldYToLat(LatToWorldY(FCentreLat, FZoom) - H / 2 + AY, FZoom);
}

double TMapForm::MetresPerPixel() const
{
    // Mercator stretches the map away from the equator, so a pixel covers less ground there: at 60
    // degrees, half as much as at the equator. The lower limit keeps the result above zero near
    // the poles.
    const double M = std::cos(FCentreLat * M_PI / 180.0) * 40075016.68557849 / WorldSize(FZoom);
    return std::max(M, 0.001);
}

int TMapForm::Scaled(int APixels) const
{
    // Sizes are given for 96 pixels per inch; at 144, Scaled(8) is 12.
    return MulDivRound(APixels, FormCurrentPPI(this), 96);
}

// ---- tiles

QImage TMapForm::FetchTile(int AZ, int AX, int AY)
{
    if (!FMbTiles && !FTileSrc)
        return {};
    const QString Key = QStringLiteral("%1/%2/%3").arg(AZ).arg(AX).arg(AY);
    if (auto It = FTileCache.constFind(Key); It != FTileCache.constEnd())
        return *It;
    // This has to come before the insert below. Images already handed out stay valid, because
    // QImage shares its data by reference count.
    if (FTileCache.size() >= TileCacheLimit)
        FTileCache.clear();
    // A tile source takes precedence over an MBTiles file when both are set, the same order as in
    // HasTileAt.
    std::unique_ptr<TTileBitmap> Bmp = FTileSrc ? FTileSrc->GetTile(AZ, AX, AY) : FMbTiles->ReadTile(AZ, AX, AY);
    ++FTileReads;
    QImage Img;
    if (Bmp)
        Img = BgrToImage(Bmp->Bytes().data(), TTileBitmap::Size, TTileBitmap::Size);
    // A failed read is stored too, as a null image, so that a missing tile isn't asked for again
    // on each paint. It stays missing until the cache is emptied.
    FTileCache.insert(Key, Img);
    return Img;
}

// The keys hold only zoom or level, column and row, not which map they came from. After a change
// of map, old tiles would be found under the same keys unless the cache is emptied.
void TMapForm::DropTileCache()
{
    FTileCache.clear();
}

// Answers without loading a tile picture or touching the tile cache. Each kind of map has its own
// test, and the first kind that is set decides.
bool TMapForm::HasTileAt(int AZ, double ALat, double ALon)
{
    if (FTileSrc) {
        if (AZ < FMinZoom || AZ > FMaxZoom)
            return false;
        // For a tile source this is only a test of zoom range and bounds, edges included; without
        // bounds, a fitting zoom is enough.
        return !FHasBounds || (ALat >= FBoundsS && ALat <= FBoundsN && ALon >= FBoundsW && ALon <= FBoundsE);
    }
    if (FGeoTiff) {
        const int Idx = FGeoTiff->IndexForZoom(AZ);
        if (Idx < 0)
            return false;
        const TGeoTiffLevel &L = FGeoTiff->Levels()[Idx];
        const double Px = LonToWorldX(ALon, AZ) - L.OriginWorldX, Py = LatToWorldY(ALat, AZ) - L.OriginWorldY;
        // Written as a negated range test so that NaN is rejected as well. The tile sizes are
        // checked because they are divisors below.
        if (!(Px >= 0 && Px < double(L.Width) && Py >= 0 && Py < double(L.Height)) || L.TileW <= 0 || L.TileH <= 0)
            return false;
        // Tiles are numbered row by row. With 256-pixel tiles and 10 across, Px = 600 and Py = 300
        // give column 2, row 1 and so index 12. A byte count of zero marks a tile with no data.
        const qint64 Index = qint64(std::floor(Py / L.TileH)) * L.TilesAcross + qint64(std::floor(Px / L.TileW));
        return Index >= 0 && Index < qint64(L.TileCounts.size()) && L.TileCounts[Index] > 0;
    }
    if (FMbTiles) {
        if (AZ < 0 || AZ > MbTilesMaxZoom)
            return false;
        const double N = WorldSize(AZ) / 256;
        const double Col = std::floor(LonToWorldX(ALon, AZ) / 256), Row = std::floor(LatToWorldY(ALat, AZ) / 256);
        // The test is made on doubles, before the casts to int, so that a value outside the grid
        // or a NaN is never converted.
        if (!(Col >= 0 && Col < N && Row >= 0 && Row < N))
            return false;
        return FMbTiles->HasTile(AZ, int(Col), int(Row));
    }
    return false;
}

// AView fixes where tiles lie and AClip only decides which are needed. A strip drawn after a
// scroll thus uses the same placement calculation as a full redraw.
void TMapForm::DrawTiles(QPainter &ACv, const QRect &AView, const QRect &AClip)
{
    if (FGeoTiff) {
        DrawGeoTiffTiles(ACv, AView, AClip);
        return;
    }
    if (!FMbTiles && !FTileSrc)
        return;
    const double W = AView.width(), H = AView.height();
    const double Left = LonToWorldX(FCentreLon, FZoom) - W / 2, Top = LatToWorldY(FCentreLat, FZoom) - H / 2;
    const int N = int(WorldSize(FZoom) / 256);
    // The range is cut to the world's grid, so the map doesn't repeat sideways; a view wholly
    // outside gives an empty loop.
    const int C0 = std::max(FloorDiv(Left, 256), 0), C1 = std::min(FloorDiv(Left + W, 256), N - 1);
    const int R0 = std::max(FloorDiv(Top, 256), 0), R1 = std::min(FloorDiv(Top + H, 256), N - 1);
    for (int Row = R0; Row <= R1; ++Row)
        for (int Col = C0; Col <= C1; ++Col) {
            // Tiles are 256 apart, so all have the same fraction and round the same way, leaving
            // no gaps. With Left = 1000.3, columns 3 and 4 land at -232 and 24.
            const int Sx = int(std::nearbyint(256.0 * Col - Left)), Sy = int(std::nearbyint(256.0 * Row - Top));
            if (!QRect(Sx, Sy, 256, 256).intersects(AClip))
                continue;
            const QImage Tile = FetchTile(FZoom, Col, Row);
            if (!Tile.isNull())
                ACv.drawImage(Sx, Sy, Tile);
            else
                DrawParentTile(ACv, Col, Row, Sx, Sy);
        }
}

// Fills the place of a missing tile with the matching part of a tile one or two zooms lower,
// enlarged. If neither exists, the background already painted there stays.
void TMapForm::DrawParentTile(QPainter &ACv, int AX, int AY, int ASx, int ASy)
{
    for (int I = 1; I <= 2; ++I) {
        const int Pz = FZoom - I;
        if (Pz < 0 || Pz < FMinZoom)
            return;
        const QImage Parent = FetchTile(Pz, AX >> I, AY >> I);
        if (Parent.isNull())
            continue;
        const int Sw = Parent.width() >> I, Sh = Parent.height() >> I;
        if (Sw == 0 || Sh == 0)
            continue;
        const QRect Source(Sw * (AX & ((1 << I) - 1)), Sh * (AY & ((1 << I) - 1)), Sw, Sh);
        // Nearest pixel, as the tile below it would have been drawn.
        const bool Smooth = ACv.testRenderHint(QPainter::SmoothPixmapTransform);
        ACv.setRenderHint(QPainter::SmoothPixmapTransform, false);
        ACv.drawImage(QRect(ASx, ASy, 256, 256), Parent, Source);
        ACv.setRenderHint(QPainter::SmoothPixmapTransform, Smooth);
        return;
    }
}

void TMapForm::DrawGeoTiffTiles(QPainter &ACv, const QRect &AView, const QRect &AClip)
{
    // Only the level that IndexForZoom gives for this zoom is drawn; unlike DrawTiles, there is no
    // fallback to a lower zoom for missing tiles.
    const int Idx = FGeoTiff ? FGeoTiff->IndexForZoom(FZoom) : -1;
    if (Idx < 0)
        return;
    const TGeoTiffLevel &L = FGeoTiff->Levels()[Idx];
    if (L.TileW <= 0 || L.TileH <= 0)
        return;
    const double W = AView.width(), H = AView.height();
    // Taking off the level's origin makes Left and Top pixels within the level, so that dividing
    // by the tile size gives its own columns and rows.
    const double Left = LonToWorldX(FCentreLon, FZoom) - W / 2 - L.OriginWorldX;
    const double Top = LatToWorldY(FCentreLat, FZoom) - H / 2 - L.OriginWorldY;
    const int C0 = std::max(FloorDiv(Left, L.TileW), 0), C1 = std::min(FloorDiv(Left + W, L.TileW), L.TilesAcross - 1);
    const int R0 = std::max(FloorDiv(Top, L.TileH), 0), R1 = std::min(FloorDiv(Top + H, L.TileH), L.TilesDown - 1);
    for (int Row = R0; Row <= R1; ++Row)
        for (int Col = C0; Col <= C1; ++Col) {
            const int Sx = int(std::nearbyint(double(Col) * L.TileW - Left));
            const int Sy = int(std::nearbyint(double(Row) * L.TileH - Top));
            if (!QRect(Sx, Sy, L.TileW, L.TileH).intersects(AClip))
                continue;
            // The "g" keeps these keys apart from the zoom/column/row keys of FetchTile in the
            // same cache.
            const QString Key = QStringLiteral("g%1/%2/%3").arg(Idx).arg(Col).arg(Row);
            auto It = FTileCache.constFind(Key);
            if (It == FTileCache.constEnd()) {
                if (FTileCache.size() >= TileCacheLimit)
                    FTileCache.clear();
                QImage Img;
                if (std::unique_ptr<TGeoTiffBitmap> Bmp = FGeoTiff->LoadTile(Idx, Col, Row))
                    Img = BgrToImage(Bmp->Bytes.data(), Bmp->Width, Bmp->Height);
                ++FTileReads;
                // The iterator is taken anew from the insert, since the earlier one is the end
                // marker and the cache may have been cleared since.
                It = FTileCache.insert(Key, Img);
            }
            if (!It->isNull())
                ACv.drawImage(Sx, Sy, *It);
        }
}

int TMapForm::DimAlpha(int ABright)
{
    if (ABright >= 100)
        return 0;
    // Brightness becomes the opacity of a black layer: 100 gives 0, 50 gives 128 and 20 gives 204.
    return std::clamp(int(std::nearbyint((100 - ABright) * 255 / 100.0)), 0, 255);
}

// Darkens what is already painted, so it must run just once over freshly drawn pixels; a second
// pass would darken them again.
void TMapForm::DimMap(QPainter &ACv, const QRect &ARect)
{
    const int Alpha = DimAlpha(FBright);
    if (Alpha == 0 || ARect.isEmpty())
        return;
    ACv.fillRect(ARect, QColor(0, 0, 0, Alpha));
}

void TMapForm::DrawOverlay(QPainter &ACv, const QRect &AClip)
{
    if (!FOverlay || FOverlay->LayerCount() == 0)
        return;
    double Lat1, Lon1, Lat2, Lon2;
    ScreenToLatLon(AClip.left(), AClip.top(), Lat1, Lon1);
    // QRect's right and bottom are the last pixels inside, hence the + 1 to reach the far edge.
    // The min and max below are needed because latitude falls as y grows.
    ScreenToLatLon(AClip.right() + 1, AClip.bottom() + 1, Lat2, Lon2);
    const TGpkgProjector Proj = [this](double ALat, double ALon) { return LatLonToScreen(ALat, ALon); };
    FOverlay->Draw(ACv, AClip, std::min(Lon1, Lon2), std::min(Lat1, Lat2), std::max(Lon1, Lon2), std::max(Lat1, Lat2), Proj,
                   FZoom, FormCurrentPPI(this));
}

// ---- the base image

bool TMapForm::BaseValid(const QRect &AView) const
{
    // Exact comparison of the centre is intended: any move sends the paint to RebuildBase, which
    // decides whether a scroll will do. Brightness and overlay content aren't compared, so a
    // change to them must go through InvalidateBase.
    return FBaseValid && !FBaseBuf.isNull() && FBaseBuf.size() == AView.size() && FBaseZoom == FZoom &&
           FBaseLat == FCentreLat && FBaseLon == FCentreLon && FBaseFontH == FMap->fontMetrics().height();
}

// Brings FBaseBuf up to date by shifting the old picture where possible, otherwise by drawing it
// all again. It then records the position, zoom and font height that BaseValid compares.
void TMapForm::RebuildBase(const QRect &AView)
{
    const int W = AView.width(), H = AView.height();
    const int FontH = FMap->fontMetrics().height();
    bool Scroll = FBaseValid && !FBaseBuf.isNull() && FBaseBuf.size() == AView.size() && FBaseZoom == FZoom &&
                  FBaseFontH == FontH && HasMap();
    double Dx = 0, Dy = 0;
    if (Scroll) {
        Dx = LonToWorldX(FCentreLon, FZoom) - LonToWorldX(FBaseLon, FZoom);
        Dy = LatToWorldY(FCentreLat, FZoom) - LatToWorldY(FBaseLat, FZoom);
        // Old pixels can be reused only if some remain in view and the shift is whole to within
        // 0.01 pixel. A Dx of 12.004 scrolls by 12, while 12.4 calls for a full redraw.
        Scroll = std::abs(Dx) < W && std::abs(Dy) < H && std::abs(Dx - std::round(Dx)) < 0.01 &&
                 std::abs(Dy - std::round(Dy)) < 0.01;
    }
    FBaseValid = false;
    if (!Scroll) {
        EnsureBitmapSize(FBaseBuf, W, H);
        QPainter Cv(&FBaseBuf);
        Cv.setFont(FMap->font());
        Cv.fillRect(AView, NoMapGrey);
        // The order matters: dimming comes after the tiles and before the overlay, so the overlay
        // keeps its full colours. DrawBaseStrip must follow the same order, or scrolled-in strips
        // would look different.
        DrawTiles(Cv, AView, AView);
        DimMap(Cv, AView);
        DrawOverlay(Cv, AView);
        if (!HasMap()) {
            // The tab's muted colour, moved until it reads on the grey as the brightness left it.
            const QColor Muted = palette().color(QPalette::Disabled, QPalette::WindowText);
            const QColor Under = FBaseBuf.pixelColor(0, 0);
            Cv.setPen(ToQColor(ReadableAt(FromQColor(Muted), {FromQColor(Under)})));
            const QString Line1 = QStringLiteral("No map loaded. Choose an MBTiles, GeoTIFF or GeoPackage file in Settings > Maps.");
            const QString Line2 = QStringLiteral("Positions and distances below work without a map.");
            // Centred; a view narrower than a line wraps it.
            const int Flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
            const int Left = Scaled(8), Width = std::max(W - 2 * Left, 1);
            QRect Used;
            Cv.drawText(QRect(Left, H / 2 - Scaled(30), Width, H), Flags, Line1, &Used);
            // Normally the second line starts 20 scaled pixels below the first. If the first
            // wraps, its measured bottom pushes the second further down so that they don't
            // overlap.
            Cv.drawText(QRect(Left, std::max(H / 2 - Scaled(10), Used.bottom() + 1 + Scaled(4)), Width, H), Flags, Line2);
        }
        ++FBaseRebuilds;
    } else {
        const int IDx = int(std::lround(Dx)), IDy = int(std::lround(Dy));
        // When both shifts round to zero the picture is kept as it is and only the recorded
        // position changes.
        if (IDx != 0 || IDy != 0)
            ScrollBase(AView, IDx, IDy);
    }
    FBaseLat = FCentreLat;
    FBaseLon = FCentreLon;
    FBaseZoom = FZoom;
    FBaseFontH = FontH;
    FBaseValid = true;
}

// Expects shifts smaller than the view, as checked in RebuildBase. A positive ADx means the centre
// moved east, so the picture moves left: with W = 800 and ADx = 10, columns 10 to 799 are copied
// to 0, and the strip from 790 to 799 is drawn new.
void TMapForm::ScrollBase(const QRect &AView, int ADx, int ADy)
{
    const int W = AView.width(), H = AView.height();
    EnsureBitmapSize(FBackBuf, W, H);
    FLastStrips.clear();
    {
        QPainter Cv(&FBackBuf);
        Cv.setCompositionMode(QPainter::CompositionMode_Source);
        Cv.drawImage(QPoint(std::max(-ADx, 0), std::max(-ADy, 0)), FBaseBuf,
                     QRect(std::max(ADx, 0), std::max(ADy, 0), W - std::abs(ADx), H - std::abs(ADy)));
        // The copy above replaces pixels outright, but the strips need blending again, or the
        // half-transparent dimming would overwrite the tiles.
        Cv.setCompositionMode(QPainter::CompositionMode_SourceOver);
        Cv.setFont(FMap->font());
        QList<QRect> Strips;
        if (ADx > 0)
            Strips << QRect(W - ADx, 0, ADx, H);
        else if (ADx < 0)
            Strips << QRect(0, 0, -ADx, H);
        if (ADy > 0)
            Strips << QRect(0, H - ADy, W, ADy);
        else if (ADy < 0)
            Strips << QRect(0, 0, W, -ADy);
        // On a diagonal move the two strips overlap in a corner. That is harmless to the dimming,
        // because each strip is first refilled with grey and so starts afresh.
        for (const QRect &Strip : Strips)
            DrawBaseStrip(Cv, AView, Strip);
        FLastStrips = Strips;
    }
    // The inner block has ended the painter before the buffers change places. The old base becomes
    // the scratch buffer that ComposeFrame draws over.
    std::swap(FBaseBuf, FBackBuf);
    ++FBaseScrolls;
}

void TMapForm::DrawBaseStrip(QPainter &ACv, const QRect &AView, const QRect &AStrip)
{
    ACv.save();
    // Tiles and overlay shapes can reach beyond the strip; the clip protects the copied pixels
    // beside it, which already hold them.
    ACv.setClipRect(AStrip);
    ACv.fillRect(AStrip, NoMapGrey);
    DrawTiles(ACv, AView, AStrip);
    DimMap(ACv, AStrip);
    DrawOverlay(ACv, AStrip);
    ACv.restore();
}

// For changes that BaseValid can't detect. The cleared flag also rules out scrolling, so the next
// paint draws the whole base again.
void TMapForm::InvalidateBase()
{
    FBaseValid = false;
    RedrawAfterMove();
}

// Only asks for a paint. ComposeFrame finds the changed centre or zoom by itself and keeps the
// chance to scroll.
void TMapForm::RedrawAfterMove()
{
    FMap->update();
}

// The base stays valid, so the next paint copies it and draws only the layers, markers, cross and
// frame anew.
void TMapForm::RedrawOverlays()
{
    FMap->update();
}

// ---- the frame

void TMapForm::ComposeFrame()
{
    const QRect View = FMap->rect();
    if (View.isEmpty())
        return;
    // This must come before FBackBuf is used for the frame, since a scroll uses that buffer as
    // scratch and swaps it with the base.
    if (!BaseValid(View))
        RebuildBase(View);
    EnsureBitmapSize(FBackBuf, View.width(), View.height());
    // The list describes one frame only; it is filled again through NoteLabel as markers are
    // drawn.
    FLabelsDrawn.clear();
    QPainter Cv(&FBackBuf);
    Cv.setCompositionMode(QPainter::CompositionMode_Source);
    Cv.drawImage(0, 0, FBaseBuf);
    Cv.setCompositionMode(QPainter::CompositionMode_SourceOver);
    Cv.setRenderHint(QPainter::Antialiasing, true);
    Cv.setFont(FMap->font());
    Cv.setPen(QPen(Qt::black, 1));
    Cv.setBrush(NoMapGrey);
    // Above the map image, in this order: the layers (direction finding, contacts, map objects),
    // station markers, focus cross, the layers' tops (direction finding), frame.
    for (TMapLayer *L : std::as_const(FLayers))
        L->Paint(Cv, View);

    // Station markers: the own one last, so that it is always on top.
    const double W = View.width(), H = View.height();
    const double Cx = LonToWorldX(FCentreLon, FZoom), Cy = LatToWorldY(FCentreLat, FZoom);
    const int Margin = Scaled(60);
    for (int Pass = 0; Pass < 2; ++Pass)
        for (TMapMarker &M : FMarkers) {
            if (M.Mine != (Pass == 1))
                continue;
            // The position is written into the marker itself, also for markers skipped just below,
            // so ScreenX and ScreenY match the latest frame. Clamping keeps far-off places within
            // range for the painter.
            M.ScreenX = ClampPixel(float(LonToWorldX(M.Lon, FZoom) - Cx + W / 2));
            M.ScreenY = ClampPixel(float(LatToWorldY(M.Lat, FZoom) - Cy + H / 2));
            // A marker slightly outside the view is still drawn, because its body or label may
            // reach into it.
            if (M.ScreenX < -Margin || M.ScreenX > W + Margin || M.ScreenY < -Margin || M.ScreenY > H + Margin)
                continue;
            // Several names at one place share a marker: three names show the first followed by
            // "+2". An empty list gives an empty text and so no label box.
            QString Label = M.Names.value(0);
            if (M.Names.size() > 1)
                Label += QStringLiteral("  +%1").arg(M.Names.size() - 1);
            DrawPersonMarker(Cv, M.ScreenX, M.ScreenY, Label, M.Mine ? 0x00C000 : 0x0080FF, M.Mine);
        }

    if (FHasFocus) {
        const QPointF F = LatLonToScreen(FFocusLat, FFocusLon);
        const int Fx = ClampPixel(float(F.x())), Fy = ClampPixel(float(F.y()));
        Cv.setPen(QPen(FromTColor(0x0000C0), Scaled(2)));
        Cv.setBrush(Qt::NoBrush);
        const int A = Scaled(6), B = Scaled(22), R = Scaled(12);
        Cv.drawLine(Fx - B, Fy, Fx - A, Fy);
        Cv.drawLine(Fx + A, Fy, Fx + B, Fy);
        Cv.drawLine(Fx, Fy - B, Fx, Fy - A);
        Cv.drawLine(Fx, Fy + A, Fx, Fy + B);
        Cv.drawEllipse(QPoint(Fx, Fy), R, R);
        // Puts back the pen and brush set at the start of the frame, so that PaintOver finds the
        // same ones with or without a focus cross.
        Cv.setPen(QPen(Qt::black, 1));
        Cv.setBrush(NoMapGrey);
    }

    for (TMapLayer *L : std::as_const(FLayers))
        L->PaintOver(Cv, View);
    DrawFrame(Cv, View);
}

void TMapForm::MapPaint()
{
    // The frame is completed off screen and then copied in one step, so no half-drawn state shows.
    // Qt allows a painter on a widget only during its paint event, so this must be called from
    // there.
    ComposeFrame();
    if (FBackBuf.isNull() || FMap->rect().isEmpty())
        return;
    QPainter Screen(FMap);
    Screen.setCompositionMode(QPainter::CompositionMode_Source);
    Screen.drawImage(0, 0, FBackBuf);
}

// AX, AY is the point on the map where the figure stands; body and head rise above it, and the
// label goes to the right.
void TMapForm::DrawPersonMarker(QPainter &ACv, int AX, int AY, const QString &AText, int AColor, bool AMine)
{
    const int R = Scaled(AMine ? 5 : 4), W = Scaled(AMine ? 12 : 10), H = Scaled(AMine ? 13 : 11);
    const QColor Colour = FromTColor(AColor);
    ACv.save();
    ACv.setBrush(Colour);
    ACv.setPen(QPen(Qt::white, Scaled(2)));
    const QPoint Body[] = {{AX - W / 2, AY}, {AX + W / 2, AY}, {AX + W / 3, AY - H}, {AX - W / 3, AY - H}};
    ACv.drawPolygon(Body, 4);
    ACv.drawEllipse(QRect(QPoint(AX - R, AY - H - 2 * R - Scaled(1)), QPoint(AX + R, AY - H - Scaled(1))));
    NoteLabel(QRect(QPoint(AX - W / 2, AY - H - 2 * R - Scaled(1)), QPoint(AX + W / 2, AY)));
    if (!AText.isEmpty()) {
        QFont Bold = ACv.font();
        Bold.setBold(true);
        ACv.setFont(Bold);
        const QFontMetrics Fm(Bold);
        const int Tw = Fm.horizontalAdvance(AText), Th = Fm.height();
        // Centres the box vertically on the top edge of the body: half the text height plus the
        // padding lies above it.
        const int Top = AY - H - Th / 2 - Scaled(2);
        ACv.setPen(QPen(Colour, Scaled(1)));
        ACv.setBrush(Qt::white);
        const QRect Box(QPoint(AX + W, Top), QPoint(AX + W + Scaled(6) + Tw, Top + Th + Scaled(4)));
        ACv.drawRect(Box);
        NoteLabel(Box.adjusted(0, 0, 1, 1));  // with its frame's last pixels
        ACv.setPen(Qt::black);
        ACv.drawText(QRect(AX + W + Scaled(3), Top + Scaled(2), Tw + 1, Th), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     AText);
    }
    ACv.restore();
}

void TMapForm::NoteLabel(const QRect &ABox)
{
    FLabelsDrawn.append(ABox);
}

void TMapForm::DrawFrame(QPainter &ACv, const QRect &AView)
{
    if (AView.width() < 2 || AView.height() < 2)
        return;
    const int T = Scaled(2);
    const QColor C1 = FromTColor(MapFrameColor), C2(Qt::black);
    ACv.save();
    ACv.setRenderHint(QPainter::Antialiasing, false);
    ACv.fillRect(QRect(AView.left(), AView.top(), AView.width(), T), C1);
    // QRect's bottom is the last row inside, so the + 1 makes the band end exactly on that row;
    // the right side below works the same way.
    ACv.fillRect(QRect(AView.left(), AView.bottom() - T + 1, AView.width(), T), C2);
    // The sides run from the frame colour at the top row to black at the bottom row.
    QLinearGradient Side(0, AView.top() + 0.5, 0, AView.bottom() + 0.5);
    Side.setColorAt(0, C1);
    Side.setColorAt(1, C2);
    ACv.fillRect(QRect(AView.left(), AView.top(), T, AView.height()), Side);
    ACv.fillRect(QRect(AView.right() - T + 1, AView.top(), T, AView.height()), Side);
    ACv.restore();
}

// ---- brightness

void TMapForm::LoadBrightness()
{
    const int Value = std::clamp(ReadKelvorInt(QStringLiteral("MapBrightness"), 50), 20, 100);
    FBright = 0;  // the track bar's change below is not a choice
    FTbBright->setValue(Value);
    FBright = Value;
}

void TMapForm::SaveBrightness()
{
    WriteKelvorInt(QStringLiteral("MapBrightness"), FBright);
}

void TMapForm::BrightnessChange()
{
    // Zero can't come from the clamp below, so it serves as the mark that LoadBrightness is
    // setting the track bar.
    if (FBright == 0)
        return;
    const int Value = std::clamp(FTbBright->value(), 20, 100);
    if (Value == FBright)
        return;
    FBright = Value;
    SaveBrightness();
    // The dimming is part of the base image, so that must be drawn again; cached tiles are kept
    // undimmed and can be reused.
    InvalidateBase();
}
