// Local message sockets: one message per packet, peer credentials, the socket file's mode, the
// single-serving lock against another process, and the waits that an event ends.

#include "platform/localsocket.h"

#include "tests/support/WaitFor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// Permission bits including set-id and sticky, taken from the path itself because lstat does not
// follow a link. On failure the result is mode_t(-1), which no 07777-masked mode can equal.
mode_t ModeOf(const QString &APath)
{
    struct stat St;
    return lstat(QFile::encodeName(APath).constData(), &St) == 0 ? (St.st_mode & 07777) : mode_t(-1);
}

bool IsSocketFile(const QString &APath)
{
    struct stat St;
    return lstat(QFile::encodeName(APath).constData(), &St) == 0 && S_ISSOCK(St.st_mode);
}

std::unique_ptr<TLocalSocket> AcceptWithin(TLocalServer &AServer, int AMs = 3000)
{
    // Accept returns null at once when no client is waiting, so the wait comes first. A result of
    // 0 means the only descriptor listed is ready, -1 that the time ran out.
    if (LocalWaitReadable({AServer.Fd()}, AMs) != 0)
        return nullptr;
    return AServer.Accept();
}

// A socket file whose server is gone, as a crashed copy leaves it.
void LeaveStaleSocket(const QString &APath)
{
    const int Fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un Addr{};
    Addr.sun_family = AF_UNIX;
    strcpy(Addr.sun_path, QFile::encodeName(APath).constData());
    ASSERT_EQ(bind(Fd, reinterpret_cast<sockaddr *>(&Addr), sizeof Addr), 0);
    listen(Fd, 1);
    // Closing a bound Unix socket does not remove its name from the file system, so the file stays
    // with nobody listening.
    close(Fd);
}

}  // namespace

TEST(LocalSocket, MessagesKeepTheirBoundsAndThePeerIsKnown)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("Sock-1");
    TLocalServer Server;
    QString Why;
    ASSERT_EQ(Server.Listen(Path, Why), lsListening) << Why.toStdString();
    EXPECT_EQ(ModeOf(Path), mode_t(0600));
    EXPECT_TRUE(QFileInfo::exists(Path + ".lock"));
    // QDir::System is needed for a socket to be listed at all, and Hidden would reveal leftovers
    // whose names start with a dot.
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"Sock-1", "Sock-1.lock"}))
        << "nothing of the private bind folder stays behind";

    auto Client = TLocalSocket::Connect(Path, Why);
    ASSERT_TRUE(Client) << Why.toStdString();
    auto Served = AcceptWithin(Server);
    ASSERT_TRUE(Served);
    EXPECT_EQ(Server.Accept(), nullptr) << "no second client is waiting";

    const TLocalPeer Peer = Served->Peer();
    EXPECT_TRUE(Peer.Known);
    // Both ends live in this process, so the peer's credentials must be its own.
    EXPECT_EQ(Peer.Uid, getuid());
    EXPECT_EQ(Peer.Pid, qint64(getpid()));
    EXPECT_EQ(Peer.ProgramFile, QFileInfo("/proc/self/exe").symLinkTarget());
    EXPECT_GT(Peer.StartTime, 0u);
    EXPECT_EQ(Peer.StartTime, LocalProcessStartTime(getpid()));
    EXPECT_EQ(LocalProcessProgramFile(0), QString());
    EXPECT_EQ(LocalProcessStartTime(0), 0u);

    // -1 means that nothing is waiting and -2, further down, that the peer is gone; other values
    // are the length of the next message.
    EXPECT_EQ(Served->PendingSize(), -1) << "nothing sent yet";
    ASSERT_TRUE(Client->Send("first", 1000));
    ASSERT_TRUE(Client->Send(QByteArray(100000, 'x'), 1000));
    ASSERT_TRUE(Client->Send("third", 1000));
    ASSERT_EQ(LocalWaitReadable({Served->Fd()}, 1000), 0);
    QByteArray Got;
    // Asking for the size does not consume the message: Receive still gets all five bytes
    // afterwards.
    EXPECT_EQ(Served->PendingSize(), 5);
    ASSERT_TRUE(Served->Receive(Got, 65536));
    EXPECT_EQ(Got, "first");
    EXPECT_EQ(Served->PendingSize(), 100000) << "the whole length, more than any buffer";
    ASSERT_TRUE(Served->Receive(Got, 65536));
    EXPECT_EQ(Got.size(), 65536) << "a longer message is cut, and its rest dropped";
    ASSERT_TRUE(Served->Receive(Got, 65536));
    EXPECT_EQ(Got, "third");
    bool WouldBlock = false;
    // WouldBlock separates an empty queue from an ended connection, as both make Receive return
    // false. It is still true from here when the ended case is checked, so the false there was
    // written by that call.
    EXPECT_FALSE(Served->Receive(Got, 65536, &WouldBlock));
    EXPECT_TRUE(WouldBlock);

    ASSERT_TRUE(Served->Send("answer", 1000));
    ASSERT_EQ(LocalWaitReadable({Client->Fd()}, 1000), 0);
    ASSERT_TRUE(Client->Receive(Got, 100));
    EXPECT_EQ(Got, "answer");

    Client.reset();
    ASSERT_EQ(LocalWaitReadable({Served->Fd()}, 1000), 0) << "the end of the peer wakes the wait";
    EXPECT_EQ(Served->PendingSize(), -2);
    EXPECT_FALSE(Served->Receive(Got, 100, &WouldBlock));
    EXPECT_FALSE(WouldBlock);

    Server.Close();
    EXPECT_FALSE(QFileInfo::exists(Path)) << "closing removes the socket file";
    EXPECT_FALSE(TLocalSocket::Connect(Path, Why));
}

TEST(LocalSocket, OneServerPerPathAcrossProcesses)
{
    QTemporaryDir Dir;
    QString Why;

    // A socket left by a copy that ended is replaced.
    const QString Stale = Dir.filePath("Stale");
    LeaveStaleSocket(Stale);
    ASSERT_TRUE(IsSocketFile(Stale));
    {
        TLocalServer Server;
        // The lock file is free here, which is what allows the stale socket to be replaced. The
        // Live case below has the same kind of socket with its lock held.
        ASSERT_EQ(Server.Listen(Stale, Why), lsListening) << Why.toStdString();
        auto Client = TLocalSocket::Connect(Stale, Why);
        ASSERT_TRUE(Client) << Why.toStdString();
        EXPECT_TRUE(AcceptWithin(Server));
    }

    // Anything else in the way is left alone.
    const QString File = Dir.filePath("File");
    {
        QFile F(File);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write("data");
    }
    TLocalServer Blocked;
    EXPECT_EQ(Blocked.Listen(File, Why), lsFailed);
    EXPECT_TRUE(Why.startsWith(File + ": ")) << Why.toStdString();
    // Still the 4 bytes of "data", so the failed Listen neither removed nor emptied the file.
    EXPECT_EQ(QFileInfo(File).size(), 4);
    EXPECT_EQ(Blocked.Listen(Dir.filePath("no/such/folder/s"), Why), lsFailed);
    // 120 characters are more than the path field of a Unix socket address holds on Linux (108
    // bytes), so this must fail instead of binding a shortened name.
    EXPECT_EQ(Blocked.Listen(Dir.filePath(QString(120, 'n')), Why), lsFailed);

    // A live copy elsewhere holds the lock: the socket stays as it is until that copy ends.
    const QString Flock = QStandardPaths::findExecutable("flock");
    if (Flock.isEmpty())
        GTEST_SKIP() << "flock (util-linux) is not installed: no other holder";
    const QString Live = Dir.filePath("Live");
    LeaveStaleSocket(Live);
    QProcess Holder;
    Holder.start(Flock, {"-o", "-x", Live + ".lock", "sh", "-c", "echo held; exec cat"});
    // Listen may only be tried once flock has the lock; the printed line is the sign of that.
    ASSERT_TRUE(WaitFor([&] { return Holder.canReadLine(); }, 10000));
    TLocalServer Second;
    EXPECT_EQ(Second.Listen(Live, Why), lsHeld);
    EXPECT_TRUE(IsSocketFile(Live)) << "the live copy's socket is not removed";
    Holder.closeWriteChannel();
    ASSERT_TRUE(Holder.waitForFinished(5000));
    // The same object tries again and now replaces the stale socket, as the lock ended with its
    // holder.
    EXPECT_EQ(Second.Listen(Live, Why), lsListening) << Why.toStdString();
}

TEST(LocalSocket, CloseLeavesASocketThatReplacedOurs)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("S");
    QString Why;
    TLocalServer Server;
    ASSERT_EQ(Server.Listen(Path, Why), lsListening);
    // Puts another socket under the same name while the server is open, so Close cannot go by the
    // path alone.
    ASSERT_EQ(unlink(QFile::encodeName(Path).constData()), 0);
    LeaveStaleSocket(Path);
    Server.Close();
    EXPECT_TRUE(IsSocketFile(Path)) << "only the file this server made is removed";
}

TEST(LocalSocket, EventsEndWaitsAtOnce)
{
    TLocalEvent Stop;
    EXPECT_FALSE(Stop.IsSet());
    QElapsedTimer Timer;
    Timer.start();
    EXPECT_EQ(LocalWaitReadable({Stop.Fd()}, 150), -1);
    // Slightly below the 150 ms asked for, to allow for timer rounding.
    EXPECT_GE(Timer.elapsed(), 140);

    std::thread Setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Stop.Set();
    });
    Timer.restart();
    EXPECT_EQ(LocalWaitReadable({Stop.Fd()}, 10000), 0);
    // Set comes after about 50 ms, so a wait that missed it would run for the full 10 s and fail
    // here.
    EXPECT_LT(Timer.elapsed(), 2000);
    Setter.join();
    EXPECT_TRUE(Stop.IsSet()) << "stays set until reset";
    Stop.Set();
    Stop.Reset();
    EXPECT_FALSE(Stop.IsSet()) << "one reset clears however many sets";

    // A send that finds no room waits for its time, or for the stop.
    QTemporaryDir Dir;
    TLocalServer Server;
    QString Why;
    ASSERT_EQ(Server.Listen(Dir.filePath("S"), Why), lsListening);
    auto Client = TLocalSocket::Connect(Dir.filePath("S"), Why);
    ASSERT_TRUE(Client);
    auto Served = AcceptWithin(Server);
    ASSERT_TRUE(Served);
    const QByteArray Chunk(60000, 'x');
    int Sent = 0;
    // Nothing reads on the client side, so sends without waiting succeed until the buffer is full.
    // The limit of 10000 chunks, 600 MB in all, keeps the loop from running forever.
    while (Served->Send(Chunk, 0))
        ASSERT_LT(++Sent, 10000) << "the peer's buffer never filled";
    Timer.restart();
    EXPECT_FALSE(Served->Send(Chunk, 200));
    EXPECT_GE(Timer.elapsed(), 190);
    TLocalEvent Abort;
    // Set before the call, so the send must notice an event that is already set and not only one
    // that comes during the wait.
    Abort.Set();
    Timer.restart();
    EXPECT_FALSE(Served->Send(Chunk, 10000, &Abort));
    EXPECT_LT(Timer.elapsed(), 2000);
    // The buffer is still full, so an empty message succeeds without needing any room.
    EXPECT_TRUE(Served->Send(QByteArray(), 0)) << "an empty message counts as sent";
}

TEST(LocalSocket, StreamBytesArriveInPiecesAndEveryWaitEnds)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("Stream");
    TLocalServer Server;
    QString Why;
    ASSERT_EQ(Server.Listen(Path, Why, lkStream), lsListening) << Why.toStdString();
    EXPECT_EQ(ModeOf(Path), mode_t(0600));
    // The kernel refuses to connect Unix sockets of different types, so a client of the wrong kind
    // fails here and not later with garbled data.
    EXPECT_FALSE(TLocalSocket::Connect(Path, Why, lkMessage)) << "a message client meets a stream server";
    auto Client = TLocalSocket::Connect(Path, Why, lkStream);
    ASSERT_TRUE(Client) << Why.toStdString();
    auto Served = AcceptWithin(Server);
    ASSERT_TRUE(Served);
    EXPECT_EQ(Served->Peer().Uid, getuid());

    // Two writes read as one run of bytes, and one write read in two parts; a larger block than
    // the socket buffer goes through while the other end reads.
    ASSERT_TRUE(Client->WriteAll("abc", 3, 1000));
    ASSERT_TRUE(Client->WriteAll("defg", 4, 1000));
    char Buf[8] = {};
    // Takes "abc" from the first write and "de" from the second, which leaves "fg" for the next
    // read.
    ASSERT_TRUE(Served->ReadExact(Buf, 5, 1000));
    EXPECT_EQ(QByteArray(Buf, 5), "abcde");
    ASSERT_TRUE(Served->ReadExact(Buf, 2, 1000));
    EXPECT_EQ(QByteArray(Buf, 2), "fg");
    // 8 << 20 is 8,388,608 bytes. The pattern below steps by 7 and repeats only every 256 bytes,
    // so a block that is shifted or swapped by less than that shows up in the comparison.
    QByteArray Big(8 << 20, '\0');
    for (int I = 0; I < Big.size(); ++I)
        Big[I] = char(I * 7);
    QByteArray Got(Big.size(), '\0');
    // The reader needs its own thread: with nobody reading, WriteAll would fill the socket buffer
    // and wait until its time ran out. It is joined before Got is compared.
    std::thread Reader([&] { EXPECT_TRUE(Served->ReadExact(Got.data(), Got.size(), 10000)); });
    EXPECT_TRUE(Client->WriteAll(Big.constData(), Big.size(), 10000));
    Reader.join();
    EXPECT_EQ(Got, Big);

    // A read with too little waits for its time, or for the stop; a closed peer ends it at once.
    QElapsedTimer Timer;
    Timer.start();
    // All bytes sent so far have been read, so this call finds nothing and must use up its time.
    EXPECT_FALSE(Served->ReadExact(Buf, 1, 200));
    EXPECT_GE(Timer.elapsed(), 190);
    TLocalEvent Abort;
    Abort.Set();
    Timer.restart();
    EXPECT_FALSE(Served->ReadExact(Buf, 1, 10000, &Abort));
    EXPECT_LT(Timer.elapsed(), 2000);
    // One byte is left unread when the client closes, so the next read must deliver it before the
    // end of the stream is reported.
    ASSERT_TRUE(Client->WriteAll("x", 1, 1000));
    Client.reset();
    EXPECT_TRUE(Served->ReadExact(Buf, 1, 1000)) << "bytes sent before the close are still read";
    Timer.restart();
    EXPECT_FALSE(Served->ReadExact(Buf, 1, 10000));
    EXPECT_LT(Timer.elapsed(), 2000);
    // The failure has to come back as a return value: a SIGPIPE with its default action would end
    // the test program here.
    EXPECT_FALSE(Served->WriteAll("y", 1, 1000)) << "no one reads any more";
}
