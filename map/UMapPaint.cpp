// Skeleton: replaced by the view code.
#include "map/UMapDlg.h"

#include "app/UModernUI.h"
#include "app/UMsgDlg.h"

QPointF TMapForm::LatLonToScreen(double ALat, double ALon) const
{
    const double W = FMap->width(), H = FMap->height();
    return QPointF(float(LonToWorldX(ALon, FZoom) - LonToWorldX(FCentreLon, FZoom) + W / 2),
                   float(LatToWorldY(ALat, FZoom) - LatToWorldY(FCentreLat, FZoom) + H / 2));
}
void TMapForm::ScreenToLatLon(int AX, int AY, double &ALat, double &ALon) const
{
    const double W = FMap->width(), H = FMap->height();
    ALon = WorldXToLon(LonToWorldX(FCentreLon, FZoom) - W / 2 + AX, FZoom);
    ALat = WorldYToLat(LatToWorldY(FCentreLat, FZoom) - H / 2 + AY, FZoom);
}
double TMapForm::MetresPerPixel() const { return 0; }
QImage TMapForm::FetchTile(int AZ, int AX, int AY) { return {}; }
bool TMapForm::HasTileAt(int AZ, double ALat, double ALon) { return false; }
void TMapForm::DrawTiles(QPainter &ACv, const QRect &AView, const QRect &AClip) {}
void TMapForm::DrawParentTile(QPainter &ACv, int AX, int AY, int ASx, int ASy) {}
void TMapForm::DrawGeoTiffTiles(QPainter &ACv, const QRect &AView, const QRect &AClip) {}
void TMapForm::DimMap(QPainter &ACv, const QRect &ARect) {}
void TMapForm::DrawOverlay(QPainter &ACv, const QRect &AClip) {}
bool TMapForm::BaseValid(const QRect &AView) const { return false; }
void TMapForm::RebuildBase(const QRect &AView) {}
void TMapForm::ScrollBase(const QRect &AView, int ADx, int ADy) {}
void TMapForm::DrawBaseStrip(QPainter &ACv, const QRect &AView, const QRect &AStrip) {}
void TMapForm::InvalidateBase() {}
void TMapForm::RedrawAfterMove() {}
void TMapForm::RedrawOverlays() {}
void TMapForm::MapPaint() {}
void TMapForm::ComposeFrame() {}
void TMapForm::DrawPersonMarker(QPainter &ACv, int AX, int AY, const QString &AText, int AColor, bool AMine) {}
void TMapForm::DrawFrame(QPainter &ACv, const QRect &AView) {}
void TMapForm::LoadBrightness() {}
void TMapForm::SaveBrightness() {}
void TMapForm::BrightnessChange() {}
int TMapForm::Scaled(int APixels) const
{
    return MulDivRound(APixels, FormCurrentPPI(this), 96);
}
int TMapForm::DimAlpha(int ABright) { return 0; }
