/*
 * Links the chat engine's events to the stored conversations and reports changes through optional
 * callbacks. An incoming message or action is given its conversation key, checked against the
 * stored rows, written, and then shown by a refresh. An action naming a message that is not stored
 * yet waits in FPending and runs when the message arrives. RefreshPeerList copies the engine's
 * stations into FCurrentPeers, from which recipients, names and the admin role are worked out.
 * Decisions for the operator go out through Ask under a number and come back through Answer.
 */
#include "chat/UConversationCore.h"

#include "chat/UAudience.h"
#include "chat/UDataStore.h"
#include "chat/UMessageActions.h"
#include "chat/ULargeFileSend.h"
#include "net/UChatCore.h"
#include "net/UPeerTrust.h"
#include "platform/sqldb.h"

#include <QTimer>

#include <algorithm>

namespace {
constexpr int TypingShownMs = 3000;
constexpr int TypingTickMs = 1000;
constexpr int LateMarkMs = 10000;
constexpr int LateTickMs = 500;
constexpr int NameDebounceMs = 1500;
constexpr quint64 OwnAddressesMaxAgeMs = 60000;
constexpr int PendingTickMs = 5000;

const QString ExtXml = QStringLiteral(".xml");

QString Quoted(const QString &AText)
{
    return "\"" + AText + "\"";
}

// What a kept action waits for: a message of a conversation.
QString MessageSubject(const QString &AKey, const QString &AMsgId)
{
    // Kept actions are found again by this exact text, so keeping, applying and expiring must all
    // build it here.
    return "msg\t" + AKey + "\t" + AMsgId;
}
}  // namespace

TConversationCore::TConversationCore(TChatDataStore &AStore, TChatEngine &AEngine, TConvEnvironment AEnvironment,
                                     QObject *AParent)
    : QObject(AParent), FStore(AStore), FEngine(AEngine), FEnv(std::move(AEnvironment))
{
    FTypingClearTimer = new QTimer(this);
    FTypingClearTimer->setInterval(TypingTickMs);
    connect(FTypingClearTimer, &QTimer::timeout, this, [this] {
        // EngineTyping restarts this timer, so the ticks count from the last typing event: with
        // 3000 ms shown and a tick each 1000 ms, the line goes out at about the third or fourth
        // tick.
        if (!FTypingPeerGuid.isEmpty() && Now() > FTypingUntil) {
            FTypingPeerGuid.clear();
            FTypingClearTimer->stop();
            if (OnTypingChanged)
                OnTypingChanged();
        }
    });
    FLateTimer = new QTimer(this);
    FLateTimer->setInterval(LateTickMs);
    connect(FLateTimer, &QTimer::timeout, this, &TConversationCore::LateMarkTick);
    FNameSaveTimer = new QTimer(this);
    FNameSaveTimer->setSingleShot(true);
    FNameSaveTimer->setInterval(NameDebounceMs);
    connect(FNameSaveTimer, &QTimer::timeout, this, &TConversationCore::ApplyMyName);
    FPendingTimer = new QTimer(this);
    FPendingTimer->setInterval(PendingTickMs);
    connect(FPendingTimer, &QTimer::timeout, this, &TConversationCore::ExpirePendingActions);
    TConvTimings &T = FEnv.Timings;
    // The timings are brought into range in this order because the second limit uses the first:
    // 5000 and 3000 become 5000 and 5000. The tick is held at 100 ms or more, since a timer with
    // interval 0 would fire without pause.
    T.UnreceiptedFirstMs = std::max(T.UnreceiptedFirstMs, 0);
    T.UnreceiptedMaxMs = std::max(T.UnreceiptedMaxMs, T.UnreceiptedFirstMs);
    FUnreceiptedTimer = new QTimer(this);
    FUnreceiptedTimer->setInterval(std::max(T.UnreceiptedTickMs, 100));
    connect(FUnreceiptedTimer, &QTimer::timeout, this, &TConversationCore::ResendUnreceipted);
    FUnreceiptedTimer->start();
}

TConversationCore::~TConversationCore()
{
    // The destructor's body runs before the members and child timers are destroyed, so the send is
    // stopped while they all still exist.
    StopFileSend();
}

void TConversationCore::SetTickSource(TTickSource ATick)
{
    // Copied here and moved only in the next line; the other way round FTick would be left empty.
    // Both get the same source, so that kept actions age by the same clock as the marks in this
    // class.
    FTick = ATick;
    FPending.SetTickSource(std::move(ATick));
}

quint64 TConversationCore::Now() const
{
    return FTick ? FTick() : MonotonicMs();
}

void TConversationCore::SetLateThresholdSec(int ASeconds)
{
    FEnv.LateThresholdSec = ASeconds;
}

void TConversationCore::SetNetIds(const QStringList &ANetIds)
{
    FEnv.NetIds = ANetIds;
}

void TConversationCore::Log(const QString &ALine) const
{
    if (OnLog)
        OnLog(ALine);
}

void TConversationCore::Refresh(const QString &AKey)
{
    if (OnRefresh)
        OnRefresh(AKey);
}

// ---- Keys and recipients

QString TConversationCore::ConvKeyForEngineGroup(const QString &AGroupName, const QString &AFromGuid) const
{
    // The :: is needed: without it the name means this two-argument member and the call does not
    // compile.
    return ::ConvKeyForEngineGroup(AGroupName, AFromGuid, FEnv.NetIds);
}

QStringList TConversationCore::ChatRecipients(const TOpenConv &AConv) const
{
    // A station's key is its GUID, so it is the recipient itself. A group gives its stored
    // members, whether online or not, in no fixed order, while a room is worked out from the
    // current stations. ckNone gives an empty list.
    QStringList Guids;
    switch (AConv.Kind) {
    case ckPeer:
        Guids << AConv.Key;
        break;
    case ckGroup: {
        QHash<QString, QString> Members;
        FStore.GetGroupMembers(AConv.GroupName, Members);
        Guids = Members.keys();
        // The network's admin station receives every group message while it is online; only a
        // station the operator confirmed counts, a name alone would make anyone a recipient.
        const QStringList Admins =
            ConfirmedAdminStations(FCurrentPeers, [this](const TPeerInfo &APeer) { return IsConfirmedAdmin(APeer); });
        // A confirmed admin that is also a member is in the list already and must not be named
        // twice.
        for (const QString &Guid : Admins)
            if (!Members.contains(Guid))
                Guids << Guid;
        break;
    }
    case ckBroadcast:
        Guids = NetworkStations(FCurrentPeers, AConv.NetId);
        break;
    case ckNone:
        break;
    }
    return Guids;
}

QString TConversationCore::ConvTitle(const QString &AKey, const QString &ATabTitle) const
{
    // A title the caller passes wins over all else. A station's key without one comes back as the
    // bare GUID, which is why TabTitleFor looks up station names itself.
    if (!ATabTitle.isEmpty())
        return ATabTitle;
    if (IsRoomKey(AKey))
        return FEnv.RoomTitle ? FEnv.RoomTitle(AKey) : AKey;
    if (IsGroupKey(AKey))
        return "# " + GroupOfKey(AKey);
    return AKey;
}

QString TConversationCore::TabTitleFor(const QString &AKey, const QString &AFallbackName) const
{
    if (IsRoomKey(AKey) || IsGroupKey(AKey))
        return ConvTitle(AKey);
    QString Name;
    // The fallback is used only when the station is neither in the current list nor among the
    // stored contacts.
    return TryGetStationName(AKey, Name) ? Name : AFallbackName;
}

// ---- Incoming chat events

QString TConversationCore::ReplyPreview(const QString &AKey, const QString &AReplyToId)
{
    TChatMessageRow Original;
    if (!FStore.GetMessageRow(AKey, AReplyToId, Original))
        return QStringLiteral("(original message unavailable)");
    // The preview comes from the row stored here, so a reply to a message this station does not
    // have gets the line above instead.
    return ReplyPreviewOf(Original);
}

void TConversationCore::EngineChatMessage(const TIncomingChatMsg &AMsg)
{
    // The steps below depend on their order: the row must be stored before its timing is set and
    // before MessageStored runs the actions that waited for it, and these come before the refresh
    // so that it shows their effect.
    const QString Key = ConvKeyForEngineGroup(AMsg.GroupName, AMsg.FromGuid);
    // For a direct message the key is the sender's GUID, so a station calling itself by this local
    // key would otherwise write into the read-only chat.
    if (Key == SpeechToTextKey || AMsg.FromGuid == SpeechToTextKey) {
        Log("A message claiming to come from \"Speech to text\" over the network was dropped.");
        return;
    }
    // The engine verified the signer only: a forwarded author is a claim of the signer's, so the
    // message is kept as the signer's own and the claimed author touches no contact, unless it
    // is a group's day of messages that this station asked the group's owner for.
    const bool KeepAuthor = AMsg.IsRelayed && KeepsRelayedAuthor(AMsg, Key);
    if (AMsg.IsRelayed && !KeepAuthor)
        Log("A message from " + AMsg.FromName + " named another author (" + AMsg.OrigName +
            "); it is kept as a message of " + AMsg.FromName + ".");
    const QString AuthorGuid = KeepAuthor ? AMsg.OrigGuid : AMsg.FromGuid;
    const QString AuthorName = KeepAuthor ? AMsg.OrigName : AMsg.FromName;
    FStore.UpsertContact(AMsg.FromGuid, AMsg.FromName);

    TChatMessageRow Existing;
    // A message without an id cannot be recognised again; it skips this check and is stored each
    // time it comes.
    if (!AMsg.MsgId.isEmpty() && FStore.GetMessageRow(Key, AMsg.MsgId, Existing)) {
        Log("Message from " + AMsg.FromName + " already received earlier - duplicate ignored.");
        return;
    }

    const bool IsFile = AMsg.Kind == mkFile;
    if (IsFile) {
        FStore.AddMessage(Key, AMsg.MsgId, AuthorGuid, AuthorName, AMsg.GroupName, mdIncoming, mkFile, QString(),
                          AMsg.FileName, AMsg.SavedPath, QString(), QString());
    } else {
        const QString Preview = AMsg.ReplyToId.isEmpty() ? QString() : ReplyPreview(Key, AMsg.ReplyToId);
        FStore.AddMessage(Key, AMsg.MsgId, AuthorGuid, AuthorName, AMsg.GroupName, mdIncoming, mkText, AMsg.Body,
                          QString(), QString(), AMsg.ReplyToId, Preview);
    }
    if (OnPreviewDropped)
        OnPreviewDropped(Key);

    bool Late = false;
    if (AMsg.HasClockDelta) {
        const qint64 Delay = MessageDelayMs(AMsg.FromGuid, AMsg.SenderClockDeltaMs);
        // Taking the delay off the raw difference leaves the difference of the clocks: a raw 5200
        // ms with a delay of 200 ms is stored as 5000.
        FStore.SetClockDelta(Key, AMsg.MsgId, AMsg.SenderClockDeltaMs - Delay);
        if (!IsFile && !AMsg.MsgId.isEmpty() && Delay > 0) {
            // Sent Delay before it was read, not before it was stored: the messages of one pass
            // are stored together, the first read waiting longest.
            const qint64 Waited = AMsg.ReadAtUtcMs > 0 ? std::max<qint64>(UtcNowMs() - AMsg.ReadAtUtcMs, 0) : 0;
            const bool Before = FStore.SetMessageTiming(Key, AMsg.MsgId, LocalNowMs() - Waited - Delay, Delay);
            // The limit itself counts as late: with a threshold of 10 seconds, 10000 ms is late
            // and 9999 is not. The threshold is widened first, as the product could overflow an
            // int.
            Late = Before && Delay >= qint64(FEnv.LateThresholdSec) * 1000;
        }
    }

    // Runs the edits, reactions, receipts and read marks that overtook this message.
    if (!AMsg.MsgId.isEmpty())
        MessageStored(Key, AMsg.MsgId);

    // A conversation in view is redrawn; one that is not goes to OnUnread, with an empty title for
    // a direct message.
    if (FViews && FViews->IsShown(Key)) {
        Refresh(Key);
    } else if (OnUnread) {
        // Rooms and groups open a tab of their own; a direct message only marks the station.
        QString Title;
        if (IsRoomKey(Key))
            Title = ConvTitle(Key);
        else if (!AMsg.GroupName.isEmpty())
            Title = "# " + AMsg.GroupName;
        OnUnread(Key, Title);
    }
    if (Late)
        MarkLateMessage(Key, AMsg.MsgId, AMsg.FromName);
    if (OnNotify)
        OnNotify(Key, AMsg);
    // Files and messages without an id raise no alarm; AcknowledgeAlarm needs the id to find the
    // row and to name it to the author.
    if (!IsFile && !AMsg.MsgId.isEmpty() && IsAlarmPriority(PriorityOf(AMsg.Body)) && OnAlarmQueued)
        OnAlarmQueued(Key, AMsg.MsgId);

    // A station list arrives as an ordinary file; the operator decides whether it is merged.
    if (IsFile && AMsg.FileName.endsWith(ExtXml, Qt::CaseInsensitive) && FEnv.IsStationListFile &&
        FEnv.IsStationListFile(AMsg.SavedPath, AMsg.FromName)) {
        TQuestion Question;
        Question.Kind = cqStationList;
        Question.Key = Key;
        Question.Path = AMsg.SavedPath;
        Question.Sender = AMsg.FromName;
        Ask(Question, AMsg.FromName + " sent the station list " + Quoted(AMsg.FileName) +
                          ". Add its addresses to the remote stations of this station?");
    }
}

void TConversationCore::ImportAnsweredStationList(const TQuestion &AQuestion)
{
    // Reached only after the operator said yes. The import fills Summary, which becomes a line in
    // the conversation the file came in; when the import is missing or fails, no line is written.
    QString Summary;
    if (!FEnv.ImportStationList || !FEnv.ImportStationList(AQuestion.Path, AQuestion.Sender, Summary))
        return;
    FStore.AddLocalText(AQuestion.Key, NewGuidText(), QString(), AQuestion.Sender, QString(), mdIncoming, Summary);
    if (OnPreviewDropped)
        OnPreviewDropped(AQuestion.Key);
    Refresh(AQuestion.Key);
}

bool TConversationCore::SenderWroteRow(const QString &AKey, const QString &AMsgId, const QString &AFromGuid,
                                       const QString &AWhat) const
{
    // A row that is not found fails without a log line. The edit and delete handlers have passed
    // KeptUntilStored by then, so this is mainly the case of an empty id.
    TChatMessageRow Row;
    if (!FStore.GetMessageRow(AKey, AMsgId, Row))
        return false;
    // In a group or room any member could name another's message: only its author may change it.
    if (Row.Direction == mdIncoming && Row.PeerGuid == AFromGuid)
        return true;
    Log("SECURITY: " + AWhat + " from " + TabTitleFor(AFromGuid, StationLabel(AFromGuid)) +
        " of a message it did not write was ignored.");
    return false;
}

// ---- Actions that overtook their message

void TConversationCore::KeepPending(const QString &ASubject, const QString &AFromGuid, const QString &AWhat,
                                    TPendingActions::TApply AApply)
{
    // The timer is started only when idle, because start() on a running timer begins its wait anew
    // and a steady flow of kept actions could put off the expiry for ever.
    FPending.Keep(ASubject, AFromGuid, AWhat, std::move(AApply));
    if (!FPendingTimer->isActive())
        FPendingTimer->start();
}

// Loops over the list that Take returned and not over FPending, so a handler that keeps something
// again while it runs does not disturb the loop.
void TConversationCore::ApplyPending(const QString &ASubject)
{
    // Each runs its handler again, which finds the row or group now and checks it as ever.
    for (const TPendingActions::TApply &Apply : FPending.Take(ASubject))
        Apply();
}

bool TConversationCore::KeptUntilStored(const QString &AKey, const QString &AMsgId, const QString &AFromGuid,
                                        const QString &AWhat, TPendingActions::TApply AApply)
{
    // True means the action is kept and the caller must stop. False means the row is there, or the
    // id is empty and there is nothing to wait for. Callers pass a lambda that captures by value,
    // since the arguments they got by reference may be gone when it runs.
    TChatMessageRow Row;
    if (AMsgId.isEmpty() || FStore.GetMessageRow(AKey, AMsgId, Row))
        return false;
    KeepPending(MessageSubject(AKey, AMsgId), AFromGuid, AWhat, std::move(AApply));
    return true;
}

void TConversationCore::MessageStored(const QString &AKey, const QString &AMsgId)
{
    ApplyPending(MessageSubject(AKey, AMsgId));
}

void TConversationCore::ExpirePendingActions()
{
    // A chat file this station is still sending is stored when the send ends: its receipts and
    // reactions wait for it however long that takes.
    const QString Sending = FSendThread ? MessageSubject(FSendThread->ConvKeyForStorage, FSendThread->MsgId) : QString();
    // With no send running, Sending is empty and the test spares nothing; otherwise it spares the
    // one message being sent.
    const QList<TPendingDropped> Dropped =
        FPending.Expire([&Sending](const QString &ASubject) { return !Sending.isEmpty() && ASubject == Sending; });
    // The count is filled in first, then name and list together in one call, so a percent sign in
    // a station's name is not taken for the next place.
    for (const TPendingDropped &D : Dropped)
        Log((D.MadeRoom ? QStringLiteral("%1 change(s) from %2 were dropped to make room: that station had the most "
                                         "waiting for a message or group not here yet (%3).")
                        : QStringLiteral("%1 change(s) from %2 named a message or group that never arrived here and "
                                         "were dropped (%3)."))
                .arg(D.Count)
                .arg(TabTitleFor(D.Sender, StationLabel(D.Sender)), D.Whats.join(QStringLiteral(", "))));
    // An empty store needs no ticks; KeepPending starts the timer again.
    if (FPending.IsEmpty())
        FPendingTimer->stop();
}

// ---- Actions on messages

void TConversationCore::EngineEdit(const QString &AGroupName, const QString &AFromGuid, const QString &AMsgId,
                                   const QString &ANewText)
{
    // Without a group name the key is the sender's own GUID, so a direct edit can only reach the
    // chat with that sender. In groups and rooms SenderWroteRow has to tell the members apart.
    const QString Key = ConvKeyForEngineGroup(AGroupName, AFromGuid);
    if (KeptUntilStored(Key, AMsgId, AFromGuid, "an edit",
                        [=, this] { EngineEdit(AGroupName, AFromGuid, AMsgId, ANewText); }))
        return;
    if (!SenderWroteRow(Key, AMsgId, AFromGuid, "an edit"))
        return;
    FStore.EditMessageText(Key, AMsgId, ANewText);
    if (OnPreviewDropped)
        OnPreviewDropped(Key);
    Refresh(Key);
}

void TConversationCore::EngineDelete(const QString &AGroupName, const QString &AFromGuid, const QString &AMsgId)
{
    const QString Key = ConvKeyForEngineGroup(AGroupName, AFromGuid);
    if (KeptUntilStored(Key, AMsgId, AFromGuid, "a deletion",
                        [=, this] { EngineDelete(AGroupName, AFromGuid, AMsgId); }))
        return;
    // Tested on each run, also when the deletion waited: only now is there a row whose author can
    // be compared.
    if (!SenderWroteRow(Key, AMsgId, AFromGuid, "a deletion"))
        return;
    FStore.MarkMessageDeleted(Key, AMsgId);
    if (OnPreviewDropped)
        OnPreviewDropped(Key);
    Refresh(Key);
}

bool TConversationCore::AcceptReserved(const QString &AKey, const QString &AMsgId, const QString &AFromGuid,
                                       const QString &ACode)
{
    // Decides whether a reserved code may be stored. "Seen" needs an alarm and a sender other than
    // its author, a closing must come from the poll's author, and a vote needs an open poll. Files
    // and deleted messages take none of them.
    TChatMessageRow Row;
    if (!FStore.GetMessageRow(AKey, AMsgId, Row) || Row.Deleted || Row.Kind != mkText)
        return false;
    const QString Author = MessageAuthorGuid(Row);
    if (ACode == SeenCode)
        return IsAlarmPriority(PriorityOf(Row.Body)) && AFromGuid != Author;
    TPollInfo Poll;
    if (!ParsePollText(Row.Body, Poll))
        return false;
    if (ACode == PollClosedCode)
        return AFromGuid == Author;
    // A negative index means the code is no vote, so unknown reserved codes are refused here as
    // well. A poll with three options accepts 0 to 2. The tally is made afresh from the stored
    // reactions, so the test sees the state at this moment.
    const int Index = VoteIndex(ACode);
    return Index >= 0 && Index < Poll.Options.size() &&
           !PollClosedHere(Poll, TallyPoll(Poll, Row.Reactions, Author, FEngine.MyGuid()));
}

void TConversationCore::EngineReact(const QString &AGroupName, const QString &AFromGuid, const QString &AFromName,
                                    const QString &AMsgId, const QString &AEmoji)
{
    const QString Key = ConvKeyForEngineGroup(AGroupName, AFromGuid);
    // Tested before anything is kept, so a reaction like this does not wait in FPending either.
    if (BreaksReactionList(AEmoji) || BreaksReactionList(AFromGuid)) {
        Log("SECURITY: a reaction from " + AFromName +
            " was ignored: it holds a character that would add entries in another station's name.");
        return;
    }
    // The wording is used in the log if the action is dropped before its message comes.
    const QString What = AEmoji == SeenCode         ? QStringLiteral("a \"Seen\"")
                         : AEmoji == PollClosedCode ? QStringLiteral("a poll closing")
                         : VoteIndex(AEmoji) >= 0   ? QStringLiteral("a vote")
                                                    : QStringLiteral("a reaction");
    if (KeptUntilStored(Key, AMsgId, AFromGuid, What,
                        [=, this] { EngineReact(AGroupName, AFromGuid, AFromName, AMsgId, AEmoji); }))
        return;
    // An ordinary reaction may come from any station and needs no further test; reserved codes
    // must pass AcceptReserved first.
    if (!IsReservedReaction(AEmoji)) {
        if (FStore.ToggleReaction(Key, AMsgId, AFromGuid, AFromName, AEmoji))
            Refresh(Key);
        return;
    }
    if (AcceptReserved(Key, AMsgId, AFromGuid, AEmoji) && FStore.SetReservedReaction(Key, AMsgId, AFromGuid, AEmoji))
        Refresh(Key);
}

void TConversationCore::EngineRead(const QString &AGroupName, const QString &AFromGuid, const QString &AUpToMsgId)
{
    const QString Key = ConvKeyForEngineGroup(AGroupName, AFromGuid);
    // A mark that waits covers no row this station sends after it came.
    const qint64 AtMost = FStore.LastRowId(Key);
    // Unlike the other handlers this one does not keep a call of itself, which would lose the
    // limit. If the last row is 40 when the mark comes and 41 and 42 are sent while it waits, the
    // kept call still passes 40.
    if (KeptUntilStored(Key, AUpToMsgId, AFromGuid, "a read mark",
                        [=, this] { ApplyRead(Key, AUpToMsgId, AtMost); }))
        return;
    ApplyRead(Key, AUpToMsgId, 0);
}

void TConversationCore::ApplyRead(const QString &AKey, const QString &AUpToMsgId, qint64 AAtMostId)
{
    FStore.MarkSentAsReadUpTo(AKey, AUpToMsgId, AAtMostId);
    Refresh(AKey);
}

void TConversationCore::EngineDelivered(const QString &AGroupName, const QString &AFromGuid, const QString &AMsgId,
                                        bool ACrcOk, qint64 ADeltaMs)
{
    const QString Key = ConvKeyForEngineGroup(AGroupName, AFromGuid);
    // A chat file sent on the sender thread is stored when the whole send ends, after the
    // receipts of the stations it reached first.
    if (KeptUntilStored(Key, AMsgId, AFromGuid, "a receipt",
                        [=, this] { EngineDelivered(AGroupName, AFromGuid, AMsgId, ACrcOk, ADeltaMs); }))
        return;
    FStore.UpdateMessageStatus(Key, AMsgId, msDelivered);
    // A failed checksum still counts as delivered; only the verified mark is left out.
    if (ACrcOk)
        FStore.SetCrcVerified(Key, AMsgId);
    FStore.SetClockDelta(Key, AMsgId, ADeltaMs);
    Refresh(Key);
}

void TConversationCore::EngineTyping(const QString &AGroupName, const QString &AFromGuid, const QString &AFromName)
{
    Q_UNUSED(AFromName);
    if (!AGroupName.isEmpty())
        return;  // only a direct chat shows who is typing
    // There is room for one station only: when a second one types, it takes the place of the first
    // and the time starts again.
    FTypingPeerGuid = AFromGuid;
    FTypingUntil = Now() + TypingShownMs;
    FTypingClearTimer->start();
    if (OnTypingChanged)
        OnTypingChanged();
}

void TConversationCore::EngineColocate(const QString &AFromGuid, const QString &AFromName,
                                       const QString &AColocationId)
{
    Q_UNUSED(AFromGuid);
    Log(AColocationId.isEmpty() ? AFromName + " ended the sitting-together grouping."
                                : AFromName + " marked you as sitting together.");
    // The id is not stored here; the refresh reads the new grouping from the engine's station
    // list.
    RefreshPeerList();
}

// ---- Station and group lists

bool TConversationCore::IsOwnGuid(const QString &AGuid) const
{
    return AGuid == FEngine.MyGuid();
}

QString TConversationCore::MessageAuthorGuid(const TChatMessageRow &ARow) const
{
    // For an outgoing row PeerGuid is not the author, so the direction decides.
    return ARow.Direction == mdOutgoing ? FEngine.MyGuid() : ARow.PeerGuid;
}

int TConversationCore::OthersInChatCount(const QString &AKey) const
{
    // Counts everyone but this station: a group of five members with this one among them gives 4,
    // and 5 if it is not a member. A chat with one station gives 1; rooms, local chats and the
    // empty key give 0.
    if (IsGroupKey(AKey)) {
        QHash<QString, QString> Members;
        FStore.GetGroupMembers(GroupOfKey(AKey), Members);
        return int(Members.size()) - (Members.contains(FEngine.MyGuid()) ? 1 : 0);
    }
    return AKey.isEmpty() || IsRoomKey(AKey) || AKey.startsWith(QLatin1String("local:")) ? 0 : 1;
}

QString TConversationCore::VoterName(const QString &AGuid) const
{
    if (IsOwnGuid(AGuid))
        return QStringLiteral("you");
    QString Name;
    return TryGetStationName(AGuid, Name) ? Name : StationLabel(AGuid);
}

TPeerInfo TConversationCore::OwnEntry() const
{
    // This entry goes into FDisplayPeers only, not into FCurrentPeers, from which recipients are
    // worked out. Its name carries "(you)" and is for show; FEngine.MyName() is the real one.
    TPeerInfo Own;
    Own.Guid = FEngine.MyGuid();
    Own.Name = FEngine.MyName() + "  (you)";
    Own.IP = QStringLiteral("this computer");
    Own.Status = FEngine.MyStatus();
    Own.LatencyMs = 0;
    Own.IsAdmin = IsAdminName(FEngine.MyName());
    Own.Icon = FEngine.MyIcon();
    Own.ColocationId = FEngine.MyColocationId();
    return Own;
}

void TConversationCore::RefreshPeerList()
{
    // The display list is rebuilt and reported on every call, but names are compared and written
    // only when the signature of GUIDs and names has changed, so a new status or latency writes no
    // contact.
    FEngine.GetPeers(FCurrentPeers);
    QList<TPeerInfo> Others = FCurrentPeers;
    // Stations sitting together stand next to each other, grouped by their id.
    std::stable_sort(Others.begin(), Others.end(), [](const TPeerInfo &A, const TPeerInfo &B) {
        // Stations with an id come first, then equal ids stand together, and the name settles the
        // rest: with B and C sharing an id and D and A having none, the order is B, C, A, D.
        const bool AHas = !A.ColocationId.isEmpty(), BHas = !B.ColocationId.isEmpty();
        if (AHas != BHas)
            return AHas;
        const int ById = A.ColocationId.compare(B.ColocationId, Qt::CaseInsensitive);
        if (ById != 0)
            return ById < 0;
        return A.Name.compare(B.Name, Qt::CaseInsensitive) < 0;
    });
    FDisplayPeers = QList<TPeerInfo>{OwnEntry()} + Others;

    QString Sig;
    for (const TPeerInfo &Peer : FDisplayPeers)
        Sig += Peer.Guid + "=" + Peer.Name + "1";
    bool NamesChanged = false;
    if (Sig != FPeerListSig) {
        FPeerListSig = Sig;
        // The old names are set aside before the map is refilled, as each station is compared with
        // them below. A station that left and returns is missing from them and so is written
        // again.
        const QHash<QString, QString> OldNames = FPeerNamesByGuid;
        FPeerNamesByGuid.clear();
        for (const TPeerInfo &Peer : FCurrentPeers)
            FPeerNamesByGuid.insert(Peer.Guid, Peer.Name);
        // Only a station that joined the list or changed its name is written: the others were
        // written when they joined, and rewriting every one on every arrival made a lab of a
        // hundred stations spend minutes in database writes while they found each other. The
        // writes of one refresh share one transaction (one sync of the file, not one each).
        QList<const TPeerInfo *> ToStore;
        for (const TPeerInfo &Peer : std::as_const(FCurrentPeers)) {
            const auto Old = OldNames.constFind(Peer.Guid);
            if (Old != OldNames.constEnd() && *Old == Peer.Name)
                continue;
            if (Old != OldNames.constEnd()) {
                Log(Quoted(*Old) + " is now called " + Quoted(Peer.Name) + ".");
                NamesChanged = true;
            }
            // These point into FCurrentPeers, so that list must not change until the writes below
            // are done.
            ToStore << &Peer;
        }
        // A new own name does reach this point, because the own entry is part of the signature.
        const bool OwnNameChanged = FStoredOwnName != FEngine.MyName();
        if (!ToStore.isEmpty() || OwnNameChanged) {
            TSqlTransaction Transaction(FStore.Connection());
            for (const TPeerInfo *Peer : std::as_const(ToStore)) {
                FStore.UpsertContact(Peer->Guid, Peer->Name);
                FStore.UpdateStoredPeerName(Peer->Guid, Peer->Name);
            }
            if (OwnNameChanged)
                FStore.UpdateStoredPeerName(FEngine.MyGuid(), FEngine.MyName());
            Transaction.Commit();
            FStoredOwnName = FEngine.MyName();
        }
        if (NamesChanged)
            RefreshGroupList();
    }
    if (OnPeersChanged)
        OnPeersChanged(NamesChanged);
    // A question put here changes nothing yet: EnforceAdminRule counts only stations answered with
    // yes. Answer runs this refresh again, and then the new answer takes effect.
    AskAboutAdmins();
    EnforceAdminRule();
}

void TConversationCore::RefreshGroupList()
{
    // The roles and counts are emptied and built again from the store, so a group that is gone
    // leaves nothing behind.
    FStore.GetGroups(FGroups);
    FGroupRoleCache.clear();
    FGroupMemberCounts.clear();
    if (OnGroupUpdateBegin)
        OnGroupUpdateBegin();
    const QString Me = FEngine.MyGuid();
    for (const QString &Group : std::as_const(FGroups)) {
        QHash<QString, QString> Members;
        FStore.GetGroupMembers(Group, Members);
        FGroupMemberCounts.insert(Group, int(Members.size()));
        QString OwnerGuid, OwnerName;
        FStore.GetGroupOwner(Group, OwnerGuid, OwnerName);
        if (OnGroupMembers)
            OnGroupMembers(Group, Members.keys(), !Me.isEmpty() && OwnerGuid == Me);
        // The owner mark wins over the member mark, and a group this station is not in gets no
        // entry. The test of Me keeps a group without a known owner from matching while the own
        // GUID is empty.
        if (!Me.isEmpty() && OwnerGuid == Me)
            FGroupRoleCache.insert(Group, QStringLiteral(" [Owner]"));
        else if (Members.contains(Me))
            FGroupRoleCache.insert(Group, QStringLiteral(" [Member]"));
    }
    if (OnGroupsChanged)
        OnGroupsChanged();
}

bool TConversationCore::TryGetStationName(const QString &AGuid, QString &AName) const
{
    // The current name comes first, then the stored contact with "(offline)" added. That makes the
    // result a text to show, not one to store or compare. When neither is found, AName is emptied.
    const auto Current = FPeerNamesByGuid.constFind(AGuid);
    if (Current != FPeerNamesByGuid.constEnd()) {
        AName = *Current;
        return true;
    }
    QString Stored;
    if (!AGuid.isEmpty() && FStore.GetContactName(AGuid, Stored)) {
        AName = Stored + "  (offline)";
        return true;
    }
    AName.clear();
    return false;
}

QString TConversationCore::StationLabel(const QString &AGuid)
{
    if (AGuid.isEmpty())
        return QStringLiteral("Unknown station");
    // The opening brace is skipped so that it does not use up one of the eight characters:
    // "{1a2b3c4d-..." gives "Station 1A2B3C4D".
    const QString Plain = AGuid.startsWith(u'{') ? AGuid.mid(1) : AGuid;
    return "Station " + Plain.left(8).toUpper();
}

QString TConversationCore::PeerSubtitle(const TPeerInfo &APeer) const
{
    if (IsOwnGuid(APeer.Guid))
        return QStringLiteral("this computer");
    QString Line = APeer.IP;
    if (IsSameComputerAddress(APeer.IP))
        Line += QStringLiteral(" (same computer)");
    // Shared networks are named only when this station is in more than one; with a single network
    // the name would tell nothing.
    if (FEnv.NetIds.size() > 1 && FEnv.SharedNetworkNames) {
        const QString Shared = FEnv.SharedNetworkNames(APeer);
        if (!Shared.isEmpty())
            Line += "  [" + Shared + "]";
    }
    return Line;
}

QString TConversationCore::PeerVersionMark(const TPeerInfo &APeer) const
{
    const QString Mine = FEngine.MyVersion();
    // There is no mark for the own entry, for an equal version, or while the own version is
    // unknown. A station that names no version is shown as an older one.
    if (IsOwnGuid(APeer.Guid) || Mine.isEmpty() || APeer.KelvorVersion == Mine)
        return QString();
    return APeer.KelvorVersion.isEmpty() ? QStringLiteral("older version") : "v" + APeer.KelvorVersion;
}

bool TConversationCore::IsSameComputerAddress(const QString &AAddress) const
{
    if (AAddress.isEmpty())
        return false;
    if (AAddress == QLatin1String("127.0.0.1"))
        return true;
    const quint64 At = Now();
    // The addresses are read again only when the list is over a minute old. The flag tells "not
    // read yet" from a reading at tick 0, and an empty list is kept like any other.
    if (!FOwnAddressesTaken || At - FOwnAddressesAt > OwnAddressesMaxAgeMs) {
        FOwnAddresses = FEnv.LocalAddresses ? FEnv.LocalAddresses() : QStringList();
        FOwnAddressesAt = At;
        FOwnAddressesTaken = true;
    }
    return FOwnAddresses.contains(AAddress, Qt::CaseInsensitive);
}

// ---- Message timing and late marks

qint64 TConversationCore::MessageDelayMs(const QString &AGuid, qint64 ARawDeltaMs)
{
    // The smallest raw difference seen from a station stands for the clocks alone, and anything
    // above it counts as delay. Raw values of 5300, 5100 and 5900 give delays of 0, 0 and 800. It
    // is updated even when a measured offset is used, so it is ready if the offset is missing
    // later.
    const auto Min = FMinClockDelta.find(AGuid);
    if (Min == FMinClockDelta.end())
        FMinClockDelta.insert(AGuid, ARawDeltaMs);
    else if (ARawDeltaMs < *Min)
        *Min = ARawDeltaMs;
    TPeerInfo Peer;
    // A measured offset is added to the raw value: -5100 and 5900 give 800. Should the sum be
    // negative, the delay is taken as 0.
    const qint64 Delay = FEngine.TryGetPeer(AGuid, Peer) && Peer.HasClockOffset
                             ? Peer.ClockOffsetMs + ARawDeltaMs
                             : ARawDeltaMs - FMinClockDelta.value(AGuid);
    return std::max<qint64>(Delay, 0);
}

void TConversationCore::MarkLateMessage(const QString &AKey, const QString &AMsgId, const QString &AFromName)
{
    const quint64 End = Now() + LateMarkMs;
    FLateMarks.insert(AMsgId, End);
    // The message itself is always marked. When its row is not in view the conversation gets an
    // arrow as well, and only then is Title filled.
    const bool InSight = FViews && FViews->IsShown(AKey) && FViews->IsRowVisible(AKey, AMsgId);
    QString Title;
    if (!InSight) {
        // A further late message in the same conversation replaces the end time, so the arrow
        // stays for the full time after the last one.
        FLateArrows.insert(AKey, End);
        Title = TabTitleFor(AKey, AFromName);
        Log(QString("A late message from %1 was placed higher up in the chat.").arg(AFromName));
    }
    if (OnLateMark)
        OnLateMark(AKey, AMsgId, Title);
    FLateTimer->start();
}

bool TConversationCore::ExpireMarks(QHash<QString, quint64> &AMarks, quint64 ANow)
{
    bool Removed = false;
    for (auto It = AMarks.begin(); It != AMarks.end();) {
        // erase returns the entry after the removed one, so the iterator is moved on only when
        // nothing was removed.
        if (*It <= ANow) {
            It = AMarks.erase(It);
            Removed = true;
        } else {
            ++It;
        }
    }
    return Removed;
}

void TConversationCore::LateMarkTick()
{
    const quint64 At = Now();
    // Both are run before the test; written inside the condition, the second would be skipped
    // whenever the first removed something.
    const bool Marks = ExpireMarks(FLateMarks, At);
    const bool Arrows = ExpireMarks(FLateArrows, At);
    if ((Marks || Arrows) && OnLateMarksExpired)
        OnLateMarksExpired();
    if (FLateMarks.isEmpty() && FLateArrows.isEmpty())
        FLateTimer->stop();
}

// ---- Name, presence and the admin role

void TConversationCore::NameEdited(const QString &AText)
{
    FPendingName = AText;
    FNameSaveTimer->start();  // a keystroke restarts the wait
}

void TConversationCore::ApplyMyName()
{
    // Stopped first, so a direct call leaves no second save waiting and NameChangePending turns
    // false.
    FNameSaveTimer->stop();
    QString Name = FPendingName.trimmed();
    if (Name.isEmpty())
        return;
    TPeerInfo Other;
    // Only a station the operator confirmed blocks the role. The name is not thrown away then: it
    // loses its admin ending, and the shortened form goes to the engine and the settings below.
    if (IsAdminName(Name) && !FEnforcingAdmin && FindOtherAdmin(Other)) {
        Name = NameWithoutAdmin(Name);
        FPendingName = Name;
        Log("Admin role refused: " + Quoted(Other.Name) + " is already the admin on this network.");
        if (OnMyNameChanged)
            OnMyNameChanged(Name);
        if (OnWarning)
            OnWarning("There is already an admin on this network: " + Other.Name + ".\n\n" +
                      "Only one station can hold the admin role, so your name has been set to " + Quoted(Name) +
                      ".");
    }
    FEngine.SetMyName(Name);
    if (FEnv.SaveDisplayName)
        FEnv.SaveDisplayName(Name);
    RefreshPeerList();
}

bool TConversationCore::NameChangePending() const
{
    return FNameSaveTimer->isActive();
}

void TConversationCore::SetMyStatus(TPresenceStatus AStatus)
{
    FEngine.SetMyStatus(AStatus);
    RefreshPeerList();
}

bool TConversationCore::IsConfirmedAdmin(const TPeerInfo &APeer) const
{
    // The answers are 1 for yes, 0 for no and -1 for none yet; a station that merely calls itself
    // admin does not count.
    return APeer.IsAdmin && !IsOwnGuid(APeer.Guid) && AdminAnswer(APeer.Guid) == 1;
}

bool TConversationCore::FindOtherAdmin(TPeerInfo &APeer) const
{
    bool Found = false;
    for (const TPeerInfo &Peer : FCurrentPeers) {
        if (!IsConfirmedAdmin(Peer))
            continue;
        // Among several confirmed admins the lowest GUID is taken, so the result does not depend
        // on the order of the list.
        if (!Found || Peer.Guid.compare(APeer.Guid, Qt::CaseInsensitive) < 0) {
            APeer = Peer;
            Found = true;
        }
    }
    return Found;
}

int TConversationCore::AdminAnswer(const QString &AGuid) const
{
    // Read from the settings once per station; answers given in this run are kept as they come.
    const auto Known = FAdminAnswers.constFind(AGuid);
    if (Known != FAdminAnswers.constEnd())
        return *Known;
    // A missing reader counts as no answer. The value is kept either way, so a setting changed
    // elsewhere during this run is not noticed.
    const int Answer = FEnv.ReadAdminAnswer ? FEnv.ReadAdminAnswer(AGuid) : -1;
    FAdminAnswers.insert(AGuid, Answer);
    return Answer;
}

void TConversationCore::EnforceAdminRule()
{
    if (FEnforcingAdmin || !IsAdminName(FEngine.MyName()))
        return;
    TPeerInfo Other;
    // The lower GUID keeps the role. When two stations have confirmed each other, only the one
    // with the higher GUID gives way, so they do not both drop the role at once.
    if (FindOtherAdmin(Other) && Other.Guid.compare(FEngine.MyGuid(), Qt::CaseInsensitive) <= 0)
        ReleaseAdminRole(Other.Name);
}

void TConversationCore::ReleaseAdminRole(const QString &AOtherName)
{
    QString NewName;
    // While this is set, a callback that leads back into ApplyMyName or EnforceAdminRule does not
    // start the admin handling again. It must be cleared on an exception too, or the rule would
    // stay switched off; the warning comes after it is cleared.
    FEnforcingAdmin = true;
    try {
        NewName = NameWithoutAdmin(FEngine.MyName());
        FEngine.SetMyName(NewName);
        if (FEnv.SaveDisplayName)
            FEnv.SaveDisplayName(NewName);
        // A name edit still waiting in the timer would otherwise bring the old name back when it
        // fires.
        FPendingName = NewName;
        if (OnMyNameChanged)
            OnMyNameChanged(NewName);
        Log("ADMIN ROLE RELEASED: " + Quoted(AOtherName) + " already holds the admin role on this " +
            "network. Only one station can hold it, so your name is now " + Quoted(NewName) + ".");
    } catch (...) {
        FEnforcingAdmin = false;
        throw;
    }
    FEnforcingAdmin = false;
    if (OnWarning)
        OnWarning("There is already an admin on this network: " + AOtherName + ".\n\n" +
                  "Only one station can hold the admin role, so the " + Quoted("_admin") +
                  " ending has been removed from your name.\nYou are now " + Quoted(NewName) + ".");
}

// ---- Office roles (map objects)
namespace {
bool IsOfficeRoleName(const QString &AName)
{
    const QString N = AName.trimmed();
    // The ending has seven characters, so at least eight asks for something in front of it:
    // "a_office" counts, "_office" alone does not.
    return N.size() >= 8 && N.right(7).compare(QLatin1String("_office"), Qt::CaseInsensitive) == 0;
}

bool KeyPinnedFor(const TPeerInfo &APeer)
{
    // The key in use must equal the pinned one, and no other key may be waiting for the operator.
    QByteArray Pinned, Pending;
    return TryGetPinnedKey(APeer.Guid, Pinned) && Pinned == APeer.PublicKeyBlob &&
           !TryGetPendingKey(APeer.Guid, Pending);
}
}  // namespace

// The first office station of one of the networks it is heard on.
bool TConversationCore::IsOfficeHolder(const TPeerInfo &APeer) const
{
    if (!FEnv.ReadOfficeHolder)
        return false;
    // Empty parts are kept, so a station without any network is looked up under an empty id.
    // AskAboutAdmins splits the same way when it writes the holder, and the two must stay alike.
    for (const QString &Net : APeer.Networks.split(';', Qt::KeepEmptyParts))
        if (FEnv.ReadOfficeHolder(Net.trimmed()).compare(APeer.Guid, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool TConversationCore::HoldsBoundRole(const QString &AGuid) const
{
    // A name alone gives no role: the station must be known to the engine, be another one than
    // this, and use its pinned key. An admin name then needs a yes from the operator; an office
    // name needs a yes or the place of holder in one of its networks.
    TPeerInfo Peer;
    if (AGuid.isEmpty() || IsOwnGuid(AGuid) || !FEngine.TryGetPeer(AGuid, Peer) || !KeyPinnedFor(Peer))
        return false;
    if (IsAdminName(Peer.Name))
        return AdminAnswer(Peer.Guid) == 1;
    if (IsOfficeRoleName(Peer.Name))
        return IsOfficeHolder(Peer) || AdminAnswer(Peer.Guid) == 1;
    return false;
}
// ---- (end office roles)

void TConversationCore::AskAboutAdmins()
{
    if (!FEnv.ReadAdminAnswer)
        return;
    for (const TPeerInfo &Peer : std::as_const(FCurrentPeers)) {
        const bool Office = !Peer.IsAdmin && IsOfficeRoleName(Peer.Name);  // office roles (map objects)
        // FAdminAsked holds back a second question while one is open, and the stored answer does
        // so afterwards, even if it was no.
        if ((!Peer.IsAdmin && !Office) || IsOwnGuid(Peer.Guid) || FAdminAsked.contains(Peer.Guid) ||
            AdminAnswer(Peer.Guid) != -1 || (Office && IsOfficeHolder(Peer)))
            continue;
        // Only under the key pinned for it: a station whose key waits for the operator is not
        // yet the station it names itself.
        QByteArray Pinned, Pending;
        if (!TryGetPinnedKey(Peer.Guid, Pinned) || Pinned != Peer.PublicKeyBlob || TryGetPendingKey(Peer.Guid, Pending))
            continue;
        // Office roles (map objects): the first office station seen in a network holds the role
        // there without a question; later claimants wait for the operator.
        if (Office && FEnv.ReadOfficeHolder && FEnv.WriteOfficeHolder) {
            // One network without a holder is enough to take the station without a question. If
            // all its networks have another holder, Bound stays false and the operator is asked.
            bool Bound = false;
            for (const QString &Net : Peer.Networks.split(';', Qt::KeepEmptyParts)) {
                if (!FEnv.ReadOfficeHolder(Net.trimmed()).isEmpty())
                    continue;
                FEnv.WriteOfficeHolder(Net.trimmed(), Peer.Guid);
                Bound = true;
            }
            if (Bound) {
                Log(Quoted(Peer.Name) + " holds the office role of its network (the first office station seen there).");
                continue;
            }
        }
        // Noted before Ask, because OnQuestion may answer at once: Answer takes the note away, and
        // setting it later would leave it behind.
        FAdminAsked.insert(Peer.Guid);
        TQuestion Question;
        Question.Kind = cqAdmin;
        Question.Guid = Peer.Guid;
        if (Office)
            Ask(Question, Peer.Name + " (" + Peer.IP + ") announces itself as an office station of this network. " +
                              "Take it as an office station? It may then send the object library and change " +
                              "or delete any map object.");
        else
            Ask(Question, Peer.Name + " (" + Peer.IP + ") announces itself as the admin station of this network. " +
                              "Take it as the admin station? It then receives every group message and may send " +
                              "station lists.");
    }
}

// ---- Questions

int TConversationCore::Ask(const TQuestion &AQuestion, const QString &AText)
{
    const int Id = FNextQuestion++;
    // Stored before the callback, so that an answer given inside OnQuestion already finds it.
    FQuestions.insert(Id, AQuestion);
    if (OnQuestion)
        OnQuestion(Id, AQuestion.Kind, AText);
    return Id;
}

void TConversationCore::Answer(int AId, bool AYes)
{
    const auto It = FQuestions.constFind(AId);
    if (It == FQuestions.constEnd())
        return;
    // Copied and removed before it is handled. The iterator is no longer valid after the removal,
    // the handlers may ask new questions, and a second answer to the same number finds nothing.
    const TQuestion Question = *It;
    FQuestions.remove(AId);
    switch (Question.Kind) {
    case cqStationList:
        if (AYes)
            ImportAnsweredStationList(Question);
        else
            Log("Station list from " + Question.Sender + " was not imported; it stays as a file in the chat.");
        break;
    case cqAdmin:
        FAdminAsked.remove(Question.Guid);
        // The answer must be in place before the refresh below, which would otherwise ask about
        // the same station again.
        FAdminAnswers.insert(Question.Guid, AYes ? 1 : 0);
        if (FEnv.WriteAdminAnswer)
            FEnv.WriteAdminAnswer(Question.Guid, AYes);
        RefreshPeerList();  // the answer may settle who keeps the role
        break;
    case cqIdentityClash:
        AnswerIdentityClash(AYes);
        break;
    case cqSameComputer:
        AnswerSameComputer(Question, AYes);
        break;
    case cqGroupHistory:
        AnswerGroupHistory(Question, AYes);
        break;
    }
}
