#pragma once
// TListenerBinding: where an engine listens and how that went. It keeps the adapter the operator
// chose and the address the listeners actually use (the chosen one, or every address while that
// adapter is missing), owns the data-port listener with its walk through the range, and keeps the
// bind state so that each change is reported once.
//
// The data port is the base port or one of the nine above it. A port that was bound once is
// retried in place when it is lost, so stations that know it still reach this one; only after
// PortLostMs is the range walked again. With every port of the range taken, the system chooses
// a port outside it.
//
// Threads: the engine's thread, but for EffectiveBindIP, which send workers copy from any thread
// under FLock. Connections on the listener are served on threads of their own.

#include "net/UChatTypes.h"
#include "net/UTcpListener.h"

#include <QMutex>
#include <QString>

#include <functional>

class QHostAddress;

// Why a TCP port cannot be bound on an address (empty address: any), naming the program that
// holds it when it can be found; "free again now" when it can be bound after all; empty when
// no socket can be made.
QString DescribeBindFailure(const QString &AAddress, int APort);
// Whether a UDP socket binds to that local address, that is whether the adapter is present.
bool CanBindUdp(const QString &AAddress);

// What the binding needs of its engine.
struct TBindingEnv
{
    int BasePort = 0;
    int PortLostMs = 30000;
    std::function<quint64()> Tick;  // monotonic ms
    std::function<void(const QString &AText)> Log;
    TTcpListener::THandler Serve;   // a connection accepted on the data port
};

class TListenerBinding
{
public:
    static constexpr int DataPortRange = 10;  // the base port and the nine above it

    explicit TListenerBinding(TBindingEnv AEnv);
    TListenerBinding(const TListenerBinding &) = delete;
    TListenerBinding &operator=(const TListenerBinding &) = delete;

    // The adapter address the operator chose; empty: every adapter.
    QString BindIP() const { return FBindIP; }
    void SetBindIP(const QString &AIP) { FBindIP = AIP; }
    // The address for an opening of the listeners: the chosen adapter's, or empty (every address)
    // with AAdapterMissing when that adapter is not on this computer. It becomes the effective one.
    QString TakeEffectiveAddress(bool &AAdapterMissing);
    QString EffectiveBindIP() const;  // any thread
    // The last opening used the chosen adapter (it was present then).
    bool OnChosenAdapter() const { return EffectiveBindIP() == FBindIP; }
    // Whether a datagram that arrived on interface AIfIndex (0: unknown) from AFrom to ATo is
    // for this station: with an adapter chosen, its broadcasts, what is sent to its address, and
    // loopback traffic (the local relay lives there); everything without one.
    bool ReachesAdapter(int AIfIndex, const QHostAddress &AFrom, const QHostAddress &ATo) const;

    // Opens the data port on AAddress: the port last used, else the walk described above. False
    // with the reason of the first failure in AWhy; true with it too when outside the range.
    bool BindDataPort(const QString &AAddress, QString &AWhy);
    TTcpListener &Listener() { return FTcpServer; }
    int TcpPort() const { return FTcpPort; }
    int TcpBasePort() const { return FTcpBasePort; }
    bool TcpOutOfRange() const { return FTcpOutOfRange; }
    void SetTcpPort(int APort) { FTcpPort = APort; }  // tests

    // Records AState with ADetail; true when it is news to report: another state or detail, or
    // (but while down) another data port than the last report named.
    bool Record(TNetBindState AState, const QString &ADetail);
    TNetBindState State() const { return FBindState; }
    QString Detail() const { return FBindDetail; }

private:
    const TBindingEnv FEnv;
    TTcpListener FTcpServer;
    QString FBindIP;
    mutable QMutex FLock;
    QString FEffectiveBindIP;        // FLock
    int FEffectiveBindIfIndex = 0;   // the interface of FEffectiveBindIP; 0: every adapter
    const int FTcpBasePort;
    int FTcpPort;
    bool FTriedPortBump = false;     // a port was bound: a lost one is retried in place
    quint64 FTcpLostTick = 0;        // when that port was first found lost; 0: not lost
    bool FTcpOutOfRange = false;
    int FBindLoggedPort = 0;
    TNetBindState FBindState = nbsOk;
    QString FBindDetail;
};
