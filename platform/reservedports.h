#pragma once
// The kernel's list of reserved local ports, net.ipv4.ip_local_reserved_ports: ports the system
// never hands out on its own (ephemeral ports). One list for TCP and UDP. Read and written
// through /proc/sys (root only for writing); the start-up setting is a sysctl drop-in file,
// which the system applies at every start.
//
// Tests point $KELVOR_RESERVED_PORTS_FILE (default /proc/sys/net/ipv4/ip_local_reserved_ports)
// and $KELVOR_SYSCTL_DROPIN (default /etc/sysctl.d/90-kelvor-reserved-ports.conf) at files
// of their own.

#include <QList>
#include <QPair>
#include <QString>

using TPortRange = QPair<int, int>;  // first and last port

QString ReservedPortsFile();
QString SysctlDropInFile();

// "1000-1005,8080" and back; false for a text that is not such a list (it is then left alone).
bool ParsePortList(const QString &AText, QList<TPortRange> &ARanges);
QString FormatPortList(const QList<TPortRange> &ARanges);  // sorted, overlapping ranges joined
// Sorted, with overlapping and adjacent ranges joined.
QList<TPortRange> JoinPortRanges(QList<TPortRange> ARanges);

// The running system's list; false with the reason when it cannot be read or parsed.
bool ReadReservedPorts(QList<TPortRange> &ARanges, QString &AWhy);
// Replaces the running system's list in one write.
bool WriteReservedPorts(const QList<TPortRange> &ARanges, QString &AWhy);
// Writes the whole list as the start-up setting (mode 0644).
bool WriteReservedPortsDropIn(const QList<TPortRange> &ARanges, QString &AWhy);
// The reserved ranges the system reports, empty when they cannot be read. AProtocol ("tcp",
// "udp") changes nothing: one list serves both.
QList<TPortRange> ExcludedPortRanges(const QString &AProtocol);
