#pragma once
// TDfScene: what the DF windows draw and show, as the centre stood at one moment. The centre
// publishes a new one after every change and never alters a published one, so a reader needs no
// lock and compares Version to know whether anything changed.

#include "df/UDfMotion.h"
#include "df/UDfSimulator.h"
#include "df/UDfTypes.h"

#include <QList>
#include <QString>
#include <QVector>

#include <memory>

struct TDfScene
{
    quint64 Version = 0;  // grows with every scene the centre publishes

    QList<TDfTask> Tasks;
    QString SelectedTaskId;
    // The selected task, when it is known here: its observations (time order), fix and whether
    // this station measures it.
    bool HasShown = false;
    TDfTask Shown;
    QList<TDfObservation> ShownObs;
    TDfFix ShownFix;
    bool ShownMeasuredHere = false;

    TDfSettings Settings;
    TDfHeading Heading;
    bool HasOwnPosition = false;
    double OwnLat = 0, OwnLon = 0;

    // The simulator, while it runs: its emitters, its virtual stations (when used) and own
    // vehicle where they stood at that moment, and whether any emitter reaches the shown task's
    // band.
    bool Simulating = false;
    QList<TPointF> Track;
    QVector<TSimEmitter> SimEmitters;
    QVector<TSimVehicle> SimStations;
    TSimVehicle SimOwn;
    bool SimReachesShown = false;
};

using TDfSceneRef = std::shared_ptr<const TDfScene>;
