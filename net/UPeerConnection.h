#pragma once
// One TCP connection to or from another station, used with blocking reads and writes and
// poll time-outs on the thread that owns it. Every protocol that talks to a station over TCP
// goes through this class.

#include <QString>

class TPeerConnection
{
public:
    // Takes ownership of the connected socket AFd.
    TPeerConnection(int AFd, const QString &APeerIP, int APeerPort, int ALocalPort);
    ~TPeerConnection();
    TPeerConnection(const TPeerConnection &) = delete;
    TPeerConnection &operator=(const TPeerConnection &) = delete;

    int Fd() const { return FFd; }
    QString PeerIP() const { return FPeerIP; }
    int PeerPort() const { return FPeerPort; }
    int LocalPort() const { return FLocalPort; }
    void Close();

private:
    int FFd;
    QString FPeerIP;
    int FPeerPort;
    int FLocalPort;
};
