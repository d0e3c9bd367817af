#pragma once
// The send queue: one TSendWorker per destination address and port, made on first use and kept
// until the owner goes; a station discovered anew ends its worker's dead period at once. Its own
// lock guards the workers; every call may come from any thread.

#include "net/USendWorker.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

class TSendQueue
{
public:
    explicit TSendQueue(const TSendWorkerEnv &AEnv) : FEnv(AEnv) {}
    ~TSendQueue();  // Stop
    TSendQueue(const TSendQueue &) = delete;
    TSendQueue &operator=(const TSendQueue &) = delete;

    // Hands AItem to the worker of AIP:APort, making it first; false once stopped.
    bool Enqueue(const QString &AIP, int APort, const TOutgoingItem &AItem);
    // Ends the dead period of the worker of AIP:APort, when there is one.
    void Revive(const QString &AIP, int APort);
    // "address:port" of every worker, sorted.
    QStringList Destinations() const;
    // Tells every worker to stop, then frees each (waiting for the item it is writing); nothing
    // is queued afterwards.
    void Stop();

private:
    static QString KeyOf(const QString &AIP, int APort);

    const TSendWorkerEnv FEnv;
    mutable QMutex FLock;
    QHash<QString, TSendWorker *> FWorkers;  // owned; FLock
    bool FStopped = false;                   // FLock
};
