#pragma once
// Work that may block (a process, a D-Bus or socket call) on a thread of its own, its end
// reported on the owner's thread: ADone is queued to AOwner, so it is dropped when the owner is
// gone, and the thread object deletes itself once it has ended.

#include <QObject>
#include <QThread>

#include <functional>

inline void RunOnWorker(QObject *AOwner, std::function<void()> AWork, std::function<void()> ADone)
{
    QThread *Worker = QThread::create(std::move(AWork));
    QObject::connect(Worker, &QThread::finished, AOwner, std::move(ADone));
    QObject::connect(Worker, &QThread::finished, Worker, &QObject::deleteLater);
    Worker->start();
}
