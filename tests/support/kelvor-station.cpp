// kelvor-station: one station without a window, for tests and benchmarks that need several
// real stations. It runs a StationCore and speaks JSON lines: every event is one object on
// stdout, flushed at once; commands come one per line on stdin:
//   peers | status | name <text> | scan <from> <to> | accept-key <guid> | refuse-key <guid> |
//   trust <guid> | peer-events on|off | quit
// The peers event goes out on every change of the peer table while peer events are on (the
// default) and on every "peers" command.
// SIGTERM, SIGINT and the end of stdin shut the station down cleanly (exit 0).
//
// Stations broadcast: outside a private network namespace the program re-runs itself under
// `unshare --net`, and refuses to run when no namespace can be made.

#include "app/StationCore.h"
#include "net/UChatTypes.h"
#include "net/UIdentity.h"
#include "net/UPeerTrust.h"
#include "tests/support/NetNamespace.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int MaxCommandLine = 4096;

int SignalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char Byte = 1;
    [[maybe_unused]] const ssize_t Ignored = write(SignalPipe[1], &Byte, 1);
}

void Emit(const QJsonObject &AEvent)
{
    const QByteArray Line = QJsonDocument(AEvent).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(Line.constData(), 1, size_t(Line.size()), stdout);
    std::fflush(stdout);
}

// Now in the engine's date-time form: local days since 30 December 1899.
TDateTime NowDateTime()
{
    const QDateTime Now = QDateTime::currentDateTime();
    const double LocalMs = double(Now.toMSecsSinceEpoch()) + double(Now.offsetFromUtc()) * 1000.0;
    return LocalMs / 86400000.0 + 25569.0;
}

QJsonObject PeerJson(const TChatEngine &AEngine, const TPeerInfo &APeer, TDateTime ANow)
{
    QJsonArray Networks;
    for (const QString &Id : APeer.Networks.split(';', Qt::SkipEmptyParts))
        Networks.append(Id);
    return QJsonObject{
        {"guid", APeer.Guid},
        {"name", APeer.Name},
        {"ip", APeer.IP},
        {"port", APeer.Port},
        {"status", int(APeer.Status)},
        {"latency", APeer.LatencyMs},
        {"networks", Networks},
        {"isAdmin", APeer.IsAdmin},
        {"icon", int(APeer.Icon)},
        {"backupPort", APeer.BackupPort},
        {"canHello", APeer.CanHello},
        {"version", APeer.KelvorVersion},
        {"hasClockOffset", APeer.HasClockOffset},
        {"clockOffsetMs", double(APeer.ClockOffsetMs)},
        {"heardByBroadcast", AEngine.PeerHeardByBroadcast(APeer)},
        {"seenAgoMs", qRound64((ANow - APeer.LastSeen) * 86400000.0)},
        {"fingerprint", KeyFingerprint(APeer.PublicKeyBlob)},
    };
}

QJsonObject PeersEvent(const TChatEngine &AEngine)
{
    QList<TPeerInfo> Peers;
    AEngine.GetPeers(Peers);
    const TDateTime Now = NowDateTime();
    QJsonArray List;
    for (const TPeerInfo &Peer : Peers)
        List.append(PeerJson(AEngine, Peer, Now));
    return QJsonObject{{"event", "peers"}, {"peers", List}};
}

QJsonArray Ids(const QStringList &AIds)
{
    QJsonArray A;
    for (const QString &Id : AIds)
        A.append(Id);
    return A;
}

QJsonObject StatusEvent(const StationCore &ACore, const QString &AName)
{
    const TChatEngine &E = *ACore.Engine();
    return QJsonObject{
        {"event", AName},
        {"guid", E.MyGuid()},
        {"name", E.MyName()},
        {"fingerprint", IdentityFingerprint()},
        {"tcpPort", E.TcpPort()},
        {"discoveryPort", DiscoveryPort()},
        {"tcpOutOfRange", E.TcpOutOfRange()},
        {"bindState", int(E.BindState())},
        {"bindDetail", E.BindDetail()},
        {"effectiveBindIP", E.EffectiveBindIP()},
        {"follower", E.IsFollower()},
        {"followerCount", E.RelayFollowerCount()},
        {"networks", Ids(ACore.NetworkIds())},
    };
}

QString PinText(bool AFound, const QByteArray &AKey)
{
    return AFound ? KeyFingerprint(AKey) : QString();
}

// The timing options: name, what it sets.
struct TTimingOption
{
    const char *Name;
    int TChatTimings::*Field;
    const char *Help;
};
const TTimingOption TimingOptions[] = {
    {"cleanup-ms", &TChatTimings::CleanupMs, "cleanup tick interval"},
    {"ping-ms", &TChatTimings::PingMs, "ping tick interval"},
    {"relay-ms", &TChatTimings::RelayMs, "relay tick interval"},
    {"bind-retry-ms", &TChatTimings::BindRetryMs, "bind retry interval"},
    {"scan-ms", &TChatTimings::ScanMs, "sweep tick interval"},
    {"drop-after-sec", &TChatTimings::DropAfterSec, "a peer not heard this long leaves"},
    {"broadcast-heard-sec", &TChatTimings::BroadcastHeardSec, "a broadcast this recent counts as heard"},
    {"pong-window-ms", &TChatTimings::PongWindowMs, "a ping answer must echo a ping this recent"},
    {"relay-alive-ms", &TChatTimings::RelayAliveMs, "a relay partner silent longer is gone"},
    {"relay-takeover-ticks", &TChatTimings::RelayTakeoverTicks, "a follower tries the port every N ticks"},
    {"net-fail-report-sec", &TChatTimings::NetFailReportSec, "refused addresses are reported after this"},
    {"port-lost-ms", &TChatTimings::PortLostMs, "a lost data port is retried in place this long"},
};

int Fail(const QString &AText)
{
    std::fprintf(stderr, "kelvor-station: %s\n", qPrintable(AText));
    return 2;
}

class TStationProgram
{
public:
    explicit TStationProgram(StationCore &ACore) : FCore(ACore) {}

    bool PeerEvents() const { return FPeerEvents; }
    bool Quitting() const { return FQuitting; }

    void ReadCommands()
    {
        char Buffer[4096];
        const ssize_t N = read(STDIN_FILENO, Buffer, sizeof Buffer);
        if (N < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (N <= 0) {  // the driver has gone: nobody is left to read what a station says
            Quit();
            return;
        }
        FInput.append(Buffer, int(N));
        for (;;) {
            const int End = FInput.indexOf('\n');
            if (End < 0) {
                if (FInput.size() > MaxCommandLine) {
                    Emit({{"event", "error"}, {"text", "command line too long"}});
                    FInput.clear();
                }
                return;
            }
            const QString Line = QString::fromUtf8(FInput.left(End)).trimmed();
            FInput.remove(0, End + 1);
            if (Line.size() > MaxCommandLine)
                Emit({{"event", "error"}, {"text", "command line too long"}});
            else if (!Line.isEmpty())
                Handle(Line);
            if (FQuitting)
                return;
        }
    }

    void Quit()
    {
        if (FQuitting)
            return;
        FQuitting = true;
        FCore.Shutdown();
        Emit({{"event", "closed"}});
        QCoreApplication::exit(0);
    }

private:
    void Handle(const QString &ALine)
    {
        const int Space = ALine.indexOf(' ');
        const QString Word = Space < 0 ? ALine : ALine.left(Space);
        const QString Rest = Space < 0 ? QString() : ALine.mid(Space + 1).trimmed();
        TChatEngine *Engine = FCore.Engine();
        if (Word == "quit") {
            Quit();
        } else if (!Engine) {
            Emit({{"event", "error"}, {"text", "the station is not running"}});
        } else if (Word == "peers") {
            Emit(PeersEvent(*Engine));
        } else if (Word == "status") {
            Emit(StatusEvent(FCore, "status"));
        } else if (Word == "name") {
            Engine->SetMyName(Rest);
            Emit({{"event", "name"}, {"name", Engine->MyName()}});
        } else if (Word == "scan") {
            const QStringList Range = Rest.split(' ', Qt::SkipEmptyParts);
            QString Reason;
            const bool Ok = Range.size() == 2 && Engine->StartAddressScan(Range.at(0), Range.at(1), Reason);
            if (Range.size() != 2)
                Reason = "usage: scan <from> <to>";
            Emit({{"event", "scanStarted"}, {"ok", Ok}, {"reason", Reason}});
        } else if (Word == "accept-key" || Word == "refuse-key") {
            QString Why;
            const bool Ok = Word == "accept-key" ? FCore.AcceptKeyChange(Rest, Why) : FCore.RefuseKeyChange(Rest, Why);
            Emit({{"event", Word == "accept-key" ? "keyAccepted" : "keyRefused"},
                  {"guid", Rest},
                  {"ok", Ok},
                  {"reason", Why}});
        } else if (Word == "peer-events" && (Rest == "on" || Rest == "off")) {
            FPeerEvents = Rest == "on";
            Emit({{"event", "peerEvents"}, {"on", FPeerEvents}});
        } else if (Word == "trust") {
            QByteArray Pinned, Pending;
            const bool HasPin = TryGetPinnedKey(Rest, Pinned);
            const bool HasPending = TryGetPendingKey(Rest, Pending);
            Emit({{"event", "trust"},
                  {"guid", Rest},
                  {"pinned", PinText(HasPin, Pinned)},
                  {"pending", PinText(HasPending, Pending)}});
        } else {
            Emit({{"event", "error"}, {"text", "unknown command: " + Word}});
        }
    }

    StationCore &FCore;
    QByteArray FInput;
    bool FQuitting = false;
    bool FPeerEvents = true;
};
}  // namespace

int main(int argc, char **argv)
{
    if (!EnterTestNetworkNamespace(argc, argv))
        return Fail("no private network namespace could be made (needs root or user namespaces); "
                    "a station never runs on the machine's own networks");
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication App(argc, argv);
    QCommandLineParser Parser;
    Parser.setApplicationDescription("A headless Kelvor station speaking JSON lines (tests and benchmarks).");
    Parser.addHelpOption();
    const QCommandLineOption DataOpt("data", "Data folder (made when missing).", "dir");
    const QCommandLineOption PortOpt("port", "Discovery port; the data port is the next one.", "n");
    const QCommandLineOption NameOpt("name", "Display name.", "text", "station");
    const QCommandLineOption GuidOpt("guid", "Station GUID (default: a new one).", "guid");
    const QCommandLineOption PassOpt("passphrase", "A network passphrase (repeatable).", "text");
    const QCommandLineOption BlockedOpt("blocked-slots", "Stored passphrases that could not be read.", "n", "0");
    const QCommandLineOption RemoteOpt("remote", "A remote-station address (repeatable).", "ip");
    const QCommandLineOption AdapterOpt("adapter", "The adapter address to bind to.", "ip");
    const QCommandLineOption AnnounceOpt("announce-sec", "Seconds between announcements (2..600).", "n");
    Parser.addOptions({DataOpt, PortOpt, NameOpt, GuidOpt, PassOpt, BlockedOpt, RemoteOpt, AdapterOpt, AnnounceOpt});
    QList<QCommandLineOption> TimingOpts;
    for (const TTimingOption &T : TimingOptions) {
        TimingOpts.append(QCommandLineOption(T.Name, T.Help, "n"));
        Parser.addOption(TimingOpts.last());
    }
    Parser.process(App);

    auto Number = [&Parser](const QCommandLineOption &AOpt, int &AValue) {
        bool Ok = false;
        const int V = Parser.value(AOpt).toInt(&Ok);
        if (!Ok || V < 0)
            return false;
        AValue = V;
        return true;
    };

    TStationStart Start;
    if (!Parser.isSet(DataOpt))
        return Fail("--data is required");
    Start.DataDir = Parser.value(DataOpt);
    Start.Name = Parser.value(NameOpt);
    Start.Guid = Parser.value(GuidOpt);
    Start.Passphrases = Parser.values(PassOpt);
    Start.RemoteStations = Parser.values(RemoteOpt);
    Start.AdapterIP = Parser.value(AdapterOpt);
    if (!Number(BlockedOpt, Start.BlockedSlots))
        return Fail("--blocked-slots takes a number");
    if (Parser.isSet(PortOpt)) {
        int Port = 0;
        if (!Number(PortOpt, Port))
            return Fail("--port takes a number");
        ApplyPortSwitch({"/port", QString::number(Port)});
        if (DiscoveryPort() != Port)
            return Fail(QString("--port %1 was not taken (1024 to 65534)").arg(Port));
    }
    if (Parser.isSet(AnnounceOpt)) {
        int Seconds = 0;
        if (!Number(AnnounceOpt, Seconds) || Seconds < 2 || Seconds > 600)
            return Fail("--announce-sec takes 2 to 600");
        SetAnnounceIntervalSec(Seconds);
    }
    for (int I = 0; I < TimingOpts.size(); ++I) {
        if (!Parser.isSet(TimingOpts.at(I)))
            continue;
        int V = 0;
        if (!Number(TimingOpts.at(I), V) || V == 0)
            return Fail(QString("--%1 takes a positive number").arg(TimingOptions[I].Name));
        Start.Timings.*(TimingOptions[I].Field) = V;
    }

    // Signals become a byte on a pipe, read on the main thread.
    if (pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return Fail("no signal pipe");
    struct sigaction Action{};
    Action.sa_handler = OnSignal;
    sigemptyset(&Action.sa_mask);
    sigaction(SIGTERM, &Action, nullptr);
    sigaction(SIGINT, &Action, nullptr);

    StationCore Core;
    TStationProgram Program(Core);
    Core.OnLog = [](const QString &AText) { Emit({{"event", "log"}, {"text", AText}}); };
    Core.OnPeerListChanged = [&Core, &Program] {
        if (Core.Engine() && Program.PeerEvents())
            Emit(PeersEvent(*Core.Engine()));
    };
    Core.OnBindState = [&Core](TNetBindState AState, const QString &ADetail) {
        Emit({{"event", "bind"},
              {"state", int(AState)},
              {"detail", ADetail},
              {"tcpPort", Core.Engine() ? Core.Engine()->TcpPort() : 0}});
    };
    Core.OnIdentityChanged = [](const QString &AGuid, const QString &AName, const QByteArray &AOld,
                                const QByteArray &ANew) {
        Emit({{"event", "identityChanged"},
              {"guid", AGuid},
              {"name", AName},
              {"oldFingerprint", KeyFingerprint(AOld)},
              {"newFingerprint", KeyFingerprint(ANew)}});
    };
    Core.OnDuplicateIdentity = [](const QString &AtAddress) {
        Emit({{"event", "duplicate"}, {"address", AtAddress}});
    };
    Core.OnScanProgress = [](int ASent, int ATotal, bool ADone) {
        Emit({{"event", "scan"}, {"sent", ASent}, {"total", ATotal}, {"done", ADone}});
    };
    Core.OnStageChanged = [](TWorkStage AStage) { Emit({{"event", "stage"}, {"stage", int(AStage)}}); };

    QSocketNotifier SignalNotifier(SignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&SignalNotifier, &QSocketNotifier::activated, [&Program] {
        char Drain[16];
        while (read(SignalPipe[0], Drain, sizeof Drain) > 0) {
        }
        Program.Quit();
    });

    QString Why;
    if (!Core.Start(Start, Why)) {
        Emit({{"event", "error"}, {"text", Why}});
        return 1;
    }
    Emit(StatusEvent(Core, "ready"));

    fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    QSocketNotifier InputNotifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&InputNotifier, &QSocketNotifier::activated, [&Program, &InputNotifier] {
        Program.ReadCommands();
        if (Program.Quitting())  // stdin at its end stays readable; stop listening to it
            InputNotifier.setEnabled(false);
    });

    const int Code = App.exec();
    InputNotifier.setEnabled(false);
    Core.Shutdown();
    return Code;
}
