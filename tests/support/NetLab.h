#pragma once
// A small network for several stations, built inside the caller's own (private) network
// namespace: one bridge and N hosts. Each host is a network namespace held open by a sleeping
// process and joined to the bridge by a veth pair; inside it the veth end is eth0 with the
// address 10.77.0.(10 + i)/24 and the fixed MAC address HostMac(i), lo is up and a default
// route leaves by eth0, so that limited broadcasts (255.255.255.255) have an interface to go out
// of. Nothing is routed beyond the bridge, and the caller's namespace has no address on it.
// Everything is removed in the destructor.
//
// Every host knows every other host and both broadcast addresses by permanent neighbour
// entries. The kernel keeps one IPv4 neighbour table for all namespaces of the machine, and
// entries learnt by ARP count toward its limit (gc_thresh3, 1024 by default, settable only from
// the machine's own namespace); a lab of N hosts would hold about N * (N + 1) of them, and other
// labs running at the same time eat into the same limit. Past it, datagrams are dropped while the
// send reports success. Permanent entries do not count toward the limit, and they vanish with
// the host's namespace.
//
// Only for use inside a test or benchmark namespace (InTestNetworkNamespace()).

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QProcess;

class TNetLab
{
public:
    TNetLab();
    ~TNetLab();
    TNetLab(const TNetLab &) = delete;
    TNetLab &operator=(const TNetLab &) = delete;

    // Builds the bridge and AHosts hosts (1 to 240). False with the reason when a namespace,
    // the bridge or a link cannot be made (no root, no user namespaces, no veth or bridge
    // support); what was built is taken down again then.
    bool Create(int AHosts, QString &AWhy);
    // After a failed Create: the failure lies with the machine (no namespaces, bridges or veth
    // pairs can be made here), not with the lab.
    bool Unsupported() const { return FUnsupported; }

    int HostCount() const { return int(FHosts.size()); }
    QString HostAddress(int AIndex) const;           // "10.77.0.<10 + AIndex>"
    static QString HostMac(int AIndex);              // "02:00:0a:4d:00:<10 + AIndex>", the address's bytes
    static QString SubnetBroadcast() { return "10.77.0.255"; }
    qint64 HostPid(int AIndex) const;                // the process that holds the namespace
    // The program and arguments that run a command inside a host: nsenter into its namespace.
    QStringList EnterHost(int AIndex) const;
    int RunInHost(int AIndex, const QString &AProgram, const QStringList &AArgs, QString *AOutput = nullptr) const;
    // An IPv4 socket (SOCK_DGRAM, SOCK_STREAM) made inside host AIndex's namespace by a short
    // thread that enters it; the socket stays there whichever thread uses it. -1 with errno set
    // on failure. The caller closes it.
    int SocketInHost(int AIndex, int AType) const;

    QString BridgeName() const { return FBridge; }
    // The veth end of host AIndex that sits on the bridge, in the caller's namespace. Its
    // receive counters count what the host sent, its transmit counters what it was given.
    QString BridgePortName(int AIndex) const;

    struct TLinkCounters
    {
        quint64 RxPackets = 0;
        quint64 RxBytes = 0;
        quint64 TxPackets = 0;
        quint64 TxBytes = 0;
    };
    // The kernel's counters of a link in the caller's namespace (/proc/net/dev).
    static bool ReadCounters(const QString &ALink, TLinkCounters &ACounters);

    // How often the kernel's IPv4 neighbour table was full when an entry was wanted (the
    // "table_fulls" column of /proc/net/stat/arp_cache, summed over its per-CPU rows): one count
    // for the whole machine. -1 when it cannot be read.
    static qint64 NeighbourTableOverflows();

private:
    struct THost
    {
        std::unique_ptr<QProcess> Holder;
        qint64 Pid = 0;
        QString Port;  // bridge-side veth end
    };
    bool AddHost(int AIndex, QString &AWhy);
    // Every host's permanent neighbour entries: the other hosts and the broadcast addresses.
    // Hosts are made only by Create, which adds them once all hosts exist.
    bool AddNeighbours(QString &AWhy) const;
    bool WaitUntilLinksRun(QString &AWhy) const;
    void TearDown();

    int FLabId;
    QString FBridge;
    bool FBridgeMade = false;
    bool FUnsupported = false;
    std::vector<THost> FHosts;
};
