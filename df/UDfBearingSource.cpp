/*
 * Answers the centre's measure tick from the simulated scene: each call passes the time it is
 * given to the simulator, which works out the position, compass, measurement or virtual
 * observations for that moment, so nothing is kept here between calls.
 */
#include "df/UDfBearingSource.h"

#include "df/UDfSimulator.h"

TGpsFix TDfSimBearings::OwnGpsFix(qint64 ANowMs)
{
    return FSim->OwnGpsFix(ANowMs);
}

bool TDfSimBearings::CompassDeg(qint64 ANowMs, bool AMagnetic, double &ADeg)
{
    ADeg = FSim->OwnCompassDeg(ANowMs, AMagnetic);
    // The simulated vehicle has a heading at every moment, so the no-compass answer is not used
    // here.
    return true;
}

bool TDfSimBearings::Measure(const TDfTask &ATask, const TAntennaProfile &AAntenna, qint64 ANowMs, bool &AHasBearing,
                             double &ARelBearingDeg, double &ALevelDbm)
{
    // The antenna sits on the vehicle where the scene has it now, turned with it.
    const TSimVehicle Own = FSim->StateAt(FSim->GetOwn(), ANowMs);
    return FSim->Measure(Own.Lat, Own.Lon, Own.HeadingDeg, ATask.CentreHz, ATask.BandwidthHz, AAntenna, ANowMs,
                         AHasBearing, ARelBearingDeg, ALevelDbm);
}

QList<TDfObservation> TDfSimBearings::OtherObservations(const TDfTask &ATask, qint64 ANowMs)
{
    if (!FSim->UseVirtualStations())
        return {};
    const QVector<TDfObservation> Obs = FSim->VirtualObservations(ATask, ANowMs);
    return QList<TDfObservation>(Obs.begin(), Obs.end());
}
