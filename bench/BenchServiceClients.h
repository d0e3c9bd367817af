// Raw clients of the service socket for the service benches: forked children as another uid that
// connect without the program's client, send refused requests or nothing at all, and are killed
// together. The children make system calls only (the bench has threads when it forks).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// The socket the clients connect to; set before the first child is forked.
inline std::string BenchSocketPath;

inline int BenchRawConnect()
{
    const int Fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un A{};
    A.sun_family = AF_UNIX;
    std::strncpy(A.sun_path, BenchSocketPath.c_str(), sizeof A.sun_path - 1);
    if (connect(Fd, reinterpret_cast<sockaddr *>(&A), sizeof A) == 0)
        return Fd;
    close(Fd);
    return -1;
}

// A child process as AUid running ABody; its pid.
inline pid_t BenchForkAs(uid_t AUid, const std::function<void()> &ABody)
{
    const pid_t Pid = fork();
    if (Pid != 0)
        return Pid;
    if (setgroups(0, nullptr) != 0 || setgid(AUid) != 0 || setuid(AUid) != 0)
        _exit(3);
    ABody();
    _exit(0);
}

// Connects and sends nothing until the service closes, over and over (or once).
inline void BenchSilentClient(bool AAgain)
{
    do {
        const int Fd = BenchRawConnect();
        if (Fd < 0) {
            usleep(1000);
            continue;
        }
        pollfd P{Fd, POLLIN, 0};
        poll(&P, 1, 30000);
        close(Fd);
    } while (AAgain);
}

// ACount requests of ASize bytes each, one connection each, each answer awaited.
inline void BenchSendRequests(int ACount, const char *ARequest, size_t ASize)
{
    for (int I = 0; I < ACount; ++I) {
        const int Fd = BenchRawConnect();
        if (Fd < 0)
            continue;
        send(Fd, ARequest, ASize, MSG_NOSIGNAL);
        pollfd P{Fd, POLLIN, 0};
        poll(&P, 1, 10000);
        char B[4096];
        recv(Fd, B, sizeof B, MSG_DONTWAIT);
        close(Fd);
    }
}

inline void BenchKillAll(std::vector<pid_t> &APids)
{
    for (pid_t Pid : APids)
        kill(Pid, SIGKILL);
    for (pid_t Pid : APids)
        waitpid(Pid, nullptr, 0);
    APids.clear();
}

// A file's bytes; empty when it cannot be read (a log the service has not written yet).
inline QByteArray BenchFileBytes(const QString &APath)
{
    QFile F(APath);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}
