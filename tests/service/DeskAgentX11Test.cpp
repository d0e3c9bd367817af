// The desktop agent over the real X11 desktop of an Xvfb of the test's own, asked by Kelvor's
// client: the monitor, a painted pattern byte-exact away from the pointer, H.264 frames that
// ffprobe reads, the 11-byte reply of an unchanged screen, a rebuild on new settings, and input.
#include "assist/URemoteDesk.h"
#include "platform/localsocket.h"
#include "tests/support/WaitFor.h"
#include "tests/support/XvfbServer.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int KW = 640, KH = 480;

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

// Paints a pattern over the root window; the expected BGRA bytes.
QByteArray PaintPattern(Display *AX)
{
    QByteArray Want(KW * KH * 4, '\0');
    char *Data = static_cast<char *>(std::malloc(size_t(Want.size())));
    XImage *Image = XCreateImage(AX, DefaultVisual(AX, 0), 24, ZPixmap, 0, Data, KW, KH, 32, 0);
    for (int Y = 0; Y < KH; ++Y)
        for (int X = 0; X < KW; ++X) {
            const unsigned long R = (X * 7 + Y) & 0xFF, G = (Y * 3 + (X >> 1)) & 0xFF, B = (X ^ (Y * 2)) & 0xFF;
            XPutPixel(Image, X, Y, (R << 16) | (G << 8) | B);
            char *W = Want.data() + (Y * KW + X) * 4;
            W[0] = char(B);
            W[1] = char(G);
            W[2] = char(R);
        }
    XPutImage(AX, DefaultRootWindow(AX), DefaultGC(AX, 0), Image, 0, 0, 0, 0, KW, KH);
    XDestroyImage(Image);
    XSync(AX, False);
    return Want;
}

}  // namespace

TEST(DeskAgentX11, KelvorsClientSeesAndOperatesTheRealDesktop)
{
    for (const char *Tool : {"Xvfb", "xdotool"})
        if (QStandardPaths::findExecutable(Tool).isEmpty())
            GTEST_SKIP() << Tool << " is not installed";
    TXvfbServer Server;
    QString Why;
    ASSERT_TRUE(Server.Start(QString("%1x%2x24").arg(KW).arg(KH), Why)) << Why.toStdString();
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("DISPLAY", Server.Display());
    auto XDoTool = [&](const QStringList &AArgs) {
        QProcess P;
        P.setProcessEnvironment(Env);
        P.start("xdotool", AArgs);
        P.waitForFinished(20000);
        return QString::fromLocal8Bit(P.readAllStandardOutput());
    };
    Display *X = XOpenDisplay(Server.Display().toLocal8Bit().constData());
    ASSERT_NE(X, nullptr);
    const QByteArray Want = PaintPattern(X);
    XWarpPointer(X, None, DefaultRootWindow(X), 0, 0, 0, 0, 620, 470);  // out of the rows checked
    XSync(X, False);
    ASSERT_TRUE(XDoTool({"getmouselocation"}).contains("x:620 y:470 "));

    QTemporaryDir Dir;
    const QString Program = Dir.filePath("kelvor-service");
    const QString Socket = Dir.filePath("KelvorDesk-test");
    ASSERT_TRUE(QFile::copy(KELVOR_DESKAGENT_STUB, Program));
    QFile::setPermissions(Program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess Agent;
    Agent.setProcessEnvironment(Env);
    Agent.start(Program, {"x11", "--socket", Socket, "--client", LocalProcessProgramFile(getpid())});
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(Socket); }, 5000));

    TDeskAgentClient Client;
    Client.SetServerProgram(Program);
    ASSERT_TRUE(Client.Connect(Socket));
    const QList<TDeskRect> Monitors = Client.Monitors();
    ASSERT_EQ(Monitors.size(), 1);
    EXPECT_EQ(Monitors[0], (TDeskRect{0, 0, KW, KH}));

    // The pattern byte for byte in blue, green and red, away from the pointer; monitors 7 and
    // -1 take the only one.
    for (const qint32 Index : {0, 7, -1}) {
        bool Secure = true;
        qint32 W = 0, H = 0;
        QByteArray Bgra;
        ASSERT_TRUE(Client.Capture(Index, Secure, W, H, Bgra)) << Index;
        EXPECT_FALSE(Secure) << "no logind session here: not locked";
        ASSERT_EQ(W, KW);
        ASSERT_EQ(H, KH);
        int Bad = 0;
        for (int I = 0; I < 400 * KW; ++I)
            Bad += std::memcmp(Bgra.constData() + I * 4, Want.constData() + I * 4, 3) != 0;
        int FirstBad = -1;
        for (int I = 0; I < 400 * KW && FirstBad < 0; ++I)
            if (std::memcmp(Bgra.constData() + I * 4, Want.constData() + I * 4, 3) != 0)
                FirstBad = I;
        EXPECT_EQ(Bad, 0) << Index << " first at " << FirstBad % KW << "," << FirstBad / KW << " pointer "
                          << XDoTool({"getmouselocation"}).toStdString();
    }

    // The first frame a key frame of the Main profile; then 11 bytes for an unchanged screen;
    // a new rate rebuilds with a key frame.
    QByteArray Reply;
    ASSERT_TRUE(Client.Transact(VideoRequest(15, false), Reply));
    ASSERT_GT(Reply.size(), 11);
    EXPECT_EQ(Reply[1], 1);
    EXPECT_EQ(Reply[10], 1);
    const QString Ffprobe = QStandardPaths::findExecutable("ffprobe");
    if (!Ffprobe.isEmpty()) {
        QFile F(Dir.filePath("first.h264"));
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write(Reply.mid(11));
        F.close();
        QProcess Probe;
        Probe.start(Ffprobe, {"-v", "error", "-show_entries", "stream=codec_name,profile,width,height", "-of",
                              "csv=p=0", F.fileName()});
        ASSERT_TRUE(Probe.waitForFinished(15000));
        EXPECT_EQ(QString::fromLatin1(Probe.readAllStandardOutput()).trimmed(), "h264,Main,640,480");
    }
    ASSERT_TRUE(Client.Transact(VideoRequest(15, false), Reply));
    EXPECT_EQ(Reply.size(), 11) << "an unchanged screen without a key";
    EXPECT_EQ(Reply[10], 0);
    ASSERT_TRUE(Client.Transact(VideoRequest(20, false), Reply));
    EXPECT_GT(Reply.size(), 11);
    EXPECT_EQ(Reply[10], 1) << "a new rate: a new encoder, a key frame";

    // Input lands where the X server says, and the moved pointer counts as a change.
    TRemoteInput Move;
    Move.X = 100;
    Move.Y = 120;
    EXPECT_TRUE(Client.Inject(0, {Move}));
    EXPECT_TRUE(XDoTool({"getmouselocation"}).contains(QRegularExpression("x:100 y:120 ")));
    ASSERT_TRUE(Client.Transact(VideoRequest(20, false), Reply));
    EXPECT_GT(Reply.size(), 11) << "the pointer moved";
    EXPECT_FALSE(Client.SecureAttention());
    EXPECT_TRUE(Client.Connected());

    Agent.kill();
    Agent.waitForFinished(3000);
    XCloseDisplay(X);
}
