/*
 * Lets the user publish files, browse the shared ones and hear of finished downloads, and keeps
 * the swarm display up to date. Build connects the menu items, the tab, the timer and the download
 * event, then applies the link gating. A finished download goes into a queue that one loop of
 * modal dialogs empties, unless the Network files tab is open. Independently, the timer polls the
 * file share twice a second and repaints only what needs it. Opening or focusing the tab clears
 * the mark that this polling sets.
 */
#include "window/USharesPart.h"

#include "window/UWindowHost.h"

#include "app/StationCore.h"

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
#include <QMenu>
#include <QTimer>

namespace {
// The item opens the publishing dialog: "..." says so.
const QString PublishItemCaption = QStringLiteral("Share on the network...");
}  // namespace

TSharesPart::TSharesPart(TWindowHost &AHost) : FHost(AHost)
{
}

void TSharesPart::Build()
{
    Publishafile1 = FHost.Menu(TMenuSlot::Send)->addAction(PublishItemCaption, this, &TSharesPart::Publishafile1Click);
    Publishafile1->setObjectName("Publishafile1");
    Publishafile1->setEnabled(FHost.Core().FileShare() != nullptr);
    miNetworkFiles = FHost.Menu(TMenuSlot::Send)->addAction("Shared on the network", this, &TSharesPart::miNetworkFilesClick);
    miNetworkFiles->setObjectName("miNetworkFiles");

    TLocalView View;
    View.Open = [this] { miNetworkFilesClick(); };
    // Focusing the tab counts as having seen the new files, so the mark goes out here as well as
    // on opening.
    View.Focus = [this](QWidget *AForm) {
        static_cast<TNetFilesForm *>(AForm)->FocusList();
        ClearNewFileMark();
    };
    View.Closed = [this] {
        // From here on finished downloads are announced by dialogs again; while the flag is set
        // ShareDownloadDone drops them.
        FNetFilesOpen = false;
        ClearNewFileMark();
    };
    FHost.LocalTabs()->SetView(LocalNetFilesKey, View);

    FFlickerTimer = new QTimer(this);
    FFlickerTimer->setInterval(500);
    connect(FFlickerTimer, &QTimer::timeout, this, &TSharesPart::ShareFlickerTick);
    FFlickerTimer->start();

    if (TFileShare *Share = FHost.Core().FileShare())
        Share->OnDownloadDone = [this](const QString &AFileName, const QString &APath, const QString &AFromName) {
            ShareDownloadDone(AFileName, APath, AFromName);
        };
    // The gating comes last because it changes the publish item made above. Without a file share
    // it returns at once and the item stays disabled.
    ApplyLinkGating();
}

void TSharesPart::ApplyLinkGating()
{
    TFileShare *Share = FHost.Core().FileShare();
    if (!Share)
        return;
    const bool Off = SharingOff();
    if (Publishafile1) {
        Publishafile1->setEnabled(!Off);
        Publishafile1->setText(Off ? "Share on the network (off on a satellite link)" : PublishItemCaption);
    }
    bool CancelDownloads = false;
    // GateFileSharing answers in two ways: through CancelDownloads, which starts as false, and
    // through the returned line, which is logged only when it is not empty.
    const QString Line = FLinkGate.GateFileSharing(Off, CancelDownloads);
    if (CancelDownloads)
        Share->CancelAllDownloads();
    if (!Line.isEmpty())
        FHost.AddLog(Line);
}

void TSharesPart::Publishafile1Click()
{
    StationCore &Core = FHost.Core();
    TFileShare *Share = Core.FileShare();
    TChatEngine *Engine = Core.Engine();
    if (!Share || !Engine || AppClosing)
        return;
    // The networks (when there are two or more) and the groups; the known stations as clients.
    QStringList GroupLines;
    QHash<QString, QString> Contacts;
    QStringList Groups;
    if (TChatDataStore *Store = Core.Store()) {
        // Groups and contacts are read in one try: if the groups fail, the contacts are not read
        // either, and the dialog still opens with what there is.
        try {
            Store->GetGroups(Groups);
            Store->GetContacts(Contacts);
        } catch (const std::exception &E) {
            FHost.AddLog("Groups and contacts could not be read for publishing: " + QString::fromUtf8(E.what()));
        }
    }
    const TAudience Rule = FHost.Audience(Contacts);
    // Network captions and group names share one list in the dialog. The prefix of a caption is
    // what tells the two apart when the selection comes back.
    for (const QString &Net : Rule.NetworkChoices())
        GroupLines << Rule.Option({akNetwork, Net}).Caption;
    GroupLines += Groups;

    TPublishFileForm Dialog(FHost.Window(), GroupLines, Rule.Known(), Engine->MyGuid(), FHost.AccentColor());
    // The dialog runs its own event loop, so closing may have begun in the meantime and is checked
    // again before anything is published.
    if (Dialog.exec() != mrOk || AppClosing)
        return;
    QStringList Networks;
    // The list held all groups for the dialog; from here on it collects only the chosen ones.
    Groups.clear();
    for (const QString &Line : Dialog.Groups()) {
        if (!Line.startsWith(AudienceNetworkPrefix)) {
            Groups << Line;
            continue;
        }
        // The prefix is cut off and the rest, the network's name, is turned back into the network
        // that Publish expects.
        const QString Net = Rule.NetworkOfName(Line.mid(AudienceNetworkPrefix.size()));
        if (!Net.isEmpty())
            Networks << Net;  // a network no longer known is dropped
    }
    const QString Path = Dialog.edtFile->text();
    QString Error;
    // Override cursors are stacked, so this one needs exactly one restore, made before either
    // message box opens.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QString FileId =
        Share->Publish(Path, Dialog.edtDesc->text(), Dialog.Everyone(), Groups, Dialog.Clients(), Error, Networks);
    QApplication::restoreOverrideCursor();
    if (!FileId.isEmpty())
        ShowInfo("Published: " + QFileInfo(Path).fileName() +
                 "\r\n\r\nIt is in Send > Shared on the network, where it can also be withdrawn.");
    else
        ShowError("The file was not published.\r\n\r\n" + Error);
}

void TSharesPart::RailFilesClick()
{
    FHost.CloseProfileCard();
    miNetworkFilesClick();
}

void TSharesPart::miNetworkFilesClick()
{
    TFileShare *Share = FHost.Core().FileShare();
    TChatEngine *Engine = FHost.Core().Engine();
    TLocalTabs *Tabs = FHost.LocalTabs();
    if (!Share || !Engine || !Tabs || FHost.IsLocked() || AppClosing)
        return;
    const auto Create = [this, Share, Engine]() -> QWidget * {
        auto *Form = new TNetFilesForm(FHost.Window(), Share, Engine->MyGuid(), FHost.AccentColor());
        Form->EmbedIn(nullptr);  // the local tabs give it its host
        return Form;
    };
    // Without a form nothing is marked as open, so downloads go on being announced by dialogs.
    if (!Tabs->EnsureForm(LocalNetFilesKey, Create))
        return;
    FNetFilesOpen = true;
    ClearNewFileMark();
    Tabs->Present(LocalNetFilesKey);  // in front, the tab row rebuilt, the window refreshed
}

void TSharesPart::ShareDownloadDone(const QString &AFileName, const QString &APath, const QString &AFromName)
{
    if (AppClosing || FNetFilesOpen)  // the open tab shows the result itself
        return;
    // The notice is queued even when it cannot be shown now: ShowDoneNotices then returns at once
    // and leaves it in the list.
    FDoneNotices.append({AFileName, APath, AFromName});
    ShowDoneNotices();
}

void TSharesPart::ShowDoneNotices()
{
    if (FShowingDoneNotice || FHost.IsLocked())
        return;  // the running loop, or the unlock, shows it
    FShowingDoneNotice = true;
    struct TClear
    {
        // The destructor resets the flag on every way out, an exception included. A flag left set
        // would block all later dialogs.
        bool &Flag;
        ~TClear() { Flag = false; }
    } Clear{FShowingDoneNotice};
    // A lock that comes while a dialog is open keeps the rest for after unlocking.
    while (!FDoneNotices.isEmpty() && !AppClosing && !FHost.IsLocked()) {
        // The notice leaves the queue before its dialog opens. If B and C finish while A is shown,
        // they are appended, their own calls return at the flag, and this loop shows B and then C.
        const TDoneNotice Notice = FDoneNotices.takeFirst();
        TDownloadDoneForm Dialog(FHost.Window(), Notice.FileName, Notice.Path, Notice.FromName);
        Dialog.exec();
    }
}

void TSharesPart::ShareFlickerTick()
{
    if (AppClosing || !FHost.UiReady())
        return;
    FHost.FlickerBeat();  // the unread marks and the GPS flash keep this beat too
    TActivityPaintBox *Strip = FHost.ActivityStrip();
    TFileShare *Share = FHost.Core().FileShare();
    const bool Lit = Share && Share->SwarmActive();
    // The strip is repainted for the light only when its state changes, not on every tick.
    if (Lit != FSwarmLit) {
        FSwarmLit = Lit;
        Strip->update();
    }
    QString Newest;
    const int Count = Share ? Share->UnseenFiles(Newest) : 0;
    if (Count != FNewFileCount) {
        FNewFileCount = Count;
        if (Count == 1)
            Strip->setToolTip("New shared file: " + Newest + " - click to open Network files");
        else if (Count > 1)
            Strip->setToolTip(
                QString("%1 new shared files, the latest %2 - click to open Network files").arg(Count).arg(Newest));
        else
            Strip->setToolTip(QString());
        Strip->update();
    } else if (FNewFileCount > 0) {
        Strip->update();  // the mark flickers with the window's FFlickerOn
    }
    UpdateSwarmStatus();
}

void TSharesPart::ClearNewFileMark()
{
    if (TFileShare *Share = FHost.Core().FileShare())
        Share->ClearUnseen();
    // The count is reset together with the file share's own marks; otherwise the tooltip and the
    // mark would wait for the next tick to disappear.
    FNewFileCount = 0;
    if (TActivityPaintBox *Strip = FHost.ActivityStrip()) {
        Strip->setToolTip(QString());
        Strip->update();
    }
}

void TSharesPart::UpdateSwarmStatus()
{
    TFileShare *Share = FHost.Core().FileShare();
    if (AppClosing || !Share)
        return;
    int Downloads = 0, Sources = 0, Uploads = 0;
    qint64 Down = 0, Up = 0;
    Share->SwarmStatus(Downloads, Sources, Uploads, Down, Up);
    const quint64 Now = FHost.TickCount();
    // The first call only stores the totals, as there is nothing yet to compare them with. A tick
    // that has not advanced is skipped too: it would divide by zero.
    if (FSwarmLastTick != 0 && Now > FSwarmLastTick) {
        const double Dt = double(Now - FSwarmLastTick) / 1000.0;
        // The rate is smoothed: the new measurement counts 0.4 and the old rate 0.6. If the total
        // grows by 500000 in 500 ms, the measurement is 1000000 a second; with an old rate of
        // 500000 the result is 400000 + 300000 = 700000.
        FSwarmDownRate = 0.4 * double(Down - FSwarmLastDown) / Dt + 0.6 * FSwarmDownRate;
        FSwarmUpRate = 0.4 * double(Up - FSwarmLastUp) / Dt + 0.6 * FSwarmUpRate;
    }
    FSwarmLastTick = Now;
    FSwarmLastDown = Down;
    FSwarmLastUp = Up;
    // Without this the smoothed rate would fade over many ticks after the last download has ended;
    // the same holds for the uploads below.
    if (Downloads == 0)
        FSwarmDownRate = 0;
    if (Uploads == 0)
        FSwarmUpRate = 0;
    FSwarmUploads = Uploads;
    const QString Text = SwarmStatusText(Downloads, Sources, Uploads, FSwarmDownRate, FSwarmUpRate);
    // An unchanged text ends the call here, which spares measuring and laying out the status bar
    // on every tick.
    if (FHost.StatusPanelText(4) == Text)
        return;
    FHost.SetStatusPanelText(4, Text);
    // The width is the text plus a margin of 20, but at least 120, both scaled. Unscaled, a text
    // of 150 gives 170 and one of 80 gives 120. It is stored before the layout call so that the
    // new value can be read there.
    FSwarmPanelW =
        std::max(FHost.ScaleValue(120), QFontMetrics(FHost.Window()->font()).horizontalAdvance(Text) + FHost.ScaleValue(20));
    FHost.LayoutStatusPanels();
}
