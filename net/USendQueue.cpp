#include "net/USendQueue.h"

#include <QMutexLocker>

#include <utility>

TSendQueue::~TSendQueue()
{
    Stop();
}

QString TSendQueue::KeyOf(const QString &AIP, int APort)
{
    return AIP + QLatin1Char(':') + QString::number(APort);
}

bool TSendQueue::Enqueue(const QString &AIP, int APort, const TOutgoingItem &AItem)
{
    const QString Key = KeyOf(AIP, APort);
    QMutexLocker Guard(&FLock);
    if (FStopped)
        return false;
    TSendWorker *Worker = FWorkers.value(Key);
    if (!Worker) {
        Worker = new TSendWorker(FEnv, AIP, APort);
        FWorkers.insert(Key, Worker);
    }
    Worker->Enqueue(AItem);  // never blocks; a full queue drops the item with a log line
    return true;
}

void TSendQueue::Revive(const QString &AIP, int APort)
{
    QMutexLocker Guard(&FLock);
    if (TSendWorker *Worker = FWorkers.value(KeyOf(AIP, APort)))
        Worker->Revive();
}

QStringList TSendQueue::Destinations() const
{
    QMutexLocker Guard(&FLock);
    QStringList Keys = FWorkers.keys();
    Keys.sort();
    return Keys;
}

void TSendQueue::Stop()
{
    QList<TSendWorker *> Workers;
    {
        QMutexLocker Guard(&FLock);
        FStopped = true;
        // All are told first, so they wind down together rather than one after another.
        for (TSendWorker *Worker : std::as_const(FWorkers))
            Worker->Terminate();
        Workers = FWorkers.values();
        FWorkers.clear();
    }
    // Each waits for its thread, which finishes the item it is writing.
    for (TSendWorker *Worker : Workers)
        delete Worker;
}
