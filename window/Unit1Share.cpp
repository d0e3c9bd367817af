// Shared files in the main window: Send > "Share on the network" and its link gating, the
// Network files tab, the download-complete dialogs and their queue, the new-file mark, the
// swarm light and the swarm line of the status bar, and the window's 500 ms timer.

#include "window/Unit1.h"

#include "app/UActivityStrip.h"
#include "ui/ULocalTabs.h"
#include "ui/UMsgDlg.h"
#include "chat/UAudience.h"
#include "chat/UDataStore.h"
#include "net/UChatCore.h"
#include "share/UDownloadDoneDlg.h"
#include "share/UFileShare.h"
#include "share/UNetFilesDlg.h"
#include "share/UPublishFileDlg.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTimer>

// Connects the file sharing service to the window by two routes. Finished downloads arrive through
// a callback, are queued in FDoneNotices and shown one dialog at a time, waiting while the window
// is locked. Everything that merely shows a state (swarm light, new-file mark, transfer rates) is
// polled by the timer, which repaints on a change or for a blink. FNetFilesOpen links the tab to
// both: while it is set no download dialog appears, and opening, focusing or closing the tab
// clears the mark.
void TForm1::BuildShareActions()
{
    Publishafile1 = miSend->addAction("Share on the network", this, &TForm1::Publishafile1Click);
    Publishafile1->setObjectName("Publishafile1");
    Publishafile1->setEnabled(FCore.FileShare() != nullptr);
    miNetworkFiles = miSend->addAction("Shared on the network", this, &TForm1::miNetworkFilesClick);
    miNetworkFiles->setObjectName("miNetworkFiles");

    TLocalView View;
    View.Open = [this] { miNetworkFilesClick(); };
    View.Focus = [this](QWidget *AForm) {
        static_cast<TNetFilesForm *>(AForm)->FocusList();
        ClearNewFileMark();
    };
    View.Closed = [this] {
        FNetFilesOpen = false;
        ClearNewFileMark();
    };
    FLocalTabs->SetView(LocalNetFilesKey, View);

    FFlickerTimer = new QTimer(this);
    FFlickerTimer->setInterval(500);
    connect(FFlickerTimer, &QTimer::timeout, this, &TForm1::ShareFlickerTick);
    FFlickerTimer->start();

    if (TFileShare *Share = FCore.FileShare())
        Share->OnDownloadDone = [this](const QString &AFileName, const QString &APath, const QString &AFromName) {
            ShareDownloadDone(AFileName, APath, AFromName);
        };
    ApplyLinkGating();
}

void TForm1::ApplyLinkGating()
{
    // Remote assistance's part joins here with its subsystem.
    TFileShare *Share = FCore.FileShare();
    if (!Share)
        return;
    // The entry's state and caption are set on each call, whereas the gate decides separately
    // whether downloads are to be cancelled and whether there is a line to log; an empty line logs
    // nothing.
    const bool Off = SharingOff();
    if (Publishafile1) {
        Publishafile1->setEnabled(!Off);
        Publishafile1->setText(Off ? "Share on the network (off on a satellite link)" : "Share on the network");
    }
    bool CancelDownloads = false;
    const QString Line = FLinkGate.GateFileSharing(Off, CancelDownloads);
    if (CancelDownloads)
        Share->CancelAllDownloads();
    if (!Line.isEmpty())
        AddLog(Line);
}

void TForm1::Publishafile1Click()
{
    TFileShare *Share = FCore.FileShare();
    TChatEngine *Engine = FCore.Engine();
    if (!Share || !Engine || AppClosing)
        return;
    // The networks (when there are two or more) and the groups; the known stations as clients.
    QStringList GroupLines;
    QHash<QString, QString> Contacts;
    QStringList Groups;
    if (TChatDataStore *Store = FCore.Store()) {
        // A failed read is logged and publishing goes on with whatever was read, so the dialog
        // still opens.
        try {
            Store->GetGroups(Groups);
            Store->GetContacts(Contacts);
        } catch (const std::exception &E) {
            AddLog("Groups and contacts could not be read for publishing: " + QString::fromUtf8(E.what()));
        }
    }
    const TAudience Rule = Audience(Contacts);
    for (const QString &Net : Rule.NetworkChoices())
        GroupLines << Rule.Option({akNetwork, Net}).Caption;
    GroupLines += Groups;

    TPublishFileForm Dialog(this, GroupLines, Rule.Known(), Engine->MyGuid(), FBubbleBorderColorMine);
    // The dialog runs its own event loop, so the window may have begun to close in the meantime;
    // AppClosing is therefore tested again.
    if (Dialog.exec() != mrOk || AppClosing)
        return;
    QStringList Networks;
    // Until here Groups held the groups on offer. It is emptied to take the chosen ones; without
    // this the file would go to groups nobody ticked.
    Groups.clear();
    for (const QString &Line : Dialog.Groups()) {
        // Networks and groups come back from the dialog in one list of lines, and the prefix tells
        // them apart. The rest of a network line is its name, which is turned back into the
        // network's id.
        if (!Line.startsWith(AudienceNetworkPrefix)) {
            Groups << Line;
            continue;
        }
        const QString Net = Rule.NetworkOfName(Line.mid(AudienceNetworkPrefix.size()));
        if (!Net.isEmpty())
            Networks << Net;  // a network no longer known is dropped
    }
    const QString Path = Dialog.edtFile->text();
    QString Error;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QString FileId =
        Share->Publish(Path, Dialog.edtDesc->text(), Dialog.Everyone(), Groups, Dialog.Clients(), Error, Networks);
    QApplication::restoreOverrideCursor();
    // An empty id means failure, and Error then holds the reason shown below.
    if (!FileId.isEmpty())
        ShowInfo("Published: " + QFileInfo(Path).fileName() +
                 "\r\n\r\nIt is in Send > Shared on the network, where it can also be withdrawn.");
    else
        ShowError("The file was not published.\r\n\r\n" + Error);
}

void TForm1::RailFilesClick()
{
    CloseProfileCard();
    miNetworkFilesClick();
}

void TForm1::miNetworkFilesClick()
{
    TFileShare *Share = FCore.FileShare();
    TChatEngine *Engine = FCore.Engine();
    if (!Share || !Engine || !FLocalTabs || IsLocked() || AppClosing)
        return;
    const auto Create = [this, Share, Engine]() -> QWidget * {
        auto *Form = new TNetFilesForm(this, Share, Engine->MyGuid(), FBubbleBorderColorMine);
        Form->EmbedIn(nullptr);  // the local tabs give it its host
        return Form;
    };
    if (!FLocalTabs->EnsureForm(LocalNetFilesKey, Create))
        return;
    // Set after EnsureForm has given a form: if it were set on a refusal, ShareDownloadDone would
    // drop its notices with no tab there to show the result.
    FNetFilesOpen = true;
    ClearNewFileMark();
    FLocalTabs->Present(LocalNetFilesKey);  // in front, the tab row rebuilt, the window refreshed
}

void TForm1::ShareDownloadDone(const QString &AFileName, const QString &APath, const QString &AFromName)
{
    if (AppClosing || FNetFilesOpen)  // the open tab shows the result itself
        return;
    // Queued first, then shown, so a notice that cannot be shown now is kept rather than lost.
    FDoneNotices.append({AFileName, APath, AFromName});
    ShowDoneNotices();
}

void TForm1::ShowDoneNotices()
{
    // exec() below runs events, so a second download can finish while the first dialog is open.
    // Its call appends the notice and returns here; the outer loop finds it once the first dialog
    // closes, and dialogs do not stack.
    if (FShowingDoneNotice || IsLocked())
        return;  // the running loop, or the unlock, shows it
    FShowingDoneNotice = true;
    // Resets the flag on leaving the function, even by an exception; a flag left set would block
    // later notices for good.
    struct TClear
    {
        bool &Flag;
        ~TClear() { Flag = false; }
    } Clear{FShowingDoneNotice};
    // A lock that comes while a dialog is open keeps the rest for after unlocking.
    while (!FDoneNotices.isEmpty() && !AppClosing && !IsLocked()) {
        // Taken out by value before the dialog opens, because the queue may grow while it is open.
        const TDoneNotice Notice = FDoneNotices.takeFirst();
        TDownloadDoneForm Dialog(this, Notice.FileName, Notice.Path, Notice.FromName);
        Dialog.exec();
    }
}

void TForm1::ShowHeldBack()
{
    // Alarms first, then the alerts of new tasks.
    if (AppClosing)
        return;
    ShowQueuedAlarms();
    ShowTaskAlerts();  // tasks
    ShowDoneNotices();
}

void TForm1::ShareFlickerTick()
{
    if (AppClosing || !FUiReady)
        return;
    // Flips on each 500 ms tick, so a full blink of on and off takes one second.
    FFlickerOn = !FFlickerOn;
    if (!FUnreadConvKeys.isEmpty()) {  // their unread marks blink
        lstPeers->viewport()->update();
        lstGroups->viewport()->update();
    }
    GpsFlashTick();  // map and GPS: the flash after a new fix counts down
    TFileShare *Share = FCore.FileShare();
    const bool Lit = Share && Share->SwarmActive();
    if (Lit != FSwarmLit) {
        FSwarmLit = Lit;
        pbActivity->update();
    }
    QString Newest;
    const int Count = Share ? Share->UnseenFiles(Newest) : 0;
    // The tooltip is rebuilt when the count changes; with the count unchanged and above zero, just
    // the blinking mark is repainted.
    if (Count != FNewFileCount) {
        FNewFileCount = Count;
        if (Count == 1)
            pbActivity->setToolTip("New shared file: " + Newest + " - click to open Network files");
        else if (Count > 1)
            pbActivity->setToolTip(
                QString("%1 new shared files, the latest %2 - click to open Network files").arg(Count).arg(Newest));
        else
            pbActivity->setToolTip(QString());
        pbActivity->update();
    } else if (FNewFileCount > 0) {
        pbActivity->update();  // the mark flickers with FFlickerOn
    }
    UpdateSwarmStatus();
}

void TForm1::ClearNewFileMark()
{
    // The service's unseen files are cleared along with the window's count. If they stayed, the
    // next ShareFlickerTick would read them again and bring the mark back.
    if (TFileShare *Share = FCore.FileShare())
        Share->ClearUnseen();
    FNewFileCount = 0;
    if (pbActivity) {
        pbActivity->setToolTip(QString());
        pbActivity->update();
    }
}

void TForm1::UpdateSwarmStatus()
{
    TFileShare *Share = FCore.FileShare();
    // Six panels are required because the text goes into panel 4 and LayoutStatusPanels also sets
    // panel 5.
    if (AppClosing || !Share || stbStatus.size() < 6)
        return;
    int Downloads = 0, Sources = 0, Uploads = 0;
    qint64 Down = 0, Up = 0;
    Share->SwarmStatus(Downloads, Sources, Uploads, Down, Up);
    const quint64 Now = FTickCount ? FTickCount() : MonotonicMs();
    // The first call has no earlier reading and just stores one. The test for a later tick also
    // rules out a division by zero and an unsigned wrap-around.
    if (FSwarmLastTick != 0 && Now > FSwarmLastTick) {
        const double Dt = double(Now - FSwarmLastTick) / 1000.0;
        // Smoothed rate: 40 percent the newest measurement, 60 percent the previous rate. If the
        // total grew by 50,000 in 500 ms, that is 100,000 per second; with an old rate of 50,000
        // the result is 70,000.
        FSwarmDownRate = 0.4 * double(Down - FSwarmLastDown) / Dt + 0.6 * FSwarmDownRate;
        FSwarmUpRate = 0.4 * double(Up - FSwarmLastUp) / Dt + 0.6 * FSwarmUpRate;
    }
    FSwarmLastTick = Now;
    FSwarmLastDown = Down;
    FSwarmLastUp = Up;
    // Without this a rate would fade out over several ticks after the last transfer ended.
    if (Downloads == 0)
        FSwarmDownRate = 0;
    if (Uploads == 0)
        FSwarmUpRate = 0;
    FSwarmUploads = Uploads;
    const QString Text = SwarmStatusText(Downloads, Sources, Uploads, FSwarmDownRate, FSwarmUpRate);
    if (stbStatus[4].Text == Text)
        return;
    stbStatus[4].Text = Text;
    // Text width plus 20, but at least 120, before scaling: a text of 150 gives 170, one of 80
    // gives 120.
    FSwarmPanelW = std::max(ScaleValue(120), QFontMetrics(font()).horizontalAdvance(Text) + ScaleValue(20));
    LayoutStatusPanels();
}
