#pragma once
// TDfBearingSource: where the station's own direction-finding measurements come from: the
// station's position and compass as the receiver sees them, its measurement of a task with the
// active antenna, and the observations of other stations it stands for. TDfSimBearings is the
// simulator's: its own vehicle driving the scene and its two virtual stations. The centre asks
// one source on its measure tick, on the main thread.

#include "df/UDfTypes.h"
#include "map/UGpsSerial.h"

#include <QList>

class TDfSimulator;

class TDfBearingSource
{
public:
    virtual ~TDfBearingSource() = default;

    // The station's GPS fix at ANowMs (HasFix false when the source gives none).
    virtual TGpsFix OwnGpsFix(qint64 ANowMs) = 0;
    // The antenna compass at ANowMs, degrees (magnetic or true); false without a compass.
    virtual bool CompassDeg(qint64 ANowMs, bool AMagnetic, double &ADeg) = 0;
    // The station's measurement of the task with AAntenna at ANowMs: the bearing relative to the
    // antenna's zero (when it gives one) and the level at the antenna; false when nothing stands
    // out of the noise.
    virtual bool Measure(const TDfTask &ATask, const TAntennaProfile &AAntenna, qint64 ANowMs, bool &AHasBearing,
                         double &ARelBearingDeg, double &ALevelDbm) = 0;
    // What the other stations of the source observe of the task at ANowMs.
    virtual QList<TDfObservation> OtherObservations(const TDfTask &ATask, qint64 ANowMs) = 0;
};

// The simulator as the source: its own vehicle is the station (not owned).
class TDfSimBearings : public TDfBearingSource
{
public:
    explicit TDfSimBearings(TDfSimulator *ASim) : FSim(ASim) {}

    TGpsFix OwnGpsFix(qint64 ANowMs) override;
    bool CompassDeg(qint64 ANowMs, bool AMagnetic, double &ADeg) override;
    bool Measure(const TDfTask &ATask, const TAntennaProfile &AAntenna, qint64 ANowMs, bool &AHasBearing,
                 double &ARelBearingDeg, double &ALevelDbm) override;
    // The virtual stations' while the scene uses them.
    QList<TDfObservation> OtherObservations(const TDfTask &ATask, qint64 ANowMs) override;

private:
    TDfSimulator *FSim;
};
