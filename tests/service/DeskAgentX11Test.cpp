// The program's desktop agent, kelvor-service /agent, over the real X11 desktop of an Xvfb of the
// test's own, beside a client named kelvor (the stand-in program's client modes): the monitor, a
// painted pattern byte-exact away from the pointer, H.264 frames that ffprobe reads, the 11-byte
// reply of an unchanged screen, a rebuild on new settings, input, bad lengths, who is served and
// the idle end.
#include "media/URemoteDesk.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/WaitFor.h"
#include "tests/support/XvfbServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/X11Pattern.h"  // Xlib after Qt

namespace {

constexpr int KW = 640, KH = 480, KMonW = 320;  // two monitors side by side

QByteArray U32(quint32 AValue)
{
    QByteArray B(4, '\0');
    WriteU32BE(B, 0, AValue);
    return B;
}

QByteArray VideoRequest(qint32 AFps, bool AKey)
{
    QByteArray R = "V" + U32(0) + U32(quint32(AFps)) + U32(1000);
    R.append(char(AKey ? 1 : 0));
    R.append('\0');
    return R;
}

// Copies AFrom as AName into AFolder, executable by all (the folder is 0755: setpriv's client).
QString CopyProgram(const QString &AFrom, const QString &AFolder, const QString &AName)
{
    const QString To = AFolder + "/" + AName;
    EXPECT_TRUE(QFile::copy(AFrom, To)) << To.toStdString();
    chmod(QFile::encodeName(To).constData(), 0755);
    return To;
}

// An Xvfb, the real program as the agent in a folder with a kelvor beside it, and the user's
// runtime folder of its own.
class DeskAgentX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *Tool : {"Xvfb", "xdotool", "xrandr"})
            if (QStandardPaths::findExecutable(Tool).isEmpty())
                GTEST_SKIP() << Tool << " is not installed";
        QString Why;
        ASSERT_TRUE(FServer.Start(QString("%1x%2x24").arg(KW).arg(KH), Why)) << Why.toStdString();
        FEnv = QProcessEnvironment::systemEnvironment();
        FEnv.insert("DISPLAY", FServer.Display());
        FEnv.insert("XDG_RUNTIME_DIR", FRuntime.path());
        chmod(QFile::encodeName(FDir.path()).constData(), 0755);
        chmod(QFile::encodeName(FRuntime.path()).constData(), 0700);
        FAgentProgram = CopyProgram(KELVOR_SERVICE_BIN, FDir.path(), "kelvor-service");
        FKelvor = CopyProgram(KELVOR_DESKAGENT_STUB, FDir.path(), "kelvor");
        FSocket = FRuntime.filePath("KelvorDesk-" + QString::number(getuid()));
    }
    void TearDown() override
    {
        for (QProcess *P : {&FTalk, &FAgent})
            if (P->state() != QProcess::NotRunning) {
                P->kill();
                P->waitForFinished(3000);
            }
        FServer.Stop();
    }

    void StartAgent(int AIdleMs = 0)
    {
        QProcessEnvironment Env = FEnv;
        if (AIdleMs > 0)
            Env.insert("KELVOR_AGENT_IDLE_MS", QString::number(AIdleMs));
        FAgent.setProcessEnvironment(Env);
        FAgent.start(FAgentProgram, {"/agent"});
        ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(FSocket); }, 5000))
            << FAgent.readAllStandardError().toStdString();
    }

    QString Tool(const QString &AProgram, const QStringList &AArgs)
    {
        QProcess P;
        P.setProcessEnvironment(FEnv);
        P.start(AProgram, AArgs);
        P.closeWriteChannel();  // nothing on stdin: the talk mode ends after connecting
        P.waitForFinished(20000);
        return QString::fromLocal8Bit(P.readAllStandardOutput()).trimmed();
    }
    // One bare exchange by AProgram's client mode: "reply <hex>" or "closed".
    QString Bare(const QString &AProgram, const QByteArray &ARequest)
    {
        return Tool(AProgram, {"client", FSocket, QString::fromLatin1(ARequest)});
    }

    // Kelvor's client in the kelvor beside the agent, one command and its answer at a time.
    void StartTalk()
    {
        FTalk.setProcessEnvironment(FEnv);
        FTalk.start(FKelvor, {"talk", FSocket, FAgentProgram});
        ASSERT_EQ(Answer(), "connect 1");
    }
    QByteArray Answer()
    {
        QElapsedTimer Timer;
        Timer.start();
        while (!FTalk.canReadLine() && Timer.elapsed() < 20000 && FTalk.state() != QProcess::NotRunning)
            FTalk.waitForReadyRead(200);
        return FTalk.readLine().trimmed();
    }
    QByteArray Say(const QByteArray &ALine)
    {
        FTalk.write(ALine + "\n");
        return Answer();
    }
    // A framed request through the client's exchange: the reply, or "failed".
    QByteArray Transact(const QByteArray &ARequest)
    {
        const QByteArray Out = Say("T " + ARequest.toHex());
        return Out.startsWith("reply") ? QByteArray::fromHex(Out.mid(6)) : Out;
    }

    TXvfbServer FServer;
    QTemporaryDir FDir, FRuntime;
    QProcessEnvironment FEnv;
    QString FAgentProgram, FKelvor, FSocket;
    QProcess FAgent, FTalk;
};

}  // namespace

TEST_F(DeskAgentX11, KelvorsClientSeesAndOperatesTheRealDesktop)
{
    Display *X = XOpenDisplay(FServer.Display().toLocal8Bit().constData());
    ASSERT_NE(X, nullptr);
    const std::vector<uint8_t> Want = PaintRootPattern(X, KW, KH);
    XWarpPointer(X, None, DefaultRootWindow(X), 0, 0, 0, 0, 620, 470);  // out of the rows checked
    XSync(X, False);  // X stays open: the server would reset when its last client left
    ASSERT_TRUE(Tool("xdotool", {"getmouselocation"}).contains("x:620 y:470 "));
    // Two monitors: the primary on the right, listed first.
    Tool("xrandr", {"--setmonitor", "L", "320/80x480/120+0+0", "screen"});
    Tool("xrandr", {"--setmonitor", "*R", "320/80x480/120+320+0", "none"});
    StartAgent();
    StartTalk();

    EXPECT_EQ(Say("M"), "monitors 320,0,640,480 0,0,320,480");
    // The pattern byte for byte in blue, green and red, away from the pointer; monitors 7 and
    // -1 take the primary.
    for (const QByteArray Index : {"0", "7", "-1", "1"}) {
        const QList<QByteArray> Words = Say("C " + Index).split(' ');
        ASSERT_EQ(Words.size(), 6) << Index.toStdString();
        EXPECT_EQ(Words.mid(0, 5), (QList<QByteArray>{"capture", "1", "0", "320", "480"}))
            << "ok; no logind session here, so not locked";
        const QByteArray Bgra = QByteArray::fromHex(Words[5]);
        ASSERT_EQ(Bgra.size(), KMonW * KH * 4);
        const int Left = Index == "1" ? 0 : KMonW;
        int Bad = 0;
        for (int Y = 0; Y < 400; ++Y)
            for (int X = 0; X < KMonW; ++X)
                Bad += std::memcmp(Bgra.constData() + (Y * KMonW + X) * 4, Want.data() + (Y * KW + Left + X) * 4, 3) != 0;
        EXPECT_EQ(Bad, 0) << Index.toStdString();
    }

    // The first frame a key frame of the Main profile; then 11 bytes for an unchanged screen;
    // a new rate rebuilds with a key frame; 13 bytes are too short for a video request.
    QByteArray Reply = Transact(VideoRequest(15, false));
    ASSERT_GT(Reply.size(), 11);
    EXPECT_EQ(Reply.left(11), QByteArray("\0\1", 2) + U32(KMonW) + U32(KH) + "\1");
    const QString Probed = ProbeStream(Reply.mid(11), "codec_name,profile,width,height");
    if (!Probed.isEmpty()) {
        EXPECT_EQ(Probed, "h264,Main,320,480");
    }
    EXPECT_EQ(Transact(VideoRequest(15, false)), QByteArray("\0\1", 2) + U32(KMonW) + U32(KH) + QByteArray(1, '\0'))
        << "an unchanged screen without a key";
    Reply = Transact(VideoRequest(20, false));
    ASSERT_GT(Reply.size(), 11);
    EXPECT_EQ(Reply[10], 1) << "a new rate: a new encoder, a key frame";
    EXPECT_EQ(Transact(VideoRequest(20, false).left(13)), QByteArray()) << "13 bytes: an empty reply";
    EXPECT_EQ(Say("V 0 20 1000 0 0"), "video 1 0 320 480") << "the client's own video request, unchanged";

    // Input lands where the X server says, and the moved pointer counts as a change.
    EXPECT_EQ(Say("I 0 100 120"), "inject 1");
    EXPECT_TRUE(Tool("xdotool", {"getmouselocation"}).contains("x:420 y:120 ")) << "within the primary";
    EXPECT_EQ(Say("I -1 -50 5000"), "inject 1");
    EXPECT_TRUE(Tool("xdotool", {"getmouselocation"}).contains("x:320 y:479 ")) << "clamped into the primary";
    EXPECT_GT(Transact(VideoRequest(20, false)).size(), 11) << "the pointer moved";
    EXPECT_EQ(Say("S"), "attention 0");
    EXPECT_EQ(Say("?"), "connected 1");

    // The agent gone: the next exchange fails and the client is no longer connected.
    FAgent.kill();
    FAgent.waitForFinished(3000);
    EXPECT_EQ(Say("S"), "attention 0");
    EXPECT_EQ(Say("?"), "connected 0");
    XCloseDisplay(X);
}

TEST_F(DeskAgentX11, BadLengthsWrongClientsAndTheIdleEnd)
{
    const qint64 IdleMs = 3000;
    StartAgent(int(IdleMs));
    const QString Monitors = "reply 00000001" + QString("00000000") + "00000000" + "00000280" + "000001e0";  // the screen
    for (const QByteArray Length : {"len:0", "len:16777217"}) {
        EXPECT_EQ(Bare(FKelvor, Length), "closed") << Length.toStdString();
        EXPECT_EQ(Bare(FKelvor, "4d"), Monitors) << "the next client is served";
    }

    // Kelvor's client refuses an agent that is not the kelvor-service beside it.
    EXPECT_EQ(Tool(FKelvor, {"talk", FSocket, FDir.filePath("kelvor-other-service")}), "connect 0");

    // Not named kelvor, a kelvor of another folder, another account: closed without a word.
    QTemporaryDir Other;
    chmod(QFile::encodeName(Other.path()).constData(), 0755);
    EXPECT_EQ(Bare(CopyProgram(KELVOR_DESKAGENT_STUB, FDir.path(), "kelvor-other"), "53"), "closed");
    EXPECT_EQ(Bare(CopyProgram(KELVOR_DESKAGENT_STUB, Other.path(), "kelvor"), "53"), "closed");
    if (getuid() == 0 && !QStandardPaths::findExecutable("setpriv").isEmpty()) {
        // Another account reaches the socket only when the rights are widened, as here.
        chmod(QFile::encodeName(FRuntime.path()).constData(), 0711);
        chmod(QFile::encodeName(FSocket).constData(), 0666);
        EXPECT_EQ(Tool("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", FKelvor, "client", FSocket,
                                   "53"}),
                  "closed")
            << "a client of another uid";
        EXPECT_EQ(Bare(FKelvor, "53"), "reply 00");
    }

    // Idle: a client that connects and stays silent keeps the agent only for the idle time; it
    // is still there shortly before, gone soon after, and the silent client's next exchange
    // fails.
    StartTalk();
    QElapsedTimer Since;
    Since.start();
    QThread::msleep(IdleMs - 1000);
    EXPECT_EQ(FAgent.state(), QProcess::Running);
    ASSERT_TRUE(FAgent.waitForFinished(int(IdleMs) + 3000));
    EXPECT_GE(Since.elapsed(), IdleMs - 100);
    EXPECT_EQ(FAgent.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(FAgent.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(FSocket)) << "the socket goes with the agent";
    EXPECT_EQ(Bare(FKelvor, "53").left(13), "no connection");
    EXPECT_EQ(Say("S"), "attention 0");
    EXPECT_EQ(Say("?"), "connected 0");
}
