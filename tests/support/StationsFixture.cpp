/*
 * Starts station processes, in lab hosts or beside the test, and builds the predicates that tests
 * wait on. A test makes a lab first, then starts stations in it; each start returns only after the
 * ready event, and the group start goes on until the stations list one another. FStations owns the
 * processes it creates, and callers get plain pointers that end with the next NewLab or with the
 * fixture.
 */
#include "tests/support/StationsFixture.h"

#include "tests/support/NetNamespace.h"

#include <QJsonArray>

bool IsEvent(const QJsonObject &AEvent, const char *AName)
{
    return AEvent.value("event").toString() == QLatin1String(AName);
}

TStationProcess::TPredicate EventNamed(const QString &AName)
{
    // The name is captured by value because the predicate is used after this call has returned.
    return [AName](const QJsonObject &E) { return E.value("event").toString() == AName; };
}

TStationProcess::TPredicate PeersHold(const QList<QPair<QString, int>> &AWanted)
{
    return [AWanted](const QJsonObject &E) {
        if (!IsEvent(E, "peers"))
            return false;
        const QJsonArray Peers = E.value("peers").toArray();
        // Port 0 accepts any port: {G, 0} needs only a peer with that GUID, {G, 5000} also needs
        // its port to be 5000. Peers beyond the wanted ones do no harm, and an empty list accepts
        // any peers event.
        for (const auto &[G, Port] : AWanted) {
            const QJsonObject P = TStationProcess::FindPeer(Peers, G);
            if (P.isEmpty() || (Port > 0 && P.value("port").toInt() != Port))
                return false;
        }
        return true;
    };
}

TStationProcess::TPredicate PeersLack(const QString &AGuid)
{
    return [AGuid](const QJsonObject &E) {
        // Absence counts only in a peers event; other events carry no peer list and would
        // otherwise match at once.
        return IsEvent(E, "peers") && TStationProcess::FindPeer(E.value("peers").toArray(), AGuid).isEmpty();
    };
}

TStationProcess::TPredicate LogContains(const QString &AText)
{
    return [AText](const QJsonObject &E) { return IsEvent(E, "log") && E.value("text").toString().contains(AText); };
}

void TStationsTest::SetUp()
{
    REQUIRE_TEST_NETNS();
    ASSERT_TRUE(FTemp.isValid());
}

bool TStationsTest::NewLab(int AHosts, QString &AWhy)
{
    // Stations go before the lab is replaced, since their processes may run in the old lab's
    // hosts.
    FStations.clear();
    FLab = std::make_unique<TNetLab>();
    return FLab->Create(AHosts, AWhy);
}

TStationProcess *TStationsTest::StartStation(const QString &ALabel, TStationSetup ASetup, int AHost,
                                             QJsonObject *AReady, TStationProcess *AReuse)
{
    if (ASetup.Home.isEmpty())
        ASetup.Home = FTemp.filePath(ALabel + "/home");
    // With Stored set the data folder stays empty here, leaving that choice to the station setup.
    if (ASetup.DataDir.isEmpty() && !ASetup.Stored)
        ASetup.DataDir = FTemp.filePath(ALabel + "/data");
    if (ASetup.Name.isEmpty())
        ASetup.Name = ALabel;
    TStationProcess *Station = AReuse;
    if (!Station) {
        FStations.push_back(std::make_unique<TStationProcess>(ALabel));
        Station = FStations.back().get();
    }
    QString Why;
    // A negative host gives an empty command prefix, so the station starts in the test's own
    // namespace.
    if (!Station->Start(ASetup, Why, AHost >= 0 ? FLab->EnterHost(AHost) : QStringList())) {
        ADD_FAILURE() << ALabel.toStdString() << ": " << Why.toStdString();
        return nullptr;
    }
    QJsonObject Ready;
    if (!Station->WaitForReady(&Ready)) {
        ADD_FAILURE() << ALabel.toStdString()
                      << " did not get ready; stderr: " << Station->ErrorOutput().toStdString();
        return nullptr;
    }
    if (AReady)
        *AReady = Ready;
    return Station;
}

std::vector<TStationProcess *> TStationsTest::StartStationsThatSeeEachOther(
    const QStringList &ALabels, const QStringList &AGuids, const std::function<void(int, TStationSetup &)> &ATweak)
{
    if (FLab->HostCount() < ALabels.size()) {
        ADD_FAILURE() << "the lab has fewer hosts than stations";
        return {};
    }
    std::vector<TStationProcess *> Stations;
    for (int I = 0; I < ALabels.size(); ++I) {
        TStationSetup Setup;
        Setup.Guid = AGuids.at(I);
        Setup.AnnounceSec = 2;
        Setup.Timings = {{"ping-ms", 2000}, {"cleanup-ms", 1000}};
        // Called after the defaults are set, so a tweak can override the GUID, the announce
        // interval or the timings.
        if (ATweak)
            ATweak(I, Setup);
        TStationProcess *Station = StartStation(ALabels.at(I), Setup, I);
        if (!Station)
            return {};
        Stations.push_back(Station);
    }
    for (int I = 0; I < ALabels.size(); ++I) {
        QList<QPair<QString, int>> Others;
        for (int J = 0; J < ALabels.size(); ++J)
            if (J != I)
                Others.append({AGuids.at(J), 0});
        // Events are looked up from the start of the run, because an early station may have listed
        // the others while later ones were still being started. The 30 s apply to each station in
        // turn: three stations can take up to 90 s in all.
        if (!Stations[size_t(I)]->WaitFor(PeersHold(Others), 30000, nullptr, Stations[size_t(I)]->RunStart())) {
            ADD_FAILURE() << ALabels.at(I).toStdString() << " never listed all the other stations";
            return {};
        }
    }
    return Stations;
}
