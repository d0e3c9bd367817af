// The main window's emergency wipe (asked, armed, run as the last step of the shutdown) and
// its Clean dialog over the station's stores.

#include "window/Unit1.h"

#include "app/UCleanDlg.h"
#include "app/UEmergencyWipe.h"
#include "app/UWipeDlg.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPlainTextEdit>

#include <cstdlib>
#include <exception>

// Offers the emergency wipe and the clean-up dialog in the menus and carries out both. A confirmed
// wipe deletes nothing at once: it notes the files, sets FWipeOnClose and closes the window, and
// WipeAtClose does the work when the shutdown calls it. The clean-up works while the program runs,
// with callbacks that bring the window's own state into line with the emptied stores.
void TForm1::StartWipeAndClean()
{
    miEmergencyWipe = miFile->addAction("Emergency wipe...", this, &TForm1::miEmergencyWipeClick);
    miEmergencyWipe->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete));
    miClean = miEdit->addAction("Clean up application...", this, &TForm1::miCleanClick);
}

void TForm1::miEmergencyWipeClick()
{
    StartEmergencyWipe();
}

void TForm1::StartEmergencyWipe()
{
    QStringList Files;
    if (!ConfirmEmergencyWipe(this, FCore.Store(), FCore.Settings().DownloadDir, Files,
                              [this](const QString &ALine) { AddLog(ALine); }))
        return;  // the lock screen takes its keys back by itself
    // Dropping the focus lets the focused widget handle its focus-out before the close starts.
    if (QWidget *Focus = QApplication::focusWidget())
        Focus->clearFocus();
    // Both fields are set before close(), which can run the shutdown before it returns, and
    // WipeAtClose reads them there.
    FWipeFiles = Files;
    FWipeOnClose = true;
    try {
        close();
    } catch (const std::exception &) {
        if (AppClosing)
            std::exit(0);  // the shutdown has begun and the wipe with it
        throw;
    }
}

void TForm1::WipeAtClose()
{
    // On an ordinary close the flag is unset and the data stays.
    if (FWipeOnClose)
        WipeAllData(FDataDir, FWipeFiles);
}

void TForm1::miCleanClick()
{
    // The form's callbacks hold this local by reference, which works because exec() returns only
    // when the dialog is done.
    TCleanUp Clean;
    Clean.Store = FCore.Store();
    Clean.Engine = FCore.Engine();
    Clean.DataDir = FDataDir;
    Clean.Settings = &FCore.AppliedSettings();
    Clean.OnLog = [this](const QString &ALine) { AddLog(ALine); };
    Clean.OnLogCleared = [this] { memLog->clear(); };
    Clean.OnSettingsReloaded = [this] {
        FCore.ApplyNetworkSettings(FCore.Settings());
        ApplySpellSetting();
    };
    Clean.OnLeaveColocation = [this] { miAloneAgainClick(); };
    Clean.OnGroupCount = [this] { return FCore.Conversations() ? FCore.Conversations()->GroupCount() : 0; };
    Clean.OnDeleteAllGroups = [this] { DeleteAllGroups(); };
    // Without a task store both callbacks stay unset; they check again inside because they run
    // later.
    if (FCore.Tasks()) {  // the tasks box: every task with its answers; templates stay
        Clean.OnTaskCount = [this] { return FCore.Tasks() ? FCore.Tasks()->TaskCount() : 0; };
        Clean.OnDeleteAllTasks = [this] {
            if (FCore.Tasks())
                FCore.Tasks()->ClearAll();
        };
    }
    // The open conversation and the unread marks are reset before the switch to the everyone view,
    // so that it finds no leftover rows or keys.
    Clean.OnChatsCleared = [this] {
        FAllRows.clear();
        FUnreadConvKeys.clear();
        FUnreadCounts.clear();
        FConvKind = ckNone;
        FConvKey.clear();
        FConvGroupName.clear();
        FConvNetId.clear();
        btnEveryoneClick();  // opens on an empty list
    };
    // The peer list is refreshed first, then the tab titles and messages that are shown from it.
    Clean.OnContactsCleared = [this] {
        if (TConversationCore *Conv = FCore.Conversations())
            Conv->RefreshPeerList();
        RefreshPeerTabTitles();
        RebuildMessageList();
    };
    TCleanForm Form(
        this, [&Clean](TCleanFacts &AFacts) { AFacts = Clean.Facts(); },
        [&Clean](TCleanTargets ATargets, QStringList &AReport) { Clean.Execute(ATargets, AReport); });
    Form.exec();
}
