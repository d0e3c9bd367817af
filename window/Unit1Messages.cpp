// The main window's message view: opening a conversation (station chat, room, group, Speech to
// text) with one set of steps, loading its stored rows into the message list, the pinned-only
// view and the text size, read receipts through the conversations, and the conversations' view
// events (reload, unread, late marks) with the questions they ask of the view.

#include "window/Unit1.h"

#include "ui/ULocalTabs.h"
#include "ui/UModernUIControls.h"
#include "chat/UDataStore.h"

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>

#include <algorithm>
#include <exception>

namespace {
// Limits of the text size for the two font buttons; both ends can be reached.
constexpr int MinMessageFontSize = 7;
constexpr int MaxMessageFontSize = 24;

// Marks the open group in the list. An empty or unlisted name takes away both the current row and
// the selection, so no group looks open while a station chat or room is shown.
void SelectGroupLine(QListWidget *AList, const QString &AGroupName)
{
    const QList<QListWidgetItem *> Found = AList->findItems(AGroupName, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (AGroupName.isEmpty() || Found.isEmpty()) {
        AList->setCurrentRow(-1);
        AList->clearSelection();
    } else {
        AList->setCurrentItem(Found.first());
    }
}
}  // namespace

// Connects the message view and the conversation events to this window. Without conversations it
// stops after the first three callbacks, and the handlers further down, OnMessagesDeleted
// included, stay unset.
void TForm1::WireMessageView()
{
    TMessageViewEnv &Env = FMessageView.Env;
    Env.IsClosing = [] { return AppClosing; };
    Env.OwnGuid = [this] { return FCore.Engine() ? FCore.Engine()->MyGuid() : QString(); };
    // A GUID that is not among the current peers gets piNone.
    Env.PeerIconOf = [this](const QString &AGuid) {
        const auto Peer = std::find_if(FCurrentPeers.cbegin(), FCurrentPeers.cend(),
                                       [&AGuid](const TPeerInfo &APeer) { return APeer.Guid == AGuid; });
        return Peer == FCurrentPeers.cend() ? piNone : Peer->Icon;
    };
    TConversationCore *Conv = FCore.Conversations();
    if (!Conv)
        return;
    // These callbacks hold the plain Conv pointer, so the conversations object must live as long
    // as the view may call them.
    Env.HasLateMark = [Conv](const QString &AMsgId) { return Conv->HasLateMark(AMsgId); };
    Env.OthersInChatCount = [Conv](const QString &AKey) { return Conv->OthersInChatCount(AKey); };
    Env.VoterName = [Conv](const QString &AGuid) { return Conv->VoterName(AGuid); };

    Conv->SetViews(this);
    // One branch is enough when a conversation is in both panes: ReloadConversation also reloads
    // the split pane if it shows the same key.
    Conv->OnRefresh = [this](const QString &AKey) {
        if (AppClosing || AKey.isEmpty())
            return;
        if (AKey == FConvKey)
            ReloadConversation();
        else if (IsInSplitPane(AKey))
            ReloadSplitConversation();
    };
    // An empty title means that no tab is to be opened. The tab is ensured before the rebuild, so
    // a new one appears at once.
    Conv->OnUnread = [this](const QString &AKey, const QString &ATabTitle) {
        if (AppClosing)
            return;
        MarkUnread(AKey);
        if (!ATabTitle.isEmpty())
            EnsureOpenConv(AKey, ATabTitle);
        RebuildConvTabs();
    };
    // The rows themselves have not changed, so a repaint is enough and the history is not read
    // again.
    Conv->OnLateMark = [this](const QString &AKey, const QString &, const QString &ATabTitle) {
        if (AppClosing)
            return;
        if (!ATabTitle.isEmpty())  // out of sight: the tab carries the arrow
            EnsureOpenConv(AKey, ATabTitle);
        RebuildConvTabs();
        lstMessages->viewport()->update();
    };
    Conv->OnLateMarksExpired = [this] {
        if (AppClosing)
            return;
        SyncTabStrip();
        lstMessages->viewport()->update();
    };
    FCore.OnMessagesDeleted = [this] {
        if (!AppClosing)
            ReloadConversation();
    };
}

// Tells only whether a pane holds the conversation; a minimized window still counts. IsRowVisible
// is the stricter test.
bool TForm1::IsShown(const QString &AKey)
{
    return !AKey.isEmpty() && (AKey == FConvKey || IsInSplitPane(AKey));
}

bool TForm1::IsRowVisible(const QString &AKey, const QString &AMsgId)
{
    if (isMinimized() || AKey.isEmpty())
        return false;
    // The list must also hold this key: OpenConvSteps changes FConvKey before the new rows are
    // loaded, and until then the list still has those of the previous conversation.
    if (AKey == FConvKey)
        return lstMessages->ConvKey() == AKey && lstMessages->IsRowVisible(AMsgId);
    return IsInSplitPane(AKey) && lstSplit->ConvKey() == AKey && lstSplit->IsRowVisible(AMsgId);
}

// The one path by which stations, rooms, groups and Speech to text are opened. It sets the
// conversation's identity first, then tabs, captions and write access, clears what belonged to the
// previous chat, and loads the rows last, since ReloadConversation reads the fields set here.
void TForm1::OpenConvSteps(const TOpenConv &AConv, const QString &ATitle, const QString &ACaption, bool AMayWrite)
{
    // This must come before any field is changed: when the split screen takes over, the steps
    // below would otherwise be applied on top of the swapped chats.
    if (ActivateSplitChat(AConv.Key))
        return;  // the inactive chat of split screen: the two chats changed roles
    FConvKind = AConv.Kind;
    FConvKey = AConv.Key;
    // Group name and network id are kept only for their own kind, so a value from the previous
    // conversation cannot linger. A station chat leaves both empty.
    FConvGroupName = AConv.Kind == ckGroup ? AConv.GroupName : QString();
    FConvNetId = AConv.Kind == ckBroadcast ? AConv.NetId : QString();
    EnsureOpenConv(FConvKey, ATitle);
    RebuildConvTabs();

    SelectGroupLine(lstGroups, FConvGroupName);
    UpdateGroupButtons(FConvGroupName);
    lblConv->setText(ACaption);
    const TConversationCore *Conv = FCore.Conversations();
    edtMessage->setEnabled(AMayWrite);
    FBtnSendIcon->setEnabled(AMayWrite);
    // Attaching also stays disabled while a file is still being sent, even where writing is
    // allowed.
    FBtnAttachIcon->setEnabled(AMayWrite && (!Conv || !Conv->FileSendRunning()));
    ClearUnread(FConvKey);  // repaints the station and group lists

    // The pinned-only filter does not carry over to another conversation; flag and button are
    // reset together, before the rows are built.
    FShowPinnedOnly = false;
    FHdrPinned->SetChecked(false);
    pnlReplyBar->hide();
    // A reply or edit refers to a message of the previous conversation, so its ids must not reach
    // what is sent in this one.
    FReplyToMsgId.clear();
    FReplyToPreview.clear();
    FEditingMsgId.clear();
    ReloadConversation();
    if (FConvKey != SpeechToTextKey)
        FocusComposer();
    RefreshModernUI();
}

void TForm1::OpenPeerChat(const QString &AKey)
{
    if (AppClosing)
        return;
    // Local tabs share the key space with chats. They are passed on before any conversation state
    // is touched.
    if (IsLocalTabKey(AKey)) {
        OpenLocalTab(AKey);
        return;
    }
    QString Title;
    // If the conversations cannot name the station, a label made from the key serves as title.
    const TConversationCore *Conv = FCore.Conversations();
    if (!Conv || !Conv->TryGetStationName(AKey, Title))
        Title = TConversationCore::StationLabel(AKey);
    OpenConvSteps(TOpenConv{ckPeer, AKey, QString(), QString()}, Title, "Chat with: " + Title, true);
}

void TForm1::OpenRoom(const QString &ANetId)
{
    if (AppClosing)
        return;
    // An empty id stands for the room of everyone; "lab" gives the key "network:lab".
    const QString Key = ANetId.isEmpty() ? EveryoneKey : "network:" + ANetId;
    QString Caption;
    if (!ANetId.isEmpty()) {
        Caption = "Network " + FCore.Networks().NetworkDisplayName(ANetId) + " (its online stations only)";
    } else {
        // Empty ids are not counted: "" and "lab" make one network and the short caption, "lab"
        // and "office" make two and the longer one.
        int Networks = 0;
        for (const QString &Id : FCore.NetworkIds())
            Networks += Id.isEmpty() ? 0 : 1;
        Caption = Networks > 1 ? "Everyone (all online peers, in all your networks)" : "Everyone (all online peers)";
    }
    OpenConvSteps(TOpenConv{ckBroadcast, Key, QString(), ANetId}, FCore.Networks().RoomTitle(Key), Caption, true);
}

void TForm1::btnEveryoneClick()
{
    OpenRoom(QString());
}

void TForm1::OpenGroupChat(const QString &AGroupName)
{
    TConversationCore *Conv = FCore.Conversations();
    if (!Conv || AppClosing)
        return;
    // An outsider reads the group's messages but cannot write into it.
    const TGroupChat Chat = Conv->OpenGroupChat(AGroupName);
    OpenConvSteps(Chat.Conv, "# " + AGroupName, Chat.Caption, Chat.Member);
}

// The kind is ckNone, so no read receipts go out, and ReloadConversation has to recognize this
// conversation by its key. It is opened without write access.
void TForm1::OpenLinkChat()
{
    if (AppClosing)
        return;
    OpenConvSteps(TOpenConv{ckNone, SpeechToTextKey, QString(), QString()}, "Speech to text",
                  "Speech to text - from Sonvaro on this computer (right-click or drag a text to forward it; "
                  "View > Sonvaro link)",
                  false);
}

// Sends a key to the opener of its kind. Whatever is neither Speech to text, a room nor a group
// goes to OpenPeerChat.
void TForm1::OpenConversation(const QString &AKey)
{
    if (AKey == SpeechToTextKey)
        OpenLinkChat();
    else if (IsRoomKey(AKey))
        OpenRoom(NetIdOfKey(AKey));
    else if (IsGroupKey(AKey))
        OpenGroupChat(GroupOfKey(AKey));
    else
        OpenPeerChat(AKey);  // a local tab key opens its tab there
}

// Reads the stored rows into FAllRows, shows them, and then reports them as read. FAllRows is
// emptied first, so without a store or an open conversation the list comes out blank.
void TForm1::ReloadConversation()
{
    if (AppClosing)
        return;
    FAllRows.clear();
    TChatDataStore *Store = FCore.Store();
    if (Store && (FConvKind != ckNone || FConvKey == SpeechToTextKey)) {
        // Any failure ends in a log line and an empty list; rows read before the error are
        // dropped, so no partial history is shown.
        try {
            Store->GetHistoryRows(FConvKey, FAllRows);
            UpdatePreviewFromRows(FConvKey, FAllRows);
        } catch (...) {
            FAllRows.clear();
            AddLog("The conversation could not be loaded: " + ExceptionText(std::current_exception()));
        }
    }
    RebuildMessageList();
    // Receipts are made from the full history, not from the pinned-only selection on display.
    if (TConversationCore *Conv = FCore.Conversations(); Conv && FConvKind != ckNone)
        Conv->SendReadReceipt(OpenConv(), FAllRows);
    if (IsInSplitPane(FConvKey))
        ReloadSplitConversation();
    UpdateSplitLabels();
}

// Builds the displayed rows from FAllRows without reading the store, so a change of filter or text
// size needs only this call.
void TForm1::RebuildMessageList()
{
    if (AppClosing)
        return;
    // Set ahead of SetRows and FillSplitList, so both panes are filled with the current size in
    // place.
    FMessageView.FontSize = FMessageFontSize;
    // The displayed rows live in the list (lstMessages->Rows()).
    QList<TChatMessageRow> Displayed;
    // The pinned-only view leaves out deleted messages even if they are still marked as pinned;
    // the normal view keeps them.
    for (const TChatMessageRow &Row : std::as_const(FAllRows))
        if (!FShowPinnedOnly || (Row.Pinned && !Row.Deleted))
            Displayed << Row;
    const TConversationCore *Conv = FCore.Conversations();
    // The resend prompt is made anew at each rebuild and is not part of FAllRows. It goes after
    // the last message and is left out of the pinned-only view.
    if (!FShowPinnedOnly && Conv && !FConvKey.isEmpty() && Conv->HasResendPrompt(FConvKey))
        Displayed << Conv->MakeResendPromptRow(FConvKey);
    lstMessages->SetRows(FConvKey, Displayed);
    FillSplitList();  // the inactive pane follows a change of colours or font
}

void TForm1::btnPinnedToggleClick()
{
    FShowPinnedOnly = !FShowPinnedOnly;
    FHdrPinned->SetChecked(FShowPinnedOnly);
    RebuildMessageList();
}

void TForm1::btnFontMinusClick()
{
    // From 8 the size goes to 7 and then stays there.
    if (FMessageFontSize > MinMessageFontSize)
        --FMessageFontSize;
    RebuildMessageList();
}

void TForm1::btnFontPlusClick()
{
    // From 23 the size goes to 24 and then stays there.
    if (FMessageFontSize < MaxMessageFontSize)
        ++FMessageFontSize;
    RebuildMessageList();
}

// Gives the keyboard to the local tab in front, if there is one, otherwise to the composer. Where
// writing is not allowed the composer is disabled and the focus stays where it is.
void TForm1::FocusComposer()
{
    if (AppClosing || !isVisible())
        return;
    if (!ViewKey().isEmpty())
        FocusLocalView();
    else if (edtMessage->isEnabled() && edtMessage->isVisible())
        edtMessage->setFocus();
}
