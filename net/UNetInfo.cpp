/*
 * Lists the computer's IPv4 addresses with their adapters, and does the mask arithmetic that goes
 * with them. GetNetAdapters walks the getifaddrs list and joins three other sources to it: a
 * netlink dump for interface index and lifetime, the route table for gateways, and /sys for
 * descriptions. The dump is matched by label and address, the other two by interface name, so the
 * label must be resolved to a name before they are used. When one of these extra sources fails,
 * the address is still listed with that detail left at its default. Numeric addresses are in host
 * byte order here, and values from the kernel are converted as they are read.
 */
#include "net/UNetInfo.h"

#include "net/UChatTypes.h"
#include "platform/safefile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {
// Host byte order, first octet on top: 0xA9 is 169 and 0xFE is 254.
constexpr quint32 ApipaNet = 0xA9FE0000;  // 169.254.0.0
constexpr quint32 ApipaMask = 0xFFFF0000;

// Index 0 never names an interface. The result is also empty when the interface has gone since its
// index was read.
QString IndexName(unsigned AIndex)
{
    char Buf[IF_NAMESIZE] = {};
    return AIndex != 0 && if_indextoname(AIndex, Buf) ? QString::fromUtf8(Buf) : QString();
}

// What the kernel's address list adds to getifaddrs: the interface index (an address may
// carry a label such as "eth0:1" instead of the interface name) and whether the address is
// permanent. Addresses with a lifetime ("dynamic" in `ip addr`) come from DHCP clients.
struct TAddrState {
    // 0 when the dump did not have the address; callers then fall back to the label.
    unsigned Index = 0;
    bool Dynamic = false;
};

QString AddrKey(const QString &ALabel, quint32 AIP)
{
    return ALabel + '|' + QString::number(AIP);
}

// NLMSG_OK without its signed/unsigned comparison.
bool MessageFits(const nlmsghdr *AHdr, int ALeft)
{
    // The order matters: nlmsg_len may be read only once a whole header is known to be there. That
    // first test also rules out a negative ALeft, which would turn huge in the unsigned
    // comparison.
    return ALeft >= int(sizeof(nlmsghdr)) && AHdr->nlmsg_len >= sizeof(nlmsghdr) &&
           AHdr->nlmsg_len <= unsigned(ALeft);
}

// One RTM_GETADDR dump of the IPv4 addresses, keyed by AddrKey. Empty when netlink fails.
QHash<QString, TAddrState> ReadAddressStates()
{
    QHash<QString, TAddrState> Result;
    const TFd Socket(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    const int Fd = Socket.Get();
    if (Fd < 0)
        return Result;
    // When the second runs out, recvfrom fails and the addresses gathered so far are returned.
    const timeval Wait{1, 0};  // the kernel answers at once; never hang on it
    setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Wait, sizeof Wait);

    struct {
        nlmsghdr Hdr;
        ifaddrmsg Msg;
    } Req{};
    Req.Hdr.nlmsg_len = sizeof Req;
    Req.Hdr.nlmsg_type = RTM_GETADDR;
    // NLM_F_DUMP asks for the whole table; the answer may span several datagrams and ends with
    // NLMSG_DONE.
    Req.Hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    Req.Hdr.nlmsg_seq = 1;
    Req.Msg.ifa_family = AF_INET;
    sockaddr_nl Kernel{};
    Kernel.nl_family = AF_NETLINK;
    if (sendto(Fd, &Req, sizeof Req, 0, reinterpret_cast<sockaddr *>(&Kernel), sizeof Kernel) < 0)
        return Result;

    // Aligned because the bytes are read in place as nlmsghdr structures.
    alignas(nlmsghdr) char Buf[32768];
    for (;;) {
        sockaddr_nl From{};
        socklen_t FromLen = sizeof From;
        const ssize_t Got =
            recvfrom(Fd, Buf, sizeof Buf, 0, reinterpret_cast<sockaddr *>(&From), &FromLen);
        if (Got <= 0)
            return Result;
        if (From.nl_pid != 0)  // only the kernel answers this
            continue;
        // One datagram can hold many messages; NLMSG_NEXT moves to the next and lowers Left by the
        // aligned length of the one just handled.
        int Left = static_cast<int>(Got);
        for (auto *Hdr = reinterpret_cast<nlmsghdr *>(Buf); MessageFits(Hdr, Left);
             Hdr = NLMSG_NEXT(Hdr, Left)) {
            if (Hdr->nlmsg_type == NLMSG_DONE || Hdr->nlmsg_type == NLMSG_ERROR)
                return Result;
            if (Hdr->nlmsg_type != RTM_NEWADDR || Hdr->nlmsg_seq != Req.Hdr.nlmsg_seq)
                continue;
            const auto *Msg = static_cast<const ifaddrmsg *>(NLMSG_DATA(Hdr));
            if (Msg->ifa_family != AF_INET)
                continue;
            // The header field has only 8 bits; the IFA_FLAGS attribute, when present, carries all
            // 32 and replaces it.
            quint32 Flags = Msg->ifa_flags;
            QString Label;
            in_addr Local{}, Address{};
            bool HasLocal = false, HasAddress = false;
            int AttrLeft = IFA_PAYLOAD(Hdr);
            for (auto *Attr = IFA_RTA(Msg); RTA_OK(Attr, AttrLeft);
                 Attr = RTA_NEXT(Attr, AttrLeft)) {
                const auto *Data = static_cast<const char *>(RTA_DATA(Attr));
                const size_t Size = RTA_PAYLOAD(Attr);
                if (Attr->rta_type == IFA_LOCAL && Size >= sizeof Local) {
                    std::memcpy(&Local, Data, sizeof Local);
                    HasLocal = true;
                } else if (Attr->rta_type == IFA_ADDRESS && Size >= sizeof Address) {
                    std::memcpy(&Address, Data, sizeof Address);
                    HasAddress = true;
                } else if (Attr->rta_type == IFA_LABEL) {
                    // The length is bounded by the payload, so a label without its terminating
                    // zero is not read past its end.
                    Label = QString::fromUtf8(Data, qsizetype(strnlen(Data, Size)));
                } else if (Attr->rta_type == IFA_FLAGS && Size >= sizeof Flags) {
                    std::memcpy(&Flags, Data, sizeof Flags);
                }
            }
            // Like getifaddrs: the local address; IFA_ADDRESS is the peer's on point-to-point.
            if (!HasLocal && !HasAddress)
                continue;
            // getifaddrs likewise uses the interface name for an address without a label, so the
            // key still matches.
            if (Label.isEmpty())
                Label = IndexName(Msg->ifa_index);
            const quint32 IP = ntohl((HasLocal ? Local : Address).s_addr);
            Result.insert(AddrKey(Label, IP), {Msg->ifa_index, (Flags & IFA_F_PERMANENT) == 0});
        }
    }
}

// Interface name to its first default-route gateway, dotted, from the kernel's route table.
QHash<QString, QString> ReadDefaultGateways()
{
    QHash<QString, QString> Result;
    QFile Routes(QStringLiteral("/proc/net/route"));
    if (!Routes.open(QIODevice::ReadOnly))
        return Result;
    const QList<QByteArray> Lines = Routes.readAll().split('\n');
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...; addresses are the
    // raw network-order words printed in hexadecimal.
    for (qsizetype I = 1; I < Lines.size(); ++I) {
        const QList<QByteArray> Cols = Lines.at(I).simplified().split(' ');
        if (Cols.size() < 8 || Result.contains(QString::fromUtf8(Cols.at(0))))
            continue;
        bool Ok[4] = {};
        const quint32 Dest = Cols.at(1).toUInt(&Ok[0], 16);
        const quint32 Gateway = Cols.at(2).toUInt(&Ok[1], 16);
        const quint32 Flags = Cols.at(3).toUInt(&Ok[2], 16);
        const quint32 Mask = Cols.at(7).toUInt(&Ok[3], 16);
        if (Ok[0] && Ok[1] && Ok[2] && Ok[3] && Dest == 0 && Mask == 0 && Gateway != 0 &&
            (Flags & RTF_UP) && (Flags & RTF_GATEWAY))
            Result.insert(QString::fromUtf8(Cols.at(0)), FormatIPv4(ntohl(Gateway)));
    }
    return Result;
}

// A file that cannot be read gives an empty text, which the callers' toUInt and toInt turn into 0.
// Trimming removes the newline that sysfs puts at the end.
QString ReadSysText(const QString &APath)
{
    QFile File(APath);
    if (!File.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(File.read(4096)).trimmed();
}

// A short caption of the interface from /sys/class/net: its kind, then its driver if any,
// e.g. "ethernet (e1000e)", "wireless (iwlwifi)", "virtual ethernet", "bridge".
QString InterfaceDescription(const QString &AName, unsigned AIndex)
{
    const QString Dir = QStringLiteral("/sys/class/net/") + AName + '/';
    // /sys shows the interfaces of the network namespace it was mounted in; an interface of
    // the same name in another namespace must not lend us its description.
    if (AIndex == 0 || ReadSysText(Dir + "ifindex").toUInt() != AIndex)
        return {};
    const int Type = ReadSysText(Dir + "type").toInt();
    QString Kind;
    if (Type == ARPHRD_LOOPBACK) {
        Kind = QStringLiteral("loopback");
    } else if (QFileInfo::exists(Dir + "wireless") || QFileInfo::exists(Dir + "phy80211")) {
        Kind = QStringLiteral("wireless");
    } else {
        // The kernel names special kinds itself: "DEVTYPE=bridge" yields "bridge", the text after
        // those 8 characters. Plain Ethernet devices have no such line and are told apart below.
        const QStringList Event = ReadSysText(Dir + "uevent").split('\n');
        for (const QString &Line : Event)
            if (Line.startsWith(QLatin1String("DEVTYPE=")))
                Kind = Line.mid(8);
        // Entries in /sys/class/net are links; those of devices without hardware resolve to a path
        // below /devices/virtual/.
        if (Kind.isEmpty() && Type == ARPHRD_ETHER)
            Kind = QFileInfo(Dir).canonicalFilePath().contains(QLatin1String("/devices/virtual/"))
                       ? QStringLiteral("virtual ethernet")
                       : QStringLiteral("ethernet");
        if (Kind.isEmpty())
            Kind = QStringLiteral("network interface");
    }
    // The link's target is named after the driver. Without a device behind the interface the path
    // resolves to nothing, and the kind stands alone.
    const QString DriverPath = QFileInfo(Dir + "device/driver").canonicalFilePath();
    const QString Driver = QFileInfo(DriverPath).fileName();
    return Driver.isEmpty() ? Kind : Kind + " (" + Driver + ')';
}
}  // namespace

QString TNetAdapterInfo::Subnet() const
{
    quint32 Address = 0, Bits = 0;
    if (!ParseIPv4(IP, Address) || !ParseIPv4(Mask, Bits))
        return {};
    return FormatIPv4(Address & Bits);
}

int TNetAdapterInfo::PrefixBits() const
{
    quint32 Bits = 0;
    // A zero mask must stop here: its host part is all ones, adding 1 wraps to 0, and the test
    // below would let it through as a prefix of 0.
    if (!ParseIPv4(Mask, Bits) || Bits == 0)
        return -1;
    const quint32 Host = ~Bits;
    if ((Host & (Host + 1)) != 0)  // the host part must be one run of ones at the bottom
        return -1;
    return qPopulationCount(Bits);
}

QString TNetAdapterInfo::Describe() const
{
    QString Text = (Name.isEmpty() ? Description : Name) + "  -  " + IP;
    const int Bits = PrefixBits();
    if (Bits >= 0)
        Text += '/' + QString::number(Bits);
    // The self-assigned range is tested first, so such an address gets this note whatever
    // DhcpEnabled says. "static" is also what an address shows when the netlink dump did not have
    // it.
    if (IsApipa(IP))
        Text += QStringLiteral("  (no DHCP answered)");
    else if (DhcpEnabled)
        Text += QStringLiteral("  (DHCP)");
    else
        Text += QStringLiteral("  (static)");
    return Text;
}

QString FormatIPv4(quint32 AValue)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(AValue >> 24)
        .arg((AValue >> 16) & 0xFF)
        .arg((AValue >> 8) & 0xFF)
        .arg(AValue & 0xFF);
}

bool IsApipa(const QString &AText)
{
    quint32 Address = 0;
    return ParseIPv4(AText, Address) && (Address & ApipaMask) == ApipaNet;
}

QString DirectedBroadcast(const QString &AIP, const QString &AMask)
{
    quint32 Address = 0, Bits = 0;
    if (!ParseIPv4(AIP, Address) || !ParseIPv4(AMask, Bits) || Bits == 0 || Bits == 0xFFFFFFFF)
        return {};
    return FormatIPv4(Address | ~Bits);
}

QString AdapterConnectionName(const QString &AAdapterId)
{
    if (AAdapterId.isEmpty())
        return {};
    const QByteArray Raw = AAdapterId.toUtf8();
    // The name is tried before the number, so an interface actually called "12" wins over index
    // 12. A text of IF_NAMESIZE bytes or more leaves no room for the terminating zero and cannot
    // be an interface name.
    if (Raw.size() < IF_NAMESIZE && if_nametoindex(Raw.constData()) != 0)
        return AAdapterId;
    bool IsIndex = false;
    const uint Index = AAdapterId.toUInt(&IsIndex, 10);
    return IsIndex ? IndexName(Index) : QString();
}

QList<TNetAdapterInfo> GetNetAdapters()
{
    QList<TNetAdapterInfo> Result;
    ifaddrs *List = nullptr;
    if (getifaddrs(&List) != 0)
        return Result;
    // Frees the list on every way out; the entries below point into it.
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> Guard(List, &freeifaddrs);

    const QHash<QString, TAddrState> States = ReadAddressStates();
    const QHash<QString, QString> Gateways = ReadDefaultGateways();
    QHash<QString, QString> Descriptions;  // per interface, read once
    for (const ifaddrs *Entry = List; Entry; Entry = Entry->ifa_next) {
        // getifaddrs may return entries without an address, for interfaces that have none, so the
        // pointer is tested before the family.
        if (!Entry->ifa_addr || Entry->ifa_addr->sa_family != AF_INET || !Entry->ifa_name)
            continue;
        if (!(Entry->ifa_flags & IFF_UP) || (Entry->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto *Address = reinterpret_cast<const sockaddr_in *>(Entry->ifa_addr);
        const quint32 IP = ntohl(Address->sin_addr.s_addr);
        // The flag test above goes by interface; this one also drops a 127.x.x.x address put on an
        // ordinary interface.
        if (IP == 0 || (IP >> 24) == 127)
            continue;
        const quint32 Mask =
            Entry->ifa_netmask
                ? ntohl(reinterpret_cast<const sockaddr_in *>(Entry->ifa_netmask)->sin_addr.s_addr)
                : 0;

        // getifaddrs names an address by its label; the interface is the one of its index.
        const QString Label = QString::fromUtf8(Entry->ifa_name);
        // An address missing from the dump gets the default state: index 0, not dynamic.
        const TAddrState State = States.value(AddrKey(Label, IP));
        QString Name = IndexName(State.Index);
        if (Name.isEmpty())  // no kernel dump: an alias label "eth0:1" belongs to eth0
            Name = Label.section(':', 0, 0);
        // Tests for the key and not for a text, since an empty description is a valid result and
        // should not be read again for each further address.
        if (!Descriptions.contains(Name)) {
            const unsigned Index =
                State.Index ? State.Index : if_nametoindex(Name.toUtf8().constData());
            Descriptions.insert(Name, InterfaceDescription(Name, Index));
        }

        TNetAdapterInfo Info;
        Info.Name = Name;
        Info.Description = Descriptions.value(Name);
        Info.IP = FormatIPv4(IP);
        Info.Mask = FormatIPv4(Mask);
        Info.Gateway = Gateways.value(Name);
        Info.DhcpEnabled = State.Dynamic;
        Result.append(Info);
    }
    return Result;
}
