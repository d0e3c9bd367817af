// Desktop notifications on a private session bus that the test starts for itself, with a small
// notification server of the test's own on it that records what it is asked to show.

#include "app/UNotify.h"

#include "platform/desktopnotify.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitFor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

// Covers the path from an arriving message to a desktop notification and from a click back to a
// conversation. The text and click helpers are called directly; the rest talks over a real bus to
// TNotifyListener, which stores what it gets in a mutex-guarded list that the tests read through
// WaitShown. Clicks travel the other way, as signals sent from the listener's thread, and end up
// as tags in FClicks. The bus tests set any timings first, then start the listener, then call
// Init, because Init fails while no notification service is on the bus.
const char *const ServerName = "org.freedesktop.Notifications";
const char *const ServerPath = "/org/freedesktop/Notifications";
// Qt keeps the listener's connection under this name, so StartListener, Click and TearDown can
// each look it up instead of holding a connection object. It is a connection separate from the
// shared session one, so calls and signals really cross the bus.
const char *const ListenerConn = "notify-test-listener";

// Notify fills this by position in a brace list, so the order of the members has to match the
// order there.
struct TShown
{
    // The listener counts from 1, so 0 means that no notification was received; tests that read an
    // id with value(i) rely on this.
    uint Id = 0;
    QString AppName;
    QString Summary;
    QString Body;
    QStringList Actions;
    QVariantMap Hints;
};

}  // namespace

// The notification server of the tests: records every Notify call. It lives on a thread of its
// own, as a real server lives in a process of its own.
class TNotifyListener : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit TNotifyListener(QStringList ACaps) : FCaps(std::move(ACaps)) {}

    // Returns a copy made under the lock, so a test can walk through it while Notify appends on
    // the other thread.
    QList<TShown> Shown() const
    {
        QMutexLocker Lock(&FMutex);
        return FShown;
    }
    int Count() const { return Shown().size(); }

public slots:
    // Qt exports this slot by its parameter types, which together form the signature callers use
    // for Notify on the bus. Changing a type here would make the call miss the slot.
    uint Notify(const QString &AppName, uint ReplacesId, const QString &AppIcon, const QString &Summary,
                const QString &Body, const QStringList &Actions, const QVariantMap &Hints, int ExpireTimeout)
    {
        // A request to replace a notification is recorded as a new one with a new id, so the count
        // equals the number of calls.
        Q_UNUSED(ReplacesId);
        Q_UNUSED(AppIcon);
        Q_UNUSED(ExpireTimeout);
        QMutexLocker Lock(&FMutex);
        // The id is raised before it is stored, so the entry and the answer carry the same number.
        // The first call gives 1, the second 2.
        FShown.append({++FLastId, AppName, Summary, Body, Actions, Hints});
        return FLastId;
    }
    // Needs no lock: the list is set in the constructor and not changed afterwards.
    QStringList GetCapabilities() const { return FCaps; }

private:
    // Mutable so that the const reader Shown can lock it too.
    mutable QMutex FMutex;
    QList<TShown> FShown;
    uint FLastId = 0;
    QStringList FCaps;
};

namespace {

TIncomingChatMsg Msg(const QString &AFrom, const QString &ABody, TMsgKind AKind = mkText,
                     const QString &AFile = QString())
{
    TIncomingChatMsg M;
    M.FromName = AFrom;
    M.Body = ABody;
    M.Kind = AKind;
    M.FileName = AFile;
    return M;
}

// The main window's view of a message arriving while it is in the background.
TNewMessageContext Background()
{
    // Starts from the struct's defaults and sets only what a minimised window with working
    // notifications needs. NotifyReady is set by hand here, not asked from the running code, so a
    // test can pretend either state.
    TNewMessageContext C;
    C.Background = true;
    C.Minimised = true;
    C.NotifyReady = true;
    // Keys that start with "group:" are not room keys here; their title is made from the key
    // itself.
    C.IsRoomKey = [](const QString &AKey) { return AKey == "broadcast:all" || AKey.startsWith("network:"); };
    // Any key other than the broadcast one gets the network title, so the answer only makes sense
    // for keys that IsRoomKey accepts.
    C.RoomTitle = [](const QString &AKey) { return AKey == "broadcast:all" ? QString("Everyone") : QString("Ops (network)"); };
    return C;
}

TEST(UNotify, ShortenForToast)
{
    // The limit counts UTF-16 units and includes the three dots: 400 characters with a limit of
    // 100 become 97 plus dots. A CR LF pair gives one space, so two pairs give two. In the last
    // case the text has 96 + 2 + 4 = 102 units, and a cut at 97 would fall inside the two-unit
    // character, so that goes entirely and 96 plus dots remain.
    const struct { QString In; int Max; QString Out; } Cases[] = {
        {"  hello \r\n", 100, "hello"},
        {"a\r\nb\nc\rd", 100, "a b c d"},
        {"a\r\n\r\nb", 100, "a  b"},
        {" \r\n \n ", 100, ""},
        {QString(100, 'x'), 100, QString(100, 'x')},
        {QString(400, 't'), 100, QString(97, 't') + "..."},
        {QString(251, 'b'), 250, QString(247, 'b') + "..."},
        // a character of two UTF-16 units is never split by the cut
        {QString(96, 'e') + QString::fromUtf8("\xF0\x9F\x98\x80") + "zzzz", 100, QString(96, 'e') + "..."},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(ShortenForToast(C.In, C.Max), C.Out) << C.In.toStdString();
}

TEST(UNotify, NewMessageTexts)
{
    const QString Long300 = QString(300, 'm');
    // Locked wins over everything else: neither sender, room nor text gets out. Otherwise the
    // title is the sender, followed by the room title or by the group name taken from the key,
    // whose prefix is matched with letter case. A file message shows its file name and ignores the
    // body. The body limit is 120, so 300 characters become 117 plus dots while exactly 120 stay
    // whole.
    const struct {
        const char *Why;
        QString Key;
        TIncomingChatMsg M;
        bool Locked;
        QString RoomTitle;
        QString Title;
        QString Body;
    } Cases[] = {
        {"direct", "0123abcd", Msg("Alice", "hi\r\nthere\nyou\rall"), false, "", "Alice", "hi there you all"},
        {"locked", "0123abcd", Msg("Alice", "secret"), true, "", "Kelvor", "New message"},
        {"locked room", "broadcast:all", Msg("Alice", "secret"), true, "Everyone", "Kelvor", "New message"},
        {"everyone", "broadcast:all", Msg("Bob", "x"), false, "Everyone", "Bob - Everyone", "x"},
        {"network", "network:0a1b2c3d4e5f", Msg("Bob", "x"), false, "Ops (network)", "Bob - Ops (network)", "x"},
        {"group", "group:Alpha team", Msg("Carol", "x"), false, "", "Carol - # Alpha team", "x"},
        {"not a group (letter case)", "Group:Alpha", Msg("Carol", "x"), false, "", "Carol", "x"},
        {"file", "0123abcd", Msg("Dave", "ignored", mkFile, "report.pdf"), false, "", "Dave", "File: report.pdf"},
        {"long text", "0123abcd", Msg("Eve", Long300), false, "", "Eve", QString(117, 'm') + "..."},
        {"120 characters stay", "0123abcd", Msg("Eve", QString(120, 'n')), false, "", "Eve", QString(120, 'n')},
    };
    for (const auto &C : Cases) {
        // Fresh strings for each case, so a text that was not set shows up as empty and not as the
        // previous case's result.
        QString Title, Body;
        NewMessageToastTexts(C.Key, C.M, C.Locked, C.RoomTitle, Title, Body);
        EXPECT_EQ(Title, C.Title) << C.Why;
        EXPECT_EQ(Body, C.Body) << C.Why;
    }
}

TEST(UNotify, ClickBringsTheWindowBackAndOpensTheConversation)
{
    // Each row after the first turns one condition round. Closing stops everything, even bringing
    // the window back; a lock, an empty key or a local tab that refuses to be left still brings
    // the window back but opens nothing.
    const struct {
        const char *Why;
        QString Key;
        bool Closing;
        bool Locked;
        bool LeaveTab;
        bool Restored;
        QString Opened;
    } Cases[] = {
        {"plain", "group:Alpha", false, false, true, true, "group:Alpha"},
        {"locked: only back", "group:Alpha", false, true, true, true, ""},
        {"no tag", "", false, false, true, true, ""},
        {"local tab stays", "group:Alpha", false, false, false, true, ""},
        {"closing", "group:Alpha", true, false, true, false, ""},
    };
    for (const auto &C : Cases) {
        bool Restored = false;
        QString Opened;
        TNotifyClickContext Ctx;
        Ctx.Closing = C.Closing;
        // The callbacks write to locals of this loop pass, and the results are read straight after
        // the call, so NotifyClickOpens has to do its work before it returns.
        Ctx.RestoreMainWindow = [&] { Restored = true; };
        Ctx.IsLocked = [&] { return C.Locked; };
        Ctx.LeaveLocalTab = [&] { return C.LeaveTab; };
        Ctx.OpenConversation = [&](const QString &AKey) { Opened = AKey; };
        NotifyClickOpens(C.Key, Ctx);
        EXPECT_EQ(Restored, C.Restored) << C.Why;
        EXPECT_EQ(Opened, C.Opened) << C.Why;
    }
}

TEST(UNotify, WithoutASessionBusNothingIsShownAndNothingSaid)
{
    TTempHome Home;  // no bus socket in this runtime folder
    {
        // The inner braces end this setting before the next block sets the same variable, so the
        // two ways of having no bus do not overlap.
        TScopedEnv NoBus("DBUS_SESSION_BUS_ADDRESS", QByteArray());
        EXPECT_EQ(SessionBusAddress(), "");
        EXPECT_FALSE(NotifyInit("DravikIT.KelvorVurorezoVevu", "Kelvor", [](const QString &) {}));
        EXPECT_FALSE(NotifyReady());
        NotifyShow("Alice", "hello", "key");  // nothing, no error
        NotifyDeliver("Alice", "hello", "key");
        // Gives anything that might have been queued a chance to run and fail inside the test.
        Pump(50);
    }
    {
        // The other way to fail: an address is given, but no socket exists there, so the
        // connection itself cannot be made.
        TScopedEnv Gone("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + Home.Path().toUtf8() + "/no-such-bus");
        EXPECT_FALSE(NotifyInit("DravikIT.KelvorVurorezoVevu", "Kelvor", [](const QString &) {}));
        EXPECT_FALSE(NotifyReady());
    }
    // Shutting down has to be harmless even though no start succeeded.
    NotifyShutdown();
}

// A private session bus of the test, and (when started) the test's notification server on it.
class UNotifyBusTest : public ::testing::Test
{
protected:
    // A skip or a failed assertion here keeps the test body from running, but googletest still
    // calls TearDown, which therefore has to cope with a half-built fixture.
    void SetUp() override
    {
        if (!TPrivateBus::Installed())
            GTEST_SKIP() << "dbus-daemon is not installed (Debian package dbus): no private session bus";
        QString Why;
        FAddress = FBus.Start(Why);
        ASSERT_FALSE(FAddress.isEmpty()) << Why.toStdString();
        // Created here and not as a plain member, because the address is known only once the bus
        // runs.
        FEnv = std::make_unique<TScopedEnv>("DBUS_SESSION_BUS_ADDRESS", FAddress.toUtf8());
    }

    void TearDown() override
    {
        NotifyShutdown();
        // Timings are set through a free function and not per fixture, so one test's short window
        // would otherwise last into the next test.
        SetNotifyTimings(TNotifyTimings());
        // Null when SetUp skipped or failed, or when the test never started a server.
        if (FListener) {
            QDBusConnection Conn(ListenerConn);
            Conn.unregisterService(ServerName);
            Conn.unregisterObject(ServerPath);
            QDBusConnection::disconnectFromBus(ListenerConn);
            // The listener lives on this thread. The thread has to have ended before the object is
            // deleted, or a slot could still be running in it; a QThread must also not be
            // destroyed while it runs.
            FThread.quit();
            FThread.wait();
            delete FListener;
        }
    }

    // A failed assertion in here leaves only this helper, not the calling test; the test then
    // stops at its own check of Init.
    void StartListener(const QStringList &ACaps = {"body", "actions", "body-markup"})
    {
        // Has no parent, since Qt does not move an object with a parent to another thread.
        // TearDown deletes it.
        FListener = new TNotifyListener(ACaps);
        FListener->moveToThread(&FThread);
        FThread.start();
        // Connects by address: QDBusConnection::sessionBus() is shared by the whole process and
        // could still belong to the bus of an earlier test.
        QDBusConnection Conn = QDBusConnection::connectToBus(FAddress, ListenerConn);
        ASSERT_TRUE(Conn.isConnected()) << Conn.lastError().message().toStdString();
        // The object is registered before the service name, so whoever sees the name can already
        // call Notify. Calls run on the listener's own thread and are answered even while the
        // test's thread is blocked.
        ASSERT_TRUE(Conn.registerObject(ServerPath, FListener, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(Conn.registerService(ServerName));
    }

    // May be called again within a test, which starts a new run. FClicks has no lock, so the tags
    // have to arrive on the test's thread, while it pumps events.
    bool Init()
    {
        return NotifyInit("DravikIT.KelvorVurorezoVevu", "Kelvor", [this](const QString &ATag) { FClicks << ATag; });
    }

    // The operator clicks notification AId (the server's signal). It leaves from the server's
    // own thread, after the call it is busy with has been answered: a real server answers
    // Notify before the notification can be clicked, so the id is known before the click comes.
    void Click(uint AId)
    {
        // Blocks until the signal has been handed to the bus. It needs the running thread from
        // StartListener and would deadlock if called from that thread itself.
        QMetaObject::invokeMethod(
            FListener,
            [AId] {
                QDBusMessage Sig = QDBusMessage::createSignal(ServerPath, ServerName, "ActionInvoked");
                // The signal carries the notification's id and the key of the chosen action;
                // "default" is the action that the first bus test looks for in Actions.
                Sig << AId << QString("default");
                QDBusConnection(ListenerConn).send(Sig);
            },
            Qt::BlockingQueuedConnection);
    }

    // Waits until the server was asked AN times (or the time is up); the notifications so far.
    QList<TShown> WaitShown(int AN, int AMs = 3000)
    {
        // The result is dropped on purpose: after a timeout the caller gets the shorter list, and
        // its own size check reports the failure.
        WaitFor([&] { return FListener->Count() >= AN; }, AMs);
        return FListener->Shown();
    }

    TPrivateBus FBus;
    QString FAddress;
    // Declared after FBus and so destroyed before it: the variable is put back while the bus still
    // exists.
    std::unique_ptr<TScopedEnv> FEnv;
    QThread FThread;
    // Owned by the fixture, but deleted by hand in TearDown because the thread has to stop first.
    TNotifyListener *FListener = nullptr;
    QStringList FClicks;
};

TEST_F(UNotifyBusTest, ThreeMessagesWithinTheWindowGiveTwoNotifications)
{
    // A window of 400 ms keeps the test short and still leaves room to look at 150 ms, when only
    // the first message may be out.
    SetNotifyTimings({400, 50});
    StartListener();
    ASSERT_TRUE(Init());
    const TNewMessageContext Ctx = Background();
    NotifyIncomingMessage("alice-guid", Msg("Alice", "first"), Ctx);
    NotifyIncomingMessage("group:Alpha", Msg("Bob", "second"), Ctx);
    NotifyIncomingMessage("broadcast:all", Msg("Carol", "third\r\nline"), Ctx);

    QList<TShown> Shown = WaitShown(1);
    ASSERT_EQ(Shown.size(), 1);
    EXPECT_EQ(Shown[0].AppName, "Kelvor");
    EXPECT_EQ(Shown[0].Hints.value("desktop-entry").toString(), "DravikIT.KelvorVurorezoVevu")
        << "the desktop entry shows the sender's name and icon";
    EXPECT_EQ(Shown[0].Summary, "Alice");
    EXPECT_EQ(Shown[0].Body, "first");
    EXPECT_TRUE(Shown[0].Actions.contains("default"));
    Pump(150);
    EXPECT_EQ(FListener->Count(), 1) << "the others wait for the end of the window";

    Shown = WaitShown(2);
    ASSERT_EQ(Shown.size(), 2);
    // The two messages held back become one notification: the title gives their number, the body
    // the last one's title and text.
    EXPECT_EQ(Shown[1].Summary, "2 new messages");
    EXPECT_EQ(Shown[1].Body, "Carol - Everyone: third line");
    // Longer than another whole window, so a late third notification would be seen.
    Pump(600);
    EXPECT_EQ(FListener->Count(), 2) << "nothing more";

    // The newer notification is clicked first, which shows that the older one still has its own
    // tag afterwards.
    Click(Shown[1].Id);
    ASSERT_TRUE(WaitFor([this] { return FClicks.size() == 1; }));
    EXPECT_EQ(FClicks[0], "broadcast:all") << "the last message's conversation";
    Click(Shown[0].Id);
    ASSERT_TRUE(WaitFor([this] { return FClicks.size() == 2; }));
    EXPECT_EQ(FClicks[1], "alice-guid");
    Click(999);  // not one of ours
    Pump(100);
    EXPECT_EQ(FClicks.size(), 2);
}

TEST_F(UNotifyBusTest, TheGatheringTimerWaitsOnlyTheRestOfTheWindow)
{
    // The clock lambda refers to this variable, so adding to it moves the time the code sees.
    // Timers still run in real time.
    quint64 Now = 5000000;
    SetNotifyTimings(TNotifyTimings(), [&Now] { return Now; });  // 3000 ms window, the test's clock
    StartListener();
    ASSERT_TRUE(Init());
    NotifyShow("A", "a", "ka");
    EXPECT_EQ(WaitShown(1).size(), 1) << "the first shows at once";
    // Exactly one window length later already counts as over.
    Now += 3000;
    NotifyShow("B", "b", "kb");
    EXPECT_EQ(WaitShown(2, 1000).size(), 2) << "3 seconds later, with nothing gathered, at once";
    Now += 2950;
    NotifyShow("C", "c", "kc");
    // If the timer waited the full 3000 ms, this wait of 1000 would run out with two entries.
    const QList<TShown> Shown = WaitShown(3, 1000);
    ASSERT_EQ(Shown.size(), 3) << "2950 ms after the last one: the timer waits 50 ms, not 3000";
    EXPECT_EQ(Shown[2].Summary, "C") << "one gathered message shows as it is";
    EXPECT_EQ(Shown[2].Body, "c");
    NotifyShow("D", "d", "kd");  // the clock stood still: the whole window is ahead
    Pump(500);
    EXPECT_EQ(FListener->Count(), 3);
    NotifyShutdown();  // drops what is gathered
    // Shows that shutting down does not push the gathered message out as a last notification.
    Pump(200);
    EXPECT_EQ(FListener->Count(), 3);
}

TEST_F(UNotifyBusTest, TextsAsTheServerGetsThem)
{
    quint64 Now = 5000000;
    SetNotifyTimings(TNotifyTimings(), [&Now] { return Now; });
    StartListener();
    ASSERT_TRUE(Init());
    TNewMessageContext Locked = Background();
    Locked.Locked = true;
    // The title is cut at 100 and falls back to the program's name when blank. Markup is escaped
    // in the body only, because this server announces body-markup; the title goes out as it is.
    const struct {
        const char *Why;
        std::function<void()> Send;
        QString Summary;
        QString Body;
    } Cases[] = {
        {"long title", [] { NotifyShow(QString(400, 't'), "b", "k"); }, QString(97, 't') + "...", "b"},
        {"empty title", [] { NotifyShow("  ", "b", "k"); }, "Kelvor", "b"},
        {"only line breaks", [] { NotifyShow("T", " \r\n\n  \r", "k"); }, "T", ""},
        {"markup stays text", [] { NotifyShow("<i>T</i>", "<a href=\"x\">y</a> & z", "k"); }, "<i>T</i>",
         "&lt;a href=&quot;x&quot;&gt;y&lt;/a&gt; &amp; z"},
        {"a 300-character message", [] { NotifyIncomingMessage("k", Msg("Eve", QString(300, 'm')), Background()); },
         "Eve", QString(117, 'm') + "..."},
        {"locked", [&Locked] { NotifyIncomingMessage("k", Msg("Eve", "secret"), Locked); }, "Kelvor", "New message"},
    };
    int N = 0;
    for (const auto &C : Cases) {
        // Moves past the window before each send, so every case is shown alone and at once instead
        // of being gathered with the one before. The server's list keeps growing, hence the
        // running count.
        Now += 3000;
        C.Send();
        const QList<TShown> Shown = WaitShown(++N);
        ASSERT_EQ(Shown.size(), N) << C.Why;
        EXPECT_EQ(Shown.last().Summary, C.Summary) << C.Why;
        EXPECT_EQ(Shown.last().Body, C.Body) << C.Why;
    }
}

TEST_F(UNotifyBusTest, BodyStaysPlainForAServerWithoutMarkup)
{
    StartListener({"body", "actions"});
    ASSERT_TRUE(Init());
    // The answer about capabilities is only handled while events are pumped; without this wait the
    // text could be prepared before the lack of body-markup is known.
    Pump(200);  // the server's capabilities arrive
    NotifyShow("T", "a < b & c", "k");
    const QList<TShown> Shown = WaitShown(1);
    ASSERT_EQ(Shown.size(), 1);
    EXPECT_EQ(Shown[0].Body, "a < b & c");
}

TEST_F(UNotifyBusTest, ClicksOfAnEarlierRunAreIgnored)
{
    quint64 Now = 5000000;
    SetNotifyTimings(TNotifyTimings(), [&Now] { return Now; });
    StartListener();
    ASSERT_TRUE(Init());
    NotifyShow("First run", "x", "first-key");
    // If nothing arrived, value(0) gives an empty entry with id 0, which the next line catches.
    const uint Old = WaitShown(1).value(0).Id;
    ASSERT_NE(Old, 0u);
    ASSERT_TRUE(Init());  // shuts the first run down
    // The server goes on counting across both runs, so the old id is 1 and the new one 2. The
    // click is ignored because its run has ended, not because the id was given out twice.
    Click(Old);
    Pump(200);
    EXPECT_TRUE(FClicks.isEmpty());

    NotifyShow("Second run", "x", "second-key");
    const uint New = WaitShown(2).value(1).Id;
    ASSERT_NE(New, 0u);
    Click(New);
    ASSERT_TRUE(WaitFor([this] { return !FClicks.isEmpty(); }));
    EXPECT_EQ(FClicks, QStringList{"second-key"});

    NotifyShutdown();
    Click(New);
    Pump(200);
    EXPECT_EQ(FClicks.size(), 1) << "after shut-down clicks are ignored";
}

TEST_F(UNotifyBusTest, WhenANotificationOrTheProgramsOwnNoticeIsShown)
{
    quint64 Now = 5000000;
    SetNotifyTimings(TNotifyTimings(), [&Now] { return Now; });
    StartListener();
    ASSERT_TRUE(Init());
    // The first five flags go in, the last two are expected. A notification needs a background
    // window that is not closing, with notifications switched on and available. The program's own
    // notice stands in only when the window is minimised; a window that is merely inactive gets
    // neither.
    const struct {
        const char *Why;
        bool Closing, Minimised, Background, ShowNotifications, Ready;
        bool Notified, Notice;
    } Cases[] = {
        {"minimised", false, true, true, true, true, true, false},
        {"inactive", false, false, true, true, true, true, false},
        {"in front", false, false, false, true, true, false, false},
        {"closing", true, true, true, true, true, false, false},
        {"switched off, minimised", false, true, true, false, true, false, true},
        {"switched off, only inactive", false, false, true, false, true, false, false},
        {"not available, minimised", false, true, true, true, false, false, true},
    };
    for (const auto &C : Cases) {
        // Steps past the window, so a missing notification cannot be explained by gathering.
        Now += 3000;
        const int Before = FListener->Count();
        QStringList Notices;
        TNewMessageContext Ctx = Background();
        Ctx.Closing = C.Closing;
        Ctx.Minimised = C.Minimised;
        Ctx.Background = C.Background;
        Ctx.ShowNotifications = C.ShowNotifications;
        Ctx.NotifyReady = C.Ready;
        Ctx.ShowNotice = [&Notices](const QString &ATitle, const QString &AText, bool AAlert) {
            Notices << ATitle + "|" + AText + (AAlert ? "|alert" : "");
        };
        NotifyIncomingMessage("k", Msg("Alice", "hi"), Ctx);
        // Where nothing is expected, events run for 150 ms and the list is then read without
        // waiting. Where one is expected, the next line waits up to 3000 ms for it.
        Pump(C.Notified ? 0 : 150);
        EXPECT_EQ(WaitShown(Before + 1, C.Notified ? 3000 : 0).size(), Before + (C.Notified ? 1 : 0)) << C.Why;
        // The notice names neither sender nor text, and it comes without the alert flag, which
        // would have added "|alert".
        EXPECT_EQ(Notices, C.Notice ? QStringList{"New message|A message or a file has arrived."} : QStringList())
            << C.Why;
    }
}

TEST_F(UNotifyBusTest, ShownFromAnotherThread)
{
    StartListener();
    ASSERT_TRUE(Init());
    std::thread Worker([] { NotifyShow("From a thread", "x", "k"); });
    // The test's thread handles no events while it waits here, so a NotifyShow that waited for
    // that thread would hang. By the time the notification is checked, the worker is gone.
    Worker.join();
    const QList<TShown> Shown = WaitShown(1);
    ASSERT_EQ(Shown.size(), 1);
    EXPECT_EQ(Shown[0].Summary, "From a thread");
}

TEST_F(UNotifyBusTest, ABusWithoutANotificationServiceIsNotReady)
{
    // The bus itself can be reached here, but nobody owns the notification service name.
    EXPECT_FALSE(Init());
    EXPECT_FALSE(NotifyReady());
    NotifyShow("A", "a", "k");  // nothing, no error
    Pump(50);
    StartListener();
    // An earlier failed start must not stand in the way of a later one.
    EXPECT_TRUE(Init()) << "once a server is there";
    EXPECT_FALSE(NotifyInit("", "Kelvor", nullptr)) << "an empty application id";
}

}  // namespace

#include "UNotifyTest.moc"
