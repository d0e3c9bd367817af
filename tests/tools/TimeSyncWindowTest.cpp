// The Time Sync window offscreen: the station table's states and colours, the service and zone
// lines, the stored acoustic choices (out-of-range values clamped), the sync button only on an
// admin with the sync action, acoustics unticked with the reason when there is no sound, and
// screenshots to look at.

#include "tools/UTimeSyncDlg.h"

#include "platform/USettingsStore.h"
#include "platform/timezones.h"
#include "tests/support/NoSound.h"
#include "tests/support/Screenshot.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitFor.h"
#include "ui/UModernUIDraw.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// AOffset is stored even when AHasOffset is false; the row has to go by the flag and show "?", not
// the 0.
TPeerInfo Peer(const QString &AName, int ALatency, bool AHasOffset, qint64 AOffset, bool AAdmin = false)
{
    TPeerInfo P;
    P.Name = AName;
    P.LatencyMs = ALatency;
    P.HasClockOffset = AHasOffset;
    P.ClockOffsetMs = AOffset;
    P.IsAdmin = AAdmin;
    return P;
}

TEST(TimeSyncWindow, StationRowsAgainstTheirTolerance)
{
    const TColor Grey = RgbColor(144, 144, 144), Green = RgbColor(76, 175, 80), Orange = RgbColor(255, 165, 0);
    struct TCase {
        TPeerInfo P;
        const char *Name, *Latency, *Offset, *Status;
        TColor Color;
        bool Bold;
    };
    // The limits are tried from both sides: without a latency (-1) an offset of 20 ms is in sync
    // and 21 is not; at 100 ms latency 50 is in sync and -51 is not. That fits half the latency,
    // but at least 20 ms. A positive offset reads as ahead, a negative one as behind.
    const TCase Cases[] = {
        {Peer("b", 12, false, 0), "b", "12", "?", "Measuring...", Grey, false},  // readings just forgotten
        {Peer("c_admin", -1, true, 20, true), "c_admin  (admin)", "?", "20", "In sync", Green, false},
        {Peer("d", -1, true, 21), "d", "?", "21", "Ahead", Orange, true},
        {Peer("e", 30, true, -21), "e", "30", "-21", "Behind", Orange, true},
        {Peer("f", 100, true, 50), "f", "100", "50", "In sync", Green, false},
        {Peer("g", 100, true, -51), "g", "100", "-51", "Behind", Orange, true},
        {Peer("h", 0, true, 20), "h", "0", "20", "In sync", Green, false},
    };
    for (const TCase &C : Cases) {
        const TTimeSyncRow Row = TimeSyncPeerRow(C.P);
        // An admin's name carries a suffix in the table, so the expected name is not always the
        // peer's own.
        EXPECT_EQ(Row.Name.toStdString(), C.Name);
        EXPECT_EQ(Row.Latency.toStdString(), C.Latency) << C.Name;
        EXPECT_EQ(Row.Offset.toStdString(), C.Offset) << C.Name;
        EXPECT_EQ(Row.Status.toStdString(), C.Status) << C.Name;
        EXPECT_EQ(Row.StatusColor, C.Color) << C.Name;
        EXPECT_EQ(Row.Bold, C.Bold) << C.Name;
    }
}

// Each test gets a fresh fixture, so stored settings and the sync count do not carry over from one
// test to the next.
class TimeSyncForm : public ::testing::Test
{
protected:
    // Builds and shows a window with a chosen role, sync action, service answer and zone. ASync
    // false passes an empty function, which stands for "no sync action"; an empty ARegKey keeps
    // the window from reading stored choices.
    std::unique_ptr<TTimeSyncForm> Make(bool AAdmin, bool ASync, bool AService, const QString &AZone,
                                        const QString &ARegKey = KelvorKey)
    {
        // Counted anew for each window, so a test that makes several in a loop can expect exactly
        // one sync from each.
        Synced = 0;
        std::function<void()> OnSync;
        if (ASync)
            OnSync = [this] { ++Synced; };
        auto Form = std::make_unique<TTimeSyncForm>(
            nullptr, nullptr, AAdmin, OnSync, RgbColor(6, 158, 56), AZone, ARegKey,
            [AService](QString &AVersion) {
                // AService is captured by value because the window may ask again long after Make()
                // has returned.
                AVersion = AService ? QStringLiteral("1.4") : QString();
                return AService;
            },
            Sound);
        // A child widget reports isVisible() only when its window is shown, and the button checks
        // rely on that.
        Form->show();
        return Form;
    }
    // Home and Sound are members, so they outlive the windows, which the tests hold as locals.
    TTempHome Home;
    TNoSound Sound;
    int Synced = 0;
};

TEST_F(TimeSyncForm, TheTimersServiceLookLeavesTheWindowResponsive)
{
    // The window's first look answers at once; the timer's look takes a second and finds the
    // service gone.
    std::atomic<int> Pings{0};
    // Pings is declared before the window, so the reference held by the ping stays valid as long
    // as the window lives. It is atomic because the later look runs beside the test's own thread.
    auto Form = std::make_unique<TTimeSyncForm>(
        nullptr, nullptr, false, std::function<void()>(), RgbColor(6, 158, 56), "UTC", KelvorKey,
        [&Pings](QString &AVersion) {
            // Only the first look, made while the window is built, finds the service; that
            // explains the "running (1.4)" text checked before any tick.
            if (Pings++ == 0) {
                AVersion = QStringLiteral("1.4");
                return true;
            }
            // The sleep blocks whichever thread asks. On the window's thread the four ticks would
            // take at least 1000 ms and miss the 500 ms limit below.
            QThread::msleep(1000);
            return false;
        },
        Sound);
    EXPECT_TRUE(Form->FLblService->text().startsWith("Kelvor Service is running (1.4)"));
    QElapsedTimer Clock;
    Clock.start();
    // The second tick starts a look; the fourth would be due for another, but the first is still
    // asleep, so none is started.
    Form->ListTimerTick();
    Form->ListTimerTick();  // every second tick asks the service
    Form->ListTimerTick();
    Form->ListTimerTick();  // one look at a time
    EXPECT_LT(Clock.elapsed(), 500);
    // The new text and lamp colour are checked only after the look has ended and FPinging is taken
    // back.
    ASSERT_TRUE(WaitFor([&] { return !Form->FPinging; }, 5000));
    // One look from building the window and one from the ticks.
    EXPECT_EQ(Pings, 2);
    EXPECT_TRUE(Form->FLblService->text().startsWith("Kelvor Service is not running"));
    EXPECT_EQ(Form->FLampService->Color(), RgbColor(220, 50, 47));
}

TEST_F(TimeSyncForm, TheSyncButtonOnlyOnAnAdminWithTheSyncAction)
{
    struct TCase {
        bool Admin, Sync, Shown;
    };
    // Either condition alone is not enough: an admin without a sync action gets no button, nor
    // does an ordinary station with one.
    for (const TCase &C : {TCase{true, true, true}, TCase{true, false, false}, TCase{false, true, false}}) {
        auto Form = Make(C.Admin, C.Sync, false, "UTC");
        EXPECT_EQ(Form->FBtnSync->isVisible(), C.Shown) << C.Admin << C.Sync;
        EXPECT_EQ(Form->FBtnSync->isEnabled(), C.Shown);
        // The note comes and goes with the button; it would explain nothing without it.
        EXPECT_EQ(Form->FLblSyncNote->text().isEmpty(), !C.Shown);
        if (C.Shown) {
            EXPECT_EQ(Form->FLblSyncNote->text(),
                      "Sets every station online to this clock and to " + TimeZoneDisplayName("UTC") + ".");
            EXPECT_EQ(Form->FLblSyncNote->toolTip(), Form->FLblSyncNote->text());
            QTest::mouseClick(Form->FBtnSync, Qt::LeftButton);
            EXPECT_EQ(Synced, 1);
        }
        // The own row heads the table.
        ASSERT_GE(Form->FLv->rowCount(), 1);
        // The station's name is empty in this window, which leaves the suffix with its leading
        // space.
        EXPECT_EQ(Form->FLv->item(0, 0)->text(), " (this station)");
        EXPECT_EQ(Form->FLv->item(0, 1)->text(), "-");
        EXPECT_EQ(Form->FLv->item(0, 2)->text(), "0");
        EXPECT_EQ(Form->FLv->item(0, 3)->text(), C.Admin ? "Reference" : "This clock");
    }
}

TEST_F(TimeSyncForm, ServiceAndZoneLines)
{
    // Taken from the computer the test runs on, so the matching case holds in any time zone.
    const QString Current = CurrentTimeZoneKey();
    {
        // The key is passed in upper case to show that zones are compared without regard to case.
        auto Form = Make(false, false, true, Current.toUpper());
        EXPECT_EQ(Form->FLblService->text(), "Kelvor Service is running (1.4): this computer's clock and time zone "
                                             "are set without asking for administrator rights.");
        EXPECT_EQ(Form->FLampService->Color(), RgbColor(76, 175, 80));
        EXPECT_EQ(Form->FLblZone->text(),
                  "This computer runs " + TimeZoneDisplayName(Current) + " - the time zone every station should run.");
        EXPECT_EQ(Form->FLampZone->Color(), RgbColor(76, 175, 80));
    }
    auto Form = Make(false, false, false, "Tokyo Standard Time");
    EXPECT_TRUE(Form->FLblService->text().startsWith("Kelvor Service is not running: a clock correction asks for "
                                                     "administrator rights, and the time zone is not set."));
    EXPECT_FALSE(Form->FLblService->text().contains("Services"));
    EXPECT_EQ(Form->FLblService->toolTip(), Form->FLblService->text());
    // Red for a service that does not answer, but only orange further down for a zone that
    // differs, since a time sync sets that.
    EXPECT_EQ(Form->FLampService->Color(), RgbColor(220, 50, 47));
    EXPECT_EQ(Form->FLblZone->text(), "This computer runs " + TimeZoneDisplayName(Current) +
                                          "; the stations should run " + TimeZoneDisplayName("Tokyo Standard Time") +
                                          ". A time sync sets it.");
    EXPECT_EQ(Form->FLampZone->Color(), RgbColor(255, 165, 0));
}

TEST_F(TimeSyncForm, StoredBeepChoicesAreClampedAndSavedOnAChange)
{
    struct TCase {
        int Every, Tone, WantEvery, WantTone;
    };
    // Both choices have the indexes 0 to 2: a stored 7 becomes 2 and a stored -1 becomes 0, while
    // 0 and 2 pass unchanged.
    for (const TCase &C : {TCase{7, -1, 2, 0}, TCase{-1, 7, 0, 2}, TCase{0, 2, 0, 2}}) {
        // Written before Make(), because the window picks up its stored choices while it is built.
        WriteKelvorInt("TimeSyncBeepEvery", C.Every);
        WriteKelvorInt("TimeSyncBeepTone", C.Tone);
        auto Form = Make(false, false, false, "UTC");
        EXPECT_EQ(Form->FRgEvery->checkedId(), C.WantEvery) << C.Every;
        EXPECT_EQ(Form->FRgTone->checkedId(), C.WantTone) << C.Tone;
        // The sound starts unticked, whatever beep choices are stored.
        EXPECT_FALSE(Form->FChkSound->isChecked());
    }
    // Without a key nothing is read: the middle choices.
    auto Plain = Make(false, false, false, "UTC", QString());
    EXPECT_EQ(Plain->FRgEvery->checkedId(), 1);
    EXPECT_EQ(Plain->FRgTone->checkedId(), 1);

    auto Form = Make(false, false, false, "UTC");
    // The click alone has to store the choice; the window is still open when the values are read
    // back.
    Form->FRgEvery->button(1)->click();
    Form->FRgTone->button(2)->click();
    // The default -5 is no possible choice, so a value that was never stored cannot pass for a
    // saved one.
    EXPECT_EQ(ReadKelvorInt("TimeSyncBeepEvery", -5), 1);
    EXPECT_EQ(ReadKelvorInt("TimeSyncBeepTone", -5), 2);
    // The index is held within range here too: 7 gives the interval of the last choice, -1 that of
    // the first.
    EXPECT_EQ(BeepIntervalOfIndex(7), 500);
    EXPECT_EQ(BeepIntervalOfIndex(-1), 5000);
    EXPECT_EQ(BeepToneOfIndex(1), 659);
}

TEST_F(TimeSyncForm, AcousticsWithoutSoundAreUntickedWithTheReason)
{
    auto Form = Make(false, false, false, "UTC");
    // The click ticks the box, the sound fails to start, and the window takes the tick back,
    // leaving the reason in the lamp's label.
    Form->FChkSound->click();
    EXPECT_FALSE(Form->FChkSound->isChecked());
    EXPECT_FALSE(Form->FBeeper->Running());
    EXPECT_EQ(Form->FLblBeepLamp->text(), "No sound: no sound device could be opened (no sound server answers).");
    // The window at its size on a 1024 x 768 screen: the reason and the state lines wrap, not cut.
    Form->resize(640, 620);
    Form->show();
    // Lets the layout settle at the new size before the label heights are measured.
    QApplication::processEvents();
    for (QLabel *Label : {Form->FLblBeepLamp, Form->FLblService, Form->FLblZone}) {
        EXPECT_TRUE(Label->wordWrap()) << Label->objectName().toStdString();
        // heightForWidth() is the height the wrapped text needs at the label's present width; more
        // than the label has would mean cut lines.
        EXPECT_LE(Label->heightForWidth(Label->width()), Label->height()) << Label->objectName().toStdString();
    }
}

TEST_F(TimeSyncForm, ClockShowsTenthsAndEscapeCloses)
{
    auto Form = Make(false, false, false, "UTC");
    // Exactly one digit after the point, and nothing behind it.
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d$").match(Form->FLblClock->text()).hasMatch())
        << Form->FLblClock->text().toStdString();
    EXPECT_EQ(Form->size(), QSize(640, 620));
    QTest::keyClick(Form.get(), Qt::Key_Escape);
    EXPECT_FALSE(Form->isVisible());
    // QDialog's own handling of Escape would reject with 0; this window ends with 1, the value of
    // Accepted.
    EXPECT_EQ(Form->result(), 1);
}

TEST_F(TimeSyncForm, Screenshot)
{
    // Admin, sync action and service are all on, so the picture includes the sync button and its
    // note.
    auto Form = Make(true, true, true, "UTC");
    Screenshot(Form.get(), "timesync.png");
}

}  // namespace
