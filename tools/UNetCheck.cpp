/*
 * Runs a sequence of network tests on a worker thread and reports them as log lines, with a list
 * of the problems at the end. Everything it examines comes through two replaceable parts: the
 * engine interface, which TChatEngineNetCheck fulfils by forwarding to the chat engine, and a set
 * of platform functions. The constructor starts the thread, run calls the steps in order, and
 * SayProblem collects a first sentence for the closing list. Log lines and the done event are
 * queued to the thread that owns the check. Interruption is tested between steps and inside the
 * station test, which can take longest.
 */
#include "tools/UNetCheck.h"

#include "net/UChatCore.h"
#include "net/UChatRelay.h"
#include "net/UPeerConnection.h"
#include "platform/portowner.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QMetaObject>
#include <QMutex>
#include <QSysInfo>

#include <algorithm>
#include <exception>
#include <pwd.h>
#include <unistd.h>

namespace {

// Guards GVirtualWords, which can be set on one thread while a check reads it on its worker.
QMutex GVirtualWordsLock;
QStringList GVirtualWords;

QStringList DefaultVirtualWords()
{
    // Descriptions first, then interface name beginnings (tun0, wg0, docker0, br-1a2b, ...).
    return {"Hyper-V", "Parallels", "VirtualBox", "VMware", "TAP-", "WireGuard", "AnyConnect", "GlobalProtect",
            "FortiClient", "Virtual", "WAN Miniport", "Loopback", "virtio_net", "tun", "tap", "wg", "vboxnet",
            "virbr", "docker", "br-", "vmnet"};
}

bool SameText(const QString &A, const QString &B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

// An owner text "name (process N)": the name is another Kelvor's.
bool IsKelvorOwner(const QString &AOwner)
{
    // Takes the text before the first " (": "kelvor-two (process 812)" gives "kelvor-two", which
    // is accepted. The dash in the second test keeps a name such as "kelvorish" out.
    const QString Name = AOwner.section(" (", 0, 0).trimmed();
    return SameText(Name, "kelvor") || Name.startsWith("kelvor-", Qt::CaseInsensitive);
}

QString LoginName()
{
    // The effective user is asked for, so the name is that of the account whose rights the process
    // has. The record lies in storage that a later getpwuid call may overwrite, hence the copy at
    // once. An account without an entry falls back to the environment.
    if (const passwd *Pw = getpwuid(geteuid()))
        return QString::fromLocal8Bit(Pw->pw_name);
    return qEnvironmentVariable("USER");
}

// Forwards the questions of the check to a running TChatEngine. The engine is not owned and must
// outlive this object, and the calls arrive on the worker thread of the check. ConnectAndSend is
// the one method with logic of its own.
class TChatEngineNetCheck : public TNetCheckEngine
{
public:
    explicit TChatEngineNetCheck(TChatEngine *AEngine) : FEngine(AEngine) {}
    QString MyGuid() const override { return FEngine->MyGuid(); }
    int TcpPort() const override { return FEngine->TcpPort(); }
    QString EffectiveBindIP() const override { return FEngine->EffectiveBindIP(); }
    TNetBindState BindState() const override { return FEngine->BindState(); }
    bool TcpOutOfRange() const override { return FEngine->TcpOutOfRange(); }
    int BackupPort() const override { return FEngine->BackupPort(); }
    bool QuarnOutOn() const override { return FEngine->QuarnOutOn(); }
    bool DiscoveryFallback() const override { return FEngine->DiscoveryFallback(); }
    TDateTime LastOwnEcho() const override { return FEngine->LastOwnEcho(); }
    bool IsFollower() const override { return FEngine->IsFollower(); }
    int RelayFollowerCount() const override { return FEngine->RelayFollowerCount(); }
    QList<TPeerInfo> GetPeers() const override
    {
        QList<TPeerInfo> Peers;
        FEngine->GetPeers(Peers);
        return Peers;
    }
    bool PeerHeardByBroadcast(const TPeerInfo &APeer) const override { return FEngine->PeerHeardByBroadcast(APeer); }
    QStringList GetRemoteStations() const override { return FEngine->GetRemoteStations(); }
    QStringList RefusedNetworkIPs() const override { return FEngine->RefusedNetworkIPs(); }
    QStringList NetworkIds() const override { return FEngine->NetworkIds(); }
    bool ConnectAndSend(const TPeerInfo &APeer, const QString &ALine, int ATimeoutMs, int &APort,
                        QString &AWhy) override
    {
        // A null connection means that nothing was opened, so there is nothing to close; the
        // reason is left to ConnectToPeer through AWhy.
        std::unique_ptr<TPeerConnection> Connection = FEngine->ConnectToPeer(APeer, ATimeoutMs, AWhy);
        if (!Connection)
            return false;
        // Taken from the connection and not from APeer, because another port than the announced
        // one may have answered. CheckStations compares the two to notice the backup entrance.
        APort = Connection->PeerPort();
        try {
            Connection->SetWriteTimeout(ATimeoutMs);
            // The authentication line is made from the very line that follows it, so the two must
            // be sent in this order and with the same text.
            Connection->WriteLine(FEngine->AuthLine(APeer.Guid, ALine));
            Connection->WriteLine(ALine);
        } catch (const std::exception &E) {
            // A failed write becomes a false result with the reason, in the same form as a failed
            // connect. The port stays set, as the connection itself was made.
            AWhy = QString::fromUtf8(E.what());
            Connection->Close();
            return false;
        }
        Connection->Close();
        return true;
    }
    bool ConnectBackReceived(const QString &AGuid, const QString &AToken) const override
    {
        return FEngine->ConnectBackReceived(AGuid, AToken);
    }
    bool MeasureSpeedTo(const QString &AGuid, int &AKBs, QString &AWhy) override
    {
        return FEngine->MeasureSpeedTo(AGuid, AKBs, AWhy);
    }

private:
    TChatEngine *FEngine;
};

}  // namespace

std::unique_ptr<TNetCheckEngine> NetCheckEngineOf(TChatEngine *AEngine)
{
    return std::make_unique<TChatEngineNetCheck>(AEngine);
}

// The functions are called later, when a step needs them, and then on the worker thread, so a
// replacement must be able to run there. The host and user names are read once, here, on the
// calling thread.
TNetCheckPlatform DefaultNetCheckPlatform()
{
    TNetCheckPlatform P;
    P.Adapters = [] { return GetNetAdapters(); };
    P.ReservedPorts = [](const QString &AProtocol) { return ExcludedPortRanges(AProtocol); };
    P.TcpPortOwner = [](int APort) { return TcpPortOwner(APort); };
    P.Firewall = [](int AUdp, int ATcp) { return CheckFirewall(AUdp, ATcp); };
    P.CurrentTimeZoneKey = [] { return QString(); };
    P.SameTimeZone = [](const QString &A, const QString &B) { return A == B; };
    P.TimeZoneDisplayName = [](const QString &AKey) { return AKey; };
    P.Now = [] { return QDateTime::currentDateTime(); };
    P.HostName = QSysInfo::machineHostName();
    P.UserName = LoginName();
    return P;
}

QString ProblemFirstSentence(const QString &AText)
{
    const int At = AText.indexOf(". ");
    return At < 0 ? AText : AText.left(At + 1);
}

// Writes a speed in bytes and, in brackets, in bits. 100 gives "100 KB/s (about 819 kbit/s)", and
// 1024 gives "1.0 MB/s (about 8.4 Mbit/s)" with a decimal point as in the locale.
QString FormatLinkSpeed(int AKBs)
{
    QLocale Locale;
    // Without this a large value would get a thousands separator, which is easily taken for a
    // decimal sign in some locales.
    Locale.setNumberOptions(QLocale::OmitGroupSeparator);
    QString Text = AKBs < 1024 ? QString::number(AKBs) + " KB/s"
                               : Locale.toString(AKBs / 1024.0, 'f', 1) + " MB/s";
    // A KB is 1024 bytes of 8 bits here, but a kbit is 1000 bits, hence 8192 / 1000. At 122 the
    // result is 999.4 and stays in kbit/s; at 123 it is 1007.6 and is shown in Mbit/s.
    const double Kbit = AKBs * 8192.0 / 1000.0;
    if (Kbit >= 1000) {
        QString Mbit = Locale.toString(Kbit / 1000.0, 'f', 1);
        // The zero is built with the locale's decimal sign so that it matches the text just made:
        // "1.0" becomes "1", and "1,0" does so where a comma is used.
        const QString Zero = QString(Locale.decimalPoint()) + '0';
        if (Mbit.endsWith(Zero))
            Mbit.chop(Zero.size());  // "0.#"
        Text += " (about " + Mbit + " Mbit/s)";
    } else {
        Text += " (about " + QString::number(qRound(Kbit)) + " kbit/s)";
    }
    return Text;
}

// Returns a copy made under the lock, so the caller can go through the words without holding it.
// An empty list stands for the defaults, which means that setting an empty list restores them.
QStringList VirtualAdapterWords()
{
    QMutexLocker Lock(&GVirtualWordsLock);
    return GVirtualWords.isEmpty() ? DefaultVirtualWords() : GVirtualWords;
}

void SetVirtualAdapterWords(const QStringList &AWords)
{
    QMutexLocker Lock(&GVirtualWordsLock);
    GVirtualWords = AWords;
}

bool IsVirtualAdapterName(const QString &AText)
{
    // A word counts wherever it stands in the text and in either case: "wg" finds "wg0" and
    // "WG-Office". A short word added to the list therefore catches many names.
    for (const QString &Word : VirtualAdapterWords())
        if (AText.contains(Word, Qt::CaseInsensitive))
            return true;
    return false;
}

bool PortRangeCovered(const QList<TPortRange> &ARanges, int AFirst, int ALast)
{
    // The whole span must lie inside a single range, which is why the ranges are joined before the
    // test. For a span of 10 to 20, a range of 10 to 19 is not enough, while 5 to 25 is.
    for (const TPortRange &Range : JoinPortRanges(ARanges))
        if (Range.first <= AFirst && Range.second >= ALast)
            return true;
    return false;
}

// Works out the ports that belong to a copy of the program from its discovery port. TcpFirst is
// the discovery port's own number, and the callers that list data ports begin at TcpFirst + 1.
// Both ends of each range are included.
TNetCheckPorts NetCheckPortsFor(int ADiscoveryPort)
{
    TNetCheckPorts Ports;
    Ports.TcpFirst = ADiscoveryPort;
    Ports.TcpLast = ADiscoveryPort + TListenerBinding::DataPortRange;
    Ports.Moved = ADiscoveryPort != DefaultDiscoveryPort;
    // Minus one because the end is included: four relay ports starting at 100 are 100 to 103.
    const TPortRange Relay(FirstRelayPort, FirstRelayPort + RelayPortCount - 1);
    // A moved discovery port need not lie next to the relay ports, so it is a range of its own. At
    // the usual port one range runs from there to the last relay port. CheckPorts relies on the
    // number of entries, so each must be a separate piece.
    if (Ports.Moved)
        Ports.Udp = {{ADiscoveryPort, ADiscoveryPort}, Relay};
    else
        Ports.Udp = {{DefaultDiscoveryPort, Relay.second}};
    return Ports;
}

TNetCheck::TNetCheck(const TNetCheckInput &AInput, TNetCheckLogEvent ALog, TNetCheckDoneEvent ADone)
    : FIn(AInput), FLog(std::move(ALog)), FDone(std::move(ADone))
{
    // The thread may enter run before the constructor returns, so whatever run uses has to be
    // initialised before this call.
    start();
}

// Asks the worker to stop and waits for it here, because run uses the members until its end. The
// wait can last as long as the step in progress, for instance a connect or a speed measurement
// that does not look at the interruption.
TNetCheck::~TNetCheck()
{
    requestInterruption();
    wait();
}

// Called on the worker. The queued call runs FLog in the thread that owns this object, and lines
// arrive there in the order they were posted. After an interruption nothing more is posted.
void TNetCheck::Say(const QString &AText)
{
    if (Terminated() || !FLog)
        return;
    // Bound to this object: dropped once the owner has freed the check.
    QMetaObject::invokeMethod(this, [this, AText] { FLog(AText); }, Qt::QueuedConnection);
}

void TNetCheck::SayProblem(const QString &AText)
{
    // Kept by the worker alone, so no lock is needed. The first sentence has to make sense without
    // the rest, because the list under "Result" shows nothing else of the problem.
    FProblems << ProblemFirstSentence(AText);
    Say("NETCHECK [!!] " + AText);
}

void TNetCheck::run()
{
    try {
        const TNetCheckPlatform &P = FIn.Platform;
        // The arguments are given in one call, which fills the places in a single pass; a host
        // name that contains "%4" is therefore left as it is.
        Say(QString("NETCHECK Network check: Kelvor %1 on %2, user %3, %4.")
                .arg(FIn.MyVersion, P.HostName, P.UserName, P.Now().toString("yyyy-MM-dd HH:mm")));
        CheckAdapters();
        using TStep = void (TNetCheck::*)();
        // The order matters to the reader: later texts refer to the firewall, port and adapter
        // lines above. A step that throws ends the sequence, and the closing list is then not
        // written.
        for (TStep Step : {&TNetCheck::CheckWindowsFirewall, &TNetCheck::CheckPorts, &TNetCheck::CheckDiscovery,
                           &TNetCheck::CheckNetworks, &TNetCheck::CheckTime, &TNetCheck::CheckVersions,
                           &TNetCheck::CheckLink, &TNetCheck::CheckStations})
            if (!Terminated())
                (this->*Step)();
        if (!Terminated()) {
            SayHead("Result");
            if (FProblems.isEmpty()) {
                Say("NETCHECK Network check finished: no problems found.");
            } else {
                Say(QString("NETCHECK Network check finished: %1 problem(s) found:").arg(FProblems.size()));
                for (const QString &Problem : FProblems)
                    Say("NETCHECK     - " + Problem);
            }
        }
    } catch (const std::exception &E) {
        Say("NETCHECK The check stopped with an error: " + QString::fromUtf8(E.what()));
    }
    // Posted after an error or an interruption as well, so the owner can rely on it as long as the
    // object exists. It comes after the log lines, which were queued earlier.
    if (FDone)
        QMetaObject::invokeMethod(this, [this] { FDone(); }, Qt::QueuedConnection);
}

// Takes a new list from the engine at each call, so two steps may see different stations. With
// AOthersOnly the own station is left out by its GUID, compared without regard to case.
QList<TPeerInfo> TNetCheck::OnlinePeers(bool AOthersOnly) const
{
    const QString Me = FIn.Engine->MyGuid();
    QList<TPeerInfo> Result;
    for (const TPeerInfo &Peer : FIn.Engine->GetPeers())
        if (Peer.Status != psOffline && !(AOthersOnly && SameText(Peer.Guid, Me)))
            Result << Peer;
    return Result;
}

void TNetCheck::CheckAdapters()
{
    SayHead("Network adapters");
    const QList<TNetAdapterInfo> Adapters = FIn.Platform.Adapters();
    if (Adapters.isEmpty()) {
        SayProblem("No network adapter has an address. Connect the network cable, radio or Wi-Fi: nothing can be "
                   "seen or reached until then.");
        // Without an adapter there is nothing to compare the chosen address with. The other steps
        // still run.
        return;
    }
    bool ChosenFound = false;
    for (const TNetAdapterInfo &A : Adapters) {
        QString Base = QString("%1: %2, mask %3").arg(A.Name, A.IP, A.Mask);
        if (!A.Gateway.isEmpty())
            Base += ", gateway " + A.Gateway;
        Base += A.DhcpEnabled ? " (DHCP)" : " (fixed address)";
        // Noted before the address is judged, so a chosen adapter counts as present even when it
        // is reported below as virtual or as having a 169.254 address.
        if (SameText(A.IP, FIn.ChosenAdapterIP))
            ChosenFound = true;
        // Tested before the virtual names: a virtual adapter with such an address is reported as a
        // problem, not just as information.
        if (IsApipa(A.IP))
            SayProblem(Base + " - a 169.254 address: no DHCP server answered and no fixed address is set. Stations "
                              "on such addresses can talk, but the address changes at every start; give this "
                              "computer a fixed address.");
        else if (IsVirtualAdapterName(A.Description) || IsVirtualAdapterName(A.Name))
            SayInfo(Base + " - a virtual or VPN adapter (" + A.Description +
                    "). Behind it this station may sit on a NAT network: the others then cannot reach it, and "
                    "broadcasts do not pass. A virtual machine should use a bridged network.");
        else
            SayOk(Base);
    }
    if (!FIn.ChosenAdapterIP.isEmpty() && !ChosenFound)
        SayProblem(QString("Settings > Network adapter is set to %1, which is not on this computer now. Kelvor "
                           "listens on every adapter instead; choose Automatic, or an adapter that is there.")
                       .arg(FIn.ChosenAdapterIP));
}

void TNetCheck::CheckWindowsFirewall()
{
    SayHead("Firewall");
    const int Udp = FIn.Platform.DiscoveryPort, Tcp = FIn.Engine->TcpPort();
    const TNetCheckPorts Ports = NetCheckPortsFor(Udp);
    const TFirewallCheck Check = FIn.Platform.Firewall(Udp, Tcp);
    // A failed reading proves neither a block nor free passage, so it is reported as information
    // and does not enter the problem list.
    if (!Check.Checked) {
        SayInfo(QString("The firewall rules could not be read (%1). Another firewall may be in charge: check that "
                        "it lets Kelvor in, UDP %2 and TCP %3-%4.")
                    .arg(Check.Error)
                    .arg(Udp)
                    .arg(Ports.TcpFirst + 1)
                    .arg(Ports.TcpLast));
        return;
    }
    // Each finding becomes a problem of its own. A finding that ends in a full stop appears in the
    // closing list without the advice added here.
    if (Check.Blocked)
        for (const QString &Finding : Check.Findings)
            SayProblem(Finding + " Allow Kelvor in the firewall, or remove that rule. A rule may apply to some "
                                 "addresses only: the station checks below are the real proof.");
    else
        SayOk(QString("UDP %1 and TCP %2 are allowed in for Kelvor.").arg(Udp).arg(Tcp));
    // Said after either result, since a rule that could not be judged may change what was reported
    // above.
    if (Check.NotJudged > 0)
        SayInfo(NotJudgedText(Check.NotJudged));
}

void TNetCheck::CheckPorts()
{
    SayHead("Ports");
    TNetCheckEngine &E = *FIn.Engine;
    const TNetCheckPlatform &P = FIn.Platform;
    const TNetCheckPorts Ports = NetCheckPortsFor(P.DiscoveryPort);
    const QString Bind = E.EffectiveBindIP().isEmpty() ? QString("every adapter") : E.EffectiveBindIP();
    switch (E.BindState()) {
    case nbsOk:
        SayOk(QString("Listening on %1: discovery UDP %2, data TCP %3.").arg(Bind).arg(P.DiscoveryPort).arg(E.TcpPort()));
        break;
    case nbsFallback:
        // The fallback state covers two cases. A data port outside the range is a problem, because
        // a firewall opened for the range would not pass it; other deviations are given as
        // information.
        if (E.TcpOutOfRange())
            SayProblem(QString("The data port is %1, outside Kelvor's range %2-%3: the whole range was taken. The "
                               "others still find this port from the announcements, but a firewall between sites "
                               "that passes only the range would block it. Reserve the ports: kelvor /reserveports "
                               "as administrator.")
                           .arg(E.TcpPort())
                           .arg(Ports.TcpFirst + 1)
                           .arg(Ports.TcpLast));
        else
            SayInfo(QString("Listening on %1 (data TCP %2), but not as configured - the log lines \"Listening on "
                            "...\" above say what is reduced.")
                        .arg(Bind)
                        .arg(E.TcpPort()));
        break;
    case nbsDown:
        SayProblem("NOT REACHABLE: no data port could be opened. The other stations see this one but cannot send "
                   "to it. The \"cannot be reached\" lines in the log carry the system's error; reserve the ports "
                   "with kelvor /reserveports as administrator, and close any program named there.");
        break;
    }
    // One process is either a follower or the holder of the discovery port in this report, so the
    // number of followers is asked for only when it is not a follower.
    if (E.IsFollower())
        SayInfo("Another Kelvor on this computer holds the discovery port and passes the announcements on to this "
                "one (secondary session).");
    else if (E.RelayFollowerCount() > 0)
        SayInfo(QString("This Kelvor holds the discovery port for %1 other Kelvor(s) on this computer (primary "
                        "session).")
                    .arg(E.RelayFollowerCount()));
    if (E.QuarnOutOn())
        SayInfo("Quarn-Out (remote help) is on here: the other stations may ask to watch or help this one, over "
                "the data port.");
    else
        SayInfo("Quarn-Out (remote help) is off here (View > Quarn-Out, or a connection type too slow for it).");
    if (E.BackupPort() > 0)
        SayOk(QString("Backup entrance: listening on TCP %1 too, for stations whose connection to TCP %2 fails and "
                      "for the discovery fallback.")
                  .arg(E.BackupPort())
                  .arg(E.TcpPort()));
    else
        SayInfo(QString("No backup entrance: TCP %1 is not available on this computer (the log says why). The "
                        "others reach this station on TCP %2 only.")
                    .arg(443)
                    .arg(E.TcpPort()));
    // Reserved ports only leave the pool the system hands out on its own; they never keep Kelvor
    // from listening. One list serves TCP and UDP.
    if (PortRangeCovered(P.ReservedPorts("tcp"), Ports.TcpFirst, Ports.TcpLast))
        SayOk(QString("TCP %1-%2 are reserved for Kelvor: the system hands them to no other program as an outgoing "
                      "port.")
                  .arg(Ports.TcpFirst)
                  .arg(Ports.TcpLast));
    else if (!Ports.Moved)
        SayInfo(QString("TCP %1-%2 are not reserved: any program's outgoing connection may land on them and leave "
                        "this station unreachable. Reinstalling Kelvor, or kelvor /reserveports as administrator, "
                        "reserves them.")
                    .arg(Ports.TcpFirst)
                    .arg(Ports.TcpLast));
    else  // the reservation holds the usual ports only
        SayInfo(QString("TCP %1-%2 are not reserved: any program's outgoing connection may land on them and leave "
                        "this station unreachable. kelvor /reserveports reserves only the usual TCP %3-%4, not the "
                        "ports of this copy, which was started with /port %5.")
                    .arg(Ports.TcpFirst)
                    .arg(Ports.TcpLast)
                    .arg(DefaultDiscoveryPort)
                    .arg(NetCheckPortsFor(DefaultDiscoveryPort).TcpLast)
                    .arg(P.DiscoveryPort));
    // The UDP line appears only when all ranges are covered, and a partial reservation is passed
    // over in silence. With a moved port there are two texts, joined as in "100 and 200-203".
    const QList<TPortRange> ReservedUdp = P.ReservedPorts("udp");
    QStringList UdpTexts;
    for (const TPortRange &Range : Ports.Udp)
        if (PortRangeCovered(ReservedUdp, Range.first, Range.second))
            UdpTexts << (Range.first == Range.second ? QString::number(Range.first)
                                                     : QString("%1-%2").arg(Range.first).arg(Range.second));
    if (UdpTexts.size() == Ports.Udp.size())
        SayOk(QString("UDP %1 are reserved for Kelvor.").arg(UdpTexts.join(" and ")));
    // Starts one above the discovery port's number, where the data ports begin. The own port is
    // skipped, and a port for which no owner is found gives no line.
    for (int Port = Ports.TcpFirst + 1; Port <= Ports.TcpLast; ++Port) {
        if (Port == E.TcpPort())
            continue;
        const QString Owner = P.TcpPortOwner(Port);
        if (Owner.isEmpty())
            continue;
        if (IsKelvorOwner(Owner))
            SayInfo(QString("TCP %1 is in use by another Kelvor on this computer (%2).").arg(Port).arg(Owner));
        else
            SayInfo(QString("TCP %1 is in use by %2.").arg(Port).arg(Owner));
    }
}

void TNetCheck::CheckDiscovery()
{
    SayHead("Discovery");
    TNetCheckEngine &E = *FIn.Engine;
    const int Port = FIn.Platform.DiscoveryPort;
    // At least 2 s, so that a setting of 0 does not make the limit below 0 and turn each echo
    // older than that into a problem.
    const int Interval = std::max(2, FIn.BroadcastIntervalSec);
    if (E.DiscoveryFallback())
        SayProblem(QString("DISCOVERY FALLBACK is on: no announcements arrive by UDP %1, so the station list is "
                           "fetched from the other stations by TCP (TCP %2 or their data port). It works, but find "
                           "out what takes or blocks UDP %1 here: the log lines \"Discovery fallback\" and the "
                           "firewall lines above.")
                       .arg(Port)
                       .arg(443));
    // Read once, so the test for "never" and the age below use the same value even if a new echo
    // arrives meanwhile.
    const TDateTime Echo = E.LastOwnEcho();
    if (Echo == 0) {
        SayProblem("This station's own broadcast has never come back to it. That usually means broadcasts do not "
                   "leave this computer: a virtual machine on a shared (NAT) network, a VPN, or an adapter that "
                   "carries no broadcast. Stations on the same switch will not find it by themselves; add their "
                   "addresses under Edit > Remote Stations, or put the computer on a bridged network.");
    } else {
        const qint64 Secs = QtFromDateTime(Echo).secsTo(FIn.Platform.Now());
        // Allows for a few lost broadcasts. With an interval of 5 s an echo 15 s old still passes,
        // and one 16 s old is a problem.
        if (Secs > 3 * Interval)
            SayProblem(QString("This station's own broadcast was last heard back %1 s ago (it goes out every %2 s). "
                               "Broadcasts may have stopped leaving this computer - see the adapter lines above.")
                           .arg(Secs)
                           .arg(Interval));
        else
            SayOk(QString("This station's own broadcast comes back to it (last %1 s ago): broadcasts leave this "
                          "computer.")
                      .arg(Secs));
    }
    const QList<TPeerInfo> Others = OnlinePeers(true);
    int ByBroadcast = 0;
    // The stations not heard by broadcast are the remainder: 5 online with 3 counted here are
    // shown as 3 by broadcast and 2 by address.
    for (const TPeerInfo &Peer : Others)
        ByBroadcast += E.PeerHeardByBroadcast(Peer) ? 1 : 0;
    if (!Others.isEmpty())
        SayOk(QString("%1 station(s) online: %2 found by broadcast, %3 reached by address.")
                  .arg(Others.size())
                  .arg(ByBroadcast)
                  .arg(Others.size() - ByBroadcast));
    else
        SayProblem("No other station is seen. Nobody else may be on, but also: a different network passphrase "
                   "(see Networks below), the firewall (above), or a different subnet or a radio without broadcast "
                   "- then add the stations' addresses under Edit > Remote Stations.");
    const QList<TPeerInfo> Online = OnlinePeers(false);
    for (const QString &Address : E.GetRemoteStations()) {
        // An address answers when an online station in the engine's list has it. Nothing is sent
        // here, so a station that has just come on may not be counted yet.
        const bool Answers = std::any_of(Online.begin(), Online.end(),
                                         [&](const TPeerInfo &APeer) { return SameText(APeer.IP, Address); });
        if (Answers)
            SayOk("Remote station " + Address + " answers.");
        else
            SayProblem("Remote station " + Address + " (Edit > Remote Stations) does not answer. It may be off, or "
                       "its firewall or the link in between drops UDP " + QString::number(Port) + ".");
    }
    for (const QString &Address : E.RefusedNetworkIPs())
        SayProblem("A station at " + Address + " is ignored: it uses another network passphrase, or none. Give both "
                   "stations the same passphrase (Settings > Network passphrase).");
}

void TNetCheck::CheckNetworks()
{
    SayHead("Networks");
    const QStringList Ids = FIn.Engine->NetworkIds();
    if (Ids.isEmpty()) {
        SayInfo("No network passphrase: announcements go out unencrypted and any Kelvor can join. Set one under "
                "Settings > Network passphrase for a closed group.");
        return;
    }
    if (Ids.size() == 1)
        SayOk("Network passphrase set: only stations with the same passphrase are seen.");
    else
        SayOk(QString("In %1 networks. The members of each see this station; they do not see each other.")
                  .arg(Ids.size()));
    const QList<TPeerInfo> Online = OnlinePeers(false);
    for (int I = 0; I < Ids.size(); ++I) {
        int Count = 0;
        for (const TPeerInfo &Peer : Online)
            Count += (';' + Peer.Networks + ';').contains(';' + Ids[I] + ';') ? 1 : 0;
        // Names belong to the identifiers by position, so both lists must be in the same order. If
        // a name is lacking, the second entry is called "Network 2".
        const QString Name = I < FIn.NetNames.size() ? FIn.NetNames[I] : QString("Network %1").arg(I + 1);
        SayInfo(QString("%1: %2 station(s) online.").arg(Name).arg(Count));
    }
}

void TNetCheck::CheckTime()
{
    SayHead("Time");
    const TNetCheckPlatform &P = FIn.Platform;
    const QString Current = P.CurrentTimeZoneKey();
    const QString Zone = P.TimeZoneDisplayName(Current);
    if (!FIn.ZoneCheck)
        SayInfo("Time zone " + Zone + " (not checked - Settings > Timezone).");
    else if (P.SameTimeZone(Current, FIn.ZoneKey))
        SayOk("Time zone " + Zone + " - as expected.");
    else
        SayProblem(QString("Time zone is %1, expected %2 (Settings > Timezone). Message times then differ from the "
                           "other stations'; set the system's time zone.")
                       .arg(Zone, P.TimeZoneDisplayName(FIn.ZoneKey)));
    bool Named = false;
    for (const TPeerInfo &Peer : OnlinePeers(false)) {
        // A difference of 1999 ms is ignored and one of 2000 ms is named, in either direction. The
        // seconds shown are cut towards zero, so 2900 ms reads 2 s and -2900 ms reads -2 s.
        if (!Peer.HasClockOffset || qAbs(Peer.ClockOffsetMs) < 2000)
            continue;
        Named = true;
        SayProblem(QString("%1's clock differs by %2 s from this one. Use View > Time Sync (F7) on the admin station.")
                       .arg(Peer.Name)
                       .arg(Peer.ClockOffsetMs / 1000));
    }
    if (!Named)
        SayOk("The clocks of the stations online are within 2 s of this one.");
}

void TNetCheck::CheckVersions()
{
    SayHead("Versions");
    SayOk("This station runs Kelvor " + FIn.MyVersion + ".");
    // The texts must be identical; there is no notion of newer or older. A station that reports no
    // version differs as well and gets its own wording.
    for (const TPeerInfo &Peer : OnlinePeers(true))
        if (Peer.KelvorVersion != FIn.MyVersion)
            SayProblem(QString("%1 runs %2. All stations should run the same build: run the same installer on every "
                               "station.")
                           .arg(Peer.Name, Peer.KelvorVersion.isEmpty() ? QString("an older build (it does not say which)")
                                                                       : "Kelvor " + Peer.KelvorVersion));
}

void TNetCheck::CheckLink()
{
    SayHead("Link");
    // Computed in 64 bits because the product can exceed an int: 30000000 * 100 is 3000000000. The
    // share counts as 5 to 100 percent and comes out as at least 1 KB/s: 15 * 5 / 100 is 0 in
    // whole numbers and becomes 1.
    const int Share = std::max(1, int(qint64(FIn.LinkKBs) * std::clamp(FIn.LinkUsePercent, 5, 100) / 100));
    const QString Link = FormatLinkSpeed(FIn.LinkKBs), Part = FormatLinkSpeed(Share);
    const QString Percent = QString::number(FIn.LinkUsePercent);
    switch (FIn.LinkKind) {
    case 1:
        SayInfo(QString("Connection type: slow radio link, %1, of which Kelvor may use %2% (%3).").arg(Link, Percent, Part));
        break;
    case 2:
        SayInfo(QString("Connection type: 4G/5G, %1, of which Kelvor may use %2% (%3).").arg(Link, Percent, Part));
        break;
    case 3:
        SayInfo(QString("Connection type: BGAN satellite, %1, of which Kelvor may use %2% (%3). File sharing is off "
                        "on this station.")
                    .arg(Link, Percent, Part));
        break;
    // Takes each kind other than 1 to 3, so an unknown value is reported as a fast network without
    // a limit.
    default:
        SayOk("Connection type: fast network, no limit on what this station sends.");
    }
}

// Connects to a station and sends it a request to connect back with AToken. True means that the
// request was sent, not that the station answered; CheckStations waits for that. An exception
// becomes false with its text in AWhy.
bool TNetCheck::ProbeConnectBack(const TPeerInfo &APeer, const QString &AToken, int &AConnectMs, int &APort,
                                 QString &AWhy)
{
    AConnectMs = 0;
    // A value from the start, so that the caller has a port even when no connection is made.
    APort = APeer.Port;
    AWhy.clear();
    // The two empty fields hold their places, so that the token stays the fifth field of the line.
    const QString Line = JoinTabFields({"CONNBACK", FIn.Engine->MyGuid(), QString(), QString(), AToken});
    QElapsedTimer Clock;
    Clock.start();
    try {
        const bool Sent = FIn.Engine->ConnectAndSend(APeer, Line, FIn.Platform.ConnectTimeoutMs, APort, AWhy);
        // Covers the sending of the lines as well as the connect, so it is somewhat longer than
        // the bare connection time.
        AConnectMs = int(Clock.elapsed());
        return Sent;
    } catch (const std::exception &E) {
        AWhy = QString::fromUtf8(E.what());
        return false;
    }
}

void TNetCheck::CheckStations()
{
    SayHead("Stations: connect to each, and have it connect back");
    QList<TPeerInfo> Peers = OnlinePeers(true);
    if (Peers.isEmpty()) {
        SayInfo("No other station online to test against.");
        return;
    }
    // Unsigned, so that an unknown latency (-1) sorts last.
    std::stable_sort(Peers.begin(), Peers.end(), [](const TPeerInfo &A, const TPeerInfo &B) {
        // The -1 of an unknown latency becomes 4294967295. The stable sort leaves stations with
        // equal latency in the engine's order.
        return quint32(A.LatencyMs) < quint32(B.LatencyMs);
    });
    if (Peers.size() > NetCheckStationsTested) {
        SayInfo(QString("%1 stations online; the %2 nearest are tested.").arg(Peers.size()).arg(NetCheckStationsTested));
        Peers = Peers.mid(0, NetCheckStationsTested);
    }
    int Connected = 0, ConnectedBack = 0;
    QString SpeedGuid, SpeedName;
    const TNetCheckPlatform &P = FIn.Platform;
    for (const TPeerInfo &Peer : Peers) {
        if (Terminated())
            return;
        const QString Ping = Peer.LatencyMs < 0 ? QString("not measured") : QString::number(Peer.LatencyMs) + " ms";
        // New for each station and each run, so that a late answer to an earlier request is not
        // taken for an answer to this one.
        const QString Token = NewGuidText();
        int ConnectMs = 0, Answered = 0;
        QString Why;
        if (!ProbeConnectBack(Peer, Token, ConnectMs, Answered, Why)) {
            // Completes the sentence below, which then reads "cannot connect to its data port 100
            // - nor to its backup entrance 200 - " and the reason.
            if (Peer.BackupPort > 0)
                Why = QString("nor to its backup entrance %1 - %2").arg(Peer.BackupPort).arg(Why);
            SayProblem(QString("%1 (%2): cannot connect to its data port %3 - %4. It is seen (its announcements "
                               "arrive) but cannot be sent to: its firewall, or a router or radio between that "
                               "blocks TCP.")
                           .arg(Peer.Name, Peer.IP)
                           .arg(Peer.Port)
                           .arg(Why));
            continue;
        }
        // Reported as a problem although the connection succeeded; the station still counts as
        // connected and goes on to the connect-back test.
        if (Answered != Peer.Port)
            SayProblem(QString("%1 (%2): its data port %3 does not answer; it is reached on its backup entrance, TCP "
                               "%4, instead. Something on that computer takes or blocks its own ports (its log says "
                               "which).")
                           .arg(Peer.Name, Peer.IP)
                           .arg(Peer.Port)
                           .arg(Answered));
        ++Connected;
        // The first station that accepts a connection is kept for the speed measurement. After the
        // sort it is the one with the lowest known latency among those that could be reached.
        if (SpeedGuid.isEmpty()) {
            SpeedGuid = Peer.Guid;
            SpeedName = Peer.Name;
        }
        bool Back = false;
        QElapsedTimer Wait;
        Wait.start();
        // Asks first and sleeps afterwards, so an answer that is already there costs no delay. The
        // short sleeps also let an interruption end the wait early.
        while (!Terminated() && Wait.elapsed() < P.ConnectBackWaitMs) {
            if (FIn.Engine->ConnectBackReceived(Peer.Guid, Token)) {
                Back = true;
                break;
            }
            QThread::msleep(P.ConnectBackStepMs);
        }
        // An interrupted wait says nothing about the station, so it must not be reported as a
        // missing connect-back.
        if (Terminated())
            return;
        if (Back) {
            ++ConnectedBack;
            SayOk(QString("%1 (%2): connected in %3 ms, ping %4, and it connected back - this station is reachable "
                          "from there.")
                      .arg(Peer.Name, Peer.IP)
                      .arg(ConnectMs)
                      .arg(Ping));
        } else {
            SayProblem(QString("%1 (%2): connected in %3 ms, ping %4, but it did NOT connect back within %5 s. Either "
                               "it runs an older build (no connect-back), it has not yet seen this station's "
                               "announcements, or it cannot reach this computer: a firewall or NAT in front of it - "
                               "see the firewall and port lines above.")
                           .arg(Peer.Name, Peer.IP)
                           .arg(ConnectMs)
                           .arg(Ping)
                           .arg(P.ConnectBackWaitMs / 1000));
        }
    }
    // The total is the number of stations tested, which is smaller than the number online when the
    // list was cut above.
    SayInfo(QString("%1 of %2 station(s) could be connected to; %3 connected back.")
                .arg(Connected)
                .arg(Peers.size())
                .arg(ConnectedBack));
    if (SpeedGuid.isEmpty() || Terminated())
        return;
    // Posted before the measurement, which holds up this thread, so that the operator knows why no
    // lines follow for a while.
    Say("NETCHECK Measuring the link to " + SpeedName + " (about 5 s)...");
    int KBs = 0;
    QString Why;
    // A failed measurement is given as information and does not enter the problem list, since the
    // connection itself has already been tested.
    if (FIn.Engine->MeasureSpeedTo(SpeedGuid, KBs, Why))
        SayInfo(QString("Speed to %1: %2. Settings > Network > Measure and set uses this to set the limit.")
                    .arg(SpeedName, FormatLinkSpeed(KBs)));
    else
        SayInfo("Speed to " + SpeedName + " could not be measured: " + Why + ".");
}
