#pragma once
// A fake Kelvor service for tests of its clients: a SOCK_SEQPACKET socket served by a thread of
// the test, one request and one answer per connection, the answer made by the test. Run by the
// test's root (in its user namespace), it passes the client's server check.

#include <QByteArray>
#include <QList>
#include <QFile>
#include <QString>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

inline int ListenAt(const QString &APath)
{
    const int Fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    const QByteArray Path = QFile::encodeName(APath);
    memcpy(Address.sun_path, Path.constData(), size_t(Path.size()));
    if (Fd < 0 || bind(Fd, reinterpret_cast<sockaddr *>(&Address), sizeof(Address)) != 0 || listen(Fd, 4) != 0)
        return -1;
    return Fd;
}

// Answers each connection's one request with what AAnswer gives; an answer of "-" sends
// nothing and keeps the connection open until the client goes.
class TFakeService
{
public:
    using TAnswer = std::function<QByteArray(const QByteArray &ARequest)>;
    TFakeService(const QString &APath, TAnswer AAnswer) : FAnswer(std::move(AAnswer))
    {
        FFd = ListenAt(APath);
        FThread = std::thread([this] { Serve(); });
    }
    ~TFakeService()
    {
        FStop = true;
        FThread.join();
        close(FFd);
    }
    bool Listening() const { return FFd >= 0; }
    int Connections() const { return FConnections; }
    int Requests(const QByteArray &AWord) const
    {
        std::lock_guard<std::mutex> Lock(FLock);
        return FWords.count(AWord);
    }
    QByteArray LastRequest() const
    {
        std::lock_guard<std::mutex> Lock(FLock);
        return FLast;
    }

private:
    void Serve()
    {
        while (!FStop) {
            pollfd P{FFd, POLLIN, 0};
            if (poll(&P, 1, 20) <= 0)
                continue;
            const int Client = accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (Client < 0)
                continue;
            ++FConnections;
            char Buffer[8192];
            pollfd C{Client, POLLIN, 0};
            const ssize_t Got = poll(&C, 1, 2000) > 0 ? recv(Client, Buffer, sizeof(Buffer), 0) : -1;
            if (Got > 0) {
                const QByteArray Request(Buffer, int(Got));
                {
                    std::lock_guard<std::mutex> Lock(FLock);
                    FLast = Request;
                    FWords << Request.split('\t').first();
                }
                const QByteArray Answer = FAnswer(Request);
                if (Answer == "-") {
                    while (!FStop && poll(&C, 1, 20) == 0) {
                    }
                } else {
                    send(Client, Answer.constData(), size_t(Answer.size()), MSG_NOSIGNAL);
                }
            }
            close(Client);
        }
    }

    TAnswer FAnswer;
    int FFd = -1;
    std::atomic<bool> FStop{false};
    std::atomic<int> FConnections{0};
    mutable std::mutex FLock;
    QByteArray FLast;
    QList<QByteArray> FWords;
    std::thread FThread;
};
