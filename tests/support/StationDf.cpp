/*
 * Drives the direction-finding centre by command words and reports its state as JSON events.
 * Wiring hooks the centre's change notices and its outgoing messages; a command checks its
 * arguments, calls the centre and, unless it has an answer of its own, ends with a snapshot of all
 * tasks. Failures come back as "error" events.
 */
#include "tests/support/StationDf.h"

#include "app/StationCore.h"
#include "df/UDfCenter.h"
#include "df/UDfSimulator.h"
#include "net/UChatCore.h"
#include "tests/support/StationArgs.h"

#include <QJsonArray>

#include <exception>

namespace {
// The owner of the station's listener.
const int ListenerOwner = 0;

QJsonObject FixJson(const TDfFix &AFix)
{
    return {{"valid", AFix.Valid},       {"lat", AFix.Lat},           {"lon", AFix.Lon},
            {"majorM", AFix.MajorM},     {"minorM", AFix.MinorM},     {"orientDeg", AFix.OrientDeg},
            {"obsUsed", AFix.ObsUsed},   {"stationsUsed", AFix.StationsUsed}, {"why", AFix.Why}};
}

// Builds the full state anew from the centre on each call. For a task with observations from
// stations A, A and B, one of them simulated, "obs" is 3, "stations" is A: 2, B: 1 and "simulated"
// is 1.
QJsonObject TasksEvent(TDfCenter &ACenter)
{
    QJsonArray Tasks;
    for (const TDfTask &T : ACenter.Tasks()) {
        QJsonObject Stations;
        int Simulated = 0;
        const QList<TDfObservation> Obs = ACenter.Observations(T.Id);
        for (const TDfObservation &O : Obs) {
            // A station not counted yet reads as 0, so its first observation makes it 1.
            Stations.insert(O.StationGuid, Stations.value(O.StationGuid).toInt() + 1);
            Simulated += O.Simulated ? 1 : 0;
        }
        Tasks.append(QJsonObject{{"id", T.Id},
                                 {"name", T.Name},
                                 {"f", double(T.CentreHz)},
                                 {"bw", double(T.BandwidthHz)},
                                 {"owner", T.OwnerGuid},
                                 {"ownerName", T.OwnerName},
                                 {"active", T.Active},
                                 {"here", ACenter.MeasuringHere(T.Id)},
                                 {"obs", int(Obs.size())},
                                 {"stations", Stations},
                                 {"simulated", Simulated},
                                 {"fix", FixJson(ACenter.Fix(T.Id))}});
    }
    // Set to 0 beforehand because both go into the event either way; a reader must look at "has"
    // to tell a missing position from a real 0/0.
    double Lat = 0, Lon = 0;
    const bool HasPosition = ACenter.OwnPosition(Lat, Lon);
    const TDfHeading Heading = ACenter.Heading();
    return {{"event", "dfTasks"},
            {"tasks", Tasks},
            {"selected", ACenter.SelectedTaskId()},
            {"simulating", ACenter.Simulating()},
            {"outbox", ACenter.OutboxCount()},
            {"own", QJsonObject{{"has", HasPosition}, {"lat", Lat}, {"lon", Lon}}},
            {"heading", QJsonObject{{"valid", Heading.Valid}, {"deg", Heading.HeadingDeg}, {"text", Heading.Text}}},
            {"track", int(ACenter.OwnTrack().size())}};
}

QJsonObject SceneEvent(TDfCenter &ACenter)
{
    QJsonArray Emitters;
    for (const TSimEmitter &E : ACenter.Simulator()->GetEmitters())
        Emitters.append(QJsonObject{
            {"name", E.Name}, {"la", E.Lat}, {"lo", E.Lon}, {"f", double(E.FreqHz)}, {"target", E.Target}});
    return {{"event", "dfScene"}, {"emitters", Emitters}};
}

// Whole numbers only: "12500" is read, "12.5" fails. AValue is overwritten with 0 on failure, so
// it counts only when this returns true.
bool ReadNumber(const QString &AText, qint64 &AValue)
{
    bool Ok = false;
    AValue = AText.toLongLong(&Ok);
    return Ok;
}
}  // namespace

void WireDfEvents(StationCore &ACore, const TEmitDfEvent &AEmit)
{
    TDfCenter *Center = ACore.Df();
    if (!Center)
        return;
    // The address of ListenerOwner identifies this listener, not its value; StopDfEvents must pass
    // the same address to remove it. The event carries no state, which a test fetches with
    // df-tasks.
    Center->AddListener(&ListenerOwner, [AEmit](TDfCenter *) { AEmit({{"event", "dfChanged"}}); });
    // Read once at wiring and kept by the callback, so the engine should be there by now; without
    // it the own GUID stays empty for the observation parser.
    const QString Own = ACore.Engine() ? ACore.Engine()->MyGuid() : QString();
    Center->OnSent = [AEmit, Own](const QString &ACmd, const QString &AToGuid, const QString &AJson) {
        // Every sent message is reported with these fields; the task details are added only when
        // it is an observation or task message that parses. The length counts UTF-16 units of the
        // text, not bytes on the wire.
        QJsonObject Event{{"event", "dfSent"}, {"command", ACmd}, {"to", AToGuid}, {"length", int(AJson.size())}};
        TDfTask Task;
        QList<TDfObservation> Obs;
        if (ACmd == DfWordObs && TDfCenter::ParseObsMessage(AJson, Own, Task, Obs)) {
            Event.insert("task", Task.Id);
            Event.insert("obs", int(Obs.size()));
        } else if (ACmd == DfWordTask && TDfCenter::ParseTaskMessage(AJson, Task)) {
            Event.insert("task", Task.Id);
            Event.insert("active", Task.Active);
        }
        AEmit(Event);
    };
}

void StopDfEvents(StationCore &ACore)
{
    // Only the listener is taken off. OnSent keeps its copy of the emitter, so whatever that uses
    // has to last as long as the centre may send.
    if (TDfCenter *Center = ACore.Df())
        Center->RemoveListener(&ListenerOwner);
}

// False means only that the word is not in the list. A listed word gives true even when its
// arguments are wrong or the call throws, as the error event is then its answer.
bool HandleDfCommand(StationCore &ACore, const QString &AWord, const QString &ARest, const TEmitDfEvent &AEmit)
{
    static const QStringList Words = {"df-sim",    "df-task",   "df-stop",  "df-remove", "df-clear",
                                      "df-select", "df-tasks",  "df-scene", "df-target", "seal"};
    if (!Words.contains(AWord))
        return false;
    TDfCenter *Center = ACore.Df();
    TChatEngine *Engine = ACore.Engine();
    if (!Center || !Engine) {
        AEmit({{"event", "error"}, {"text", "no direction-finding centre"}});
        return true;
    }
    // Returns true so that a branch can report wrong arguments and leave in one statement.
    const auto Usage = [&AEmit, &AWord](const char *AText) {
        AEmit({{"event", "error"}, {"text", AWord + " takes " + AText}});
        return true;
    };
    // Empty parts are kept: an empty rest still gives one item, so Args[0] exists, and a doubled
    // blank counts as an extra argument.
    const QStringList Args = ARest.split(' ');
    try {
        if (AWord == "seal") {
            const qsizetype Space = ARest.indexOf(' ');
            // Covers both no blank (-1) and a leading one (0, an empty GUID). Later blanks belong
            // to the text.
            if (Space <= 0)
                return Usage("GUID TEXT...");
            const QByteArray Sealed =
                Engine->SealForPeer(ARest.left(Space), UnescapeStationArg(ARest.mid(Space + 1)).toUtf8());
            AEmit({{"event", "sealed"}, {"ok", !Sealed.isEmpty()}, {"base64", EncodeBase64Bytes(Sealed)}});
            return true;
        }
        QJsonObject Extra;
        if (AWord == "df-sim") {
            bool LatOk = false, LonOk = false;
            if (Args.size() == 3 && Args[0] == "on") {
                const double Lat = Args[1].toDouble(&LatOk), Lon = Args[2].toDouble(&LonOk);
                if (!LatOk || !LonOk)
                    return Usage("on LAT LON | off");
                Center->StartSimulation(Lat, Lon);
            } else if (ARest == "off") {
                Center->StopSimulation();
            } else {
                return Usage("on LAT LON | off");
            }
        } else if (AWord == "df-task") {
            qint64 Hz = 0, Bw = 0;
            if (Args.size() < 3 || !ReadNumber(Args[0], Hz) || !ReadNumber(Args[1], Bw))
                return Usage("HZ BW NAME...");
            // Joining restores the blanks the split took out, doubled ones too: "145500000 12500
            // Fox  hunt" gives the name "Fox  hunt".
            const QString Name = UnescapeStationArg(Args.mid(2).join(' '));
            // The new task's id goes into the answer separately, since the snapshot lists all
            // tasks without saying which one was just created.
            Extra.insert("id", Center->CreateTask(Name, Hz, Bw, ddFM));
        } else if (AWord == "df-stop" || AWord == "df-remove" || AWord == "df-clear" || AWord == "df-select") {
            if (ARest.isEmpty() || ARest.contains(' '))
                return Usage("ID");
            if (AWord == "df-stop")
                Center->StopTask(ARest);
            else if (AWord == "df-remove")
                Center->RemoveTask(ARest);
            else if (AWord == "df-clear")
                Center->ClearObservations(ARest);
            else
                Center->SetSelectedTaskId(ARest);
        } else if (AWord == "df-scene") {
            AEmit(SceneEvent(*Center));
            return true;
        } else if (AWord == "df-target") {
            bool IndexOk = false, LatOk = false, LonOk = false;
            // A missing item reads as an empty string and fails to convert, so nothing is indexed
            // past the end before the count is checked below.
            const int Index = Args.value(0).toInt(&IndexOk);
            const double Lat = Args.value(1).toDouble(&LatOk), Lon = Args.value(2).toDouble(&LonOk);
            if (Args.size() != 3 || !IndexOk || !LatOk || !LonOk)
                return Usage("INDEX LAT LON");
            Center->Simulator()->MoveTarget(Index, Lat, Lon);
            AEmit(SceneEvent(*Center));
            return true;
        }
        // df-tasks has no branch above and comes straight here; the other commands arrive after
        // their change, so the snapshot is taken behind it.
        QJsonObject Event = TasksEvent(*Center);
        for (auto It = Extra.begin(); It != Extra.end(); ++It)
            Event.insert(It.key(), It.value());
        AEmit(Event);
    } catch (const std::exception &E) {
        AEmit({{"event", "error"}, {"text", AWord + ": " + QString::fromUtf8(E.what())}});
    }
    return true;
}
