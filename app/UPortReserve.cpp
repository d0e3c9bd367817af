#include "app/UPortReserve.h"

#include "app/UCmdLine.h"
#include "app/UConsole.h"
#include "platform/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <memory>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qint64 PortListLimit = 64 * 1024;

QString EnvPath(const char *AName, const QString &ADefault)
{
    const QString Value = qEnvironmentVariable(AName);
    return Value.isEmpty() ? ADefault : Value;
}

bool ReadPortList(QList<TPortRange> &ARanges, QString &AWhy)
{
    QByteArray Text;
    int Error = 0;
    if (!ReadFileLimited(ReservedPortsFile(), PortListLimit, Text, Error)) {
        AWhy = ReservedPortsFile() + ": " + ErrnoText(Error);
        return false;
    }
    if (!ParsePortList(QString::fromLatin1(Text), ARanges)) {
        AWhy = ReservedPortsFile() + " holds a list that could not be read";
        return false;
    }
    return true;
}

// Sorted, with overlapping and adjacent ranges joined.
QList<TPortRange> JoinRanges(QList<TPortRange> ARanges)
{
    std::sort(ARanges.begin(), ARanges.end());
    QList<TPortRange> Joined;
    for (const TPortRange &R : ARanges) {
        if (!Joined.isEmpty() && R.first <= Joined.last().second + 1)
            Joined.last().second = qMax(Joined.last().second, R.second);
        else
            Joined.append(R);
    }
    return Joined;
}

bool Covers(const QList<TPortRange> &ARanges, int AFirst, int ALast)
{
    for (const TPortRange &R : JoinRanges(ARanges))
        if (R.first <= AFirst && R.second >= ALast)
            return true;
    return false;
}

// The drop-in holds the whole list as it now stands: the system sets the value at start.
bool WriteDropIn(const QList<TPortRange> &ARanges, QString &AWhy)
{
    const QString Path = SysctlDropInFile();
    const QByteArray Text = "# Kelvor: its ports stay out of the range the system hands out on its own.\n"
                            "# Written by \"kelvor /reserveports\"; applied at every start of the computer.\n"
                            "net.ipv4.ip_local_reserved_ports = " +
                            FormatPortList(ARanges).toLatin1() + "\n";
    int Error = 0;
    QDir().mkpath(QFileInfo(Path).absolutePath());
    if (!WriteFileReplacing(Path, Path + ".new", Text, Error)) {
        AWhy = Path + ": " + ErrnoText(Error);
        return false;
    }
    chmod(QFile::encodeName(Path).constData(), 0644);
    return true;
}

QString LinkTarget(const QString &APath)
{
    char Buf[4096];
    const ssize_t N = readlink(QFile::encodeName(APath).constData(), Buf, sizeof Buf);
    return N > 0 ? QFile::decodeName(QByteArray(Buf, int(N))) : QString();
}

// The socket inodes of the TCP table rows whose local port is APort.
QList<quint64> TcpPortInodes(int APort)
{
    QList<quint64> Inodes;
    for (const char *Table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QByteArray Text;
        int Error = 0;
        if (!ReadFileLimited(Table, 64 << 20, Text, Error))
            continue;
        const QList<QByteArray> Lines = Text.split('\n');
        for (qsizetype I = 1; I < Lines.size(); ++I) {  // the first line is the header
            const QList<QByteArray> Fields = Lines.at(I).simplified().split(' ');
            if (Fields.size() < 10)
                continue;
            bool Ok = false;
            const int Port = Fields.at(1).split(':').value(1).toInt(&Ok, 16);
            if (Ok && Port == APort)
                Inodes << Fields.at(9).toULongLong();
        }
    }
    return Inodes;
}
}  // namespace

QString ReservedPortsFile()
{
    return EnvPath("KELVOR_RESERVED_PORTS_FILE", "/proc/sys/net/ipv4/ip_local_reserved_ports");
}

QString SysctlDropInFile()
{
    return EnvPath("KELVOR_SYSCTL_DROPIN", "/etc/sysctl.d/90-kelvor-reserved-ports.conf");
}

bool ParsePortList(const QString &AText, QList<TPortRange> &ARanges)
{
    ARanges.clear();
    for (const QString &Piece : AText.trimmed().split(',', Qt::SkipEmptyParts)) {
        const QStringList Ends = Piece.trimmed().split('-');
        bool Ok1 = false, Ok2 = false;
        const int First = Ends.value(0).trimmed().toInt(&Ok1);
        const int Last = Ends.size() == 2 ? Ends.at(1).trimmed().toInt(&Ok2) : First;
        if (!Ok1 || (Ends.size() == 2 && !Ok2) || Ends.size() > 2 || First < 0 || Last < First || Last > 65535)
            return false;
        ARanges.append({First, Last});
    }
    return true;
}

QString FormatPortList(const QList<TPortRange> &ARanges)
{
    QStringList Pieces;
    for (const TPortRange &R : JoinRanges(ARanges))
        Pieces << (R.first == R.second ? QString::number(R.first) : QString("%1-%2").arg(R.first).arg(R.second));
    return Pieces.join(',');
}

bool HasReservePortsSwitch()
{
    for (const QString &Param : CommandLineParams())
        if (Param.compare("/reserveports", Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QList<TPortRange> ExcludedPortRanges(const QString &)
{
    QList<TPortRange> Ranges;
    QString Why;
    if (!ReadPortList(Ranges, Why))
        Ranges.clear();
    return Ranges;
}

bool IsRangeReserved(const QString &AProtocol, int ACount)
{
    return Covers(ExcludedPortRanges(AProtocol), ReserveFirstPort, ReserveFirstPort + ACount - 1);
}

bool ReserveRange(const QString &AProtocol, int ACount, QString &AWhy)
{
    QList<TPortRange> Ranges;
    if (!ReadPortList(Ranges, AWhy))
        return false;
    const TPortRange Wanted{ReserveFirstPort, ReserveFirstPort + ACount - 1};
    if (Covers(Ranges, Wanted.first, Wanted.second))
        return true;
    Ranges.append(Wanted);
    // A kernel file: written in place, in one write.
    QFile F(ReservedPortsFile());
    const QByteArray Text = FormatPortList(Ranges).toLatin1() + "\n";
    if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered) || F.write(Text) != Text.size()) {
        AWhy = ReservedPortsFile() + ": " + F.errorString();
        return false;
    }
    F.close();
    if (!IsRangeReserved(AProtocol, ACount)) {
        AWhy = ReservedPortsFile() + " did not take the ports";
        return false;
    }
    return true;
}

QString ReserveResultText(bool AReserved, const QString &AWhy)
{
    return AReserved ? QStringLiteral("reserved") : "not possible now (" + AWhy + ")";
}

int ReservePorts()
{
    ConsoleAttach();
    ConsoleWriteLine("Kelvor: reserving network ports (TCP 51500-51510, UDP 51500-51559)...");
    if (geteuid() != 0) {
        ConsoleWriteError("  Not running as root. Start it with \"sudo\" or \"pkexec\" and try again.");
        return 1;
    }
    QString TcpWhy, UdpWhy;
    const bool Tcp = ReserveRange("tcp", ReserveTcpCount, TcpWhy);
    const bool Udp = ReserveRange("udp", ReserveUdpCount, UdpWhy);
    ConsoleWriteLine("  TCP: " + ReserveResultText(Tcp, TcpWhy));
    ConsoleWriteLine("  UDP: " + ReserveResultText(Udp, UdpWhy));

    // The start-up setting: the list as it stands now plus Kelvor's ranges, whatever the
    // running system took.
    QList<TPortRange> Ranges = ExcludedPortRanges("tcp");
    Ranges.append({ReserveFirstPort, ReserveFirstPort + ReserveUdpCount - 1});
    QString Why;
    const bool DropIn = WriteDropIn(Ranges, Why);
    if (DropIn)
        ConsoleWriteLine("  Start-up setting \"" + SysctlDropInFile() +
                         "\": written (applied at every start of the computer).");
    else
        ConsoleWriteError("  Start-up setting \"" + SysctlDropInFile() + "\": FAILED to write (" + Why + ").");

    if (Tcp && Udp) {
        ConsoleWriteLine("Done: Kelvor's ports are reserved. Restart Kelvor to use them.");
        return 0;
    }
    if (DropIn) {
        ConsoleWriteLine("Not done yet: the running system did not take the reservation. Restart the computer; "
                         "the start-up setting reserves them then.");
        return 2;
    }
    ConsoleWriteError("FAILED: the ports could not be reserved.");
    return 1;
}

int ReservePortsElevated(bool &ADeclined, QString *AWhy)
{
    return RunElevatedSelf({"/reserveports"}, 60000, ADeclined, AWhy);
}

TReserveOutcome PortReserveOutcome(int ACode, bool ADeclined, const QString &AWhy)
{
    if (ADeclined)
        return {"Port reservation: permission declined, nothing changed.", rbNone, QString()};
    if (ACode == 0)
        return {"Port reservation: Kelvor's ports are reserved.", rbInfo,
                "Kelvor's ports are reserved. The system no longer hands them out to other programs.\n\n"
                "Close and start Kelvor again to use them."};
    if (ACode == 2)
        return {"Port reservation: not taken by the running system; reserved at every start of the computer "
                "from now on.",
                rbInfo,
                "Kelvor's ports could not be reserved right now.\n\n"
                "This is now done automatically at every start of the computer. Restart the computer to finish."};
    return {AWhy.isEmpty() ? QString("Port reservation FAILED.") : "Port reservation FAILED: " + AWhy + ".", rbError,
            "Kelvor's ports could not be reserved.\n\n"
            "Ask an administrator to run \"kelvor /reserveports\" as root, which reserves them as well."};
}

void StartElevatedReservation(QObject *AOwner, TReserveDoneEvent ADone)
{
    struct TResult {
        int Code = -1;
        bool Declined = false;
        QString Why;
    };
    auto Result = std::make_shared<TResult>();
    QThread *Worker = QThread::create([Result] { Result->Code = ReservePortsElevated(Result->Declined, &Result->Why); });
    // Queued to the owner, so a result for an owner that is gone is dropped; the thread object
    // goes once it has ended.
    QObject::connect(Worker, &QThread::finished, AOwner, [Result, ADone = std::move(ADone)] {
        ADone(Result->Code, Result->Declined, Result->Why);
    });
    QObject::connect(Worker, &QThread::finished, Worker, &QObject::deleteLater);
    Worker->start();
}

QString ProcessDescription(qint64 APid)
{
    if (APid <= 0)
        return QString();
    const QString Exe = LinkTarget(QString("/proc/%1/exe").arg(APid));
    if (Exe.isEmpty())
        return QString("process %1").arg(APid);
    return QString("%1 (process %2)").arg(QFileInfo(Exe).fileName()).arg(APid);
}

QString TcpPortOwner(int APort)
{
    const QList<quint64> Inodes = TcpPortInodes(APort);
    if (Inodes.isEmpty())
        return QString();
    QStringList Links;
    for (quint64 Inode : Inodes)
        if (Inode != 0)
            Links << QString("socket:[%1]").arg(Inode);
    if (Links.isEmpty())
        return QStringLiteral("the system itself (kernel)");
    const QDir Proc("/proc");
    for (const QString &Entry : Proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool IsPid = false;
        const qint64 Pid = Entry.toLongLong(&IsPid);
        if (!IsPid)
            continue;
        const QDir Fds(Proc.filePath(Entry) + "/fd");
        for (const QString &Fd : Fds.entryList(QDir::Files | QDir::System)) {
            if (Links.contains(LinkTarget(Fds.filePath(Fd))))
                return ProcessDescription(Pid);
        }
    }
    return QStringLiteral("a process of another user");
}
