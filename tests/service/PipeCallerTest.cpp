// What the service learns of a caller: its account, program file and the four environment
// variables the desktop agent may get; nothing of a process that ended before it was looked at,
// since its pid may already be another's. And the strict numbers and trimmed words of requests.
#include "service/UKelvorSvc.h"
#include "service/UQuarnOutSetting.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cstring>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A message of one byte with room for one descriptor (SCM_RIGHTS), for both ends.
struct TFdMessage {
    char Byte = 0;
    iovec Io{&Byte, 1};
    alignas(cmsghdr) char Control[CMSG_SPACE(sizeof(int))] = {};
    msghdr Msg{};
    TFdMessage()
    {
        Msg.msg_iov = &Io;
        Msg.msg_iovlen = 1;
        Msg.msg_control = Control;
        Msg.msg_controllen = sizeof Control;
    }
    TFdMessage(const TFdMessage &) = delete;  // Msg points into itself

    void Put(int AFd)
    {
        cmsghdr *C = CMSG_FIRSTHDR(&Msg);
        C->cmsg_level = SOL_SOCKET;
        C->cmsg_type = SCM_RIGHTS;
        C->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(C), &AFd, sizeof(int));
    }
    int Fd() const
    {
        int Fd = -1;
        memcpy(&Fd, CMSG_DATA(CMSG_FIRSTHDR(&Msg)), sizeof(int));
        return Fd;
    }
};

}  // namespace

TEST(PipeCaller, ALiveCallerIsReadWithItsSessionVariablesOnly)
{
    int Pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, Pair), 0);
    TPipeRequest Request;
    ReadPipeCaller(Pair[0], Request);
    EXPECT_EQ(Request.ClientUid, qint64(geteuid()));
    EXPECT_EQ(Request.Session, geteuid());
    EXPECT_EQ(Request.ClientPid, quint32(getpid()));
    EXPECT_EQ(Request.ClientImage, QFile::symLinkTarget("/proc/self/exe"));
    EXPECT_FALSE(Request.ClientUser.isEmpty());
    // Of this process's environment as it started, exactly the four session variables.
    QFile Environ("/proc/self/environ");
    ASSERT_TRUE(Environ.open(QIODevice::ReadOnly));
    QByteArrayList Expected;
    for (const QByteArray &Entry : Environ.readAll().split('\0'))
        for (const char *Name : {"DISPLAY=", "XAUTHORITY=", "XDG_RUNTIME_DIR=", "XDG_SESSION_ID="})
            if (Entry.startsWith(Name)) Expected << Entry;
    EXPECT_EQ(Request.ClientEnvironment, Expected);
    close(Pair[0]);
    close(Pair[1]);
}

TEST(PipeCaller, ACallerThatEndedLeavesOnlyItsAccount)
{
    int Sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, Sockets), 0);
    // The credentials of a socket are those of its maker; a child makes a connected pair,
    // passes one end back and ends.
    const pid_t Child = fork();
    if (Child == 0) {
        int Inner[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, Inner) != 0) _exit(1);
        TFdMessage Out;
        Out.Put(Inner[0]);
        _exit(sendmsg(Sockets[1], &Out.Msg, 0) == 1 ? 0 : 1);
    }
    TFdMessage In;
    ASSERT_EQ(recvmsg(Sockets[0], &In.Msg, 0), 1);
    const int Fd = In.Fd();
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);  // gone, its pid free for another
    TPipeRequest Request;
    ReadPipeCaller(Fd, Request);
    EXPECT_EQ(Request.ClientUid, qint64(geteuid()));
    EXPECT_EQ(Request.ClientPid, 0u);
    EXPECT_TRUE(Request.ClientImage.isEmpty());
    EXPECT_TRUE(Request.ClientEnvironment.isEmpty());
    close(Fd);
    close(Sockets[0]);
    close(Sockets[1]);
}

TEST(PipeCaller, NumbersAreStrictAndWordsTrimmed)
{
    const struct {
        const char *Text;
        bool Ok;
        qint64 Value;
    } Numbers[] = {
        {"0", true, 0},
        {"-1500", true, -1500},
        {"9223372036854775807", true, 9223372036854775807LL},
        {"-9223372036854775808", true, qint64(-9223372036854775807LL - 1)},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"00000000000000000001", false, 0},  // 20 digits
        {"", false, 0}, {"-", false, 0}, {"+1", false, 0}, {" 1", false, 0}, {"1 ", false, 0},
        {"1e3", false, 0}, {"0x10", false, 0}, {"--1", false, 0}, {"\xd9\xa1", false, 0},  // Arabic-Indic one
    };
    for (const auto &Case : Numbers) {
        qint64 Value = 77;
        EXPECT_EQ(ParseStrictInt64(QString::fromUtf8(Case.Text), Value), Case.Ok) << Case.Text;
        if (Case.Ok) {
            EXPECT_EQ(Value, Case.Value) << Case.Text;
        }
    }
    EXPECT_EQ(TrimControls(QString::fromUtf8("\t \x01 W. Europe Standard Time \x7f\n")), "W. Europe Standard Time");
    TQuarnMode Mode = TQuarnMode::Off;
    EXPECT_TRUE(ParseQuarnMode(" AUTO\r", Mode));
    EXPECT_EQ(Mode, TQuarnMode::Auto);
    EXPECT_EQ(QuarnModeCaption(Mode), "Allow without asking");
    EXPECT_FALSE(ParseQuarnMode("au to", Mode));
}

TEST(PipeCaller, ACallerOfUnknownAccountGetsNoAgentAndNoMode)
{
    TKelvorServiceModule Module;
    TSvcSeams Seams;
    Seams.Folder = "/opt/kelvor/";
    bool Written = false;
    Seams.WriteQuarnMode = [&Written](int) { return Written = true; };
    Module.SetSeams(Seams);
    TPipeRequest Request;
    Request.ClientImage = "/opt/kelvor/kelvor";
    Request.ClientEnvironment = {"XDG_RUNTIME_DIR=/run/user/0"};
    Request.Text = "DESKAGENT";
    EXPECT_EQ(Module.HandleRequest(Request), "ERR\tThe remote-help agent is only for root and the user of an active local session");
    Request.Text = "QUARNMODE\toff";
    EXPECT_EQ(Module.HandleRequest(Request), "ERR\tonly root may change this");
    EXPECT_FALSE(Written);
    Request.ClientUid = 0;
    EXPECT_EQ(Module.HandleRequest(Request), "OK\toff");
    EXPECT_TRUE(Written);
    Request.ClientImage = "/opt/kelvor/kelvor (deleted)";  // a replaced program file
    EXPECT_EQ(Module.HandleRequest(Request), "ERR\tthe Kelvor Service only works for Kelvor from /opt/kelvor/");
}
