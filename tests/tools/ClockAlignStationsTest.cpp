// Clock and time-zone alignment between kelvor-station processes in lab hosts. Each station
// runs on a file clock of its own ($KELVOR_CLOCK_FILE: the shift from the real clock) and a
// localtime link of its own; a fake service of the test answers SETTIME by moving that file
// clock and SETZONE by replacing that link. Nothing touches the machine's clock or zone.

#include "platform/timezones.h"
#include "tests/support/ConversationStationsFixture.h"
#include "tests/support/FakeKelvorService.h"
#include "tests/support/ScriptFiles.h"
#include "tests/support/WaitFor.h"
#include "tools/UClockAlign.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <cstdlib>

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

namespace {

QString Guid(int N)
{
    return QString("{C10C0000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

const QString Berlin = "W. Europe Standard Time";

// One station's clock, zone files and (optionally) its fake service.
struct TClockHost
{
    ~TClockHost()
    {
        // A test that ended early must not leave the service's thread held: it is joined next.
        Release(HoldTime);
        Release(HoldZone);
    }

    QString Dir;
    QString ClockFile() const { return Dir + "/clock"; }
    QString Localtime() const { return Dir + "/localtime"; }
    QString Socket() const { return Dir + "/KelvorService"; }
    int SetZoneDelayMs = 0;
    // While set, the service holds its answer to SETTIME or SETZONE until the test releases it:
    // what the test does meanwhile certainly happens while that change is under way, however
    // slowly a busy machine runs the test.
    std::atomic<bool> HoldTime{false}, HoldZone{false};
    std::unique_ptr<TFakeService> Service;

    static void Release(std::atomic<bool> &AHold)
    {
        AHold = false;
        AHold.notify_all();
    }
    // Waits until the service has been asked AWord at least once.
    bool WaitForRequest(const QByteArray &AWord) const
    {
        return WaitFor([this, &AWord] { return Service->Requests(AWord) > 0; }, 20000);
    }

    qint64 ShiftMs() const
    {
        QFile F(ClockFile());
        return F.open(QIODevice::ReadOnly) ? F.readAll().trimmed().toLongLong() : 0;
    }
    void SetShiftMs(qint64 AMs) const
    {
        QFile F(ClockFile());
        if (F.open(QIODevice::WriteOnly | QIODevice::Truncate))
            F.write(QByteArray::number(AMs) + "\n");
    }
    QByteArray Answer(const QByteArray &ARequest) const
    {
        const QList<QByteArray> F = ARequest.split('\t');
        if (F.at(0) == "PING")
            return "PONG\t1.0.0.0";
        if (F.at(0) == "SETTIME" && F.size() >= 2) {
            bool Ok = false;
            const qint64 Ms = F.at(1).toLongLong(&Ok);
            if (!Ok)
                return "ERR\tno clock offset given";
            HoldTime.wait(true);
            SetShiftMs(ShiftMs() + Ms);
            return "OK\t" + F.at(1);
        }
        if (F.at(0) == "SETZONE" && F.size() >= 2) {
            const QString Key = QString::fromUtf8(F.at(1)).trimmed();
            QByteArray Iana;
            QString File, Why;
            if (!CheckedZoneOfKey(Key, Iana, File, Why))
                return "ERR\t" + Why.toUtf8();
            QThread::msleep(SetZoneDelayMs);
            HoldZone.wait(true);
            QFile::remove(Localtime() + ".new");
            QFile::link(File, Localtime() + ".new");
            rename(QFile::encodeName(Localtime() + ".new").constData(), QFile::encodeName(Localtime()).constData());
            return "OK\t" + Key.toUtf8();
        }
        return "ERR\tunknown request";
    }
};

class ClockAlignStations : public ConversationStations
{
protected:
    // The environment station AIndex starts with: its own clock at AShiftMs, its zone link at
    // UTC, its service socket (served when AService).
    void PrepareHost(int AIndex, qint64 AShiftMs, bool AService)
    {
        auto Host = std::make_unique<TClockHost>();
        Host->Dir = FTemp.path() + QString("/clock%1").arg(AIndex);
        QDir().mkpath(Host->Dir);
        Host->SetShiftMs(AShiftMs);
        QFile::link("/usr/share/zoneinfo/Etc/UTC", Host->Localtime());
        if (AService) {
            TClockHost *Raw = Host.get();
            Host->Service = std::make_unique<TFakeService>(Host->Socket(), [Raw](const QByteArray &R) { return Raw->Answer(R); });
        }
        qputenv("KELVOR_CLOCK_FILE", Host->ClockFile().toUtf8());
        qputenv("KELVOR_LOCALTIME_FILE", Host->Localtime().toUtf8());
        qputenv("KELVOR_TIMEZONE_FILE", (Host->Dir + "/timezone").toUtf8());
        qputenv("KELVOR_SERVICE_SOCKET", Host->Socket().toUtf8());
        FHosts.push_back(std::move(Host));
    }
    void TearDown() override
    {
#ifdef KELVOR_SERVICE_BIN
        for (auto &Service : FServices) {
            Service->terminate();
            Service->waitForFinished(10000);
        }
#endif
        for (const char *Name : {"KELVOR_CLOCK_FILE", "KELVOR_LOCALTIME_FILE", "KELVOR_TIMEZONE_FILE", "KELVOR_SERVICE_SOCKET"})
            qunsetenv(Name);
        qputenv("PATH", FOldPath);
        ConversationStations::TearDown();
    }

    // Answers yes to the station's question about AAdmin.
    static void ConfirmAdmin(TStationProcess &AStation, const QString &AAdmin)
    {
        QJsonObject Question;
        ASSERT_TRUE(AStation.WaitFor(
            [AAdmin](const QJsonObject &E) {
                return IsEvent(E, "question") && E.value("text").toString().startsWith(AAdmin);
            },
            15000, &Question, AStation.RunStart()));
        ASSERT_TRUE(Run(AStation, QString("answer %1 yes").arg(Question.value("id").toInt()), "answered"));
    }

    // After a correction AStation's clock is within the tolerance of AGuid's. A ping under way
    // while the clock moved may still report the old offset, so several readings are taken; on a
    // loaded machine (the sanitizer tree beside other tests) one-way delays are uneven by tens of
    // milliseconds, so a residual within the margin the shift checks allow is taken too.
    static void ExpectCorrectedTo(TStationProcess &AStation, const QString &AGuid)
    {
        TPeerInfo Peer;
        for (int Tries = 0; Tries < 12; ++Tries) {
            const QJsonObject After = Reading(AStation, AGuid);
            ASSERT_TRUE(After.value("hasClockOffset").toBool());
            Peer.LatencyMs = After.value("latency").toInt();
            Peer.ClockOffsetMs = qint64(After.value("clockOffsetMs").toDouble());
            if (!ClockOutsideTolerance(Peer, true))
                return;
            TStationProcess::Pump(500);
        }
        EXPECT_LE(std::abs(Peer.ClockOffsetMs), 200)
            << Peer.ClockOffsetMs << " ms off with a latency of " << Peer.LatencyMs << " ms";
    }

    // Waits until AStation has a clock reading of AGuid; the peer's entry.
    static QJsonObject Reading(TStationProcess &AStation, const QString &AGuid)
    {
        QJsonObject Peer;
        for (int I = 0; I < 60 && !Peer.value("hasClockOffset").toBool(); ++I) {
            QJsonObject Reply;
            if (AStation.Ask("peers", "peers", Reply))
                Peer = TStationProcess::FindPeer(Reply.value("peers").toArray(), AGuid);
            if (!Peer.value("hasClockOffset").toBool())
                TStationProcess::Pump(250);
        }
        return Peer;
    }

#ifdef KELVOR_SERVICE_BIN
    // Station AIndex as installed: a copy of kelvor-station named kelvor beside a copy of
    // kelvor-service that runs with the host's clock and zone files and serves its socket.
    void PrepareServedHost(int AIndex, qint64 AShiftMs, TStationSetup &ASetup)
    {
        PrepareHost(AIndex, AShiftMs, false);
        const TClockHost &Host = *FHosts.back();
        const QString Prog = Host.Dir + "/prog/";
        QDir().mkpath(Prog);
        QDir().mkpath(Host.Dir + "/logs");
        ASSERT_TRUE(QFile::copy(TStationProcess::StationBinary(), Prog + "kelvor"));
        ASSERT_TRUE(QFile::copy(KELVOR_SERVICE_BIN, Prog + "kelvor-service"));
        ASetup.Program = Prog + "kelvor";
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert("RUNTIME_DIRECTORY", Host.Dir);  // its socket is Host.Socket()
        Env.insert("LOGS_DIRECTORY", Host.Dir + "/logs");
        Env.remove("DBUS_SYSTEM_BUS_ADDRESS");
        auto Service = std::make_unique<QProcess>();
        Service->setProcessEnvironment(Env);
        Service->start(Prog + "kelvor-service", {});
        ASSERT_TRUE(Service->waitForStarted(10000));
        const QString Socket = Host.Socket();
        for (int I = 0; I < 200 && !QFileInfo::exists(Socket); ++I)
            TStationProcess::Pump(50);
        ASSERT_TRUE(QFileInfo::exists(Socket));
        FServices.push_back(std::move(Service));
    }
    std::vector<std::unique_ptr<QProcess>> FServices;
#endif

    std::vector<std::unique_ptr<TClockHost>> FHosts;
    QByteArray FOldPath = qgetenv("PATH");
};

void FastPings(TStationSetup &ASetup)
{
    ASetup.Timings = {{"ping-ms", 500}, {"cleanup-ms", 1000}};
}

}  // namespace

// Admin HQ, 5 s ahead, orders; Bravo takes HQ's zone and corrects once, to within the
// tolerance, through its service, also when a second order comes during the correction and
// when HQ's own zone change is slow. An unconfirmed "_admin" 9 s ahead is never its reference,
// and orders from it, from an office station and from a plain station change nothing.
TEST_F(ClockAlignStations, AnAdminOrderCorrectsOnceAndOnlyConfirmedAdminsCount)
{
    NEW_LAB_OR_SKIP(5);
    const QStringList Labels = {"delta", "hq", "bravo", "charlie", "oscar"};
    const QStringList Names = {"Delta_admin", "HQ_admin", "Bravo", "Charlie", "Oscar_office"};
    const qint64 Shifts[] = {9000, 5000, 0, 0, 0};
    const auto Stations = StartStationsThatSeeEachOther(
        Labels, {Guid(1), Guid(2), Guid(3), Guid(4), Guid(5)}, [&](int AIndex, TStationSetup &ASetup) {
            ASetup.Name = Names.at(AIndex);
            FastPings(ASetup);
            PrepareHost(AIndex, Shifts[AIndex], AIndex == 1 || AIndex == 2);
        });
    ASSERT_EQ(Stations.size(), 5u);
    TStationProcess &Delta = *Stations[0], &Hq = *Stations[1], &Bravo = *Stations[2], &Charlie = *Stations[3],
                    &Oscar = *Stations[4];
    TClockHost &HqHost = *FHosts[1], &BravoHost = *FHosts[2];
    BravoHost.HoldTime = true;  // until a second order has come during the correction
    // HQ's own zone change is slow; meanwhile HQ still answers the pings that measure its clock.
    HqHost.SetZoneDelayMs = 1500;
    HqHost.HoldZone = true;  // and lasts until HQ has answered a command sent after the order
    ConfirmAdmin(Bravo, "HQ_admin");
    ASSERT_TRUE(Reading(Bravo, Guid(1)).value("hasClockOffset").toBool());
    ASSERT_TRUE(Reading(Bravo, Guid(2)).value("hasClockOffset").toBool());

    // Orders from stations that are no confirmed admin here.
    const QString Order = "timesync " + Guid(3) + " " + TStationProcess::Arg(Berlin);
    for (TStationProcess *From : {&Charlie, &Oscar, &Delta}) {
        const int Mark = Bravo.EventCount();
        ASSERT_TRUE(Run(*From, Order));
        EXPECT_TRUE(Bravo.WaitFor(LogContains("ignored: that station does not hold the admin role here."), 10000,
                                  nullptr, Mark))
            << From->Label().toStdString();
    }
    EXPECT_EQ(BravoHost.Service->Requests("SETTIME"), 0);
    EXPECT_EQ(BravoHost.Service->Requests("SETZONE"), 0);
    EXPECT_EQ(QFile::symLinkTarget(BravoHost.Localtime()), "/usr/share/zoneinfo/Etc/UTC");

    // The admin's order, twice in a row. HQ goes on answering while its own zone change is under
    // way: a command sent after the order is answered before the order goes out.
    const int Mark = Bravo.EventCount();
    QJsonObject Reply;
    ASSERT_TRUE(Run(Hq, "expected-zone " + Berlin, "expectedZone"));
    const int HqMark = Hq.EventCount();
    Hq.Send("sync-clocks");
    ASSERT_TRUE(HqHost.WaitForRequest("SETZONE"));
    ASSERT_TRUE(Run(Hq, "clock", "clock")) << "HQ waited for its zone change";
    EXPECT_FALSE(Hq.WaitFor(EventNamed("info"), 0, nullptr, HqMark)) << "HQ ordered before its zone changed";
    TClockHost::Release(HqHost.HoldZone);
    ASSERT_TRUE(Hq.WaitFor(EventNamed("info"), 15000, &Reply, HqMark));
    EXPECT_TRUE(Reply.value("text").toString().startsWith("4 station(s) have been asked to match this clock"));
    // The second order comes while Bravo's clock is being set.
    ASSERT_TRUE(BravoHost.WaitForRequest("SETTIME"));
    ASSERT_TRUE(Run(Hq, "sync-clocks", "info"));
    EXPECT_TRUE(Bravo.WaitFor(LogContains("not acted on: a clock correction is still running."), 15000, nullptr, Mark));
    TClockHost::Release(BravoHost.HoldTime);
    ASSERT_TRUE(Bravo.WaitFor(EventNamed("clockCorrected"), 20000, &Reply, Mark));
    EXPECT_TRUE(Reply.value("ok").toBool());
    EXPECT_TRUE(Bravo.WaitFor(LogContains("Time sync requested by HQ_admin - checking this clock and time zone."),
                              1000, nullptr, Mark));
    EXPECT_TRUE(Bravo.WaitFor(LogContains("TIME ZONE CHANGED: this computer now runs"), 1000, nullptr, Mark));
    EXPECT_TRUE(Bravo.WaitFor(LogContains("ms to match HQ_admin (by the Kelvor Service)."), 1000, nullptr, Mark));
    EXPECT_EQ(BravoHost.Service->Requests("SETTIME"), 1);
    EXPECT_NEAR(double(BravoHost.ShiftMs()), 5000.0, 200.0) << "HQ's clock, not Delta's";
    EXPECT_EQ(QFile::symLinkTarget(BravoHost.Localtime()), "/usr/share/zoneinfo/Europe/Berlin");
    ASSERT_TRUE(Run(Bravo, "clock", "clock", &Reply));
    EXPECT_EQ(Reply.value("zone").toString(), Berlin);

    // Measured again, Bravo is within the tolerance of HQ.
    ExpectCorrectedTo(Bravo, Guid(2));
    EXPECT_EQ(Delta.CountLogs("CLOCK CHANGED"), 0);
}

#ifdef KELVOR_SERVICE_BIN
// The same order through the real service: each station a copy named kelvor beside a copy of
// kelvor-service on the host's own file clock and zone link.
TEST_F(ClockAlignStations, AnAdminOrderCorrectsThroughTheRealService)
{
    if (geteuid() != 0) GTEST_SKIP() << "the service serves only as root";
    NEW_LAB_OR_SKIP(2);
    const auto Stations = StartStationsThatSeeEachOther({"hq", "bravo"}, {Guid(2), Guid(3)}, [&](int AIndex, TStationSetup &ASetup) {
        ASetup.Name = AIndex == 0 ? "HQ_admin" : "Bravo";
        FastPings(ASetup);
        PrepareServedHost(AIndex, AIndex == 0 ? 5000 : 0, ASetup);
    });
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Hq = *Stations[0], &Bravo = *Stations[1];
    TClockHost &BravoHost = *FHosts[1];
    ConfirmAdmin(Bravo, "HQ_admin");
    ASSERT_TRUE(Reading(Bravo, Guid(2)).value("hasClockOffset").toBool());

    const int Mark = Bravo.EventCount();
    QJsonObject Reply;
    ASSERT_TRUE(Run(Hq, "expected-zone " + Berlin, "expectedZone"));
    ASSERT_TRUE(Run(Hq, "sync-clocks", "info"));
    ASSERT_TRUE(Bravo.WaitFor(EventNamed("clockCorrected"), 20000, &Reply, Mark));
    EXPECT_TRUE(Reply.value("ok").toBool());
    EXPECT_TRUE(Bravo.WaitFor(LogContains("ms to match HQ_admin (by the Kelvor Service)."), 1000, nullptr, Mark));
    EXPECT_NEAR(double(BravoHost.ShiftMs()), 5000.0, 200.0);
    EXPECT_EQ(QFile::symLinkTarget(BravoHost.Localtime()), "/usr/share/zoneinfo/Europe/Berlin");
    QFile Log(BravoHost.Dir + "/logs/KelvorService.log");
    ASSERT_TRUE(Log.open(QIODevice::ReadOnly));
    const QByteArray Lines = Log.readAll();
    EXPECT_EQ(Lines.count("  Clock moved "), 1) << Lines.toStdString();
    EXPECT_TRUE(Lines.contains("  Time zone set to W. Europe Standard Time for root (session 0).")) << Lines.toStdString();

    // Measured again, Bravo is within the tolerance of HQ.
    ExpectCorrectedTo(Bravo, Guid(2));
}
#endif

// Without a service the elevated copy is asked through pkexec: declined, too slow and done
// each give their own line. The slow one lasts until the test has moved on (at most two minutes):
// the station gives up after 30 s counted in its own sleeps, later on a busy machine.
TEST_F(ClockAlignStations, WithoutTheServicePkexecIsAsked)
{
    NEW_LAB_OR_SKIP(2);
    const QString Bin = FTemp.path() + "/bin";
    QDir().mkpath(Bin);
    ASSERT_TRUE(WriteScript(Bin + "/pkexec",
                            "for A; do case $A in /settime:*) MS=${A#/settime:};; esac; done\n"
                            "case $(cat \"$(dirname \"$0\")/mode\") in\n"
                            "  declined) exit 126;;\n"
                            "  slow) for I in $(seq 600); do\n"
                            "          [ \"$(cat \"$(dirname \"$0\")/mode\")\" = slow ] || exit 0; sleep 0.2\n"
                            "        done; exit 0;;\n"
                            "  *) OLD=$(cat \"$KELVOR_CLOCK_FILE\"); echo $((OLD + MS)) > \"$KELVOR_CLOCK_FILE\"; exit 0;;\n"
                            "esac"));
    const auto SetMode = [&Bin](const QByteArray &AMode) {
        QFile Mode(Bin + "/mode");
        Mode.open(QIODevice::WriteOnly | QIODevice::Truncate);
        Mode.write(AMode);
    };
    const auto Stations = StartStationsThatSeeEachOther({"hq", "bravo"}, {Guid(2), Guid(3)}, [&](int AIndex, TStationSetup &ASetup) {
        ASetup.Name = AIndex == 0 ? "HQ_admin" : "Bravo";
        FastPings(ASetup);
        PrepareHost(AIndex, AIndex == 0 ? 5000 : 0, false);
        qputenv("PATH", (AIndex == 1 ? Bin.toUtf8() + ":" : QByteArray()) + FOldPath);
    });
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Hq = *Stations[0], &Bravo = *Stations[1];
    TClockHost &BravoHost = *FHosts[1];
    ConfirmAdmin(Bravo, "HQ_admin");

    const struct
    {
        QByteArray Mode;
        QString Line;
        qint64 Shift;
    } Cases[] = {
        {"declined", "Clock sync: elevation declined - system time left unchanged.", 0},
        {"slow", "Clock sync FAILED: could not set the system time. It needs an account that may change the system clock.", 0},
        {"done", "ms to match HQ_admin.", 5000},
    };
    for (const auto &Case : Cases) {
        SetMode(Case.Mode);
        ASSERT_TRUE(Reading(Bravo, Guid(2)).value("hasClockOffset").toBool()) << Case.Mode.constData();
        const int Mark = Bravo.EventCount();
        ASSERT_TRUE(Run(Hq, "sync-clocks", "info"));
        QJsonObject Reply;
        ASSERT_TRUE(Bravo.WaitFor(EventNamed("clockCorrected"), 100000, &Reply, Mark)) << Case.Mode.constData();
        EXPECT_TRUE(Bravo.WaitFor(LogContains("- the Kelvor Service is not running, so the system asks for the rights to correct it."),
                                  1000, nullptr, Mark));
        EXPECT_TRUE(Bravo.WaitFor(LogContains(Case.Line), 1000, nullptr, Mark))
            << Case.Mode.constData() << "\n" << Bravo.Logs().mid(Bravo.Logs().size() - 6).join("\n").toStdString();
        EXPECT_NEAR(double(BravoHost.ShiftMs()), double(Case.Shift), 200.0) << Case.Mode.constData();
    }
}
