/*
 * Finds who holds a port by joining two views of /proc. PortInodes collects the inodes of the
 * sockets on the port from the kernel's tables, and SocketOwner looks for a process with a
 * descriptor link to one of them. ProcessDescription then turns the pid into text. The scan is a
 * snapshot: processes and sockets may come and go while it runs.
 */
#include "platform/portowner.h"

#include "platform/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>

#include <unistd.h>

namespace {
QString LinkTarget(const QString &APath)
{
    char Buf[4096];
    const ssize_t N = readlink(QFile::encodeName(APath).constData(), Buf, sizeof Buf);
    // readlink adds no terminating zero, so the length must come from N. An unreadable link gives
    // an empty text.
    return N > 0 ? QFile::decodeName(QByteArray(Buf, int(N))) : QString();
}

// The socket inodes of the rows of the two tables (IPv4, IPv6) whose local port is APort.
QList<quint64> PortInodes(const char *const (&ATables)[2], int APort)
{
    QList<quint64> Inodes;
    for (const char *Table : ATables) {
        QByteArray Text;
        int Error = 0;
        // A table that cannot be read is skipped, so a system without IPv6 still gets its IPv4
        // answer.
        if (!ReadFileLimited(Table, 64 << 20, Text, Error))
            continue;
        const QList<QByteArray> Lines = Text.split('\n');
        for (qsizetype I = 1; I < Lines.size(); ++I) {  // the first line is the header
            const QList<QByteArray> Fields = Lines.at(I).simplified().split(' ');
            if (Fields.size() < 10)
                continue;
            bool Ok = false;
            // The local address is hex "address:port": 0100007F:1F90 gives 0x1F90, which is port
            // 8080.
            const int Port = Fields.at(1).split(':').value(1).toInt(&Ok, 16);
            if (Ok && Port == APort)
                Inodes << Fields.at(9).toULongLong();
        }
    }
    return Inodes;
}
}  // namespace

QString ProcessDescription(qint64 APid)
{
    if (APid <= 0)
        return QString();
    const QString Exe = LinkTarget(QString("/proc/%1/exe").arg(APid));
    if (Exe.isEmpty())
        return QString("process %1").arg(APid);
    return QString("%1 (process %2)").arg(QFileInfo(Exe).fileName()).arg(APid);
}

// The process that has one of the sockets open (see TcpPortOwner).
static QString SocketOwner(const QList<quint64> &Inodes)
{
    if (Inodes.isEmpty())
        return QString();
    QStringList Links;
    // Inode 0 marks a row that no longer belongs to an open socket, such as a TCP connection in
    // TIME_WAIT. If every row is like that, no process can be found.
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
        // Descriptor links lead to sockets and devices as well as files; without QDir::System the
        // sockets would be left out.
        for (const QString &Fd : Fds.entryList(QDir::Files | QDir::System)) {
            if (Links.contains(LinkTarget(Fds.filePath(Fd))))
                return ProcessDescription(Pid);
        }
    }
    return QStringLiteral("a process of another user");
}

QString TcpPortOwner(int APort)
{
    return SocketOwner(PortInodes({"/proc/net/tcp", "/proc/net/tcp6"}, APort));
}

QString UdpPortOwner(int APort)
{
    return SocketOwner(PortInodes({"/proc/net/udp", "/proc/net/udp6"}, APort));
}
