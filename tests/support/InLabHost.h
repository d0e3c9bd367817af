#pragma once
// Runs the calling thread inside another network namespace (a lab host's, TNetLab::HostPid)
// until this goes. The sockets it makes meanwhile, and the threads it starts (which inherit its
// namespace), stay there: a test or benchmark that is a station itself builds its engine inside
// this scope and ends the engine before it. The lab must outlive it, and is taken down only
// after it (its commands run in the caller's own namespace).

#include <QString>

#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

class TInLabHost
{
public:
    explicit TInLabHost(qint64 AHolderPid)
    {
        FHome = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int Ns = open(QString("/proc/%1/ns/net").arg(AHolderPid).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        FIn = FHome >= 0 && Ns >= 0 && setns(Ns, CLONE_NEWNET) == 0;
        if (Ns >= 0)
            close(Ns);
    }
    ~TInLabHost()
    {
        // Staying in the host would run the lab's own commands in the wrong place.
        if (FIn && setns(FHome, CLONE_NEWNET) != 0)
            std::abort();
        if (FHome >= 0)
            close(FHome);
    }
    TInLabHost(const TInLabHost &) = delete;
    TInLabHost &operator=(const TInLabHost &) = delete;

    bool In() const { return FIn; }

private:
    int FHome = -1;
    bool FIn = false;
};
