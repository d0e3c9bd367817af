/*
 * Converts the kernel's text list of reserved ports into number pairs and back, and keeps that
 * list in two places: the running system's file and a sysctl drop-in. Reading goes through the
 * size-limited file read and then the parser. Both writers format through JoinPortRanges, so
 * callers may pass ranges unsorted or overlapping. Each write replaces the whole list, so entries
 * that are to stay must be read first and passed along.
 */
#include "platform/reservedports.h"

#include "platform/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <sys/stat.h>

namespace {
constexpr qint64 PortListLimit = 64 * 1024;

// A variable that is set but empty counts as unset and gives the default path.
QString EnvPath(const char *AName, const QString &ADefault)
{
    const QString Value = qEnvironmentVariable(AName);
    return Value.isEmpty() ? ADefault : Value;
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
    // Skipping empty parts makes an empty list valid: a lone line end trims to nothing, gives no
    // pieces and returns true with no ranges.
    for (const QString &Piece : AText.trimmed().split(',', Qt::SkipEmptyParts)) {
        const QStringList Ends = Piece.trimmed().split('-');
        bool Ok1 = false, Ok2 = false;
        const int First = Ends.value(0).trimmed().toInt(&Ok1);
        const int Last = Ends.size() == 2 ? Ends.at(1).trimmed().toInt(&Ok2) : First;
        // "8080" becomes 8080 to 8080 and "1000-1005" one pair. "-5" splits into an empty first
        // end and is refused, as are "9-3", "1-2-3" and 70000.
        if (!Ok1 || (Ends.size() == 2 && !Ok2) || Ends.size() > 2 || First < 0 || Last < First || Last > 65535)
            return false;
        ARanges.append({First, Last});
    }
    return true;
}

QList<TPortRange> JoinPortRanges(QList<TPortRange> ARanges)
{
    std::sort(ARanges.begin(), ARanges.end());
    QList<TPortRange> Joined;
    for (const TPortRange &R : ARanges) {
        // The + 1 also joins neighbours: 1000-1005 and 1006 become 1000-1006, while 1007 would
        // start a new range. The larger end is kept because a range may lie inside the one before
        // it.
        if (!Joined.isEmpty() && R.first <= Joined.last().second + 1)
            Joined.last().second = qMax(Joined.last().second, R.second);
        else
            Joined.append(R);
    }
    return Joined;
}

QString FormatPortList(const QList<TPortRange> &ARanges)
{
    QStringList Pieces;
    for (const TPortRange &R : JoinPortRanges(ARanges))
        Pieces << (R.first == R.second ? QString::number(R.first) : QString("%1-%2").arg(R.first).arg(R.second));
    return Pieces.join(',');
}

bool ReadReservedPorts(QList<TPortRange> &ARanges, QString &AWhy)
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

bool WriteReservedPorts(const QList<TPortRange> &ARanges, QString &AWhy)
{
    // A kernel file: written in place, in one write.
    QFile F(ReservedPortsFile());
    const QByteArray Text = FormatPortList(ARanges).toLatin1() + "\n";
    // Unbuffered, so the kernel's refusal shows up in this write and not at the close.
    if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered) || F.write(Text) != Text.size()) {
        AWhy = ReservedPortsFile() + ": " + F.errorString();
        return false;
    }
    return true;
}

bool WriteReservedPortsDropIn(const QList<TPortRange> &ARanges, QString &AWhy)
{
    const QString Path = SysctlDropInFile();
    const QByteArray Text = "# Kelvor: its ports stay out of the range the system hands out on its own.\n"
                            "# Written by \"kelvor /reserveports\"; applied at every start of the computer.\n"
                            "net.ipv4.ip_local_reserved_ports = " +
                            FormatPortList(ARanges).toLatin1() + "\n";
    int Error = 0;
    QDir().mkpath(QFileInfo(Path).absolutePath());
    // The temporary name lies in the same folder, which keeps the final rename within one file
    // system. A folder that could not be made shows up here as a failed open.
    if (!WriteFileReplacing(Path, Path + ".new", Text, Error)) {
        AWhy = Path + ": " + ErrnoText(Error);
        return false;
    }
    // The replaced file arrives with mode 0600, so it is opened up for other readers only now.
    chmod(QFile::encodeName(Path).constData(), 0644);
    return true;
}

QList<TPortRange> ExcludedPortRanges(const QString &)
{
    QList<TPortRange> Ranges;
    QString Why;
    // A failed parse can leave the pieces before the bad one in Ranges, hence the clearing.
    if (!ReadReservedPorts(Ranges, Why))
        Ranges.clear();
    return Ranges;
}
