#pragma once
// Position reports in the chat: the text "My position: " with an MGRS reference, and the
// position card, a small PNG sent as a chat file whose name carries the coordinates. Both are
// recognised again in stored rows. Main thread only (the card paints text, which needs the
// application's fonts).

#include "net/UChatTypes.h"

#include <QDateTime>
#include <QString>

// Both trimmed texts are decimals with a point, the latitude within -90..90 and the longitude
// within -180..180, bounds included. False with both outs 0 otherwise.
bool ParseLatLonPair(const QString &ALat, const QString &ALon, double &ALatitude, double &ALongitude);

// The position a stored row carries: a file "position_<lat>_<lon>..." (any letter case), or a
// text "My position: " (any letter case) followed by an MGRS reference or "lat, lon".
// False with both outs 0 for any other row.
bool TryGetMessagePosition(const TChatMessageRow &ARow, double &ALatitude, double &ALongitude);

// "position_<lat>_<lon>_<yyyymmdd_hhnnss>.png" with the coordinates as FormatCoord texts and the
// given local time.
QString PositionCardName(double ALatitude, double ALongitude, const QDateTime &ALocalNow);

// Draws the 280 x 150 position card (station name, MGRS reference, UTC time) and saves it as
// PNG at APath. False with the reason when it cannot be written, or when the process has no
// QGuiApplication to draw text with.
bool DrawPositionCard(const QString &APath, const QString &AStationName, const QString &AMgrs,
                      const QDateTime &AUtcNow, QString &AWhy);
