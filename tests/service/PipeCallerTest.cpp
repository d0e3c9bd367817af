// What the service learns of a caller: its account, program file and, asked for apart, the four
// environment variables the desktop agent may get; nothing of a process that ended before it was
// looked at, since its pid may already be another's. And the strict numbers and trimmed words of
// requests.
#include "service/UKelvorSvc.h"
#include "service/UQuarnOutSetting.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <fcntl.h>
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
    EXPECT_TRUE(Request.ClientEnvironment.isEmpty()) << "the environment is read only when asked for";
    // Of this process's environment as it started, exactly the four session variables.
    ReadCallerEnvironment(Request);
    QFile Environ("/proc/self/environ");
    ASSERT_TRUE(Environ.open(QIODevice::ReadOnly));
    QByteArrayList Expected;
    for (const char *Name : {"DISPLAY=", "XAUTHORITY=", "XDG_RUNTIME_DIR=", "XDG_SESSION_ID="})
        for (const QByteArray &Entry : Environ.readAll().split('\0'))
            if (Entry.startsWith(Name)) {
                Expected << Entry;
                break;
            }
    EXPECT_EQ(Request.ClientEnvironment, Expected);
    close(Pair[0]);
    close(Pair[1]);
}

// Of a caller's environment only the head counts: a name is found where an entry begins, the
// first of two wins, and one beyond the head, or an entry the head cuts, is missing; once the
// caller has ended nothing is. The caller is a child that made the socket and then runs a shell
// with that environment (exec keeps its pid).
TEST(PipeCaller, OnlyTheHeadOfACallersEnvironmentCounts)
{
    std::vector<QByteArray> Entries = {"DISPLAY=:7", "NOT_XDG_RUNTIME_DIR=/wrong"};
    for (int I = 0; I < 1500; ++I) Entries.push_back("x");  // one-byte entries
    Entries.insert(Entries.end(), {"XDG_RUNTIME_DIR=/run/user/7", "DISPLAY=:8", QByteArray(30000, 'p'),
                                   "XAUTHORITY=/" + QByteArray(CallerEnvironmentBytes, 'a'), "XDG_SESSION_ID=9"});
    std::vector<char *> Environment;
    for (QByteArray &Entry : Entries) Environment.push_back(Entry.data());
    Environment.push_back(nullptr);
    char Sh[] = "sh", Dash[] = "-c", Script[] = "echo ready; read x";
    char *const Argv[] = {Sh, Dash, Script, nullptr};

    int Sockets[2], In[2], Out[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, Sockets), 0);
    ASSERT_EQ(pipe2(In, O_CLOEXEC), 0);  // the shell keeps only what it is given as 0 and 1
    ASSERT_EQ(pipe2(Out, O_CLOEXEC), 0);
    const pid_t Child = fork();
    if (Child == 0) {  // system calls only: the parent has threads
        int Inner[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, Inner) != 0) _exit(1);
        TFdMessage Message;
        Message.Put(Inner[0]);
        if (sendmsg(Sockets[1], &Message.Msg, 0) != 1 || dup2(In[0], 0) < 0 || dup2(Out[1], 1) < 0) _exit(1);
        execve("/bin/sh", Argv, Environment.data());
        _exit(127);
    }
    close(In[0]);
    close(Out[1]);
    TFdMessage Message;
    ASSERT_EQ(recvmsg(Sockets[0], &Message.Msg, 0), 1);
    const int Fd = Message.Fd();
    char Ready[6] = {};
    ASSERT_EQ(read(Out[0], Ready, 6), 6);  // the shell runs: its environment is the one above
    TPipeRequest Request;
    ReadPipeCaller(Fd, Request);
    ASSERT_EQ(Request.ClientPid, quint32(Child));
    TPipeRequest Later = Request;
    ReadCallerEnvironment(Request);
    EXPECT_EQ(Request.ClientEnvironment, QByteArrayList({"DISPLAY=:7", "XDG_RUNTIME_DIR=/run/user/7"}));

    close(In[1]);  // the shell ends
    ASSERT_EQ(waitpid(Child, nullptr, 0), Child);
    ReadCallerEnvironment(Later);
    EXPECT_TRUE(Later.ClientEnvironment.isEmpty());
    for (int F : {Fd, Out[0], Sockets[0], Sockets[1]}) close(F);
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
