// The main window's chat list: the rows of the Chats page (rooms, the Speech to text chat, groups,
// stations online) with their previews and unread counts, the search box that filters them, and
// opening a row's conversation. Texts and geometry are UChatRows'.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "ui/UModernUIDraw.h"
#include "ui/UOwnerDrawDelegate.h"
#include "chat/UConversationCore.h"
#include "chat/UDataStore.h"
#include "chat/UMessageLayout.h"
#include "chat/UPositionReport.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

namespace {

// Hands a widget's events to the window; AHandle returns true for an event it swallowed.
class TEventHook : public QObject
{
public:
    TEventHook(QObject *AParent, std::function<bool(QEvent *)> AHandle)
        : QObject(AParent), FHandle(std::move(AHandle))
    {
    }

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        return FHandle(AEvent) || QObject::eventFilter(AWatched, AEvent);
    }

private:
    std::function<bool(QEvent *)> FHandle;
};

bool IsEnter(const QKeyEvent *AEvent)
{
    return AEvent->key() == Qt::Key_Return || AEvent->key() == Qt::Key_Enter;
}

}  // namespace

void TForm1::BuildChatList()
{
    FChatList->setAccessibleName("Chats");
    FChatList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FChatList->setUniformItemSizes(true);
    FChatList->setItemDelegate(new TOwnerDrawDelegate(
        FChatList,
        [this](QPainter &ACanvas, int AIndex, const QStyleOptionViewItem &AOption) {
            ChatListDrawItem(ACanvas, AIndex, AOption);
        },
        [this](int) { return ScaleValue(62); }));
    FChatList->viewport()->installEventFilter(new TEventHook(FChatList, [this](QEvent *AEvent) {
        if (AEvent->type() == QEvent::MouseMove)
            ChatListMouseMove(static_cast<QMouseEvent *>(AEvent)->position().toPoint());
        else if (AEvent->type() == QEvent::Leave)
            ChatListMouseLeave();
        else if (AEvent->type() == QEvent::MouseButtonRelease) {
            const auto *Mouse = static_cast<QMouseEvent *>(AEvent);
            ChatListMouseUp(Mouse->button(), Mouse->position().toPoint());
        }
        return false;
    }));
    FChatList->installEventFilter(new TEventHook(FChatList, [this](QEvent *AEvent) {
        if (AEvent->type() == QEvent::ContextMenu)
            return ChatListContextKey(static_cast<QContextMenuEvent *>(AEvent));
        return AEvent->type() == QEvent::KeyPress && ChatListKeyDown(static_cast<QKeyEvent *>(AEvent));
    }));
    FSearchEdit->installEventFilter(new TEventHook(FSearchEdit, [this](QEvent *AEvent) {
        return AEvent->type() == QEvent::KeyPress && SearchEditKeyDown(static_cast<QKeyEvent *>(AEvent));
    }));
    connect(FSearchEdit, &QLineEdit::textChanged, this, [this] { SearchEditChange(); });
    if (TConversationCore *Conv = FCore.Conversations())
        Conv->OnPreviewDropped = [this](const QString &AKey) {
            if (!AppClosing)
                DropPreview(AKey);
        };
    RebuildChatList(true);
}

void TForm1::RebuildChatList(bool AForce)
{
    if (!FUiReady || AppClosing || !FCore.Engine())
        return;
    const QString Filter = FSearchEdit->text().trimmed();
    QList<TChatRowInfo> Rows;
    const auto Add = [&Rows, &Filter](TChatRowKind AKind, const QString &AKey, const QString &ATitle,
                                      const TPeerInfo &APeer = TPeerInfo()) {
        if (ChatRowMatches(ATitle, Filter))
            Rows.append(TChatRowInfo{AKind, AKey, ATitle, APeer});
    };
    Add(crRoom, EveryoneKey, "Everyone");
    QStringList NetIds = FCore.NetworkIds();
    NetIds.removeAll(QString());
    if (NetIds.size() >= 2)
        for (const QString &Id : std::as_const(NetIds))
            Add(crRoom, "network:" + Id, FCore.Networks().RoomTitle("network:" + Id));
    if (OpenConvIndex(SpeechToTextKey) >= 0 || GetPreview(SpeechToTextKey).Has)
        Add(crLink, SpeechToTextKey, "Speech to text");
    for (int I = 0; I < lstGroups->count(); ++I)
        Add(crGroup, "group:" + lstGroups->item(I)->text(), lstGroups->item(I)->text());
    const TConversationCore *Conv = FCore.Conversations();
    if (Conv)
        for (const TPeerInfo &Peer : Conv->DisplayPeers())
            if (!Conv->IsOwnGuid(Peer.Guid))
                Add(crPeer, Peer.Guid, Peer.Name, Peer);

    const QString Sig = ChatRowSignature(Rows);
    FChatRows = Rows;
    if (AForce || Sig != FChatListSig || FChatList->count() != Rows.size()) {
        FChatListSig = Sig;
        const int Top = FChatList->indexAt(QPoint(0, 0)).row();
        FChatList->setUpdatesEnabled(false);
        FChatList->clear();
        for (const TChatRowInfo &Row : std::as_const(Rows))
            FChatList->addItem(Row.Title);
        FChatList->setUpdatesEnabled(true);
        if (Top > 0 && Top < FChatList->count())
            FChatList->scrollToItem(FChatList->item(Top), QAbstractItemView::PositionAtTop);
        int Open = -1;
        for (int I = 0; I < Rows.size() && Open < 0; ++I)
            if (Rows[I].Key == FConvKey)
                Open = I;
        FChatList->setCurrentRow(Open);
        if (Open < 0)
            FChatList->clearSelection();
        FChatPaintSig.clear();
    }

    QString Paint = FConvKey + QChar(2) + QString::number(FChatHover) + QChar(2) +
                    (Conv ? Conv->TypingPeerGuid() : QString()) + QChar(2);
    for (const TChatRowInfo &Row : std::as_const(Rows)) {
        Paint += QString::number(UnreadCount(Row.Key)) + ',';
        if (Row.Kind == crPeer) {
            const TPeerInfo &P = Row.Peer;
            for (const QString &Part : {QString::number(int(P.Status)), QString::number(P.LatencyMs),
                                        QString::number(int(P.Icon)), P.ColocationId, P.IP, P.KelvorVersion})
                Paint += Part + ',';
        }
        if (Conv && Conv->HasLateArrow(Row.Key))  // the arrow comes and goes with the late marks
            Paint += '^';
        Paint += QString::number(GetPreview(Row.Key).When, 'g', 17) + QChar(1);
    }
    if (Paint != FChatPaintSig) {
        FChatPaintSig = Paint;
        FChatList->viewport()->update();
    }
}

TChatPreview TForm1::GetPreview(const QString &AKey)
{
    if (const auto Cached = FPreviews.constFind(AKey); Cached != FPreviews.constEnd())
        return *Cached;
    TChatPreview Preview;
    if (TChatDataStore *Store = FCore.Store()) {
        try {
            TChatMessageRow Row;
            if (Store->GetLastMessageRow(AKey, Row))
                Preview = PreviewFromRow(Row);
        } catch (...) {
            AddLog("The last message of a chat could not be read: " + ExceptionText(std::current_exception()));
        }
    }
    FPreviews.insert(AKey, Preview);
    return Preview;
}

TChatPreview TForm1::PreviewFromRow(const TChatMessageRow &ARow) const
{
    TChatPreview Preview;
    Preview.Has = true;
    Preview.When = MessageDisplayTime(ARow);
    Preview.Outgoing = ARow.Direction == mdOutgoing;
    Preview.Sender = IsSystemRow(ARow) ? QString() : ARow.PeerName;
    double Latitude = 0, Longitude = 0;
    if (ARow.Deleted)
        Preview.Text = "(message deleted)";
    else if (ARow.Kind != mkFile)
        Preview.Text = PreviewBodyText(ARow.Body);
    else if (TryGetMessagePosition(ARow, Latitude, Longitude))
        Preview.Text = "Position report";
    else
        Preview.Text = (IsImageFile(ARow.FileName) ? "Photo: " : "File: ") + ARow.FileName;
    Preview.Text = Preview.Text.left(ChatPreviewMaxChars);
    return Preview;
}

void TForm1::UpdatePreviewFromRows(const QString &AKey, const QList<TChatMessageRow> &ARows)
{
    TChatPreview Preview;
    for (auto Row = ARows.crbegin(); Row != ARows.crend(); ++Row)
        if (Row->Kind == mkText || Row->Kind == mkFile) {
            Preview = PreviewFromRow(*Row);
            break;
        }
    FPreviews.insert(AKey, Preview);
    if (FUiReady)
        FChatList->viewport()->update();
}

void TForm1::DropPreview(const QString &AKey)
{
    FPreviews.remove(AKey);
    if (FUiReady)
        FChatList->viewport()->update();
}

TChatRowFacts TForm1::ChatRowFacts(const TChatRowInfo &ARow)
{
    TChatRowFacts Facts;
    Facts.Preview = GetPreview(ARow.Key);
    Facts.Unread = UnreadCount(ARow.Key);
    const TConversationCore *Conv = FCore.Conversations();
    if (!Conv)
        return Facts;
    Facts.LateArrow = Conv->HasLateArrow(ARow.Key);
    switch (ARow.Kind) {
    case crRoom:
        Facts.RoomTitle = ARow.Title;
        break;
    case crLink:
        break;
    case crGroup:
        Facts.GroupMembers = std::max(Conv->GroupMemberCount(ARow.Title), 0);
        Facts.GroupRole = Conv->GroupRole(ARow.Title);
        break;
    case crPeer:
        Facts.Typing = !ARow.Key.isEmpty() && ARow.Key == Conv->TypingPeerGuid();
        Facts.Subtitle = Conv->PeerSubtitle(ARow.Peer);
        Facts.VersionMark = Conv->PeerVersionMark(ARow.Peer);
        break;
    }
    return Facts;
}

QString TForm1::ChatRowHint(int AIndex)
{
    if (AIndex < 0 || AIndex >= FChatRows.size())
        return QString();
    const TChatRowInfo &Row = FChatRows.at(AIndex);
    TChatRowFacts Facts = ChatRowFacts(Row);
    if (Row.Kind == crGroup)
        Facts.GroupMembersText = GroupMembersText(Row.Title);
    return ::ChatRowHint(Row, Facts);
}

void TForm1::ChatListDrawItem(QPainter &ACanvas, int AIndex, const QStyleOptionViewItem &AOption)
{
    ACanvas.fillRect(AOption.rect, ToQColor(UiColors.Panel));
    if (AppClosing || !FUiReady || AIndex < 0 || AIndex >= FChatRows.size())
        return;
    const TChatRowInfo &Row = FChatRows.at(AIndex);
    TChatRowMark Mark = cmNone;
    if (Row.Key == FConvKey)
        Mark = cmOpen;
    else if (AIndex == FChatHover)
        Mark = cmHover;
    else if ((AOption.state & QStyle::State_Selected) && FChatList->hasFocus())
        Mark = cmFocus;
    const TColor Tint = Row.Kind == crRoom ? RoomTint() : Row.Kind == crLink ? LinkChatTint() : clNone;
    DrawChatRow(ACanvas, AOption.rect, Row, ChatRowFacts(Row), Mark, Tint, FMessageView.LocalNowTime(), CurrentPPI());
    // The keyboard's row, in every style and also on the open chat's row: the ring the window's
    // own controls draw around what has the focus.
    if ((AOption.state & QStyle::State_HasFocus) && FChatList->hasFocus()) {
        const int Inset = ScaleValue(2);
        DrawRoundRect(ACanvas, AOption.rect.adjusted(Inset, Inset, -Inset, -Inset), ScaleValue(6), clNone, UiColors.Text,
                      std::max(2, ScaleValue(2)));
    }
}

int TForm1::ChatListItemAt(int AX, int AY) const
{
    const QModelIndex Index = FChatList->indexAt(QPoint(AX, AY));
    return Index.isValid() && Index.row() < FChatRows.size() ? Index.row() : -1;
}

void TForm1::ChatListMouseMove(const QPoint &APos)
{
    const int Row = ChatListItemAt(APos.x(), APos.y());
    if (Row == FChatHover)
        return;
    FChatHover = Row;
    FChatList->setToolTip(ChatRowHint(Row));
    QToolTip::hideText();  // the next hint shows the new row's
    FChatList->viewport()->update();
}

void TForm1::ChatListMouseLeave()
{
    if (FChatHover == -1)
        return;
    FChatHover = -1;
    FChatList->viewport()->update();
}

void TForm1::ChatListMouseUp(Qt::MouseButton AButton, const QPoint &APos)
{
    const int Index = ChatListItemAt(APos.x(), APos.y());
    if (Index < 0)
        return;
    if (AButton == Qt::LeftButton) {
        ActivateChatRow(Index);
    } else if (AButton == Qt::RightButton) {
        ChatListPopup(Index, FChatList->viewport()->mapToGlobal(APos));
    }
}

void TForm1::ChatListPopup(int AIndex, const QPoint &AGlobalPos)
{
    if (AIndex < 0 || AIndex >= FChatRows.size())
        return;
    CloseProfileCard();
    const TChatRowInfo Row = FChatRows.at(AIndex);
    if (Row.Kind == crGroup)
        PopupGroupMenu(Row.Title, AGlobalPos);
    else if (Row.Kind == crPeer)
        FAssist->PopupPeerMenu(Row.Key, AGlobalPos);
}

bool TForm1::ChatListContextKey(QContextMenuEvent *AEvent)
{
    // The menu key or Shift+F10: the current row's menu, below the row's left part.
    if (AEvent->reason() != QContextMenuEvent::Keyboard)
        return false;
    const int Index = FChatList->currentRow();
    if (QListWidgetItem *Item = FChatList->item(Index)) {
        const QRect Rect = FChatList->visualItemRect(Item);
        ChatListPopup(Index, FChatList->viewport()->mapToGlobal(QPoint(Rect.left() + ScaleValue(24), Rect.bottom())));
    }
    return true;
}

bool TForm1::ChatListKeyDown(QKeyEvent *AEvent)
{
    if (!IsEnter(AEvent))
        return false;
    ActivateChatRow(FChatList->currentRow());
    return true;
}

void TForm1::SearchEditChange()
{
    RebuildChatList(true);
}

bool TForm1::SearchEditKeyDown(QKeyEvent *AEvent)
{
    if (IsEnter(AEvent)) {
        if (!FChatRows.isEmpty())
            ActivateChatRow(0);
        return true;
    }
    if (AEvent->key() == Qt::Key_Escape) {
        FSearchEdit->clear();
        return true;
    }
    if (AEvent->key() == Qt::Key_Down) {
        FChatList->setFocus();
        if (FChatList->count() > 0)
            FChatList->setCurrentRow(0);
        return true;
    }
    return false;
}

void TForm1::ActivateChatRow(int AIndex)
{
    if (AppClosing || AIndex < 0 || AIndex >= FChatRows.size())
        return;
    const TChatRowInfo Row = FChatRows.at(AIndex);  // opening rebuilds the rows
    CloseProfileCard();
    if (!ShowView(QString()))
        return;
    switch (Row.Kind) {
    case crRoom:
        OpenRoom(Row.Key == EveryoneKey ? QString() : NetIdOfKey(Row.Key));
        break;
    case crLink:
        OpenLinkChat();
        break;
    case crGroup:
        OpenGroupChat(Row.Title);  // selects the group in the group list and sets its buttons
        break;
    case crPeer:
        OpenPeerChat(Row.Key);
        break;
    }
    RefreshModernUI();
}
