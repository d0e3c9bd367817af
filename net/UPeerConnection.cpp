#include "net/UPeerConnection.h"

#include <unistd.h>

TPeerConnection::TPeerConnection(int AFd, const QString &APeerIP, int APeerPort, int ALocalPort)
    : FFd(AFd), FPeerIP(APeerIP), FPeerPort(APeerPort), FLocalPort(ALocalPort)
{
}

TPeerConnection::~TPeerConnection()
{
    Close();
}

void TPeerConnection::Close()
{
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
}
