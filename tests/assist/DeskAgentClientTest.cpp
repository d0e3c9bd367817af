// Kelvor's client of the desktop agent: against a real agent process (the stand-in desktop with
// the real H.264 encoder), against hostile replies from a server in this process, and the reply
// parsing and clipboard refusals on their own.
#include "assist/URemoteDeskClient.h"

#include "platform/localsocket.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/WaitFor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <thread>
#include <unistd.h>

namespace {

QByteArray U32(quint32 AValue)
{
    QByteArray B(4, '\0');
    WriteU32BE(B, 0, AValue);
    return B;
}

QString OwnProgram()
{
    return LocalProcessProgramFile(getpid());
}

// The agent program as "kelvor-service" in a folder of its own, serving this test program.
struct TRealAgent {
    QTemporaryDir Dir;
    QString Program, Socket;
    QProcess P;

    explicit TRealAgent(const QStringList &AExtra = {})
    {
        Program = Dir.filePath("kelvor-service");
        Socket = Dir.filePath("KelvorDesk-test");
        EXPECT_TRUE(QFile::copy(KELVOR_DESKAGENT_STUB, Program));
        QFile::setPermissions(Program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        P.start(Program, QStringList{"agent", "--socket", Socket, "--client", OwnProgram()} + AExtra);
        EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(Socket); }, 5000));
    }
    ~TRealAgent()
    {
        P.kill();
        P.waitForFinished(3000);
    }
};

// A server in this process that answers each request with what AAnswer writes.
struct TFakeAgent {
    QTemporaryDir Dir;
    QString Socket;
    TLocalServer Server;
    std::thread Thread;
    QByteArray FirstBytes;  // what the client sent first, up to 4 bytes

    explicit TFakeAgent(std::function<void(TLocalSocket &)> AAnswer)
    {
        Socket = Dir.filePath("KelvorDesk-fake");
        QString Why;
        EXPECT_EQ(Server.Listen(Socket, Why, lkStream), lsListening) << Why.toStdString();
        Thread = std::thread([this, AAnswer] {
            if (LocalWaitReadable({Server.Fd()}, 5000) != 0)
                return;
            auto Sock = Server.Accept();
            if (!Sock)
                return;
            char Head[4];
            if (Sock->ReadExact(Head, 4, 2000))
                FirstBytes = QByteArray(Head, 4);
            if (FirstBytes.size() == 4) {
                QByteArray Body(int(ReadU32BE(reinterpret_cast<uint8_t *>(Head))), '\0');
                if (Sock->ReadExact(Body.data(), Body.size(), 2000))
                    AAnswer(*Sock);
            }
            // Held open until the client is done with it.
            char Byte;
            Sock->ReadExact(&Byte, 1, 15000);
        });
    }
    ~TFakeAgent()
    {
        if (Thread.joinable())
            Thread.join();
    }
};

void Send(TLocalSocket &ASock, const QByteArray &ABytes)
{
    ASock.WriteAll(ABytes.constData(), ABytes.size(), 2000);
}

}  // namespace

TEST(DeskAgentClient, EveryReplyOfARealAgentIsParsed)
{
    TRealAgent Agent;
    TDeskAgentClient Client;
    Client.SetServerProgram(Agent.Program);
    ASSERT_TRUE(Client.Connect(Agent.Socket));
    EXPECT_TRUE(Client.Connected());

    const QList<TDeskRect> Monitors = Client.Monitors();
    ASSERT_EQ(Monitors.size(), 2);
    EXPECT_EQ(Monitors[0], (TDeskRect{0, 0, 320, 240}));
    EXPECT_EQ(Monitors[1], (TDeskRect{320, 0, 480, 120}));

    bool Secure = true;
    qint32 W = 0, H = 0;
    QByteArray Bgra;
    ASSERT_TRUE(Client.Capture(1, Secure, W, H, Bgra));
    EXPECT_FALSE(Secure);
    EXPECT_EQ(W, 160);
    EXPECT_EQ(H, 120);
    ASSERT_EQ(Bgra.size(), 160 * 120 * 4);
    EXPECT_EQ(uint8_t(Bgra[5]), uint8_t(320 * 3 + 5 * 7)) << "the stand-in's pattern";

    // The first frame is a key frame in Annex-B form that ffprobe reads as H.264.
    QByteArray Frame;
    ASSERT_TRUE(Client.Video(0, 15, 1000, false, false, Secure, W, H, Frame));
    EXPECT_EQ(W, 320);
    EXPECT_EQ(H, 240);
    ASSERT_GT(Frame.size(), 4);
    EXPECT_TRUE(Frame.startsWith(QByteArray("\0\0\0\1", 4)) || Frame.startsWith(QByteArray("\0\0\1", 3)));
    const QString Probed = ProbeStream(Frame, "codec_name,width,height");
    if (!Probed.isEmpty()) {
        EXPECT_EQ(Probed, "h264,320,240");
    }
    // An unchanged screen without a key asked: no data, still a success.
    ASSERT_TRUE(Client.Video(0, 15, 1000, false, false, Secure, W, H, Frame));
    EXPECT_TRUE(Frame.isEmpty());

    TRemoteInput Move;
    Move.X = 5;
    Move.Y = 6;
    EXPECT_TRUE(Client.Inject(0, {Move}));
    EXPECT_FALSE(Client.SecureAttention()) << "never sent here";
    EXPECT_TRUE(Client.Connected());
}

TEST(DeskAgentClient, AWrongServerIsRefusedBeforeAnythingIsSent)
{
    TFakeAgent Fake([](TLocalSocket &) {});
    TDeskAgentClient Client;  // expects the kelvor-service beside this test program
    QElapsedTimer Timer;
    Timer.start();
    EXPECT_FALSE(Client.Connect(Fake.Socket));
    EXPECT_FALSE(Client.Connected());
    EXPECT_FALSE(Client.SecureAttention());
    Fake.Thread.join();
    EXPECT_TRUE(Fake.FirstBytes.isEmpty()) << "nothing reached the wrong server";

    // No socket at all: three immediate failures.
    TDeskAgentClient Nobody;
    Timer.restart();
    EXPECT_FALSE(Nobody.Connect(QDir::temp().filePath("KelvorDesk-none-" + QString::number(getpid()))));
    EXPECT_LT(Timer.elapsed(), 1000);
}

TEST(DeskAgentClient, HostileRepliesFailAndCloseAsTheyShould)
{
    struct TCase {
        const char *Name;
        std::function<void(TLocalSocket &)> Answer;
        bool StaysConnected;
    };
    const TCase Cases[] = {
        {"length 268,435,457", [](TLocalSocket &S) { Send(S, U32(268435457)); }, false},
        {"negative length", [](TLocalSocket &S) { Send(S, U32(0xFFFFFFF0)); }, false},
        {"closed mid-reply", [](TLocalSocket &S) { Send(S, U32(100) + QByteArray(40, 'x')); S.Close(); }, false},
        // A complete reply that announces more than it holds, or 65,536 x 65,536 (0 bytes in 32
        // bits): refused, the connection kept.
        {"65,536 x 65,536", [](TLocalSocket &S) {
             Send(S, U32(14) + QByteArray("\0\1", 2) + U32(65536) + U32(65536) + U32(0));
         }, true},
        {"short picture", [](TLocalSocket &S) {
             Send(S, U32(14) + QByteArray("\0\1", 2) + U32(2) + U32(2) + U32(0));
         }, true},
    };
    for (const TCase &C : Cases) {
        TFakeAgent Fake(C.Answer);
        TDeskAgentClient Client;
        Client.SetServerProgram(OwnProgram());
        ASSERT_TRUE(Client.Connect(Fake.Socket)) << C.Name;
        bool Secure;
        qint32 W, H;
        QByteArray Bgra;
        EXPECT_FALSE(Client.Capture(0, Secure, W, H, Bgra)) << C.Name;
        EXPECT_TRUE(Bgra.isEmpty()) << C.Name;
        EXPECT_EQ(Client.Connected(), C.StaysConnected) << C.Name;
        Client.Close();
    }
}

TEST(DeskAgentClient, AKilledOrSilentAgentGivesFalse)
{
    {
        TRealAgent Agent({"--stall-ms", "3000"});
        TDeskAgentClient Client;
        Client.SetServerProgram(Agent.Program);
        ASSERT_TRUE(Client.Connect(Agent.Socket));
        std::thread Killer([&] {
            QThread::msleep(500);
            kill(pid_t(Agent.P.processId()), SIGKILL);
        });
        bool Secure;
        qint32 W, H;
        QByteArray Bgra;
        QElapsedTimer Timer;
        Timer.start();
        EXPECT_FALSE(Client.Capture(0, Secure, W, H, Bgra));
        EXPECT_LT(Timer.elapsed(), 2500);
        EXPECT_FALSE(Client.Connected());
        Killer.join();
    }
    TRealAgent Agent({"--stall-ms", "15000"});
    TDeskAgentClient Client;
    Client.SetServerProgram(Agent.Program);
    ASSERT_TRUE(Client.Connect(Agent.Socket));
    bool Secure;
    qint32 W, H;
    QByteArray Frame;
    QElapsedTimer Timer;
    Timer.start();
    EXPECT_FALSE(Client.Video(0, 15, 1000, true, false, Secure, W, H, Frame));
    EXPECT_GE(Timer.elapsed(), 9500);
    EXPECT_LT(Timer.elapsed(), 14000);
    EXPECT_FALSE(Client.Connected());
}

TEST(DeskAgentClient, RepliesAreParsedWithinTheirBounds)
{
    bool Secure;
    qint32 W, H;
    QByteArray Bytes;
    // A picture reply of exactly 10 bytes: false, but the flag and size are told.
    EXPECT_FALSE(ParseAgentPicture(QByteArray("\1\1", 2) + U32(3) + U32(2), Secure, W, H, Bytes));
    EXPECT_TRUE(Secure);
    EXPECT_EQ(W, 3);
    EXPECT_EQ(H, 2);
    struct TSide { quint32 W, H; };
    for (const TSide S : {TSide{0, 1}, TSide{1, 16385}, TSide{0xFFFFFFFF, 1}, TSide{65536, 65536}})
        EXPECT_FALSE(ParseAgentPicture(QByteArray("\0\1", 2) + U32(S.W) + U32(S.H) + QByteArray(64, 'p'),
                                       Secure, W, H, Bytes))
            << S.W << "x" << S.H;
    EXPECT_TRUE(ParseAgentPicture(QByteArray("\0\1", 2) + U32(2) + U32(1) + QByteArray(8, 'p'), Secure, W, H, Bytes));
    EXPECT_EQ(Bytes, QByteArray(8, 'p'));

    // A video reply of exactly 11 bytes: the ok byte, no data; 10 bytes: false.
    EXPECT_TRUE(ParseAgentVideo(QByteArray("\0\1", 2) + U32(4) + U32(4) + QByteArray(1, '\1'), Secure, W, H, Bytes));
    EXPECT_TRUE(Bytes.isEmpty());
    EXPECT_FALSE(ParseAgentVideo(QByteArray("\0\1", 2) + U32(4) + U32(4), Secure, W, H, Bytes));
    EXPECT_TRUE(ParseAgentVideo(QByteArray("\0\1", 2) + U32(4) + U32(4) + QByteArray("\0abc", 4), Secure, W, H, Bytes));
    EXPECT_EQ(Bytes, "abc");

    // Monitors: a count of 3 with 40 bytes, or below zero, gives none.
    EXPECT_TRUE(ParseAgentMonitors(U32(3) + QByteArray(36, '\0')).isEmpty());
    EXPECT_TRUE(ParseAgentMonitors(U32(0x80000000) + QByteArray(64, '\0')).isEmpty());
    EXPECT_TRUE(ParseAgentMonitors(QByteArray(3, '\0')).isEmpty());
    const QList<TDeskRect> One = ParseAgentMonitors(U32(1) + U32(quint32(-1920)) + U32(0) + U32(0) + U32(1080));
    ASSERT_EQ(One.size(), 1);
    EXPECT_EQ(One[0], (TDeskRect{-1920, 0, 0, 1080}));
}

TEST(DeskAgentClient, ClipboardNeedsAGuiApplication)
{
    QString Text = "left";
    EXPECT_FALSE(GetClipboardText(Text));
    EXPECT_TRUE(Text.isEmpty());
    EXPECT_FALSE(SetClipboardText("x"));
}
