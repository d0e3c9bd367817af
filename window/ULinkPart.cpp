/*
 * Puts the companion link's questions on screen and forwards single link messages to a group or a
 * station, by menu command or by drag and drop. Build installs the callbacks on the bridge and the
 * link and an event filter on the list viewports; Close stops both and withdraws an open approval
 * question. A drag passes through LinkRowMouseDown, StartLinkDrag, eventFilter and
 * ConfirmLinkDrop, which hand on the pressed row and the targets allowed at that time. Both ways
 * of forwarding end in the bridge's ForwardLinkRow, whose reason for a refusal is shown as a
 * warning.
 */
#include "window/ULinkPart.h"

#include "window/UWindowHost.h"

#include "app/StationCore.h"

#include "chat/UConvKeys.h"
#include "chat/UConversationCore.h"
#include "link/UKelvorLink.h"
#include "link/ULinkBridge.h"
#include "link/UKelvorLinkDlg.h"
#include "link/ULinkForwardDlg.h"
#include "ui/UMsgDlg.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QToolTip>

#include <cstdlib>

const char LinkRowMimeType[] = "application/x-kelvor-link-row";

TLinkPart::TLinkPart(TWindowHost &AHost) : FHost(AHost)
{
}

void TLinkPart::Build()
{
    miKelvorLink = FHost.Menu(TMenuSlot::View)->addAction("Sonvaro link...", this, &TLinkPart::miKelvorLinkClick);
    miKelvorLink->setObjectName("miKelvorLink");
    connect(FHost.MenuItem(TMenuItem::MessageForward), &QAction::triggered, this, &TLinkPart::miMsgForwardClick);
    // Build sets this unconditionally, so a replacement through SetRunDrag has to come after
    // Build. The message list is the drag's source, which eventFilter compares against.
    FRunDrag = [this](QMimeData *AData) {
        auto *Drag = new QDrag(FHost.MessageList());
        Drag->setMimeData(AData);
        Drag->exec(Qt::CopyAction);
    };

    if (TLinkBridge *Bridge = FHost.Core().LinkBridge()) {
        Bridge->OnLinkCanAsk = [this] { return LinkCanAsk(); };
        Bridge->ModalOpen = [] { return QApplication::activeModalWidget() != nullptr; };
        // Like the link's own question it waits until the keyboard is still and comes up in front.
        Bridge->OnDfAsk = [this, Bridge](const QString &AQuestion, const QString &) {
            AskWhenStill(this, [this, Bridge, AQuestion] {
                FHost.BringToFront();
                Bridge->AnswerDfSuggestion(AskYesNo(AQuestion, amkQuestion, afUnasked));
            });
        };
    }
    if (TKelvorLink *Link = FHost.Core().Link()) {
        Link->OnAsk = [this](const QString &AQuestion, const QString &, quint32) { AskLinkApproval(AQuestion); };
        Link->OnAskGone = [this] { WithdrawLinkAsk(); };
    }

    // The drop targets: the lists' viewports take the drag's own data type only.
    for (QAbstractItemView *List : {static_cast<QAbstractItemView *>(FHost.PeerList()),
                                    static_cast<QAbstractItemView *>(FHost.GroupList()),
                                    static_cast<QAbstractItemView *>(FHost.ChatList())}) {
        if (!List)
            continue;
        List->setAcceptDrops(true);
        List->viewport()->setAcceptDrops(true);
        // Qt delivers drag events of an item view to its viewport, so the filter sits there and
        // DropList finds the list again from it.
        List->viewport()->installEventFilter(this);
    }
}

void TLinkPart::Close()
{
    if (TLinkBridge *Bridge = FHost.Core().LinkBridge())
        Bridge->StopLink();  // the DF question stops; posts are no longer taken
    if (TKelvorLink *Link = FHost.Core().Link()) {
        // The callbacks go before the withdrawal and Shutdown, so that neither can bring up a new
        // question in a closing window. OnLog is cleared last: what Shutdown logs still gets
        // through.
        Link->OnAsk = nullptr;
        Link->OnAskGone = nullptr;
        WithdrawLinkAsk();
        Link->Shutdown();
        Link->OnLog = nullptr;
    }
}

void TLinkPart::WithdrawLinkAsk()
{
    // The question is either still waiting its turn or already on screen, and both cases are
    // handled here. 0 means that none is waiting.
    DropUnasked(FLinkAskWaiting);
    FLinkAskWaiting = 0;
    if (FLinkAsk)
        FLinkAsk->Withdraw();
}

void TLinkPart::AskLinkApproval(const QString &AQuestion)
{
    DropUnasked(FLinkAskWaiting);  // one question of the link at a time: the newest
    FLinkAskWaiting = AskWhenStill(this, [this, AQuestion] {
        // The number is used up once the question's turn has come; kept, it would be passed to
        // DropUnasked later for a question that no longer waits.
        FLinkAskWaiting = 0;
        ShowLinkApproval(AQuestion);
    });
}

void TLinkPart::ShowLinkApproval(const QString &AQuestion)
{
    // The question comes up in front: the window is restored and raised (the window manager may
    // refuse to activate it).
    FHost.BringToFront();
    TAppMsgForm Box(AppMainForm(), AQuestion, amkQuestion, true, afUnasked);
    // exec runs its own event loop, so another approval question can come up while this one is
    // open. The earlier box is remembered and put back afterwards, and FLinkAsk never keeps
    // pointing at a finished box on the stack.
    const QPointer<TAppMsgForm> Outer = FLinkAsk;
    FLinkAsk = &Box;
    const int Result = Box.exec();
    FLinkAsk = Outer;
    // Withdrawn: its program disconnected, and the link no longer waits for this answer.
    if (Result == mrNone)
        return;
    // The link is fetched again because the event loop ran in between. Any result other than mrYes
    // and mrNone counts as a refusal.
    if (TKelvorLink *Link = FHost.Core().Link())
        Link->Answer(Result == mrYes);
}

bool TLinkPart::LinkCanAsk()
{
    // The keyboard is waited for by the question itself (AskWhenStill).
    return !AppClosing && !FHost.IsLocked();
}

void TLinkPart::miKelvorLinkClick()
{
    TKelvorLink *Link = FHost.Core().Link();
    TLinkBridge *Bridge = FHost.Core().LinkBridge();
    if (!Link || !Bridge) {
        ShowInfo("The Sonvaro link runs only in the Kelvor on the normal port. This copy was started with /port.");
        return;
    }
    // AppClosing is read after the dialog returns, since closing can begin while it is open.
    if (ShowLinkWindow(FHost.Window(), Link, Bridge->LinkTargets()) == mrYes && !AppClosing)
        FHost.OpenLinkChat();
}

void TLinkPart::miMsgForwardClick()
{
    TLinkBridge *Bridge = FHost.Core().LinkBridge();
    TChatMessageRow Row;
    if (!Bridge || !FHost.ContextRow(Row) || !TLinkBridge::IsForwardableLinkRow(Row))
        return;
    const QList<TLinkTarget> Targets = Bridge->LinkTargets();
    if (Targets.isEmpty()) {
        ShowInfo("There is nowhere to send it: this station is in no group, and no other station is online.");
        return;
    }
    TLinkTarget Target;
    QString Note;
    if (!ChooseLinkForwardTarget(FHost.Window(), Row.Body, Targets, Target, Note) || AppClosing)
        return;
    // Why stays empty when the bridge gives no reason; the failure then shows no message.
    QString Why;
    if (!Bridge->ForwardLinkRow(Row, Target, Note, Why) && !Why.isEmpty())
        ShowWarning(Why);
}

// ---- Dragging a text onto a group or a station

void TLinkPart::LinkRowMouseDown(Qt::MouseButton AButton, const QPoint &APos)
{
    // Each press first disarms, so a press with another button or on a row that can't be forwarded
    // leaves no earlier row ready to drag.
    FLinkDragArmed = false;
    if (AButton != Qt::LeftButton || FHost.OpenConv().Kind != ckNone || FHost.OpenConv().Key != SpeechToTextKey)
        return;
    const int Index = FHost.MessageList()->RowAt(APos);
    if (Index < 0 || Index >= FHost.MessageList()->Rows().size())
        return;
    const TChatMessageRow &Row = FHost.MessageList()->Rows().at(Index);
    if (!TLinkBridge::IsForwardableLinkRow(Row))
        return;
    // The row is copied, so changes to the message list during the drag don't alter what is sent.
    FLinkDragRow = Row;
    FLinkDragStart = APos;
    FLinkDragArmed = true;
}

bool TLinkPart::StartLinkDrag(const QPoint &APos, Qt::MouseButtons AButtons)
{
    // FLinkDragArmed isn't tested here: the caller has to check LinkDragArmed first, or an old row
    // and start point would be used.
    if (!(AButtons & Qt::LeftButton) || FHost.OpenConv().Kind != ckNone || FHost.OpenConv().Key != SpeechToTextKey) {
        FLinkDragArmed = false;
        return false;
    }
    const int Distance = QApplication::startDragDistance();
    // Each axis is measured by itself. With a distance of 10 and a press at (100, 100), a move to
    // (109, 109) is still a click, while (110, 100) starts the drag.
    if (std::abs(APos.x() - FLinkDragStart.x()) < Distance && std::abs(APos.y() - FLinkDragStart.y()) < Distance)
        return false;  // still a click
    // Disarmed before FRunDrag, which by default blocks until the drop, so that a further mouse
    // move can't start a second drag.
    FLinkDragArmed = false;
    TLinkBridge *Bridge = FHost.Core().LinkBridge();
    // The targets are fixed for the whole drag; without a bridge the list is empty and
    // LinkDropTargetAt finds nothing.
    FLinkDragTargets = Bridge ? Bridge->LinkTargets() : QList<TLinkTarget>();
    FHost.MessageList()->setToolTip(QString());
    QToolTip::hideText();
    auto *Data = new QMimeData;
    // The id only fills the data type: eventFilter checks the format and takes the row itself from
    // FLinkDragRow.
    Data->setData(LinkRowMimeType, FLinkDragRow.MsgId.toUtf8());
    // Ownership of Data passes to FRunDrag; the default gives it to QDrag, and a replacement has
    // to delete it itself.
    FRunDrag(Data);
    return true;
}

QWidget *TLinkPart::DropList(QObject *AViewport) const
{
    for (QAbstractItemView *List : {static_cast<QAbstractItemView *>(FHost.PeerList()),
                                    static_cast<QAbstractItemView *>(FHost.GroupList()),
                                    static_cast<QAbstractItemView *>(FHost.ChatList())})
        if (List && List->viewport() == AViewport)
            return List;
    return nullptr;
}

bool TLinkPart::LinkDropTargetAt(QWidget *AList, const QPoint &APos, TLinkTarget &ATarget) const
{
    TConversationCore *Conv = FHost.Core().Conversations();
    TLinkTarget Candidate;
    bool Found = false;
    if (AList == FHost.GroupList()) {
        if (QListWidgetItem *Item = FHost.GroupList()->itemAt(APos)) {
            Candidate = TLinkTarget{true, Item->text(), QString(), Item->text()};
            Found = true;
        }
    } else if (AList == FHost.PeerList()) {
        const QModelIndex Index = FHost.PeerList()->indexAt(APos);
        // The row number is used as an index into DisplayPeers, so the station list must show the
        // peers in that same order.
        if (Conv && Index.isValid() && Index.row() < Conv->DisplayPeers().size()) {
            const TPeerInfo &Peer = Conv->DisplayPeers().at(Index.row());
            Candidate = TLinkTarget{false, QString(), Peer.Guid, Peer.Name};
            Found = true;
        }
    } else if (AList == FHost.ChatList()) {
        const int Row = FHost.ChatListItemAt(APos.x(), APos.y());
        if (Row >= 0) {
            const TChatRowInfo &Info = FHost.ChatRows().at(Row);
            if (Info.Kind == crGroup) {
                Candidate = TLinkTarget{true, Info.Title, QString(), Info.Title};
                Found = true;
            } else if (Info.Kind == crPeer) {
                Candidate = TLinkTarget{false, QString(), Info.Key, Info.Title};
                Found = true;
            }
        }
    }
    if (!Found)
        return false;
    // Only a target that was allowed when the drag began.
    const QString Key = LinkTargetKey(Candidate);
    for (const TLinkTarget &Target : FLinkDragTargets)
        if (LinkTargetKey(Target) == Key) {
            // The stored target is returned, not the candidate built from the list's texts. A
            // group that appeared after the drag began matches no key and is refused.
            ATarget = Target;
            return true;
        }
    return false;
}

bool TLinkPart::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    const QEvent::Type Type = AEvent->type();
    if (Type != QEvent::DragEnter && Type != QEvent::DragMove && Type != QEvent::Drop)
        return false;
    // The cast holds for all three event types, because Qt derives the enter and move events from
    // QDropEvent.
    auto *Drop = static_cast<QDropEvent *>(AEvent);
    if (!Drop->mimeData() || !Drop->mimeData()->hasFormat(LinkRowMimeType))
        return false;
    QWidget *List = DropList(AWatched);
    TLinkTarget Target;
    const bool FromMessages = Drop->source() == FHost.MessageList() || !Drop->source();
    if (!List || !FromMessages || !LinkDropTargetAt(List, Drop->position().toPoint(), Target)) {
        // Qt sends no moves or drop to a widget that refused the enter event, so refusing here
        // would block the allowed rows further down the list.
        if (Type == QEvent::DragEnter)
            Drop->acceptProposedAction();  // entering the list: the lines under the pointer decide
        else
            Drop->ignore();
        // Returning true keeps the event from the list's own drag handling.
        return true;
    }
    Drop->acceptProposedAction();
    if (Type == QEvent::Drop) {
        // The question must not come up inside the drag-and-drop loop.
        const TChatMessageRow Row = FLinkDragRow;
        // Row and Target are captured by value, as the next press may overwrite FLinkDragRow. With
        // this as context, the call is dropped if the part is destroyed first.
        QTimer::singleShot(0, this, [this, Row, Target] {
            if (!AppClosing)
                ConfirmLinkDrop(Row, Target);
        });
    }
    return true;
}

void TLinkPart::ConfirmLinkDrop(const TChatMessageRow &ARow, const TLinkTarget &ATarget)
{
    // Only the question is cut to 300 characters; the whole row is forwarded.
    if (!AskYesNo("Send this Sonvaro message to " + LinkTargetCaption(ATarget) + "?\r\n\r\n" + ARow.Body.left(300),
                  amkQuestion) ||
        AppClosing)
        return;
    TLinkBridge *Bridge = FHost.Core().LinkBridge();
    QString Why;
    if (Bridge && !Bridge->ForwardLinkRow(ARow, ATarget, QString(), Why) && !Why.isEmpty())
        ShowWarning(Why);
}
