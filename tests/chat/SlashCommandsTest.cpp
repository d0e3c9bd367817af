// The composer's priority levels and slash commands, offscreen around a real station: the slash
// list as the operator types, its keys and a double click, what a command does instead of being
// sent, the priority commands with and without the Alarm permission, the tag button and
// Ctrl+Shift+A, "/close", "/s" and the split screen's arrow keys; and screenshots of the list and
// of a FLASH tag.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "app/UClassBanner.h"
#include "ui/UModernUIControls.h"
#include "app/USettingsApply.h"
#include "chat/UDataStore.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/MenuCaption.h"

#include <QAction>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QUuid>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

QString NewGuid()
{
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

// A tall window (the whole list fits above the composer box) with a station chat of its own open;
// the station is not in the peer table, so the engine sends nothing and every row is the test's.
std::unique_ptr<TForm1> SlashCommandsMakeWindow(bool AAlarmAllowed = true)
{
    WriteAlarmSendAllowed(AAlarmAllowed);
    auto Form = MakeMainWindow(96, QSize(1200, 900));
    Form->DeleteAllGroups();
    Form->OpenPeerChat(NewGuid());
    NamedChild<QPlainTextEdit>(*Form, "edtMessage")->setFocus();
    return Form;
}

QStringList SentBodies(TForm1 &AForm)
{
    QList<TChatMessageRow> Rows;
    AForm.Core().Store()->GetHistoryRows(AForm.OpenConv().Key, Rows);
    QStringList Bodies;
    for (const TChatMessageRow &Row : Rows)
        Bodies << Row.Body;
    return Bodies;
}

QStringList Listed(const TForm1 &AForm)
{
    QStringList Commands;
    for (int I = 0; I < NamedChild<QListWidget>(AForm, "FSlashBox")->count(); ++I)
        Commands << NamedChild<QListWidget>(AForm, "FSlashBox")->item(I)->text().section('\t', 0, 0);
    return Commands;
}

void Type(TForm1 &AForm, const QString &AText)
{
    AForm.ClearComposer();
    QTest::keyClicks(NamedChild<QPlainTextEdit>(AForm, "edtMessage"), AText);
}

// The window back to the default scheme and permission for the tests that follow.
void Restore(TForm1 &AForm)
{
    AForm.ApplyColorScheme(csMsDosGreen);
    WriteAlarmSendAllowed(true);
    AForm.close();
}

// The window, and three times enlarged the area around the composer.
void SlashCommandsScreenshot(TForm1 *AForm, const QString &AName)
{
    const QString Dir = qEnvironmentVariable("KELVOR_SCREENSHOT_DIR");
    QTest::qWait(100);
    const QImage Shot = AForm->grab().toImage();
    EXPECT_TRUE(Shot.save(QDir(Dir).filePath(AName + ".png"))) << AName.toStdString();
    const QPoint Box = AForm->Panel(THostPanel::Composer)->mapTo(AForm, QPoint(0, 0));
    const QImage Zoom = Shot.copy(QRect(Box.x(), Box.y() - 110, 460, 170)).scaled(1380, 510);
    EXPECT_TRUE(Zoom.save(QDir(Dir).filePath(AName + "-zoom.png"))) << AName.toStdString();
}

}  // namespace

TEST(SlashCommands, TheListFollowsTheTypedText)
{
    auto Form = SlashCommandsMakeWindow();
    QPlainTextEdit *Edit = NamedChild<QPlainTextEdit>(*Form, "edtMessage");
    QListWidget *Box = NamedChild<QListWidget>(*Form, "FSlashBox");
    const QStringList All{"/amber", "/close", "/empty", "/exit", "/export", "/green", "/location", "/lock",
                          "/log", "/red", "/s", "/showmap", "/timesync", "/turquoise", "/wipe"};

    // A lone "/": all fifteen, the first selected, in rows of 34 pixels just above the composer.
    Type(*Form, "/");
    ASSERT_TRUE(Box->isVisible());
    EXPECT_EQ(Listed(*Form), All);
    EXPECT_EQ(Form->SlashListCommands(), All);
    EXPECT_EQ(Box->currentRow(), 0);
    EXPECT_EQ(Box->item(0)->text(), "/amber\tChange style to amber");
    EXPECT_EQ(Box->visualItemRect(Box->item(1)).height(), 34);
    EXPECT_EQ(Box->height(), 15 * 34 + 4);
    EXPECT_GE(Box->width(), 320);  // wider when the font needs it for a hint
    const QWidget *Right = NamedChild<QWidget>(*Form, "pnlRight");
    EXPECT_EQ(Box->geometry().bottom() + 1 + 2, NamedChild<TUiRoundHost>(*Form, "FComposerBox")->mapTo(Right, QPoint(0, 0)).y());
    EXPECT_EQ(Box->x(), Edit->mapTo(Right, QPoint(0, 0)).x());
    // One chat open: "/s" has nothing to split.
    EXPECT_EQ(Box->item(10)->text(), "/s\tNot available - open a second chat first");
    // No admin on the network: a time check has no reference, and the hint says why.
    EXPECT_EQ(Box->item(12)->text(), "/timesync\tNot available - no admin station on the network");

    // Enter runs the selected command instead of sending it.
    QTest::keyClick(Edit, Qt::Key_Return);
    EXPECT_EQ(Form->ColorScheme(), csMsDosAmber);
    EXPECT_FALSE(Box->isVisible());
    EXPECT_EQ(Edit->toPlainText(), "");

    // Matched on the lower-cased, trimmed text; the aliases are never listed.
    struct TCase {
        const char *Typed;
        QStringList Shown;
    };
    for (const TCase &Case : {TCase{"/lo", {"/location", "/lock", "/log"}}, TCase{"/LOG", {"/log"}},
                              TCase{"  /s", {"/s", "/showmap"}}, TCase{"/lot", {}}, TCase{"/orange", {}},
                              TCase{"/log now", {}}, TCase{"hello /", {}}}) {
        Type(*Form, Case.Typed);
        EXPECT_EQ(Box->isVisible(), !Case.Shown.isEmpty()) << Case.Typed;
        if (!Case.Shown.isEmpty()) {
            EXPECT_EQ(Listed(*Form), Case.Shown) << Case.Typed;
        }
    }

    // Up and Down move the selection within the list; Esc closes it and keeps the text.
    Type(*Form, "/lo");
    QTest::keyClick(Edit, Qt::Key_Up);
    EXPECT_EQ(Box->currentRow(), 0);
    QTest::keyClick(Edit, Qt::Key_Down);
    QTest::keyClick(Edit, Qt::Key_Down);
    QTest::keyClick(Edit, Qt::Key_Down);
    EXPECT_EQ(Box->currentRow(), 2);
    QTest::keyClick(Edit, Qt::Key_Escape);
    EXPECT_FALSE(Box->isVisible());
    EXPECT_EQ(Edit->toPlainText(), "/lo");

    // Tab on "/log" shows the log panel; a double click on "/log" hides it again.
    const bool LogShown = NamedChild<QAction>(*Form, "miViewLog")->isChecked();
    Type(*Form, "/lo");
    QTest::keyClick(Edit, Qt::Key_Down);
    QTest::keyClick(Edit, Qt::Key_Down);
    QTest::keyClick(Edit, Qt::Key_Tab);
    EXPECT_EQ(NamedChild<QAction>(*Form, "miViewLog")->isChecked(), !LogShown);
    EXPECT_EQ(Edit->toPlainText(), "");
    Type(*Form, "/lo");
    const QRect LogRow = Box->visualItemRect(Box->item(2));
    QTest::mouseClick(Box->viewport(), Qt::LeftButton, {}, LogRow.center());
    EXPECT_TRUE(Box->isVisible());  // the focus went into the list: it stays
    QTest::mouseDClick(Box->viewport(), Qt::LeftButton, {}, LogRow.center());
    EXPECT_EQ(NamedChild<QAction>(*Form, "miViewLog")->isChecked(), LogShown);
    EXPECT_FALSE(Box->isVisible());

    // "/lot" lists nothing, yet Enter runs "/log" through Send; so do "/LOG" and " /log ".
    for (const char *Typed : {"/lot", "/LOG", " /log "}) {
        const bool Before = NamedChild<QAction>(*Form, "miViewLog")->isChecked();
        Type(*Form, Typed);
        Form->btnSendClick();
        EXPECT_EQ(NamedChild<QAction>(*Form, "miViewLog")->isChecked(), !Before) << Typed;
        EXPECT_EQ(Edit->toPlainText(), "") << Typed;
    }
    // The colour commands; "/orange" means "/amber".
    for (const auto &[Typed, Scheme] : {std::pair{"/red", csMsDosRed}, {"/turquoise", csTurquoise},
                                        {"/green", csMsDosGreen}, {"/orange", csMsDosAmber}}) {
        Type(*Form, Typed);
        Form->btnSendClick();
        EXPECT_EQ(Form->ColorScheme(), Scheme) << Typed;
    }
    EXPECT_TRUE(SentBodies(*Form).isEmpty());

    // A command followed by a word is a message.
    Type(*Form, "/log now");
    QTest::keyClick(Edit, Qt::Key_Return);
    EXPECT_EQ(SentBodies(*Form), QStringList{"/log now"});
    Restore(*Form);
}

TEST(SlashCommands, LeavingTheComposerOrALocalTabInFrontHidesTheList)
{
    auto Form = SlashCommandsMakeWindow();
    QListWidget *Box = NamedChild<QListWidget>(*Form, "FSlashBox");
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));  // focus changes need an active window
    NamedChild<QPlainTextEdit>(*Form, "edtMessage")->setFocus();
    Type(*Form, "/e");
    ASSERT_TRUE(Box->isVisible());
    Box->setFocus();  // into the list: it stays
    EXPECT_TRUE(Box->isVisible());
    NamedChild<QPlainTextEdit>(*Form, "edtMessage")->setFocus();
    NamedChild<QLineEdit>(*Form, "FSearchEdit")->setFocus();  // anywhere else: it goes
    EXPECT_FALSE(Box->isVisible());

    NamedChild<QPlainTextEdit>(*Form, "edtMessage")->setFocus();
    Type(*Form, "/e");
    ASSERT_TRUE(Box->isVisible());
    Form->miSettingsClick();
    QTest::qWait(20);
    EXPECT_FALSE(Box->isVisible());
    Form->close();
}

TEST(SlashCommands, PriorityCommandsSetTheLevelAndTheTag)
{
    auto Form = SlashCommandsMakeWindow();
    QPlainTextEdit *Edit = NamedChild<QPlainTextEdit>(*Form, "edtMessage");
    TUiTagButton *Tag = NamedChild<TUiTagButton>(*Form, "FBtnPriority");
    EXPECT_EQ(Tag->width(), 40);
    EXPECT_EQ(Tag->TagText(), "");
    EXPECT_EQ(Tag->toolTip(), "Priority: Normal - click to choose, Ctrl+Shift+A for the next level");
    EXPECT_EQ(NamedChild<TUiRoundHost>(*Form, "FComposerBox")->AlertColor(), clNone);

    // "/flash" alone: the level and its tag, the box's alert colour, an empty composer, nothing sent.
    Type(*Form, "/flash");
    QTest::keyClick(Edit, Qt::Key_Return);
    EXPECT_EQ(Form->Priority(), mpFlash);
    EXPECT_EQ(Tag->TagText(), "FLASH");
    EXPECT_EQ(Tag->TagColor(), MsgPriorityColor(mpFlash));
    EXPECT_EQ(Tag->width(), 104);
    EXPECT_EQ(Tag->toolTip(), "Priority: FLASH - click to choose, Ctrl+Shift+A for the next level");
    EXPECT_EQ(NamedChild<TUiRoundHost>(*Form, "FComposerBox")->AlertColor(), MsgPriorityColor(mpFlash));
    EXPECT_EQ(Edit->toPlainText(), "");
    EXPECT_TRUE(SentBodies(*Form).isEmpty());

    // The next message carries the prefix, and the level goes back to Normal.
    Type(*Form, "Go");
    QTest::keyClick(Edit, Qt::Key_Return);
    EXPECT_EQ(SentBodies(*Form), QStringList{"[FLASH] Go"});
    EXPECT_EQ(Form->Priority(), mpNormal);
    EXPECT_EQ(Tag->TagText(), "");
    EXPECT_EQ(Tag->width(), 40);
    EXPECT_EQ(NamedChild<TUiRoundHost>(*Form, "FComposerBox")->AlertColor(), clNone);

    // A command in front of a text sends the text at that level; any case of the command.
    Type(*Form, "/important hello");
    QTest::keyClick(Edit, Qt::Key_Return);
    Type(*Form, "/ALARM   Contact at the bridge");
    QTest::keyClick(Edit, Qt::Key_Return);
    EXPECT_EQ(SentBodies(*Form),
              (QStringList{"[FLASH] Go", "[IMPORTANT] hello", "[ALARM] Contact at the bridge"}));
    EXPECT_EQ(Form->Priority(), mpNormal);
    // "/normal" undoes a chosen level; "/importantly" is no command and goes out as it is.
    Form->SetPriority(mpImportant);
    Type(*Form, "/normal");
    QTest::keyClick(Edit, Qt::Key_Return);
    EXPECT_EQ(Form->Priority(), mpNormal);
    Type(*Form, "/importantly");
    QTest::keyClick(Edit, Qt::Key_Return);
    EXPECT_EQ(SentBodies(*Form).last(), "/importantly");

    // The menu's entries set the level too.
    QAction *Important = NamedChild<QMenu>(*Form, "FPriorityMenu")->actions().value(1);
    ASSERT_NE(Important, nullptr);
    EXPECT_EQ(Important->text(), "Important");
    Important->trigger();
    EXPECT_EQ(Form->Priority(), mpImportant);
    EXPECT_EQ(Tag->TagText(), "IMPORTANT");

    // Re-reading the permission without it: a chosen Alarm becomes Normal.
    Form->SetPriority(mpAlarm);
    WriteAlarmSendAllowed(false);
    Form->SettingsApplySteps().UpdateAlarmPermission();
    EXPECT_FALSE(Form->AlarmAllowed());
    EXPECT_EQ(Form->Priority(), mpNormal);
    EXPECT_EQ(Tag->TagText(), "");
    Restore(*Form);
}

TEST(SlashCommands, WithoutThePermissionAlarmAndFlashAreRefused)
{
    auto Form = SlashCommandsMakeWindow(false);
    QPlainTextEdit *Edit = NamedChild<QPlainTextEdit>(*Form, "edtMessage");
    EXPECT_FALSE(Form->AlarmAllowed());
    Form->SetPriority(mpImportant);
    for (const char *Typed : {"/alarm", "/flash Go"}) {
        Type(*Form, Typed);
        EXPECT_EQ(AnswerMessageBox([&] { QTest::keyClick(Edit, Qt::Key_Return); }),
                  "This station may not send Alarm or FLASH messages.");
        EXPECT_EQ(Edit->toPlainText(), Typed);
        EXPECT_EQ(Form->Priority(), mpImportant);
    }
    EXPECT_TRUE(SentBodies(*Form).isEmpty());
    Form->SetPriority(mpFlash);  // never set without the permission
    EXPECT_EQ(Form->Priority(), mpNormal);

    // The menu offers only Normal and Important.
    Form->PriorityButtonClick();
    QStringList Enabled;
    for (QAction *Entry : NamedChild<QMenu>(*Form, "FPriorityMenu")->actions())
        if (Entry->isEnabled())
            Enabled << WithoutMnemonic(Entry->text());
    NamedChild<QMenu>(*Form, "FPriorityMenu")->close();
    EXPECT_EQ(Enabled, (QStringList{"Normal", "Important"}));
    Restore(*Form);
}

TEST(SlashCommands, CtrlShiftACyclesTheLevelWhileAChatIsOpen)
{
    WriteAlarmSendAllowed(true);
    auto Form = MakeMainWindow(96, QSize(1200, 900));
    QPlainTextEdit *Edit = NamedChild<QPlainTextEdit>(*Form, "edtMessage");
    const auto Cycle = [&] {
        QTest::keyClick(Edit, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        return Form->Priority();
    };

    // No chat open: the button is off and the keys change nothing.
    Form->RefreshModernUI();
    EXPECT_FALSE(NamedChild<TUiTagButton>(*Form, "FBtnPriority")->isEnabled());
    EXPECT_FALSE(NamedChild<TUiIconButton>(*Form, "FBtnPlus")->isEnabled());
    EXPECT_EQ(Cycle(), mpNormal);

    Form->OpenPeerChat(NewGuid());
    EXPECT_TRUE(NamedChild<TUiTagButton>(*Form, "FBtnPriority")->isEnabled());
    EXPECT_TRUE(NamedChild<TUiIconButton>(*Form, "FBtnPlus")->isEnabled());
    QTest::keyClicks(Edit, "abc");
    for (const TMsgPriority Expected : {mpImportant, mpAlarm, mpFlash, mpNormal})
        EXPECT_EQ(Cycle(), Expected);
    EXPECT_EQ(Edit->toPlainText(), "abc");  // the keys leave no character behind

    WriteAlarmSendAllowed(false);
    Form->ReadAlarmPermission();
    for (const TMsgPriority Expected : {mpImportant, mpNormal, mpImportant})
        EXPECT_EQ(Cycle(), Expected);

    // The Speech to text chat cannot be written to: the buttons follow Send.
    Form->OpenLinkChat();
    EXPECT_FALSE(NamedChild<TUiTagButton>(*Form, "FBtnPriority")->isEnabled());
    EXPECT_EQ(Cycle(), mpImportant);
    Restore(*Form);
}

TEST(SlashCommands, CloseSplitShowMapTimeSyncWithoutAnAdminAndExit)
{
    WriteAlarmSendAllowed(true);
    auto Form = MakeMainWindow(96, QSize(1200, 900));
    const QString Bert = NewGuid(), Carl = NewGuid();
    const auto Run = [&](const char *ACommand) {
        return AnswerMessageBox([&] {
            Type(*Form, ACommand);
            Form->btnSendClick();
        });
    };
    Form->btnEveryoneClick();
    Form->OpenPeerChat(Bert);

    // "/s" needs two chats; with two it splits, then switches between them.
    Form->CloseConvTab(1);
    EXPECT_EQ(Run("/s"), "Split screen needs two chats. Open a second chat first, then /s splits the screen.");
    Form->OpenPeerChat(Bert);
    ASSERT_TRUE(NamedChild<TUiIconButton>(*Form, "FHdrSplit")->isEnabled());
    Type(*Form, "/s");
    EXPECT_EQ(NamedChild<QListWidget>(*Form, "FSlashBox")->item(0)->text(), "/s\tSplit the screen");
    Form->btnSendClick();
    ASSERT_TRUE(Form->SplitVisible());
    const QString Active = Form->OpenConv().Key, Inactive = Form->SplitConvKey();
    Type(*Form, "/s");
    EXPECT_EQ(NamedChild<QListWidget>(*Form, "FSlashBox")->item(0)->text(), "/s\tSwitch to the other chat");
    Form->btnSendClick();
    EXPECT_EQ(Form->OpenConv().Key, Inactive);
    EXPECT_EQ(Form->SplitConvKey(), Active);

    // Alt+arrow (or Shift+arrow in an empty composer) towards the other chat swaps; away from it
    // the key is swallowed and nothing changes.
    QPlainTextEdit *Edit = NamedChild<QPlainTextEdit>(*Form, "edtMessage");
    const bool OtherLeft = NamedChild<TMessageList>(*Form, "lstSplit")->mapTo(Form.get(), QPoint()).x() <
                           Form->MessageList()->mapTo(Form.get(), QPoint()).x();
    const Qt::Key Away = OtherLeft ? Qt::Key_Right : Qt::Key_Left;
    const Qt::Key Towards = OtherLeft ? Qt::Key_Left : Qt::Key_Right;
    QTest::keyClick(Edit, Away, Qt::AltModifier);
    EXPECT_EQ(Form->OpenConv().Key, Inactive);
    QTest::keyClick(Edit, Towards, Qt::AltModifier);
    EXPECT_EQ(Form->OpenConv().Key, Active);
    QTest::keyClicks(Edit, "ab");
    QTest::keyClick(Edit, Qt::Key_Left, Qt::ShiftModifier);  // a text: Shift+Left selects in it
    QTest::keyClick(Edit, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(Form->OpenConv().Key, Active);
    Form->btnSplitClick();
    ASSERT_FALSE(Form->SplitVisible());

    // "/close" on the first tab warns; on another it closes that tab and opens Everyone.
    Form->OpenConversation(EveryoneKey);
    ASSERT_EQ(Form->SelectedTab(), 0);
    EXPECT_EQ(Run("/close"), "The Everyone tab cannot be closed.");
    EXPECT_EQ(Form->OpenTabs().size(), 2);
    Form->OpenPeerChat(Carl);
    Type(*Form, "/close");
    Form->btnSendClick();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(Form->OpenConv().Key, EveryoneKey);
    EXPECT_EQ(Form->OpenConvIndex(Carl), -1);
    EXPECT_EQ(Form->OpenTabs().size(), 2);

    // "/showmap" opens the map tab.
    Type(*Form, "/showmap");
    Form->btnSendClick();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(Form->ViewKey(), "local:map");
    Form->CloseLocalTab("local:map");

    // "/timesync" without an admin station on the net says why nothing can be measured.
    EXPECT_EQ(Run("/timesync"),
              "A time check is not available right now.\r\n\r\nNo station on the network holds the admin role, and "
              "the admin station is the reference a time check measures against.\r\n\r\nWait for an admin station "
              "to come on the net, or have one renamed to end in _admin.");

    // "/exit" closes the window.
    Type(*Form, "/exit");
    Form->btnSendClick();
    EXPECT_TRUE(AppClosing);
    EXPECT_FALSE(Form->isVisible());
}

TEST(SlashCommands, SizesFollowThePixelDensity)
{
    WriteAlarmSendAllowed(true);
    auto Form = MakeMainWindow(144, QSize(1800, 1350));
    Form->OpenPeerChat(NewGuid());
    EXPECT_EQ(NamedChild<TUiTagButton>(*Form, "FBtnPriority")->width(), 60);
    EXPECT_EQ(NamedChild<TUiIconButton>(*Form, "FBtnPlus")->width(), 54);
    Form->SetPriority(mpImportant);
    EXPECT_EQ(NamedChild<TUiTagButton>(*Form, "FBtnPriority")->width(), 156);
    Type(*Form, "/lo");
    QListWidget *Box = NamedChild<QListWidget>(*Form, "FSlashBox");
    ASSERT_TRUE(Box->isVisible());
    EXPECT_EQ(Box->visualItemRect(Box->item(0)).height(), 51);
    EXPECT_EQ(Box->height(), 3 * 51 + 6);
    EXPECT_GE(Box->width(), 480);
    // The "+" menu holds the poll.
    QStringList Plus;
    for (const QAction *Entry : NamedChild<QMenu>(*Form, "FPlusMenu")->actions())
        Plus << WithoutMnemonic(Entry->text());
    EXPECT_EQ(Plus, QStringList{"Poll..."});
    Restore(*Form);
    SetMainWindowPPI(96);  // as the other windows of this program are made
}

TEST(SlashCommands, ScreenshotOfTheListAndTheFlashTag)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KELVOR_SCREENSHOT_DIR")) << "no picture folder (scripts/screenshots)";
    auto Form = SlashCommandsMakeWindow();
    for (const auto &[Scheme, Name] : {std::pair{csMsDosGreen, "green"}, {csChat, "chat"}, {csBlackWhite, "bw"}}) {
        Form->ApplyColorScheme(Scheme);
        NamedChild<QPlainTextEdit>(*Form, "edtMessage")->setFocus();
        Type(*Form, "/");
        SlashCommandsScreenshot(Form.get(), QString("slash-all-%1").arg(Name));
        Type(*Form, "/lo");
        QTest::keyClick(NamedChild<QPlainTextEdit>(*Form, "edtMessage"), Qt::Key_Down);
        SlashCommandsScreenshot(Form.get(), QString("slash-lo-%1").arg(Name));
        Type(*Form, "/flash");
        QTest::keyClick(NamedChild<QPlainTextEdit>(*Form, "edtMessage"), Qt::Key_Return);
        Type(*Form, "Evacuate the north building");
        Form->RefreshModernUI();
        SlashCommandsScreenshot(Form.get(), QString("flash-tag-%1").arg(Name));
        Form->SetPriority(mpNormal);
    }
    Restore(*Form);
}

// The priority and "+" menus open inside the screen when the composer stands at its bottom: above
// their button where there is no room below it.
TEST(SlashCommands, PriorityAndPlusMenusOpenInsideTheScreen)
{
    auto Form = SlashCommandsMakeWindow();
    const QRect Avail = Form->screen()->availableGeometry();
    Form->resize(std::min(1024, Avail.width()), std::min(768, Avail.height()));
    QTest::qWait(30);
    Form->move(Avail.left(), Avail.bottom() + 1 - Form->frameGeometry().height());
    QTest::qWait(50);
    struct TCase
    {
        const char *Name;
        TUiIconButton *Button;
        QMenu *Menu;
        std::function<void()> Open;
    };
    const TCase Cases[] = {
        {"priority", NamedChild<TUiTagButton>(*Form, "FBtnPriority"), NamedChild<QMenu>(*Form, "FPriorityMenu"), [&] { Form->PriorityButtonClick(); }},
        {"plus", NamedChild<TUiIconButton>(*Form, "FBtnPlus"), NamedChild<QMenu>(*Form, "FPlusMenu"), [&] { Form->PlusButtonClick(); }},
    };
    for (const TCase &Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const QRect Button(Case.Button->mapToGlobal(QPoint()), Case.Button->size());
        ASSERT_TRUE(Avail.contains(Button)) << Button.y() << " " << Avail.bottom();
        Case.Open();
        QTest::qWait(30);
        ASSERT_TRUE(Case.Menu->isVisible());
        const QRect Menu = Case.Menu->geometry();
        EXPECT_TRUE(Avail.contains(Menu)) << Menu.top() << ".." << Menu.bottom() << " on " << Avail.bottom();
        EXPECT_TRUE(Menu.bottom() < Button.top() || Menu.top() > Button.bottom());  // beside it, not over it
        EXPECT_LE(std::abs(Menu.left() - Button.left()), 2);
        Case.Menu->close();
    }
}
