// A GPS between real stations: two kelvor-station processes in lab hosts, a receiver on a socat
// pseudo-terminal read by the first. Its position moves the first station's announced position
// once per poll, however fast the receiver sends, and the second station sees each of those
// positions; with sharing off the position leaves the announcements and GPS fixes no longer
// bring it back.

#include "tests/map/GpsPty.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StationsFixture.h"
#include "tests/support/NmeaText.h"

#include <QJsonArray>
#include <QSet>
#include <QSettings>

#include <gtest/gtest.h>

#include <cmath>

namespace {

QString Guid(int N)
{
    return QString("{6B500000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

QByteArray Gga(double ALat)
{
    return NmeaSentence("GPGGA,120000," + NmeaAngle(ALat, 2, 6) + ",N,00600.000000,E,1,09,0.9,20.0,M,,M,,");
}

class GpsStations : public TStationsTest
{
protected:
    static QJsonObject Ask(TStationProcess &AStation, const QString &ACommand, const QString &AEvent)
    {
        QJsonObject Reply;
        EXPECT_TRUE(AStation.Ask(ACommand, AEvent, Reply)) << ACommand.toStdString();
        return Reply;
    }
    // The position AGuid has in AStation's peer table (hasPosition false when none).
    static QJsonObject PeerPosition(TStationProcess &AStation, const QString &AGuid)
    {
        const QJsonObject Reply = Ask(AStation, "peer-positions", "peerPositions");
        for (const QJsonValue &P : Reply.value("peers").toArray())
            if (P.toObject().value("guid").toString() == AGuid)
                return P.toObject();
        return {};
    }
    static QList<double> AppliedLats(TStationProcess &AStation, int AFrom, QList<qint64> *ATimes = nullptr)
    {
        QList<double> Lats;
        for (int I = AFrom; I < AStation.EventCount(); ++I) {
            if (!IsEvent(AStation.Events().at(I), "gpsApplied"))
                continue;
            Lats << AStation.Events().at(I).value("lat").toDouble();
            if (ATimes)
                *ATimes << AStation.EventTime(I);
        }
        return Lats;
    }
};

}  // namespace

TEST_F(GpsStations, AReceiverMovesTheAnnouncedPositionOncePerPoll)
{
    if (!TGpsPty::Available())
        GTEST_SKIP() << "socat is not installed";
    NEW_LAB_OR_SKIP(2);
    const auto Stations = StartStationsThatSeeEachOther({"rover", "watcher"}, {Guid(1), Guid(2)});
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Rover = *Stations[0];
    TStationProcess &Watcher = *Stations[1];

    TGpsPty Pty;
    QString Why;
    ASSERT_TRUE(Pty.Start(Why)) << Why.toStdString();
    EXPECT_EQ(Ask(Rover, "gps-poll 1", "gps").value("poll").toInt(), 1);
    const QJsonObject Connecting = Ask(Rover, "gps-connect " + TStationProcess::Arg(Pty.Port()) + " 4800", "gps");
    EXPECT_EQ(Connecting.value("status").toString(), "Connecting to " + Pty.Port() + " at 4800 baud...");
    ASSERT_TRUE(Rover.WaitFor(
        [](const QJsonObject &E) { return IsEvent(E, "gpsStatus") && E.value("text").toString().contains("waiting for data"); },
        5000));
    EXPECT_FALSE(PeerPosition(Watcher, Guid(1)).value("hasPosition").toBool());

    // A 10 Hz receiver for five seconds, the watcher looking at its table meanwhile.
    const int From = Rover.EventCount();
    QSet<qint64> Seen;  // positions of the rover in the watcher's table, in millionths of a degree
    double Lat = 47.0;
    const qint64 Start = TStationProcess::Now();
    int Sent = 0;
    while (TStationProcess::Now() - Start < 5000) {
        ASSERT_TRUE(Pty.Write(Gga(Lat += 0.0001)));
        ++Sent;
        TStationProcess::Pump(100);
        if (Sent % 2 == 0) {
            const QJsonObject P = PeerPosition(Watcher, Guid(1));
            if (P.value("hasPosition").toBool())
                Seen.insert(std::llround(P.value("lat").toDouble() * 1e6));
        }
    }
    TStationProcess::Pump(1500);  // the last poll and its announcement

    QList<qint64> Times;
    const QList<double> Applied = AppliedLats(Rover, From, &Times);
    // About one position a second (of some fifty fixes), never two within one poll, each a
    // newer fix than the last.
    EXPECT_GE(Applied.size(), 4);
    EXPECT_LE(Applied.size(), 7);
    for (int I = 1; I < Applied.size(); ++I) {
        EXPECT_GT(Times[I] - Times[I - 1], 700) << "positions " << I - 1 << " and " << I;
        EXPECT_GT(Applied[I], Applied[I - 1]);  // newer each time; most fixes in between were never applied
    }
    ASSERT_FALSE(Applied.isEmpty());
    QSet<qint64> AppliedSet;
    for (double A : Applied)
        AppliedSet.insert(std::llround(A * 1e6));
    // The watcher saw only applied positions, and several of them.
    EXPECT_GE(Seen.size(), 3);
    for (qint64 S : Seen)
        EXPECT_TRUE(AppliedSet.contains(S)) << "the watcher saw " << S << ", which the rover never applied";
    const QJsonObject Last = PeerPosition(Watcher, Guid(1));
    EXPECT_EQ(std::llround(Last.value("lat").toDouble() * 1e6), std::llround(Applied.last() * 1e6));
    EXPECT_NEAR(Last.value("lon").toDouble(), 6.0, 1e-9);
    const QJsonObject State = Ask(Rover, "gps", "gps");
    EXPECT_TRUE(State.value("status").toString().startsWith("Fix: ")) << State.value("status").toString().toStdString();
    EXPECT_EQ(State.value("color").toInt(), 0x008000);

    // Sharing off: the position leaves the announcements, and the GPS does not bring it back.
    EXPECT_FALSE(Ask(Rover, "gps-share off", "gps").value("myHasPosition").toBool());
    const qint64 OffAt = TStationProcess::Now();
    bool Gone = false;
    while (!Gone && TStationProcess::Now() - OffAt < 10000) {
        ASSERT_TRUE(Pty.Write(Gga(Lat += 0.0001)));
        TStationProcess::Pump(100);
        Gone = !PeerPosition(Watcher, Guid(1)).value("hasPosition").toBool();
    }
    EXPECT_TRUE(Gone) << "the watcher still has the rover's position";
    const int OffFrom = Rover.EventCount();
    for (int I = 0; I < 20; ++I) {
        ASSERT_TRUE(Pty.Write(Gga(Lat += 0.0001)));
        TStationProcess::Pump(100);
    }
    ASSERT_TRUE(Rover.WaitFor([](const QJsonObject &E) { return IsEvent(E, "gpsApplied"); }, 3000, nullptr, OffFrom));
    for (int I = OffFrom; I < Rover.EventCount(); ++I) {
        if (IsEvent(Rover.Events().at(I), "gpsApplied")) {
            EXPECT_FALSE(Rover.Events().at(I).value("announced").toBool());
        }
    }
    EXPECT_FALSE(PeerPosition(Watcher, Guid(1)).value("hasPosition").toBool());
    EXPECT_FALSE(Ask(Rover, "gps", "gps").value("share").toBool());

    // A receiver that goes away: the red error text, not connected.
    Pty.Stop();
    QJsonObject Error;
    ASSERT_TRUE(Rover.WaitFor([](const QJsonObject &E) { return IsEvent(E, "gpsStatus") && E.value("color").toInt() == 0x0000FF; },
                              5000, &Error));
    EXPECT_TRUE(Error.value("text").toString().contains(" stopped responding: ")) << Error.value("text").toString().toStdString();
    EXPECT_FALSE(Ask(Rover, "gps", "gps").value("connected").toBool());
}

// As the program starts: the stored preferences name a port (no GpsAutoConnect value), so the
// station connects at start, says so in its log, and announces what the receiver sends.
TEST_F(GpsStations, AStationConnectsAtStartWhenItsPreferencesNameAPort)
{
    if (!TGpsPty::Available())
        GTEST_SKIP() << "socat is not installed";
    TGpsPty Pty;
    QString Why;
    ASSERT_TRUE(Pty.Start(Why)) << Why.toStdString();
    const QString Home = FTemp.filePath("home");
    {
        QSettings Prefs(Home + "/.config/Dravik IT/Kelvor.conf", QSettings::IniFormat);
        Prefs.setValue("GpsPort", Pty.Port());
        Prefs.setValue("GpsBaud", 9600);
    }
    TStationSetup Setup;
    Setup.Stored = true;
    Setup.Home = Home;
    TStationProcess *Station = StartStation("program", Setup, -1);
    ASSERT_TRUE(Station);
    EXPECT_TRUE(Station->WaitFor(LogContains("GPS: connecting to " + Pty.Port() + " at 9600 baud (Settings > GPS / Maps)."), 5000));
    ASSERT_TRUE(Station->WaitFor(
        [](const QJsonObject &E) { return IsEvent(E, "gpsStatus") && E.value("text").toString().contains("waiting for data"); },
        5000));
    EXPECT_EQ(Ask(*Station, "gps-poll 1", "gps").value("baud").toInt(), 9600);
    ASSERT_TRUE(Pty.Write(Gga(48.25)));
    QJsonObject Applied;
    ASSERT_TRUE(Station->WaitFor([](const QJsonObject &E) { return IsEvent(E, "gpsApplied"); }, 5000, &Applied));
    EXPECT_NEAR(Applied.value("lat").toDouble(), 48.25, 1e-7);
    EXPECT_TRUE(Applied.value("announced").toBool());
    int Code = -1;
    ASSERT_TRUE(Station->Terminate(15000, &Code));
    EXPECT_EQ(Code, 0);
}
