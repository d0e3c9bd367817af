#pragma once
// The activity strip below the message list: eight lights for what the station does at this
// moment (the engine's work stage, a shared-file swarm, the GPS receiver), an icon for newly
// offered shared files, and the word of the current stage. This part holds the rules and the
// geometry; UActivityStrip paints them. Main thread only.

#include "ui/UModernUI.h"
#include "net/UChatTypes.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <array>
#include <functional>

// The word of a stage ("Chunking"); empty for wsIdle.
QString StageName(TWorkStage AStage);
// The five stage lights: kind 0 ZLIB, 1 AES-256, 2 CRC-32, 3 TX, 4 RX; any other kind is false.
bool StageLightOn(TWorkStage AStage, int AKind);
// Red + green + blue (system colours resolved) above 384.
bool IsLightColor(TColor AColor);

// The lights from left to right as drawn.
enum TActivityLight : int { alSwarm, alChunking, alGps, alZlib, alAes, alCrc, alTx, alRx };
constexpr int ActivityLightCount = 8;
QString ActivityLightLabel(TActivityLight ALight);
TColor ActivityLightColor(TActivityLight ALight);  // its colour when lit
// The GPS pill while a received position flashes.
constexpr TColor GpsFlashColor = RgbColor(255, 255, 128);

// What the strip shows: the engine's last stage and the inputs of the shared-file and GPS parts.
struct TActivityState
{
    TWorkStage Stage = wsIdle;
    bool SwarmLit = false;    // a shared-file swarm is active
    bool GpsActive = false;   // the GPS receiver is connected
    int GpsFlashTicks = 0;    // counts down after a received position; odd values flash
    int NewFileCount = 0;     // shared files not yet seen
    bool FlickerOn = false;   // the 500 ms blink phase of the new-file icon
};

bool ActivityLightLit(TActivityLight ALight, const TActivityState &AState);
// Fill and outline of a pill: the flash colour for GPS while the flash count is odd and above
// 0, else the light's colour when lit, else AUnlit.
TColor ActivityPillColor(TActivityLight ALight, const TActivityState &AState, TColor AUnlit);

// Where everything goes in a client rectangle at APPI; ATextWidth measures a label in the bold
// label font.
struct TActivityLayout
{
    std::array<QRect, ActivityLightCount> Pills;  // by TActivityLight
    QRect NewFileIcon;  // empty while there is no unseen shared file
    QRect NewFileRect;  // the icon's click area, larger than the icon; empty without an icon
    int WordRight = 0;  // the stage word ends here
};
TActivityLayout LayoutActivityStrip(const QRect &AClient, int APPI, int ANewFileCount,
                                    const std::function<int(const QString &)> &ATextWidth);

// A mouse press opens the Network files view: the left button on the new-file icon's area
// while there are unseen files.
bool ActivityClickOpensFiles(Qt::MouseButton AButton, const QPoint &APos, int ANewFileCount,
                             const QRect &ANewFileRect);
