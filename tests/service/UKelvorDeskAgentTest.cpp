// The desktop agent: its requests over a stand-in desktop and encoder, the framing on a real
// socket, who it serves, and the agent as a process (idle end, no runtime folder).
#include "service/UKelvorDeskAgent.h"
#include "tests/service/DeskAgentStubs.h"

#include "platform/localsocket.h"
#include "tests/support/WaitFor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray U32(quint32 AValue)
{
    QByteArray B(4, '\0');
    WriteU32BE(B, 0, AValue);
    return B;
}

QByteArray Pic(qint32 AMonitor)
{
    return "C" + U32(quint32(AMonitor));
}

QByteArray Vid(qint32 AMonitor, qint32 AFps, qint32 AKbps, bool AKey, int AGrey = -1)
{
    QByteArray R = "V" + U32(quint32(AMonitor)) + U32(quint32(AFps)) + U32(quint32(AKbps));
    R.append(char(AKey ? 1 : 0));
    if (AGrey >= 0)
        R.append(char(AGrey));
    return R;
}

QByteArray Inputs(const QList<TRemoteInput> &AList)
{
    return "I" + U32(1) + EncodeInputs(AList);
}

QString OwnProgram()
{
    return LocalProcessProgramFile(getpid());
}

// Sends one framed request; the reply, or nothing when the agent closed the connection.
std::optional<QByteArray> Exchange(TLocalSocket &ASock, const QByteArray &AFrame)
{
    uint8_t Head[4];
    if (!ASock.WriteAll(AFrame.constData(), AFrame.size(), 3000)
        || !ASock.ReadExact(reinterpret_cast<char *>(Head), 4, 5000))
        return std::nullopt;
    QByteArray Reply(int(ReadU32BE(Head)), '\0');
    if (!ASock.ReadExact(Reply.data(), Reply.size(), 5000))
        return std::nullopt;
    return Reply;
}

QByteArray Framed(const QByteArray &ABody)
{
    return U32(quint32(ABody.size())) + ABody;
}

std::unique_ptr<TLocalSocket> ConnectStream(const QString &APath)
{
    QString Why;
    auto Sock = TLocalSocket::Connect(APath, Why, lkStream, 3000);
    EXPECT_TRUE(Sock) << Why.toStdString();
    return Sock;
}

// True when the other end closed without sending anything.
bool ClosedSilently(TLocalSocket &ASock)
{
    char Byte;
    QElapsedTimer Timer;
    Timer.start();
    return !ASock.ReadExact(&Byte, 1, 3000) && Timer.elapsed() < 2500;
}

}  // namespace

TEST(DeskAgent, RequestsAnswerAsTheTableSays)
{
    auto State = std::make_shared<TStubDeskState>();
    TAgentThread Agent(StubDeskAgentSeam(State), QString(), QString());
    const TDeskRect Primary = State->Monitors[0], Second = State->Monitors[1];

    // Monitor list, primary first.
    const QByteArray M = Agent.HandleRequest("M");
    ASSERT_EQ(M.size(), 4 + 2 * 16);
    EXPECT_EQ(ReadU32BE(M, 0), 2u);
    EXPECT_EQ(qint32(ReadU32BE(M, 4 + 8)), Primary.Right);
    EXPECT_EQ(qint32(ReadU32BE(M, 20)), Second.Left);

    // Pictures: the pattern of the monitor asked; indexes outside the list take the primary.
    struct TCase { qint32 Index; TDeskRect Want; };
    for (const TCase &C : {TCase{0, Primary}, TCase{1, Second}, TCase{7, Primary}, TCase{-1, Primary}}) {
        const QByteArray R = Agent.HandleRequest(Pic(C.Index));
        ASSERT_EQ(R.size(), 10 + qint64(C.Want.Width()) * C.Want.Height() * 4) << C.Index;
        EXPECT_EQ(R[0], 0) << "not secure";
        EXPECT_EQ(R[1], 1) << "ok";
        EXPECT_EQ(qint32(ReadU32BE(R, 2)), C.Want.Width());
        EXPECT_EQ(qint32(ReadU32BE(R, 6)), C.Want.Height());
        EXPECT_EQ(State->LastGrab, C.Want) << C.Index;
        EXPECT_EQ(uint8_t(R[10 + 1001]), StubPatternByte(C.Want, 0, 1001));
    }
    State->Secure = true;
    EXPECT_EQ(Agent.HandleRequest(Pic(0))[0], 1) << "the locked session shows in the reply";
    State->Secure = false;

    // Short and unknown requests get an empty reply; S is never sent here.
    for (const QByteArray &Short : {QByteArray("C\0\0\0", 4), Vid(0, 15, 2000, false).left(13),
                                    QByteArray("I\0\0\0", 4), QByteArray("X"), QByteArray("m")})
        EXPECT_TRUE(Agent.HandleRequest(Short).isEmpty()) << Short.toHex().toStdString();
    EXPECT_EQ(Agent.HandleRequest("S"), QByteArray(1, '\0'));
    EXPECT_EQ(Agent.HandleRequest("Sxyz"), QByteArray(1, '\0'));
}

TEST(DeskAgent, VideoBuildsKeyFramesAndRebuildsOnNewSettings)
{
    auto State = std::make_shared<TStubDeskState>();
    TAgentThread Agent(StubDeskAgentSeam(State), QString(), QString());
    const TDeskRect Primary = State->Monitors[0];
    auto KeyByte = [](const QByteArray &R) { return R.size() > 10 ? int(R[10]) : -1; };

    // The first frame is a key frame whatever was asked; 14 bytes are served without grey.
    QByteArray R = Agent.HandleRequest(Vid(0, 15, 2000, false));
    ASSERT_GT(R.size(), 11);
    EXPECT_EQ(R[1], 1);
    EXPECT_EQ(KeyByte(R), 1);
    EXPECT_EQ(State->EncodersMade, 1);
    EXPECT_EQ(State->Encoded.last(),
              QString("320x240 15 2000 key=1 first=%1").arg(StubPatternByte(Primary, 0, 0)));
    // Unchanged, no key asked: exactly 11 bytes, key byte 0, nothing encoded.
    R = Agent.HandleRequest(Vid(0, 15, 2000, false));
    EXPECT_EQ(R.size(), 11);
    EXPECT_EQ(R[1], 1);
    EXPECT_EQ(KeyByte(R), 0);
    EXPECT_EQ(State->Encoded.size(), 1);
    // Unchanged but a key asked: encoded as a key frame.
    R = Agent.HandleRequest(Vid(0, 15, 2000, true));
    EXPECT_GT(R.size(), 11);
    EXPECT_EQ(KeyByte(R), 1);
    // A changed screen: a frame without a key.
    ++State->Generation;
    R = Agent.HandleRequest(Vid(0, 15, 2000, false));
    EXPECT_GT(R.size(), 11);
    EXPECT_EQ(KeyByte(R), 0);
    EXPECT_TRUE(State->Encoded.last().endsWith(QString("key=0 first=%1").arg(StubPatternByte(Primary, 1, 0))));
    // New pictures per second, new bit rate, another size: each a rebuild with a key frame.
    struct TCase { QByteArray Request; QString Size; };
    const TCase Rebuilds[] = {{Vid(0, 30, 2000, false), "320x240 30 2000"},
                              {Vid(0, 30, 900, false), "320x240 30 900"},
                              {Vid(1, 30, 900, false), "160x120 30 900"}};
    int Made = State->EncodersMade;
    for (const TCase &C : Rebuilds) {
        R = Agent.HandleRequest(C.Request);
        EXPECT_EQ(KeyByte(R), 1) << C.Size.toStdString();
        EXPECT_EQ(State->EncodersMade, ++Made);
        EXPECT_TRUE(State->Encoded.last().startsWith(C.Size + " key=1")) << State->Encoded.last().toStdString();
    }
    // Grey wanted (15th byte): the encoder gets the grey picture.
    R = Agent.HandleRequest(Vid(1, 30, 900, true, 1));
    uint8_t Pixel[4] = {StubPatternByte(State->Monitors[1], 1, 0), StubPatternByte(State->Monitors[1], 1, 1),
                        StubPatternByte(State->Monitors[1], 1, 2), StubPatternByte(State->Monitors[1], 1, 3)};
    GreyBgra(Pixel, 1);
    EXPECT_TRUE(State->Encoded.last().endsWith(QString("first=%1").arg(Pixel[0])));
    // An encoder failure answers ok 0; the next request builds a new encoder.
    State->FailEncoder = true;
    R = Agent.HandleRequest(Vid(1, 30, 900, true));
    ASSERT_EQ(R.size(), 11);
    EXPECT_EQ(R[1], 0);
    State->FailEncoder = false;
    R = Agent.HandleRequest(Vid(1, 30, 900, false));
    EXPECT_EQ(R[1], 1);
    EXPECT_EQ(KeyByte(R), 1);
    EXPECT_EQ(State->EncodersMade, Made + 1);
}

TEST(DeskAgent, InputIsInjectedOnlyFromAWholeList)
{
    auto State = std::make_shared<TStubDeskState>();
    TAgentThread Agent(StubDeskAgentSeam(State), QString(), QString());
    TRemoteInput Move;
    Move.Kind = 0;
    Move.X = 10;
    Move.Y = 500;  // below the second monitor: clamped into it
    TRemoteInput Click;
    Click.Kind = 1;
    Click.Button = 1;
    Click.Down = true;
    EXPECT_EQ(Agent.HandleRequest(Inputs({Move, Click})), QByteArray(1, '\1'));
    EXPECT_EQ(State->Injected, QList<QString>({"move 330 119", "move 320 0", "button 3 down"}));

    State->Injected.clear();
    const QByteArray Whole = EncodeInputs({Move, Click});
    QList<TRemoteInput> TooMany(KMaxRemoteInputs + 1, Move);
    const QByteArray Bad[] = {
        "I" + U32(1) + Whole.left(Whole.size() - 1),          // shorter than announced
        "I" + U32(1) + EncodeInputs(TooMany),                 // 10,001 records
        "I" + U32(1) + U32(0xFFFFFFFF),                       // a count below zero
    };
    for (const QByteArray &B : Bad)
        EXPECT_EQ(Agent.HandleRequest(B), QByteArray(1, '\1'));
    EXPECT_TRUE(State->Injected.isEmpty());
}

TEST(DeskAgent, BadLengthsEndTheConnectionAndTheNextClientIsServed)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("KelvorDesk-test");
    auto State = std::make_shared<TStubDeskState>();
    TAgentThread Agent(StubDeskAgentSeam(State), Path, OwnProgram());
    Agent.Start();
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(Path); }));

    for (const quint32 Length : {0u, 16777217u, 0x80000000u}) {
        auto Sock = ConnectStream(Path);
        ASSERT_TRUE(Sock);
        // Several requests on one connection, answered in order.
        EXPECT_EQ(Exchange(*Sock, Framed("S")), QByteArray(1, '\0'));
        EXPECT_EQ(Exchange(*Sock, Framed("M")).value_or("").size(), 36);
        EXPECT_EQ(Exchange(*Sock, Framed("Q")), QByteArray());
        ASSERT_TRUE(Sock->WriteAll(U32(Length).constData(), 4, 1000));
        EXPECT_TRUE(ClosedSilently(*Sock)) << Length;
    }
    // A request of the largest length is read in full and answered.
    auto Sock = ConnectStream(Path);
    ASSERT_TRUE(Sock);
    QByteArray Big(16777216, 'M');
    EXPECT_EQ(Exchange(*Sock, Framed(Big)).value_or("").size(), 36);
    EXPECT_FALSE(Agent.Finished());
}

TEST(DeskAgent, OnlyTheExpectedProgramIsServed)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("KelvorDesk-test");
    auto State = std::make_shared<TStubDeskState>();
    TAgentThread Agent(StubDeskAgentSeam(State), Path, Dir.filePath("kelvor"));
    Agent.Start();
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(Path); }));
    const qint64 Before = Agent.LastActivity();
    QThread::msleep(20);
    auto Sock = ConnectStream(Path);
    ASSERT_TRUE(Sock);
    // The agent may have closed the connection already, so the write itself may fail.
    Sock->WriteAll(Framed("S").constData(), 5, 1000);
    EXPECT_TRUE(ClosedSilently(*Sock)) << "this program is not the kelvor the agent serves";
    EXPECT_GT(Agent.LastActivity(), Before) << "a connection counts as activity";
    EXPECT_EQ(State->Grabs, 0);
}

// --- the agent as a process ---------------------------------------------------------------

namespace {

// A copy of the stand-in agent program under AName in AFolder.
QString CopyStub(const QString &AFolder, const QString &AName)
{
    const QString To = AFolder + "/" + AName;
    QFile::remove(To);
    EXPECT_TRUE(QFile::copy(KELVOR_DESKAGENT_STUB, To));
    QFile::setPermissions(To, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                  | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    return To;
}

// Runs AProgram (optionally through setpriv as nobody) as the stub's client; its output line.
QString RunStubClient(const QString &AProgram, const QString &ASocket, bool AAsNobody = false)
{
    QProcess P;
    QStringList Args = {"client", ASocket, "53"};  // "S"
    if (AAsNobody) {
        Args.prepend(AProgram);
        Args = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + Args;
        P.start("setpriv", Args);
    } else {
        P.start(AProgram, Args);
    }
    P.waitForFinished(15000);
    return QString::fromLocal8Bit(P.readAllStandardOutput()).trimmed();
}

struct TAgentProcess {
    QProcess P;
    ~TAgentProcess()
    {
        if (P.state() != QProcess::NotRunning) {
            P.kill();
            P.waitForFinished(3000);
        }
    }
};

}  // namespace

TEST(DeskAgentProcess, ServesTheKelvorBesideItOfItsOwnAccountOnly)
{
    QTemporaryDir Dir, Other;
    chmod(QFile::encodeName(Dir.path()).constData(), 0755);
    chmod(QFile::encodeName(Other.path()).constData(), 0755);
    const QString Agent = CopyStub(Dir.path(), "kelvor-service");
    const QString Kelvor = CopyStub(Dir.path(), "kelvor");
    const QString Renamed = CopyStub(Dir.path(), "kelvor-other");
    const QString Elsewhere = CopyStub(Other.path(), "kelvor");
    const QString Socket = Dir.filePath("KelvorDesk-test");
    TAgentProcess A;
    A.P.start(Agent, {"agent", "--socket", Socket});
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(Socket); }, 5000));

    EXPECT_EQ(RunStubClient(Kelvor, Socket), "reply 00");
    EXPECT_EQ(RunStubClient(Renamed, Socket), "closed") << "not named kelvor";
    EXPECT_EQ(RunStubClient(Elsewhere, Socket), "closed") << "a kelvor of another folder";
    // Another account reaches the socket only when its rights are widened, as here; the agent
    // drops it all the same, while the same program of the agent's own account is served.
    if (getuid() == 0) {
        chmod(QFile::encodeName(Socket).constData(), 0666);
        EXPECT_EQ(RunStubClient(Kelvor, Socket, true), "closed") << "a client of another uid";
        EXPECT_EQ(RunStubClient(Kelvor, Socket), "reply 00");
    }
    EXPECT_EQ(A.P.state(), QProcess::Running);
}

TEST(DeskAgentProcess, EndsWhenIdleAndRefusesWithoutARuntimeFolder)
{
    QTemporaryDir Dir;
    const QString Socket = Dir.filePath("KelvorDesk-test");
    TAgentProcess A;
    QElapsedTimer Timer;
    Timer.start();
    A.P.start(KELVOR_DESKAGENT_STUB, {"agent", "--socket", Socket, "--client", OwnProgram(), "--idle-ms",
                                      "1500", "--watch-ms", "100"});
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(Socket); }, 5000));
    // Activity keeps it: a connection and a request near the end of the idle time.
    QThread::msleep(1000);
    {
        auto Sock = ConnectStream(Socket);
        ASSERT_TRUE(Sock);
        EXPECT_EQ(Exchange(*Sock, Framed("S")), QByteArray(1, '\0'));
    }
    QThread::msleep(1000);
    EXPECT_EQ(A.P.state(), QProcess::Running) << "activity at 1 s keeps it past 1.5 s";
    ASSERT_TRUE(A.P.waitForFinished(5000));
    EXPECT_EQ(A.P.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(A.P.exitCode(), 0);
    EXPECT_GE(Timer.elapsed(), 2400);
    EXPECT_FALSE(QFileInfo::exists(Socket)) << "the socket goes with the agent";

    // No runtime folder, or one that others can enter: a clear refusal, no socket anywhere.
    QTemporaryDir Open;
    chmod(QFile::encodeName(Open.path()).constData(), 0755);
    QStringList Programs = {KELVOR_DESKAGENT_STUB};
#ifdef KELVOR_SERVICE_BIN
    Programs << KELVOR_SERVICE_BIN;
#endif
    for (const QString &Program : Programs) {
        for (const QString &Runtime : {QString(), Open.path()}) {
            QProcess P;
            QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
            Env.remove("XDG_RUNTIME_DIR");
            if (!Runtime.isEmpty())
                Env.insert("XDG_RUNTIME_DIR", Runtime);
            P.setProcessEnvironment(Env);
            P.start(Program, {Program == KELVOR_DESKAGENT_STUB ? "agent" : "/agent"});
            ASSERT_TRUE(P.waitForFinished(5000));
            EXPECT_EQ(P.exitCode(), 1) << Program.toStdString();
            const QString Err = QString::fromLocal8Bit(P.readAllStandardError());
            EXPECT_TRUE(Err.contains(Runtime.isEmpty() ? "XDG_RUNTIME_DIR is not set" : "not this account's alone"))
                << Err.toStdString();
        }
    }
    EXPECT_TRUE(QDir(Open.path()).isEmpty());
}
