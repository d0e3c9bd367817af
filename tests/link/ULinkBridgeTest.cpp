// The link bridge, the companion link's side of the conversations, on real conversations over a
// real encrypted database, a link that keeps its settings in memory (its socket not started) and
// an engine that is made but not started (its peer table filled by hand): the Speech to text
// rows, the DF question and forwarding.

#include "link/ULinkBridge.h"

#include "chat/UConversationCore.h"
#include "chat/UDataStore.h"
#include "link/UKelvorLink.h"
#include "link/ULinkTexts.h"
#include "net/UChatCore.h"
#include "tests/chat/StoreTestKit.h"
#include "tests/net/ChatEngineTest.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TempHome.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {
// The GUIDs are written with capital hex letters on purpose: a station target must match its
// peer's GUID exactly, while LinkTargetKey writes it in small letters, and the tests below tell
// the two apart.
const QString LinkMyGuid = "{00000000-0000-4000-8000-0000000000A5}";
const QString GuidB = "{00000000-0000-4000-8000-0000000000B1}";
const QString GuidC = "{00000000-0000-4000-8000-0000000000C1}";
const QString GuidD = "{00000000-0000-4000-8000-0000000000D1}";

// The address comes from the third character from the end of the GUID, the first of the two that
// differ between the test stations: for GuidB that is 'B', code 66, so 66 % 200 + 2 gives
// 10.0.0.68. Stations whose GUIDs differ only in the very last digit would share an address.
TPeerInfo LinkPeer(const QString &AGuid, const QString &AName, bool AAdmin = false)
{
    TPeerInfo P;
    P.Guid = AGuid;
    P.Name = AName;
    P.IP = "10.0.0." + QString::number(AGuid.at(AGuid.size() - 3).unicode() % 200 + 2);
    P.IsAdmin = AAdmin;
    return P;
}

// Zero in a number means the post does not carry it, so the chat text leaves out the frequency or
// the time, and the DF band falls back to its default width.
TLinkPost Post(const QString &AKind, const QString &AText, qint64 AFreqHz = 0, qint64 ABwHz = 0, qint64 ATimeMs = 0)
{
    TLinkPost P;
    P.Kind = AKind;
    P.Text = AText;
    P.FreqHz = AFreqHz;
    P.BwHz = ABwHz;
    P.TimeMs = ATimeMs;
    return P;
}

// Covers 144-146 MHz unless told otherwise. A post without a frequency does not match such a
// range; passing 0 for both bounds takes posts at any frequency and those without one. DF
// suggestions are not among the kinds set here.
TLinkRule Rule(const TLinkTarget &ATarget, qint64 AFrom = 144000000, qint64 ATo = 146000000)
{
    TLinkRule R;
    R.Kinds = lrkTranscript | lrkFinding | lrkText;
    R.FromHz = AFrom;
    R.ToHz = ATo;
    R.Target = ATarget;
    return R;
}

// Group is what the membership check goes by and Name is the label; the two are equal here, as in
// the list LinkTargets gives.
TLinkTarget Group(const QString &AName)
{
    TLinkTarget T;
    T.IsGroup = true;
    T.Group = AName;
    T.Name = AName;
    return T;
}

// AGuid alone decides whether the station is found. AName only shows up in messages, so a test may
// name a station that is in no peer list, such as "Charlie".
TLinkTarget Station(const QString &AGuid, const QString &AName)
{
    TLinkTarget T;
    T.IsGroup = false;
    T.Guid = AGuid;
    T.Name = AName;
    return T;
}

// Each test gets its own database and engine; core, bridge and link are built on top of them by
// MakeCore and may be rebuilt within a test. Everything the bridge does to the outside (log lines,
// unread notices, DF questions and tasks) is recorded in the lists at the end, and tests play the
// timer by calling AskDfSuggestion themselves.
class ULinkBridge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FStore = std::make_unique<TChatDataStore>(FHome.Path() + "/chatapp.db", KeyA);
        FEngine = std::make_unique<TChatEngine>("Me", FHome.Path() + "/in", LinkMyGuid, 0, TChatTimings());
        MakeCore();
    }
    // A new run: the core reads the stored admin answers again.
    void MakeCore()
    {
        // The bridge holds a bare pointer to the link, so it has to let go of it while the link
        // still exists. On the first call from SetUp there is no bridge yet.
        if (FBridge)
            FBridge->StopLink();
        // The order runs against the one they are built in: the bridge was made with a reference
        // to the core, so the core goes last.
        FLink.reset();
        FBridge.reset();
        FCore.reset();
        TConvEnvironment Env;
        // A station without a stored answer reads as -1, which is neither yes (1) nor no (0). The
        // map belongs to the fixture, not to the core, so answers outlive a rebuild just as stored
        // settings outlive a run.
        Env.ReadAdminAnswer = [this](const QString &AGuid) { return FAdminAnswers.value(AGuid, -1); };
        Env.WriteAdminAnswer = [this](const QString &AGuid, bool AYes) { FAdminAnswers[AGuid] = AYes ? 1 : 0; };
        FCore = std::make_unique<TConversationCore>(*FStore, *FEngine, Env);
        // Core, bridge and link all read the same FTick, so one increment moves the time for the
        // three of them together. Time stands still unless a test changes it.
        FCore->SetTickSource([this] { return FTick; });
        FCore->OnLog = [this](const QString &ALine) { FLog << ALine; };
        FCore->OnUnread = [this](const QString &AKey, const QString &ATitle) { FUnread << AKey + "|" + ATitle; };
        FCore->OnPreviewDropped = [this](const QString &AKey) { FPreviewsDropped << AKey; };
        TLinkDfEnvironment Df;
        Df.DfReady = [this] { return FDfReady; };
        // The request is recorded before the id is made, so the first task is "task1". With
        // FDfClosing set the request is still recorded but the id comes back empty, meaning no
        // task was made.
        Df.CreateDfTask = [this](const QString &AName, qint64 AFreqHz, qint64 ABwHz) {
            FTasks << QString("%1|%2|%3").arg(AName).arg(AFreqHz).arg(ABwHz);
            return FDfClosing ? QString() : QString("task%1").arg(FTasks.size());
        };
        Df.SelectDfTask = [this](const QString &AId) { FSelected = AId; };
        FBridge = std::make_unique<TLinkBridge>(*FStore, *FCore, Df);
        FBridge->SetTickSource([this] { return FTick; });
        FBridge->OnLog = [this](const QString &ALine) { FLog << ALine; };
        FBridge->OnDfAsk = [this](const QString &AQuestion, const QString &ABand) {
            FQuestions << AQuestion;
            FBands << ABand;
        };
        FLink = std::make_unique<TKelvorLink>(QString());
        FLink->SetTickSource([this] { return FTick; });
        FLink->OnLog = [this](const QString &ALine) { FLog << ALine; };
        // Comes last, when the link already has its clock and log. From here the link asks the
        // bridge through OnCanAsk whether it may put a question of its own on screen.
        FBridge->SetLink(FLink.get());
    }
    // The link is freed after StopLink and while the bridge is still there, so neither is left
    // calling into the other when the remaining fields go.
    void TearDown() override
    {
        FBridge->StopLink();
        FLink.reset();
    }
    // Peers are put straight into the engine's table, since an engine that was not started finds
    // none. The core must then refresh its own list, or the stations would not count as online.
    void AddPeers(const QList<TPeerInfo> &APeers)
    {
        for (const TPeerInfo &P : APeers)
            TChatEngineTest::PutPeer(*FEngine, P);
        FCore->RefreshPeerList();
    }
    // Creating a group does not make this station a member: only the GUIDs in AMembers are added.
    // Leaving out LinkMyGuid gives a group that exists in the store but that this station may not
    // send to.
    void MakeGroup(const QString &AName, const QStringList &AMembers)
    {
        FStore->CreateGroupFull(AName, LinkMyGuid, "Me");
        for (const QString &G : AMembers)
            FStore->AddGroupMember(AName, G, G == LinkMyGuid ? "Me" : G);
    }
    // The bodies come in the order of the history, so last() is the newest message of that chat.
    QStringList Bodies(const QString &AKey)
    {
        QList<TChatMessageRow> Rows;
        FStore->GetHistoryRows(AKey, Rows);
        QStringList Out;
        for (const TChatMessageRow &R : Rows)
            Out << R.Body;
        return Out;
    }
    // Compares whole lines, so an expected text has to match to the last character; a part of a
    // line counts as 0.
    int CountLog(const QString &ALine) const { return int(FLog.count(ALine)); }

    // Fields are destroyed from the bottom up, so the temporary folder must stay first: the store
    // with its open database file is gone before the folder is.
    TTempHome FHome;
    std::unique_ptr<TChatDataStore> FStore;
    std::unique_ptr<TChatEngine> FEngine;
    std::unique_ptr<TConversationCore> FCore;
    std::unique_ptr<TLinkBridge> FBridge;
    std::unique_ptr<TKelvorLink> FLink;
    QHash<QString, int> FAdminAnswers;
    // Milliseconds. The start value lies well above the ten minutes (600000) for which a DF band
    // is not asked about again.
    quint64 FTick = 10000000;
    bool FDfReady = true;
    bool FDfClosing = false;
    QStringList FTasks, FLog, FUnread, FQuestions, FBands, FPreviewsDropped;
    QString FSelected;
};
}  // namespace

TEST(ULinkBridgeTexts, ChatTextBandsAndTaskNames)
{
    // The time is built in local time, which is also how the chat text shows it. The 654 ms are
    // dropped, not rounded up to 09:08:08.
    const qint64 At = QDateTime(QDate(2026, 12, 16), QTime(9, 8, 7)).toMSecsSinceEpoch() + 654;
    EXPECT_EQ(TLinkBridge::LinkPostChatText(Post("transcript", "mayday", 145500000, 0, At)),
              "[145.500 MHz, 09:08:07] mayday");
    EXPECT_EQ(TLinkBridge::LinkPostChatText(Post("transcript", "calm", 0, 0, At)), "[09:08:07] calm");
    EXPECT_EQ(TLinkBridge::LinkPostChatText(Post("transcript", "calm", 500000)), "[500.000 kHz] calm");
    EXPECT_EQ(TLinkBridge::LinkPostChatText(Post("text", "bare")), "bare");
    EXPECT_EQ(TLinkBridge::LinkPostChatText(Post("finding", "a tone")), "[Finding] a tone");
    EXPECT_EQ(TLinkBridge::LinkPostChatText(Post("dfsuggest", "drone", 2440000000LL, 0, At)),
              "[DF suggestion, 09:08:07] drone");
    // A time past year 9999 is no date: the tag alone.
    EXPECT_EQ(TLinkBridge::LinkPostChatText(Post("finding", "x", 0, 0, 300000000000000LL)), "[Finding] x");

    // Key decides whether two suggestions count as the same band: whole MHz of centre and of
    // bandwidth, both cut off, not rounded. It uses the bandwidth as posted, so 200 MHz stays
    // "200" although the band itself is limited to 100 MHz. Name rounds the centre instead, which
    // is why 433.92 MHz has key 433 and name 434.
    struct TBand {
        qint64 Freq, Bw;
        QString Key, Band, Name;
    };
    // Edges are centre minus and plus half the width: 433.92 MHz with the default 25 kHz gives
    // 433.9075 and 433.9325, shown as 433.908-433.933. Widths below 2 MHz get three decimals, from
    // 2 MHz on whole MHz. One hertz decides the pair at 145.5 MHz: 145.487499 becomes 145.487,
    // while 145.4875 becomes 145.488. In the last row 0.009 - 50 rounds to -50.
    const TBand Bands[] = {
        {433920000, 0, "433|0", "433.908-433.933 MHz", "Drone 434 MHz"},           // 25 kHz default
        {433920000, -5, "433|0", "433.908-433.933 MHz", "Drone 434 MHz"},
        {2440000000LL, 200000000, "2440|200", "2390-2490 MHz", "Drone 2440 MHz"},  // limited to 100 MHz
        {5800000000LL, 1999999, "5800|1", "5799.000-5801.000 MHz", "Drone 5800 MHz"},
        {5800000000LL, 2000000, "5800|2", "5799-5801 MHz", "Drone 5800 MHz"},
        {145499999, 0, "145|0", "145.487-145.512 MHz", "Drone 145 MHz"},  // rounded half up
        {145500000, 0, "145|0", "145.488-145.513 MHz", "Drone 146 MHz"},
        {9000, 100000000, "0|100", "-50-50 MHz", "Drone 0 MHz"},  // the lowest edge below 0
    };
    for (const TBand &B : Bands) {
        const TLinkPost P = Post("dfsuggest", "a drone", B.Freq, B.Bw);
        EXPECT_EQ(TLinkBridge::DfSuggestionKey(P), B.Key) << B.Freq;
        EXPECT_EQ(TLinkBridge::FormatBandMHz(P.FreqHz, TLinkBridge::DfSuggestionBandwidth(P)), B.Band)
            << B.Freq << " " << B.Bw;
        EXPECT_EQ(TLinkBridge::DfTaskName(P), B.Name);
    }
    // The word is looked for in the post's text without regard to case, and it changes only the
    // name, not the band.
    EXPECT_EQ(TLinkBridge::DfTaskName(Post("dfsuggest", "Frequency HoPPing link", 2440000000LL)),
              "Drone (hopping) 2440 MHz");
    // 80 MHz around 2440 MHz gives 2400-2480 MHz. The same word that changes the task name adds
    // the paragraph about hopping, which the plain question below lacks.
    const QString Hopping = TLinkBridge::DfQuestionText(Post("dfsuggest", "HOPPING", 2440000000LL, 80000000));
    EXPECT_EQ(Hopping, "Sonvaro suggests direction finding on 2400-2480 MHz (possible drone).\r\n\r\nHOPPING\r\n\r\n"
                       "The link hops over the whole band, so the task covers the band: direction finding on a "
                       "hopping link is best effort.\r\n\r\nStart a DF task?");
    EXPECT_EQ(TLinkBridge::DfQuestionText(Post("dfsuggest", "plain", 433920000)),
              "Sonvaro suggests direction finding on 433.908-433.933 MHz (possible drone).\r\n\r\nplain\r\n\r\n"
              "Start a DF task?");
    // Sonvaro's own text that says it already is not said twice.
    EXPECT_EQ(TLinkBridge::DfQuestionText(Post("dfsuggest", "Possible drone: video link, 12 dB", 433920000)),
              "Sonvaro suggests direction finding on 433.908-433.933 MHz.\r\n\r\nPossible drone: video link, "
              "12 dB\r\n\r\nStart a DF task?");
    // The DF centre's range, the edges inclusive.
    for (const auto &[Hz, In] : {std::pair<qint64, bool>{8999, false}, {9000, true}, {8000000000LL, true},
                                {8000000001LL, false}, {0, false}, {-1, false}})
        EXPECT_EQ(TLinkBridge::DfSuggestionInRange(Hz), In) << Hz;
}

TEST_F(ULinkBridge, PostsAreStoredAndAnnouncedAsTheSpeechToTextChat)
{
    FBridge->LinkPostReceived(Post("text", "first"));
    QList<TChatMessageRow> Rows;
    FStore->GetHistoryRows(SpeechToTextKey, Rows);
    ASSERT_EQ(Rows.size(), 1);
    // The chat's key takes the place of a peer GUID and the group name stays empty, so the row is
    // stored like one from a single station. IsForwardableLinkRow tells these rows from others by
    // that key.
    EXPECT_EQ(Rows[0].PeerGuid, SpeechToTextKey);
    EXPECT_EQ(Rows[0].PeerName, "Speech to text");
    EXPECT_EQ(Rows[0].GroupName, "");
    EXPECT_EQ(Rows[0].Direction, mdIncoming);
    EXPECT_EQ(Rows[0].Kind, mkText);
    EXPECT_TRUE(Rows[0].MsgId.startsWith('{') && Rows[0].MsgId.endsWith('}'));
    EXPECT_TRUE(TLinkBridge::IsForwardableLinkRow(Rows[0]));
    EXPECT_EQ(FUnread, QStringList{"local:speech-to-text|Speech to text"});
    EXPECT_EQ(FPreviewsDropped, QStringList{SpeechToTextKey});  // the chat list takes its preview again

    // Rows of other chats, deleted or blank rows are not forwardable.
    TChatMessageRow Other = Rows[0];
    // Each refusal starts from a fresh copy of the good row with one field changed, so that field
    // alone can be the cause.
    Other.PeerGuid = GuidB;
    EXPECT_FALSE(TLinkBridge::IsForwardableLinkRow(Other));
    Other = Rows[0];
    Other.Deleted = true;
    EXPECT_FALSE(TLinkBridge::IsForwardableLinkRow(Other));
    Other = Rows[0];
    Other.Body = " \r\n ";
    EXPECT_FALSE(TLinkBridge::IsForwardableLinkRow(Other));

    // Nothing is taken once closing has begun, and the link no longer reaches the core.
    FBridge->StopLink();
    FBridge->LinkPostReceived(Post("text", "late"));
    EXPECT_FALSE(FLink->OnPost);
    EXPECT_EQ(Bodies(SpeechToTextKey), QStringList{"first"});
}

TEST_F(ULinkBridge, DfSuggestionsAskOncePerBandAndStartTheTaskOnYes)
{
    FBridge->LinkPostReceived(Post("dfsuggest", "drone", 433920000));
    EXPECT_TRUE(FBridge->DfAskPending());
    EXPECT_TRUE(FBridge->DfAskTimerOn());
    EXPECT_EQ(FBridge->DfAskInterval(), 50);
    FBridge->AskDfSuggestion();
    ASSERT_EQ(FBands, QStringList{"433.908-433.933 MHz"});
    EXPECT_TRUE(FBridge->DfAsking());

    // The same band within ten minutes is not asked again, whatever the answer; another is.
    FBridge->AnswerDfSuggestion(false);
    EXPECT_EQ(CountLog("Kelvor link: the DF suggestion for 433.908-433.933 MHz was declined."), 1);
    // One millisecond short of ten minutes after the first question.
    FTick += 599999;
    // 433.1 MHz is not the frequency asked about before, but its key is "433|0" as well, so it
    // counts as the same band.
    FBridge->LinkPostReceived(Post("dfsuggest", "again", 433100000));
    EXPECT_FALSE(FBridge->DfAskPending());
    FBridge->LinkPostReceived(Post("dfsuggest", "HOPPING drone", 2440000000LL, 200000000));
    ASSERT_TRUE(FBridge->DfAskPending());
    FBridge->AskDfSuggestion();
    ASSERT_EQ(FBands.size(), 2);
    EXPECT_EQ(FBands[1], "2390-2490 MHz");
    FBridge->AnswerDfSuggestion(true);
    // The task gets the limited width of 100 MHz, not the posted 200 MHz, so it covers just the
    // band the operator saw in the question.
    EXPECT_EQ(FTasks, QStringList{"Drone (hopping) 2440 MHz|2440000000|100000000"});
    EXPECT_EQ(FSelected, "task1");
    EXPECT_EQ(CountLog("Direction finding: task \"Drone (hopping) 2440 MHz\" (2390-2490 MHz) started on Sonvaro's "
                       "suggestion; View > Maps shows it."),
              1);
    FTick += 1;  // ten minutes after the first question
    // Being asked here also shows that the repeat one millisecond earlier did not start the ten
    // minutes afresh; otherwise a steady stream of suggestions would silence a band for good.
    FBridge->LinkPostReceived(Post("dfsuggest", "back", 433920000));
    EXPECT_TRUE(FBridge->DfAskPending());

    // A frequency outside direction finding's range is stored and not asked about.
    FBridge->AskDfSuggestion();
    // The open question has to be settled first, or the check below would not tell an old
    // suggestion from a new one.
    FBridge->AnswerDfSuggestion(false);
    FBridge->LinkPostReceived(Post("dfsuggest", "far up", 8000000001LL));
    EXPECT_FALSE(FBridge->DfAskPending());
    EXPECT_EQ(Bodies(SpeechToTextKey).last(), "[DF suggestion] far up");
    EXPECT_EQ(CountLog("Kelvor link: a DF suggestion on 8000.000 MHz lies outside the range of direction finding "
                       "(9 kHz - 8 GHz); it is only shown in the chat."),
              1);
    // DF suggestions are never forwarded, and without a DF centre nothing is asked.
    FLink->SetRules({Rule(Station(GuidB, "B"), 0, 0)});
    // Bravo is online and the rule has no frequency limits, so an empty chat at the end can only
    // be due to the kind of post.
    AddPeers({LinkPeer(GuidB, "B")});
    FDfReady = false;
    // A band that was not asked about and lies within range, which leaves the missing DF centre as
    // the one reason for no question.
    FBridge->LinkPostReceived(Post("dfsuggest", "none", 900000000));
    EXPECT_FALSE(FBridge->DfAskPending());
    EXPECT_TRUE(Bodies(GuidB).isEmpty());
}

TEST_F(ULinkBridge, DfQuestionWaitsBehindTheLockTheLinksQuestionAndModalWindows)
{
    bool Locked = true, Modal = false, WindowUp = true;
    FCore->ScreenLocked = [&Locked] { return Locked; };
    FBridge->ModalOpen = [&Modal] { return Modal; };
    FBridge->OnLinkCanAsk = [&WindowUp] { return WindowUp; };
    FBridge->LinkPostReceived(Post("dfsuggest", "one", 433920000));
    // Each of the three obstacles is tried alone. An attempt that fails keeps the suggestion and
    // tries again after 2000 ms instead of 50, so nothing is lost while the screen is locked.
    FBridge->AskDfSuggestion();
    EXPECT_TRUE(FQuestions.isEmpty());
    EXPECT_EQ(FBridge->DfAskInterval(), 2000);
    EXPECT_TRUE(FBridge->DfAskTimerOn());
    Locked = false;
    Modal = true;
    FBridge->AskDfSuggestion();
    EXPECT_TRUE(FQuestions.isEmpty());
    Modal = false;
    WindowUp = false;
    FBridge->AskDfSuggestion();
    EXPECT_TRUE(FQuestions.isEmpty());
    WindowUp = true;
    // A newer suggestion replaces the waiting one.
    FBridge->LinkPostReceived(Post("dfsuggest", "two", 145000000));
    FBridge->AskDfSuggestion();
    // Only one question came up: the suggestion on 433.92 MHz was replaced before it could be
    // shown. The band is 145 MHz plus and minus 12.5 kHz, rounded half up.
    ASSERT_EQ(FBands, QStringList{"144.988-145.013 MHz"});
    // While the DF question is open the link may not ask; a suggestion meanwhile waits for the
    // answer and is asked soon after it.
    EXPECT_FALSE(FBridge->LinkCanAsk());
    ASSERT_TRUE(FLink->OnCanAsk);
    EXPECT_FALSE(FLink->OnCanAsk());
    FBridge->LinkPostReceived(Post("dfsuggest", "three", 146000000));
    // The timer stays off while a question is open; the answer starts it again. Two questions can
    // therefore not be on screen at once.
    EXPECT_FALSE(FBridge->DfAskTimerOn());
    FBridge->AnswerDfSuggestion(false);
    EXPECT_TRUE(FBridge->LinkCanAsk());
    EXPECT_TRUE(FBridge->DfAskTimerOn());
    EXPECT_EQ(FBridge->DfAskInterval(), 50);
    // An answer after closing began changes nothing.
    FBridge->AskDfSuggestion();
    ASSERT_EQ(FBands.size(), 2);
    FBridge->StopLink();
    // A yes that arrives after StopLink must not create a task, since what it would start is being
    // closed down.
    FBridge->AnswerDfSuggestion(true);
    EXPECT_TRUE(FTasks.isEmpty());
    EXPECT_FALSE(FBridge->LinkCanAsk());
}

TEST_F(ULinkBridge, TargetsAndTheirRecipients)
{
    AddPeers({LinkPeer(GuidB, "Bravo"), LinkPeer(GuidD, "Delta_admin", true)});
    MakeGroup("Gamma", {LinkMyGuid, GuidC});
    MakeGroup("Alpha", {LinkMyGuid});
    MakeGroup("Left", {GuidC});
    const QList<TLinkTarget> Targets = FBridge->LinkTargets();
    QStringList Keys;
    for (const TLinkTarget &T : Targets)
        Keys << LinkTargetKey(T) + "=" + T.Name;
    // The groups first, in the store's order; the stations in the peer list's.
    ASSERT_EQ(Keys.size(), 4);
    // Only the stations are sorted, because their order is not fixed here; the groups must already
    // come out as Alpha, Gamma although Gamma was made first. "Left" is missing because this
    // station is not in it.
    std::sort(Keys.begin() + 2, Keys.end());
    EXPECT_EQ(Keys, QStringList({"group:Alpha=Alpha", "group:Gamma=Gamma", "station:" + GuidB.toLower() + "=Bravo",
                                 "station:" + GuidD.toLower() + "=Delta_admin"}));

    // A group's admin station counts only once the operator confirmed it.
    QStringList Guids;
    QString Why;
    // GuidC is in no peer list and still counts: a group needs its members stored, not online. The
    // list also holds this station itself.
    ASSERT_TRUE(FBridge->ResolveLinkTarget(Group("Gamma"), Guids, Why));
    Guids.sort();
    EXPECT_EQ(Guids, QStringList({LinkMyGuid, GuidC}));
    // The answer is put into the map behind the core's back, so a new core is needed to read it.
    // The engine keeps its peers, but the new core has to refresh its list before it knows
    // Delta_admin.
    FAdminAnswers[GuidD] = 1;
    MakeCore();
    FCore->RefreshPeerList();
    ASSERT_TRUE(FBridge->ResolveLinkTarget(Group("Gamma"), Guids, Why));
    Guids.sort();
    EXPECT_EQ(Guids, QStringList({LinkMyGuid, GuidC, GuidD}));

    struct TCase {
        TLinkTarget Target;
        QString Why;
    };
    const TCase Refused[] = {
        {Group("Left"), "this station is not a member of that group"},
        {Group("Nowhere"), "this station is not a member of that group"},
        {Station(GuidC, "C"), "that station is not online"},
        {Station(GuidB.toLower(), "b"), "that station is not online"},  // exactly that GUID
        {Station(LinkMyGuid, "Me"), "that is not another station"},
        {Station("", ""), "that is not another station"},
    };
    // Guids still holds the three recipients from above when the first case runs, so the check for
    // an empty list proves that a refusal clears it. A caller that ignored the result would send
    // to nobody.
    for (const TCase &C : Refused) {
        EXPECT_FALSE(FBridge->ResolveLinkTarget(C.Target, Guids, Why)) << LinkTargetKey(C.Target).toStdString();
        EXPECT_EQ(Why, C.Why);
        EXPECT_TRUE(Guids.isEmpty());
    }
    ASSERT_TRUE(FBridge->ResolveLinkTarget(Station(GuidB, "Bravo"), Guids, Why));
    EXPECT_EQ(Guids, QStringList{GuidB});
}

TEST_F(ULinkBridge, ForwardingByRulesEachTargetOnceUnderTheCap)
{
    AddPeers({LinkPeer(GuidB, "Bravo")});
    MakeGroup("Gamma", {LinkMyGuid, GuidC});
    // Three matching rules, two to the same group; one to a station offline, one to a group left.
    FLink->SetRules({Rule(Group("Gamma")), Rule(Station(GuidB, "Bravo")), Rule(Group("Gamma"), 145000000, 0),
                     Rule(Station(GuidC, "Charlie")), Rule(Group("Left"))});
    // Setting rules writes log lines of its own; the counts below are to cover only what the posts
    // cause.
    FLog.clear();
    FBridge->LinkPostReceived(Post("transcript", "at 145.5", 145500000));
    // One message, although two rules lead to this group: targets are gathered over all matching
    // rules and each is served once.
    EXPECT_EQ(Bodies("group:Gamma"), QStringList{"[Speech to text 145.500 MHz] at 145.5"});
    EXPECT_EQ(Bodies(GuidB), QStringList{"[Speech to text 145.500 MHz] at 145.5"});
    TChatMessageRow Sent;
    // An outgoing group row carries this station's own GUID as peer and the group's name, while a
    // row to a single station carries the recipient's GUID and no group name.
    ASSERT_TRUE(FStore->GetLastMessageRow("group:Gamma", Sent));
    EXPECT_EQ(Sent.Direction, mdOutgoing);
    EXPECT_EQ(Sent.PeerGuid, LinkMyGuid);
    EXPECT_EQ(Sent.GroupName, "Gamma");
    ASSERT_TRUE(FStore->GetLastMessageRow(GuidB, Sent));
    EXPECT_EQ(Sent.PeerGuid, GuidB);
    EXPECT_EQ(Sent.GroupName, "");
    const QString Offline = "Kelvor link: not forwarded to station \"Charlie\" - that station is not online (View > "
                            "Sonvaro link > Forwarding rules).";
    const QString Left = "Kelvor link: not forwarded to group \"Left\" - this station is not a member of that group "
                         "(View > Sonvaro link > Forwarding rules).";
    EXPECT_EQ(CountLog(Offline), 1);
    EXPECT_EQ(CountLog(Left), 1);

    // Outside the range nothing leaves; the problems are not logged again.
    FBridge->LinkPostReceived(Post("transcript", "at 147", 147000000));
    FBridge->LinkPostReceived(Post("transcript", "no freq"));
    EXPECT_EQ(Bodies(GuidB).size(), 1);
    FBridge->LinkPostReceived(Post("transcript", "again", 145000000));
    EXPECT_EQ(CountLog(Offline), 1);
    EXPECT_EQ(CountLog(Left), 1);

    // The group joined again: the next failure is logged anew.
    FStore->CreateGroupFull("Left", LinkMyGuid, "Me");
    FStore->AddGroupMember("Left", LinkMyGuid, "Me");
    // A delivery that works clears the problem remembered for that target. Without this the
    // failure after leaving the group again would stay out of the log.
    FBridge->LinkPostReceived(Post("transcript", "joined", 145000000));
    EXPECT_EQ(Bodies("group:Left"), QStringList{"[Speech to text 145.000 MHz] joined"});
    FStore->RemoveGroupMember("Left", LinkMyGuid);
    FBridge->LinkPostReceived(Post("transcript", "left again", 145000000));
    EXPECT_EQ(CountLog(Left), 2);

    // Of 31 texts for one target within a minute 30 leave, and the pause is logged once.
    FLink->SetRules({Rule(Station(GuidB, "Bravo"), 0, 0)});
    FLog.clear();
    // Four texts already went to Bravo at this same tick, yet 30 more are expected: the count for
    // a target is not carried over to the new rules.
    const int Before = int(Bodies(GuidB).size());
    for (int I = 0; I < 32; ++I)
        FBridge->LinkPostReceived(Post("text", QString("burst %1").arg(I)));
    EXPECT_EQ(Bodies(GuidB).size(), Before + 30);
    // Numbering starts at 0, so the thirtieth text is "burst 29". Texts over the cap are dropped
    // for forwarding, not sent later.
    EXPECT_EQ(Bodies(GuidB).last(), "[Sonvaro] burst 29");
    EXPECT_EQ(FLog.filter("paused - too many messages").size(), 1);
    // Positions are not texts of the chat's rules.
    FBridge->LinkPostReceived(Post("position", "ship"));
    EXPECT_EQ(Bodies(GuidB).size(), Before + 30);
}

TEST_F(ULinkBridge, LongTextsAreCutAndRowsForwardedByHand)
{
    AddPeers({LinkPeer(GuidB, "Bravo")});
    FLink->SetRules({Rule(Station(GuidB, "Bravo"), 0, 0)});
    FBridge->LinkPostReceived(Post("text", QString(2500, 'x')));
    QStringList Sent = Bodies(GuidB);
    ASSERT_EQ(Sent.size(), 1);
    EXPECT_EQ(Sent[0].size(), 2000);
    // The tag counts towards the limit: "[Sonvaro] " takes 10 characters and the dots 3, which
    // leaves 1987 of the 2500 for a total of 2000.
    EXPECT_EQ(Sent[0], "[Sonvaro] " + QString(1987, 'x') + "...");
    FBridge->SendLinkText(Station(GuidB, "Bravo"), QString(2000, 'y'));  // 2000 stays whole
    EXPECT_EQ(Bodies(GuidB).last(), QString(2000, 'y'));

    // By hand: the note on one line in front, not counted against the cap.
    QList<TChatMessageRow> Rows;
    FStore->GetHistoryRows(SpeechToTextKey, Rows);
    ASSERT_FALSE(Rows.isEmpty());
    // A row read from the store with only its body changed, so it still has the key of the Speech
    // to text chat and passes the check for forwardable rows.
    TChatMessageRow Row = Rows[0];
    Row.Body = "heard this";
    QString Why;
    ASSERT_TRUE(FBridge->ForwardLinkRow(Row, Station(GuidB, "Bravo"), "look\r\nhere", Why));
    EXPECT_EQ(Why, "");
    // CR and LF each become a blank, hence two between the words. The line break after the note is
    // the bridge's own and keeps the note apart from the tagged text.
    EXPECT_EQ(Bodies(GuidB).last(), "look  here\r\n[Sonvaro] heard this");
    EXPECT_EQ(FPreviewsDropped.last(), GuidB);
    EXPECT_EQ(CountLog("Kelvor link: a message was forwarded to station \"Bravo\"."), 1);
    EXPECT_FALSE(FBridge->ForwardLinkRow(Row, Station(GuidC, "Charlie"), "", Why));
    EXPECT_EQ(Why, "The text was not sent to station \"Charlie\": that station is not online.");
    TChatMessageRow Foreign = Row;
    Foreign.PeerGuid = GuidB;
    // A row of another chat is refused without a reason, unlike a target that cannot be reached.
    // Why still held the sentence about Charlie, so it is emptied as well.
    EXPECT_FALSE(FBridge->ForwardLinkRow(Foreign, Station(GuidB, "Bravo"), "", Why));
    EXPECT_EQ(Why, "");
}
