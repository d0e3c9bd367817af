#pragma once
// TLocalRelay: the local discovery relay of one engine. Several copies on one computer share the
// discovery port: the copy that holds it (the holder) passes every datagram on to the others
// (the followers), who listen on loopback ports of their own and say hello every relay tick.
//
// Relay datagram, holder to follower: 00 4B 4C 01 | n (1 byte, 1..255) | sender address
// (n bytes, dotted IPv4) | the datagram as the holder received it.
//
// Threads: everything runs on the engine's thread (its timer and the follower's socket live
// there) but the count of followers, which any thread may ask for under FLock.

#include "net/UChatCore.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

class QTimer;
class QUdpSocket;

// The followers' loopback ports, the same whatever port the /port switch chose.
constexpr int FirstRelayPort = 51520;
constexpr int RelayPortCount = 40;

// What the relay needs of its engine, handed in so that it knows nothing else of it. Every
// member is called on the engine's thread.
struct TRelayEnv
{
    TChatTimings Timings;
    TTickSource Tick;  // monotonic ms
    std::function<void(const QString &AText)> Log;
    // Holder: writes AData from the discovery port to the follower on loopback port APort.
    std::function<void(const QByteArray &AData, int APort)> SendToFollower;
    // Follower: a datagram the holder passed on, as it arrived there from AFromIP.
    std::function<void(const QByteArray &AData, const QString &AFromIP)> TakeRelayed;
    // Follower: tries to bind the discovery port itself; true when this station holds it now.
    std::function<bool()> BindDiscoveryPort;
    // Follower: the port was taken over and the relay left (told after the take-over line).
    std::function<void()> DiscoveryPortTaken;
};

class TLocalRelay
{
public:
    explicit TLocalRelay(TRelayEnv AEnv);  // on the engine's thread
    ~TLocalRelay();
    TLocalRelay(const TLocalRelay &) = delete;
    TLocalRelay &operator=(const TLocalRelay &) = delete;

    void Start();  // the relay tick runs
    void Stop();   // the tick stops and a follower leaves
    void Tick();   // hello and take-over as a follower, forgetting silent followers as the holder
    bool TimerActive() const;

    // Holder: a datagram that arrived on the discovery port. A follower's hello is answered and
    // true comes back: nothing more to do with it. Anything else is passed on to every live
    // follower, and false tells the caller to take it as its own.
    bool PassOn(const QByteArray &AData, const QString &AFromIP, int AFromPort);
    int FollowerCount() const;  // followers heard within RelayAliveMs; any thread

    // Follower: binds the first free relay port and says hello; true when following.
    bool BindFollower();
    void StopFollower();
    bool IsFollower() const;
    // Following, and the holder was heard within RelayAliveMs (an answer or relayed traffic).
    bool HolderHeard() const;

private:
    void SendHello();
    void ReadRelayed();
    void LogRefusal(int AKind, const QString &AText);

    const TRelayEnv FEnv;
    std::unique_ptr<QTimer> FTimer;
    std::unique_ptr<QUdpSocket> FSocket;  // the follower's, made when first needed
    quint64 FLastAck = 0;                 // when the holder was last heard
    int FTicks = 0;
    bool FWarned = false;                 // the port is held by another program: said once
    int FRefusalsLogged = 0;              // kinds of refused relay datagrams logged while following

    mutable QMutex FLock;
    QHash<int, quint64> FFollowers;       // relay port -> last hello (monotonic ms); FLock
};
