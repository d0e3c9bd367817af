#pragma once
// A window test's fix: the centre's solver answers AFix for the task, and one observation drawn
// nowhere marks the task for solving; true once the centre holds the fix.

#include "df/UDfCenter.h"
#include "net/UChatTypes.h"
#include "tests/support/WaitFor.h"

#include <cmath>

inline bool GiveDfFix(TDfCenter &ADf, const QString &ATaskId, const TDfFix &AFix)
{
    ADf.SolverOverride = [AFix](const QList<TDfObservation> &, qint64) { return AFix; };
    TDfObservation O;
    O.TaskId = ATaskId;
    O.StationGuid = O.StationName = "{FIXER}";
    O.TimeMs = UtcNowMs();
    O.Lat = O.Lon = std::nan("");
    ADf.AddObservation(O, false);
    ADf.SolveTick();
    return WaitFor([&] { return ADf.Fix(ATaskId).Valid; });
}
