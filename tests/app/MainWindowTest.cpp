// The main window built offscreen around a real station in the test's own network namespace and
// private home: the layout's geometry at 96 and 144 pixels per inch, the left column's limits
// and saved width, the composer's growth, the log panel, the own-station card and the status
// chips, alone and with a second station process on a lab network; the custom style editor.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "app/USettingsForm.h"
#include "ui/UModernUIControls.h"
#include "ui/UMsgDlg.h"
#include "net/UChatTypes.h"
#include "platform/USettingsStore.h"
#include "chat/UStyleEditDlg.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/WhenModalShows.h"
#include "tests/support/NetLab.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StationProcess.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WindowInLab.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<TForm1> MakeWindow(int APPI = 96, QSize ASize = QSize(1200, 800))
{
    return MakeMainWindow(APPI, ASize);
}

QStringList VisibleChipTexts(const TUiChipBar &ABar)
{
    QStringList Texts;
    for (int I = 0; I < ABar.ChipCount(); ++I)
        if (ABar.Chip(I).Visible)
            Texts << ABar.Chip(I).Text;
    return Texts;
}

}  // namespace

TEST(MainWindow, LayoutAt96And144PixelsPerInch)
{
    struct TCase
    {
        int PPI;
        int Rail, Left, Tabs, ConvBar, Chips, HeaderButton;
    };
    for (const TCase &Case : {TCase{96, 52, 290, 48, 60, 36, 36}, TCase{144, 78, 435, 72, 90, 54, 54}}) {
        SCOPED_TRACE(Case.PPI);
        auto Form = MakeWindow(Case.PPI, QSize(1600, 1000));
        EXPECT_EQ(Form->Rail()->width(), Case.Rail);
        EXPECT_EQ(Form->Rail()->x(), 0);
        EXPECT_EQ(Form->Panel(THostPanel::Left)->width(), Case.Left);
        EXPECT_EQ(NamedChild<QWidget>(*Form, "pnlTabs")->height(), Case.Tabs);
        EXPECT_EQ(NamedChild<QWidget>(*Form, "pnlConvBar")->height(), Case.ConvBar);
        EXPECT_EQ(NamedChild<TUiChipBar>(*Form, "FChipBar")->height(), Case.Chips);
        EXPECT_EQ(NamedChild<QWidget>(*Form, "pnlBottom")->height(), Case.Chips);  // the log starts hidden
        EXPECT_EQ(NamedChild<TUiIconButton>(*Form, "FHdrSplit")->width(), Case.HeaderButton);
        EXPECT_EQ(NamedChild<TUiIconButton>(*Form, "FBtnSendIcon")->width(), Case.HeaderButton);
        // The chip is as wide as its name and status need.
        const auto *Chip = NamedChild<TUiProfileChip>(*Form, "FProfileChip");
        EXPECT_EQ(Chip->width(), Chip->PreferredWidth());
        EXPECT_GE(Form->Panel(THostPanel::Composer)->height(), Form->ScaleValue(64));
        // The header's buttons from the right edge: split is leftmost of the shown ones.
        EXPECT_LT(NamedChild<TUiIconButton>(*Form, "FHdrSplit")->mapTo(Form.get(), QPoint()).x(),
                  NamedChild<TUiIconButton>(*Form, "FHdrFontMinus")->mapTo(Form.get(), QPoint()).x());
        EXPECT_LT(NamedChild<TUiIconButton>(*Form, "FHdrFontPlus")->mapTo(Form.get(), QPoint()).x(),
                  NamedChild<TUiIconButton>(*Form, "FHdrPinned")->mapTo(Form.get(), QPoint()).x());
        // The profile chip sits at the right end of the tab row, 12 from the edge.
        const auto *Tabs = NamedChild<QWidget>(*Form, "pnlTabs");
        EXPECT_EQ(Chip->mapTo(Tabs, QPoint()).x() + Chip->width(), Tabs->width() - Form->ScaleValue(12));
        // Rail: Chats, Groups, the shared files, the tasks, the map and remote assistance from the
        // top, Settings at the bottom.
        ASSERT_EQ(Form->Rail()->ItemCount(), 7);
        EXPECT_EQ(Form->Rail()->Item(Form->RailIndex(TRailEntry::Chats)).Hint, "Chats");
        EXPECT_EQ(Form->Rail()->Item(Form->RailIndex(TRailEntry::Groups)).Hint, "Groups");
        EXPECT_EQ(Form->Rail()->Item(Form->RailIndex(TRailEntry::Files)).Hint, "Shared on the network");
        EXPECT_EQ(Form->Rail()->Item(Form->TasksPart().RailItem()).Hint, "Tasks");
        EXPECT_TRUE(Form->Rail()->Item(Form->RailIndex(TRailEntry::Settings)).AtBottom);
        EXPECT_EQ(Form->Rail()->Item(Form->MapPart().RailItem()).Hint, "Map (F6)");  // map and GPS
        EXPECT_EQ(Form->Rail()->Item(Form->AssistPart().RailItem()).Hint,
                  "Quarn-Out, Kelvor's remote assistance: watch another station's screen, or operate it with its operator's consent");
        EXPECT_EQ(Form->Rail()->ActiveIndex(), Form->RailIndex(TRailEntry::Chats));
        EXPECT_GT(Form->Rail()->ItemRect(Form->RailIndex(TRailEntry::Settings)).top(),
                  Form->Rail()->ItemRect(Form->RailIndex(TRailEntry::Groups)).top());
        // Nine chips; swarm and helping stay hidden while no shared file moves.
        ASSERT_EQ(NamedChild<TUiChipBar>(*Form, "FChipBar")->ChipCount(), 9);
        const QStringList Texts = VisibleChipTexts(*NamedChild<TUiChipBar>(*Form, "FChipBar"));
        ASSERT_EQ(Texts.size(), 7) << Texts.join(" | ").toStdString();
        EXPECT_EQ(Texts[1], "1 online");
        EXPECT_EQ(Texts[2], "Ping: -");
        EXPECT_EQ(Texts[3], "Time: no admin");
        EXPECT_TRUE(Texts[4].startsWith("Tasks: ")) << Texts[4].toStdString();
        EXPECT_EQ(Texts[5], "AES-256");
        EXPECT_EQ(Texts[6], "Activity");
        EXPECT_TRUE(NamedChild<TUiChipBar>(*Form, "FChipBar")->ChipRect(Form->ChipIndex(TStatusChip::Activity)).right() >
                    NamedChild<TUiChipBar>(*Form, "FChipBar")->ChipRect(Form->ChipIndex(TStatusChip::Security)).right());
        Form->close();
    }
}

// Each rail item lights itself and no other, and the side list follows: Chats and Groups show
// their own list; a view with an item of its own (shared files, tasks, map, settings) lights that
// item and puts the list back on the chats, also when Groups was showing.
TEST(MainWindow, EachRailItemLightsAloneAndTheSideListFollows)
{
    auto Form = MakeWindow();
    struct TCase
    {
        const char *Name;
        int Item;
        bool Groups;
    };
    // Settings last: its page may ask before it is left.
    const TCase Cases[] = {{"Chats", Form->RailIndex(TRailEntry::Chats), false},
                           {"Groups", Form->RailIndex(TRailEntry::Groups), true},
                           {"Shared", Form->RailIndex(TRailEntry::Files), false},
                           {"Tasks", Form->TasksPart().RailItem(), false},
                           {"Map", Form->MapPart().RailItem(), false},
                           {"Settings", Form->RailIndex(TRailEntry::Settings), false}};
    for (const TCase &Case : Cases) {
        SCOPED_TRACE(Case.Name);
        ASSERT_GE(Case.Item, 0);
        Form->Rail()->PressAccessibleItem(Form->RailIndex(TRailEntry::Groups));  // where the side list said Groups before
        ASSERT_FALSE(NamedChild<QWidget>(*Form, "FGroupsPage")->isHidden());
        Form->Rail()->PressAccessibleItem(Case.Item);
        EXPECT_EQ(Form->Rail()->ActiveIndex(), Case.Item);
        for (int I = 0; I < Form->Rail()->ItemCount(); ++I)
            EXPECT_EQ(Form->Rail()->AccessibleItem(I).Active, I == Case.Item) << Form->Rail()->Item(I).Hint.toStdString();
        EXPECT_EQ(NamedChild<QWidget>(*Form, "FGroupsPage")->isHidden(), !Case.Groups);
        EXPECT_EQ(NamedChild<QWidget>(*Form, "FChatsPage")->isHidden(), Case.Groups);
        // The 500 ms refresh keeps it so.
        Form->RefreshModernUI();
        EXPECT_EQ(Form->Rail()->ActiveIndex(), Case.Item);
        EXPECT_EQ(NamedChild<QWidget>(*Form, "FGroupsPage")->isHidden(), !Case.Groups);
    }
    Form->close();
}

TEST(MainWindow, FileQuitWithCtrlQClosesTheWindow)
{
    auto Form = MakeWindow();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    EXPECT_EQ(NamedChild<QAction>(*Form, "miExit")->text(), "&Quit");
    EXPECT_EQ(NamedChild<QAction>(*Form, "miExit")->shortcut(), QKeySequence("Ctrl+Q"));
    Form->activateWindow();
    QTest::keyClick(Form.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(WaitFor([&] { return !Form->isVisible(); }, 5000));
}

// A /port value that is no port: the window starts on the usual ports and says so in a warning
// (the terminal is not where a window's operator looks); a good value shows nothing.
TEST(MainWindow, ABadPortSwitchIsShownInTheWindow)
{
    struct TCase { QStringList Params; QString Shown; };
    const TCase Cases[] = {
        {{"/port", "abc"}, "The /port switch was given \"abc\", which is not a number, so the usual ports are in use."},
        {{"/port=80"}, "The /port switch was given 80, which is outside 1024 to 65534, so the usual ports are in use."},
        {{"/port", "52700"}, ""},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Params.join(' ').toStdString());
        ResetPortSwitch();
        ApplyPortSwitch(C.Params);
        QString Text;
        TAppMsgKind Kind = amkInfo;
        TModalAnswers Read({[&](QDialog *D) {
            if (auto *Box = dynamic_cast<TAppMsgForm *>(D)) {
                Text = Box->Text();
                Kind = Box->Kind();
            }
            D->done(mrOk);
        }});
        auto Form = MakeWindow();
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        if (C.Shown.isEmpty()) {
            QTest::qWait(300);
            EXPECT_EQ(Read.Answered(), 0);
        } else {
            ASSERT_TRUE(WaitFor([&] { return Read.Answered() == 1; }, 5000));
            EXPECT_EQ(Text, C.Shown);
            EXPECT_EQ(Kind, amkWarning);
            EXPECT_EQ(DiscoveryPort(), 51500);
        }
        Form->hide();
        Form->show();  // shown again: said once
        QTest::qWait(100);
        EXPECT_LE(Read.Answered(), 1);
        Form->close();
    }
    ResetPortSwitch();
}

// Every item of the menu bar's menus (their submenus too) and of the station menu has a keyboard
// letter once its menu opens, no letter twice in one menu.
TEST(MainWindow, EveryMenuItemHasAKeyboardLetter)
{
    auto Form = MakeWindow();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    std::function<void(QMenu *, const QString &)> Check = [&](QMenu *AMenu, const QString &AName) {
        SCOPED_TRACE(AName.toStdString());
        AMenu->popup(Form->mapToGlobal(QPoint(40, 40)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(AMenu));
        QList<QChar> Letters;
        QList<QMenu *> Subs;
        for (QAction *Action : AMenu->actions()) {
            if (Action->isSeparator() || !Action->isVisible() || Action->text().isEmpty())
                continue;
            const QString Text = Action->text();
            const qsizetype At = QString(Text).replace("&&", "__").indexOf(u'&');
            ASSERT_GE(At, 0) << "no letter: " << Text.toStdString();
            const QChar Letter = Text.at(At + 1).toLower();
            EXPECT_FALSE(Letters.contains(Letter)) << "taken twice: " << Text.toStdString();
            Letters << Letter;
            if (Action->menu())
                Subs << Action->menu();
        }
        AMenu->hide();
        for (QMenu *Sub : Subs)
            Check(Sub, AName + " > " + Sub->title());
    };
    for (QAction *Top : Form->menuBar()->actions()) {
        ASSERT_NE(Top->menu(), nullptr);
        EXPECT_TRUE(Top->text().contains(u'&')) << Top->text().toStdString();
        Check(Top->menu(), Top->text());
    }
    Check(Form->AssistPart().PeerMenu(), "station menu");
    Form->close();
}

TEST(MainWindow, LeftColumnKeepsItsLimitsAndItsSavedWidth)
{
    {
        auto Form = MakeWindow(96, QSize(1200, 800));
        EXPECT_EQ(Form->ClampLeftColumnWidth(100), 220);
        EXPECT_EQ(Form->ClampLeftColumnWidth(400), 400);
        EXPECT_EQ(Form->ClampLeftColumnWidth(5000), Form->width() / 2);
        // A drag beyond half the window stops at half; the width is saved.
        NamedChild<QSplitter>(*Form, "splMain")->setSizes({900, 300});
        Form->LeftSplitterMoved();
        QTest::qWait(20);
        EXPECT_EQ(Form->Panel(THostPanel::Left)->width(), Form->width() / 2);
        NamedChild<QSplitter>(*Form, "splMain")->setSizes({333, 867});
        Form->LeftSplitterMoved();
        Form->close();
    }
    {
        TRegKey Key;
        QString Why;
        ASSERT_TRUE(Key.OpenUser(KelvorKey, false, Why)) << Why.toStdString();
        int Saved = 0;
        ASSERT_TRUE(Key.ReadInteger("LeftColumnWidth", Saved));
        EXPECT_EQ(Saved, 333);
    }
    auto Again = MakeWindow(96, QSize(1200, 800));
    EXPECT_EQ(Again->Panel(THostPanel::Left)->width(), 333);
    Again->close();
    // A saved width below the minimum comes back as the minimum.
    {
        TRegKey Key;
        QString Why;
        ASSERT_TRUE(Key.OpenUser(KelvorKey, true, Why));
        Key.WriteInteger("LeftColumnWidth", 100);
        ASSERT_TRUE(Key.Flush(Why));
    }
    auto Narrow = MakeWindow(96, QSize(1200, 800));
    EXPECT_EQ(Narrow->Panel(THostPanel::Left)->width(), 220);
    Narrow->close();
}

TEST(MainWindow, ComposerGrowsToSixLinesAndLogPanelTogglesWithItsHeight)
{
    auto Form = MakeWindow();
    const int Empty = Form->Panel(THostPanel::Composer)->height();
    EXPECT_EQ(Empty, Form->ScaleValue(64));
    NamedChild<QPlainTextEdit>(*Form, "edtMessage")->setPlainText("one\ntwo\nthree");
    QTest::qWait(20);
    const int Three = Form->Panel(THostPanel::Composer)->height();
    EXPECT_GT(Three, Empty);
    NamedChild<QPlainTextEdit>(*Form, "edtMessage")->setPlainText("1\n2\n3\n4\n5\n6");
    const int Six = Form->Panel(THostPanel::Composer)->height();
    NamedChild<QPlainTextEdit>(*Form, "edtMessage")->setPlainText("1\n2\n3\n4\n5\n6\n7\n8\n9\n10");
    EXPECT_EQ(Form->Panel(THostPanel::Composer)->height(), Six);
    EXPECT_GT(Six, Three);
    NamedChild<QPlainTextEdit>(*Form, "edtMessage")->clear();
    EXPECT_EQ(Form->Panel(THostPanel::Composer)->height(), Empty);

    // The activity chip opens the log panel at 180 (scaled) above the chips and closes it again.
    const int Bar = NamedChild<TUiChipBar>(*Form, "FChipBar")->height();
    Form->ChipBarChipClick(Form->ChipIndex(TStatusChip::Activity));
    QTest::qWait(20);
    EXPECT_TRUE(NamedChild<QPlainTextEdit>(*Form, "memLog")->isVisible());
    EXPECT_TRUE(NamedChild<QWidget>(*Form, "pnlActivity")->isVisible());
    EXPECT_EQ(NamedChild<QWidget>(*Form, "pnlBottom")->height(), Bar + Form->ScaleValue(180));
    EXPECT_TRUE(NamedChild<QAction>(*Form, "miViewLog")->isChecked());
    EXPECT_TRUE(NamedChild<TUiChipBar>(*Form, "FChipBar")->Chip(Form->ChipIndex(TStatusChip::Activity)).Active);
    EXPECT_FALSE(NamedChild<QPlainTextEdit>(*Form, "memLog")->toPlainText().isEmpty());  // the start-up lines
    Form->miViewLogClick();
    EXPECT_FALSE(NamedChild<QPlainTextEdit>(*Form, "memLog")->isVisible());
    EXPECT_EQ(NamedChild<QWidget>(*Form, "pnlBottom")->height(), Bar);
    EXPECT_FALSE(NamedChild<TUiChipBar>(*Form, "FChipBar")->Chip(Form->ChipIndex(TStatusChip::Activity)).Active);
    Form->close();
}

TEST(MainWindow, ProfileCardHangsBelowTheChipAndClosesOnASecondClick)
{
    auto Form = MakeWindow();
    auto *Chip = NamedChild<TUiProfileChip>(*Form, "FProfileChip");
    QTest::mouseClick(Chip, Qt::LeftButton, {}, Chip->rect().center());
    ASSERT_TRUE(NamedChild<TUiCard>(*Form, "FProfileCard")->isVisible());
    EXPECT_TRUE(Chip->Open());
    const QPoint Corner = Chip->mapTo(Form.get(), QPoint(Chip->width(), Chip->height()));
    EXPECT_EQ(NamedChild<TUiCard>(*Form, "FProfileCard")->geometry(),
              QRect(Corner.x() - 320, Corner.y() + 4, 320, 240));
    QTest::mouseClick(Chip, Qt::LeftButton, {}, Chip->rect().center());
    EXPECT_FALSE(NamedChild<TUiCard>(*Form, "FProfileCard")->isVisible());
    EXPECT_FALSE(Chip->Open());
    Form->close();
}

// The chips with a second station on a lab network: a station process in lab host 1, and this
// test program once more in host 0, where it builds the window and reads its chips.
TEST(MainWindow, ChipsCountStationsAndBestPingOfASecondStation)
{
    REQUIRE_TEST_NETNS();
    TWindowInLab InLab;
    QString Why;
    if (!InLab.Start("bravo", {{"ping-ms", 2000}}, "MainWindowInLab.*", "KELVOR_MAINWINDOW_IN_LAB", Why)) {
        if (InLab.Unsupported)
            GTEST_SKIP() << Why.toStdString();
        FAIL() << Why.toStdString();
    }
    int Code = -1;
    const QString Output = InLab.Finish(120000, Code);
    EXPECT_EQ(Code, 0) << Output.toStdString();
    EXPECT_TRUE(Output.contains("[       OK ] MainWindowInLab.ChipsOfASecondStation")) << Output.toStdString();
}

// The window's half of the test above, run only inside lab host 0.
TEST(MainWindowInLab, ChipsOfASecondStation)
{
    if (qEnvironmentVariable("KELVOR_MAINWINDOW_IN_LAB") != "1")
        GTEST_SKIP() << "runs inside MainWindow.ChipsCountStationsAndBestPingOfASecondStation";
    auto Form = MakeWindow();
    const auto *Bar = NamedChild<TUiChipBar>(*Form, "FChipBar");
    const auto Peers = [&] { return Bar->Chip(Form->ChipIndex(TStatusChip::Peers)); };
    const auto Ping = [&] { return Bar->Chip(Form->ChipIndex(TStatusChip::Ping)); };
    ASSERT_TRUE(WaitFor([&] { return Peers().Text == "2 online"; }, 30000))
        << Peers().Text.toStdString() << "\n"
        << NamedChild<QPlainTextEdit>(*Form, "memLog")->toPlainText().toStdString();
    ASSERT_TRUE(WaitFor([&] { return Ping().Text.startsWith("Best ping: "); }, 30000)) << Ping().Text.toStdString();
    EXPECT_TRUE(Ping().Text.endsWith(" ms"));
    EXPECT_TRUE(Peers().Hint.startsWith("Peers online: 2   Groups: 0\r\n"));
    EXPECT_EQ(Form->StationsOnNet(), 2);
    Form->close();
}

// With every data port taken by another program the engine listens elsewhere and reports the
// reduced state, and the network chip says so.
TEST(MainWindow, NetworkChipShowsTheListenerState)
{
    REQUIRE_TEST_NETNS();
    std::vector<int> Blockers;
    for (int Port = DataPort(); Port < DataPort() + 10; ++Port) {
        const int Blocker = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(Blocker, 0);
        sockaddr_in Addr{};
        Addr.sin_family = AF_INET;
        Addr.sin_port = htons(quint16(Port));
        Addr.sin_addr.s_addr = htonl(INADDR_ANY);
        ASSERT_EQ(bind(Blocker, reinterpret_cast<sockaddr *>(&Addr), sizeof Addr), 0);
        ASSERT_EQ(listen(Blocker, 1), 0);
        Blockers.push_back(Blocker);
    }
    // The listener problem is offered as a question box once the window can show it: answer No.
    int Questions = 0;
    QTimer Answerer;
    QObject::connect(&Answerer, &QTimer::timeout, [&] {
        if (QWidget *Box = QApplication::activeModalWidget()) {
            ++Questions;
            Box->close();
        }
    });
    Answerer.start(50);
    auto Form = MakeWindow();
    ASSERT_TRUE(WaitFor([&] { return Questions > 0; }, 10000));
    const TUiChip &Net = NamedChild<TUiChipBar>(*Form, "FChipBar")->Chip(Form->ChipIndex(TStatusChip::Net));
    EXPECT_EQ(Net.Text, QString("TCP %1 - reduced, see the log").arg(Form->Core().Engine()->TcpPort()));
    const int Port = Form->Core().Engine()->TcpPort();
    EXPECT_TRUE(Port < DataPort() || Port >= DataPort() + 10) << Port;
    EXPECT_FALSE(Net.Alert);
    EXPECT_TRUE(Net.Hint.contains("Discovery: UDP port 51500, every network adapter")) << Net.Hint.toStdString();
    Form->close();
    for (int Blocker : Blockers)
        close(Blocker);
}

// Settings opens in a local tab of the tab strip: the tab's place and size in the strip, the
// rail's Settings item active while it is in front, the chat back in front from the rail.
TEST(MainWindow, SettingsOpenInALocalTabOfTheStrip)
{
    auto Form = MakeWindow();
    Form->miSettingsClick();
    QTest::qWait(20);
    ASSERT_EQ(NamedChild<TUiTabStrip>(*Form, "FTabStrip")->TabCount(), 1);
    EXPECT_EQ(NamedChild<TUiTabStrip>(*Form, "FTabStrip")->Tab(0).Title, "Settings");
    EXPECT_EQ(Form->ViewKey(), "local:settings");
    const QRect Tab = NamedChild<TUiTabStrip>(*Form, "FTabStrip")->TabRect(0);
    EXPECT_EQ(Tab.topLeft(), QPoint(8, 6));
    EXPECT_EQ(Tab.height(), 48 - 12);
    EXPECT_GE(Tab.width(), 72);
    EXPECT_LE(Tab.width(), 220);
    EXPECT_TRUE(NamedChild<TUiTabStrip>(*Form, "FTabStrip")->TabCloseRect(0).isEmpty());  // the first tab cannot be closed
    Form->RefreshModernUI();
    EXPECT_EQ(Form->Rail()->ActiveIndex(), Form->RailIndex(TRailEntry::Settings));
    QWidget *Host = Form->LocalHost("local:settings");
    ASSERT_TRUE(Host);
    EXPECT_TRUE(Host->isVisible());
    // The rail's Chats item brings the chat back; the tab stays open behind it.
    QTest::mouseClick(Form->Rail(), Qt::LeftButton, {}, Form->Rail()->ItemRect(Form->RailIndex(TRailEntry::Chats)).center());
    EXPECT_EQ(Form->ViewKey(), QString());
    EXPECT_FALSE(Host->isVisible());
    EXPECT_EQ(NamedChild<TUiTabStrip>(*Form, "FTabStrip")->TabCount(), 1);
    Form->RefreshModernUI();
    EXPECT_EQ(Form->Rail()->ActiveIndex(), Form->RailIndex(TRailEntry::Chats));
    Form->close();
}

// Opening Settings and going through its pages changes nothing: no page (the GPS page with its
// port list and status among them) marks the tab changed, which would make leaving it ask to
// apply.
TEST(MainWindow, OpeningEverySettingsPageLeavesItUnchanged)
{
    // Without a stored GPS port, then with one stored before its connect-at-start choice was.
    for (const QString &Port : {QString(), QString("ttyUSB9")}) {
        SCOPED_TRACE(Port.toStdString());
        {
            TRegKey Key;
            QString Why;
            ASSERT_TRUE(Key.OpenUser(KelvorKey, true, Why)) << Why.toStdString();
            Key.WriteString("GpsPort", Port);
            Key.WriteInteger("GpsBaud", 9600);
            Key.DeleteValue("GpsAutoConnect");
        }
        auto Form = MakeWindow();
        Form->miSettingsClick();
        TSettingsForm *Page = Form->SettingsForm();
        ASSERT_NE(Page, nullptr);
        EXPECT_FALSE(Page->IsDirty()) << "opened";
        for (int I = 0; I < Page->pgcSettings->count(); ++I) {
            QWidget *Shown = Page->pgcSettings->widget(I);
            SCOPED_TRACE(Shown->objectName().toStdString());
            Page->ShowPage(Shown);
            QTest::qWait(600);  // the GPS page refreshes twice a second
            EXPECT_FALSE(Page->IsDirty());
        }
        Form->close();
    }
    TRegKey Key;
    QString Why;
    ASSERT_TRUE(Key.OpenUser(KelvorKey, true, Why));
    for (const char *Name : {"GpsPort", "GpsBaud", "GpsAutoConnect"})
        Key.DeleteValue(Name);
}

// The Custom Style Editor opens on the window's custom values. Cancel leaves the style, the scheme
// and the settings as they were; Save takes the six values, stores them and applies the custom
// scheme.
TEST(MainWindow, StyleEditorSavesAndAppliesTheCustomScheme)
{
    auto Form = MakeWindow();
    const TColorScheme SchemeBefore = Form->ColorScheme();
    const TCustomStyle Before = Form->CustomStyle();
    ASSERT_NE(SchemeBefore, csCustom);
    const auto Stored = [] {
        TColorScheme Scheme = csBlackWhite;
        TCustomStyle Custom;
        LoadColorScheme(Scheme, Custom);
        return std::make_pair(Scheme, Custom);
    };
    const auto StoredBefore = Stored();

    TCustomStyle Want;
    Want.FontName = "DejaVu Sans";
    Want.FontSize = 12;
    Want.BubbleColor = RgbColor(255, 255, 0);
    Want.BorderColor = RgbColor(255, 0, 0);
    Want.TextColor = RgbColor(255, 255, 255);
    Want.BgColor = RgbColor(10, 20, 30);
    ASSERT_FALSE(Want == Before);
    const auto Edit = [&](bool ASave) {
        WhenModalShows([&, ASave](QDialog *ABox) {
            auto *Editor = dynamic_cast<TStyleEditForm *>(ABox);
            ASSERT_NE(Editor, nullptr);
            EXPECT_EQ(Editor->GetFontName(), Before.FontName);
            EXPECT_EQ(Editor->GetFontSize(), Before.FontSize);
            EXPECT_EQ(Editor->GetTextColor(), Before.TextColor);
            EXPECT_EQ(Editor->GetBubbleColor(), Before.BubbleColor);
            EXPECT_EQ(Editor->GetBorderColor(), Before.BorderColor);
            EXPECT_EQ(Editor->GetBgColor(), Before.BgColor);
            Editor->FPickFont = [&](QFont &AFont) {
                AFont = QFont(Want.FontName);
                AFont.setPointSize(Want.FontSize);
                return true;
            };
            Editor->FPickColor = [&](const QString &ATitle, TColor &AColor) {
                AColor = ATitle == "Text color"      ? Want.TextColor
                         : ATitle == "Bubble color"  ? Want.BubbleColor
                         : ATitle == "Bubble border" ? Want.BorderColor
                                                     : Want.BgColor;
                return true;
            };
            for (QPushButton *Button : {Editor->btnFont, Editor->btnBubble, Editor->btnBorder, Editor->btnBg})
                Button->click();
            (ASave ? Editor->btnSave : Editor->btnCancel)->click();
        });
        Form->miStyleEditorClick();
    };

    Edit(false);
    EXPECT_TRUE(Form->CustomStyle() == Before);
    EXPECT_EQ(Form->ColorScheme(), SchemeBefore);
    EXPECT_TRUE(Stored() == StoredBefore);

    Edit(true);
    EXPECT_TRUE(Form->CustomStyle() == Want);
    EXPECT_EQ(Form->ColorScheme(), csCustom);
    EXPECT_TRUE(Stored() == std::make_pair(csCustom, Want));
    const TSchemeColors Colors = SchemeColors(csCustom, Want);
    EXPECT_EQ(Form->WindowColors().ListBg, Colors.ListBg);
    EXPECT_EQ(Form->WindowColors().TextColor, Colors.TextColor);
    EXPECT_EQ(Form->WindowColors().BubbleColorMine, Colors.BubbleColorMine);
    EXPECT_EQ(Form->WindowColors().BubbleBorderColorTheirs, Colors.BubbleBorderColorTheirs);

    // The settings as they were, for the tests that follow in this process.
    Form->SetCustomStyle(Before);
    Form->SaveCustomStyle();
    Form->ApplyColorScheme(SchemeBefore);
    Form->close();
}
