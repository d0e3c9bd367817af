#pragma once
// What the hand-run benchmarks with kelvor-station processes in lab hosts share beside BenchKit:
// starting one.

#include "tests/support/NetLab.h"
#include "tests/support/StationProcess.h"

#include <QTemporaryDir>

#include <cstdio>
#include <memory>

// Station AIndex in lab host AIndex, its home and data folder in "s<AIndex>" below ATemp and an
// announcement every 2 s; the rest of ASetup as the caller filled it. Null, with the reason on
// stderr, when it does not start or never gets ready.
inline std::unique_ptr<TStationProcess> StartStation(TNetLab &ALab, const QTemporaryDir &ATemp, int AIndex,
                                                     TStationSetup ASetup)
{
    ASetup.Home = ATemp.filePath(QString("s%1/home").arg(AIndex));
    ASetup.DataDir = ATemp.filePath(QString("s%1/data").arg(AIndex));
    ASetup.AnnounceSec = 2;
    auto S = std::make_unique<TStationProcess>(ASetup.Name);
    QString Why;
    if (!S->Start(ASetup, Why, ALab.EnterHost(AIndex)) || !S->WaitForReady()) {
        std::fprintf(stderr, "station %d did not start: %s %s\n", AIndex, qPrintable(Why), qPrintable(S->ErrorOutput()));
        return nullptr;
    }
    return S;
}
