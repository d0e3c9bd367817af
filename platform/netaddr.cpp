/*
 * Converts IPv4 addresses between dotted text, host-order numbers and socket structures. ParseIPv4
 * does the strict parsing, ParseIPv4Addr puts its result in network byte order, and
 * MakeIPv4SockAddr builds on that for a full address with port.
 */
#include "platform/netaddr.h"

#include <QStringList>

#include <arpa/inet.h>
#include <sys/socket.h>

bool ParseIPv4(const QString &AText, quint32 &AValue)
{
    AValue = 0;
    qsizetype First = 0, Last = AText.size();
    while (First < Last && AText.at(First).unicode() <= ' ')
        ++First;
    while (Last > First && AText.at(Last - 1).unicode() <= ' ')
        --Last;
    const QStringList Parts = AText.mid(First, Last - First).split('.');
    if (Parts.size() != 4)
        return false;
    // An empty piece, as in "1..2.3", survives the split and is refused here. Three digits at most
    // keep Octet below 1000, so it cannot overflow.
    for (const QString &Part : Parts) {
        if (Part.isEmpty() || Part.size() > 3)
            return false;
        uint Octet = 0;
        for (const QChar Ch : Part) {
            if (Ch < '0' || Ch > '9')
                return false;
            Octet = Octet * 10 + (Ch.unicode() - '0');
        }
        if (Octet > 255)
            return false;
        AValue = (AValue << 8) | Octet;
    }
    return true;
}

bool ParseIPv4Addr(const QString &AText, in_addr &AAddr)
{
    quint32 Value = 0;
    if (!ParseIPv4(AText, Value))
        return false;
    AAddr.s_addr = htonl(Value);
    return true;
}

bool MakeIPv4SockAddr(const QString &AAddress, int APort, sockaddr_in &AOut)
{
    AOut = sockaddr_in{};
    AOut.sin_family = AF_INET;
    AOut.sin_port = htons(static_cast<uint16_t>(APort));
    // Tested before parsing, because ParseIPv4Addr refuses an empty text.
    if (AAddress.trimmed().isEmpty()) {
        AOut.sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return ParseIPv4Addr(AAddress, AOut.sin_addr);
}

QString IPv4AddrText(const in_addr &AAddr)
{
    char Text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &AAddr, Text, sizeof(Text));
    return QString::fromLatin1(Text);
}

int SocketLocalPort(int AFd)
{
    sockaddr_in Addr{};
    socklen_t Len = sizeof(Addr);
    if (getsockname(AFd, reinterpret_cast<sockaddr *>(&Addr), &Len) != 0)
        return 0;
    return ntohs(Addr.sin_port);
}
