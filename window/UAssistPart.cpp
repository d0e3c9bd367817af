/*
 * Joins remote assistance to the main window: the menus that start or offer a session, the
 * handlers for requests from other stations, the stop bar for sessions served here, and the viewer
 * windows opened here. Build creates the menus and then hooks the handlers to the core's
 * TQuarnOut; Close unhooks the asking ones before shutting it down. Menu choices and accepted
 * invitations both end in WatchPeer, which allows one running viewer per station. FQuarnViewers
 * and FQuarnHidden together decide when a hidden program finally closes, and FMenuPeerGuid carries
 * the chosen station from a menu's opening to the click.
 */
#include "window/UAssistPart.h"

#include "window/UWindowHost.h"

#include "app/StationCore.h"

#include "assist/UQuarnClipboard.h"
#include "assist/UQuarnConsentDlg.h"
#include "assist/UQuarnOut.h"
#include "assist/UQuarnStopBar.h"
#include "assist/UQuarnViewer.h"
#include "assist/UQuarnWatch.h"
#include "assist/URemoteDeskClient.h"
#include "chat/UConversationCore.h"
#include "net/UChatCore.h"
#include "ui/UMenuMnemonics.h"
#include "ui/UModernUIControls.h"
#include "ui/UMsgDlg.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>

QWidget *MakeQuarnViewer(const TQuarnViewerStart &AStart)
{
    auto *Viewer = new TQuarnViewerForm(AStart.Engine, AStart.Peer, AStart.Token, AStart.Control, AStart.OnLog,
                                        AStart.OnSendFile);
    Viewer->OnClosed = AStart.OnClosed;
    return Viewer;
}

namespace {

// What the name Quarn-Out stands for, said on the rail item that opens it.
const QString QuarnHint = QStringLiteral(
    "Quarn-Out, Kelvor's remote assistance: watch another station's screen, or operate it with its operator's "
    "consent");

}  // namespace

// An ampersand in a menu caption marks the next letter as its mnemonic, so each is doubled: "R&D"
// becomes "R&&D" and shows as "R&D". Log lines and message texts use QuarnShownName without this
// step.
QString QuarnMenuName(const QString &AName)
{
    QString Name = QuarnShownName(AName);
    Name.replace(QLatin1Char('&'), QLatin1String("&&"));
    return Name;
}

namespace {

// The captions without a station's name: used when the menu is built, and put back by pmPeerPopup
// when the station cannot be used.
const char WatchCaption[] = "Watch along...";
const char ControlCaption[] = "Help (take control)...";
const char InviteCaption[] = "Invite to watch your screen";
const char AskHelpCaption[] = "Ask for help (let them take control)";

}  // namespace

TAssistPart::TAssistPart(TWindowHost &AHost) : FHost(AHost)
{
}

TAssistPart::~TAssistPart()
{
    FreeQuarnStopBar();
}

void TAssistPart::Build()
{
    // The main window can be hidden while viewers stay open, so Qt must not decide by itself when
    // the program ends. FCloseProgram therefore has to call quit itself, after the host has done
    // its closing work.
    QApplication::setQuitOnLastWindowClosed(false);
    FCloseProgram = [this] {
        FHost.CloseProgram();
        QCoreApplication::quit();
    };

    pmPeer = new QMenu(FHost.Window());
    pmPeer->setObjectName("pmPeer");
    miPeerWatch = pmPeer->addAction(WatchCaption, this, &TAssistPart::miPeerWatchClick);
    miPeerWatch->setObjectName("miPeerWatch");
    miPeerControl = pmPeer->addAction(ControlCaption, this, &TAssistPart::miPeerControlClick);
    miPeerControl->setObjectName("miPeerControl");
    miPeerSep1 = pmPeer->addSeparator();
    miPeerSep1->setObjectName("miPeerSep1");
    miPeerInvite = pmPeer->addAction(InviteCaption, this, &TAssistPart::miPeerInviteClick);
    miPeerInvite->setObjectName("miPeerInvite");
    miPeerAskHelp = pmPeer->addAction(AskHelpCaption, this, &TAssistPart::miPeerAskHelpClick);
    miPeerAskHelp->setObjectName("miPeerAskHelp");
    // Captions and enabled states are worked out at each opening, since a station's state can
    // change between two openings.
    connect(pmPeer, &QMenu::aboutToShow, this, &TAssistPart::pmPeerPopup);

    miQuarnOut = FHost.Menu(TMenuSlot::View)->addAction("Quarn-Out settings...", this, &TAssistPart::miQuarnModeClick);
    miQuarnOut->setObjectName("miQuarnOut");

    FRailQuarn = FHost.Rail()->AddItem(QString(QChar(0xE703)), "Q", QuarnHint,
                                            [this](QObject *) { RailQuarnClick(); });
    // Sets the header button for the conversation open right now; later changes need another call.
    UpdateHeaderButton();
    StartQuarnOut();
}

void TAssistPart::StartQuarnOut()
{
    const std::shared_ptr<TQuarnOut> Quarn = FHost.Core().QuarnOut();
    // Without remote assistance there is nothing to hook up; the menus exist all the same, and
    // pmPeerPopup shows them as not available.
    if (!Quarn)
        return;
    // Served sessions read and write this program's clipboard from their own threads: the
    // count is read as it stands, the text helpers do their work on this thread. The first
    // call starts the count here.
    QuarnClipboardSequence();
    FHost.Core().SetQuarnClipboard(QuarnClipboardSequence, GetClipboardText,
                                   [](const QString &AText) { SetClipboardText(AText); });
    // The handlers hold this guarded pointer by value and test it first: it turns null when the
    // window is destroyed, and a late call then does nothing.
    QPointer<QWidget> Form(FHost.Window());
    Quarn->OnLog = [Form, this](const QString &AText) {
        if (Form)
            FHost.AddLog(AText);
    };
    // A request that waited behind the lock screen is asked for the rest of its time.
    std::weak_ptr<TQuarnOut> Weak = Quarn;
    // The handler is stored inside the object it needs, so it holds only a weak pointer; a shared
    // one would be a cycle that keeps the object alive for good.
    Quarn->OnAsk = [this, Form, Weak](const QString &AGuid, const QString &AName, bool AControl) {
        // Locked for the whole call, so the object cannot go away while the question is on screen.
        // With no window, a closing program or no object left, the answer is a refusal.
        const std::shared_ptr<TQuarnOut> Self = Weak.lock();
        if (!Form || AppClosing || !Self)
            return rcDeny;
        return AskQuarnConsent(PeerName(AGuid, AName), AControl, Self->AskSecondsLeft());
    };
    // The request's time runs from its arrival: its question waits for a still keyboard for at
    // most a sixth of what is left, so most of the countdown stays for the answer.
    Quarn->OnAskWait = [Weak] {
        // With 30 seconds left, 30 * 1000 / 6 gives a wait of at most 5000 ms. The multiplication
        // comes first, so the integer division loses less than a millisecond.
        if (const std::shared_ptr<TQuarnOut> Self = Weak.lock())
            WaitForTurnToAsk(Self->AskSecondsLeft() * 1000 / 6);
    };
    Quarn->OnSession = [this, Form](const QString &AGuid, const QString &AName, bool AActive, bool AControl) {
        if (Form)
            HandleQuarnSession(AGuid, AName, AActive, AControl);
    };
    Quarn->OnInvited = [this, Form](const QString &AGuid, const QString &AName, const QString &AToken,
                                    bool AControl) {
        if (Form)
            HandleQuarnInvited(AGuid, AName, AToken, AControl);
    };
}

// The handlers that ask the operator something go first, so no new question can come from the
// shutdown. OnSession and OnLog stay set, but HandleQuarnSession ignores reports once AppClosing
// is set, so the stop bar is hidden here directly.
void TAssistPart::Close()
{
    if (const std::shared_ptr<TQuarnOut> Quarn = FHost.Core().QuarnOut()) {
        Quarn->OnAsk = nullptr;
        Quarn->OnAskWait = nullptr;
        Quarn->OnInvited = nullptr;
        Quarn->Shutdown();
    }
    HideQuarnStopBar();
}

// Hides the main window instead of closing it while viewers are open, and returns true when it did
// so. A second call while hidden returns false, as does a call with no viewer open, so the hiding
// happens once.
bool TAssistPart::HideForViewers()
{
    if (FQuarnViewers <= 0 || FQuarnHidden)
        return false;
    FQuarnHidden = true;
    FHost.Window()->hide();
    FHost.AddLog(QString("Kelvor hidden: %1 Quarn-Out window(s) still open. The program closes when the last "
                         "one is closed.")
                     .arg(FQuarnViewers));
    return true;
}

// Prefers the name the engine knows now over the one that came with the request, which serves when
// the engine is gone or does not know the station.
QString TAssistPart::PeerName(const QString &AGuid, const QString &AFallback) const
{
    TPeerInfo Peer;
    if (TChatEngine *Engine = FHost.Core().Engine(); Engine && Engine->TryGetPeer(AGuid, Peer))
        return QuarnShownName(Peer.Name);
    return QuarnShownName(AFallback);
}

// ---- sessions served here and invitations

void TAssistPart::HandleQuarnSession(const QString &AGuid, const QString &AName, bool AActive, bool AControl)
{
    if (AppClosing)
        return;
    // The bar's handlers copy this pointer and fetch the TQuarnOut anew at each click, so the bar
    // never keeps it alive. The core itself must outlive the bar.
    StationCore *Core = &FHost.Core();
    if (AActive) {
        // Each handler reaches the sessions only while remote assistance is still there.
        ShowQuarnStopBar(
            PeerName(AGuid, AName), AControl,
            [Core](bool AOn) {
                if (const std::shared_ptr<TQuarnOut> Quarn = Core->QuarnOut())
                    Quarn->SetShareAudio(AOn);
            },
            [Core] {
                if (const std::shared_ptr<TQuarnOut> Quarn = Core->QuarnOut())
                    Quarn->ViewOnlyAll();
            },
            [Core] {
                if (const std::shared_ptr<TQuarnOut> Quarn = Core->QuarnOut())
                    Quarn->StopAll();
            });
        return;
    }
    // One session has ended, but others may go on: if two stations were watching and one leaves,
    // Serving() still holds and the operator keeps the means to stop the other.
    const std::shared_ptr<TQuarnOut> Quarn = Core->QuarnOut();
    if (!Quarn || !Quarn->Serving())
        HideQuarnStopBar();  // else it stays for the session still served
}

void TAssistPart::HandleQuarnInvited(const QString &AGuid, const QString &AName, const QString &AToken,
                                     bool AControl)
{
    if (AppClosing)
        return;
    const QString Name = PeerName(AGuid, AName);
    QString Question;
    if (AControl) {
        FHost.AddLog("Quarn-Out: " + Name + " asks you for help (to operate their computer).");
        Question = Name + " asks you for help: you may operate their computer.\r\n\r\nHelp now?";
    } else {
        FHost.AddLog("Quarn-Out: " + Name + " invites you to watch their screen.");
        Question = Name + " invites you to watch their screen.\r\n\r\nWatch along now?";
    }
    // Another station asks: it waits until the keyboard is still, and no key typed before answers.
    AskYesNoWhenStill(this, Question, amkQuestion, [this, AGuid, AToken, AControl](bool AYes) {
        // The answer can come long after the question was raised, so closing is tested again here,
        // and WatchPeer looks the station up afresh. The token from the invitation goes along to
        // the viewer.
        if (AYes && !AppClosing)
            WatchPeer(AGuid, AToken, AControl);
    });
}

// ---- viewer windows

QWidget *TAssistPart::RunningViewer(const QString &AGuid) const
{
    // Finds a visible viewer for the station whose session is still going. Entries whose window
    // was deleted read as null and are passed over; station ids are compared without regard to
    // case.
    for (const TOpenViewer &Open : FViewers) {
        QWidget *Window = Open.Window.data();
        if (!Window || !Window->isVisible() || Open.Guid.compare(AGuid, Qt::CaseInsensitive) != 0)
            continue;
        // A window left open with a refusal or an ended session does not count.
        const auto *Viewer = dynamic_cast<const TQuarnViewerForm *>(Window);
        // A window that is not a TQuarnViewerForm has no session to look at, so being visible is
        // enough for it to count.
        if (Viewer && (!Viewer->Watch() || Viewer->Watch()->Finished()))
            continue;
        return Window;
    }
    return nullptr;
}

void TAssistPart::WatchPeer(const QString &AGuid, const QString &AToken, bool AControl)
{
    TChatEngine *Engine = FHost.Core().Engine();
    TQuarnViewerStart Start;
    // The lookup fills Start.Peer directly, so the viewer starts with the station's current data.
    if (!Engine || !Engine->TryGetPeer(AGuid, Start.Peer)) {
        ShowInfo("That station is not online any more.");
        return;
    }
    // One running session per station: the open window is brought forward, and the token and
    // control wish of this call are not used. A finished one does not stop a new viewer from
    // opening.
    if (QWidget *Open = RunningViewer(AGuid)) {
        FHost.AddLog("Quarn-Out: the session with " + QuarnShownName(Start.Peer.Name)
                     + " is already open - its window is shown.");
        // Restores the window if it was minimised; raising alone would not do that.
        Open->showNormal();
        Open->raise();
        Open->activateWindow();
        return;
    }
    QPointer<QWidget> Form(FHost.Window());
    Start.Engine = Engine;
    Start.Token = AToken;
    Start.Control = AControl;
    Start.OnLog = [Form, this](const QString &AText) {
        if (Form)
            FHost.AddLog(AText);
    };
    Start.OnSendFile = [this, Form, AGuid](const QString &APath) {
        if (Form)
            HandleViewerSendFile(AGuid, APath);
    };
    Start.OnClosed = [this, Form] {
        if (Form)
            HandleViewerClosed();
    };
    // The factory may be unset or may return null. Leaving before the count goes up keeps
    // FQuarnViewers right, since no OnClosed would follow to lower it.
    QWidget *Viewer = FMakeViewer ? FMakeViewer(Start) : nullptr;
    if (!Viewer)
        return;
    // Counted before the window is shown, so that even a viewer closed at once finds its own count
    // to take off in HandleViewerClosed.
    ++FQuarnViewers;
    FViewers.removeIf([](const TOpenViewer &AOpen) { return AOpen.Window.isNull(); });  // the closed ones
    FViewers << TOpenViewer{Viewer, AGuid};
    Viewer->show();  // not modal: several may be open at once
}

void TAssistPart::HandleViewerSendFile(const QString &AGuid, const QString &APath)
{
    if (AppClosing)
        return;
    TConversationCore *Conv = FHost.Core().Conversations();
    // Checked before the view changes, so a refused file leaves the operator where they were.
    if (Conv && Conv->FileSendRunning()) {
        ShowWarning("A file transfer is already in progress.");
        return;
    }
    // As if the operator had sent it in the chat with the watched station.
    if (!FHost.ShowView(QString()))
        return;
    // SendChatFile is given no station, so the watched station's chat has to be opened first.
    FHost.OpenPeerChat(AGuid);
    FHost.SendChatFile(APath);
}

void TAssistPart::HandleViewerClosed()
{
    // Each closed viewer takes one off. With two open and the main window hidden, the first close
    // leaves 1 and returns here; the second reaches 0 and goes on to close the program.
    --FQuarnViewers;
    if (FQuarnViewers > 0 || !FQuarnHidden)
        return;
    // The program closes as the hiding announced: FormClose runs (the database, the wipe at
    // close), then the event loop ends, after the viewer's own close has returned.
    FQuarnHidden = false;
    // With the count at zero and the flag cleared, HideForViewers returns false from now on, so
    // the coming close is not turned into another hiding.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Closing may have begun some other way before this queued call runs; it must not
            // start twice.
            if (!AppClosing && FCloseProgram)
                FCloseProgram();
        },
        Qt::QueuedConnection);
}

// ---- the station menu

bool TAssistPart::GetMenuPeer(TPeerInfo &APeer) const
{
    // Looked up at each use, because the station can go offline while its menu is open. False as
    // well when no menu has been opened yet.
    TChatEngine *Engine = FHost.Core().Engine();
    return !FMenuPeerGuid.isEmpty() && Engine && Engine->TryGetPeer(FMenuPeerGuid, APeer);
}

void TAssistPart::PopupPeerMenu(const QString &AGuid, const QPoint &AScreenPoint)
{
    if (AppClosing || AGuid.isEmpty())
        return;
    // Must be stored before popup, which emits aboutToShow and so runs pmPeerPopup, where this id
    // is read.
    FMenuPeerGuid = AGuid;
    pmPeer->popup(AScreenPoint);  // its captions are set as it opens
}

void TAssistPart::pmPeerPopup()
{
    QString Reason;
    TPeerInfo Peer;
    const std::shared_ptr<TQuarnOut> Quarn = FHost.Core().QuarnOut();
    // The first test that fails gives the reason, from the general to the particular. Their order
    // matters: Quarn must exist before it is asked, and Peer is filled by the third test before
    // the fourth reads it.
    if (!Quarn)
        Reason = "Not available";
    else if (!Quarn->CanUse())
        Reason = Quarn->WhyNot();
    else if (!GetMenuPeer(Peer))
        Reason = "Station not online";
    else if (!Peer.CanQuarnOut)
        Reason = "Not on that station (it needs Kelvor 1.9 or later and a link fast enough for remote assistance)";
    const bool Usable = Reason.isEmpty();
    for (QAction *Item : {miPeerWatch, miPeerControl, miPeerInvite, miPeerAskHelp})
        Item->setEnabled(Usable);
    if (!Usable) {
        // The reason is shown once, on the first item. The others get their plain captions back,
        // as they may still carry the name of a station from an earlier opening.
        miPeerWatch->setText(QString(WatchCaption) + "  (" + QuarnMenuName(Reason) + ")");
        miPeerControl->setText(ControlCaption);
        miPeerInvite->setText(InviteCaption);
        miPeerAskHelp->setText(AskHelpCaption);
        return;
    }
    const QString Name = QuarnMenuName(Peer.Name);
    miPeerWatch->setText("Watch along with " + Name + "...");
    miPeerControl->setText("Help " + Name + " (take control)...");
    miPeerInvite->setText("Invite " + Name + " to watch your screen");
    miPeerAskHelp->setText("Ask " + Name + " for help (let them take control)");
}

void TAssistPart::miPeerWatchClick()
{
    // An empty token marks a session started from here; only an accepted invitation brings one.
    WatchPeer(FMenuPeerGuid, QString(), false);
}

void TAssistPart::miPeerControlClick()
{
    WatchPeer(FMenuPeerGuid, QString(), true);
}

void TAssistPart::miPeerInviteClick()
{
    InviteMenuPeer(false);
}

void TAssistPart::miPeerAskHelpClick()
{
    InviteMenuPeer(true);
}

// The opposite direction to WatchPeer: the other station is asked to look at, or with AControl to
// operate, this computer. If the station has left since the menu opened, nothing is sent or
// logged.
void TAssistPart::InviteMenuPeer(bool AControl)
{
    TPeerInfo Peer;
    const std::shared_ptr<TQuarnOut> Quarn = FHost.Core().QuarnOut();
    if (!Quarn || !GetMenuPeer(Peer))
        return;
    Quarn->Invite(Peer.Guid, AControl);
    const QString Name = QuarnShownName(Peer.Name);
    if (AControl) {
        FHost.AddLog("Quarn-Out: asked " + Name + " for help (may operate this computer).");
        FHost.ShowNotice("Quarn-Out",
                         Name + " has been asked to help you. They can operate this computer once they accept; the "
                                "red bar at the top has END.",
                         false);
    } else {
        FHost.AddLog("Quarn-Out: invited " + Name + " to watch this screen.");
        FHost.ShowNotice("Quarn-Out", Name + " has been invited to watch your screen.", false);
    }
}

void TAssistPart::miQuarnModeClick()
{
    FHost.ShowSettingsTab(true);
}

void TAssistPart::HdrQuarnClick()
{
    if (FHost.OpenConv().Kind != ckPeer || !FHost.HeaderButton(THeaderButton::Quarn))
        return;
    // For a ckPeer conversation the key is the station's id. The point (0, height) is the button's
    // lower left corner, so the menu opens right below it.
    PopupPeerMenu(FHost.OpenConv().Key, FHost.HeaderButton(THeaderButton::Quarn)->mapToGlobal(QPoint(0, FHost.HeaderButton(THeaderButton::Quarn)->height())));
}

void TAssistPart::UpdateHeaderButton()
{
    // Shows or hides the button's parent, not the button, so whatever else sits in that parent
    // goes with it.
    if (FHost.HeaderButton(THeaderButton::Quarn) && FHost.HeaderButton(THeaderButton::Quarn)->parentWidget())
        FHost.HeaderButton(THeaderButton::Quarn)->parentWidget()->setVisible(FHost.OpenConv().Kind == ckPeer);
}

// ---- the rail's station menu

void TAssistPart::RailQuarnClick()
{
    FHost.CloseProfileCard();
    // Created at the first click and reused; its entries are rebuilt each time from the stations
    // known at that moment.
    if (!FQuarnMenu) {
        FQuarnMenu = new QMenu(FHost.Window());
        FQuarnMenu->setObjectName("FQuarnMenu");
    }
    // Entries and ids are emptied together, since each entry finds its station by its position in
    // FQuarnMenuGuids.
    FQuarnMenu->clear();
    FQuarnMenuGuids.clear();
    // What choosing a station does, above the bare names.
    QAction *Heading = FQuarnMenu->addAction(QStringLiteral("Watch or help another station:"));
    Heading->setEnabled(false);
    Heading->setProperty(MenuHeadingProperty, true);  // it is read, never chosen: no keyboard letter
    for (const TPeerInfo &Peer : FHost.Peers()) {
        QString Caption = QuarnMenuName(Peer.Name);
        // Such a station can still be chosen; the menu that follows then gives the reason, with
        // its items disabled.
        if (!Peer.CanQuarnOut)
            Caption += "  (no Quarn-Out there)";
        QAction *Item = FQuarnMenu->addAction(Caption);
        // The size before the append is this station's index: 0 for the first, 1 for the second.
        // The heading above carries no data and does not shift the count.
        Item->setData(int(FQuarnMenuGuids.size()));
        FQuarnMenuGuids.append(Peer.Guid);
        connect(Item, &QAction::triggered, this, [this, Item] { QuarnMenuStationClick(Item); });
    }
    if (FQuarnMenuGuids.isEmpty())
        FQuarnMenu->addAction("No other station online")->setEnabled(false);
    FQuarnMenu->addSeparator();
    // Text and enabled state are taken from the View menu's item, so the two entries agree.
    QAction *Settings = FQuarnMenu->addAction(miQuarnOut->text(), this, &TAssistPart::miQuarnModeClick);
    Settings->setEnabled(miQuarnOut->isEnabled());
    const QRect Item = FHost.Rail()->ItemScreenRect(FRailQuarn);
    // QRect::right() is the last column inside the rectangle: an item at left 0 and 48 wide has
    // right() 47, so the menu starts at 48, just beside it.
    FQuarnMenu->popup(QPoint(Item.right() + 1, Item.top()));
}

void TAssistPart::QuarnMenuStationClick(QAction *AItem)
{
    bool Ok = false;
    // Ok stays false for a null action and for an entry without a number; the range test then
    // protects the list access.
    const int Tag = AItem ? AItem->data().toInt(&Ok) : -1;
    if (!Ok || Tag < 0 || Tag >= FQuarnMenuGuids.size())
        return;
    FMenuPeerGuid = FQuarnMenuGuids.at(Tag);
    const QRect Item = FHost.Rail()->ItemScreenRect(FRailQuarn);
    // Copied for the queued call, which must open the menu for this station even if the member has
    // changed by then.
    const QString Guid = FMenuPeerGuid;
    // After the rail's menu has closed.
    QMetaObject::invokeMethod(
        this,
        [this, Guid, Item] {
            if (!AppClosing)
                PopupPeerMenu(Guid, QPoint(Item.right() + 1, Item.top()));
        },
        Qt::QueuedConnection);
}

// The list is emptied before the first window closes, so nothing that runs during a close can
// alter the list being walked. Each close still reports through OnClosed, which lowers the count.
void TAssistPart::CloseViewers()
{
    // A closed viewer may wait for its deletion: it is not closed (and counted off) again.
    for (const TOpenViewer &Open : std::exchange(FViewers, {}))
        if (Open.Window && Open.Window->isVisible())
            Open.Window->close();
}
