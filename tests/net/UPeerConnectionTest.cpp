/*
 * Checks TPeerConnection's blocking reads and writes: how lines and raw bytes share one stream,
 * how the time-outs count, and which text and kind an EConnectionError carries. All tests but the
 * last put the connection on one end of a local socket pair and play the peer by hand on the
 * other, often from a second thread, so that timing, silence and closing are under the test's
 * control. The last one goes over real TCP on the loopback address with a TTcpListener.
 * Elapsed-time bounds tell a prompt answer from one that merely ran into its time-out.
 */
#include "net/UPeerConnection.h"

#include "net/UBandwidth.h"
#include "net/UTcpListener.h"

#include "tests/support/NetNamespace.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/WaitFor.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace {
// Our connection over a local socket pair; the test plays the other side through Other.
struct TPair
{
    // Stays null when socketpair fails. TPair closes only Other itself; the descriptor given to
    // the connection is not touched here.
    std::unique_ptr<TPeerConnection> Conn;
    int Other = -1;

    TPair()
    {
        int Fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Fds) == 0) {
            Conn = std::make_unique<TPeerConnection>(Fds[0], QString(), 0, 0);
            Other = Fds[1];
        }
    }
    ~TPair() { CloseOther(); }
    // A failed ASSERT leaves only this function, so the calling test goes on with the failure
    // recorded. The send blocks once the socket buffer is full, so a large payload needs a thread
    // of its own while the test reads. MSG_NOSIGNAL turns a vanished reader into an error return
    // instead of a signal that ends the process.
    void Send(const QByteArray &ABytes) const
    {
        ASSERT_EQ(send(Other, ABytes.constData(), size_t(ABytes.size()), MSG_NOSIGNAL), ssize_t(ABytes.size()));
    }
    void CloseOther()
    {
        if (Other >= 0)
            close(Other);
        // With -1 a second call does nothing. Tests close early and the destructor closes again;
        // without the reset it could hit a descriptor number that has been reused since.
        Other = -1;
    }
};

// What() of the EConnectionError that AAction raises, and its kind in AKind; empty (and AKind
// untouched) when it raises none.
template <typename TAction>
QString ErrorOf(TAction AAction, TConnectionErrorKind *AKind = nullptr)
{
    // Only EConnectionError is caught; any other exception goes on to the caller. Callers preset
    // the kind to cekSystem, a value none of them expects, so an untouched kind cannot pass for
    // the right one.
    try {
        AAction();
    } catch (const EConnectionError &E) {
        if (AKind)
            *AKind = E.Kind();
        return QString::fromStdString(E.what());
    }
    return QString();
}
}  // namespace

TEST(UPeerConnection, ReadsLinesAndBytesFromOneStream)
{
    TPair Pair;
    ASSERT_TRUE(Pair.Conn);
    Pair.Conn->SetReadTimeout(2000);
    // CR LF and bare LF endings, an empty line, UTF-8, then raw bytes right after a line.
    Pair.Send("one\r\ntwo\n\r\ngr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\r\n");
    // Nothing separates "tail" from "last": only the count given to ReadExactly divides them, so
    // one byte too many or too few would spoil the following line as well.
    Pair.Send(QByteArray("\x01\x02\x03\x04", 4) + "tail" + "last\r\n");
    EXPECT_EQ(Pair.Conn->ReadLine(), "one");
    EXPECT_EQ(Pair.Conn->ReadLine(), "two");
    EXPECT_EQ(Pair.Conn->ReadLine(), "");
    // The literal is split before the "e" because that letter is a hex digit and would otherwise
    // be taken into the escape \x9F.
    EXPECT_EQ(Pair.Conn->ReadLine(), QString::fromUtf8("gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"));
    // The first byte on the wire is the most significant: 01 02 03 04 gives 0x01020304.
    EXPECT_EQ(Pair.Conn->ReadUInt32BE(), 0x01020304u);
    EXPECT_EQ(Pair.Conn->ReadExactly(4), QByteArray("tail"));
    EXPECT_EQ(Pair.Conn->ReadLine(), "last");

    // A line that arrives a byte at a time, well within the time-out, is read whole.
    std::thread Writer([&Pair] {
        for (const char C : QByteArray("slow\r\n")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            send(Pair.Other, &C, 1, MSG_NOSIGNAL);
        }
    });
    EXPECT_EQ(Pair.Conn->ReadLine(), "slow");
    // Joined before the close below, because the thread still uses Pair.Other.
    Writer.join();

    // The other side closes: an empty line at once, not after the time-out.
    Pair.CloseOther();
    // A close between lines gives the same empty string as a blank line or plain silence. Only the
    // clock shows that the close was noticed: under 1000 ms, where the time-out is 2000 ms.
    QElapsedTimer Clock;
    Clock.start();
    EXPECT_EQ(Pair.Conn->ReadLine(), "");
    EXPECT_LT(Clock.elapsed(), 1000);
}

TEST(UPeerConnection, LongLinesComeWholeAndLeaveWhatFollowsThem)
{
    QByteArray Long;
    // Running numbers ("0,1,2,...") make each stretch of the line different, so a lost, doubled or
    // swapped chunk shows in the comparison. The line ends just above 700000 bytes, below the
    // limit of 1 << 20 (1048576) used for reading it.
    for (int I = 0; Long.size() < 700000; ++I)
        Long += QByteArray::number(I) + ',';
    struct TCase
    {
        const char *Name;
        QByteArray End;    // the line's end as sent
        QByteArray After;  // sent with the line, before the test reads it
    };
    const TCase Cases[] = {
        {"CR LF, nothing after", "\r\n", ""},
        {"LF, nothing after", "\n", ""},
        {"CR LF, a line and bytes after", "\r\n", "next\r\n\x05\x06"},
        {"LF, bytes after", "\n", "\x05\x06"},
    };
    for (const TCase &Case : Cases) {
        TPair Pair;
        Pair.Conn->SetReadTimeout(5000);
        // Sent from a thread because the socket buffer may not hold the whole line; a send from
        // the test thread could then block before the read that empties it.
        std::thread Writer([&] { Pair.Send(Long + Case.End + Case.After); });
        EXPECT_EQ(Pair.Conn->ReadLineBytes(1 << 20), Long) << Case.Name;
        Writer.join();
        if (Case.After.startsWith("next")) {
            EXPECT_EQ(Pair.Conn->ReadLine(), "next") << Case.Name;
        }
        // What comes after the long line, already buffered or sent later, is read in order.
        Pair.Send("\x07\x08later\r\n");
        // Both non-empty tails end in 05 06. In the third case "next" has been taken off by now,
        // so these two bytes must come before the 07 08 that was sent later.
        if (!Case.After.isEmpty()) {
            EXPECT_EQ(Pair.Conn->ReadExactly(2), QByteArray("\x05\x06")) << Case.Name;
        }
        EXPECT_EQ(Pair.Conn->ReadExactly(2), QByteArray("\x07\x08")) << Case.Name;
        EXPECT_EQ(Pair.Conn->ReadLine(), "later") << Case.Name;
    }
}

TEST(UPeerConnection, LineLimitCountsTheLineWithoutItsEnd)
{
    struct TCase
    {
        QByteArray Sent;
        bool Ok;
    };
    const TCase Cases[] = {
        {"12345678\r\n", true},
        {"12345678\n", true},
        {"123456789\r\n", false},
        {"123456789\n", false},
        {"1234567890123", false},  // no line end yet: refused without waiting for one
    };
    for (const TCase &Case : Cases) {
        TPair Pair;
        Pair.Conn->SetReadTimeout(5000);
        Pair.Send(Case.Sent);
        QElapsedTimer Clock;
        Clock.start();
        TConnectionErrorKind Kind = cekSystem;
        // The inner check runs only if ReadLine returns. For a refused line it throws first, and
        // the text ends up in Error.
        const QString Error = ErrorOf([&] { EXPECT_EQ(Pair.Conn->ReadLine(8), "12345678"); }, &Kind);
        EXPECT_EQ(Error, Case.Ok ? QString() : QStringLiteral("line too long")) << Case.Sent.constData();
        if (!Case.Ok) {
            EXPECT_EQ(Kind, cekLineTooLong) << Case.Sent.constData();
        }
        // Far below the read time-out of 5000 ms, so the thirteen bytes without a line end were
        // refused for their length and not for the wait.
        EXPECT_LT(Clock.elapsed(), 1000) << Case.Sent.constData();
    }

    // A CR at the limit may still be followed by its LF.
    TPair Pair;
    Pair.Conn->SetReadTimeout(5000);
    std::thread Writer([&Pair] {
        // Nine bytes are there against a limit of 8, but whether the CR belongs to the line is
        // known only from the byte after it. The pause gives the reader time to meet the CR alone.
        Pair.Send("12345678\r");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Pair.Send("\n");
    });
    EXPECT_EQ(Pair.Conn->ReadLine(8), "12345678");
    Writer.join();
}

// ReadLine has one deadline for the whole line. If no byte came it returns an empty string; if
// part of a line came it throws, with cekTimedOut or cekClosed telling why the rest is missing.
TEST(UPeerConnection, WholeLineMustArriveWithinTheReadTimeout)
{
    {
        SCOPED_TRACE("nothing arrives");
        TPair Pair;
        Pair.Conn->SetReadTimeout(300);
        QElapsedTimer Clock;
        Clock.start();
        EXPECT_EQ(Pair.Conn->ReadLine(), "");
        // Slightly less than the 300 ms asked for, to allow for timer rounding; the 550 for 600 ms
        // below does the same.
        EXPECT_GE(Clock.elapsed(), 250);
        EXPECT_LT(Clock.elapsed(), 2000);
    }
    {
        SCOPED_TRACE("a sender that trickles a byte every 100 ms never ends its line");
        TPair Pair;
        Pair.Conn->SetReadTimeout(600);
        std::atomic<bool> Stop{false};
        // The gaps of 100 ms stay below the time-out of 600 ms, so a time-out that started again
        // with each byte would never end this read.
        std::thread Trickler([&] {
            while (!Stop.load()) {
                send(Pair.Other, "x", 1, MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        QElapsedTimer Clock;
        Clock.start();
        TConnectionErrorKind Kind = cekSystem;
        EXPECT_EQ(ErrorOf([&] { Pair.Conn->ReadLine(); }, &Kind), "read timed out in the middle of a line");
        EXPECT_EQ(Kind, cekTimedOut);
        EXPECT_GE(Clock.elapsed(), 550);
        EXPECT_LT(Clock.elapsed(), 1500);
        Stop.store(true);
        Trickler.join();
    }
    {
        SCOPED_TRACE("closed in the middle of a line");
        TPair Pair;
        Pair.Send("half a li");
        Pair.CloseOther();
        TConnectionErrorKind Kind = cekSystem;
        EXPECT_EQ(ErrorOf([&] { Pair.Conn->ReadLine(); }, &Kind), "connection closed in the middle of a line");
        EXPECT_EQ(Kind, cekClosed);
    }
}

// Unlike ReadLine, ReadExactly starts its time-out afresh whenever data arrives, so a large block
// may take longer than the time-out as long as it keeps moving.
TEST(UPeerConnection, ReadExactlyWaitsPerPieceAndFailsOnSilenceOrClose)
{
    TPair Pair;
    Pair.Conn->SetReadTimeout(400);
    // Five pieces 150 ms apart: 750 ms in all, longer than the time-out, yet always moving.
    std::thread Writer([&Pair] {
        for (int I = 0; I < 5; ++I) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            Pair.Send(QByteArray(10, char('a' + I)));
        }
    });
    EXPECT_EQ(Pair.Conn->ReadExactly(50), QByteArray("aaaaaaaaaabbbbbbbbbbccccccccccddddddddddeeeeeeeeee"));
    Writer.join();
    // Nothing is waiting in the stream here, so a read of zero bytes that waited for data would
    // fail with a time-out.
    EXPECT_EQ(Pair.Conn->ReadExactly(0), QByteArray());

    Pair.Send("abc");
    TConnectionErrorKind Kind = cekSystem;
    EXPECT_EQ(ErrorOf([&] { Pair.Conn->ReadExactly(4); }, &Kind), "read timed out");
    EXPECT_EQ(Kind, cekTimedOut);
    Pair.CloseOther();
    // At most the three bytes of "abc" can be left over, one short of the four needed, so the
    // close must raise an error either way.
    EXPECT_EQ(ErrorOf([&] { Pair.Conn->ReadUInt32BE(); }, &Kind), "connection closed");
    EXPECT_EQ(Kind, cekClosed);
}

// The bounded wait a polling loop makes between its turns: bytes kept from a line read count as
// readable at once, silence waits out the time, a close ends the wait.
TEST(UPeerConnection, WaitReadableSeesBufferedBytesDataAndClose)
{
    TPair Pair;
    Pair.Conn->SetReadTimeout(2000);
    QElapsedTimer Clock;
    Clock.start();
    EXPECT_FALSE(Pair.Conn->WaitReadable(60));
    EXPECT_GE(Clock.elapsed(), 50);
    EXPECT_FALSE(Pair.Conn->HasBuffered());

    Pair.Send("line\nrest");
    EXPECT_TRUE(Pair.Conn->WaitReadable(1000));
    EXPECT_EQ(Pair.Conn->ReadLine(), "line");
    // "rest" came with the line and sits in the buffer, which the socket no longer shows.
    EXPECT_TRUE(Pair.Conn->HasBuffered());
    Clock.restart();
    EXPECT_TRUE(Pair.Conn->WaitReadable(1000));
    EXPECT_LT(Clock.elapsed(), 50);
    EXPECT_EQ(Pair.Conn->ReadExactly(4), "rest");
    EXPECT_FALSE(Pair.Conn->HasBuffered());

    std::thread Closer([&Pair] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Pair.CloseOther();
    });
    // A close counts as readable, since a read would no longer wait. False would mean that the
    // 3000 ms ran out.
    EXPECT_TRUE(Pair.Conn->WaitReadable(3000));
    Closer.join();
}

TEST(UPeerConnection, WritesFailCleanlyWhenTheOtherSideIsGoneOrStuck)
{
    {
        SCOPED_TRACE("closed: an error, no SIGPIPE");
        TPair Pair;
        Pair.CloseOther();
        // Reported as the system words it (broken pipe, reset), of the kind "closed".
        TConnectionErrorKind Kind = cekSystem;
        EXPECT_FALSE(ErrorOf([&] { Pair.Conn->WriteUncapped(QByteArray(1 << 20, 'z')); }, &Kind).isEmpty());
        EXPECT_EQ(Kind, cekClosed);
        Kind = cekSystem;
        // The failure lasts: a second, small write reports the closed connection too.
        EXPECT_FALSE(ErrorOf([&] { Pair.Conn->WriteLine("more"); }, &Kind).isEmpty());
        EXPECT_EQ(Kind, cekClosed);
    }
    {
        SCOPED_TRACE("the other side stops reading");
        TPair Pair;
        Pair.Conn->SetWriteTimeout(300);
        QElapsedTimer Clock;
        Clock.start();
        TConnectionErrorKind Kind = cekSystem;
        // 32 MiB is meant to be far more than the socket buffers take, so the write stalls once
        // they are full and the time-out of 300 ms applies.
        EXPECT_EQ(ErrorOf([&] { Pair.Conn->WriteUncapped(QByteArray(32 << 20, 'z')); }, &Kind),
                  "write timed out: the other side does not take any data");
        EXPECT_EQ(Kind, cekTimedOut);
        EXPECT_LT(Clock.elapsed(), 3000);
    }
    {
        SCOPED_TRACE("after Close");
        TPair Pair;
        // The other end stays open here, so the errors come from our own closed state and not from
        // the peer.
        Pair.Conn->Close();
        TConnectionErrorKind Kind = cekSystem;
        EXPECT_EQ(ErrorOf([&] { Pair.Conn->WriteLine("x"); }, &Kind), "connection closed");
        EXPECT_EQ(Kind, cekClosed);
        Kind = cekSystem;
        EXPECT_EQ(ErrorOf([&] { Pair.Conn->ReadExactly(1); }, &Kind), "connection closed");
        EXPECT_EQ(Kind, cekClosed);
    }
}

TEST(UPeerConnection, ConnectReachesAListenerAndExplainsFailures)
{
    REQUIRE_TEST_NETNS();
    // Declared before the listener, so they are destroyed after it and its handler never refers to
    // dead variables.
    std::mutex Lock;
    QStringList Lines;
    QString FromIP;
    TTcpListener Listener([&](TPeerConnection &AConnection) {
        AConnection.SetReadTimeout(3000);
        const QString Line = AConnection.ReadLine();
        // Taken only after the blocking ReadLine, so that the polling test is not held up. Line
        // and address are stored under one hold of the lock: once the test sees the line, FromIP
        // is set too.
        std::lock_guard<std::mutex> Guard(Lock);
        Lines << Line;
        FromIP = AConnection.PeerIP();
    });
    int Error = 0;
    // Port 0 lets the system choose a free port; Listener.Port() then tells which.
    ASSERT_TRUE(Listener.Listen("127.0.0.1", 0, Error)) << Error;
    const int Closed = Listener.Port();  // closed again below

    QString Why;
    auto Connection = TPeerConnection::Connect("127.0.0.1", Listener.Port(), 2000, "127.0.0.1", Why);
    ASSERT_TRUE(Connection) << Why.toStdString();
    EXPECT_TRUE(Why.isEmpty());
    EXPECT_EQ(Connection->PeerIP(), "127.0.0.1");
    EXPECT_EQ(Connection->PeerPort(), Listener.Port());
    EXPECT_GT(Connection->LocalPort(), 0);
    Connection->WriteLine("hello");
    Connection.reset();
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> Guard(Lock);
        return !Lines.isEmpty();
    }));
    Listener.Close();
    EXPECT_EQ(Lines, QStringList{"hello"});
    EXPECT_EQ(FromIP, "127.0.0.1");

    struct TCase
    {
        QString IP;
        int Port;
        QString BindIP;
        QString Why;
    };
    const TCase Cases[] = {
        {"127.0.0.1", Closed, "", "Connection refused"},
        {"no address", Closed, "", "no address is not an IPv4 address"},
        {"127.0.0.1", 0, "", "0 is not a TCP port"},
        {"127.0.0.1", 70000, "", "70000 is not a TCP port"},
        {"127.0.0.1", Closed, "10.9.9.9", "cannot send from 10.9.9.9: Cannot assign requested address"},
    };
    // Connect returns null and puts the reason in Why. The last row has a closed port as well, yet
    // reports the sending address: binding comes before connecting.
    for (const TCase &Case : Cases) {
        EXPECT_FALSE(TPeerConnection::Connect(Case.IP, Case.Port, 2000, Case.BindIP, Why));
        EXPECT_EQ(Why, Case.Why);
    }
}
