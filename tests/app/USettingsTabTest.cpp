// The Settings tab's Apply and leave question with the real Settings window: the record the
// window shows is saved and put into force (the send-rate cap follows), the window is clean
// again, Undo shows the applied values, and a blocked lock page saves nothing.

#include "app/USettingsTab.h"

#include "ui/UMsgDlg.h"
#include "app/USettingsForm.h"
#include "platform/USettingsStore.h"
#include "net/UBandwidth.h"
#include "net/UChatCore.h"
#include "tests/support/SettingsHome.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <memory>

namespace {

// Drives the real settings window, embedded in a host widget, against a chat engine and a settings
// store. The window's buttons and Leave work on one shared Applied record: applying moves the
// window's values into it, undoing shows it again. The tests then compare that record, the stored
// settings, the values in force and the log. The base SetUp has to run first, because the paths
// under Home are used right after it.
class USettingsTab : public TSettingsHome
{
protected:
    void SetUp() override
    {
        TSettingsHome::SetUp();
        Engine = std::make_unique<TChatEngine>("Here", Home.Path() + "/received", QString(), 0);
        Host = std::make_unique<QWidget>();
        // The loaded record is put into force before the window is built from it, so store,
        // running values and window agree when a test starts.
        Applied = LoadAppSettings(KelvorKey, Home.Path() + "/received");
        ApplyAppSettings(Applied);
        Steps.Key = KelvorKey;
        // Collects the lines an apply reports, so that a test can count the applies that went
        // through.
        Steps.Log = [this](const QString &ALine) { Logged << ALine; };
        Form = new TSettingsForm(Host.get(), Applied);
        // ApplySettingsFromForm updates Applied itself, which is why the window, the record and
        // Undo stay in step after an apply.
        Form->OnApplyRequest = [this] { ApplySettingsFromForm(*Form, Applied, Engine.get(), Steps); };
        // Undo goes back to the last applied record, not to the values the test began with.
        Form->OnUndoRequest = [this] { Form->LoadFrom(Applied); };
        Form->EmbedIn(Host.get());
    }
    void TearDown() override
    {
        // Destroying the host destroys the form with it, while the Engine, Applied and Steps its
        // callbacks use still exist.
        Host.reset();
        // Applied settings outlive the fixture, so the defaults are put back; the first test, for
        // one, expects a send rate of 0 at its start.
        ApplyAppSettings(DefaultAppSettings(QString()));
    }
    // Reads the store anew on each call, so a check sees what was written and not what Applied
    // holds in memory.
    TAppSettings Stored() const { return LoadAppSettings(KelvorKey, Home.Path() + "/received"); }
    // Returns whether the tab may be left. The first callback counts the question and gives the
    // prepared answer, the second is the same apply that btnOK runs. Asked is reset, so it counts
    // this call only.
    bool Leave(int AAnswer)
    {
        Asked = 0;
        return ConfirmLeaveSettingsForm(
            Form, Applied, [this, AAnswer] { ++Asked; return AAnswer; },
            [this] { return ApplySettingsFromForm(*Form, Applied, Engine.get(), Steps); });
    }
    // A PIN lock without a PIN: the window refuses Apply.
    void BlockTheLockPage() { Form->cbLockMode->setCurrentIndex(1); }

    std::unique_ptr<TChatEngine> Engine;
    std::unique_ptr<QWidget> Host;
    TSettingsForm *Form = nullptr;  // owned by Host
    TAppSettings Applied;
    TSettingsApplySteps Steps;
    QStringList Logged;
    int Asked = 0;
};

}  // namespace

TEST_F(USettingsTab, ApplySavesAndAppliesTheWindowsRecordAndUndoShowsItAgain)
{
    ASSERT_EQ(SendRate(), 0);
    Form->SelectLinkKind(1);
    Form->ShowLinkSpeed(40, false);
    Form->edtUsePct->setValue(50);
    Form->edtChunk->setValue(256);
    ASSERT_TRUE(Form->IsDirty());

    Form->btnOK->click();
    // 40 KB/s at 50 percent: 40 * 1024 * 50 / 100 = 20480 bytes per second.
    EXPECT_EQ(SendRate(), 40 * 1024 * 50 / 100);
    EXPECT_EQ(FileChunkSize(), 256 * 1024);
    EXPECT_EQ(Applied.ChunkKB, 256);
    EXPECT_TRUE(Applied.LinkIsRadio);
    EXPECT_EQ(Stored().ChunkKB, 256);
    EXPECT_EQ(Stored().LinkKBs, 40);
    EXPECT_FALSE(Form->IsDirty());
    // Must stop the test on failure, because the next line reads Logged[0].
    ASSERT_EQ(Logged.size(), 1);
    EXPECT_TRUE(Logged[0].startsWith("Settings applied: 256 KB chunks, streaming above 16 MB")) << Logged[0].toStdString();

    // Undo after an apply: 512 is dropped and the applied 256 returns, while the store is
    // untouched.
    Form->edtChunk->setValue(512);
    EXPECT_TRUE(Form->IsDirty());
    Form->btnCancel->click();
    EXPECT_EQ(Form->edtChunk->value(), 256);
    EXPECT_FALSE(Form->IsDirty());
    EXPECT_EQ(Stored().ChunkKB, 256);

    // A lock page that cannot be applied: nothing is taken or saved.
    Form->edtChunk->setValue(128);
    BlockTheLockPage();
    Form->btnOK->click();
    EXPECT_EQ(Applied.ChunkKB, 256);
    EXPECT_EQ(Stored().ChunkKB, 256);
    EXPECT_EQ(Stored().LockMode, 0);
    EXPECT_EQ(Logged.size(), 1);
    // The refused edit stays in the window: it still shows changes against the applied 256.
    EXPECT_TRUE(Form->IsDirty());
}

TEST_F(USettingsTab, LeaveQuestionAppliesUndoesOrStays)
{
    EXPECT_TRUE(Leave(mrCancel));
    EXPECT_EQ(Asked, 0) << "a clean window is left without a question";
    // Without a window there is nothing to ask or apply, so leaving is allowed although both
    // callbacks would refuse.
    EXPECT_TRUE(ConfirmLeaveSettingsForm(nullptr, Applied, [] { return mrCancel; }, [] { return false; }));

    Form->edtChunk->setValue(300);
    EXPECT_FALSE(Leave(mrCancel));
    EXPECT_EQ(Asked, 1);
    EXPECT_TRUE(Form->IsDirty());

    // No reloads the window from Applied and lets the tab go; the empty log below shows that
    // nothing was applied on the way.
    EXPECT_TRUE(Leave(mrNo));
    EXPECT_EQ(Form->edtChunk->value(), Applied.ChunkKB);
    EXPECT_FALSE(Form->IsDirty());
    EXPECT_TRUE(Logged.isEmpty());

    Form->edtChunk->setValue(300);
    EXPECT_TRUE(Leave(mrYes));
    EXPECT_EQ(Applied.ChunkKB, 300);
    EXPECT_EQ(Stored().ChunkKB, 300);
    EXPECT_FALSE(Form->IsDirty());

    // Yes while the lock page blocks Apply: the tab stays, nothing is saved.
    Form->edtChunk->setValue(400);
    BlockTheLockPage();
    EXPECT_FALSE(Leave(mrYes));
    EXPECT_EQ(Stored().ChunkKB, 300);
}

TEST_F(USettingsTab, QuestionOffersYesNoAndCancel)
{
    const QPair<QMessageBox::StandardButton, int> Answers[] = {
        {QMessageBox::Yes, mrYes}, {QMessageBox::No, mrNo}, {QMessageBox::Cancel, mrCancel}};
    for (const auto &[Button, Want] : Answers) {
        QString Text;
        // The timer is set before the question opens, because the call blocks until the box is
        // answered; the timer fires inside the box's own event loop.
        QTimer::singleShot(0, [&Text, Button = Button] {
            auto *Box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!Box)
                return;
            // The text is taken before the click, which closes the box.
            Text = Box->text();
            Box->button(Button)->click();
        });
        EXPECT_EQ(AskApplySettingsChanges(nullptr), Want);
        EXPECT_EQ(Text, "Apply the changes?\n\nSome settings were changed but not applied yet.\n"
                        "Yes applies them, No undoes them, Cancel stays on Settings.");
    }
}
