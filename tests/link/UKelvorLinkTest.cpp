// The link's decisions on the main thread, in process: a recording server stands in for the
// socket thread and the test plays the thread's events (connected with pid, program file and
// start time as the process table gives them, hello, post, gone). Settings go to a private
// settings home with a user key of its own.

#include "link/UKelvorLink.h"
#include "net/UIdentity.h"
#include "net/UJson.h"
#include "tests/support/SettingsHome.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

struct TSent {
    int Conn = 0;
    TJsonValue Msg;
    bool Approve = false;
    bool Close = false;
};

class TRecordingServer : public TLinkServer
{
public:
    explicit TRecordingServer(std::vector<TSent> &ASent) : FSent(ASent) {}
    void Send(int AConnId, const QString &AJson, bool AApprove, bool ACloseAfter) override
    {
        TSent S{AConnId, {}, AApprove, ACloseAfter};
        EXPECT_TRUE(ReadJson(AJson, S.Msg)) << AJson.toStdString();
        FSent.push_back(S);
    }
    void StopAndWait() override {}

private:
    std::vector<TSent> &FSent;
};

// One program as the process table shows it.
struct TProc {
    quint32 Pid;
    QString Image;
    quint64 Start;
};

const TProc Sonvaro{4100, "/opt/sonvaro/bin/sonvaro", 777001};

const QString Key = "\\Software\\Dravik IT\\KelvorLinkTest";

class KelvorLinkTest : public TSettingsHome
{
protected:
    std::unique_ptr<TKelvorLink> MakeLink()
    {
        auto Link = std::make_unique<TKelvorLink>(Key);
        Link->SetServerFactory([this](TKelvorLink &, const QString &) {
            return std::make_unique<TRecordingServer>(Sent);
        });
        Link->SetStartTimeSource([](quint32) { return quint64(0); });
        Link->OnLog = [this](const QString &S) { Logs << S; };
        Link->OnAsk = [this](const QString &AQuestion, const QString &ACaption, quint32 APid) {
            Asked.push_back({AQuestion, ACaption, APid});
        };
        Link->OnPost = [this](const TLinkPost &APost) { Posts << APost.Text; };
        Link->Start();
        return Link;
    }

    int Connect(TKelvorLink &ALink, const TProc &AProc, const QString &AApp = "Sonvaro", const QString &AToken = {})
    {
        const int Id = ++ConnSeq;
        ALink.HandleConnected(Id, AProc.Pid, AProc.Image, AProc.Start);
        ALink.HandleHello(Id, AApp, "2.4", "desk", AToken);
        return Id;
    }

    // Runs the ask timer's work as the timer would.
    void Tick(TKelvorLink &ALink) { ALink.AskTimerTick(); }

    int CountLogs(const QString &APart) const
    {
        int N = 0;
        for (const QString &S : Logs)
            N += S.contains(APart) ? 1 : 0;
        return N;
    }

    const TSent &Last() const { return Sent.back(); }
    static bool IsWelcome(const TSent &S, bool AOk) { return S.Msg.Str("t") == "welcome" && S.Msg.Find("ok")->BoolValue() == AOk; }

    struct TAsked {
        QString Question, Caption;
        quint32 Pid;
    };
    std::vector<TSent> Sent;
    std::vector<TAsked> Asked;
    QStringList Logs;
    QStringList Posts;
    int ConnSeq = 0;
};

} // namespace

TEST_F(KelvorLinkTest, FirstApprovalTokenAndLaterStart)
{
    QString Token;
    {
        auto Link = MakeLink();
        EXPECT_EQ(Link->StateText(), "On - Sonvaro is not connected");
        const int Id = Connect(*Link, Sonvaro);
        EXPECT_EQ(CountLogs("Sonvaro 2.4 (/opt/sonvaro/bin/sonvaro) asks to be approved; asking the operator."), 1);
        ASSERT_EQ(Sent.size(), 1u);
        EXPECT_EQ(WriteJson(Sent[0].Msg), R"({"t":"welcome","ok":false,"wait":true})");
        EXPECT_FALSE(Sent[0].Approve || Sent[0].Close);
        EXPECT_EQ(Link->StateText(), "Waiting for your approval");
        EXPECT_TRUE(Link->AskPending());
        EXPECT_EQ(Link->AskInterval(), 50);

        Tick(*Link);
        ASSERT_EQ(Asked.size(), 1u);
        EXPECT_EQ(Asked[0].Caption, "Sonvaro 2.4 (/opt/sonvaro/bin/sonvaro)");
        EXPECT_EQ(Asked[0].Pid, Sonvaro.Pid);
        EXPECT_TRUE(Asked[0].Question.startsWith("A program on this computer asks to post into Kelvor:\r\n\r\n"
                                                 "Sonvaro 2.4 (/opt/sonvaro/bin/sonvaro)\r\n\r\n"));
        EXPECT_TRUE(Asked[0].Question.endsWith("\r\n\r\nAllow it? Only say yes if you started Sonvaro yourself."));
        Link->Answer(true);

        ASSERT_EQ(Sent.size(), 2u);
        EXPECT_EQ(Last().Conn, Id);
        EXPECT_TRUE(IsWelcome(Last(), true));
        EXPECT_TRUE(Last().Approve);
        Token = Last().Msg.Str("token");
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(Token).hasMatch()) << Token.toStdString();
        EXPECT_EQ(Last().Msg.Keys(), (std::vector<QString>{"t", "ok", "token", "room"}));
        EXPECT_TRUE(Link->Connected());
        EXPECT_EQ(Link->ApprovedCount(), 1);
        EXPECT_EQ(CountLogs(" APPROVED by the operator, posting as \"Speech to text\"."), 1);

        // The stored value holds only the sealed hash, never the token.
        const QString Stored = StoredValue("LinkTokens", Key).toString();
        EXPECT_FALSE(Stored.contains(Token));
        EXPECT_EQ(DpapiUnprotectText(Stored), TKelvorLink::LinkTokenHash(Token));
        EXPECT_EQ(TKelvorLink::LinkTokenHash(Token),
                  QString::fromLatin1(Sha256Bytes(Token.toUtf8()).toHex()));
        Link->HandleGone(Id);
    }
    // A later start of Kelvor and of Sonvaro: the token, in capitals with blanks, is known.
    Sent.clear();
    Asked.clear();
    Logs.clear();
    auto Link = MakeLink();
    EXPECT_EQ(CountLogs("Kelvor link: 1 program(s) approved earlier."), 1);
    const QString AsSent = "  " + Token.toUpper() + " ";
    const TProc Restarted{5200, Sonvaro.Image, 888001};
    Connect(*Link, Restarted, "sONVARO", AsSent);
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_TRUE(IsWelcome(Sent[0], true));
    EXPECT_EQ(Sent[0].Msg.Str("token"), Token.toUpper());  // trimmed, as sent
    EXPECT_TRUE(Asked.empty());
    EXPECT_FALSE(Link->AskPending());
    EXPECT_EQ(CountLogs(" connected (approved earlier)"), 1);

    // Forgetting empties the stored list; the connected program stays.
    Link->ForgetApprovals();
    EXPECT_EQ(Link->ApprovedCount(), 0);
    EXPECT_TRUE(Link->Connected());
    EXPECT_EQ(DpapiUnprotectText(StoredValue("LinkTokens", Key).toString()), "");
}

TEST_F(KelvorLinkTest, OtherAppsNoAndSwitchedOff)
{
    auto Link = MakeLink();
    const TProc Other{6000, "/usr/bin/curious", 1};
    for (int I = 0; I < 2; ++I) {
        Connect(*Link, Other, "Notepad");
        EXPECT_TRUE(IsWelcome(Last(), false));
        EXPECT_TRUE(Last().Close);
        EXPECT_EQ(Last().Msg.Str("why"), "Only Sonvaro may use this link.");
        Link->HandleGone(ConnSeq);
    }
    EXPECT_EQ(CountLogs("refused - only Sonvaro may use the link."), 1);  // once per process
    EXPECT_EQ(CountLogs("Kelvor link: a program connected: /usr/bin/curious (process 6000)."), 1);

    // No: refused at once, and later hellos of that process without a question or a line.
    Connect(*Link, Sonvaro);
    Tick(*Link);
    ASSERT_EQ(Asked.size(), 1u);
    Link->Answer(false);
    EXPECT_EQ(Last().Msg.Str("why"), "Refused by the Kelvor operator.");
    EXPECT_TRUE(Last().Close);
    EXPECT_EQ(CountLogs(" REFUSED by the operator (until that program is restarted)."), 1);
    Link->HandleGone(ConnSeq);
    const int LogsBefore = Logs.size();
    Connect(*Link, Sonvaro);
    EXPECT_EQ(Last().Msg.Str("why"), "Refused by the Kelvor operator.");
    EXPECT_FALSE(Link->AskPending());
    Link->HandleGone(ConnSeq);
    EXPECT_EQ(Logs.size(), LogsBefore);
    // A new process is asked.
    Connect(*Link, TProc{4101, Sonvaro.Image, 777002});
    EXPECT_EQ(WriteJson(Last().Msg), R"({"t":"welcome","ok":false,"wait":true})");
    Tick(*Link);
    EXPECT_EQ(Asked.size(), 2u);
    Link->Answer(true);
    EXPECT_TRUE(Link->Connected());

    // Positions reach the contact table (the first one logged), texts OnPost; off clears.
    LinkContacts().Clear();
    TLinkPost Pos;
    Pos.Kind = "position";
    Pos.Text = "AIS";
    Pos.ContactKind = "ship";
    Pos.ContactId = "244123456";
    Pos.HasPos = true;
    Pos.Lat = 52;
    Pos.Lon = 4;
    Link->HandlePost(ConnSeq, Pos);
    Link->HandlePost(ConnSeq, Pos);
    TLinkPost Text;
    Text.Kind = "transcript";
    Text.Text = "hello";
    Link->HandlePost(ConnSeq, Text);
    Link->HandlePost(ConnSeq + 7, Text);  // not the approved connection
    EXPECT_EQ(LinkContacts().Count(), 1);
    EXPECT_EQ(CountLogs("they are on the map as \"Sonvaro contacts\""), 1);
    EXPECT_EQ(Posts, QStringList{"hello"});
    EXPECT_TRUE(Link->StateText().contains(", 1 text(s)")) << Link->StateText().toStdString();

    Link->SetEnabled(false);
    EXPECT_EQ(Last().Conn, ConnSeq);
    EXPECT_EQ(Last().Msg.Str("why"), "The Sonvaro link is switched off in Kelvor.");
    EXPECT_TRUE(Last().Close);
    EXPECT_EQ(LinkContacts().Count(), 0);
    EXPECT_EQ(Link->StateText(), "Switched off - Sonvaro is refused");
    EXPECT_EQ(StoredValue("LinkEnabled", Key).toString(), "0");
    Link->HandleGone(ConnSeq);
    Connect(*Link, Sonvaro);
    EXPECT_EQ(Last().Msg.Str("why"), "The Sonvaro link is switched off in Kelvor.");
    Link->SetEnabled(true);
    EXPECT_EQ(CountLogs("Kelvor link: switched on by the operator."), 1);
}

// The answer belongs to the connection the question showed: when another connection waits by
// the time it comes, it is dropped, changes no list, and the operator is asked about the other.
TEST_F(KelvorLinkTest, AnswerAppliesOnlyToTheConnectionShown)
{
    for (const bool Yes : {true, false}) {
        SCOPED_TRACE(Yes ? "yes" : "no");
        auto Link = MakeLink();
        Sent.clear();
        Asked.clear();
        const TProc X{7001, "/home/op/sonvaro", 11};
        const TProc Y{7002, "/tmp/impostor", 12};
        const int XId = Connect(*Link, X);
        Tick(*Link);
        ASSERT_EQ(Asked.size(), 1u);
        EXPECT_EQ(Asked[0].Pid, X.Pid);
        Link->HandleGone(XId);
        const int YId = Connect(*Link, Y);
        const size_t SentBefore = Sent.size();
        Link->Answer(Yes);
        EXPECT_EQ(Sent.size(), SentBefore) << "nothing goes to Y on an answer about X";
        EXPECT_FALSE(Link->Connected());
        EXPECT_EQ(Link->ApprovedCount(), 0);
        EXPECT_TRUE(Link->AskPending());
        Tick(*Link);
        ASSERT_EQ(Asked.size(), 2u);
        EXPECT_EQ(Asked[1].Pid, Y.Pid);
        EXPECT_EQ(Asked[1].Caption, "Sonvaro 2.4 (/tmp/impostor)");
        Link->Answer(false);
        Link->HandleGone(YId);
        // X's process, back later, was neither approved nor refused: it is asked.
        Connect(*Link, X);
        EXPECT_EQ(WriteJson(Last().Msg), R"({"t":"welcome","ok":false,"wait":true})");
        Tick(*Link);
        ASSERT_EQ(Asked.size(), 3u);
        EXPECT_EQ(Asked[2].Pid, X.Pid);
    }
}

// A question closes with its program: one on screen is taken back (OnAskGone) and a late answer
// changes nothing, one still waiting is never shown; the program, back, is asked again, also when
// the operator had said yes to the question that closed (no approval waits for a pid, which Linux
// may give to another program).
TEST_F(KelvorLinkTest, AQuestionClosesWithItsProgram)
{
    for (const bool Shown : {true, false}) {
        for (const bool Yes : {true, false}) {
            SCOPED_TRACE(std::string(Shown ? "on screen" : "waiting") + (Yes ? ", late yes" : ", late no"));
            auto Link = MakeLink();
            int Gone = 0;
            Link->OnAskGone = [&Gone] { ++Gone; };
            Sent.clear();
            Asked.clear();
            const int Id = Connect(*Link, Sonvaro);
            if (Shown) {
                Tick(*Link);
                ASSERT_EQ(Asked.size(), 1u);
                EXPECT_TRUE(Link->Asking());
            }
            Link->HandleGone(Id);
            EXPECT_EQ(Gone, Shown ? 1 : 0);
            EXPECT_FALSE(Link->Asking());
            EXPECT_FALSE(Link->AskPending());
            EXPECT_EQ(Link->StateText(), "On - Sonvaro is not connected");
            Tick(*Link);
            EXPECT_EQ(Asked.size(), Shown ? 1u : 0u) << "nothing is asked about a program that is gone";
            const size_t SentBefore = Sent.size();
            Link->Answer(Yes);
            EXPECT_EQ(Sent.size(), SentBefore);
            EXPECT_EQ(Link->ApprovedCount(), 0);

            // The same program, back: asked again, neither let in nor refused by the late answer.
            Connect(*Link, Sonvaro);
            EXPECT_EQ(WriteJson(Last().Msg), R"({"t":"welcome","ok":false,"wait":true})");
            EXPECT_TRUE(Link->AskPending());
            Tick(*Link);
            ASSERT_EQ(Asked.size(), Shown ? 2u : 1u);
            Link->Answer(true);
            EXPECT_TRUE(Link->Connected());
            EXPECT_EQ(Gone, Shown ? 1 : 0);
            Link->HandleGone(ConnSeq);
            EXPECT_EQ(Gone, Shown ? 1 : 0) << "an approved program leaving closes no question";
            Link.reset();
            QString Why;
            ASSERT_TRUE(DeleteUserKey(Key, Why));
        }
    }
}

TEST_F(KelvorLinkTest, AskWaitsWhileItCannotAsk)
{
    auto Link = MakeLink();
    bool CanAsk = false;
    Link->OnCanAsk = [&CanAsk] { return CanAsk; };
    Connect(*Link, Sonvaro);
    Tick(*Link);
    EXPECT_TRUE(Asked.empty());
    EXPECT_TRUE(Link->AskPending());
    EXPECT_EQ(Link->AskInterval(), 2000);
    CanAsk = true;
    Tick(*Link);
    EXPECT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Link->AskInterval(), 50);
    // While the question is open, a new hello of the same connection asks nothing more.
    Link->HandleHello(ConnSeq, "Sonvaro", "2.4", "", "");
    EXPECT_FALSE(Link->AskPending());
}

TEST_F(KelvorLinkTest, RoomMigrationRulesAndForwardingCap)
{
    WriteSettingsFile("[General]\nLinkRoom=\" Ops room \"\n", Key);
    quint64 Now = 100000;
    auto Link = MakeLink();
    Link->SetTickSource([&Now] { return Now; });
    ASSERT_EQ(Link->Rules().size(), 1);
    EXPECT_EQ(Link->Room(), "Ops room");
    EXPECT_EQ(CountLogs("Kelvor link: the group \"Ops room\" chosen earlier is now a forwarding rule "
                        "(View > Sonvaro link > Forwarding rules)."),
              1);
    EXPECT_EQ(CountLogs("Kelvor link: 1 forwarding rule(s) on, sending to Ops room."), 1);
    EXPECT_EQ(LinkRulesFromJson(StoredValue("LinkRules", Key).toString()).size(), 1);
    Link->Start();  // running already: nothing again
    EXPECT_EQ(CountLogs("chosen earlier"), 1);

    // An unchanged set writes and logs nothing; 21 rules keep 20.
    const int LogsBefore = Logs.size();
    QString Why;
    ASSERT_TRUE(DeleteUserKey(Key, Why));
    Link->SetRules(Link->Rules());
    EXPECT_EQ(Logs.size(), LogsBefore);
    EXPECT_FALSE(StoredValue("LinkRules", Key).isValid());
    TLinkRules Many = Link->Rules();
    while (Many.size() < 21)
        Many << Many.first();
    Link->SetRules(Many);
    EXPECT_EQ(Link->Rules().size(), 20);
    EXPECT_EQ(CountLogs("Kelvor link: forwarding rules changed; 20 on, sending to Ops room."), 1);
    Link->SetRules({});
    EXPECT_EQ(CountLogs("Kelvor link: no forwarding rule is on; texts are shown in Kelvor only."), 1);

    TLinkTarget Group;
    Group.Group = "Ops room";
    TLinkTarget Station;
    Station.IsGroup = false;
    Station.Guid = "{AB}";
    for (int I = 0; I < 30; ++I)
        EXPECT_TRUE(Link->AllowAutoForward(Group)) << I;
    Now += 59999;
    EXPECT_FALSE(Link->AllowAutoForward(Group));
    EXPECT_FALSE(Link->AllowAutoForward(Group));
    EXPECT_TRUE(Link->AllowAutoForward(Station));  // a window per target
    EXPECT_EQ(CountLogs("Kelvor link: forwarding to group \"Ops room\" paused - too many messages (at most 30 a "
                        "minute); the rest of this minute is shown in Kelvor only."),
              1);
    Now += 1;
    EXPECT_TRUE(Link->AllowAutoForward(Group));  // a new window

    Link->TargetProblem("group:X", "no such group");
    Link->TargetProblem("group:X", "no such group");
    EXPECT_EQ(CountLogs("Kelvor link: no such group"), 1);
    Link->TargetFine("group:X");
    Link->TargetProblem("group:X", "no such group");
    EXPECT_EQ(CountLogs("Kelvor link: no such group"), 2);
}

TEST_F(KelvorLinkTest, UnsealableTokensAndSaveFailure)
{
    WriteSettingsFile("[General]\nLinkTokens=garbage\n", Key);
    auto Link = MakeLink();
    EXPECT_EQ(Link->ApprovedCount(), 0);  // programs are asked again
    // Without a user key the hashes cannot be sealed: the approval holds, the save failure is
    // logged.
    QString Why;
    ASSERT_TRUE(DestroyUserMasterKey(Why)) << Why.toStdString();
    Connect(*Link, Sonvaro);
    Tick(*Link);
    Link->Answer(true);
    EXPECT_TRUE(Link->Connected());
    EXPECT_EQ(Link->ApprovedCount(), 1);
    EXPECT_EQ(CountLogs("Kelvor link: the settings could not be saved - "), 1);
}
