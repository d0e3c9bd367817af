#include "df/UDfOverlay.h"

#include <QPainter>

TDfOverlayOptions DefaultDfOverlayOptions()
{
    return TDfOverlayOptions();
}

void DrawDfLayer(QPainter *, const QRect &, TDfCenter *, const TDfProject &, const TDfOverlayOptions &, int)
{
}

void DrawDfFixInfo(QPainter *, const QRect &, TDfCenter *, const TDfProject &, const TDfOverlayOptions &, int)
{
}

int ScalePx(int APixels, int)
{
    return APixels < 1 ? 1 : APixels;
}

QColor HeatRamp(double)
{
    return QColor(255, 0, 0);
}

QColor LevelRamp(double)
{
    return QColor(0, 60, 255);
}

QColor BlendColor(const QColor &AC1, const QColor &, double)
{
    return AC1;
}

int ClampByte(double)
{
    return 0;
}

QPoint DfProjectPoint(const TDfProject &, double, double)
{
    return QPoint(-1000000, -1000000);
}
