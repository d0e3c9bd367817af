#pragma once
// Which process holds a local TCP or UDP port: the socket inodes of the port's rows in
// /proc/net/tcp and tcp6 (udp and udp6), the tables of this process's network namespace, found
// among the descriptors of /proc/<pid>/fd. Free of shared state; any thread.

#include <QString>

// "name (process N)" of the first process found with a socket on the port (any state), "process
// N" when its program name cannot be read, "the system itself (kernel)" when only the kernel
// holds the port (closing connections), "a process of another user" when the socket belongs to
// a process whose descriptors cannot be read; empty when no socket uses the port.
QString TcpPortOwner(int APort);
// The same for a UDP port.
QString UdpPortOwner(int APort);
// "name (process N)" with the file name of the process's program, else "process N"; empty for 0.
QString ProcessDescription(qint64 APid);
