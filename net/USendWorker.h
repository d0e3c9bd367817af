#pragma once
// One worker thread per destination address and port: it pops queued items, connects, writes
// the AUTH line, the header line and the data through the send-rate cap, and disconnects.
// A destination that did not answer is dead for ten seconds: items popped then are dropped,
// and the count of dropped items is logged once per dead period.

#include <QByteArray>
#include <QString>

#include <memory>

class TChatEngine;

struct TOutgoingItem
{
    QString BindIP;    // local address to connect from; empty = any
    QString ToGuid;
    QString Auth;      // the complete AUTH line
    QString Header;    // as it goes on the wire (sender name emptied)
    QByteArray Data;
    bool HasData = false;
};

class TSendWorker
{
public:
    static constexpr int QueueDepth = 5000;

    TSendWorker(TChatEngine *AEngine, const QString &AIP, int APort);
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
