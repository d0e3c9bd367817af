// The companion link's socket thread against a real seqpacket client in this process: each rig
// serves a runtime folder of its own (the single-serving lock lasts as long as the process).

#include "link/UKelvorLinkThread.h"

#include "net/UJson.h"
#include "tests/support/WaitFor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One test's link thread together with what its callbacks recorded. The members the callbacks
// write to are declared before Thread, so on destruction Thread goes first and no callback meets a
// dead list. The callbacks hold a pointer to the rig, so it must not be moved or copied once Start
// has run.
struct TLinkRig {
    QTemporaryDir Dir;
    QObject Context;
    QStringList Logs;
    std::vector<int> Connected, Gone;
    std::vector<qint64> Pids;
    QStringList Images, Hellos;
    std::vector<TLinkPost> Posts;
    // In milliseconds, as the rate limit test shows. Atomic because the test moves it on while the
    // link's Tick callback reads it.
    std::atomic<quint64> FakeNow{100000};
    std::unique_ptr<TKelvorLinkThread> Thread;
    QString Path;

    TKelvorLinkEvents Events()
    {
        TKelvorLinkEvents E;
        E.OnLog = [this](const QString &S) { Logs << S; };
        E.OnConnected = [this](int AId, qint64 APid, const QString &AImage, quint64) {
            Connected.push_back(AId);
            Pids.push_back(APid);
            Images << AImage;
        };
        // Joining the four values with bars lets one comparison check them all; a null name shows
        // as nothing between two bars.
        E.OnHello = [this](int, const QString &AApp, const QString &AVer, const QString &AName, const QString &AToken) {
            Hellos << (AApp + "|" + AVer + "|" + AName + "|" + AToken);
        };
        E.OnPost = [this](int, const TLinkPost &APost) { Posts.push_back(APost); };
        E.OnGone = [this](int AId) { Gone.push_back(AId); };
        return E;
    }
    // With AFakeClock the caller's Tick is replaced by FakeNow, so time stands still until a test
    // moves it. A failed assertion in here ends only Start, not the test that called it.
    void Start(TKelvorLinkTimings ATimings = {}, bool AFakeClock = false)
    {
        if (AFakeClock)
            ATimings.Tick = [this] { return FakeNow.load(); };
        Path = Dir.filePath("KelvorLink-test");
        Thread = std::make_unique<TKelvorLinkThread>(&Context, Events(), Path, std::move(ATimings));
        // The thread opens its socket in its own time; without this wait a Connect right after
        // Start could find no file to connect to.
        ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(Path); }));
    }
    // Null when the connection failed, with the failure already reported, so callers have to check
    // before using the socket.
    std::unique_ptr<TLocalSocket> Connect()
    {
        QString Why;
        auto Sock = TLocalSocket::Connect(Path, Why);
        EXPECT_TRUE(Sock) << Why.toStdString();
        return Sock;
    }
    // Connects and waits for the connected event: the connection's id.
    int ConnectNew(std::unique_ptr<TLocalSocket> &ASock)
    {
        // Counted before connecting: taken afterwards, an event that had already come in would
        // look old and the wait would run out. The 0 returned on failure cannot be mistaken for an
        // id, as ids start at 1.
        const size_t Before = Connected.size();
        ASock = Connect();
        if (!ASock || !WaitFor([&] { return Connected.size() > Before; }))
            return 0;
        return Connected.back();
    }
    // Compares whole lines, so a changed word in a log message shows as a count of 0.
    int CountLogs(const QString &ALine) const { return int(Logs.count(ALine)); }
};

// The next message within AMs; "<none>" when nothing came, "<closed>" when the link closed.
QByteArray Next(TLocalSocket &ASock, int AMs = 3000)
{
    // The one descriptor has index 0, so any other result means that nothing became readable in
    // time. A closed link also counts as readable and is told apart by the failing Receive.
    if (LocalWaitReadable({ASock.Fd()}, AMs) != 0)
        return "<none>";
    QByteArray Got;
    if (!ASock.Receive(Got, 1 << 20))
        return "<closed>";
    return Got;
}

// A reply is matched to its request by order alone. A message left unread from before would be
// taken for this answer, so tests read each welcome first.
QByteArray Ask(TLocalSocket &ASock, const QByteArray &AMessage, int AMs = 3000)
{
    EXPECT_TRUE(ASock.Send(AMessage, 1000));
    return Next(ASock, AMs);
}

// AWhy goes in without JSON escaping, so it must hold no quotes or backslashes. Replies are
// compared byte by byte, which makes the key order and the missing spaces part of the check.
QByteArray Refused(const QString &AWhy)
{
    return QByteArray(R"({"t":"ack","ok":false,"why":")") + AWhy.toUtf8() + "\"}";
}

const QByteArray Accepted = R"({"t":"ack","ok":true})";
// Sent by the tests as the main thread's text and expected back unchanged: the link thread passes
// it on without rewriting it.
const QByteArray Welcome = R"({"t":"welcome","ok":true,"token":"ab","room":""})";

// The approving welcome from the main thread, read by the client.
void Approve(TLinkRig &ARig, TLocalSocket &ASock, int AId)
{
    // The third argument marks the connection as approved, the fourth would close it after this
    // message. The mark takes effect with the writing, so a post is sure to be accepted only after
    // the client has read the welcome.
    ARig.Thread->Send(AId, QString::fromUtf8(Welcome), true, false);
    ASSERT_EQ(Next(ASock), Welcome);
}

}  // namespace

TEST(KelvorLinkThread, PingHelloAndWhatGoesUnanswered)
{
    TLinkRig Rig;
    Rig.Start();
    std::unique_ptr<TLocalSocket> Sock;
    const int Id = Rig.ConnectNew(Sock);
    ASSERT_EQ(Id, 1) << "connection ids start at 1";
    // Client and server are the same process here, so the peer's process id and program file must
    // be our own.
    EXPECT_EQ(Rig.Pids.back(), qint64(getpid()));
    EXPECT_EQ(Rig.Images.back(), QFileInfo("/proc/self/exe").symLinkTarget());

    EXPECT_EQ(Ask(*Sock, R"({"t":"ping"})"), R"({"t":"pong"})");
    // The type key need not come first, and white space around the object does no harm.
    EXPECT_EQ(Ask(*Sock, R"( {"x":[1,{}],"t":"ping"} )"), R"({"t":"pong"})");
    // Silence can only be shown by waiting it out, so each of the nine messages costs 250 ms. They
    // cover a type in the wrong case, an unknown, missing or null type, JSON that is no object,
    // and text that is not JSON at all.
    for (const QByteArray &Odd : {QByteArray(R"({"t":"Ping"})"), QByteArray(R"({"t":"PING"})"),
                                  QByteArray(R"({"t":"bye"})"), QByteArray(R"({"kind":"text"})"),
                                  QByteArray(R"({"t":null})"), QByteArray("[1,2]"), QByteArray("ping"),
                                  QByteArray("\xff\xfe{"), QByteArray("{\"t\":\"ping\"")})
        EXPECT_EQ(Ask(*Sock, Odd, 250), "<none>") << Odd.constData();
    EXPECT_EQ(Ask(*Sock, R"({"t":"ping"})"), R"({"t":"pong"})") << "the connection is still served";

    // Spaces around a value stay, the number 2 arrives as the text "2", and null arrives as an
    // empty text.
    ASSERT_TRUE(Sock->Send(R"({"t":"hello","app":" Sonvaro ","ver":2,"name":null,"token":"T0k"})", 1000));
    ASSERT_TRUE(WaitFor([&] { return !Rig.Hellos.isEmpty(); }));
    EXPECT_EQ(Rig.Hellos.back(), " Sonvaro |2||T0k") << "hello values go on uncleaned";
    EXPECT_EQ(Next(*Sock, 250), "<none>") << "the welcome comes from the main thread";
    // Several of the messages above are not JSON, yet the line was logged once.
    EXPECT_EQ(Rig.CountLogs("Kelvor link: a message that is not JSON was ignored."), 1);

    // A new connection gets the next id; the not-JSON line is not said again in this run.
    Sock.reset();
    // Waiting for the gone event before reconnecting also proves that closing the client is
    // noticed and reported under the right id.
    ASSERT_TRUE(WaitFor([&] { return Rig.Gone == std::vector<int>{1}; }));
    ASSERT_EQ(Rig.ConnectNew(Sock), 2);
    EXPECT_EQ(Ask(*Sock, "nonsense", 250), "<none>");
    // Gives a second log line time to arrive; without it the count of 1 could be read too early to
    // mean anything.
    Pump(100);
    EXPECT_EQ(Rig.CountLogs("Kelvor link: a message that is not JSON was ignored."), 1);
}

TEST(KelvorLinkThread, PostChecksInTheirOrder)
{
    TLinkRig Rig;
    // On the fake clock the rate limit depends on the test's own steps and not on how fast the
    // machine runs.
    Rig.Start({}, true);
    std::unique_ptr<TLocalSocket> Sock;
    const int Id = Rig.ConnectNew(Sock);
    ASSERT_GT(Id, 0);
    // Kind and text are both wrong as well, so the reply shows which check comes first.
    EXPECT_EQ(Ask(*Sock, R"({"t":"post","kind":"bogus","text":""})"), Refused("not approved by the Kelvor operator"))
        << "approval is checked first";
    EXPECT_TRUE(Rig.Posts.empty());
    // No connection has this id. Were the message applied to ours, the next post would be accepted
    // or the client would read "other" in place of its reply.
    Rig.Thread->Send(Id + 7, "{\"t\":\"other\"}", true, false);  // another connection's: dropped
    EXPECT_EQ(Ask(*Sock, R"({"t":"post","kind":"text","text":"x"})"), Refused("not approved by the Kelvor operator"));
    Approve(Rig, *Sock, Id);

    // 4000 characters of two UTF-8 bytes each make 8000 bytes; that text is accepted, so the limit
    // counts characters. The other text is one character over.
    const QString Long4000(4000, QChar(0x00E9)), Long4001(4001, 'a');
    // Cases with two faults fix the order of the checks: a bogus kind with empty text reports the
    // kind, and a position with latitude 91 and empty text reports the position, so the text is
    // checked last. The order of the accepted cases matters too, because they are looked up by
    // index further down.
    struct TCase {
        QByteArray Post;
        QString Why;  // empty: accepted
    } Cases[] = {
        {R"({"t":"post","kind":"weather","text":"x"})", "unknown kind"},
        {R"({"t":"post","text":"x"})", "unknown kind"},
        {R"({"t":"post","kind":"bogus","text":""})", "unknown kind"},
        {R"({"t":"post","kind":"dfsuggest","text":""})", "a DF suggestion needs a frequency"},
        {R"({"t":"post","kind":"dfsuggest","text":"x","freq":0})", "a DF suggestion needs a frequency"},
        {R"({"t":"post","kind":"dfsuggest","text":"x","freq":"-5"})", "a DF suggestion needs a frequency"},
        {R"({"t":"post","kind":"dfsuggest","text":"x","freq":1.5e6})", "a DF suggestion needs a frequency"},
        {R"({"t":"post","kind":"dfsuggest","text":"x","freq":"0x10"})", "a DF suggestion needs a frequency"},
        {R"({"t":"post","kind":"position","text":"","lat":91,"lon":0,"id":"a"})", "a position needs id, lat and lon"},
        {R"({"t":"post","kind":"position","text":"x","lat":1,"lon":2})", "a position needs id, lat and lon"},
        {R"({"t":"post","kind":"position","text":"x","lat":1,"lon":2,"id":" \u0001 "})", "a position needs id, lat and lon"},
        {R"({"t":"post","kind":"position","text":"x","lat":"1,5","lon":2,"id":"a"})", "a position needs id, lat and lon"},
        {R"({"t":"post","kind":"position","lat":1,"lon":2,"id":"a"})", "empty text"},
        {R"({"t":"post","kind":"text","text":" \u0001\t\r\n\u001f "})", "empty text"},
        {"{\"t\":\"post\",\"kind\":\"text\",\"text\":\"" + Long4001.toUtf8() + "\"}", "text longer than 4000 characters"},
        {"{\"t\":\"post\",\"kind\":\"finding\",\"text\":\"" + Long4000.toUtf8() + "\"}", ""},
        {R"({"t":"post","kind":" TransCRIPT ","text":"  hello\u0007 there\n"})", ""},
        {R"({"t":"post","kind":"dfsuggest","text":"x","freq":" 145500000 "})", ""},
        {R"({"t":"post","kind":"position","text":"x","lat":-90,"lon":180,"id":"a"})", ""},
    };
    size_t Accepts = 0;
    for (const TCase &C : Cases) {
        // Refused posts count towards the 20 a second as well, so each case gets a window of its
        // own.
        Rig.FakeNow += 1000;  // one post per window
        EXPECT_EQ(Ask(*Sock, C.Post), C.Why.isEmpty() ? Accepted : Refused(C.Why)) << C.Post.left(120).constData();
        Accepts += C.Why.isEmpty();
    }
    // The reply reaches the client over the socket while the post reaches the rig through its
    // callback, so an "ok" does not mean that the post is in the list yet.
    ASSERT_TRUE(WaitFor([&] { return Rig.Posts.size() == Accepts; }));
    EXPECT_EQ(Rig.Posts[0].Text.size(), 4000);
    EXPECT_EQ(Rig.Posts[1].Kind, "transcript");
    // The control character becomes a space, giving two spaces in the middle, and then the ends
    // are trimmed. The kind is trimmed too, and put in lower case.
    EXPECT_EQ(Rig.Posts[1].Text, "hello  there");
    EXPECT_EQ(Rig.Posts[2].FreqHz, 145500000);
    // The post named no contact kind, and its latitude of -90 and longitude of 180 lie exactly on
    // the allowed limits.
    EXPECT_EQ(Rig.Posts[3].ContactKind, "other");
    EXPECT_TRUE(Rig.Posts[3].HasPos);
}

TEST(KelvorLinkThread, TwentyPostsASecond)
{
    TLinkRig Rig;
    Rig.Start({}, true);
    std::unique_ptr<TLocalSocket> Sock;
    const int Id = Rig.ConnectNew(Sock);
    Approve(Rig, *Sock, Id);
    const QByteArray Post = R"({"t":"post","kind":"text","text":"x"})";
    const QString TooFast = "Kelvor link: Sonvaro posts faster than 20 a second; the extra posts are refused.";
    const QByteArray TooMany = Refused("too many posts (at most 20 a second)");

    // This post opens the window at 100000.
    EXPECT_EQ(Ask(*Sock, R"({"t":"post","kind":"bogus"})"), Refused("unknown kind"));  // counts too
    // Starts at 2 because the refused post was the first. The clock reaches 100190 with the
    // twentieth, so the next post meets a full window.
    for (int I = 2; I <= 20; ++I) {
        Rig.FakeNow += 10;
        EXPECT_EQ(Ask(*Sock, Post), Accepted) << I;
    }
    EXPECT_EQ(Ask(*Sock, Post), TooMany);
    // The window is measured from its first post: 999 ms later it still holds, and at exactly 1000
    // ms a new one begins.
    Rig.FakeNow = 100000 + 999;
    EXPECT_EQ(Ask(*Sock, Post), TooMany) << "still the window that began 999 ms ago";
    Rig.FakeNow = 100000 + 1000;
    EXPECT_EQ(Ask(*Sock, Post), Accepted) << "a new window";
    Pump(100);
    EXPECT_EQ(Rig.CountLogs(TooFast), 1) << "once per connection";

    // The next connection says it again.
    Sock.reset();
    // The clock has not moved since the last accepted post. With a count shared between
    // connections, the twentieth post below would be refused.
    const int Id2 = Rig.ConnectNew(Sock);
    Approve(Rig, *Sock, Id2);
    for (int I = 1; I <= 20; ++I)
        EXPECT_EQ(Ask(*Sock, Post), Accepted) << I;
    EXPECT_EQ(Ask(*Sock, Post), TooMany);
    ASSERT_TRUE(WaitFor([&] { return Rig.CountLogs(TooFast) == 2; }));
}

TEST(KelvorLinkThread, MessageSizeLimit)
{
    TLinkRig Rig;
    Rig.Start();
    std::unique_ptr<TLocalSocket> Sock;
    ASSERT_GT(Rig.ConnectNew(Sock), 0);
    const QByteArray Ping = R"({"t":"ping"})";
    // The ping is 12 bytes long, so 65524 spaces fill it up to the limit. White space after the
    // object keeps it valid JSON, which leaves the size as the only thing tested.
    const QByteArray Full = Ping + QByteArray(65536 - Ping.size(), ' ');
    ASSERT_EQ(Full.size(), 65536);
    EXPECT_EQ(Ask(*Sock, Full), R"({"t":"pong"})");
    // At 65537 bytes there is no refusal to read; the connection simply closes.
    EXPECT_EQ(Ask(*Sock, Full + " "), "<closed>");
    ASSERT_TRUE(WaitFor([&] { return Rig.Gone.size() == 1; }));
    // Checked without a wait of its own, so the line has to be delivered no later than the gone
    // event.
    EXPECT_EQ(Rig.CountLogs("Kelvor link: a message over 64 KB was refused; the program is disconnected."), 1);
}

TEST(KelvorLinkThread, SilenceAgainstRegularPings)
{
    TLinkRig Rig;
    TKelvorLinkTimings T;
    // A hundredth of the real limit; the 300 ms between the pings below stand for 30 s in the same
    // way.
    T.SilenceMs = 600;  // 60 s, with pings every 30 s scaled alike
    T.SliceMs = 50;
    Rig.Start(T);
    std::unique_ptr<TLocalSocket> Sock;
    ASSERT_GT(Rig.ConnectNew(Sock), 0);
    QElapsedTimer Timer;
    Timer.start();
    // Runs for more than four times the limit, so a link that did not count pings as a sign of
    // life would be lost on the way.
    while (Timer.elapsed() < 2500) {
        EXPECT_EQ(Ask(*Sock, R"({"t":"ping"})"), R"({"t":"pong"})");
        // Pumping instead of sleeping lets a gone event reach the rig, without which the check for
        // an empty list would prove nothing.
        Pump(300);
    }
    EXPECT_TRUE(Rig.Gone.empty()) << "a ping every half of the limit keeps the link";
    EXPECT_EQ(Ask(*Sock, R"({"t":"ping"})"), R"({"t":"pong"})");
    Timer.restart();
    EXPECT_EQ(Next(*Sock, 5000), "<closed>");
    // The thread heard the last ping a little before the client read the pong and restarted the
    // timer, hence slightly less than 600.
    EXPECT_GE(Timer.elapsed(), 590);
    EXPECT_LT(Timer.elapsed(), 3000);
    // The line speaks of 60 s whatever limit is set, so the shortened test expects the same words.
    ASSERT_TRUE(WaitFor([&] { return Rig.CountLogs("Kelvor link: nothing heard from the program for 60 s; disconnected.") == 1; }));
}

TEST(KelvorLinkThread, OutboxMarksAndTheDrain)
{
    TLinkRig Rig;
    Rig.Start();
    std::unique_ptr<TLocalSocket> Sock;
    int Id = Rig.ConnectNew(Sock);

    // Items after a closing one are dropped; the client that does not close is waited for 2000 ms.
    const QByteArray Refusal = R"({"t":"welcome","ok":false,"why":"the link is switched off"})";
    // A refusal without the closing mark leaves the link open, so the message after it still gets
    // through.
    Rig.Thread->Send(Id, "{\"t\":\"welcome\",\"ok\":false,\"wait\":true}", false, false);
    Rig.Thread->Send(Id, QString::fromUtf8(Refusal), false, true);
    Rig.Thread->Send(Id, "{\"t\":\"late\"}", false, false);
    EXPECT_EQ(Next(*Sock), R"({"t":"welcome","ok":false,"wait":true})");
    EXPECT_EQ(Next(*Sock), Refusal);
    QElapsedTimer Timer;
    Timer.start();
    // Waits longer than the drain lasts, so the result can only be a close or the "late" message
    // that should have been dropped.
    EXPECT_EQ(Next(*Sock, 6000), "<closed>");
    // The drain began before the client had read the refusal and started the timer, so a little
    // less than 2000 ms is measured.
    EXPECT_GE(Timer.elapsed(), 1800);
    EXPECT_LT(Timer.elapsed(), 4000);

    // A client that closes at once ends the drain at once.
    ASSERT_TRUE(WaitFor([&] { return Rig.Gone.size() == 1; }));
    Id = Rig.ConnectNew(Sock);
    Rig.Thread->Send(Id, QString::fromUtf8(Refusal), false, true);
    EXPECT_EQ(Next(*Sock), Refusal);
    Sock.reset();
    Timer.restart();
    ASSERT_TRUE(WaitFor([&] { return Rig.Gone.size() == 2; }));
    // Well under the 2000 ms drain, so it was the client's close and not the time limit that ended
    // the wait.
    EXPECT_LT(Timer.elapsed(), 1000);

    // An approve mark counts once it is written: posts before it are refused.
    Id = Rig.ConnectNew(Sock);
    EXPECT_EQ(Ask(*Sock, R"({"t":"post","kind":"text","text":"x"})"), Refused("not approved by the Kelvor operator"));
    Approve(Rig, *Sock, Id);
    EXPECT_EQ(Ask(*Sock, R"({"t":"post","kind":"text","text":"x"})"), Accepted);

    // A stop ends the serving thread at once, also while a client is connected.
    Timer.restart();
    Rig.Thread->Stop();
    // Stop only asks for the end. Without Wait the check for the socket file would race the
    // thread.
    Rig.Thread->Wait();
    EXPECT_LT(Timer.elapsed(), 1000);
    EXPECT_EQ(Next(*Sock), "<closed>");
    EXPECT_FALSE(QFileInfo::exists(Rig.Path)) << "the socket file goes with the thread";
}

TEST(KelvorLinkThread, OnlyOurAccountAndRoot)
{
    TLinkRig Rig;
    std::atomic<uid_t> PeerUid{12345};
    TKelvorLinkTimings T;
    // Only the user id is replaced; the process id stays real, so the log line can be compared
    // with getpid(). The id is atomic because the link asks for it while the test changes it.
    T.PeerOf = [&](const TLocalSocket &ASock) {
        TLocalPeer Peer = ASock.Peer();
        Peer.Uid = PeerUid;
        return Peer;
    };
    Rig.Start(T);
    auto Sock = Rig.Connect();
    ASSERT_TRUE(Sock);
    Sock->Send(R"({"t":"ping"})", 1000);  // may meet a connection the thread has closed already
    EXPECT_EQ(Next(*Sock), "<closed>");
    ASSERT_TRUE(WaitFor([&] { return !Rig.Logs.isEmpty(); }));
    EXPECT_EQ(Rig.Logs.back(), QString("SECURITY: Kelvor link: a program of another account (user 12345, process %1) "
                                       "was disconnected.")
                                   .arg(getpid()));
    EXPECT_TRUE(Rig.Connected.empty()) << "no connection event, no id";
    PeerUid = 0;
    std::unique_ptr<TLocalSocket> Root;
    // The rejected connection used up no id, so this one gets 1.
    EXPECT_EQ(Rig.ConnectNew(Root), 1) << "the system account may connect";
    EXPECT_EQ(Ask(*Root, R"({"t":"ping"})"), R"({"t":"pong"})");
}

// Another account for real (setpriv, as root): the socket's mode keeps it out, and with the mode
// opened up the credential check still closes it.
TEST(KelvorLinkThread, AnotherUidGetsNothing)
{
    if (getuid() != 0 || !QFileInfo::exists("/usr/bin/setpriv") || !QFileInfo::exists("/usr/bin/python3"))
        GTEST_SKIP() << "needs root, setpriv and python3; the credential check is covered by OnlyOurAccountAndRoot";
    TLinkRig Rig;
    Rig.Start();
    // QTemporaryDir makes its folder for the owner alone. Left like that, the other account would
    // fail at the folder and the socket's own mode would not be tested.
    ASSERT_EQ(chmod(QFile::encodeName(Rig.Dir.path()).constData(), 0755), 0);
    // Prints one line for each outcome: an errno when connecting failed, the received bytes, or an
    // errno when sending or receiving failed. Empty bytes mean that the server closed the link.
    const QString Client = R"(
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
try:
    s.connect(sys.argv[1])
except OSError as e:
    print("refused", e.errno); sys.exit(0)
try:
    s.send(b'{"t":"ping"}')
    s.settimeout(3)
    print("got", repr(s.recv(100)))
except OSError as e:
    print("got nothing:", e.errno)
)";
    // Both output streams are joined so that an error from setpriv itself, which runs before the
    // client does, can be recognised too.
    auto RunAsNobody = [&] {
        QProcess P;
        P.start("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                                     Client, Rig.Path});
        EXPECT_TRUE(P.waitForFinished(10000));
        return QString::fromUtf8(P.readAllStandardOutput() + P.readAllStandardError()).trimmed();
    };
    const QString Closed = RunAsNobody();
    if (Closed.contains("Operation not permitted") && !Closed.startsWith("refused"))
        GTEST_SKIP() << "setpriv cannot change the account here: " << Closed.toStdString();
    // 13 is EACCES: connecting to a socket file needs write permission on it.
    EXPECT_EQ(Closed.toStdString(), "refused 13") << "mode 0600 keeps other accounts out";

    // Now the connect succeeds, which leaves the credential check as the only barrier.
    ASSERT_EQ(chmod(QFile::encodeName(Rig.Path).constData(), 0666), 0);
    const QString Got = RunAsNobody();
    // Which of the two comes out depends on whether the thread closes the link before or after the
    // client has sent.
    EXPECT_TRUE(Got == "got b''" || Got.startsWith("got nothing:")) << Got.toStdString();
    ASSERT_TRUE(WaitFor([&] { return !Rig.Logs.isEmpty(); }));
    EXPECT_TRUE(Rig.Logs.back().startsWith("SECURITY: Kelvor link: a program of another account (user 65534, process "))
        << Rig.Logs.back().toStdString();
    EXPECT_TRUE(Rig.Connected.empty());
}

TEST(KelvorLinkThread, SingleServingCopyAndNoRuntimeFolder)
{
    TLinkRig Rig;
    Rig.Start();
    // Another process serving the same path (its lock held): logged once, retried, then taken.
    const QString Folder = Rig.Dir.filePath("other");
    ASSERT_TRUE(QDir().mkpath(Folder));
    const QString Path = Folder + "/KelvorLink-0";
    QProcess Holder;
    // With -o the command does not inherit the lock, so flock itself holds it until cat ends. The
    // "held" line is printed only once the lock is taken, which is why the test reads it before
    // starting the second thread.
    Holder.start("flock", {"-o", "-x", Path + ".lock", "sh", "-c", "echo held; exec cat"});
    if (!Holder.waitForStarted(5000))
        GTEST_SKIP() << "flock (util-linux) is not installed";
    ASSERT_TRUE(WaitFor([&] { return Holder.canReadLine(); }, 10000));
    QStringList Logs;
    TKelvorLinkEvents E;
    // The other callbacks stay unset although a client connects later, so the thread has to cope
    // with missing ones.
    E.OnLog = [&](const QString &S) { Logs << S; };
    TKelvorLinkTimings T;
    // Allows several attempts within the 500 ms below, while the log must still hold one line. Its
    // "30 s" is fixed text, and 98 is EADDRINUSE.
    T.RetryMs = 100;
    TKelvorLinkThread Second(&Rig.Context, E, Path, T);
    Pump(500);
    EXPECT_EQ(Logs, QStringList{QString("Kelvor link: the pipe %1 could not be opened (error 98); trying again every "
                                        "30 s.").arg(Path)});
    // End of input ends cat, then flock exits and its lock is released; the next retry can open
    // the socket.
    Holder.closeWriteChannel();
    ASSERT_TRUE(Holder.waitForFinished(5000));
    ASSERT_TRUE(WaitFor([&] { return Logs.size() == 2; }));
    EXPECT_EQ(Logs.back(), "Kelvor link: the pipe is open now.");
    QString Why;
    auto Sock = TLocalSocket::Connect(Path, Why);
    ASSERT_TRUE(Sock) << Why.toStdString();
    EXPECT_EQ(Ask(*Sock, R"({"t":"ping"})"), R"({"t":"pong"})");

    // No runtime folder: nothing is served.
    const QByteArray Saved = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(KelvorLinkSocketPath(Why), QString());
    qputenv("XDG_RUNTIME_DIR", "");
    EXPECT_EQ(KelvorLinkSocketPath(Why), QString());
    EXPECT_EQ(Why, "XDG_RUNTIME_DIR is not set");
    qputenv("XDG_RUNTIME_DIR", Rig.Dir.path().toUtf8());
    EXPECT_EQ(KelvorLinkSocketPath(Why), Rig.Dir.path() + "/KelvorLink-" + QString::number(getuid()));
    if (Saved.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", Saved);
    Logs.clear();
    TKelvorLinkThread None(&Rig.Context, E, QString(), {}, "XDG_RUNTIME_DIR is not set");
    // With no path the thread ends by itself after logging the given reason; the short pump lets
    // that line arrive.
    ASSERT_TRUE(WaitFor([&] { return None.Finished(); }));
    Pump(50);
    EXPECT_EQ(Logs, QStringList{"Kelvor link: not started - XDG_RUNTIME_DIR is not set."});
}

namespace {
// The texts carry no "t" key, as the parser does not need one. On unreadable JSON the failure is
// recorded and the default value is parsed, so the caller still gets a post.
TLinkPost Parsed(const QString &AJson)
{
    TJsonValue V;
    EXPECT_TRUE(ReadJson(AJson, V)) << AJson.toStdString();
    return ParseLinkPost(V);
}
}  // namespace

TEST(LinkPostParse, NumbersAndWords)
{
    // Integers: a JSON number and a string of the same digits agree; anything else is 0.
    struct {
        // Only plain digits with an optional sign count: 1e3 gives 0 although its value is whole,
        // and a number too large gives 0 instead of the nearest limit. The greatest 64-bit value
        // must survive exactly, which a detour through a double would not allow.
        QString Freq;
        qint64 Hz;
    } Ints[] = {{"145500000", 145500000}, {"\"145500000\"", 145500000}, {"\" 7 \"", 7}, {"-3", -3},
                {"1.5", 0}, {"1e3", 0}, {"1E3", 0}, {"\"1.0\"", 0}, {"\"0x10\"", 0}, {"\"12a\"", 0},
                {"true", 0}, {"null", 0}, {"[]", 0}, {"99999999999999999999", 0}, {"9223372036854775807", INT64_MAX}};
    for (const auto &C : Ints) {
        EXPECT_EQ(Parsed("{\"kind\":\"text\",\"freq\":" + C.Freq + ",\"ms\":" + C.Freq + "}").FreqHz, C.Hz)
            << C.Freq.toStdString();
        EXPECT_EQ(Parsed("{\"kind\":\"text\",\"ms\":" + C.Freq + "}").TimeMs, C.Hz) << C.Freq.toStdString();
    }

    struct {
        // Only 1 or "1", trimmed, means simulated; true, 1.0 and "yes" do not. A contact kind is
        // trimmed and put in lower case, and an unknown or missing one becomes "other".
        QString Keys;
        bool Simulated;
        QString Kind;
    } Words[] = {{R"("sim":true,"ck":"SHIP")", false, "ship"},   {R"("sim":"1","ck":" Aircraft ")", true, "aircraft"},
                 {R"("sim":1,"ck":"aprs")", true, "aprs"},        {R"("sim":" 1 ","ck":"FIXED")", true, "fixed"},
                 {R"("sim":1.0,"ck":"boat")", false, "other"},    {R"("sim":"yes")", false, "other"}};
    for (const auto &C : Words) {
        const TLinkPost P = Parsed(R"({"kind":"position",)" + C.Keys + "}");
        EXPECT_EQ(P.Simulated, C.Simulated) << C.Keys.toStdString();
        EXPECT_EQ(P.ContactKind, C.Kind) << C.Keys.toStdString();
    }
    EXPECT_EQ(Parsed(R"({"kind":"text","ck":"ship","sim":1})").ContactKind, "") << "contact keys only for positions";

    // Decimal keys and their ranges, inclusive where the protocol says so.
    TLinkPost P = Parsed(R"({"kind":"position","lat":"-90","lon":180.0,"cog":360,"sog":"4999.9","alt":"-1999.5",)"
                         R"("ttl":" 120 ","id":"  )" + QString(70, 'i') + R"(\u0002 ","name":"N\tx"})");
    EXPECT_TRUE(P.HasPos);
    EXPECT_EQ(P.Lat, -90);
    EXPECT_EQ(P.Lon, 180);
    EXPECT_TRUE(P.HasCourse && P.HasSpeed && P.HasAlt);
    EXPECT_DOUBLE_EQ(P.SpeedKn, 4999.9);
    EXPECT_EQ(P.TtlSec, 120);
    // The spaces and the control character around the 70 letters go, then the rest is cut to 64.
    EXPECT_EQ(P.ContactId, QString(64, 'i'));
    EXPECT_EQ(P.ContactName, "N\tx");
    // Each value lies just outside its range or on an end that is excluded: a speed of 4999.9
    // passed above, 5000 does not. The lifetime is an integer, so "1e2" is no number for it.
    P = Parsed(R"({"kind":"position","lat":90.0001,"lon":0,"cog":360.5,"sog":5000,"alt":200000,"ttl":"1e2"})");
    EXPECT_FALSE(P.HasPos || P.HasCourse || P.HasSpeed || P.HasAlt);
    EXPECT_EQ(P.TtlSec, 0);
    // A missing longitude, a decimal comma, words such as nan, and a number beyond the range of a
    // double each leave the post without a position.
    for (const char *Bad : {R"("lat":"","lon":1)", R"("lat":"nan","lon":1)", R"("lat":"1,5","lon":1)",
                            R"("lat":"inf","lon":1)", R"("lat":1e400,"lon":1)", R"("lat":1)"})
        EXPECT_FALSE(Parsed(QString(R"({"kind":"position",)") + Bad + "}").HasPos) << Bad;
    // Unlike the integer keys, decimal keys take an exponent and a missing leading zero: these are
    // 45 and -0.5.
    EXPECT_TRUE(Parsed(R"({"kind":"position","lat":"4.5e1","lon":" -.5 "})").HasPos);
    EXPECT_EQ(Parsed(R"({"kind":"position","ttl":"3000000000"})").TtlSec, 0) << "not a 32-bit integer";

    // Control characters become spaces, except tab, carriage return and line feed, and then the
    // ends are trimmed. The 0x7f character is kept, so the space before it is not at the end and
    // stays.
    EXPECT_EQ(CleanLinkText(QString::fromUtf8("\x01 a\x1b\tb\r\nc \x7f")), QString::fromUtf8("a \tb\r\nc \x7f"));
}
