// What the operator does with a message of the open conversation: the pop-up menu (reply, copy,
// pin, the quick reactions, edit, delete) by right click or from the keyboard, left clicks on
// the action words of prompt rows and on files, the double click that pins, and the reply and
// edit bar above the composer. The menu's rules are UMessageActions'; the actions are the
// conversations'.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "ui/UMsgDlg.h"
#include "chat/UDataStore.h"
#include "chat/UMessageActions.h"
#include "chat/UPositionReport.h"
#include "link/ULinkBridge.h"
#include "platform/desktopopen.h"

#include <QClipboard>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

#include <algorithm>

namespace {

// The message list's mouse (pressed and released buttons, moves that may drag a Speech to text
// row, double clicks on its viewport) and the reply bar's resizing, which elides its caption anew.
class TMessageListMouse : public QObject
{
public:
    TMessageListMouse(TForm1 &AForm, QWidget *AReplyBar)
        : QObject(AForm.MessageList()), FForm(AForm), FReplyBar(AReplyBar)
    {
    }

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        if (AWatched == FReplyBar) {
            if (AEvent->type() == QEvent::Resize)
                FForm.ElideReplyCaption();
            return false;
        }
        if (AEvent->type() == QEvent::MouseButtonPress) {
            const auto *Mouse = static_cast<QMouseEvent *>(AEvent);
            FForm.LinkPart().LinkRowMouseDown(Mouse->button(), Mouse->position().toPoint());
        } else if (AEvent->type() == QEvent::MouseMove) {
            const auto *Mouse = static_cast<QMouseEvent *>(AEvent);
            if (FForm.LinkPart().LinkDragArmed() &&
                FForm.LinkPart().StartLinkDrag(Mouse->position().toPoint(), Mouse->buttons()))
                return true;
        } else if (AEvent->type() == QEvent::MouseButtonRelease) {
            const auto *Mouse = static_cast<QMouseEvent *>(AEvent);
            FForm.lstMessagesMouseUp(Mouse->button(), Mouse->position().toPoint());
        } else if (AEvent->type() == QEvent::MouseButtonDblClick) {
            const auto *Mouse = static_cast<QMouseEvent *>(AEvent);
            if (Mouse->button() == Qt::LeftButton)
                FForm.lstMessagesDblClick(Mouse->position().toPoint());
        }
        return false;
    }

private:
    TForm1 &FForm;
    QWidget *FReplyBar;  // its resizes elide the caption anew
};

}  // namespace

void TForm1::BuildMessageActions()
{
    pmMessage = new QMenu(this);
    pmMessage->setObjectName("pmMessage");
    miMsgReply = pmMessage->addAction(QStringLiteral("\u21A9 Reply"), this, &TForm1::miMsgReplyClick);
    miMsgReply->setObjectName("miMsgReply");
    miMsgCopy = pmMessage->addAction("Copy text", this, &TForm1::miMsgCopyClick);
    miMsgCopy->setObjectName("miMsgCopy");
    miMsgForward = pmMessage->addAction("Forward to...");  // its handler is the link part's
    miMsgForward->setObjectName("miMsgForward");
    miMsgForward->setVisible(false);
    miMsgPin = pmMessage->addAction("Pin message", this, &TForm1::miMsgPinClick);
    miMsgPin->setObjectName("miMsgPin");
    miMsgReactMenu = pmMessage->addMenu("React");
    miMsgReactMenu->setObjectName("miMsgReactMenu");
    QAction **const Reacts[] = {&miMsgReact1, &miMsgReact2, &miMsgReact3, &miMsgReact4, &miMsgReact5};
    for (int I = 0; I < QuickReactions().size(); ++I) {
        const QString Reaction = QuickReactions().at(I);
        *Reacts[I] = miMsgReactMenu->addAction(Reaction, this, [this, Reaction] { ReactToContextMessage(Reaction); });
        (*Reacts[I])->setObjectName(QString("miMsgReact%1").arg(I + 1));
    }
    pmMessage->addSeparator();
    miMsgEdit = pmMessage->addAction("Edit message", this, &TForm1::miMsgEditClick);
    miMsgEdit->setObjectName("miMsgEdit");
    miMsgDelete = pmMessage->addAction("Delete message", this, &TForm1::miMsgDeleteClick);
    miMsgDelete->setObjectName("miMsgDelete");

    pnlReplyBar->setFixedHeight(ScaleValue(32));
    lblReplyPreview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // long quotes do not widen the pane
    btnCancelReply = new QPushButton("X", pnlReplyBar);
    btnCancelReply->setObjectName("btnCancelReply");
    btnCancelReply->setAccessibleName("Cancel the reply or edit");
    // As wide as its letter needs: the preview beside it takes the rest of the bar.
    btnCancelReply->setFixedWidth(std::max(ScaleValue(32), btnCancelReply->fontMetrics().horizontalAdvance("X") + ScaleValue(16)));
    connect(btnCancelReply, &QPushButton::clicked, this, &TForm1::btnCancelReplyClick);
    pnlReplyBar->layout()->setContentsMargins(ScaleValue(6), 0, ScaleValue(6), 0);
    pnlReplyBar->layout()->addWidget(btnCancelReply);

    // The Menu key and Shift+F10 open the same menu for the message the keyboard is on. The
    // split pane's list has no menus, by keyboard as by mouse.
    lstMessages->OnRowMenuKey = [this](int AIndex, const QPoint &APos) { PopupMessageMenu(AIndex, APos); };

    auto *Mouse = new TMessageListMouse(*this, pnlReplyBar);
    lstMessages->viewport()->installEventFilter(Mouse);
    pnlReplyBar->installEventFilter(Mouse);
}

QRect TForm1::MessageItemRect(int AIndex) const
{
    return lstMessages->ItemRect(AIndex);
}

void TForm1::lstMessagesMouseUp(Qt::MouseButton AButton, const QPoint &APos)
{
    FocusComposer();
    const int Index = lstMessages->RowAt(APos);
    if (Index < 0 || Index >= lstMessages->Rows().size())
        return;
    if (AButton == Qt::RightButton)
        PopupMessageMenu(Index, APos);
    else if (AButton == Qt::LeftButton)
        MessageRowClick(Index, APos);
}

void TForm1::PopupMessageMenu(int AIndex, const QPoint &APos)
{
    const TChatMessageRow Row = lstMessages->Rows().at(AIndex);
    TChatDataStore *Store = FCore.Store();
    const bool Answered =
        Row.Direction == mdOutgoing && !Row.Deleted && Store && Store->HasLaterReplyTo(FConvKey, Row.MsgId);
    const TMessageMenuState State =
        MessageMenuState(Row, FConvKey, Answered, TLinkBridge::IsForwardableLinkRow(Row));
    if (!State.Opens)
        return;
    FContextRow = Row;
    FContextRowValid = true;
    miMsgReply->setEnabled(State.Reply);
    miMsgCopy->setEnabled(State.Copy);
    miMsgForward->setVisible(State.ForwardVisible);
    miMsgForward->setEnabled(State.Forward);
    miMsgPin->setText(State.PinCaption);
    miMsgPin->setEnabled(State.Pin);
    miMsgReactMenu->setEnabled(State.React);
    miMsgEdit->setEnabled(State.Edit);
    miMsgDelete->setEnabled(State.Delete);
    pmMessage->popup(lstMessages->viewport()->mapToGlobal(APos));
}

void TForm1::MessageRowClick(int AIndex, const QPoint &APos)
{
    const TChatMessageRow Row = lstMessages->Rows().at(AIndex);
    TConversationCore *Conv = FCore.Conversations();
    if (IsPromptRow(Row) && PromptIsOpen(Row)) {
        QRect First, Second;
        ActionButtonRects(Row, MessageItemRect(AIndex), FMessageView, First, Second);
        const bool OnFirst = First.contains(APos);
        if (!Conv || (!OnFirst && !Second.contains(APos)))
            return;  // elsewhere on the row: nothing
        QString Why;
        bool Done = true;
        switch (Row.Kind) {
        case mkResendPrompt:
            if (OnFirst)
                Conv->ResendMissed(Row.ConvKey, false);
            else
                Conv->DismissResend(Row.ConvKey);
            break;
        case mkKeyChange:
            Done = OnFirst ? Conv->AcceptKeyChangeRow(Row.ConvKey, Row.MsgId, Why)
                           : Conv->RefuseKeyChangeRow(Row.ConvKey, Row.MsgId, Why);
            break;
        case mkGroupRequest:
            if (OnFirst)
                AllowGroupRequest(Row);
            else
                DenyGroupRequest(Row);
            break;
        case mkText:
        case mkFile:
            break;
        }
        if (!Done)
            ShowError(Why);
        return;
    }
    if (MessageButtonClick(lstMessages, AIndex, APos))
        return;  // a button inside the bubble ("Seen")
    if (Row.Deleted)
        return;
    // A position report opens the map at its position.
    double Latitude = 0, Longitude = 0;
    if (TryGetMessagePosition(Row, Latitude, Longitude)) {
        ShowPositionOnMap(Latitude, Longitude);
        return;
    }
    if (Row.Kind != mkFile)
        return;
    // A picture opens; any other file is shown in its folder.
    if (IsImageFile(Row.FileName))
        OpenFileOrSay(Row.FilePath);
    else
        ShowFileInFolder(Row.FilePath);
}

void TForm1::lstMessagesDblClick(const QPoint &APos)
{
    const int Index = lstMessages->RowAt(APos);
    TConversationCore *Conv = FCore.Conversations();
    if (!Conv || Index < 0 || Index >= lstMessages->Rows().size())
        return;
    const TChatMessageRow &Row = lstMessages->Rows().at(Index);
    if (Row.Kind == mkResendPrompt)
        return;
    QString Why;
    Conv->TogglePinned(FConvKey, Row.MsgId, Why);  // a row not stored (gone meanwhile) stays as it is
}

void TForm1::miMsgReplyClick()
{
    if (!FContextRowValid)
        return;
    FReplyToMsgId = FContextRow.MsgId;
    FReplyToPreview = ReplyPreviewOf(FContextRow);
    FEditingMsgId.clear();
    ShowReplyBar(ReplyBarCaption(FContextRow));
    edtMessage->setFocus();
}

void TForm1::miMsgCopyClick()
{
    if (FContextRowValid)
        QGuiApplication::clipboard()->setText(FContextRow.Body);
}

void TForm1::miMsgPinClick()
{
    TConversationCore *Conv = FCore.Conversations();
    QString Why;
    if (FContextRowValid && Conv && !Conv->TogglePinned(FConvKey, FContextRow.MsgId, Why))
        ShowError(Why);
}

void TForm1::miMsgEditClick()
{
    if (!FContextRowValid)
        return;
    FEditingMsgId = FContextRow.MsgId;
    FReplyToMsgId.clear();
    FReplyToPreview.clear();
    edtMessage->setPlainText(FContextRow.Body);
    edtMessage->moveCursor(QTextCursor::End);
    ShowReplyBar("Editing message");
    edtMessage->setFocus();
}

void TForm1::miMsgDeleteClick()
{
    TConversationCore *Conv = FCore.Conversations();
    if (!FContextRowValid || !Conv || !AskYesNo("Delete this message?"))
        return;
    QString Why;
    if (!Conv->DeleteOwnMessage(OpenConv(), FContextRow.MsgId, Why))
        ShowError(Why);
}

void TForm1::ReactToContextMessage(const QString &AReaction)
{
    TConversationCore *Conv = FCore.Conversations();
    QString Why;
    if (FContextRowValid && Conv && !Conv->ReactToMessage(OpenConv(), FContextRow.MsgId, AReaction, Why))
        ShowError(Why);
}

void TForm1::ShowReplyBar(const QString &ACaption)
{
    FReplyBarCaption = ACaption;
    pnlReplyBar->show();
    ElideReplyCaption();
}

void TForm1::HideReplyBar()
{
    pnlReplyBar->hide();
    FReplyBarCaption.clear();
    lblReplyPreview->clear();
}

void TForm1::ElideReplyCaption()
{
    const int Width = std::max(0, lblReplyPreview->width());
    lblReplyPreview->setText(lblReplyPreview->fontMetrics().elidedText(FReplyBarCaption, Qt::ElideRight, Width));
    lblReplyPreview->setToolTip(FReplyBarCaption);
}

void TForm1::btnCancelReplyClick()
{
    FReplyToMsgId.clear();
    FReplyToPreview.clear();
    if (!FEditingMsgId.isEmpty()) {
        FEditingMsgId.clear();
        ClearComposer();  // the edited text is thrown away
    }
    HideReplyBar();
}

void TForm1::OpenFileOrSay(const QString &APath)
{
    if (APath.isEmpty() || !QFileInfo(APath).isFile()) {
        ShowError("That file is no longer at: " + APath);
        return;
    }
    OpenWithDesktop(APath);
}
