/*
 * Turns the station's activity state into names, colours and rectangles, with no painting and no
 * stored state. The work stage drives most lights through StageLightOn, while the swarm and GPS
 * lights have flags of their own. A painter takes the rectangles from LayoutActivityStrip and the
 * colours from ActivityPillColor, and passes the new-file rectangle back to
 * ActivityClickOpensFiles on a mouse press.
 */
#include "app/UActivity.h"

#include <algorithm>

namespace {

struct TLightRow
{
    const char *Label;
    TColor Color;
};

// Indexed directly by TActivityLight with no range check, so the rows must stay in the enum's
// order.
const TLightRow LightRows[ActivityLightCount] = {
    {"SWARM", RgbColor(232, 232, 0)},  {"CHUNKING", RgbColor(0, 192, 0)}, {"GPS", RgbColor(128, 255, 0)},
    {"ZLIB", RgbColor(255, 165, 0)},   {"AES-256", RgbColor(80, 192, 80)}, {"CRC-32", RgbColor(0, 192, 255)},
    {"TX", RgbColor(255, 215, 0)},     {"RX", RgbColor(192, 96, 255)},
};

}  // namespace

QString StageName(TWorkStage AStage)
{
    switch (AStage) {
    case wsCompressing:
        return QStringLiteral("Compressing");
    case wsDecompressing:
        return QStringLiteral("Decompressing");
    case wsEncrypting:
        return QStringLiteral("Encrypting");
    case wsDecrypting:
        return QStringLiteral("Decrypting");
    case wsChecksum:
        return QStringLiteral("Checksum");
    case wsSending:
        return QStringLiteral("Sending");
    case wsReceiving:
        return QStringLiteral("Receiving");
    case wsChunking:
        return QStringLiteral("Chunking");
    case wsIdle:
        break;
    }
    return QString();
}

bool StageLightOn(TWorkStage AStage, int AKind)
{
    switch (AKind) {
    case 0:
        return AStage == wsCompressing || AStage == wsDecompressing;
    case 1:
        return AStage == wsEncrypting || AStage == wsDecrypting;
    case 2:
        return AStage == wsChecksum;
    case 3:
        return AStage == wsSending;
    case 4:
        return AStage == wsReceiving;
    default:
        return false;
    }
}

bool IsLightColor(TColor AColor)
{
    // The sum runs from 0 to 765 and must exceed 384: (128, 255, 0) gives 383 and counts as dark,
    // (0, 192, 255) gives 447 and counts as light.
    const TColor C = ColorToRGB(AColor);
    return (C & 0xFF) + (C >> 8 & 0xFF) + (C >> 16 & 0xFF) > 384;
}

QString ActivityLightLabel(TActivityLight ALight)
{
    return QString::fromLatin1(LightRows[ALight].Label);
}

TColor ActivityLightColor(TActivityLight ALight)
{
    return LightRows[ALight].Color;
}

bool ActivityLightLit(TActivityLight ALight, const TActivityState &AState)
{
    switch (ALight) {
    case alSwarm:
        return AState.SwarmLit;
    case alChunking:
        return AState.Stage == wsChunking;
    case alGps:
        return AState.GpsActive;
    default:
        // Relies on the last five enum values keeping the order of the kinds: alTx is 6 and alZlib
        // 3, so TX asks for kind 3, sending.
        return StageLightOn(AState.Stage, ALight - alZlib);  // ZLIB .. RX are kinds 0 .. 4
    }
}

TColor ActivityPillColor(TActivityLight ALight, const TActivityState &AState, TColor AUnlit)
{
    // The flash wins over the connected state. A count falling from 3 shows flash, normal, flash,
    // then normal at 0.
    if (ALight == alGps && AState.GpsFlashTicks > 0 && AState.GpsFlashTicks % 2 == 1)
        return GpsFlashColor;
    return ActivityLightLit(ALight, AState) ? ActivityLightColor(ALight) : AUnlit;
}

TActivityLayout LayoutActivityStrip(const QRect &AClient, int APPI, int ANewFileCount,
                                    const std::function<int(const QString &)> &ATextWidth)
{
    auto S = [APPI](int AN) { return UiScale(AN, APPI); };
    TActivityLayout L;
    const int H = AClient.height() - S(6);
    const int Top = AClient.top() + S(3);
    int X = AClient.left() + AClient.width() - S(6);  // the right edge, exclusive
    // Pills are placed from the right edge inwards, so X is always the right limit for the next
    // item. With S leaving numbers unchanged, X at 794 and a label 20 wide, the pill takes 762 to
    // 793 and X becomes 758.
    for (int I = ActivityLightCount - 1; I >= 0; --I) {
        const int W = ATextWidth(ActivityLightLabel(TActivityLight(I))) + S(12);
        L.Pills[I] = QRect(X - W, Top, W, H);
        X = X - W - S(4);
    }
    if (ANewFileCount > 0) {
        // Three quarters of the pill height, rounded down, but at least S(9): H = 18 gives 13.
        const int Size = std::max(S(9), H * 3 / 4);
        L.NewFileIcon = QRect(X - Size, Top, Size, H);
        X = X - Size - S(4);
        L.NewFileRect = L.NewFileIcon.adjusted(-S(3), -S(2), S(3), S(2));
    }
    L.WordRight = X - 8;  // not scaled
    return L;
}

bool ActivityClickOpensFiles(Qt::MouseButton AButton, const QPoint &APos, int ANewFileCount,
                             const QRect &ANewFileRect)
{
    // The count is tested as well, so a rectangle kept from an earlier layout opens nothing once
    // no files are unseen.
    return AButton == Qt::LeftButton && ANewFileCount > 0 && ANewFileRect.contains(APos);
}
