#pragma once
// IPv4 socket addresses from and to the dotted text the rest of the program keeps: what every
// socket call of the station (listeners, connections, bind probes) needs, written once.

#include <QString>

#include <netinet/in.h>

// Dotted quad to a number with the first octet in the top bits. Blanks around the text are
// ignored; each part is one to three decimal digits, 0 to 255. On false AValue is not usable.
bool ParseIPv4(const QString &AText, quint32 &AValue);
// The same as a socket's address; false when it is not one (an empty text included).
bool ParseIPv4Addr(const QString &AText, in_addr &AAddr);
// A socket address of a dotted text and a port; an empty text is the any-address. False when
// the text is not an address.
bool MakeIPv4SockAddr(const QString &AAddress, int APort, sockaddr_in &AOut);
// Dotted text of a socket's address.
QString IPv4AddrText(const in_addr &AAddr);
// The local port a socket is bound to; 0 when it cannot be read.
int SocketLocalPort(int AFd);
