/*
 * Drives a TCP listener over real loopback sockets: binding, one handler thread per connection,
 * closing while handlers run, and a handler that throws. Each test builds a listener around a
 * lambda, calls Listen, connects with ConnectLoopback and judges the result from the client socket
 * or from variables the lambda captured. Those variables are declared before the listener, so they
 * outlive it and its handler threads. A client read that returns 0 is the sign that the listener's
 * side has closed the connection.
 */
#include "net/UTcpListener.h"

#include "tests/support/NetNamespace.h"
#include "tests/support/QtPrinters.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {
// A blocking client connection to 127.0.0.1; -1 when it cannot connect.
int ConnectLoopback(int APort)
{
    const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        return -1;
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_port = htons(static_cast<uint16_t>(APort));
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(Fd, reinterpret_cast<sockaddr *>(&Addr), sizeof(Addr)) != 0) {
        // A failed connect still leaves the descriptor open, so it is closed here and the caller
        // of a -1 has nothing to clean up.
        close(Fd);
        return -1;
    }
    return Fd;
}

// The client socket is never bound, so the kernel picks its port during connect. The listener sees
// that number as the peer port, which pairs a client with its handler.
int LocalPort(int AFd)
{
    sockaddr_in Addr{};
    socklen_t Len = sizeof(Addr);
    getsockname(AFd, reinterpret_cast<sockaddr *>(&Addr), &Len);
    return ntohs(Addr.sin_port);
}
}  // namespace

TEST(UTcpListener, BindsChosenAndSystemPortsAndRefusesAPortInUse)
{
    REQUIRE_TEST_NETNS();
    // The empty handler returns at once, so the listener's side is the first to close each
    // connection. The TIME_WAIT check below depends on that.
    TTcpListener First([](TPeerConnection &) {});
    int Error = -1;
    ASSERT_TRUE(First.Listen("", 51501, Error)) << Error;
    EXPECT_EQ(Error, 0);
    EXPECT_TRUE(First.IsListening());
    EXPECT_EQ(First.Port(), 51501);

    // SO_REUSEADDR on both does not let a second listener take a listening port.
    TTcpListener Second([](TPeerConnection &) {});
    EXPECT_FALSE(Second.Listen("127.0.0.1", 51501, Error));
    EXPECT_EQ(Error, EADDRINUSE);
    EXPECT_FALSE(Second.IsListening());
    EXPECT_EQ(Second.Port(), 0);

    // Port 0 lets the system choose, and Port() must then report the real number. This also shows
    // that an object whose Listen failed can be used again.
    ASSERT_TRUE(Second.Listen("127.0.0.1", 0, Error)) << Error;
    EXPECT_GT(Second.Port(), 0);
    EXPECT_NE(Second.Port(), 51501);

    // An address that is not on this computer, and one that is no address.
    TTcpListener Third([](TPeerConnection &) {});
    EXPECT_FALSE(Third.Listen("10.9.9.9", 0, Error));
    EXPECT_EQ(Error, EADDRNOTAVAIL);
    EXPECT_FALSE(Third.Listen("not an address", 0, Error));
    EXPECT_NE(Error, 0);

    // Close frees the port at once, also with a connection that this side closed (TIME_WAIT).
    const int Client = ConnectLoopback(51501);
    ASSERT_GE(Client, 0);
    char Byte;
    // Blocks until the listener's side has ended the stream. The side that closes first keeps the
    // TIME_WAIT state, so waiting here puts it on port 51501 and makes the later bind to that port
    // a real check.
    EXPECT_EQ(read(Client, &Byte, 1), 0);  // the handler ended and the listener closed first
    close(Client);
    First.Close();
    EXPECT_FALSE(First.IsListening());
    EXPECT_EQ(First.Port(), 0);
    ASSERT_TRUE(Third.Listen("", 51501, Error)) << Error;
    // Listen on an open listener moves it.
    ASSERT_TRUE(Third.Listen("", 51502, Error)) << Error;
    EXPECT_EQ(Third.Port(), 51502);
    // Succeeds only if moving Third to 51502 released 51501, and if a closed listener can be
    // opened again.
    ASSERT_TRUE(First.Listen("", 51501, Error)) << Error;
}

TEST(UTcpListener, EachConnectionRunsTheHandlerOnAThreadOfItsOwn)
{
    REQUIRE_TEST_NETNS();
    // Guards the vectors, Waiting and Release, which two handler threads and the test thread
    // share.
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::thread::id> Threads;
    std::vector<QString> PeerIPs;
    std::vector<int> PeerPorts, LocalPorts;
    int Waiting = 0;
    bool Release = false;

    TTcpListener Listener([&](TPeerConnection &AConnection) {
        std::unique_lock<std::mutex> Guard(Lock);
        Threads.push_back(std::this_thread::get_id());
        PeerIPs.push_back(AConnection.PeerIP());
        PeerPorts.push_back(AConnection.PeerPort());
        LocalPorts.push_back(AConnection.LocalPort());
        ++Waiting;
        // One condition variable serves both directions: the test waits for Waiting to grow, the
        // handlers for Release. Hence notify_all, and a predicate on each wait.
        Changed.notify_all();
        // Both handlers are inside at once: each has a thread of its own.
        Changed.wait_for(Guard, std::chrono::seconds(10), [&] { return Release; });
        const char Reply = 'k';
        EXPECT_EQ(write(AConnection.Fd(), &Reply, 1), 1);
    });
    int Error = 0;
    ASSERT_TRUE(Listener.Listen("127.0.0.1", 0, Error)) << Error;

    const int A = ConnectLoopback(Listener.Port());
    const int B = ConnectLoopback(Listener.Port());
    ASSERT_GE(A, 0);
    ASSERT_GE(B, 0);
    {
        std::unique_lock<std::mutex> Guard(Lock);
        // The handler's wait gives up the lock, so a second handler can enter while the first is
        // inside. If connections were served one by one, Waiting would stay at 1 while the first
        // handler waits.
        ASSERT_TRUE(Changed.wait_for(Guard, std::chrono::seconds(10), [&] { return Waiting == 2; }));
        EXPECT_NE(Threads[0], Threads[1]);
        EXPECT_NE(Threads[0], std::this_thread::get_id());
        EXPECT_EQ(PeerIPs[0], "127.0.0.1");
        EXPECT_EQ(LocalPorts[0], Listener.Port());
        // The two threads may register in either order, so both pairings are accepted. Index 0
        // means the same connection in each vector because a handler pushes to them all under one
        // lock.
        EXPECT_TRUE((PeerPorts[0] == LocalPort(A) && PeerPorts[1] == LocalPort(B)) ||
                    (PeerPorts[0] == LocalPort(B) && PeerPorts[1] == LocalPort(A)));
        Release = true;
        Changed.notify_all();
    }
    // The handler wrote its byte, then the connection was closed when the handler returned.
    for (const int Fd : {A, B}) {
        char Buf[4];
        EXPECT_EQ(read(Fd, Buf, sizeof(Buf)), 1);
        EXPECT_EQ(Buf[0], 'k');
        EXPECT_EQ(read(Fd, Buf, sizeof(Buf)), 0);
        close(Fd);
    }
}

TEST(UTcpListener, CloseStopsAcceptingAndWaitsForRunningHandlers)
{
    REQUIRE_TEST_NETNS();
    std::atomic<bool> Entered{false};
    std::atomic<bool> Finished{false};
    TTcpListener Listener([&](TPeerConnection &) {
        Entered = true;
        // Entered is noticed within about 10 ms, so roughly 390 ms of this sleep remain when Close
        // is called.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        Finished = true;
    });
    int Error = 0;
    ASSERT_TRUE(Listener.Listen("127.0.0.1", 0, Error)) << Error;
    // Port() reads 0 once the listener is closed, so the number is kept for the connection attempt
    // after Close.
    const int Port = Listener.Port();
    const int Client = ConnectLoopback(Port);
    ASSERT_GE(Client, 0);
    for (int I = 0; I < 500 && !Entered; ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Entered);

    Listener.Close();
    EXPECT_TRUE(Finished);  // Close returned only after the handler did
    EXPECT_LT(ConnectLoopback(Port), 0);
    close(Client);
}

TEST(UTcpListener, AThrowingHandlerDoesNotEndTheListener)
{
    REQUIRE_TEST_NETNS();
    std::atomic<int> Calls{0};
    TTcpListener Listener([&](TPeerConnection &) {
        ++Calls;
        // An exception that leaves a std::thread function ends the whole process, so the second
        // round is reached only if the listener catches it.
        throw std::runtime_error("handler failed");
    });
    int Error = 0;
    ASSERT_TRUE(Listener.Listen("127.0.0.1", 0, Error)) << Error;
    for (int I = 0; I < 2; ++I) {
        const int Client = ConnectLoopback(Listener.Port());
        ASSERT_GE(Client, 0);
        char Buf;
        EXPECT_EQ(read(Client, &Buf, 1), 0);  // closed by the listener after the handler
        close(Client);
    }
    EXPECT_EQ(Calls, 2);
}

TEST(UTcpListener, CloseEndsAConnectionWhosePeerKeepsTalking)
{
    REQUIRE_TEST_NETNS();
    // A handler that reads for as long as the peer sends, the way the command server does.
    std::atomic<bool> Served{false};
    TTcpListener Listener([&Served](TPeerConnection &AConnection) {
        Served = true;
        // With a line every 50 ms this timeout does not expire, and 60 s is far above the 3 s
        // limit below. Only Close can end the handler in time.
        AConnection.SetReadTimeout(60000);
        try {
            while (!AConnection.ReadLine().isEmpty()) {
            }
        } catch (const EConnectionError &) {
        }
    });
    int Error = 0;
    ASSERT_TRUE(Listener.Listen("127.0.0.1", 0, Error)) << Error;

    const int Client = ConnectLoopback(Listener.Port());
    ASSERT_GE(Client, 0);
    std::atomic<bool> Talking{true};
    // Keeps sending while Close runs. MSG_NOSIGNAL turns a send on a broken connection into an
    // error instead of a SIGPIPE, which would end the test program.
    std::thread Talker([Client, &Talking] {
        while (Talking) {
            ::send(Client, "PING\n", 5, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    for (int I = 0; I < 100 && !Served; ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Served);

    const auto Start = std::chrono::steady_clock::now();
    Listener.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(3));
    // The thread is stopped and joined before the descriptor is closed, so it cannot send on a
    // number that has been reused.
    Talking = false;
    Talker.join();
    ::close(Client);
}
