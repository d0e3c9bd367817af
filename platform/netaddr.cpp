#include "platform/netaddr.h"

#include <arpa/inet.h>
#include <sys/socket.h>

bool ParseIPv4Addr(const QString &AText, in_addr &AAddr)
{
    return inet_pton(AF_INET, AText.trimmed().toLatin1().constData(), &AAddr) == 1;
}

bool MakeIPv4SockAddr(const QString &AAddress, int APort, sockaddr_in &AOut)
{
    AOut = sockaddr_in{};
    AOut.sin_family = AF_INET;
    AOut.sin_port = htons(static_cast<uint16_t>(APort));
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
