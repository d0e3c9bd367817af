#pragma once
// The preamble every multi-station test shares: a temporary folder, a network lab of hosts on a
// bridge inside the test's private namespace, kelvor-station processes started in those hosts
// (or in the test's own namespace), and predicates over the stations' JSON events.

#include "tests/support/NetLab.h"
#include "tests/support/StationProcess.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

// A fresh lab of Hosts hosts for the test (or the next case of it). A machine that cannot make
// namespaces, bridges or veth pairs skips the test and says so; any other failure is one.
#define NEW_LAB_OR_SKIP(Hosts)                                                                    \
    do {                                                                                          \
        QString LabWhy_;                                                                          \
        if (!NewLab((Hosts), LabWhy_)) {                                                          \
            if (FLab->Unsupported())                                                              \
                GTEST_SKIP() << "network namespaces for a lab cannot be made here: "             \
                             << LabWhy_.toStdString();                                           \
            FAIL() << "the network lab could not be built: " << LabWhy_.toStdString();          \
        }                                                                                         \
    } while (0)

bool IsEvent(const QJsonObject &AEvent, const char *AName);
TStationProcess::TPredicate EventNamed(const QString &AName);
// A peers event that lists every GUID of AWanted (with its data port when one is given).
TStationProcess::TPredicate PeersHold(const QList<QPair<QString, int>> &AWanted);
TStationProcess::TPredicate PeersLack(const QString &AGuid);
TStationProcess::TPredicate LogContains(const QString &AText);

class TStationsTest : public ::testing::Test
{
protected:
    void SetUp() override;

    // Ends the stations of a previous case and builds a new lab.
    bool NewLab(int AHosts, QString &AWhy);

    // Starts a station labelled ALabel, inside lab host AHost (or the test's own namespace for
    // -1), with a home and data folder of its own unless ASetup names them, and waits for it to
    // be ready. AReady gets the ready event; AReuse restarts an ended station object.
    TStationProcess *StartStation(const QString &ALabel, TStationSetup ASetup, int AHost,
                                  QJsonObject *AReady = nullptr, TStationProcess *AReuse = nullptr);

    // In the lab (NEW_LAB_OR_SKIP), starts station i in host i with GUID AGuids[i],
    // announcing every 2 s, then waits (up to 30 s, for a loaded machine) until every station
    // lists all the others. ATweak may change a station's setup first. Empty, with the failure
    // added, when they do not meet.
    std::vector<TStationProcess *> StartStationsThatSeeEachOther(
        const QStringList &ALabels, const QStringList &AGuids,
        const std::function<void(int, TStationSetup &)> &ATweak = nullptr);

    QTemporaryDir FTemp;
    std::unique_ptr<TNetLab> FLab = std::make_unique<TNetLab>();  // before the stations: they end first
    std::vector<std::unique_ptr<TStationProcess>> FStations;
};
