// The GPS service with a socat pseudo-terminal as its port and a real (not started) chat
// engine as the place positions go: the clamps, the preferences, one position per poll
// however fast the receiver sends, "V" keeping the applied position, the order of events on a
// reader error, reconnecting, and the share switch.

#include "map/UGpsService.h"

#include "app/UGpsPrefs.h"
#include "platform/USettingsStore.h"
#include "map/UMGRS.h"
#include "net/UChatCore.h"
#include "tests/map/GpsPty.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitFor.h"
#include "tests/support/NmeaText.h"

#include <QElapsedTimer>
#include <QMap>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>

namespace {

QByteArray Nmea(const QByteArray &ABody)
{
    return NmeaSentence(ABody);
}

// A GGA with a fix at ALat north, 5° east.
QByteArray Gga(double ALat, int AQuality = 1)
{
    const int Deg = int(ALat);
    const QByteArray Lat = QByteArray::number(Deg) + QByteArray::number((ALat - Deg) * 60, 'f', 6).rightJustified(9, '0');
    return Nmea("GPGGA,120000," + Lat + ",N,00500.000000,E," + QByteArray::number(AQuality) + ",07,1.1,12.4,M,,M,,");
}

// Preferences held in memory, as a key that can also refuse to open.
struct TMemoryKey : TGpsPrefsKey {
    QMap<QString, QVariant> *Values;
    bool CanOpen;
    TMemoryKey(QMap<QString, QVariant> *AValues, bool ACanOpen) : Values(AValues), CanOpen(ACanOpen) {}
    bool Open(bool) override { return CanOpen; }
    bool ReadString(const QString &AName, QString &AValue) override
    {
        if (!Values->contains(AName))
            return false;
        AValue = Values->value(AName).toString();
        return true;
    }
    bool ReadInteger(const QString &AName, int &AValue) override
    {
        bool Ok = false;
        const int V = Values->value(AName).toInt(&Ok);
        if (Ok)
            AValue = V;
        return Ok;
    }
    void WriteString(const QString &AName, const QString &AValue) override { Values->insert(AName, AValue); }
    void WriteInteger(const QString &AName, int AValue) override { Values->insert(AName, AValue); }
    void Close() override {}
};

class GpsService : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TGpsPty::Available())
            GTEST_SKIP() << "socat is not installed";
        QString Why;
        ASSERT_TRUE(Pty.Start(Why)) << Why.toStdString();
    }

    // A service on the engine with every event written into Events.
    std::unique_ptr<TGpsService> MakeService(TGpsTimings ATimings = TGpsTimings())
    {
        auto S = std::make_unique<TGpsService>(&Engine, ATimings);
        TGpsService *P = S.get();
        S->OnConnectedChanged = [this, P] { Events << QString("connected:%1").arg(P->Connected()); };
        S->OnStatusChanged = [this, P] { Events << "status:" + P->StatusText(); };
        S->OnFixChanged = [this] { Events << "fixChanged"; };
        S->OnPositionApplied = [this, P] {
            Events << "applied";
            Applied.append({P->AppliedLat(), P->AppliedLon()});
        };
        S->OnReading = [this](const TGpsFix &) { ++Readings; };
        return S;
    }

    // Connects and waits for the reader to say it is connected.
    void ConnectTo(TGpsService &AService, const QString &APort)
    {
        AService.Connect(APort, 4800);
        ASSERT_TRUE(WaitFor([&] { return AService.StatusText().contains("waiting for data"); }))
            << AService.StatusText().toStdString();
    }

    // Writes the sentences and waits until the service has taken all of them.
    void Feed(TGpsService &AService, const QList<QByteArray> &ASentences, TGpsPty *APty = nullptr)
    {
        const qint64 Before = AService.LastFix().SentencesSeen;
        for (const QByteArray &S : ASentences)
            ASSERT_TRUE((APty ? APty : &Pty)->Write(S));
        ASSERT_TRUE(WaitFor([&] { return AService.LastFix().SentencesSeen == Before + ASentences.size(); }))
            << AService.LastFix().SentencesSeen << " of " << Before + ASentences.size();
    }

    TGpsPty Pty;
    TChatEngine Engine{"gps-test", QString(), QString(), 51501};  // never started: no traffic
    QStringList Events;
    QList<QPair<double, double>> Applied;
    int Readings = 0;
};

}  // namespace

TEST(UGpsServicePrefs, ClampsAndDefaults)
{
    TGpsService S(nullptr);
    EXPECT_EQ(S.PollSeconds(), 5);
    EXPECT_EQ(S.Baud(), 4800u);
    EXPECT_EQ(S.StatusText(), "Not connected");
    EXPECT_EQ(S.StatusColor(), GpsColorWindowText);
    EXPECT_FALSE(S.Connected());
    EXPECT_TRUE(S.SharePosition());
    for (auto [Set, Got] : {std::pair{0, 1}, {-4, 1}, {5000, 3600}, {3600, 3600}, {7, 7}}) {
        S.SetPollSeconds(Set);
        EXPECT_EQ(S.PollSeconds(), Got) << Set;
    }
    EXPECT_FALSE(S.PollTimerActive());  // setting the interval starts nothing
    S.PollTick();  // nothing pending, no engine: nothing happens
    EXPECT_FALSE(S.HasApplied());
    S.Disconnect();  // without a reader: nothing
    EXPECT_EQ(S.StatusText(), "Not connected");

    const std::pair<TGpsFixQuality, const char *> Names[] = {
        {gfqInvalid, "Fix"}, {gfqGPS, "Fix"}, {gfqDGPS, "DGPS fix"}, {gfqPPS, "PPS fix"}, {gfqRTK, "RTK fix"},
        {gfqFloatRTK, "RTK float"}, {gfqEstimated, "Estimated (dead reckoning)"}, {gfqManual, "Manual"},
        {gfqSimulation, "Simulation"}};
    for (auto [Quality, Name] : Names)
        EXPECT_EQ(GpsQualityName(Quality), Name);
}

TEST(UGpsServicePrefs, LoadAndSave)
{
    struct TCase {
        const char *What;
        QMap<QString, QVariant> Stored;
        bool CanOpen;
        QString Port;
        quint32 Baud;
        bool Auto;
    } Cases[] = {
        {"nothing stored", {}, true, "", 4800, false},
        {"a port without the auto value", {{"GpsPort", "ttyUSB0"}}, true, "ttyUSB0", 4800, true},
        {"speed 0", {{"GpsPort", "ttyUSB0"}, {"GpsBaud", 0}, {"GpsAutoConnect", 0}}, true, "ttyUSB0", 4800, false},
        {"everything", {{"GpsPort", "/dev/ttyACM1"}, {"GpsBaud", 9600}, {"GpsAutoConnect", 1}}, true, "/dev/ttyACM1", 9600, true},
        {"a negative speed", {{"GpsBaud", -9600}}, true, "", 4800, false},
        {"auto without a port", {{"GpsAutoConnect", 1}}, true, "", 4800, true},
        {"a key that cannot be read", {{"GpsPort", "ttyS0"}}, false, "", 4800, false},
    };
    for (TCase &C : Cases) {
        SCOPED_TRACE(C.What);
        TGpsService S(nullptr);
        S.SetPrefsKey([&C] { return std::make_unique<TMemoryKey>(&C.Stored, C.CanOpen); });
        S.LoadPrefs();
        EXPECT_EQ(S.PortName(), C.Port);
        EXPECT_EQ(S.Baud(), C.Baud);
        EXPECT_EQ(S.AutoConnect(), C.Auto);
        EXPECT_FALSE(S.Connected());  // loading connects nothing
    }

    QMap<QString, QVariant> Stored;
    TGpsService S(nullptr);
    S.SetPrefsKey([&Stored] { return std::make_unique<TMemoryKey>(&Stored, true); });
    S.SetPortName("ttyUSB3");
    S.SetBaud(38400);
    S.SetAutoConnect(false);
    S.SavePrefs();
    EXPECT_EQ(Stored.value("GpsPort").toString(), "ttyUSB3");
    EXPECT_EQ(Stored.value("GpsBaud").toInt(), 38400);
    EXPECT_EQ(Stored.value("GpsAutoConnect").toInt(), 0);
    TGpsService Unwritable(nullptr);
    Unwritable.SetPrefsKey([&Stored] { return std::make_unique<TMemoryKey>(&Stored, false); });
    Unwritable.SavePrefs();  // skipped silently
}

TEST(UGpsServicePrefs, TheProgramsSettingsKeyRoundTrips)
{
    TTempHome Home;
    TGpsService S(nullptr);
    S.SetPrefsKey(NewGpsSettingsKey);
    S.SetPortName("ttyUSB1");
    S.SetBaud(115200);
    S.SetAutoConnect(true);
    S.SavePrefs();
    TRegKey Key;
    QString Why;
    ASSERT_TRUE(Key.OpenUser(KelvorKey, false, Why)) << Why.toStdString();
    int Baud = 0;
    EXPECT_TRUE(Key.ReadInteger("GpsBaud", Baud));
    EXPECT_EQ(Baud, 115200);
    Key.Close();

    TGpsService Back(nullptr);
    Back.SetPrefsKey(NewGpsSettingsKey);
    Back.LoadPrefs();
    EXPECT_EQ(Back.PortName(), "ttyUSB1");
    EXPECT_EQ(Back.Baud(), 115200u);
    EXPECT_TRUE(Back.AutoConnect());
}

TEST_F(GpsService, StatusTextsFollowTheReceiver)
{
    auto S = MakeService();
    S->Connect(Pty.Port(), 0);
    EXPECT_TRUE(S->Connected());
    EXPECT_TRUE(S->PollTimerActive());
    EXPECT_EQ(S->Baud(), 4800u);
    EXPECT_EQ(Events, QStringList({"status:Connecting to " + Pty.Port() + " at 4800 baud...", "connected:1"}));
    ASSERT_TRUE(WaitFor([&] { return S->StatusText() == "Connected to " + Pty.Port() + ", waiting for data..."; }));
    EXPECT_EQ(S->StatusColor(), GpsColorWindowText);

    Feed(*S, {Nmea("GPRMC,120000,V,,,,,,,010126,,,N")});
    EXPECT_EQ(S->StatusText(), "Connected, no fix yet");
    EXPECT_EQ(S->StatusColor(), GpsColorOrange);
    Feed(*S, {Nmea("GPGGA,120001,,,,,0,03,,,,,,,")});
    EXPECT_EQ(S->StatusText(), "Connected, no fix yet  -  3 satellite(s)");

    Events.clear();
    Feed(*S, {Nmea("GPGGA,123519,4807.038,N,01131.000,E,2,08,0.9,545.4,M,46.9,M,,")});
    EXPECT_EQ(S->StatusText(), "DGPS fix: " + FormatMgrs(48.1173, 11.516667, 5) + "  (48.117300, 11.516667)  -  8 sat  -  545 m");
    EXPECT_EQ(S->StatusColor(), GpsColorGreen);
    EXPECT_EQ(Events, QStringList({"status:" + S->StatusText(), "fixChanged"}));
    Feed(*S, {Nmea("GPRMC,123520,A,4807.038,N,01131.000,E,10.0,90.0,010126,,")});
    EXPECT_TRUE(S->StatusText().endsWith("  -  8 sat  -  18.5 km/h  -  545 m")) << S->StatusText().toStdString();
    EXPECT_EQ(Events.count("fixChanged"), 1);  // the same position is no change
    EXPECT_EQ(Readings, 4);  // every fix is passed on, with or without a position

    // Beyond the MGRS bands nothing stands between ": " and "  (".
    Feed(*S, {Nmea("GPGGA,123521,8500.000,N,01131.000,E,1,,,,M,,M,,")});
    EXPECT_TRUE(S->StatusText().startsWith("Fix:   (85.000000, 11.516667)")) << S->StatusText().toStdString();

    Events.clear();
    S->Disconnect();
    EXPECT_FALSE(S->Connected());
    EXPECT_FALSE(S->PollTimerActive());
    EXPECT_EQ(Events, QStringList({"connected:0", "status:Not connected"}));
    Pump(300);  // the reader's own "Disconnected" text changes nothing
    EXPECT_EQ(Events.size(), 2);
}

TEST_F(GpsService, TenFixesASecondGiveOnePositionPerPollTheNewest)
{
    // Ticked by hand: the poll timer is set to an hour.
    auto S = MakeService();
    S->SetPollSeconds(3600);
    ConnectTo(*S, Pty.Port());
    double Lat = 50.0;
    for (int Poll = 0; Poll < 3; ++Poll) {
        // Five seconds of a 10 Hz receiver.
        QList<QByteArray> Second;
        for (int I = 0; I < 50; ++I)
            Second << Gga(Lat += 0.0001);
        Feed(*S, Second);
        S->PollTick();
        ASSERT_EQ(Applied.size(), Poll + 1);
        EXPECT_NEAR(Applied.last().first, Lat, 1e-7);
        EXPECT_TRUE(Engine.MyHasPosition());
        EXPECT_NEAR(Engine.MyLatitude(), Lat, 1e-7);
        EXPECT_NEAR(Engine.MyLongitude(), 5.0, 1e-9);
        S->PollTick();  // nothing new: nothing applied
        EXPECT_EQ(Applied.size(), Poll + 1);
    }

    // "V": the last applied position stays announced.
    Feed(*S, {Nmea("GPRMC,120002,V,4000.000,N,00100.000,E,,,010126,,,N")});
    S->PollTick();
    EXPECT_EQ(Applied.size(), 3);
    EXPECT_TRUE(Engine.MyHasPosition());
    EXPECT_NEAR(Engine.MyLatitude(), Lat, 1e-7);
}

TEST_F(GpsService, ThePollTimerAppliesOncePerInterval)
{
    // A tenth of the time: a 5 s poll lasts 500 ms, a 10 Hz receiver sends every 10 ms.
    TGpsTimings Fast;
    Fast.MsPerPollSecond = 100;
    auto S = MakeService(Fast);
    S->SetPollSeconds(5);
    ConnectTo(*S, Pty.Port());
    QElapsedTimer Clock;
    Clock.start();
    double Lat = 10.0;
    int Sent = 0;
    while (Clock.elapsed() < 2600) {
        ASSERT_TRUE(Pty.Write(Gga(Lat += 0.001)));
        ++Sent;
        Pump(10);
    }
    const qint64 Ms = Clock.elapsed();
    // About one position per 500 ms, never more than one per interval, each newer than the
    // last; the fixes in between were never applied.
    EXPECT_GE(Applied.size(), 3);
    EXPECT_LE(Applied.size(), int(Ms / 500) + 1);
    EXPECT_GT(Sent, 4 * Applied.size());
    for (int I = 1; I < Applied.size(); ++I)
        EXPECT_GT(Applied[I].first, Applied[I - 1].first);
    EXPECT_NEAR(Engine.MyLatitude(), Applied.last().first, 1e-9);
}

TEST_F(GpsService, AReaderErrorStopsFirstThenShowsTheError)
{
    auto S = MakeService();
    ConnectTo(*S, Pty.Port());
    Feed(*S, {Gga(52.5)});
    Events.clear();
    Pty.Stop();
    ASSERT_TRUE(WaitFor([&] { return !S->Connected(); }));
    ASSERT_EQ(Events.size(), 2) << Events.join(" | ").toStdString();
    EXPECT_EQ(Events[0], "connected:0");
    EXPECT_TRUE(Events[1].startsWith("status:" + Pty.Port() + " stopped responding: ")) << Events[1].toStdString();
    EXPECT_EQ(S->StatusColor(), GpsColorRed);
    EXPECT_FALSE(S->PollTimerActive());
    S->PollTick();  // the pending position went with the reader
    EXPECT_TRUE(Applied.isEmpty());

    // A port that cannot be opened: the same road, no automatic retry.
    Events.clear();
    S->Connect("/nonexistent-kelvor/gps", 4800);
    ASSERT_TRUE(WaitFor([&] { return !S->Connected(); }));
    EXPECT_EQ(Events, QStringList({"status:Connecting to /nonexistent-kelvor/gps at 4800 baud...", "connected:1",
                                   "connected:0",
                                   "status:Could not open /nonexistent-kelvor/gps: No such file or directory"}));
    Pump(300);
    EXPECT_EQ(Events.size(), 4);
}

TEST_F(GpsService, ConnectingAgainStartsAfreshOnTheNewPort)
{
    TGpsPty Second;
    QString Why;
    ASSERT_TRUE(Second.Start(Why)) << Why.toStdString();
    auto S = MakeService();
    S->SetPollSeconds(3600);
    ConnectTo(*S, Pty.Port());
    Feed(*S, {Gga(40.0), Gga(40.5)});
    Events.clear();
    S->Connect(Second.Port(), 9600);
    EXPECT_EQ(Events, QStringList({"connected:0", "status:Connecting to " + Second.Port() + " at 9600 baud...",
                                   "connected:1"}));
    EXPECT_EQ(S->LastFix().SentencesSeen, 0);
    EXPECT_EQ(S->LastFix().Satellites, -1);
    EXPECT_EQ(S->LastFix().HDOP, -1.0);
    EXPECT_FALSE(S->LastFix().HasFix);
    S->PollTick();  // the old port's pending position is gone
    EXPECT_TRUE(Applied.isEmpty());
    ASSERT_TRUE(WaitFor([&] { return S->StatusText().contains("waiting for data"); }));

    Pty.Write(Gga(41.0));  // the old port is no longer read (socat may have ended with it)
    Feed(*S, {Gga(42.0)}, &Second);
    Pump(100);
    EXPECT_EQ(S->LastFix().SentencesSeen, 1);
    S->PollTick();
    ASSERT_EQ(Applied.size(), 1);
    EXPECT_NEAR(Applied[0].first, 42.0, 1e-6);
}

TEST_F(GpsService, WithSharingOffTheGpsMovesOnlyTheOwnPosition)
{
    auto S = MakeService();
    S->SetPollSeconds(3600);
    ConnectTo(*S, Pty.Port());
    Feed(*S, {Gga(30.0)});
    S->PollTick();
    ASSERT_TRUE(Engine.MyHasPosition());

    S->SetSharePosition(false);  // withdrawn at once
    EXPECT_FALSE(Engine.MyHasPosition());
    Feed(*S, {Gga(31.0)});
    S->PollTick();
    ASSERT_EQ(Applied.size(), 2);
    EXPECT_NEAR(S->AppliedLat(), 31.0, 1e-6);  // the map still follows
    EXPECT_FALSE(Engine.MyHasPosition());      // the stations are not told
    EXPECT_FALSE(S->SharePosition());          // and a GPS position does not switch it back on

    S->SetSharePosition(true);
    Feed(*S, {Gga(32.0)});
    S->PollTick();
    EXPECT_TRUE(Engine.MyHasPosition());
    EXPECT_NEAR(Engine.MyLatitude(), 32.0, 1e-6);
}

TEST_F(GpsService, GoingAwayRaisesNothing)
{
    auto S = MakeService();
    ConnectTo(*S, Pty.Port());
    Feed(*S, {Gga(20.0)});
    Events.clear();
    S.reset();
    Pump(300);
    EXPECT_TRUE(Events.isEmpty()) << Events.join(" | ").toStdString();
}
