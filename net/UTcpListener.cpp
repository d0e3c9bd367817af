#include "net/UTcpListener.h"

#include "platform/netaddr.h"
#include "platform/safefile.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <thread>

namespace {
// How often the accept thread looks at the stop flag.
constexpr int AcceptPollMs = 100;

// A thread is joined unless it is the calling one (a handler that closes its own listener).
void JoinOrDetach(std::thread &AThread)
{
    if (!AThread.joinable())
        return;
    if (AThread.get_id() == std::this_thread::get_id())
        AThread.detach();
    else
        AThread.join();
}
}  // namespace

struct TTcpListener::TState
{
    // What Close needs of a running connection: a way to end its blocked reads.
    struct TConnSlot
    {
        std::mutex Lock;
        TPeerConnection *Connection = nullptr;  // Lock; null once the handler returned
        std::atomic<bool> Done{false};
    };
    struct TConnThread
    {
        std::thread Thread;
        std::shared_ptr<TConnSlot> Slot;
    };

    int Fd = -1;
    int Port = 0;
    std::atomic<bool> Stopping{false};
    std::thread AcceptThread;
    std::mutex ConnLock;
    std::list<TConnThread> Conns;  // ConnLock

    void AcceptLoop(const THandler *AHandler);
    void JoinFinished();
    void JoinAll();
};

void TTcpListener::TState::JoinFinished()
{
    std::list<TConnThread> Finished;
    {
        std::lock_guard<std::mutex> Guard(ConnLock);
        for (auto It = Conns.begin(); It != Conns.end();) {
            if (It->Slot->Done.load()) {
                auto Next = std::next(It);
                Finished.splice(Finished.end(), Conns, It);
                It = Next;
            } else {
                ++It;
            }
        }
    }
    for (TConnThread &Conn : Finished)
        JoinOrDetach(Conn.Thread);
}

void TTcpListener::TState::JoinAll()
{
    std::list<TConnThread> All;
    {
        std::lock_guard<std::mutex> Guard(ConnLock);
        All.swap(Conns);
    }
    // A peer that keeps sending would keep its thread alive: end every blocked read now.
    for (TConnThread &Conn : All) {
        std::lock_guard<std::mutex> Guard(Conn.Slot->Lock);
        if (Conn.Slot->Connection)
            Conn.Slot->Connection->Abort();
    }
    for (TConnThread &Conn : All)
        JoinOrDetach(Conn.Thread);
}

void TTcpListener::TState::AcceptLoop(const THandler *AHandler)
{
    while (!Stopping.load()) {
        pollfd Poll{Fd, POLLIN, 0};
        const int Ready = poll(&Poll, 1, AcceptPollMs);
        JoinFinished();
        if (Ready <= 0 || Stopping.load())
            continue;

        sockaddr_in Peer{};
        socklen_t Len = sizeof(Peer);
        const int Client = accept4(Fd, reinterpret_cast<sockaddr *>(&Peer), &Len, SOCK_CLOEXEC);
        if (Client < 0) {
            // Out of descriptors and the like: don't spin on the waiting connection.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                std::this_thread::sleep_for(std::chrono::milliseconds(AcceptPollMs));
            continue;
        }
        const QString PeerIP = IPv4AddrText(Peer.sin_addr);
        const int PeerPort = ntohs(Peer.sin_port);
        const int LocalPort = SocketLocalPort(Client);

        auto Slot = std::make_shared<TConnSlot>();
        try {
            std::thread Thread([this, AHandler, Client, PeerIP, PeerPort, LocalPort, Slot] {
                try {
                    TPeerConnection Connection(Client, PeerIP, PeerPort, LocalPort);
                    {
                        std::lock_guard<std::mutex> Guard(Slot->Lock);
                        Slot->Connection = &Connection;
                    }
                    if (!Stopping.load()) {
                        try {
                            (*AHandler)(Connection);
                        } catch (...) {
                            // The handler reports its own errors; nothing may leave the thread.
                        }
                    }
                    std::lock_guard<std::mutex> Guard(Slot->Lock);
                    Slot->Connection = nullptr;
                } catch (...) {
                }
                Slot->Done.store(true);
            });
            std::lock_guard<std::mutex> Guard(ConnLock);
            Conns.push_back({std::move(Thread), Slot});
        } catch (...) {
            ::close(Client);  // no thread could be started for it
        }
    }
}

TTcpListener::TTcpListener(THandler AHandler) : FState(std::make_unique<TState>()), FHandler(std::move(AHandler))
{
}

TTcpListener::~TTcpListener()
{
    Close();
}

bool TTcpListener::Listen(const QString &AAddress, int APort, int &AError)
{
    Close();
    AError = 0;

    sockaddr_in Addr{};
    if (!MakeIPv4SockAddr(AAddress, APort, Addr)) {
        AError = EADDRNOTAVAIL;
        return false;
    }
    if (APort < 0 || APort > 65535) {
        AError = EINVAL;
        return false;
    }

    TFd Fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!Fd.Valid()) {
        AError = errno;
        return false;
    }
    // A port that only has connections in TIME_WAIT left can be bound again at once.
    const int On = 1;
    setsockopt(Fd.Get(), SOL_SOCKET, SO_REUSEADDR, &On, sizeof(On));
    if (bind(Fd.Get(), reinterpret_cast<sockaddr *>(&Addr), sizeof(Addr)) != 0 || listen(Fd.Get(), SOMAXCONN) != 0) {
        AError = errno;
        return false;
    }

    FState->Fd = Fd.Get();
    FState->Port = SocketLocalPort(Fd.Get());
    FState->Stopping.store(false);
    try {
        FState->AcceptThread = std::thread(&TState::AcceptLoop, FState.get(), &FHandler);
    } catch (...) {
        AError = EAGAIN;
        FState->Fd = -1;
        FState->Port = 0;
        return false;
    }
    Fd.Release();  // the listener's now, closed by Close
    return true;
}

bool TTcpListener::IsListening() const
{
    return FState->Fd >= 0;
}

int TTcpListener::Port() const
{
    return FState->Port;
}

void TTcpListener::Close()
{
    FState->Stopping.store(true);
    JoinOrDetach(FState->AcceptThread);
    if (FState->Fd >= 0) {
        ::close(FState->Fd);
        FState->Fd = -1;
    }
    FState->Port = 0;
    FState->JoinAll();
}
