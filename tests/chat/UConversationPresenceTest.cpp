// Presence in the conversations on a real encrypted database and an engine that is made but not
// started (its peer table filled by hand, so nothing leaves): away times against a wall clock the
// test moves, the automatic resend through a scheduler the test runs, resend offers and their
// texts, the split screen when a station goes, key-change rows against the real trust store, the
// identity clash, the questions about stations on this computer and sitting together.

#include "chat/UConversationCore.h"

#include "chat/UChatExtras.h"
#include "chat/UDataStore.h"
#include "net/UChatCore.h"
#include "net/UIdentity.h"
#include "net/UPeerTrust.h"
#include "tests/chat/StoreTestKit.h"
#include "tests/net/ChatEngineTest.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TempHome.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>

namespace {
const QString ConversationPresenceMyGuid = "{00000000-0000-4000-8000-000000000005}";
const QString Bert = "{B0000000-0000-4000-8000-000000000002}";
constexpr double Minute = 1.0 / 1440.0;

TPeerInfo ConversationPresencePeer(const QString &AGuid, const QString &AName, const QString &AIP = "10.0.0.2",
               const QString &AColocationId = QString())
{
    TPeerInfo P;
    P.Guid = AGuid;
    P.Name = AName;
    P.IP = AIP;
    P.ColocationId = AColocationId;
    return P;
}

// Views with a split screen the test sets up.
class TSplitViews : public TConvViews
{
public:
    bool IsShown(const QString &AKey) override { return AKey == Main || AKey == Split; }
    bool IsRowVisible(const QString &, const QString &) override { return true; }
    bool SplitShown(QString &AMainKey, QString &ASplitKey) override
    {
        AMainKey = Main;
        ASplitKey = Split;
        return !Split.isEmpty();
    }
    void CloseSplit(bool ASwapFirst) override { Closed << (ASwapFirst ? "swapped" : "closed"); }
    QString Main, Split;
    QStringList Closed;
};

class UConversationPresence : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FStore = std::make_unique<TChatDataStore>(FHome.Path() + "/chatapp.db", KeyA);
        FEngine = std::make_unique<TChatEngine>("Me", FHome.Path() + "/in", ConversationPresenceMyGuid, 0, TChatTimings());
        LoadTrustStore(FHome.Path() + "/trusted_identities.dat");
        FNow = LocalNow();
        MakeCore();
    }
    void TearDown() override { LoadTrustStore(QString()); }

    // A new core over the same store and engine, as a new run makes one.
    void MakeCore()
    {
        TConvEnvironment Env;
        Env.SendLimits = [this] { return FLimits; };
        Env.ResendSettings = [this] { return FResend; };
        Env.LocalAddresses = [] { return QStringList{"10.1.1.1"}; };
        Env.AcceptKeyChange = [](const QString &AGuid, QString &AWhy) {
            QByteArray Key;
            const bool Ok = TryGetPendingKey(AGuid, Key) && ::AcceptKeyChange(AGuid, Key);
            AWhy = Ok ? QString() : "nothing waits";
            return Ok;
        };
        Env.RefuseKeyChange = [](const QString &AGuid, QString &AWhy) {
            for (const TPendingKeyChange &C : PendingKeyChanges())
                if (C.Guid == AGuid) {
                    ::RefuseKeyChange(C.Guid, C.OldKey, C.NewKey);
                    return true;
                }
            AWhy = "nothing waits";
            return false;
        };
        Env.SaveMyGuid = [this](const QString &AGuid) { FSavedGuid = AGuid; };
        Env.SameComputerAsked = [this](const QString &AGuid) { return FSameComputer.contains(AGuid); };
        Env.WriteSameComputerAnswer = [this](const QString &AGuid, bool AYes) { FSameComputer[AGuid] = AYes; };
        FCore = std::make_unique<TConversationCore>(*FStore, *FEngine, Env);
        FCore->SetWallClock([this] { return FNow; });
        FCore->SetScheduler([this](int AMs, std::function<void()> ATask) { FTasks.append({AMs, std::move(ATask)}); });
        FCore->OnLog = [this](const QString &ALine) { FLog << ALine; };
        FCore->OnUnread = [this](const QString &AKey, const QString &ATitle) { FUnread << AKey + "|" + ATitle; };
        FCore->OnWarning = [this](const QString &AText) { FBoxes << "warning: " + AText; };
        FCore->OnInfo = [this](const QString &AText) { FBoxes << "info: " + AText; };
        FCore->OnQuestion = [this](int AId, TConvQuestionKind AKind, const QString &AText) {
            FQuestions.append({AId, AKind, AText});
        };
    }
    void Arrive(const TPeerInfo &APeer)
    {
        TChatEngineTest::PutPeer(*FEngine, APeer);
        FCore->EnginePeerListChanged();
    }
    void Leave(const QString &AGuid)
    {
        TChatEngineTest::RemovePeer(*FEngine, AGuid);
        FCore->EnginePeerListChanged();
    }
    // Bert leaves, the wall clock moves on, Bert comes back.
    void AwayFor(double AMinutes)
    {
        Leave(Bert);
        FNow += AMinutes * Minute;
        Arrive(ConversationPresencePeer(Bert, "Bert"));
    }
    void Missed(const QString &AMsgId, const QString &AKind = "TEXT", const QString &APath = QString(),
                double AMinutesAgo = 0)
    {
        TRowSpec Row;
        Row.ConvKey = Bert;
        Row.MsgId = AMsgId;
        Row.Direction = "OUT";
        Row.Kind = AKind;
        Row.Body = "text " + AMsgId;
        Row.FileName = APath.section('/', -1);
        Row.FilePath = APath;
        Row.Ts = StoredTsText(LocalNow() - AMinutesAgo * Minute);
        InsertRow(*FStore, Row);
    }
    bool Logged(const QString &AText) const
    {
        return std::any_of(FLog.cbegin(), FLog.cend(), [&AText](const QString &L) { return L.contains(AText); });
    }
    int KeyRows(QList<TChatMessageRow> &ARows)
    {
        QList<TChatMessageRow> All;
        FStore->GetHistoryRows(Bert, All);
        ARows.clear();
        for (const TChatMessageRow &Row : All)
            if (Row.Kind == mkKeyChange)
                ARows << Row;
        return int(ARows.size());
    }

    struct TTask {
        int Ms;
        std::function<void()> Run;
    };
    struct TAsked {
        int Id;
        TConvQuestionKind Kind;
        QString Text;
    };
    TTempHome FHome;
    std::unique_ptr<TChatDataStore> FStore;
    std::unique_ptr<TChatEngine> FEngine;
    std::unique_ptr<TConversationCore> FCore;
    TFileSendLimits FLimits;
    TResendSettings FResend;
    TDateTime FNow = 0;
    QList<TTask> FTasks;
    QStringList FLog, FUnread, FBoxes;
    QList<TAsked> FQuestions;
    QString FSavedGuid;
    QHash<QString, bool> FSameComputer;
};
}  // namespace

TEST(UConversationResendText, TheNoteGoesAfterThePriorityAndLeavesPollsAlone)
{
    const TDateTime SentAt = DateTimeFromQt(QDateTime(QDate(2024, 5, 1), QTime(9, 5, 30)));
    const QString Note = "[Resent - originally sent 09:05]\r\n";
    const QString Poll = FormatPollText("Go?", {"yes", "no"}, false, false, 0);
    const struct {
        QString Body, Want;
        TMsgPriority Level;
    } Cases[] = {
        {"hello", Note + "hello", mpNormal},
        {"[IMPORTANT] read this", "[IMPORTANT] " + Note + "read this", mpImportant},
        {"[ALARM] fire", "[ALARM] " + Note + "fire", mpAlarm},
        {"[FLASH] now", "[FLASH] " + Note + "now", mpFlash},
        {"[ALARM]no blank", Note + "[ALARM]no blank", mpNormal},
        {Poll, Poll, mpNormal},
    };
    for (const auto &C : Cases) {
        const QString Got = TConversationCore::ResendText(C.Body, SentAt);
        EXPECT_EQ(Got, C.Want) << C.Body.toStdString();
        EXPECT_EQ(PriorityOf(Got), C.Level) << C.Body.toStdString();
    }
    TPollInfo Info;
    EXPECT_TRUE(ParsePollText(TConversationCore::ResendText(Poll, SentAt), Info));
}

TEST_F(UConversationPresence, AwayTimeChoosesBetweenAutomaticResendAndAnOffer)
{
    Missed("{T1}");
    Missed("{T2}");
    Missed("{OLD}", "TEXT", QString(), 121);  // older than the age limit
    // First sight in this run: offered, never automatic.
    Arrive(ConversationPresencePeer(Bert, "Bert"));
    EXPECT_TRUE(FCore->HasResendPrompt(Bert));
    EXPECT_TRUE(FTasks.isEmpty());
    EXPECT_TRUE(Logged("Bert is back online but missed 2 message(s) - resend offered in the chat."));
    EXPECT_EQ(FUnread, QStringList{Bert + "|Bert"});
    const TChatMessageRow Prompt = FCore->MakeResendPromptRow(Bert);
    EXPECT_EQ(Prompt.Kind, mkResendPrompt);
    EXPECT_EQ(Prompt.MsgId, "resend-prompt");
    EXPECT_EQ(Prompt.PeerName, "Kelvor");
    EXPECT_EQ(Prompt.Body, "Bert is back online but missed 2 message(s). Resend them?");
    EXPECT_TRUE(PromptIsOpen(Prompt));
    EXPECT_EQ(PromptButtons(Prompt), (QStringList{"[ Resend ]", "[ Dismiss ]"}));
    FCore->DismissResend(Bert);
    EXPECT_FALSE(FCore->HasResendPrompt(Bert));
    EXPECT_TRUE(Logged("Resend to Bert dismissed."));

    // Away 4 minutes: resent 8 s later without asking.
    FLog.clear();
    AwayFor(4);
    EXPECT_FALSE(FCore->HasResendPrompt(Bert));
    ASSERT_EQ(FTasks.size(), 1);
    EXPECT_EQ(FTasks[0].Ms, 8000);
    EXPECT_TRUE(Logged("Bert was offline for less than 5 minute(s) and missed 2 message(s) - resending them "
                       "automatically in a few seconds."));
    EXPECT_FALSE(Logged("Resent"));
    FTasks.takeFirst().Run();
    EXPECT_TRUE(Logged("Resent 2 missed message(s) to Bert."));

    // Gone again before the 8 s are up: nothing is sent.
    FLog.clear();
    AwayFor(4);
    ASSERT_EQ(FTasks.size(), 1);
    Leave(Bert);
    FTasks.takeFirst().Run();
    EXPECT_FALSE(Logged("Resent"));

    // Away 6 minutes: an offer. With the automatic resend off, even a short absence is one.
    for (const auto &[Minutes, Auto] : {std::pair{6.0, 5}, std::pair{1.0, 0}}) {
        FResend.AutoResendOfflineMin = Auto;
        FLog.clear();
        FCore->DismissResend(Bert);
        FNow += Minutes * Minute;  // Bert is away
        Arrive(ConversationPresencePeer(Bert, "Bert"));
        EXPECT_TRUE(FTasks.isEmpty()) << Minutes;
        EXPECT_TRUE(FCore->HasResendPrompt(Bert)) << Minutes;
        EXPECT_TRUE(Logged("missed 2 message(s) - resend offered in the chat.")) << Minutes;
        Leave(Bert);
    }
}

TEST_F(UConversationPresence, AResendByHandNamesTheFilesItCannotSend)
{
    const QString Small = FHome.Path() + "/small.bin", Big = FHome.Path() + "/big.bin";
    for (const auto &[Path, Size] : {std::pair{Small, 1024}, std::pair{Big, 3 * 1048576}}) {
        QFile File(Path);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly) && File.resize(Size));
    }
    Missed("{T1}");
    Missed("{F1}", "FILE", Small);
    Missed("{F2}", "FILE", Big);
    Missed("{F3}", "FILE", FHome.Path() + "/gone.bin");
    Arrive(ConversationPresencePeer(Bert, "Bert"));
    ASSERT_TRUE(FCore->HasResendPrompt(Bert));

    // Gone again: the offer stays, with a word why nothing happened.
    Leave(Bert);
    FCore->ResendMissed(Bert, false);
    EXPECT_TRUE(FCore->HasResendPrompt(Bert));
    EXPECT_EQ(FBoxes, QStringList{"info: Bert has gone offline again. The offer stays; press Resend once they are back."});

    FBoxes.clear();
    TChatEngineTest::PutPeer(*FEngine, ConversationPresencePeer(Bert, "Bert"));
    FCore->RefreshPeerList();
    FCore->ResendMissed(Bert, false);
    EXPECT_FALSE(FCore->HasResendPrompt(Bert));
    EXPECT_TRUE(Logged("Not resent (missing or large file, send it again by hand): big.bin"));
    EXPECT_TRUE(Logged("Not resent (missing or large file, send it again by hand): gone.bin"));
    EXPECT_FALSE(Logged("small.bin"));
    EXPECT_TRUE(Logged("Resent 2 missed message(s) to Bert.")) << FLog.join('\n').toStdString();
    EXPECT_EQ(FBoxes, QStringList{"warning: 2 file(s) were not resent: they are no longer on this computer, or large "
                                  "enough that they need sending again by hand. See the log for their names."});
    // The rows wait for their receipts.
    QList<TChatMessageRow> Still;
    FStore->GetUndeliveredOutgoing(Bert, FNow - 1, Still);
    EXPECT_EQ(Still.size(), 4);

    // The automatic resend names the files in the log only.
    FBoxes.clear();
    FCore->ResendMissed(Bert, true);
    EXPECT_TRUE(FBoxes.isEmpty());
}

// A station online that sends no receipt (its disk was full, a receipt was lost) gets the
// direct messages again, after pauses that grow to a bound; what it missed while away stays the
// offer's until that is used; a file that cannot go is named once; nothing goes once it left.
TEST_F(UConversationPresence, MessagesWithoutAReceiptGoAgainWhileTheStationStaysOnline)
{
    quint64 Tick = 1000000;
    FCore->SetTickSource([&Tick] { return Tick; });
    Missed("{AWAY}");
    Arrive(ConversationPresencePeer(Bert, "Bert"));
    ASSERT_TRUE(FCore->HasResendPrompt(Bert));
    Missed("{N1}");
    Missed("{N2}");
    Missed("{GONE}", "FILE", FHome.Path() + "/gone.bin");
    const TConvTimings Default;
    // Advances the tick by AMs (in two steps, the first just short of it) and says how many
    // messages went again at its end; one went before its time fails.
    auto After = [&](int AMs) {
        FLog.clear();
        Tick += quint64(AMs - 1);
        FCore->ResendUnreceipted();
        EXPECT_TRUE(FLog.isEmpty()) << "early after " << AMs << " ms: " << FLog.join('\n').toStdString();
        ++Tick;
        FCore->ResendUnreceipted();
        for (const QString &Line : std::as_const(FLog))
            if (Line.startsWith("No receipt came from Bert for "))
                return Line.section(' ', 6, 6).toInt();
        return 0;
    };

    FCore->ResendUnreceipted();  // seen without a receipt
    EXPECT_EQ(After(Default.UnreceiptedFirstMs), 2);
    EXPECT_TRUE(Logged("No receipt came from Bert for 2 message(s) - sent them again."));
    EXPECT_TRUE(Logged("Not resent (missing or large file, send it again by hand): gone.bin"));
    // The pauses double up to the bound; the file is not tried again, the missed text not yet.
    for (const int Pause : {Default.UnreceiptedFirstMs, 2 * Default.UnreceiptedFirstMs, Default.UnreceiptedMaxMs,
                            Default.UnreceiptedMaxMs}) {
        EXPECT_EQ(After(Pause), 2) << Pause;
        EXPECT_FALSE(Logged("gone.bin")) << Pause;
    }
    // A receipt ends it for that message.
    FStore->UpdateMessageStatus(Bert, "{N1}", msDelivered);
    EXPECT_EQ(After(Default.UnreceiptedMaxMs), 1);

    // The operator's resend sends what was missed; still without a receipt, it goes again too.
    FCore->ResendMissed(Bert, false);
    EXPECT_TRUE(Logged("Resent 2 missed message(s) to Bert.")) << FLog.join('\n').toStdString();
    EXPECT_EQ(After(Default.UnreceiptedFirstMs), 2);
    EXPECT_FALSE(Logged("gone.bin"));

    // Gone: nothing goes; at its return what it lacks waits for the automatic resend.
    Leave(Bert);
    FLog.clear();
    Tick += 10 * quint64(Default.UnreceiptedMaxMs);
    FCore->ResendUnreceipted();
    EXPECT_TRUE(FLog.isEmpty());
    Arrive(ConversationPresencePeer(Bert, "Bert"));
    ASSERT_EQ(FTasks.size(), 1);
    FCore->ResendUnreceipted();
    EXPECT_EQ(After(10 * Default.UnreceiptedMaxMs), 0);
    FTasks.takeFirst().Run();
    EXPECT_TRUE(Logged("Resent 2 missed message(s) to Bert."));
    EXPECT_EQ(After(Default.UnreceiptedFirstMs), 2);
}

// The tick runs every few seconds for every station online: while nothing waits for a receipt
// and nothing new was stored it asks the store for no rows, and a message stored after such a
// quiet spell is still retried.
TEST_F(UConversationPresence, TheReceiptTickLooksForRowsOnlyWhenSomethingMayWait)
{
    quint64 Tick = 1000000;
    FCore->SetTickSource([&Tick] { return Tick; });
    Arrive(ConversationPresencePeer(Bert, "Bert"));
    int Looks = 0;
    sqlite3_trace_v2(
        FStore->Connection().Handle(), SQLITE_TRACE_STMT,
        [](unsigned, void *ALooks, void *, void *ASql) {
            if (std::strstr(static_cast<const char *>(ASql), "Status = 'SENT'"))
                ++*static_cast<int *>(ALooks);
            return 0;
        },
        &Looks);
    const TConvTimings Default;
    for (int I = 0; I < 3; ++I) {
        Tick += quint64(Default.UnreceiptedTickMs);
        FCore->ResendUnreceipted();
    }
    EXPECT_EQ(Looks, 0);

    Missed("{LATE}");
    FLog.clear();
    FCore->ResendUnreceipted();  // seen without a receipt
    Tick += quint64(Default.UnreceiptedFirstMs);
    FCore->ResendUnreceipted();
    EXPECT_TRUE(Logged("No receipt came from Bert for 1 message(s) - sent them again.")) << FLog.join('\n').toStdString();

    FStore->UpdateMessageStatus(Bert, "{LATE}", msDelivered);
    Tick += quint64(Default.UnreceiptedMaxMs);
    FCore->ResendUnreceipted();  // finds it receipted
    Looks = 0;
    for (int I = 0; I < 3; ++I) {
        Tick += quint64(Default.UnreceiptedTickMs);
        FCore->ResendUnreceipted();
    }
    EXPECT_EQ(Looks, 0);
    sqlite3_trace_v2(FStore->Connection().Handle(), 0, nullptr, nullptr);
}

// A station that comes back to a lab of many finds dozens of stations at once: their contacts
// and the names in its groups are stored in one transaction, not one each; a refresh that finds
// nothing new writes nothing, and a renamed station is written again.
TEST_F(UConversationPresence, ARefreshStoresItsNewStationsInOneTransaction)
{
    FStore->CreateGroupFull("team", ConversationPresenceMyGuid, "Me");
    FStore->AddGroupMember("team", Bert, "Bert (old name)");
    int Commits = 0;
    sqlite3_commit_hook(
        FStore->Connection().Handle(),
        [](void *ACount) {
            ++*static_cast<int *>(ACount);
            return 0;
        },
        &Commits);

    QStringList Guids{Bert};
    TChatEngineTest::PutPeer(*FEngine, ConversationPresencePeer(Bert, "Bert"));
    for (int I = 0; I < 40; ++I) {
        Guids << QString("{D0000000-0000-4000-8000-%1}").arg(I, 12, 10, QChar('0'));
        TChatEngineTest::PutPeer(*FEngine, ConversationPresencePeer(Guids.last(), QString("Station %1").arg(I)));
    }
    FCore->RefreshPeerList();
    EXPECT_EQ(Commits, 1);
    QHash<QString, QString> Contacts;
    FStore->GetContacts(Contacts);
    EXPECT_EQ(Contacts.size(), 41);
    EXPECT_EQ(Contacts.value(Guids.at(40)), "Station 39");
    QHash<QString, QString> Members;
    FStore->GetGroupMembers("team", Members);
    EXPECT_EQ(Members.value(Bert), "Bert");

    Commits = 0;
    FCore->RefreshPeerList();  // nothing new
    EXPECT_EQ(Commits, 0);

    TChatEngineTest::PutPeer(*FEngine, ConversationPresencePeer(Guids.at(3), "Renamed"));
    FCore->RefreshPeerList();
    EXPECT_EQ(Commits, 1);
    FStore->GetContacts(Contacts);
    EXPECT_EQ(Contacts.value(Guids.at(3)), "Renamed");
    EXPECT_TRUE(Logged("\"Station 2\" is now called \"Renamed\"."));
    sqlite3_commit_hook(FStore->Connection().Handle(), nullptr, nullptr);
}

TEST_F(UConversationPresence, TheSplitScreenClosesForAStationThatWent)
{
    TSplitViews Views;
    FCore->SetViews(&Views);
    TChatEngineTest::PutPeer(*FEngine, ConversationPresencePeer(Bert, "Bert"));
    FCore->RefreshPeerList();
    const QString Gone = "{C0000000-0000-4000-8000-000000000003}";
    for (const QString &Key : {QString(), QString("broadcast:all"), QString("network:abc"), QString("group:team"),
                               QString("local:speech-to-text"), QString("local:settings"), Bert})
        EXPECT_FALSE(FCore->IsGoneStationKey(Key)) << Key.toStdString();
    EXPECT_TRUE(FCore->IsGoneStationKey(Gone));

    const struct {
        QString Main, Split, Want;
    } Cases[] = {
        {Bert, Gone, "closed"},        // the split pane's station went
        {Gone, Bert, "swapped"},       // the main pane's: the split pane's chat takes the main pane
        {Bert, "group:team", ""},      // nobody went
        {Gone, "", ""},                // no split screen
    };
    for (const auto &C : Cases) {
        Views.Main = C.Main;
        Views.Split = C.Split;
        Views.Closed.clear();
        FLog.clear();
        FCore->CloseSplitForGoneStation();
        EXPECT_EQ(Views.Closed.join(','), C.Want) << C.Main.toStdString() << " " << C.Split.toStdString();
        EXPECT_EQ(Logged("gone, splitscreen tab closed."), !C.Want.isEmpty());
    }
    FCore->SetViews(nullptr);
}

TEST_F(UConversationPresence, KeyChangeRowsFollowTheKeyThatWaits)
{
    QByteArray Old;
    ASSERT_EQ(CheckPeerKey(Bert, "key-1", Old), pkcFirstPinned);
    ASSERT_EQ(CheckPeerKey(Bert, "key-2", Old), pkcChanged);
    FCore->EngineIdentityChanged(Bert, "Bert", "key-1", "key-2");
    FCore->EngineIdentityChanged(Bert, "Bert", "key-1", "key-2");  // announced again: no second row
    QList<TChatMessageRow> Rows;
    ASSERT_EQ(KeyRows(Rows), 1);
    EXPECT_TRUE(Rows[0].Body.startsWith("SECURITY: Bert is now using a different identity key.\r\n"));
    EXPECT_TRUE(Rows[0].Body.endsWith("\r\nNew key: " + KeyFingerprint("key-2")));
    EXPECT_EQ(Rows[0].ReqStatus, "pending");
    EXPECT_TRUE(PromptIsOpen(Rows[0]));
    EXPECT_EQ(FUnread, QStringList{Bert + "|Bert"});

    // A newer key: a row of its own, and the older one closes.
    ASSERT_EQ(CheckPeerKey(Bert, "key-3", Old), pkcChanged);
    FCore->EngineIdentityChanged(Bert, "Bert", "key-1", "key-3");
    ASSERT_EQ(KeyRows(Rows), 2);
    EXPECT_FALSE(PromptIsOpen(Rows[0]));
    EXPECT_TRUE(PromptIsOpen(Rows[1]));
    QString Why;
    EXPECT_FALSE(FCore->AcceptKeyChangeRow(Bert, Rows[0].MsgId, Why));
    EXPECT_FALSE(Why.isEmpty());
    QByteArray Pinned;
    ASSERT_TRUE(TryGetPinnedKey(Bert, Pinned));
    EXPECT_EQ(Pinned, "key-1");

    EXPECT_TRUE(FCore->AcceptKeyChangeRow(Bert, Rows[1].MsgId, Why)) << Why.toStdString();
    ASSERT_TRUE(TryGetPinnedKey(Bert, Pinned));
    EXPECT_EQ(Pinned, "key-3");
    KeyRows(Rows);
    EXPECT_EQ(Rows[1].ReqStatus, "accepted");
    EXPECT_EQ(PromptResultText(Rows[1]), "Accepted by the operator.");
    EXPECT_FALSE(FCore->AcceptKeyChangeRow(Bert, Rows[1].MsgId, Why));  // answered once

    // Refused: the old pin stays, and the refusal outlives a restart.
    ASSERT_EQ(CheckPeerKey(Bert, "key-4", Old), pkcChanged);
    FCore->EngineIdentityChanged(Bert, "Bert", "key-3", "key-4");
    ASSERT_EQ(KeyRows(Rows), 3);
    EXPECT_TRUE(FCore->RefuseKeyChangeRow(Bert, Rows[2].MsgId, Why)) << Why.toStdString();
    KeyRows(Rows);
    EXPECT_EQ(Rows[2].ReqStatus, "refused");
    EXPECT_FALSE(PromptIsOpen(Rows[2]));
    LoadTrustStore(FHome.Path() + "/trusted_identities.dat");
    EXPECT_EQ(CheckPeerKey(Bert, "key-4", Old), pkcRefused);
    ASSERT_TRUE(TryGetPinnedKey(Bert, Pinned));
    EXPECT_EQ(Pinned, "key-3");
}

TEST_F(UConversationPresence, AnIdentityClashAsksAndWritesANewIdentifierOnYes)
{
    FCore->EngineDuplicateIdentity("10.0.0.9");
    EXPECT_TRUE(Logged("IDENTITY CLASH with the station at 10.0.0.9 - both are using the same station identifier."));
    ASSERT_EQ(FQuestions.size(), 1);
    EXPECT_EQ(FQuestions[0].Kind, cqIdentityClash);
    EXPECT_TRUE(FQuestions[0].Text.contains("It is answering at 10.0.0.9. This happens when a computer is copied"));
    FCore->Answer(FQuestions[0].Id, false);
    EXPECT_TRUE(Logged("Identity clash: the operator chose to keep the current identity."));
    EXPECT_TRUE(FSavedGuid.isEmpty());

    FCore->EngineDuplicateIdentity("10.0.0.9");  // asked every time the engine reports it
    ASSERT_EQ(FQuestions.size(), 2);
    FCore->Answer(FQuestions[1].Id, true);
    EXPECT_EQ(FSavedGuid.size(), 38);
    EXPECT_NE(FSavedGuid, ConversationPresenceMyGuid);
    EXPECT_EQ(FEngine->MyGuid(), ConversationPresenceMyGuid);  // the running station keeps its identifier
    EXPECT_TRUE(Logged("Identity clash: a new station identifier was written. It takes effect at the next start."));
    ASSERT_EQ(FBoxes.size(), 1);
    EXPECT_TRUE(FBoxes[0].startsWith("info: A new identity has been saved."));
}

TEST_F(UConversationPresence, StationsOnThisComputerAreAskedAboutOneAtATimeAndOnce)
{
    const QString Carl = "{C0000000-0000-4000-8000-000000000003}", Dora = "{D0000000-0000-4000-8000-000000000004}",
                  Eve = "{E0000000-0000-4000-8000-000000000005}";
    const QString CarlsId = "{CA000000-0000-4000-8000-0000000000CA}";
    bool Locked = true;
    FCore->ScreenLocked = [&Locked] { return Locked; };
    for (const TPeerInfo &P : {ConversationPresencePeer(Carl, "Carl", "127.0.0.1", CarlsId), ConversationPresencePeer(Dora, "Dora", "10.1.1.1"),
                               ConversationPresencePeer(Eve, "Eve", "10.0.0.5")})
        TChatEngineTest::PutPeer(*FEngine, P);
    FCore->EnginePeerListChanged();
    QCoreApplication::processEvents();
    EXPECT_TRUE(FQuestions.isEmpty()) << "asked while the lock screen is up";

    // After unlocking, with the next change of the station list: one question, once. The engine
    // lists its stations in no fixed order, so Carl and Dora come in either order.
    Locked = false;
    FCore->EnginePeerListChanged();
    EXPECT_TRUE(FQuestions.isEmpty()) << "asked inside the engine's event";
    QCoreApplication::processEvents();
    FCore->EnginePeerListChanged();
    QCoreApplication::processEvents();
    ASSERT_EQ(FQuestions.size(), 1);
    EXPECT_EQ(FQuestions[0].Kind, cqSameComputer);
    EXPECT_FALSE(FQuestions[0].Text.contains("Windows"));

    // Yes to Carl: his grouping becomes this station's; No to Dora. The other is asked next.
    for (int I = 0; I < 2; ++I) {
        ASSERT_EQ(FQuestions.size(), I + 1);
        const bool AboutCarl = FQuestions[I].Text.startsWith("Carl is running on this same computer");
        EXPECT_TRUE(AboutCarl || FQuestions[I].Text.startsWith("Dora is running on this same computer"))
            << FQuestions[I].Text.toStdString();
        FCore->Answer(FQuestions[I].Id, AboutCarl);
        if (AboutCarl) {
            EXPECT_EQ(FSameComputer.value(Carl, false), true);
            EXPECT_EQ(FEngine->MyColocationId(), CarlsId);
            EXPECT_TRUE(Logged("Marked as sitting together with Carl (same computer)."));
        } else {
            EXPECT_TRUE(FSameComputer.contains(Dora));
        }
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(FQuestions.size(), 2);
    EXPECT_EQ(FEngine->MyColocationId(), CarlsId);

    // Eve is on another computer; the answers hold in a new run.
    FEngine->SetMyColocationId(QString());
    MakeCore();
    FCore->EnginePeerListChanged();
    QCoreApplication::processEvents();
    EXPECT_EQ(FQuestions.size(), 2);
}

TEST_F(UConversationPresence, SittingTogetherMakesANewIdEachTimeAndAloneEndsIt)
{
    const QString Carl = "{C0000000-0000-4000-8000-000000000003}";
    FCore->AloneAgain();
    EXPECT_TRUE(FLog.isEmpty()) << "alone already: nothing to say";

    FCore->SitNextTo({Bert, Carl});
    const QString First = FEngine->MyColocationId();
    EXPECT_EQ(First.size(), 38);
    EXPECT_TRUE(Logged("Marked as sitting together with 2 other(s)."));
    FCore->SitNextTo({Bert});
    EXPECT_NE(FEngine->MyColocationId(), First);

    FLog.clear();
    FCore->SitNextTo({});  // nobody ticked
    EXPECT_TRUE(FEngine->MyColocationId().isEmpty());
    EXPECT_EQ(FLog, QStringList{"No longer marked as sitting with anyone."});
}
