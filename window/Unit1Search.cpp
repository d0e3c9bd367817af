// Finding stored messages from the main window and jumping to one of them.

#include "window/Unit1.h"

#include "ui/UModernUIControls.h"
#include "ui/UMsgDlg.h"
#include "chat/USearchDlg.h"

// Runs the search dialog and, if a message was picked, opens its conversation and scrolls to it.
// The choice is copied out so that the dialog is destroyed before JumpToMessage changes the view.
void TForm1::miFindMessagesClick()
{
    QString Key;
    QString MsgId;
    {
        TSearchForm Dialog(this, FCore.Store(), QString());
        if (Dialog.exec() != mrOk)
            return;
        Key = Dialog.SelectedConvKey;
        MsgId = Dialog.SelectedMsgId;
    }
    if (!MsgId.isEmpty())
        JumpToMessage(Key, MsgId);
}

void TForm1::JumpToMessage(const QString &AKey, const QString &AMsgId)
{
    if (!ShowView(QString()))
        return;  // the view in front refused to be left
    if (AKey != FConvKey)
        OpenConversation(AKey);
    // The pinned filter goes off before the rebuild; otherwise an unpinned target would be missing
    // from the rows searched below.
    FShowPinnedOnly = false;
    FHdrPinned->SetChecked(false);
    RebuildMessageList();
    const QList<TChatMessageRow> &Rows = lstMessages->Rows();
    int Index = -1;
    for (int I = 0; I < Rows.size() && Index < 0; ++I)
        if (Rows.at(I).MsgId == AMsgId)
            Index = I;
    // Index counts in Rows(), but the list widget is what gets scrolled, so it must be valid there
    // too.
    if (Index < 0 || Index >= lstMessages->count()) {
        AddLog("That message is no longer in this conversation.");
        return;
    }
    lstMessages->setCurrentRow(Index);
    lstMessages->scrollToItem(lstMessages->item(Index), QAbstractItemView::PositionAtTop);
    lstMessages->viewport()->update();
}
