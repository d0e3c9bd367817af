// Direction-finding tasks and observations arrive as JSON from other stations. Each line of the
// input is read as JSON; an object, or each object of an array, goes to both readers. Whatever
// the text: reading must not crash, what a reader accepts writes back to ASCII text that reads
// again, its text members hold no control character, and the observations read (at most 50)
// solve without an exception into a fix within its limits.

#include "fuzz/FuzzCheck.h"
#include "df/UDfSolver.h"
#include "df/UDfTypes.h"
#include "net/UChatTypes.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

TJsonValue Reread(const TJsonValue &AValue)
{
    const QString Text = WriteJson(AValue);
    for (const QChar C : Text)
        Check(C.unicode() >= 0x20 && C.unicode() <= 0x7F);
    TJsonValue Back;
    Check(ReadJson(Text, Back));
    return Back;
}

bool Clean(const QString &AText)
{
    return OneLogLine(AText) == AText;
}

void Offer(const TJsonValue &AObject, QList<TDfObservation> &AObs)
{
    TDfTask Task;
    if (TaskFromJson(AObject, Task)) {
        Check(Clean(Task.Id) && Clean(Task.Name) && Clean(Task.OwnerGuid) && Clean(Task.OwnerName));
        TDfTask Back;
        Check(TaskFromJson(Reread(TaskToJson(Task)), Back));
        Check(Back.Id == Task.Id && Back.CentreHz == Task.CentreHz && Back.BandwidthHz == Task.BandwidthHz);
    }
    TDfObservation Obs;
    if (ObsFromJson(AObject, Obs)) {
        Check(Clean(Obs.TaskId) && Clean(Obs.StationGuid) && Clean(Obs.StationName) && Clean(Obs.Antenna));
        TDfObservation Back;
        Check(ObsFromJson(Reread(ObsToJson(Obs)), Back));
        Check(Back.TimeMs == Obs.TimeMs && Back.HasBearing == Obs.HasBearing && Back.HasLevel == Obs.HasLevel);
        if (AObs.size() < 50)
            AObs.append(Obs);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QString Text = QString::fromUtf8(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    QList<TDfObservation> Obs;
    for (const QString &Line : Text.split('\n')) {
        TJsonValue Value;
        if (!ReadJson(Line, Value))
            continue;
        if (Value.IsObject())
            Offer(Value, Obs);
        else
            for (const TJsonValue &Item : Value.Items())
                if (Item.IsObject())
                    Offer(Item, Obs);
    }
    if (Obs.isEmpty())
        return 0;
    const TDfFix Fix = ComputeDfFix(Obs, DefaultSolverParams(), 1700000000000);
    Check(Fix.ComputedMs == 1700000000000);
    if (!Fix.Valid) {
        Check(!Fix.Why.isEmpty() && Fix.Grid.isEmpty() && Fix.Method == dfmNone);
        return 0;
    }
    Check(Fix.Why.isEmpty() && Fix.Method != dfmNone);
    Check(std::isfinite(Fix.Lat) && std::isfinite(Fix.Lon));
    Check(Fix.MajorM >= Fix.MinorM && Fix.MinorM >= 5 && std::isfinite(Fix.MajorM));
    Check(Fix.OrientDeg >= 0 && Fix.OrientDeg <= 180);
    Check(Fix.ObsUsed >= 2 && Fix.ObsUsed <= Obs.size() && Fix.StationsUsed >= 1);
    Check(Fix.GridW == 48 && Fix.GridH == 48 && Fix.Grid.size() == 48 * 48);
    float Peak = 0;
    for (float P : Fix.Grid) {
        Check(P >= 0 && P <= 1);
        Peak = std::max(Peak, P);
    }
    Check(Peak == 1);
    return 0;
}
