// The time tools' part of the main window, offscreen around a real station: View > "Time
// Sync..." (F7) and the clock chip open the Time Sync window with the engine's stations, the
// composer's "/timesync" and its hint without an admin on the network, and the settings apply's
// time-zone check.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "app/USettingsApply.h"
#include "tests/net/ChatEngineTest.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/NoSound.h"
#include "tests/support/Screenshot.h"

#include <QAction>
#include <QMenu>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace {

TEST(ToolsWindowPart, TimeSyncOpensFromTheMenuAndTheChipWithTheStations)
{
    auto Form = MakeMainWindow();
    TNoSound Sound;
    // Sound and ping are replaced before the window is opened, so the result does not depend on a
    // sound device or a service on the computer running the test.
    Form->ToolsPart().SetTimeSyncSound(&Sound);
    Form->ToolsPart().SetTimeSyncPing([](QString &) { return false; });
    ASSERT_TRUE(Form->ToolsPart().TimeSyncItem());
    EXPECT_EQ(Form->ToolsPart().TimeSyncItem()->text(), "Time Sync...");
    EXPECT_EQ(Form->ToolsPart().TimeSyncItem()->shortcut(), QKeySequence(Qt::Key_F7));
    EXPECT_TRUE(Form->Menu(TMenuSlot::View)->actions().contains(Form->ToolsPart().TimeSyncItem()));

    TPeerInfo Peer;
    Peer.Guid = "{C4A71157-0000-4000-8000-0000000007B1}";
    Peer.Name = "bravo";
    Peer.IP = "10.0.0.9";
    Peer.LatencyMs = 40;
    Peer.HasClockOffset = true;
    // 5000 ms is far beyond what a latency of 40 ms excuses, so the row must read "Ahead".
    Peer.ClockOffsetMs = 5000;
    TChatEngineTest::PutPeer(*Form->Core().Engine(), Peer);

    QStringList Seen;
    // Used for both openings. It runs while the window is modal, so it has to close the window
    // itself or the call that opened it would not return.
    const auto Read = [&Seen](QDialog *ADialog) {
        auto *Sync = dynamic_cast<TTimeSyncForm *>(ADialog);
        ASSERT_TRUE(Sync);
        EXPECT_FALSE(Sync->FIsAdmin);
        EXPECT_FALSE(Sync->FBtnSync->isVisible());
        // The own station heads the table, which puts bravo in row 1.
        ASSERT_EQ(Sync->FLv->rowCount(), 2);
        Seen << Sync->FLv->item(1, 0)->text() + "|" + Sync->FLv->item(1, 3)->text();
        ADialog->done(mrOk);
    };
    // Set up before the trigger, which returns only after the window has closed; each opening
    // needs its own.
    WhenModalShows(Read);
    Form->ToolsPart().TimeSyncItem()->trigger();
    WhenModalShows(Read);
    Form->ChipBarChipClick(Form->ChipIndex(TStatusChip::Time));
    // Two equal entries show that the menu item and the chip each opened the window with the same
    // stations.
    EXPECT_EQ(Seen, QStringList({"bravo|Ahead", "bravo|Ahead"}));
}

TEST(ToolsWindowPart, TimeSyncCommandWithoutAnAdminOnTheNetwork)
{
    auto Form = MakeMainWindow();
    // The test needs a station that is not an admin itself; otherwise the hint would not apply.
    ASSERT_FALSE(IsAdminName(Form->Core().Engine()->MyName()));
    EXPECT_EQ(Form->ToolsPart().SlashTimeSyncHint(), "Not available - no admin station on the network");
    const QString Text = AnswerMessageBox([&] { Form->RunSlashCommand("/timesync"); });
    EXPECT_TRUE(Text.startsWith("A time check is not available right now.")) << Text.toStdString();
}

TEST(ToolsWindowPart, TheSettingsApplyRunsTheTimeZoneCheck)
{
    auto Form = MakeMainWindow();
    // Only checks that the step is filled in; it is not run here.
    EXPECT_TRUE(bool(Form->SettingsApplySteps().CheckTimeZone));
}

TEST(ToolsWindowPart, TimeSyncScreenshot)
{
    auto Form = MakeMainWindow();
    TNoSound Sound;
    Form->ToolsPart().SetTimeSyncSound(&Sound);
    Form->ToolsPart().SetTimeSyncPing([](QString &AVersion) {
        AVersion = "1.0";
        return true;
    });
    struct TRow {
        const char *Name;
        int Latency;
        bool Has;
        qint64 Offset;
    };
    int N = 0;
    // The rows cover the different states: ops_admin and echo lie within 20 ms, bravo is ahead,
    // charlie has no reading yet, and delta is behind, as -75 exceeds even half of its 120 ms
    // latency.
    for (const TRow &R : {TRow{"ops_admin", 4, true, 3}, TRow{"bravo", 40, true, 5000}, TRow{"charlie", -1, false, 0},
                          TRow{"delta", 120, true, -75}, TRow{"echo", 12, true, -8}}) {
        TPeerInfo Peer;
        // The counter gives each station its own last digit, 1 to 5, so no two share a Guid.
        Peer.Guid = QString("{C4A71157-0000-4000-8000-00000000070%1}").arg(++N);
        Peer.Name = R.Name;
        Peer.IP = "10.0.0.9";
        Peer.LatencyMs = R.Latency;
        Peer.HasClockOffset = R.Has;
        Peer.ClockOffsetMs = R.Offset;
        // Derived from the name, so of the five only ops_admin is marked as an admin.
        Peer.IsAdmin = IsAdminName(Peer.Name);
        TChatEngineTest::PutPeer(*Form->Core().Engine(), Peer);
    }
    // Waits for the window that the click below opens, takes the picture and closes it so that the
    // click can return.
    WhenModalShows([](QDialog *ADialog) {
        Screenshot(ADialog, "timesync-window.png");
        ADialog->done(mrOk);
    });
    Form->miTimeSyncClick();
    // Again in the light scheme (the manual's picture), put in force before the window opens
    // and taken back after it.
    const TColorScheme OldScheme = Form->ColorScheme();
    Form->ApplyColorScheme(csChat);
    WhenModalShows([](QDialog *ADialog) {
        Screenshot(ADialog, "timesync-window-light.png");
        ADialog->done(mrOk);
    });
    Form->miTimeSyncClick();
    Form->ApplyColorScheme(OldScheme);
}

}  // namespace
