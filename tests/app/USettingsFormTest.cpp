// The Settings window: the pages shown from and read back into the record, Apply, Undo and
// Defaults as the main window drives them, the link page with its presets, questions and speed
// test, the passphrase and PIN rules, dirty tracking and the classification page under a policy.
#include "app/USettingsForm.h"

#include "app/UGpsPrefs.h"
#include "app/ULockScreen.h"
#include "ui/UMsgDlg.h"
#include "platform/USettingsStore.h"
#include "platform/pamauth.h"
#include "chat/USpellCheck.h"
#include "net/UBandwidth.h"
#include "net/UChatCore.h"
#include "share/UFileShare.h"
#include "tests/support/SettingsHome.h"
#include "tests/net/ChatEngineTest.h"
#include "tests/support/WaitFor.h"

#include <optional>
#include <utility>
#include <vector>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>

namespace {

// Answers every message box that comes up while it lives, and keeps their texts.
class TBoxAnswerer
{
public:
    // Must exist before the click that brings up a question. A modal box keeps that click from
    // returning, but its own event loop still runs this timer, which answers it from inside.
    explicit TBoxAnswerer(bool AYes)
    {
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this, AYes] {
            // Gives null when no modal window is up or when it is another kind of window; the
            // timer then just tries again.
            auto *Box = dynamic_cast<TAppMsgForm *>(QApplication::activeModalWidget());
            if (!Box)
                return;
            // Read before done(), which closes the box and lets the waiting click go on.
            Texts << Box->Text();
            Box->done(AYes ? mrYes : mrNo);
        });
        FTimer.start();
    }
    QStringList Texts;

private:
    // Owned by the answerer, so the answering ends with its scope. A box that comes up later would
    // wait for an operator.
    QTimer FTimer;
};

// Holds the Settings window in a host widget and plays the part of the main window around it.
// Tests drive the real controls, then compare the record from Settings(), the stored settings and
// the process-wide modules. Applied is the record last applied: Apply replaces it and Undo shows
// it again.
class USettingsForm : public TSettingsHome
{
protected:
    // The base set-up runs first, since the load below already depends on the home it prepares.
    void SetUp() override
    {
        TSettingsHome::SetUp();
        Host = std::make_unique<QWidget>();
        Applied = LoadAppSettings(KelvorKey, Home.Path());
        Form = new TSettingsForm(Host.get(), Applied);
        // What the main window does with the two buttons.
        Form->OnApplyRequest = [this] {
            // A refused check ends the Apply before anything is stored or changed.
            if (!Form->CheckBeforeApply())
                return;
            // The record is read before the other choices are saved and before LoadFrom replaces
            // what the controls show.
            const TAppSettings S = Form->Settings();
            Form->SaveGpsChoices();
            Form->SaveExtraChoices();
            Applied = S;
            SaveAppSettings(KelvorKey, Applied);
            ApplyAppSettings(Applied);
            // Shows the applied record again, which makes it the new baseline for IsDirty and
            // displays values as stored, for example trimmed.
            Form->LoadFrom(Applied);
        };
        Form->OnUndoRequest = [this] { Form->LoadFrom(Applied); };
        Form->EmbedIn(Host.get());
    }
    void TearDown() override
    {
        // Deletes the window as well, as it is a child of Host. The defaults then go back into the
        // modules, whose values would otherwise reach the next test.
        Host.reset();
        ApplyAppSettings(DefaultAppSettings(QString()));
    }

    std::unique_ptr<QWidget> Host;
    TSettingsForm *Form = nullptr;  // owned by Host
    TAppSettings Applied;
};

TEST_F(USettingsForm, ApplyingASlowRadioLinkSetsTheSendCapAndUndoAndDefaultsRestore)
{
    EXPECT_FALSE(Form->IsDirty());
    ASSERT_EQ(SendRate(), 0);
    {
        // The block ends the answerer before Apply is clicked, so an unexpected question there is
        // not answered unseen.
        TBoxAnswerer Yes(true);
        // Choosing radio fills in its preset, 300 KB/s with half of it for Kelvor, and then asks
        // about the shared file size.
        Form->rbRadio->click();
        ASSERT_EQ(Yes.Texts.size(), 1);  // lower the largest shared file?
        EXPECT_TRUE(Yes.Texts.first().contains("Lower the largest file to 16 MB?"));
    }
    EXPECT_EQ(Form->edtLinkSpeed->value(), 300);
    EXPECT_EQ(Form->cbSpeedUnit->currentText(), "KB/s");
    EXPECT_EQ(Form->edtUsePct->value(), 50);
    EXPECT_EQ(Form->edtShareMax->value(), 16);
    EXPECT_TRUE(Form->IsDirty());
    EXPECT_EQ(SendRate(), 0) << "nothing is applied before Apply";

    Form->btnOK->click();
    // 300 * 1024 * 50 / 100 is 153600 bytes a second.
    EXPECT_EQ(SendRate(), 300 * 1024 * 50 / 100);
    EXPECT_EQ(ShareMaxBytes(), 16 * 1048576);
    EXPECT_FALSE(Form->IsDirty());
    EXPECT_EQ(LoadAppSettings(KelvorKey, Home.Path()).LinkKind, 1);

    // A change not applied: Undo shows the applied values again.
    {
        TBoxAnswerer No(false);
        Form->rbCell->click();  // 4G/5G with 16 MB asks to raise it again
        // The answer No leaves 16 MB in place; only the link kind and its preset have changed by
        // now.
        EXPECT_EQ(No.Texts.size(), 1);
    }
    EXPECT_EQ(Form->CurrentLinkKind(), 2);
    Form->btnCancel->click();
    EXPECT_EQ(Form->CurrentLinkKind(), 1);
    EXPECT_EQ(Form->edtLinkSpeed->value(), 300);
    EXPECT_EQ(Form->edtUsePct->value(), 50);
    EXPECT_FALSE(Form->IsDirty());
    EXPECT_EQ(SendRate(), 300 * 1024 * 50 / 100);

    // Defaults: the fast network at 300 KB/s and 80 %; applied, the cap is off.
    Form->DefaultsClick();
    EXPECT_EQ(Form->CurrentLinkKind(), 0);
    EXPECT_EQ(Form->edtLinkSpeed->value(), 300);
    EXPECT_EQ(Form->edtUsePct->value(), 80);
    EXPECT_EQ(Form->edtShareMax->value(), 64);
    Form->btnOK->click();
    EXPECT_EQ(SendRate(), 0);
    EXPECT_EQ(LoadAppSettings(KelvorKey, Home.Path()).LinkKind, 0);
}

TEST_F(USettingsForm, LinkPresetsUnitsAndTheResultLine)
{
    // Answers the questions about the shared file size with No, which would otherwise hold up the
    // clicks in this test.
    TBoxAnswerer No(false);
    Form->rbCell->click();
    EXPECT_EQ(Form->edtLinkSpeed->text(), "3");
    EXPECT_EQ(Form->cbSpeedUnit->currentText(), "MB/s");
    EXPECT_EQ(Form->edtUsePct->value(), 50);
    // The preset is 3 MB/s, or 3072 KB/s. Half is 1536 KB/s, so both the limit and the rest read
    // "1.5 MB/s".
    EXPECT_EQ(Form->lblLimitResult->text(), "Kelvor will send at most " + FormatSpeedKBs(1536) + " (" + FormatBitRate(1536) +
                                                "), leaving " + FormatSpeedKBs(1536) + " for everything else on the link.");
    // The record keeps the speed in KB/s whatever unit the box shows; LinkInMB only remembers the
    // unit.
    EXPECT_EQ(Form->Settings().LinkKBs, 3072);
    EXPECT_TRUE(Form->Settings().LinkInMB);

    // The unit converts the value: 300 KB/s is at least 1 MB/s, and 1 MB/s is 1024 KB/s.
    Form->ShowLinkSpeed(300, false);
    // 300 / 1024 would round to 0, which is no valid speed, so 1 is shown. Changing back gives
    // 1024 and not 300, since the box converts what it shows.
    Form->cbSpeedUnit->setCurrentIndex(1);
    EXPECT_EQ(Form->edtLinkSpeed->text(), "1");
    Form->cbSpeedUnit->setCurrentIndex(0);
    EXPECT_EQ(Form->edtLinkSpeed->text(), "1024");

    // The satellite preset, then the fast network: no limit and the boxes off.
    Form->rbSat->click();
    EXPECT_EQ(Form->LinkKBsFromBox(), 50);
    EXPECT_TRUE(Form->edtLinkSpeed->isEnabled());
    Form->rbFast->click();
    EXPECT_EQ(Form->lblLimitResult->text(), "No limit: Kelvor sends as fast as the network allows.");
    EXPECT_FALSE(Form->edtLinkSpeed->isEnabled());
    EXPECT_FALSE(Form->edtUsePct->isEnabled());
    EXPECT_FALSE(Form->cbSpeedUnit->isEnabled());
    EXPECT_EQ(Form->edtLinkSpeed->value(), 50) << "the fast network has no preset";
    const TAppSettings S = Form->Settings();
    EXPECT_EQ(S.LinkKind, 0);
    EXPECT_FALSE(S.LinkIsRadio);
}

TEST_F(USettingsForm, TheLargestSharedFileIsOfferedForTheLink)
{
    struct TCase
    {
        const char *What;
        int ShareMax;
        // A pointer to member, so the table can name a button of the window without needing the
        // window itself.
        QRadioButton *TSettingsForm::*Button;
        QString Asked;  // empty: no question
        int After;      // answered Yes
    };
    // 16 MB is the size offered for slow links and 64 MB the usual one. Going to 4G/5G asks only
    // when exactly the lowered size is found; 20 is taken as the operator's own choice and left
    // alone.
    const TCase Cases[] = {
        {"radio lowers 64", 64, &TSettingsForm::rbRadio, "Lower the largest file to 16 MB?", 16},
        {"radio leaves 16", 16, &TSettingsForm::rbRadio, "", 16},
        {"4G/5G raises 16", 16, &TSettingsForm::rbCell, "Raise the largest file back to 64 MB?", 64},
        {"4G/5G leaves 20", 20, &TSettingsForm::rbCell, "", 20},
        {"BGAN lowers 64", 64, &TSettingsForm::rbSat, "Lower the size from which Kelvor asks before sending a file in a chat to 16 MB?", 16},
    };
    for (const TCase &Case : Cases) {
        // Starts each case from the fast network, so the click is a real change. Selecting the
        // kind this way must not ask, as no answerer is alive at this point.
        Form->SelectLinkKind(0);
        Form->edtShareMax->setValue(Case.ShareMax);
        // Created anew for each case, so Texts holds only the questions of that click.
        TBoxAnswerer Yes(true);
        (Form->*Case.Button)->click();
        if (Case.Asked.isEmpty()) {
            EXPECT_TRUE(Yes.Texts.isEmpty()) << Case.What;
        } else {
            ASSERT_EQ(Yes.Texts.size(), 1) << Case.What;
            EXPECT_TRUE(Yes.Texts.first().contains(Case.Asked)) << Case.What << ": " << Yes.Texts.first().toStdString();
        }
        EXPECT_EQ(Form->edtShareMax->value(), Case.After) << Case.What;
    }

    // BGAN with 16 MB asks nothing but says that sharing is off.
    Form->SelectLinkKind(0);
    // Already at the lowered size, so only the notice about sharing is left to show.
    Form->edtShareMax->setValue(16);
    TBoxAnswerer Ok(true);
    Form->rbSat->click();
    ASSERT_EQ(Ok.Texts.size(), 1);
    EXPECT_TRUE(Ok.Texts.first().startsWith("Over BGAN, file sharing (Share on the network) is switched off"));
    EXPECT_FALSE(Ok.Texts.first().contains("Lower"));
}

TEST_F(USettingsForm, ACaptionClickOfTheFastNetworkAsksWithoutAPreset)
{
    Form->edtShareMax->setValue(16);
    TBoxAnswerer No(false);
    // A click on a caption must do the same as a click on its button, preset included: index 2
    // gives 3072 KB/s.
    Form->LinkLabelClick(2);
    EXPECT_EQ(Form->CurrentLinkKind(), 2);
    EXPECT_EQ(Form->LinkKBsFromBox(), 3072);
    EXPECT_EQ(No.Texts.size(), 1);
    Form->LinkLabelClick(0);
    EXPECT_EQ(Form->CurrentLinkKind(), 0);
    // The first question was answered No, so the size is still 16 MB and going back to the fast
    // network asks once more.
    EXPECT_EQ(No.Texts.size(), 2) << "the fast network offers 64 MB again";
    EXPECT_EQ(Form->LinkKBsFromBox(), 3072);
}

TEST_F(USettingsForm, AMeasuredSpeedPicksTheLinkKind)
{
    struct TCase
    {
        int Before;
        int KBs;
        int After;
        bool InMB;
    };
    // 5120 KB/s is the border: below it a fast network turns into radio, while a kind that is
    // already slow stays. At or above it the link becomes the fast network. The display changes to
    // MB/s from 10240 on, so 5120 is still shown in KB/s.
    const TCase Cases[] = {
        {0, 5120, 0, false}, {0, 5119, 1, false}, {2, 5119, 2, false}, {3, 300, 3, false}, {1, 20000, 0, true},
        {0, 10239, 0, false}, {0, 10240, 0, true},
    };
    TBoxAnswerer No(false);
    for (const TCase &Case : Cases) {
        Form->SelectLinkKind(Case.Before);
        // Calls the end of the test directly with a result: success, speed, the station's name
        // and, for a failure, the reason.
        Form->SpeedTestDone(true, Case.KBs, "Far", QString());
        EXPECT_EQ(Form->CurrentLinkKind(), Case.After) << Case.KBs;
        EXPECT_EQ(Form->Settings().LinkInMB, Case.InMB) << Case.KBs;
        // Checked for fast results too, although the share then has no effect.
        EXPECT_EQ(Form->edtUsePct->value(), 40);
        const QString Want = Case.KBs < 5120
                                 ? QString("Measured %1 to Far: a slow link; Kelvor may use 40%.").arg(FormatSpeedKBs(Case.KBs))
                                 : QString("Measured %1 to Far: a fast network, no limit needed.").arg(FormatSpeedKBs(Case.KBs));
        EXPECT_EQ(Form->lblSpeedTest->text(), Want);
    }
    // The last case of the table, which shows that the measured speed itself went into the box.
    EXPECT_EQ(Form->Settings().LinkKBs, 10240);
    Form->SpeedTestDone(false, 0, QString(), "Far: the station is no longer online");
    EXPECT_EQ(Form->lblSpeedTest->text(), "Could not measure - Far: the station is no longer online");
    EXPECT_TRUE(Form->btnOK->isEnabled());
}

TEST_F(USettingsForm, SpeedTestRunsOnItsThreadAgainstTheEngine)
{
    Form->SpeedTestClick();  // no engine: nothing
    EXPECT_EQ(Form->lblSpeedTest->text(), "Measures the link to another station (one must be online).");

    // The window keeps a pointer to this engine, so it has to be gone before the engine leaves
    // scope; the delete at the end of the test sees to that.
    TChatEngine Engine("Tester", Home.Path() + "/received", QString(), 0);
    Form->SetEngine(&Engine);
    Form->SpeedTestClick();
    EXPECT_EQ(Form->lblSpeedTest->text(), "No other station is online - nothing to measure against.");

    // A station on the list but this station has no key to sign the test with: the reason of
    // the last failure comes back from the thread.
    TPeerInfo Far;
    Far.Guid = "0123456789abcdef0123456789abcdef";
    Far.Name = "Far";
    Far.IP = "127.0.0.1";
    Far.Port = 9;
    Far.Status = psOnline;
    // Puts the station on the list directly, so nothing has to be discovered on a network.
    TChatEngineTest::PutPeer(Engine, Far);
    Form->SpeedTestClick();
    EXPECT_TRUE(Form->lblSpeedTest->text().startsWith("Measuring... (about 5 seconds)"));
    // Apply and Undo are off while the test runs, because its result is going to change the
    // controls.
    EXPECT_FALSE(Form->btnOK->isEnabled());
    EXPECT_FALSE(Form->btnCancel->isEnabled());
    // The failure comes from the test's own thread some time later, so the label is polled for up
    // to 30 seconds.
    ASSERT_TRUE(WaitFor([&] { return Form->lblSpeedTest->text().startsWith("Could not measure"); }, 30000));
    EXPECT_TRUE(Form->lblSpeedTest->text().startsWith("Could not measure - Far: ")) << Form->lblSpeedTest->text().toStdString();
    EXPECT_TRUE(Form->btnOK->isEnabled());
    EXPECT_TRUE(Form->btnSpeedTest->isEnabled());

    // A window freed while its test runs waits for it, and its result is never delivered.
    Form->SpeedTestClick();
    // Becomes null when the window is destroyed, whoever deletes it.
    QPointer<TSettingsForm> Guard(Form);
    // Deleting the child also takes it out of Host, so TearDown does not delete it a second time.
    delete Form;
    Form = nullptr;
    // Runs what is still queued. A result posted by the thread and not discarded would reach the
    // deleted window here.
    QCoreApplication::processEvents();
    EXPECT_TRUE(Guard.isNull());
}

TEST_F(USettingsForm, PassphraseRules)
{
    struct TCase
    {
        std::array<QString, 4> Pass;
        QString State;
    };
    // Exactly 12 characters with the blank, the shortest length that gives no warning, so the case
    // below reaches the check for equal passphrases.
    const QString Twelve = "twelve chars";
    // The third case has "alpha" twice and still reports the length: that check comes before the
    // one for equal passphrases. One good passphrase is enough for encrypted announcements.
    const TCase Cases[] = {
        {{"", "", "", ""}, "No passphrase: announcements go out unencrypted, and any station running Kelvor can join."},
        {{"", "long enough phrase", "", ""}, "Announcements are encrypted; only stations with this passphrase can join."},
        {{"alpha", "", "alpha", ""},
         "The passphrase of network 1 is too short to be safe: use at least 12 characters, a few words is easiest."},
        {{"", Twelve, "", Twelve}, "Networks 2 and 4 have the same passphrase - they are one network."},
        {{"first long phrase", "second long phrase", "  third long phrase  ", ""},
         "This station is in 3 networks. Each sees this station, but not the members of the others."},
    };
    for (const TCase &Case : Cases) {
        for (int I = 0; I < 4; ++I)
            Form->FNetPassEdits[I]->setText(Case.Pass[I]);
        // Setting the text is enough to update the line; no click or Apply is needed.
        EXPECT_EQ(Form->lblNetPassState->text(), Case.State);
    }
    // The checks only inform: the passphrases are read back trimmed, names as well.
    Form->FNetNameEdits[2]->setText("  Ops ");
    const TAppSettings S = Form->Settings();
    EXPECT_EQ(S.NetPass[2], "third long phrase");
    EXPECT_EQ(S.NetName[2], "Ops");
    EXPECT_EQ(Form->FNetPassEdits[0]->echoMode(), QLineEdit::Password);
    Form->chkNetPassShow->setChecked(true);
    EXPECT_EQ(Form->FNetPassEdits[0]->echoMode(), QLineEdit::Normal);
}

TEST_F(USettingsForm, UnreadablePassphraseMarksSurviveTheWindow)
{
    TAppSettings S = Applied;
    // No control shows these marks, so the window has to carry them from LoadFrom to Settings().
    // If they were lost, a save would take the slot for an empty one and drop the stored value.
    S.NetPassUnreadable[1] = true;
    S.LockPinUnreadable = true;
    Form->LoadFrom(S);
    const TAppSettings Back = Form->Settings();
    EXPECT_TRUE(Back.NetPassUnreadable[1]);
    EXPECT_TRUE(Back.LockPinUnreadable);
    EXPECT_TRUE(SameNetworkSettings(S, Back));
}

TEST_F(USettingsForm, PinRulesAndTheHashedPin)
{
    struct TCase
    {
        const char *What;
        QString StoredHash;
        QString Pin, Repeat;
        bool Usable;
        QString State;
    };
    const QString Stored = HashLockPin("9876");
    // Empty boxes mean "keep the stored PIN", which works only if there is one. Once something is
    // typed, it must match its repeat and have at least 4 characters, even when an older PIN is
    // stored.
    const TCase Cases[] = {
        {"stored PIN kept", Stored, "", "", true, "A PIN is set. Enter a new one only to change it."},
        {"no PIN at all", "", "", "", false, "Choose a PIN or password."},
        {"typed differently", "", "1234", "1235", false, "The two entries are not the same yet."},
        {"too short", Stored, "123", "123", false, "Use at least 4 characters."},
        {"a new PIN", Stored, "1234", "1234", true, "The new PIN is used after Apply."},
    };
    for (const TCase &Case : Cases) {
        TAppSettings S = Applied;
        S.LockMode = lmPin;
        S.LockPinHash = Case.StoredHash;
        Form->LoadFrom(S);
        Form->edtLockPin->setText(Case.Pin);
        Form->edtLockPin2->setText(Case.Repeat);
        EXPECT_EQ(Form->PinUsable(), Case.Usable) << Case.What;
        EXPECT_EQ(Form->lblLockState->text(), Case.State) << Case.What;
        // Starts from another page, so finding the lock page in front afterwards proves that the
        // refused check opened it.
        Form->ShowPage(Form->tsGeneral);
        EXPECT_EQ(Form->CheckBeforeApply(), Case.Usable) << Case.What;
        if (!Case.Usable) {
            EXPECT_EQ(Form->pgcSettings->currentWidget(), Form->tsLock) << Case.What;
        }
    }
    // The stored PIN stays when nothing is typed; a new one is stored as a hash, never itself.
    TAppSettings S = Applied;
    S.LockMode = lmPin;
    S.LockPinHash = Stored;
    Form->LoadFrom(S);
    EXPECT_EQ(Form->Settings().LockPinHash, Stored);
    Form->edtLockPin->setText("1234");
    Form->edtLockPin2->setText("1234");
    // Still only in the returned record; the comparison with Stored shows that a typed PIN takes
    // the place of the kept hash.
    const QString Hash = Form->Settings().LockPinHash;
    EXPECT_NE(Hash, Stored);
    EXPECT_FALSE(Hash.contains("1234"));
    // The hash is checked with VerifyLockPin and not against a fixed text, which leaves its format
    // open.
    EXPECT_TRUE(VerifyLockPin("1234", Hash));

    // Other modes need no PIN; the PIN boxes are off outside the PIN mode.
    Form->cbLockMode->setCurrentIndex(lmOff);
    EXPECT_TRUE(Form->PinUsable());
    EXPECT_FALSE(Form->edtLockPin->isEnabled());
    EXPECT_FALSE(Form->edtLockIdle->isEnabled());
    EXPECT_EQ(Form->lblLockState->text(), "The lock screen is off.");
    {
        // The account the lock screen checks, also where the environment does not name it.
        std::vector<std::pair<const char *, std::optional<QByteArray>>> Saved;
        for (const char *Name : {"USER", "LOGNAME"}) {
            Saved.emplace_back(Name, qEnvironmentVariableIsSet(Name) ? std::optional(qgetenv(Name)) : std::nullopt);
            qunsetenv(Name);
        }
        Form->cbLockMode->setCurrentIndex(lmWindows);
        // Restored before the checks below, because a failing ASSERT leaves the test at once and
        // would leave later tests without the variables.
        for (const auto &[Name, Value] : Saved)
            if (Value)
                qputenv(Name, *Value);
        ASSERT_FALSE(CheckedUserName().isEmpty());
        EXPECT_EQ(Form->lblLockState->text(), "Unlocks with the login password of the user " + CheckedUserName() + ".");
    }
    EXPECT_TRUE(Form->edtLockIdle->isEnabled());

    // Windows Hello is not offered; a stored Hello mode shows as the login password, which
    // unlocks it here, and stays stored until the operator picks another mode.
    QStringList Items;
    for (int I = 0; I < Form->cbLockMode->count(); ++I)
        Items << Form->cbLockMode->itemText(I);
    EXPECT_EQ(Items, QStringList({"Disabled", "PIN or password of Kelvor's own", "Login password"}));
    // This mode has no entry in the box, so index and stored mode differ here: the box shows the
    // login password while the record keeps lmHello.
    S.LockMode = lmHello;
    Form->LoadFrom(S);
    EXPECT_EQ(Form->cbLockMode->currentIndex(), int(lmWindows));
    EXPECT_TRUE(Form->lblLockState->text().startsWith("Unlocks with the login password of the user "));
    EXPECT_EQ(Form->Settings().LockMode, int(lmHello));
    // Leaving the entry and coming back does not count as a new choice. Only ending on a different
    // entry replaces the stored mode.
    Form->cbLockMode->setCurrentIndex(lmPin);
    Form->cbLockMode->setCurrentIndex(lmWindows);
    EXPECT_EQ(Form->Settings().LockMode, int(lmHello)) << "the box still shows what was stored";
    Form->cbLockMode->setCurrentIndex(lmOff);
    EXPECT_EQ(Form->Settings().LockMode, int(lmOff));
}

TEST_F(USettingsForm, DirtyTrackingFollowsTheControls)
{
    EXPECT_FALSE(Form->IsDirty());
    // Real key presses. IsDirty compares the controls with what was loaded, so deleting the typed
    // letter makes the window clean again without an Undo.
    QTest::keyClicks(Form->edtBanner, "X");
    EXPECT_TRUE(Form->IsDirty());
    QTest::keyClick(Form->edtBanner, Qt::Key_Backspace);
    EXPECT_FALSE(Form->IsDirty());

    // Each pair changes one kind of control and takes the change back. The loop needs the window
    // clean after each Back, or the next case would pass without testing anything.
    const struct
    {
        const char *What;
        std::function<void()> Change, Back;
    } Changes[] = {
        {"spin box", [&] { Form->edtLate->setValue(9); }, [&] { Form->edtLate->setValue(Applied.LateThresholdSec); }},
        {"check box", [&] { Form->chkSkip->toggle(); }, [&] { Form->chkSkip->toggle(); }},
        {"passphrase", [&] { Form->FNetPassEdits[3]->setText("x"); }, [&] { Form->FNetPassEdits[3]->clear(); }},
        {"PIN box", [&] { Form->edtLockPin->setText("1"); }, [&] { Form->edtLockPin->clear(); }},
        {"radio group", [&] { Form->FQuarnViewButtons->button(2)->setChecked(true); },
         [&] { Form->FQuarnViewButtons->button(Applied.QuarnView)->setChecked(true); }},
        {"colour box", [&] { TSettingsForm::SelectColor(Form->cbBannerBack, clRed); },
         [&] { TSettingsForm::SelectColor(Form->cbBannerBack, RgbColor(0, 122, 0)); }},
    };
    for (const auto &Change : Changes) {
        Change.Change();
        EXPECT_TRUE(Form->IsDirty()) << Change.What;
        Change.Back();
        EXPECT_FALSE(Form->IsDirty()) << Change.What;
    }
}

TEST_F(USettingsForm, PageTexts)
{
    // The values on both sides of each border: up to 128 KB counts as small, from 4096 KB as
    // large.
    const std::pair<int, const char *> Chunks[] = {{128, "Small chunks"}, {129, "Affects only"}, {4095, "Affects only"},
                                                   {4096, "Large chunks"}};
    for (const auto &[Chunk, Start] : Chunks) {
        Form->edtChunk->setValue(Chunk);
        EXPECT_TRUE(Form->lblChunkNote->text().startsWith(Start)) << Chunk;
    }
    Form->edtInterval->setValue(4);
    Form->SetStationCount(2);
    // 1500 / 4 / 1024 is about 0.37, shown as 0.4. QLocale supplies the decimal sign, which
    // depends on the machine's language.
    EXPECT_EQ(Form->lblIntervalCost->text(),
              "With 2 address(es) on the station list this is about " + QLocale().toString(1500.0 / 4 / 1024, 'f', 1) +
                  " KB/s of announcements, all the time. A new station is noticed within about 8 seconds.");
    // A negative count is shown as 0.
    Form->SetStationCount(-3);
    EXPECT_TRUE(Form->lblIntervalCost->text().startsWith("With 0 address(es)"));

    const std::pair<QString, QString> States[] = {
        {"AES-256 with TPM", "Its key is sealed by this computer's TPM chip"},
        {"AES-256", "(This computer has no usable TPM chip.)"},
        // The states the database opening gives: the one without a chip names the chip too.
        {"AES-256, key protected by TPM chip + user key", "Its key is sealed by this computer's TPM chip"},
        {"AES-256, key protected by user key (no TPM chip available)", "(This computer has no usable TPM chip.)"},
        {"plain file", "The message database is NOT encrypted: plain file. See the log for why."},
    };
    for (const auto &[State, Part] : States) {
        Form->SetDatabaseState(State);
        EXPECT_TRUE(Form->lblDbState->text().contains(Part)) << State.toStdString();
    }
}

TEST_F(USettingsForm, PageMenuAndHelpPanel)
{
    ASSERT_NE(Form->lbPages, nullptr);
    EXPECT_EQ(Form->lbPages->count(), 14);
    EXPECT_EQ(Form->lbPages->item(10)->text(), "Classification");
    EXPECT_EQ(Form->lbPages->item(9)->text(), "Network passphrase");
    EXPECT_EQ(Form->pgcSettings->currentWidget(), Form->tsGeneral);
    Form->ShowQuarnPage();
    // Rows count from 0, so 13 is the last of the 14 pages. Opening a page from code has to move
    // the list's selection along, and the next step checks the opposite way.
    EXPECT_EQ(Form->lbPages->currentRow(), 13);
    EXPECT_EQ(Form->lblPageHelpTitle->text(), "Remote Assistance");
    EXPECT_TRUE(Form->lblPageHelp->text().endsWith("Changes take effect with Apply. Undo changes puts back what is saved."));
    Form->lbPages->setCurrentRow(1);
    EXPECT_EQ(Form->pgcSettings->currentWidget(), Form->tsNetwork);

    // The width limit tested below is in pixels at 96 PPI; on another scale the two sizes would
    // not lie on either side of it.
    ASSERT_EQ(FormCurrentPPI(Form), 96);
    Host->resize(1130, 600);
    Host->show();
    Form->resize(1130, 600);
    // Asks whether the panel would show inside the window, so the answer does not depend on the
    // window itself being on screen.
    EXPECT_TRUE(Form->pnlPageHelp->isVisibleTo(Form));
    Form->resize(1129, 600);
    EXPECT_FALSE(Form->pnlPageHelp->isVisibleTo(Form));
    EXPECT_EQ(Form->btnOK->text(), "&Apply");
    EXPECT_EQ(Form->btnCancel->text(), "&Undo changes");
}

TEST_F(USettingsForm, DefaultsLeaveNetworksLockAndAnswersAlone)
{
    // Two groups of changed values: passphrase, lock mode and remote assistance answer must
    // outlast the defaults, while chunk size, log days and zone check must go back.
    TAppSettings S = Applied;
    S.NetPass[0] = "a long network phrase";
    S.LockMode = lmWindows;
    S.QuarnView = 2;
    S.ChunkKB = 64;
    S.RetainLogDays = 30;
    S.ZoneCheck = false;
    Form->LoadFrom(S);
    Form->DefaultsClick();
    const TAppSettings Back = Form->Settings();
    EXPECT_EQ(Back.NetPass[0], "a long network phrase");
    EXPECT_EQ(Back.LockMode, lmWindows);
    EXPECT_EQ(Back.QuarnView, 2);
    EXPECT_EQ(Back.ChunkKB, 1024);
    EXPECT_EQ(Back.RetainLogDays, 0);
    EXPECT_TRUE(Back.ZoneCheck);
    EXPECT_EQ(Back.ZoneKey, "UTC");
}

TEST_F(USettingsForm, EveryFieldGoesRoundTheWindow)
{
    TAppSettings S = Applied;
    S.ChunkKB = 256;
    S.StreamThresholdMB = 32;
    S.ProgressThresholdMB = 4;
    S.SkipCompressedTypes = false;
    S.MessageFontSize = 14;
    S.ResendMaxAgeMin = 600;
    S.AutoResendOfflineMin = 0;
    // No answerer is alive in this test. Loading a BGAN link must therefore bring up none of the
    // questions that a click on its button can ask.
    S.LinkKind = 3;
    S.LinkIsRadio = true;
    S.LinkKBs = 50;
    S.LinkUsePercent = 30;
    S.BroadcastIntervalSec = 20;
    S.ShareMaxMB = 8;
    S.ShareSeedHours = 0;
    S.RetainMsgDays = 10;
    S.KeepPinned = false;
    S.RetainFilesDays = 11;
    S.RetainLogDays = 12;
    S.RetainTasksDays = 13;
    S.NetName[3] = "Ops";
    S.LockIdleMin = 0;
    S.LockOnMinimize = true;
    S.LateThresholdSec = 30;
    S.QuarnView = 0;
    S.QuarnControl = 2;
    S.ShowNotifications = false;
    Form->LoadFrom(S);
    // Read straight from the controls, with no save or load in between, so a difference comes from
    // the window alone.
    const TAppSettings Back = Form->Settings();
    EXPECT_EQ(Back.ChunkKB, 256);
    EXPECT_EQ(Back.StreamThresholdMB, 32);
    EXPECT_EQ(Back.ProgressThresholdMB, 4);
    EXPECT_FALSE(Back.SkipCompressedTypes);
    EXPECT_EQ(Back.MessageFontSize, 14);
    EXPECT_EQ(Back.ResendMaxAgeMin, 600);
    EXPECT_EQ(Back.AutoResendOfflineMin, 0);
    EXPECT_EQ(Back.LinkKind, 3);
    EXPECT_TRUE(Back.LinkIsRadio);
    EXPECT_EQ(Back.LinkKBs, 50);
    EXPECT_EQ(Back.LinkUsePercent, 30);
    EXPECT_EQ(Back.BroadcastIntervalSec, 20);
    EXPECT_EQ(Back.ShareMaxMB, 8);
    EXPECT_EQ(Back.ShareSeedHours, 0);
    EXPECT_EQ(Back.RetainMsgDays, 10);
    EXPECT_FALSE(Back.KeepPinned);
    EXPECT_EQ(Back.RetainFilesDays, 11);
    EXPECT_EQ(Back.RetainLogDays, 12);
    EXPECT_EQ(Back.RetainTasksDays, 13);
    EXPECT_EQ(Back.NetName[3], "Ops");
    EXPECT_EQ(Back.LockIdleMin, 0);
    EXPECT_TRUE(Back.LockOnMinimize);
    EXPECT_EQ(Back.LateThresholdSec, 30);
    EXPECT_EQ(Back.QuarnView, 0);
    EXPECT_EQ(Back.QuarnControl, 2);
    EXPECT_FALSE(Back.ShowNotifications);
    EXPECT_EQ(Back.DownloadDir, S.DownloadDir);
    // The record differs from the applied one, yet the window is clean: the baseline is what
    // LoadFrom showed last.
    EXPECT_FALSE(Form->IsDirty());
}

TEST_F(USettingsForm, PagesWithoutTheirSubsystemKeepTheirValues)
{
    // Spell checking without its dictionaries: the box is off, the wish is kept either way.
    SetSpellDictionaryDirs({Home.Path() + "/no-dictionaries"});
    for (const bool Wanted : {false, true}) {
        TAppSettings S = Applied;
        S.SpellCheck = Wanted;
        Form->LoadFrom(S);
        EXPECT_FALSE(Form->chkSpell->isEnabled());
        // The disabled box cannot be asked for the wish, so a load and save without dictionaries
        // must return the value as it came in.
        EXPECT_EQ(Form->Settings().SpellCheck, Wanted);
    }
    SetSpellDictionaryDirs({});
    // GPS choices and map files are stored and shown again by a new window.
    EXPECT_FALSE(Form->btnGpsConnect->isEnabled());
    Form->cbGpsPort->setEditText("/dev/ttyUSB0");
    Form->cbGpsBaud->setEditText("9600");
    Form->chkGpsAuto->setChecked(false);
    Form->edtMapFile->setText("/maps/area.mbtiles");
    // The main window's order: the check first, then the GPS choices, which are stored apart from
    // the settings record.
    ASSERT_TRUE(Form->CheckBeforeApply());
    Form->SaveGpsChoices();
    // Undo shows the stored GPS choices again, not the ones typed since.
    Form->cbGpsPort->setEditText("/dev/ttyS9");
    Form->LoadFrom(Applied);
    EXPECT_EQ(Form->cbGpsPort->currentText(), "/dev/ttyUSB0");
    EXPECT_FALSE(Form->IsDirty());
    // A second window built from the same old record. The GPS values it shows can only come from
    // the store.
    TSettingsForm Again(nullptr, Applied);
    EXPECT_EQ(Again.cbGpsPort->currentText(), "/dev/ttyUSB0");
    EXPECT_EQ(Again.cbGpsBaud->currentText(), "9600");
    EXPECT_FALSE(Again.chkGpsAuto->isChecked());
    EXPECT_EQ(Again.edtMapFile->text(), "/maps/area.mbtiles");
    EXPECT_EQ(Again.edtOverlayFile->text(), "");
}

// With no receiver set up, the page shows the first serial port of the machine, but Apply
// stores no port the operator did not pick or type, so the next start opens none; a port the
// operator types is stored and connects at the next start when that is ticked.
TEST_F(USettingsForm, ApplyStoresAGpsPortOnlyWhenTheOperatorChoseOne)
{
    // Reads the stored choices with a new service, as the next start would, so a port known only
    // to the running service cannot hide a missing save. Each call reads again.
    const auto StoredPrefs = [] {
        auto Stored = std::make_unique<TGpsService>(nullptr);
        Stored->SetPrefsKey(NewGpsSettingsKey);
        Stored->LoadPrefs();
        return Stored;
    };
    TGpsService Gps(nullptr);
    Gps.SetPrefsKey(NewGpsSettingsKey);
    Gps.LoadPrefs();
    ASSERT_TRUE(Gps.PortName().isEmpty());
    Form->SetGps(&Gps);
    // Depends on the machine: with a serial port the page shows one that nobody chose, without one
    // the box is empty.
    const bool Listed = !Form->cbGpsPort->currentText().isEmpty();  // the machine's first port, if any
    EXPECT_TRUE(Form->chkGpsAuto->isChecked());
    // Filling the list again must not turn the port shown into a chosen one.
    Form->btnGpsRefresh->click();
    Form->SaveGpsChoices();
    EXPECT_TRUE(Gps.PortName().isEmpty()) << Gps.PortName().toStdString();
    {
        const auto Stored = StoredPrefs();
        EXPECT_TRUE(Stored->PortName().isEmpty()) << Stored->PortName().toStdString();
        // Connecting at the start is ticked, but with no stored port there is nothing to open.
        Stored->StartIfWanted();
        EXPECT_FALSE(Stored->Connected());
    }
    // The same without the service (the page before the station runs).
    Form->SetGps(nullptr);
    Form->LoadFrom(Applied);
    // With no service to hold the choices, the window writes them to the store itself and has to
    // follow the same rule.
    Form->SaveGpsChoices();
    EXPECT_TRUE(StoredPrefs()->PortName().isEmpty());

    Form->SetGps(&Gps);
    // Typing into the box counts as choosing, even for a port the machine does not list.
    Form->cbGpsPort->setEditText("/dev/ttyUSB7");
    Form->cbGpsBaud->setEditText("9600");
    Form->SaveGpsChoices();
    const auto Stored = StoredPrefs();
    EXPECT_EQ(Stored->PortName(), "/dev/ttyUSB7");
    EXPECT_EQ(Stored->Baud(), 9600u);
    EXPECT_TRUE(Stored->AutoConnect());
    // Gps is a local object and goes before TearDown deletes the window, so the window must let go
    // of it here.
    Form->SetGps(nullptr);
    if (!Listed)
        std::cout << "(this machine lists no serial port; the first port's case ran with an empty list)\n";
}

TEST_F(USettingsForm, ClassificationPageSavesUnlessAPolicyLocksIt)
{
    EXPECT_TRUE(Form->chkBanner->isEnabled());
    EXPECT_TRUE(Form->lblBannerLock->isHidden());
    Form->chkBanner->setChecked(true);
    Form->edtBanner->setText("  SECRET  ");
    Form->cbBannerPos->setCurrentIndex(2);
    TSettingsForm::SelectColor(Form->cbBannerBack, clRed);
    EXPECT_TRUE(!Form->pnlBannerPreview->isHidden());
    EXPECT_EQ(Form->pnlBannerPreview->palette().color(QPalette::Window), QColor(255, 0, 0));
    // A colour outside the list gets an entry named as the desktop writes colours, red first.
    for (const auto &[Color, Name] : {std::pair{RgbColor(0, 122, 0), "#007A00"}, std::pair{RgbColor(18, 52, 86), "#123456"}}) {
        // Red comes first in the name: 18, 52 and 86 are 12, 34 and 56 in hexadecimal. The entry
        // is found again as the same colour.
        TSettingsForm::SelectColor(Form->cbBannerBack, Color);
        EXPECT_EQ(Form->cbBannerBack->currentText(), Name);
        EXPECT_EQ(TSettingsForm::SelectedColor(Form->cbBannerBack), Color);
    }
    // Back to the colour expected in the stored settings, since the loop left another one
    // selected.
    TSettingsForm::SelectColor(Form->cbBannerBack, clRed);
    Form->chkAlarmSend->setChecked(false);
    // Runs the handler from SetUp, which stores the banner and alarm choices with SaveExtraChoices
    // and then loads the page again.
    Form->btnOK->click();
    TBannerSettings S = LoadBannerSettings();
    EXPECT_TRUE(S.Enabled);
    EXPECT_EQ(S.Text, "SECRET");
    EXPECT_EQ(S.Back, clRed);
    EXPECT_EQ(S.Position, 2);
    EXPECT_FALSE(ReadAlarmSendAllowed());
    EXPECT_EQ(Form->edtBanner->text(), "SECRET");  // shown again as stored

    // A policy locks the page at the next load; Apply then saves nothing of the banner.
    const QString Policy = PolicyFile();
    // Stops the test before it could write into the policy folder of the machine itself.
    ASSERT_FALSE(Policy.startsWith("/etc/"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Policy).absolutePath()));
    QFile File(Policy);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write("[General]\nBannerText=CONFIDENTIAL\n");
    File.close();
    // Undo loads the page again, and that is when the new policy is noticed. Without a load the
    // controls would still be open.
    Form->btnCancel->click();
    EXPECT_TRUE(Form->FBannerLocked);
    EXPECT_FALSE(Form->chkBanner->isEnabled());
    EXPECT_FALSE(Form->edtBanner->isEnabled());
    EXPECT_FALSE(Form->cbBannerBack->isEnabled());
    EXPECT_FALSE(Form->cbBannerPos->isEnabled());
    EXPECT_FALSE(Form->lblBannerLock->isHidden());
    EXPECT_EQ(Form->edtBanner->text(), "CONFIDENTIAL");
    EXPECT_TRUE(Form->chkAlarmSend->isEnabled());
    // Setting a text from code also works on a disabled box, so this tests that the save skips the
    // banner and not just that typing is blocked.
    Form->edtBanner->setText("CHANGED");
    Form->chkAlarmSend->setChecked(true);
    Form->btnOK->click();
    // Neither the policy's text nor the changed one reached the user's settings, so the user's own
    // banner is still there once the policy goes.
    EXPECT_EQ(StoredValue("BannerText").toString(), "SECRET");
    // The alarm choice shares the page but not the lock, and is still saved by the same Apply.
    EXPECT_TRUE(ReadAlarmSendAllowed());
}

}  // namespace
