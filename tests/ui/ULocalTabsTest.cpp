// The local tabs on a small offscreen pane: switching between the chat and local views, a view
// that refuses to be left, closing tabs in front and behind, forms that end by themselves, the
// lock's closing without questions, and hosts that keep covering the pane below the tab row.

#include "ui/ULocalTabs.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// The parts of the main window the host talks to: a pane with a tab row over a chat area with
// the composer, the open-tab list and a record of the window's calls.
class TLocalTabsHarness
{
public:
    TLocalTabsHarness()
    {
        Window.resize(800, 600);
        auto *Layout = new QVBoxLayout(&Window);
        Layout->setContentsMargins(0, 0, 0, 0);
        Layout->setSpacing(0);
        Layout->setSizeConstraint(QLayout::SetNoConstraint);
        TabRow = new QWidget(&Window);
        TabRow->setFixedHeight(48);
        Layout->addWidget(TabRow);
        auto *Chat = new QWidget(&Window);  // the message list and the composer
        Chat->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        Composer = new QLineEdit(Chat);
        Layout->addWidget(Chat, 1);

        Tabs = new TLocalTabs(&Window, TabRow, &Window);
        Tabs->OnAddTab = [this](const QString &AKey, const QString &ATitle) {
            OpenTabs << AKey;
            Titles << ATitle;
        };
        Tabs->OnRemoveTab = [this](const QString &AKey) { OpenTabs.removeAll(AKey); };
        Tabs->OnRebuildTabs = [this] { ++Rebuilds; };
        Tabs->OnFocusComposer = [this] { ++ComposerFocus; };
        Tabs->OnLocalFront = [this] { ++LocalFronts; };
        Tabs->IsBlocked = [this] { return Locked; };
        Tabs->OnLog = [this](const QString &ALine) { Log << ALine; };
        Window.show();
    }

    // Registers AKey with an opener that makes a line edit as its form (counted in Opens).
    void Offer(const QString &AKey)
    {
        TLocalView View;
        View.Open = [this, AKey] {
            ++Opens[AKey];
            Tabs->OpenView(AKey, [] { return new QLineEdit; });
        };
        Tabs->SetView(AKey, View);
    }
    // As Offer, with a leave check answering from Allow (counted in Asked).
    void OfferWithLeaveCheck(const QString &AKey)
    {
        Offer(AKey);
        TLocalView View;
        View.Open = [this, AKey] { Tabs->OpenView(AKey, [] { return new QLineEdit; }); };
        View.ConfirmLeave = [this, AKey](QWidget *) {
            ++Asked[AKey];
            return Allow;
        };
        View.DiscardNote = [](QWidget *) { return QStringLiteral("Settings: unapplied changes discarded at lock"); };
        Tabs->SetView(AKey, View);
    }
    // The host panels that are shown.
    int VisibleHosts() const
    {
        int Count = 0;
        for (const QString &Key : LocalTabKeys())
            if (QWidget *Host = Tabs->LocalHost(Key); Host && Host->isVisible())
                ++Count;
        return Count;
    }
    static void FreeDeferred() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    QWidget Window;
    QWidget *TabRow = nullptr;
    QLineEdit *Composer = nullptr;
    TLocalTabs *Tabs = nullptr;
    QStringList OpenTabs, Titles, Log;
    QHash<QString, int> Opens, Asked;
    int Rebuilds = 0, ComposerFocus = 0, LocalFronts = 0;
    bool Locked = false;
    bool Allow = true;
};

}  // namespace

TEST(ULocalTabs, KeysAndTitlesOfTheSevenLocalTabs)
{
    const QPair<QString, QString> Cases[] = {
        {"local:map", "Map"},
        {"local:tasks", "Tasks"},
        {"local:settings", "Settings"},
        {"local:stations", "Remote Stations"},
        {"local:netfiles", "Network files"},
        {"local:netcheck", "Network check"},
        {"local:objlib", "Object Library"},
        {"local:speech-to-text", ""},  // a conversation, not a local tab
        {"LOCAL:MAP", ""},             // keys are compared with case
        {"", ""},
    };
    for (const auto &[Key, Title] : Cases) {
        EXPECT_EQ(LocalTabTitle(Key), Title) << Key.toStdString();
        EXPECT_EQ(IsLocalTabKey(Key), !Title.isEmpty()) << Key.toStdString();
    }
    EXPECT_EQ(LocalTabKeys().size(), 7);
}

TEST(ULocalTabs, SwitchingShowsOneHostBelowTheTabRowAndTheChatComesBack)
{
    TLocalTabsHarness H;
    H.Offer(LocalTasksKey);
    H.Offer(LocalNetFilesKey);
    EXPECT_TRUE(H.Tabs->Offered(LocalTasksKey));
    EXPECT_FALSE(H.Tabs->Offered(LocalMapKey));  // its subsystem registered nothing

    H.Tabs->OpenLocalTab(LocalTasksKey);
    EXPECT_EQ(H.Tabs->ViewKey(), LocalTasksKey);
    EXPECT_EQ(H.OpenTabs, QStringList({LocalTasksKey}));
    EXPECT_EQ(H.Titles, QStringList({"Tasks"}));
    QWidget *Host = H.Tabs->LocalHost(LocalTasksKey);
    ASSERT_NE(Host, nullptr);
    EXPECT_TRUE(Host->isVisible());
    EXPECT_EQ(Host->geometry(), QRect(0, 48, 800, 552));
    EXPECT_EQ(H.Window.focusWidget(), H.Tabs->Form(LocalTasksKey));
    EXPECT_EQ(H.LocalFronts, 1);

    H.Tabs->OpenLocalTab(LocalNetFilesKey);
    EXPECT_EQ(H.Tabs->ViewKey(), LocalNetFilesKey);
    EXPECT_EQ(H.VisibleHosts(), 1);
    EXPECT_EQ(H.OpenTabs, QStringList({LocalTasksKey, LocalNetFilesKey}));

    // Picking an open tab again keeps its form and adds no second tab.
    QPointer<QWidget> TasksForm = H.Tabs->Form(LocalTasksKey);
    EXPECT_TRUE(H.Tabs->ShowView(LocalTasksKey));
    H.Tabs->OpenLocalTab(LocalTasksKey);
    EXPECT_EQ(H.Tabs->Form(LocalTasksKey), TasksForm.data());
    EXPECT_EQ(H.OpenTabs.count(LocalTasksKey), 1);
    EXPECT_EQ(H.VisibleHosts(), 1);

    const int Focused = H.ComposerFocus;
    EXPECT_TRUE(H.Tabs->ShowView(""));
    EXPECT_TRUE(H.Tabs->ViewKey().isEmpty());
    EXPECT_EQ(H.VisibleHosts(), 0);
    EXPECT_EQ(H.ComposerFocus, Focused + 1);

    // A key whose view does not exist shows the chat.
    EXPECT_TRUE(H.Tabs->ShowView(LocalMapKey));
    EXPECT_TRUE(H.Tabs->ViewKey().isEmpty());
}

TEST(ULocalTabs, AViewThatRefusesToBeLeftStaysInFront)
{
    TLocalTabsHarness H;
    H.OfferWithLeaveCheck(LocalSettingsKey);
    H.Offer(LocalTasksKey);
    H.Tabs->OpenLocalTab(LocalTasksKey);
    H.Tabs->OpenLocalTab(LocalSettingsKey);
    ASSERT_EQ(H.Tabs->ViewKey(), LocalSettingsKey);

    H.Allow = false;
    const int Rebuilds = H.Rebuilds;
    EXPECT_FALSE(H.Tabs->ShowView(""));
    EXPECT_FALSE(H.Tabs->ShowView(LocalTasksKey));
    EXPECT_EQ(H.Tabs->ViewKey(), LocalSettingsKey);
    EXPECT_TRUE(H.Tabs->LocalHost(LocalSettingsKey)->isVisible());
    EXPECT_EQ(H.VisibleHosts(), 1);
    EXPECT_EQ(H.Rebuilds, Rebuilds + 2);  // the tab row goes back to Settings each time
    EXPECT_EQ(H.Asked[LocalSettingsKey], 2);

    // Closing the refusing tab keeps it too; the form stays.
    H.Tabs->CloseLocalTab(LocalSettingsKey);
    EXPECT_TRUE(H.Tabs->LocalViewExists(LocalSettingsKey));
    EXPECT_TRUE(H.OpenTabs.contains(LocalSettingsKey));

    H.Allow = true;
    EXPECT_TRUE(H.Tabs->ShowView(LocalTasksKey));
    EXPECT_EQ(H.Tabs->ViewKey(), LocalTasksKey);
    // Leaving Tasks (no check) for the chat does not ask Settings, which is behind.
    const int AskedBefore = H.Asked[LocalSettingsKey];
    EXPECT_TRUE(H.Tabs->ShowView(""));
    EXPECT_EQ(H.Asked[LocalSettingsKey], AskedBefore);
}

TEST(ULocalTabs, ClosingTheFrontTabBringsTheChatBackAndATabBehindLeavesTheFront)
{
    TLocalTabsHarness H;
    H.Offer(LocalTasksKey);
    H.Offer(LocalNetFilesKey);
    bool NetFilesClosed = false;
    TLocalView NetFiles;
    NetFiles.Open = [&H] { H.Tabs->OpenView(LocalNetFilesKey, [] { return new QLineEdit; }); };
    NetFiles.Closed = [&NetFilesClosed] { NetFilesClosed = true; };
    H.Tabs->SetView(LocalNetFilesKey, NetFiles);

    H.Tabs->OpenLocalTab(LocalNetFilesKey);
    H.Tabs->OpenLocalTab(LocalTasksKey);
    QPointer<QWidget> NetFilesForm = H.Tabs->Form(LocalNetFilesKey);

    H.Tabs->CloseLocalTab(LocalNetFilesKey);  // behind
    EXPECT_EQ(H.Tabs->ViewKey(), LocalTasksKey);
    EXPECT_TRUE(NetFilesClosed);
    EXPECT_FALSE(H.Tabs->LocalViewExists(LocalNetFilesKey));
    H.FreeDeferred();
    EXPECT_TRUE(NetFilesForm.isNull());
    EXPECT_EQ(H.OpenTabs, QStringList({LocalTasksKey}));

    const int Focused = H.ComposerFocus;
    H.Tabs->CloseLocalTab(LocalTasksKey);  // in front
    EXPECT_TRUE(H.Tabs->ViewKey().isEmpty());
    EXPECT_EQ(H.VisibleHosts(), 0);
    EXPECT_TRUE(H.OpenTabs.isEmpty());
    EXPECT_GT(H.ComposerFocus, Focused);

    // Closing a tab without a form (the map's, say) still takes it out of the row.
    H.OpenTabs << LocalMapKey;
    H.Tabs->CloseLocalTab(LocalMapKey);
    EXPECT_TRUE(H.OpenTabs.isEmpty());

    // The host lives on: reopening embeds a new form in the same panel.
    QWidget *Host = H.Tabs->LocalHost(LocalTasksKey);
    H.Tabs->OpenLocalTab(LocalTasksKey);
    EXPECT_EQ(H.Tabs->LocalHost(LocalTasksKey), Host);
    EXPECT_TRUE(H.Tabs->LocalViewExists(LocalTasksKey));
}

TEST(ULocalTabs, TheNetworkCheckTabOfAnExistingViewIsOnlyShown)
{
    TLocalTabsHarness H;
    H.Offer(LocalNetCheckKey);
    H.Offer(LocalTasksKey);
    H.Tabs->OpenLocalTab(LocalNetCheckKey);
    H.Tabs->OpenLocalTab(LocalTasksKey);
    H.Tabs->OpenLocalTab(LocalNetCheckKey);
    EXPECT_EQ(H.Opens[LocalNetCheckKey], 1);  // no second run
    EXPECT_EQ(H.Tabs->ViewKey(), LocalNetCheckKey);

    H.Tabs->CloseLocalTab(LocalNetCheckKey);
    H.Tabs->OpenLocalTab(LocalNetCheckKey);
    EXPECT_EQ(H.Opens[LocalNetCheckKey], 2);  // a closed view opens (and runs) anew
}

TEST(ULocalTabs, NothingOpensWhileLocked)
{
    TLocalTabsHarness H;
    H.Offer(LocalTasksKey);
    H.Locked = true;
    H.Tabs->OpenLocalTab(LocalTasksKey);
    EXPECT_FALSE(H.Tabs->LocalViewExists(LocalTasksKey));
    EXPECT_TRUE(H.Tabs->ViewKey().isEmpty());
    EXPECT_TRUE(H.OpenTabs.isEmpty());
    H.Locked = false;
    H.Tabs->OpenLocalTab(LocalTasksKey);
    EXPECT_EQ(H.Tabs->ViewKey(), LocalTasksKey);
}

TEST(ULocalTabs, AFormThatEndsByItselfTakesItsTabAndTheFrontWithIt)
{
    TLocalTabsHarness H;
    H.Offer(LocalTasksKey);
    H.Tabs->OpenLocalTab(LocalTasksKey);
    delete H.Tabs->Form(LocalTasksKey);
    EXPECT_TRUE(H.Tabs->ViewKey().isEmpty());
    EXPECT_FALSE(H.Tabs->LocalViewExists(LocalTasksKey));
    EXPECT_TRUE(H.OpenTabs.isEmpty());
    EXPECT_EQ(H.VisibleHosts(), 0);
}

TEST(ULocalTabs, TheLockClosesEveryTabWithoutQuestionsAndLogsDiscardedChanges)
{
    TLocalTabsHarness H;
    H.OfferWithLeaveCheck(LocalSettingsKey);
    H.Offer(LocalTasksKey);
    H.Tabs->OpenLocalTab(LocalSettingsKey);
    H.Tabs->OpenLocalTab(LocalTasksKey);
    H.Allow = false;
    H.Asked.clear();

    H.Tabs->CloseAllLocalTabs();
    EXPECT_EQ(H.Asked[LocalSettingsKey], 0);
    EXPECT_EQ(H.Log, QStringList({"Settings: unapplied changes discarded at lock"}));
    EXPECT_TRUE(H.OpenTabs.isEmpty());
    EXPECT_TRUE(H.Tabs->ViewKey().isEmpty());
    EXPECT_FALSE(H.Tabs->LocalViewExists(LocalSettingsKey));
    EXPECT_FALSE(H.Tabs->LocalViewExists(LocalTasksKey));
}

TEST(ULocalTabs, TheHostInFrontKeepsCoveringThePaneBelowTheTabRow)
{
    TLocalTabsHarness H;
    H.Offer(LocalTasksKey);
    H.Tabs->OpenLocalTab(LocalTasksKey);
    H.Window.resize(1000, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(H.Tabs->LocalHost(LocalTasksKey)->geometry(), QRect(0, 48, 1000, 652));

    H.TabRow->setFixedHeight(60);  // the row grows: the host starts below it
    QCoreApplication::processEvents();
    EXPECT_EQ(H.Tabs->LocalHost(LocalTasksKey)->geometry(), QRect(0, 60, 1000, 640));

    H.Window.resize(1000, 40);  // lower than the tab row: no negative height
    QCoreApplication::processEvents();
    EXPECT_EQ(H.Tabs->LocalHost(LocalTasksKey)->height(), 0);
}

TEST(ULocalTabs, AfterShutdownNoFormRemainsAndNoCallbackRuns)
{
    TLocalTabsHarness H;
    H.Offer(LocalTasksKey);
    H.Tabs->OpenLocalTab(LocalTasksKey);
    QPointer<QWidget> Form = H.Tabs->Form(LocalTasksKey);
    const int Rebuilds = H.Rebuilds;
    H.Tabs->Shutdown();
    EXPECT_TRUE(Form.isNull());
    EXPECT_EQ(H.Rebuilds, Rebuilds);
    EXPECT_EQ(H.OpenTabs, QStringList({LocalTasksKey}));  // the window is going anyway
    H.Tabs->OpenLocalTab(LocalTasksKey);
    EXPECT_FALSE(H.Tabs->LocalViewExists(LocalTasksKey));
}
