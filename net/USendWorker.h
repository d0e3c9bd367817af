#pragma once
// One worker thread per destination address and port: it pops queued items, connects, writes
// the AUTH line, the header line and the data through the send-rate cap, and disconnects.
// A destination that did not answer is dead for ten seconds: items popped then are dropped,
// and the count of dropped items is logged once per dead period.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class TPeerConnection;

struct TOutgoingItem
{
    QString BindIP;    // local address to connect from; empty = any
    QString ToGuid;
    QString Auth;      // the complete AUTH line
    // Makes the AUTH line on the worker's thread when Auth is empty: its signature is the costly
    // part of a small item, and the thread that queues it goes on meanwhile. Empty: not sent.
    std::function<QString()> MakeAuth;
    QString Header;    // as it goes on the wire (sender name emptied)
    QByteArray Data;
    bool HasData = false;
};

// What a worker needs of its owner, handed in so that it knows nothing else of it. Every member
// is called on the worker's thread, Log also on the thread that enqueues.
struct TSendWorkerEnv
{
    int DeadMs = 10000;  // a destination that did not answer is not tried this long
    std::function<quint64()> Tick;  // monotonic ms
    // Opens the connection for AItem to the destination AIP:APort (the station's backup entrance
    // when that is how it answers); null with the reason in AWhy.
    std::function<std::unique_ptr<TPeerConnection>(const TOutgoingItem &AItem, const QString &AIP, int APort,
                                                   QString &AWhy)>
        Connect;
    // A log line; must neither block nor write the line at once (the caller may hold a lock).
    std::function<void(const QString &AText)> Log;
};

class TSendWorker
{
public:
    static constexpr int QueueDepth = 5000;

    TSendWorker(const TSendWorkerEnv &AEnv, const QString &AIP, int APort);
    ~TSendWorker();  // stops the thread; queued items are dropped, one being written is finished
    TSendWorker(const TSendWorker &) = delete;
    TSendWorker &operator=(const TSendWorker &) = delete;

    // Non-blocking; a full queue drops the item with a log line.
    void Enqueue(const TOutgoingItem &AItem);
    void Revive();     // ends a dead period at once
    void Terminate();  // asks the thread to stop without waiting

private:
    struct TState;
    std::unique_ptr<TState> FState;
};
