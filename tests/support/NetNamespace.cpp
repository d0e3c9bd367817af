/*
 * Moves a test program into a network namespace of its own by running it again under unshare, then
 * sets up interfaces there by ioctl and the ip tool. One environment variable links the two runs:
 * the first sets it before the exec, and the second finds it and only brings lo up. The namespace
 * check reads that variable alone, so EnterTestNetworkNamespace must come before AddLoopingVeth.
 */
#include "tests/support/NetNamespace.h"

#include <QProcess>
#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {
const char *const NetnsMarker = "KELVOR_TEST_NETNS";
}  // namespace

bool BringLoopbackUp()
{
    const int Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        return false;
    ifreq Req{};
    std::strncpy(Req.ifr_name, "lo", IFNAMSIZ - 1);
    bool Ok = ioctl(Fd, SIOCGIFFLAGS, &Req) == 0;
    // Already up (a program started inside as another user may not change it, nor need to).
    if (Ok && !(Req.ifr_flags & IFF_UP)) {
        // SIOCSIFFLAGS writes the whole flag word, so the new bit joins the flags just read.
        Req.ifr_flags |= IFF_UP;
        Ok = ioctl(Fd, SIOCSIFFLAGS, &Req) == 0;
    }
    close(Fd);
    return Ok;
}

bool EnterTestNetworkNamespace(int argc, char **argv)
{
    const char *Marker = std::getenv(NetnsMarker);
    if (Marker && std::strcmp(Marker, "1") == 0)
        return BringLoopbackUp();
    if (Marker)  // "0": a previous attempt failed; don't loop
        return false;

    // Must precede the exec: the re-run program inherits it, and without it would start unshare
    // again without end.
    setenv(NetnsMarker, "1", 1);
    std::vector<char *> Args;
    Args.push_back(const_cast<char *>("unshare"));
    Args.push_back(const_cast<char *>("--net"));
    // An ordinary user needs a user namespace too, mapped to root, to be allowed to configure
    // interfaces inside.
    if (geteuid() != 0)
        Args.push_back(const_cast<char *>("--map-root-user"));
    // Ends unshare's options, so that the program's own arguments are not taken for them.
    Args.push_back(const_cast<char *>("--"));
    for (int I = 0; I < argc; ++I)
        Args.push_back(argv[I]);
    Args.push_back(nullptr);
    execvp("unshare", Args.data());
    // exec failed: carry on without isolation; networked tests will fail, not run outside.
    setenv(NetnsMarker, "0", 1);
    return false;
}

bool InTestNetworkNamespace()
{
    const char *Marker = std::getenv(NetnsMarker);
    return Marker && std::strcmp(Marker, "1") == 0;
}

int RunTool(const QString &Program, const QStringList &Args, QString *Output)
{
    QProcess P;
    P.setProcessChannelMode(QProcess::MergedChannels);
    P.start(Program, Args);
    if (!P.waitForStarted(10000)) {
        if (Output)
            *Output = P.errorString();
        return -1;
    }
    P.waitForFinished(60000);
    if (Output)
        *Output = QString::fromUtf8(P.readAll());
    return P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
}

bool AddLoopingVeth(const QString &Address, int Prefix, QString &Why)
{
    if (!InTestNetworkNamespace()) {
        Why = "not in the test network namespace";
        return false;
    }
    // The subnet's broadcast address, as "brd +" makes it.
    const QStringList Octets = Address.split('.');
    quint32 Bits = 0;
    for (const QString &Octet : Octets)
        Bits = (Bits << 8) | (Octet.toUInt() & 0xFF);
    // The upper bound keeps at least two host bits, so the subnet has a broadcast address.
    if (Octets.size() != 4 || Prefix < 1 || Prefix > 30) {
        Why = "an IPv4 address and a prefix of 1 to 30 bits are needed";
        return false;
    }
    Bits |= 0xFFFFFFFFu >> Prefix;
    const QString SubnetBroadcast =
        QString("%1.%2.%3.%4").arg(Bits >> 24).arg((Bits >> 16) & 0xFF).arg((Bits >> 8) & 0xFF).arg(Bits & 0xFF);
    // Order matters: the pair must exist first, and the default route is accepted only once kv0 is
    // up.
    const QList<QStringList> Steps = {
        {"link", "add", "kv0", "type", "veth", "peer", "name", "kv1"},
        {"addr", "add", QString("%1/%2").arg(Address).arg(Prefix), "brd", "+", "dev", "kv0"},
        {"link", "set", "kv0", "up"},
        {"link", "set", "kv1", "up"},
        {"route", "add", "default", "dev", "kv0"},
        // Permanent neighbours do not count toward the kernel's neighbour-table limit, which all
        // namespaces share: a full table (other tests' labs) would drop the broadcasts silently.
        {"neigh", "replace", SubnetBroadcast, "lladdr", "ff:ff:ff:ff:ff:ff", "dev", "kv0", "nud", "permanent"},
        {"neigh", "replace", "255.255.255.255", "lladdr", "ff:ff:ff:ff:ff:ff", "dev", "kv0", "nud", "permanent"},
    };
    // Stops at the first failure and undoes nothing; what was made stays until the namespace goes.
    for (const QStringList &Step : Steps) {
        QString Out;
        if (RunTool("ip", Step, &Out) != 0) {
            Why = "ip " + Step.join(' ') + ": " + Out.trimmed();
            return false;
        }
    }
    return true;
}
