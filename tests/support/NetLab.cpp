#include "tests/support/NetLab.h"

#include "tests/support/NetNamespace.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
std::atomic<int> NextLabId{0};

// "net:[<inode>]" of a process's network namespace (APid 0: this process), empty when unknown.
QByteArray NetNsOf(qint64 APid)
{
    const QByteArray Path = APid ? QString("/proc/%1/ns/net").arg(APid).toLocal8Bit() : QByteArray("/proc/self/ns/net");
    char Target[64] = {};
    const ssize_t N = readlink(Path.constData(), Target, sizeof Target - 1);
    return N > 0 ? QByteArray(Target, int(N)) : QByteArray();
}

// Whether the link ALink, seen through ASocket's namespace, is running: the kernel brings a new
// link's carrier and queue up a little after "link set up" (up to a second later, more under
// load), and a packet sent before that is dropped without a word.
bool LinkRuns(int ASocket, const QString &ALink)
{
    ifreq Request{};
    const QByteArray Name = ALink.toLatin1();
    if (Name.size() >= IFNAMSIZ)
        return false;
    memcpy(Request.ifr_name, Name.constData(), size_t(Name.size()));
    return ioctl(ASocket, SIOCGIFFLAGS, &Request) == 0 && (Request.ifr_flags & IFF_RUNNING);
}

// Runs `ip -batch -` with the commands on standard input, so a host costs one process, not ten.
// With AForce, a failing command does not stop the ones after it.
bool IpBatch(const QStringList &APrefix, const QStringList &ACommands, QString &AWhy, bool AForce = false)
{
    QProcess P;
    P.setProcessChannelMode(QProcess::MergedChannels);
    QStringList Args = APrefix;
    Args << "ip";
    if (AForce)
        Args << "-force";
    Args << "-batch" << "-";
    const QString Program = Args.takeFirst();
    P.start(Program, Args);
    if (!P.waitForStarted(10000)) {
        AWhy = Program + ": " + P.errorString();
        return false;
    }
    P.write((ACommands.join('\n') + '\n').toUtf8());
    P.closeWriteChannel();
    if (!P.waitForFinished(30000)) {
        P.kill();
        P.waitForFinished(5000);
        AWhy = "ip -batch did not finish: " + ACommands.join("; ");
        return false;
    }
    if (P.exitStatus() != QProcess::NormalExit || P.exitCode() != 0) {
        AWhy = "ip -batch (" + ACommands.join("; ") + "): " + QString::fromUtf8(P.readAll()).trimmed();
        return false;
    }
    return true;
}
}  // namespace

TNetLab::TNetLab() : FLabId(NextLabId++), FBridge(QString("klb%1").arg(FLabId)) {}

TNetLab::~TNetLab()
{
    TearDown();
}

QString TNetLab::HostAddress(int AIndex) const
{
    return QString("10.77.0.%1").arg(10 + AIndex);
}

QString TNetLab::HostMac(int AIndex)
{
    // Locally administered, unicast, and unique on the bridge: the host address's own bytes.
    return QString("02:00:0a:4d:00:%1").arg(10 + AIndex, 2, 16, QChar('0'));
}

qint64 TNetLab::HostPid(int AIndex) const
{
    return FHosts.at(AIndex).Pid;
}

QStringList TNetLab::EnterHost(int AIndex) const
{
    return {"nsenter", QString("--net=/proc/%1/ns/net").arg(HostPid(AIndex)), "--"};
}

int TNetLab::RunInHost(int AIndex, const QString &AProgram, const QStringList &AArgs, QString *AOutput) const
{
    QStringList Args = EnterHost(AIndex);
    const QString Program = Args.takeFirst();
    Args << AProgram << AArgs;
    return RunTool(Program, Args, AOutput);
}

int TNetLab::SocketInHost(int AIndex, int AType) const
{
    const QByteArray Path = QString("/proc/%1/ns/net").arg(HostPid(AIndex)).toLocal8Bit();
    int Result = -1;
    int Error = 0;
    // setns changes only the calling thread; a socket keeps the namespace it was made in.
    std::thread Maker([&] {
        const int Ns = open(Path.constData(), O_RDONLY | O_CLOEXEC);
        if (Ns < 0) {
            Error = errno;
            return;
        }
        if (setns(Ns, CLONE_NEWNET) != 0) {
            Error = errno;
            close(Ns);
            return;
        }
        close(Ns);
        Result = socket(AF_INET, AType | SOCK_CLOEXEC, 0);
        if (Result < 0)
            Error = errno;
    });
    Maker.join();
    if (Result < 0)
        errno = Error;
    return Result;
}

QString TNetLab::BridgePortName(int AIndex) const
{
    return FHosts.at(AIndex).Port;
}

bool TNetLab::Create(int AHosts, QString &AWhy)
{
    if (!InTestNetworkNamespace()) {
        AWhy = "not inside a private network namespace";
        FUnsupported = true;
        return false;
    }
    if (AHosts < 1 || AHosts > 240 || !FHosts.empty() || FBridgeMade) {
        AWhy = "a lab has 1 to 240 hosts and is made once";
        return false;
    }
    if (!IpBatch({}, {QString("link add name %1 type bridge").arg(FBridge),
                      QString("link set dev %1 addrgenmode none").arg(FBridge),
                      QString("link set dev %1 up").arg(FBridge)},
                 AWhy)) {
        AWhy = "the bridge could not be made: " + AWhy;
        FUnsupported = true;
        QString Ignored;
        IpBatch({}, {"link del " + FBridge}, Ignored);  // it may exist half-made
        return false;
    }
    FBridgeMade = true;
    for (int I = 0; I < AHosts; ++I) {
        if (!AddHost(I, AWhy)) {
            AWhy = QString("lab host %1: %2").arg(I).arg(AWhy);
            TearDown();
            return false;
        }
    }
    if (!WaitUntilLinksRun(AWhy) || !AddNeighbours(AWhy)) {
        TearDown();
        return false;
    }
    return true;
}

bool TNetLab::AddNeighbours(QString &AWhy) const
{
    // "replace" rather than "add": an entry the kernel learnt already is made permanent.
    const auto Entry = [](const QString &AAddress, const QString &AMac) {
        return QString("neigh replace %1 lladdr %2 dev eth0 nud permanent").arg(AAddress, AMac);
    };
    const QString Broadcast = "ff:ff:ff:ff:ff:ff";
    for (int I = 0; I < HostCount(); ++I) {
        QStringList Entries = {Entry(SubnetBroadcast(), Broadcast), Entry("255.255.255.255", Broadcast)};
        for (int J = 0; J < HostCount(); ++J)
            if (J != I)
                Entries << Entry(HostAddress(J), HostMac(J));
        if (!IpBatch(EnterHost(I), Entries, AWhy)) {
            AWhy = QString("neighbour entries of lab host %1: %2").arg(I).arg(AWhy);
            return false;
        }
    }
    return true;
}

bool TNetLab::WaitUntilLinksRun(QString &AWhy) const
{
    std::vector<int> Inside;
    for (int I = 0; I < HostCount(); ++I)
        Inside.push_back(SocketInHost(I, SOCK_DGRAM));
    const int Own = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    QElapsedTimer Clock;
    Clock.start();
    QString Waiting;
    for (;;) {
        Waiting.clear();
        if (!LinkRuns(Own, FBridge))
            Waiting = FBridge;
        for (int I = 0; I < HostCount() && Waiting.isEmpty(); ++I) {
            if (!LinkRuns(Own, FHosts.at(I).Port))
                Waiting = FHosts.at(I).Port;
            else if (Inside.at(I) < 0 || !LinkRuns(Inside.at(I), "eth0"))
                Waiting = QString("eth0 of host %1").arg(I);
        }
        if (Waiting.isEmpty() || Clock.elapsed() > 20000)
            break;
        QThread::msleep(10);
    }
    for (int S : Inside)
        if (S >= 0)
            close(S);
    if (Own >= 0)
        close(Own);
    if (!Waiting.isEmpty())
        AWhy = Waiting + " did not come up within 20 seconds";
    return Waiting.isEmpty();
}

bool TNetLab::AddHost(int AIndex, QString &AWhy)
{
    THost Host;
    Host.Holder = std::make_unique<QProcess>();
    Host.Holder->setProcessChannelMode(QProcess::ForwardedChannels);
    Host.Holder->start("unshare", {"--net", "--", "sleep", "infinity"});
    if (!Host.Holder->waitForStarted(10000)) {
        AWhy = "unshare: " + Host.Holder->errorString();
        FUnsupported = true;
        return false;
    }
    Host.Pid = Host.Holder->processId();
    Host.Port = QString("%1h%2").arg(FBridge).arg(AIndex);
    FHosts.push_back(std::move(Host));  // from here on TearDown ends it

    // unshare enters the new namespace just before it runs sleep; wait until it has.
    const QByteArray Own = NetNsOf(0);
    QElapsedTimer Clock;
    Clock.start();
    for (;;) {
        if (FHosts.back().Holder->state() != QProcess::Running) {
            AWhy = "unshare --net ended at once (are network namespaces allowed here?)";
            FUnsupported = true;
            return false;
        }
        const QByteArray Theirs = NetNsOf(FHosts.back().Pid);
        if (!Theirs.isEmpty() && Theirs != Own)
            break;
        if (Clock.elapsed() > 10000) {
            AWhy = "the holder process did not enter a namespace of its own";
            return false;
        }
        QThread::msleep(5);
    }

    const QString Port = FHosts.back().Port;
    const QString Inner = QString("%1p%2").arg(FBridge).arg(AIndex);
    const qint64 Pid = FHosts.back().Pid;
    if (!IpBatch({}, {QString("link add name %1 type veth peer name %2").arg(Port, Inner)}, AWhy)) {
        FUnsupported = true;
        return false;
    }
    if (!IpBatch({}, {QString("link set dev %1 addrgenmode none").arg(Port),
                      QString("link set dev %1 netns %2").arg(Inner).arg(Pid),
                      QString("link set dev %1 master %2").arg(Port, FBridge),
                      QString("link set dev %1 up").arg(Port)},
                 AWhy))
        return false;
    // Inside: the link becomes eth0 with its address; the default route gives the limited
    // broadcast a way out, as on a real station.
    return IpBatch(EnterHost(AIndex),
                   {QString("link set dev %1 name eth0").arg(Inner),
                    "link set dev eth0 addrgenmode none",
                    QString("link set dev eth0 address %1").arg(HostMac(AIndex)),
                    QString("addr add %1/24 brd + dev eth0").arg(HostAddress(AIndex)),
                    "link set dev eth0 up",
                    "link set dev lo up",
                    "route add default dev eth0"},
                   AWhy);
}

void TNetLab::TearDown()
{
    // Ending a holder ends its namespace once no station runs there, and with it both ends of
    // its veth pair; the links are removed explicitly as well in case something still holds it.
    for (THost &Host : FHosts) {
        if (Host.Holder && Host.Holder->state() != QProcess::NotRunning) {
            Host.Holder->kill();
            Host.Holder->waitForFinished(5000);
        }
    }
    QStringList Removals;
    for (const THost &Host : FHosts)
        Removals << "link del " + Host.Port;
    if (FBridgeMade)
        Removals << "link del " + FBridge;
    QString Ignored;  // links already gone with their namespace fail here, harmlessly
    if (!Removals.isEmpty())
        IpBatch({}, Removals, Ignored, true);
    FHosts.clear();
    FBridgeMade = false;
}

bool TNetLab::ReadCounters(const QString &ALink, TLinkCounters &ACounters)
{
    // /proc/net/dev follows the reader's namespace; /sys/class/net shows the one it was mounted in.
    QFile F("/proc/net/dev");
    if (!F.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> Lines = F.readAll().split('\n');
    for (const QByteArray &Line : Lines) {
        const int Colon = Line.indexOf(':');
        if (Colon < 0 || Line.left(Colon).trimmed() != ALink.toUtf8())
            continue;
        // rx: bytes packets errs drop fifo frame compressed multicast, then tx: bytes packets ...
        const QList<QByteArray> F2 = Line.mid(Colon + 1).simplified().split(' ');
        if (F2.size() < 10)
            return false;
        ACounters.RxBytes = F2.at(0).toULongLong();
        ACounters.RxPackets = F2.at(1).toULongLong();
        ACounters.TxBytes = F2.at(8).toULongLong();
        ACounters.TxPackets = F2.at(9).toULongLong();
        return true;
    }
    return false;
}

qint64 TNetLab::NeighbourTableOverflows()
{
    // The kernel shows the table's counters only in the machine's own namespace; a process in
    // another one reads them through the first process's view (the counts are the same).
    QFile F("/proc/net/stat/arp_cache");
    if (!F.exists())
        F.setFileName("/proc/1/net/stat/arp_cache");
    if (!F.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> Lines = F.readAll().split('\n');
    if (Lines.isEmpty())
        return -1;
    const int Column = int(Lines.first().simplified().split(' ').indexOf("table_fulls"));
    if (Column < 0)
        return -1;
    qint64 Sum = 0;
    for (qsizetype I = 1; I < Lines.size(); ++I) {  // one row per CPU, in hexadecimal
        const QList<QByteArray> Fields = Lines.at(I).simplified().split(' ');
        bool Ok = false;
        const qint64 Value = Fields.value(Column).toLongLong(&Ok, 16);
        if (Ok)
            Sum += Value;
    }
    return Sum;
}
