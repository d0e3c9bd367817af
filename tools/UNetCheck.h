#pragma once
// The network check: the operator's diagnosis of why stations do or do not see and reach each
// other. One run on a thread of its own goes through the adapters, the firewall, the ports,
// discovery, the networks, time, versions, the link and a live test of the online stations,
// and reports each finding as one line beginning with "NETCHECK", queued in order to the
// owner's thread. It changes no setting, reservation or firewall rule; its only traffic is one
// connection to each tested station (asking it to connect back) and one speed test.

#include "net/UChatTypes.h"
#include "net/UNetInfo.h"
#include "platform/reservedports.h"
#include "tools/UFirewallCheck.h"

#include <QDateTime>
#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>

class TChatEngine;

// What the check reads of the chat engine: the engine itself in the program (NetCheckEngineOf),
// a stand-in in tests. Called on the check's thread; the engine locks for itself.
class TNetCheckEngine
{
public:
    virtual ~TNetCheckEngine() = default;
    virtual QString MyGuid() const = 0;
    virtual int TcpPort() const = 0;
    virtual QString EffectiveBindIP() const = 0;
    virtual TNetBindState BindState() const = 0;
    virtual bool TcpOutOfRange() const = 0;
    virtual int BackupPort() const = 0;
    virtual bool QuarnOutOn() const = 0;
    virtual bool DiscoveryFallback() const = 0;
    virtual TDateTime LastOwnEcho() const = 0;  // local time; 0 when never heard
    virtual bool IsFollower() const = 0;
    virtual int RelayFollowerCount() const = 0;
    virtual QList<TPeerInfo> GetPeers() const = 0;
    virtual bool PeerHeardByBroadcast(const TPeerInfo &APeer) const = 0;
    virtual QStringList GetRemoteStations() const = 0;
    virtual QStringList RefusedNetworkIPs() const = 0;
    virtual QStringList NetworkIds() const = 0;
    // Connects to the station's data port or backup entrance (the engine's order) within
    // ATimeoutMs and writes the command line after its authentication line: the port that
    // answered, or false with the reason.
    virtual bool ConnectAndSend(const TPeerInfo &APeer, const QString &ALine, int ATimeoutMs, int &APort,
                                QString &AWhy) = 0;
    virtual bool ConnectBackReceived(const QString &AGuid, const QString &AToken) const = 0;
    virtual bool MeasureSpeedTo(const QString &AGuid, int &AKBs, QString &AWhy) = 0;
};

// The engine as the check reads it; the engine must outlive the run.
std::unique_ptr<TNetCheckEngine> NetCheckEngineOf(TChatEngine *AEngine);

// What the check reads of the computer; DefaultNetCheckPlatform gives the real one. The time
// zone routines belong to the settings and are given by the owner.
struct TNetCheckPlatform {
    std::function<QList<TNetAdapterInfo>()> Adapters;
    std::function<QList<TPortRange>(const QString &AProtocol)> ReservedPorts;
    std::function<QString(int APort)> TcpPortOwner;
    std::function<TFirewallCheck(int AUdpPort, int ATcpPort)> Firewall;
    std::function<QString()> CurrentTimeZoneKey;
    std::function<bool(const QString &, const QString &)> SameTimeZone;
    std::function<QString(const QString &)> TimeZoneDisplayName;
    std::function<QDateTime()> Now;  // local time
    QString HostName, UserName;
    int DiscoveryPort = DefaultDiscoveryPort;
    int ConnectTimeoutMs = 4000;
    int ConnectBackWaitMs = 6000;
    int ConnectBackStepMs = 200;
};
TNetCheckPlatform DefaultNetCheckPlatform();

// A snapshot taken on the owner's thread when the check starts.
struct TNetCheckInput {
    std::shared_ptr<TNetCheckEngine> Engine;
    QString MyVersion;
    QString ChosenAdapterIP;  // empty for Automatic
    int LinkKind = 0;         // 1 slow radio link, 2 4G/5G, 3 BGAN satellite, else fast network
    int LinkKBs = 0;
    int LinkUsePercent = 100;
    bool ZoneCheck = false;
    QString ZoneKey;
    QStringList NetNames;  // names of the network passphrases, in the order of NetworkIds
    int BroadcastIntervalSec = 0;
    TNetCheckPlatform Platform;
};

// The ports a station on discovery port ADiscoveryPort uses: TCP from that port to its last data
// port (51500-51510 unless /port moved them; the data ports are the ten above it), and the UDP
// ranges: the usual 51500 to the last relay port, or a moved discovery port and the relay ports.
struct TNetCheckPorts {
    int TcpFirst = 0, TcpLast = 0;
    QList<TPortRange> Udp;
    bool Moved = false;  // not the usual ports, which /reserveports reserves
};
TNetCheckPorts NetCheckPortsFor(int ADiscoveryPort);
constexpr int NetCheckStationsTested = 10;

using TNetCheckLogEvent = std::function<void(const QString &ALine)>;
using TNetCheckDoneEvent = std::function<void()>;

class TNetCheck : public QThread
{
public:
    // Copies the input and the callbacks and starts at once. The callbacks run on the thread
    // that made the check, in the order the lines were said; the owner frees the check after
    // the done call (from a call queued after it) or after Terminate and wait.
    TNetCheck(const TNetCheckInput &AInput, TNetCheckLogEvent ALog, TNetCheckDoneEvent ADone);
    ~TNetCheck() override;

    // Stops the run between steps and inside the station test; no further lines are queued.
    void Terminate() { requestInterruption(); }
    bool Terminated() const { return isInterruptionRequested(); }

protected:
    void run() override;

private:
    void Say(const QString &AText);
    void SayHead(const QString &ATitle) { Say("NETCHECK --- " + ATitle); }
    void SayOk(const QString &AText) { Say("NETCHECK [OK] " + AText); }
    void SayInfo(const QString &AText) { Say("NETCHECK [--] " + AText); }
    void SayProblem(const QString &AText);

    void CheckAdapters();
    void CheckWindowsFirewall();
    void CheckPorts();
    void CheckDiscovery();
    void CheckNetworks();
    void CheckTime();
    void CheckVersions();
    void CheckLink();
    void CheckStations();
    bool ProbeConnectBack(const TPeerInfo &APeer, const QString &AToken, int &AConnectMs, int &APort,
                          QString &AWhy);
    QList<TPeerInfo> OnlinePeers(bool AOthersOnly) const;

    TNetCheckInput FIn;
    TNetCheckLogEvent FLog;
    TNetCheckDoneEvent FDone;
    QStringList FProblems;
};

// The text up to and including the first full stop followed by a blank; the whole text when
// it has none.
QString ProblemFirstSentence(const QString &AText);
// "100 KB/s (about 819 kbit/s)", "2.0 MB/s (about 16.8 Mbit/s)".
QString FormatLinkSpeed(int AKBs);
// The words that mark a virtual or VPN adapter, tried without regard to case on its
// description and on its interface name.
QStringList VirtualAdapterWords();
void SetVirtualAdapterWords(const QStringList &AWords);  // the default when empty
bool IsVirtualAdapterName(const QString &AText);
// Kelvor's part of the ranges is entirely reserved.
bool PortRangeCovered(const QList<TPortRange> &ARanges, int AFirst, int ALast);
