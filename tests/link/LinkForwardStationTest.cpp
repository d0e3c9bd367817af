// Texts of the companion link between kelvor-station processes in lab hosts: a client on station
// A's socket, approved by the operator's command, posts; A stores each text in its Speech to text
// chat, forwards it by its rules to stations and groups as its own chat message, and asks about
// DF suggestions. A copy on another port has no link.

#include "tests/support/LinkTestClient.h"
#include "tests/support/ConversationStationsFixture.h"
#include "tests/support/StationsFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

namespace {

// Two digits keep the id well formed for numbers up to 99: 1 gives an id ending in 5101.
QString FwdGuid(int AN)
{
    return QString("{00000000-0000-4000-8000-0000000051%1}").arg(AN, 2, 10, QChar('0'));
}

// The frequency goes out as a string of digits, which the link reads like a number.
QJsonObject Transcript(const QString &AText, qint64 AFreqHz)
{
    return {{"kind", "transcript"}, {"text", AText}, {"freq", QString::number(AFreqHz)}};
}

// Takes the text by value because the predicate is used after this call has returned. The whole
// body must match, including the prefix that forwarding adds.
TStationProcess::TPredicate ChatWithBody(const QString &ABody)
{
    return [ABody](const QJsonObject &E) { return IsEvent(E, "chat") && E["body"].toString() == ABody; };
}

// Shared helpers for the tests below. The usual pattern is to note a station's event count, post
// through the link, then wait or settle and look only at events from that count on, so that
// earlier messages cannot satisfy a check.
class LinkForwardStations : public ConversationStations
{
protected:
    static int Count(const TStationProcess &AStation, const TStationProcess::TPredicate &APred, int AFrom)
    {
        const QList<QJsonObject> &Events = AStation.Events();
        // A start beyond the end of the list is brought back to the end and counts nothing. Only
        // events received so far are seen, so checking for none or exactly one needs a Settle
        // first.
        return int(std::count_if(Events.begin() + std::min<qsizetype>(AFrom, Events.size()), Events.end(), APred));
    }
    // The stored rows of a conversation whose body is ABody.
    static int RowsWithBody(TStationProcess &AStation, const QString &AKey, const QString &ABody)
    {
        const auto Rows = History(AStation, AKey);
        return int(std::count_if(Rows.begin(), Rows.end(),
                                 [&ABody](const QJsonObject &ARow) { return ARow.value("body").toString() == ABody; }));
    }
    // Waits for the stations' traffic of a post to settle.
    static void Settle(int AMs) { TStationProcess::Pump(AMs); }
    // The runtime folder lies in the station's home, so stations with different homes have
    // different sockets. The stations run under the test's own account, whose id ends the file
    // name.
    static QString LinkPath(const QString &AHome) { return AHome + "/run/KelvorLink-" + QString::number(getuid()); }
    // The compact form has no line breaks, so the rules can follow the link-rules command on a
    // single line.
    static QString RulesJson(const QJsonArray &ARules)
    {
        return QString::fromUtf8(QJsonDocument(ARules).toJson(QJsonDocument::Compact));
    }
    // The default band of 144 to 146 MHz takes in the test's 145 MHz posts and leaves out 147 MHz.
    // The rule names its station by id as well as by name.
    static QJsonObject StationRule(const QString &AGuid, const QString &AName, const QString &AKinds = "transcript",
                                   qint64 AFrom = 144000000, qint64 ATo = 146000000)
    {
        return {{"kinds", AKinds},         {"fromHz", QString::number(AFrom)}, {"toHz", QString::number(ATo)},
                {"target", "station"},     {"guid", AGuid},                    {"name", AName}};
    }
    // An empty AText asks for no particular words, so every transcript in the band matches.
    static QJsonObject GroupRule(const QString &AGroup, const QString &AText = QString())
    {
        return {{"kinds", "transcript"}, {"fromHz", "144000000"}, {"toHz", "146000000"},
                {"text", AText},         {"target", "group"},     {"group", AGroup}};
    }
};

}  // namespace

TEST_F(LinkForwardStations, TranscriptsGoByTheRulesOncePerTargetUnderTheCap)
{
    NEW_LAB_OR_SKIP(4);
    const QString A = FwdGuid(1), B = FwdGuid(2), C = FwdGuid(3), D = FwdGuid(4);
    // Chosen before the stations start, because the test needs the path later to find Anna's
    // socket.
    const QString HomeA = FTemp.filePath("anna/home");
    const auto Stations = StartNamedStations({"anna", "bert", "carl", "dora"}, {A, B, C, D},
                                             [&HomeA](int AIndex, TStationSetup &ASetup) {
                                                 ASetup.Port = 51500;
                                                 // This name is what makes Anna ask whether the
                                                 // station is an admin station; the test leaves that
                                                 // question open at first.
                                                 if (AIndex == 3)
                                                     ASetup.Name = "Dora_admin";
                                                 if (AIndex == 0) {
                                                     ASetup.Home = HomeA;
                                                     // Lets Anna forget a silent station within seconds,
                                                     // which the waits for Carl's disappearance below
                                                     // depend on.
                                                     ASetup.Timings << QPair<QString, int>{"drop-after-sec", 6}
                                                                    << QPair<QString, int>{"cleanup-ms", 1000};
                                                 }
                                             });
    ASSERT_EQ(Stations.size(), 4u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1], &Carl = *Stations[2], &Dora = *Stations[3];
    QJsonObject AdminQuestion;
    // Searches from the start of Anna's run, since the question may have come while the other
    // stations were still starting.
    ASSERT_TRUE(Anna.WaitFor(
        [](const QJsonObject &E) { return IsEvent(E, "question") && E["kind"].toString() == "admin"; }, 15000,
        &AdminQuestion, Anna.RunStart()));

    // Group G: Anna and Carl; Dora, the admin station, is no member.
    QJsonObject Reply;
    int FromC = Carl.EventCount();
    ASSERT_TRUE(Run(Anna, "new-group G", "groupOp", &Reply));
    ASSERT_TRUE(Run(Anna, "set-members G " + C, "groupOp", &Reply));
    // Carl has to know the group before a text goes to it, or the first post could arrive too
    // early.
    ASSERT_TRUE(Carl.WaitFor(EventNamed("groupAddMember"), 10000, nullptr, FromC));

    TLinkTestClient Client;
    ASSERT_TRUE(Client.Open(LinkPath(HomeA)));
    ASSERT_TRUE(Client.Approve(Anna));
    QJsonObject State;
    ASSERT_TRUE(Anna.Ask("link-rules " + RulesJson({StationRule(B, "Bert"), GroupRule("G")}), "linkState", State));
    EXPECT_EQ(State["rulesOn"].toInt(), 2);

    // Before Dora is confirmed as admin, the group's text does not reach her.
    int FromB = Bert.EventCount(), FromD = Dora.EventCount();
    FromC = Carl.EventCount();
    const QString First = "[Speech to text 145.500 MHz] first";
    ASSERT_TRUE(Client.Post(Transcript("first", 145500000)));
    ASSERT_TRUE(Bert.WaitFor(ChatWithBody(First), 10000, nullptr, FromB));
    ASSERT_TRUE(Carl.WaitFor(ChatWithBody(First), 10000, nullptr, FromC));
    // That nothing reached Dora can only be shown after leaving time for it to arrive.
    Settle(1500);
    EXPECT_EQ(Count(Dora, ChatWithBody(First), FromD), 0);
    // Anna's own chat stores the text with the frequency alone; "Speech to text" is added to the
    // copies that are forwarded.
    EXPECT_EQ(RowsWithBody(Anna, "local:speech-to-text", "[145.500 MHz] first"), 1);

    // Confirmed: once at each of B, C and D.
    ASSERT_TRUE(Run(Anna, QString("answer %1 yes").arg(AdminQuestion["id"].toInt()), "answered"));
    FromB = Bert.EventCount(), FromC = Carl.EventCount(), FromD = Dora.EventCount();
    const QString Second = "[Speech to text 145.500 MHz] second";
    ASSERT_TRUE(Client.Post(Transcript("second", 145500000)));
    ASSERT_TRUE(Dora.WaitFor(ChatWithBody(Second), 10000, nullptr, FromD));
    ASSERT_TRUE(Bert.WaitFor(ChatWithBody(Second), 10000, nullptr, FromB));
    ASSERT_TRUE(Carl.WaitFor(ChatWithBody(Second), 10000, nullptr, FromC));

    // Three matching rules, two of them to G: once per target. 147 MHz stays on Anna.
    ASSERT_TRUE(Anna.Ask("link-rules " + RulesJson({GroupRule("G"), StationRule(B, "Bert"), GroupRule("G", "THIRD")}),
                         "linkState", State));
    const QString Third = "[Speech to text 145.000 MHz] third";
    ASSERT_TRUE(Client.Post(Transcript("third", 145000000)));
    ASSERT_TRUE(Client.Post(Transcript("outside", 147000000)));
    // The following checks want exact counts, so a second copy or the text outside the band must
    // have had time to show up.
    Settle(3000);
    // Two rules name Carl's group, and a copy per rule would give 2 here.
    EXPECT_EQ(Count(Carl, ChatWithBody(Third), FromC), 1);
    EXPECT_EQ(Count(Dora, ChatWithBody(Third), FromD), 1);
    EXPECT_EQ(Count(Bert, ChatWithBody(Third), FromB), 1);
    const auto Outside = [](const QJsonObject &E) { return IsEvent(E, "chat") && E["body"].toString().endsWith("outside"); };
    EXPECT_EQ(Count(Bert, Outside, FromB) + Count(Carl, Outside, FromC) + Count(Dora, Outside, FromD), 0);
    // The rules decide only about forwarding; the text is stored on Anna even when no rule
    // matches.
    EXPECT_EQ(RowsWithBody(Anna, "local:speech-to-text", "[147.000 MHz] outside"), 1);

    // 2,500 characters arrive as 1,997 and "...".
    const QString Long(2500, 'x');
    ASSERT_TRUE(Client.Post(Transcript(Long, 145000000)));
    QJsonObject Got;
    ASSERT_TRUE(Bert.WaitFor(
        [](const QJsonObject &E) { return IsEvent(E, "chat") && E["body"].toString().endsWith("x..."); }, 10000, &Got,
        FromB));
    // The cut comes after the prefix is added. The prefix takes 29 characters, so 1968 of the 2500
    // letters remain, and the three dots bring the message to 2000.
    EXPECT_EQ(Got["body"].toString(), ("[Speech to text 145.000 MHz] " + Long).left(1997) + "...");

    // Of 31 texts within a minute to Bert, 30 leave and the pause is said once (new rules, new windows).
    ASSERT_TRUE(Anna.Ask("link-rules " + RulesJson({StationRule(B, "Bert", "text", 0, 0)}), "linkState", State));
    int FromA = Anna.EventCount();
    FromB = Bert.EventCount();
    for (int I = 0; I < 31; ++I) {
        ASSERT_TRUE(Client.Post({{"kind", "text"}, {"text", QString("burst %1").arg(I)}}));
        TStationProcess::Pump(60);  // under the socket's 20 posts a second
    }
    const auto Burst = [](const QJsonObject &E) { return IsEvent(E, "chat") && E["body"].toString().startsWith("[Sonvaro] burst"); };
    // The bursts are numbered from 0, so number 29 is the thirtieth and last one allowed. The
    // Settle after it gives number 30 time to arrive if it had been sent after all.
    ASSERT_TRUE(Bert.WaitFor(ChatWithBody("[Sonvaro] burst 29"), 15000, nullptr, FromB));
    Settle(1500);
    EXPECT_EQ(Count(Bert, Burst, FromB), 30);
    EXPECT_EQ(Count(Anna, LogContains("Kelvor link: forwarding to station \"Bert\" paused - too many messages (at most 30 "
                                      "a minute); the rest of this minute is shown in Kelvor only."),
                    FromA),
              1);

    // A station that has quit and left Anna's peer table: its line once; so for a group Anna left.
    ASSERT_TRUE(Anna.Ask("link-rules " + RulesJson({StationRule(C, "Carl"), GroupRule("Gone")}), "linkState", State));
    FromA = Anna.EventCount();
    Carl.Kill();
    // Until Anna has dropped Carl from her table she still takes him for online, so posting
    // earlier would not bring the expected line.
    ASSERT_TRUE(Anna.WaitFor(PeersLack(C), 20000, nullptr, FromA));
    // Two posts, each failing for both targets, must give one line per target and not two.
    ASSERT_TRUE(Client.Post(Transcript("lost", 145000000)));
    ASSERT_TRUE(Client.Post(Transcript("lost again", 145000000)));
    Settle(500);
    EXPECT_EQ(Count(Anna, LogContains("Kelvor link: not forwarded to station \"Carl\" - that station is not online (View "
                                      "> Sonvaro link > Forwarding rules)."),
                    FromA),
              1);
    EXPECT_EQ(Count(Anna, LogContains("Kelvor link: not forwarded to group \"Gone\" - this station is not a member of "
                                      "that group (View > Sonvaro link > Forwarding rules)."),
                    FromA),
              1);
    EXPECT_EQ(RowsWithBody(Anna, "local:speech-to-text", "[145.000 MHz] lost again"), 1);

    // Carl back: the text reaches him; gone again, the line comes again.
    TStationSetup CarlSetup;
    // The same id as before, so the rule that is still set finds him again.
    CarlSetup.Guid = C;
    CarlSetup.Name = "Carl";
    CarlSetup.Port = 51500;
    CarlSetup.AnnounceSec = 2;
    CarlSetup.Timings = {{"ping-ms", 2000}, {"cleanup-ms", 1000}};
    FromA = Anna.EventCount();
    ASSERT_TRUE(StartStation("carl", CarlSetup, 2, nullptr, &Carl));
    // Anna must have him back in her table before the post, or it would be one more text to a
    // missing station.
    ASSERT_TRUE(Anna.WaitFor(PeersHold({{C, 0}}), 20000, nullptr, FromA));
    FromC = Carl.EventCount();
    ASSERT_TRUE(Client.Post(Transcript("back", 145000000)));
    ASSERT_TRUE(Carl.WaitFor(ChatWithBody("[Speech to text 145.000 MHz] back"), 10000, nullptr, FromC));
    // A new starting point leaves out the earlier line. The successful delivery in between is what
    // allows the line to be logged again.
    FromA = Anna.EventCount();
    Carl.Kill();
    ASSERT_TRUE(Anna.WaitFor(PeersLack(C), 20000, nullptr, FromA));
    ASSERT_TRUE(Client.Post(Transcript("lost once more", 145000000)));
    Settle(500);
    EXPECT_EQ(Count(Anna, LogContains("Kelvor link: not forwarded to station \"Carl\" - that station is not online (View "
                                      "> Sonvaro link > Forwarding rules)."),
                    FromA),
              1);
}

TEST_F(LinkForwardStations, DfSuggestionsAskOncePerBandAndStartTheTask)
{
    TStationSetup Setup;
    Setup.Port = 51500;
    Setup.Name = "Anna";
    Setup.Home = FTemp.filePath("dfanna/home");
    TStationProcess *Anna = StartStation("dfanna", Setup, -1);
    ASSERT_TRUE(Anna);
    TLinkTestClient Client;
    // A single station is enough here: suggestions are asked about and answered on the station
    // that owns the link.
    ASSERT_TRUE(Client.Open(LinkPath(Setup.Home)));
    ASSERT_TRUE(Client.Approve(*Anna));

    int From = Anna->EventCount();
    ASSERT_TRUE(Client.Post({{"kind", "dfsuggest"}, {"text", "FHSS HOPPING drone"}, {"freq", "2440000000"},
                             {"bw", "200000000"}}));
    QJsonObject Ask;
    ASSERT_TRUE(Anna->WaitFor(EventNamed("linkDfAsk"), 10000, &Ask, From));
    // The post asks for 200 MHz around 2440 MHz, which would be 2340 to 2540; the band offered is
    // 100 MHz wide, 50 to each side.
    EXPECT_EQ(Ask["band"].toString(), "2390-2490 MHz");
    EXPECT_TRUE(Ask["question"].toString().contains("The link hops over the whole band"));
    // The same band again while asked and after: not asked again; another band waits its turn.
    ASSERT_TRUE(Client.Post({{"kind", "dfsuggest"}, {"text", "same"}, {"freq", "2440400000"}, {"bw", "200000000"}}));
    ASSERT_TRUE(Client.Post({{"kind", "dfsuggest"}, {"text", "far up"}, {"freq", "9000000000"}}));
    QJsonObject State;
    ASSERT_TRUE(Anna->Ask("link-state", "linkState", State));
    EXPECT_TRUE(State["dfAsking"].toBool());
    // While the first question is open nothing is noted as pending, neither the repeat nor the 9
    // GHz suggestion.
    EXPECT_FALSE(State["dfPending"].toBool());
    Anna->Send("link-df-answer yes");
    QJsonObject Tasks;
    // The hopping hint in the text and the centre frequency make up the task's name.
    ASSERT_TRUE(Anna->WaitFor(LogContains("Direction finding: task \"Drone (hopping) 2440 MHz\" (2390-2490 MHz) started "
                                          "on Sonvaro's suggestion; View > Maps shows it."),
                              10000, nullptr, From));
    ASSERT_TRUE(Anna->Ask("df-tasks", "dfTasks", Tasks));
    const QJsonArray List = Tasks["tasks"].toArray();
    // One task, although two suggestions fell into this band.
    ASSERT_EQ(List.size(), 1);
    // The new task is also the selected one.
    EXPECT_EQ(Tasks["selected"].toString(), List[0].toObject()["id"].toString());
    EXPECT_EQ(List[0].toObject()["name"].toString(), "Drone (hopping) 2440 MHz");

    // Without "bw": a 25 kHz band; "no" declines it.
    From = Anna->EventCount();
    ASSERT_TRUE(Client.Post({{"kind", "dfsuggest"}, {"text", "tone"}, {"freq", "433920000"}}));
    ASSERT_TRUE(Anna->WaitFor(EventNamed("linkDfAsk"), 10000, &Ask, From));
    // Half of 25 kHz to each side of 433.92 MHz gives 433.9075 to 433.9325, shown rounded to three
    // decimals.
    EXPECT_EQ(Ask["band"].toString(), "433.908-433.933 MHz");
    Anna->Send("link-df-answer no");
    ASSERT_TRUE(Anna->WaitFor(LogContains("Kelvor link: the DF suggestion for 433.908-433.933 MHz was declined."), 10000,
                              nullptr, From));
    // A suggestion that led to no question is still stored in the chat, under its own prefix.
    EXPECT_EQ(RowsWithBody(*Anna, "local:speech-to-text", "[DF suggestion] far up"), 1);
    // Counted over the whole run: one question for the hopping band and one for the tone, none for
    // the repeat or for 9 GHz.
    EXPECT_EQ(Count(*Anna, EventNamed("linkDfAsk"), Anna->RunStart()), 2);
}

TEST_F(LinkForwardStations, ACopyOnAnotherPortHasNoLink)
{
    TStationSetup Setup;
    // The port is what matters here; the tests above use 51500, where the link does start.
    Setup.Port = 51600;
    Setup.Home = FTemp.filePath("other/home");
    TStationProcess *Other = StartStation("other", Setup, -1);
    ASSERT_TRUE(Other);
    // The reason is logged once and is already there when StartStation returns.
    EXPECT_EQ(Other->CountLogs("Kelvor link: not started - this copy runs on another port (/port)."), 1);
    QJsonObject State;
    ASSERT_TRUE(Other->Ask("link-state", "linkState", State));
    EXPECT_FALSE(State["running"].toBool());
    // The state alone could be wrong, so the folder is checked too: no socket file was made for a
    // client to find.
    EXPECT_FALSE(QFile::exists(LinkPath(Setup.Home)));
}
