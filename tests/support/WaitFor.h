#pragma once
// Runs the event loop while a test waits, so timers, sockets and queued events go on.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

// Until ACondition holds (true) or AMs milliseconds have passed (false).
inline bool WaitFor(const std::function<bool()> &ACondition, int AMs = 3000)
{
    QElapsedTimer Timer;
    Timer.start();
    while (!ACondition()) {
        if (Timer.elapsed() > AMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// For AMs milliseconds.
inline void Pump(int AMs)
{
    WaitFor([] { return false; }, AMs);
}
