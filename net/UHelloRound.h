#pragma once
// One cycle of the TCP discovery fallback on a thread of its own: the stations it knows are
// asked in turn with a HELLO line that carries this station's own announcements; the first that
// answers in full mode hands over every station it hears, a few more are asked in short mode so
// that they stay in the peer table. The fallback's timer starts a cycle and frees it once it
// has finished (UChatHello.cpp).

#include "net/UChatHello.h"

#include <QString>
#include <QStringList>
#include <QList>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class TPeerConnection;

// One station to ask: its address and the ports to try, in this order.
struct THelloTarget
{
    QString IP;
    QList<int> Ports;
};

class THelloRound
{
public:
    // Copies its arguments and starts the thread; AEnv is the fallback's, which outlives it.
    THelloRound(const THelloEnv &AEnv, const QList<THelloTarget> &ATargets, const QStringList &AWires,
                const QString &ABindIP);
    ~THelloRound();  // terminates and waits
    THelloRound(const THelloRound &) = delete;
    THelloRound &operator=(const THelloRound &) = delete;

    // Asks the thread to stop at the next target, port or line; an exchange in progress is cut.
    void Terminate();
    void WaitFor();
    bool Finished() const { return FFinished.load(); }

    // Valid once Finished.
    QString FoundVia() const { return FFoundVia; }
    int Found() const { return FFound; }
    int Tried() const { return FTried; }

    static constexpr int MaxFullTargets = 6;
    static constexpr int MaxShortTargets = 3;

private:
    void Execute();
    // One exchange; false on any failure. ACount: announcements handed over; AName: who answered.
    bool AskStation(const QString &AIP, int APort, bool AFull, int &ACount, QString &AName);
    bool Terminated() const { return FTerminated.load(); }

    const THelloEnv &FEnv;
    QList<THelloTarget> FTargets;
    QStringList FWires;
    QString FBindIP;
    QString FFoundVia;
    int FFound = -1;
    int FTried = 0;

    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::mutex FConnectionLock;            // guards FConnection against Terminate
    TPeerConnection *FConnection = nullptr;  // the exchange in progress
    std::thread FThread;
};
