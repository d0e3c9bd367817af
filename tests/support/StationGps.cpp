/*
 * Drives the station's GPS service from text commands and reports on it as JSON events.
 * HandleGpsCommand checks the word and its arguments, calls the service and answers with a fresh
 * reading of service and engine. WireGpsEvents hooks the service's callbacks; one of them keeps a
 * reference to the core, so the core must live as long as the service can call it.
 */
#include "tests/support/StationGps.h"

#include "app/StationCore.h"
#include "map/UGpsService.h"
#include "net/UChatCore.h"

#include <QJsonArray>

namespace {
QJsonObject GpsEvent(TGpsService &AGps, TChatEngine &AEngine)
{
    return {{"event", "gps"},
            {"connected", AGps.Connected()},
            {"port", AGps.PortName()},
            {"baud", double(AGps.Baud())},
            {"status", AGps.StatusText()},
            {"color", AGps.StatusColor()},
            {"poll", AGps.PollSeconds()},
            {"share", AGps.SharePosition()},
            {"applied", AGps.HasApplied()},
            {"lat", AGps.AppliedLat()},
            {"lon", AGps.AppliedLon()},
            {"myHasPosition", AEngine.MyHasPosition()},
            {"myLat", AEngine.MyLatitude()},
            {"myLon", AEngine.MyLongitude()}};
}

QJsonObject PeerPositions(TChatEngine &AEngine)
{
    QList<TPeerInfo> Peers;
    AEngine.GetPeers(Peers);
    QJsonArray List;
    // A peer without a position is listed too, so a reader has to check hasPosition before using
    // lat and lon.
    for (const TPeerInfo &P : Peers)
        List.append(QJsonObject{{"guid", P.Guid}, {"name", P.Name}, {"hasPosition", P.HasPosition},
                                {"lat", P.Latitude}, {"lon", P.Longitude}});
    return {{"event", "peerPositions"}, {"peers", List}};
}
}  // namespace

void WireGpsEvents(StationCore &ACore, const TEmitGpsEvent &AEmit)
{
    TGpsService *Gps = ACore.Gps();
    if (!Gps)
        return;
    Gps->OnConnectedChanged = [Gps, AEmit] { AEmit({{"event", "gpsConnected"}, {"on", Gps->Connected()}}); };
    Gps->OnStatusChanged = [Gps, AEmit] {
        AEmit({{"event", "gpsStatus"}, {"text", Gps->StatusText()}, {"color", Gps->StatusColor()}});
    };
    Gps->OnPositionApplied = [Gps, &ACore, AEmit] {
        // The engine is looked up at each call rather than captured; without one the position
        // counts as not announced.
        TChatEngine *Engine = ACore.Engine();
        // The doubles are compared exactly, so this is true only when the engine holds the very
        // values the service applied.
        const bool Announced = Engine && Engine->MyHasPosition() && Engine->MyLatitude() == Gps->AppliedLat()
                               && Engine->MyLongitude() == Gps->AppliedLon();
        AEmit({{"event", "gpsApplied"}, {"lat", Gps->AppliedLat()}, {"lon", Gps->AppliedLon()}, {"announced", Announced}});
    };
}

bool HandleGpsCommand(StationCore &ACore, const QString &AWord, const QString &ARest, const TEmitGpsEvent &AEmit)
{
    static const QStringList Words = {"gps", "gps-connect", "gps-disconnect", "gps-poll", "gps-share", "peer-positions"};
    if (!Words.contains(AWord))
        return false;
    TGpsService *Gps = ACore.Gps();
    TChatEngine *Engine = ACore.Engine();
    if (!Gps || !Engine) {
        AEmit({{"event", "error"}, {"text", "the GPS service is not running"}});
        return true;
    }
    const QStringList Args = ARest.split(' ', Qt::SkipEmptyParts);
    bool Ok = true;
    if (AWord == "peer-positions") {
        AEmit(PeerPositions(*Engine));
        return true;
    } else if (AWord == "gps-connect") {
        // "PORT 9600" gives 9600, "PORT" alone gives 0 with Ok still true, and "PORT abc" clears
        // Ok. Three words leave Ok true here, which is why the count is checked next.
        const uint Baud = Args.size() == 2 ? Args.at(1).toUInt(&Ok) : 0;
        Ok = Ok && (Args.size() == 1 || Args.size() == 2);
        if (Ok)
            Gps->Connect(Args.at(0), Baud);
    } else if (AWord == "gps-disconnect") {
        Gps->Disconnect();
    } else if (AWord == "gps-poll") {
        const int Seconds = Args.size() == 1 ? Args.at(0).toInt(&Ok) : 0;
        Ok = Ok && Args.size() == 1;
        if (Ok)
            Gps->SetPollSeconds(Seconds);
    } else if (AWord == "gps-share") {
        // The text is compared untrimmed, so "on" followed by a space gets the usage error.
        Ok = ARest == "on" || ARest == "off";
        if (Ok)
            Gps->SetSharePosition(ARest == "on");
    }
    if (!Ok) {
        AEmit({{"event", "error"},
               {"text", "usage: gps-connect PORT [BAUD] | gps-disconnect | gps-poll SECONDS | gps-share on|off | gps"}});
        return true;
    }
    // The plain "gps" word matches no branch above and comes straight here.
    AEmit(GpsEvent(*Gps, *Engine));
    return true;
}
