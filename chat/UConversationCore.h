#pragma once
// TConversationCore: the conversations without a window. It turns the chat engine's chat events
// into stored rows, keeps the station and group lists, the display names of stations, the
// timing of received messages with their late marks, and this station's name, presence and
// admin role. What the operator must see leaves as events (a conversation to reload or mark
// unread, a tab to open, a late mark, an alarm to queue, a notification); what the operator
// must decide leaves as a question answered through Answer. The open conversation is the
// window's: operations that need it take it as an argument. Main thread only.

#include "chat/UChatExtras.h"
#include "chat/UConvKeys.h"
#include "chat/UConversationGroups.h"
#include "net/UChatCore.h"
#include "net/UChatTypes.h"
#include "net/UPendingActions.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class QTimer;
class TChatDataStore;
class TLargeFileSendThread;

// What the core asks of the message views (the window's message lists). Without views nothing
// is shown and no row is in sight.
class TConvViews
{
public:
    virtual ~TConvViews() = default;
    // The conversation is open or in the split pane: its rows are reloaded, not marked unread.
    virtual bool IsShown(const QString &AKey) = 0;
    // The row with that id is at least partly on screen (never while minimised).
    virtual bool IsRowVisible(const QString &AKey, const QString &AMsgId) = 0;
    // The split screen: true while it is shown, with the main pane's and the split pane's
    // conversations. Views without one keep the defaults.
    virtual bool SplitShown(QString &AMainKey, QString &ASplitKey)
    {
        Q_UNUSED(AMainKey);
        Q_UNUSED(ASplitKey);
        return false;
    }
    // Closes the split screen; with ASwapFirst the two panes change roles first, so that the main
    // pane's conversation is the one that goes.
    virtual void CloseSplit(bool ASwapFirst) { Q_UNUSED(ASwapFirst); }
};

// The transfer settings a chat-file send reads, as the settings in force give them.
struct TFileSendLimits {
    int ProgressThresholdMB = 2;  // larger files go on the sender thread with a progress panel
    bool LinkIsRadio = false;
    int LinkKBs = 300;
    int LinkUsePercent = 80;
    int ShareMaxMB = 64;  // a radio link asks before a larger file goes
};

// How a chat-file send was taken: handed to the engine or to the sender thread, refused with a
// text the window shows as information, warning or error, or waiting for the operator's word on
// a file over the radio link's limit (the question's text); fsNotSent: refused, logged only.
enum TFileSendStep : int { fsEngine, fsThread, fsInfo, fsWarning, fsError, fsAskOverLimit, fsNotSent };
struct TFileSendOutcome {
    TFileSendStep Step = fsNotSent;
    QString Text;
    bool Sent() const { return Step == fsEngine || Step == fsThread; }
};
// The operator's word on a file over the radio link's limit: not asked yet, send, don't send.
enum TOverLimitAnswer : int { olAsk, olSend, olRefuse };

// A running threaded send as the progress panel shows it.
struct TFileSendProgress {
    bool Active = false;
    QString FileName;
    qint64 SentBytes = 0;
    qint64 TotalBytes = 0;
    int TargetIndex = 0;  // from 1; 0 before the first
    int TargetCount = 0;
};

// The end of a threaded send.
struct TFileSendEnd {
    QString ConvKey;
    QString MsgId;
    QString FileName;
    bool Ok = false;
    bool Cancelled = false;
    QString Error;
};

// The resend settings in force: only missed messages younger than ResendMaxAgeMin minutes are
// offered; a station away for less than AutoResendOfflineMin minutes gets them without asking
// (0: never without asking).
struct TResendSettings {
    int ResendMaxAgeMin = 120;
    int AutoResendOfflineMin = 5;
};

// The conversations' timing; the defaults are the operational values, tests shorten them.
struct TConvTimings {
    // A direct message that a station online has not receipted (its disk was full, a receipt was
    // lost) goes to it again: first this long after it was seen without a receipt, then after
    // pauses that double up to the bound, while the station stays online. The tick looks for them.
    int UnreceiptedTickMs = 5000;
    int UnreceiptedFirstMs = 15000;
    int UnreceiptedMaxMs = 45000;
};

// What the core needs of the application around it, given as values and functions.
struct TConvEnvironment {
    int LateThresholdSec = 5;
    TConvTimings Timings;
    QStringList NetIds;  // the networks of this station, in the order of the settings
    std::function<QString(const QString &AKey)> RoomTitle;                 // "Everyone", "name (network)"
    std::function<QString(const TPeerInfo &APeer)> SharedNetworkNames;     // empty when none
    std::function<QStringList()> LocalAddresses;                           // this computer's IPv4
    std::function<void(const QString &AName)> SaveDisplayName;
    // A received station-list file: true when the file is one (no log line otherwise, but for
    // an unreadable file); the import then merges it and gives the summary.
    std::function<bool(const QString &APath, const QString &ASender)> IsStationListFile;
    std::function<bool(const QString &APath, const QString &ASender, QString &ASummary)> ImportStationList;
    // The operator's answer about an admin-named station, kept per GUID: -1 not asked yet.
    std::function<int(const QString &AGuid)> ReadAdminAnswer;
    std::function<void(const QString &AGuid, bool AYes)> WriteAdminAnswer;
    // Office roles (map objects): the station that holds the office role of a network ("" for
    // stations without one), bound when the first office-named station of that network is seen.
    std::function<QString(const QString &ANetId)> ReadOfficeHolder;
    std::function<void(const QString &ANetId, const QString &AGuid)> WriteOfficeHolder;
    // The transfer settings in force (defaults when unset).
    std::function<TFileSendLimits()> SendLimits;
    // Where position cards are written: a folder of the data folder, so the emergency wipe takes
    // the station's name and position with it.
    QString PositionCardDir;
    // ---- Presence, identity and the same computer (UConversationPresence.cpp)
    std::function<TResendSettings()> ResendSettings;  // defaults when unset
    // The operator's answer to a station's identity key that waits for it: through the station,
    // which pins or refuses the key; false with the reason when none waits.
    std::function<bool(const QString &AGuid, QString &AWhy)> AcceptKeyChange;
    std::function<bool(const QString &AGuid, QString &AWhy)> RefuseKeyChange;
    // The station identifier used from the next start on.
    std::function<void(const QString &AGuid)> SaveMyGuid;
    // The remembered answers about stations on this computer, one per GUID.
    std::function<bool(const QString &AGuid)> SameComputerAsked;
    std::function<void(const QString &AGuid, bool AYes)> WriteSameComputerAnswer;
};

enum TConvQuestionKind : int { cqStationList, cqAdmin, cqIdentityClash, cqSameComputer, cqGroupHistory };

class TConversationCore : public QObject
{
    Q_OBJECT

public:
    TConversationCore(TChatDataStore &AStore, TChatEngine &AEngine, TConvEnvironment AEnvironment,
                      QObject *AParent = nullptr);
    ~TConversationCore() override;

    void SetViews(TConvViews *AViews) { FViews = AViews; }
    void SetTickSource(TTickSource ATick);  // tests; null: the monotonic clock
    void SetLateThresholdSec(int ASeconds);
    void SetNetIds(const QStringList &ANetIds);

    // ---- Keys and recipients of a conversation
    QString ConvKeyForEngineGroup(const QString &AGroupName, const QString &AFromGuid) const;
    // The GUIDs that what is sent into the conversation goes to, computed anew each call.
    QStringList ChatRecipients(const TOpenConv &AConv) const;
    // A tab's title when one is open (ATabTitle), else the room title, "# group", or the key.
    QString ConvTitle(const QString &AKey, const QString &ATabTitle = QString()) const;

    // ---- Incoming chat events (the engine's, on the main thread)
    void EngineChatMessage(const TIncomingChatMsg &AMsg);
    void EngineEdit(const QString &AGroupName, const QString &AFromGuid, const QString &AMsgId,
                    const QString &ANewText);
    void EngineDelete(const QString &AGroupName, const QString &AFromGuid, const QString &AMsgId);
    void EngineReact(const QString &AGroupName, const QString &AFromGuid, const QString &AFromName,
                     const QString &AMsgId, const QString &AEmoji);
    void EngineRead(const QString &AGroupName, const QString &AFromGuid, const QString &AUpToMsgId);
    void EngineDelivered(const QString &AGroupName, const QString &AFromGuid, const QString &AMsgId, bool ACrcOk,
                         qint64 ADeltaMs);
    void EngineTyping(const QString &AGroupName, const QString &AFromGuid, const QString &AFromName);
    void EngineColocate(const QString &AFromGuid, const QString &AFromName, const QString &AColocationId);
    QString TypingPeerGuid() const { return FTypingPeerGuid; }
    // Actions on a message or group not stored yet wait for it (edits, deletions, reactions with
    // votes, closings and "Seen", read marks, receipts, member additions): the expiry timer's
    // work, which logs what waited in vain; tests call it.
    void ExpirePendingActions();
    int PendingActionCount() const { return FPending.Count(); }

    // ---- Station and group lists
    void RefreshPeerList();
    void RefreshGroupList();
    const QList<TPeerInfo> &CurrentPeers() const { return FCurrentPeers; }
    // This station first, then stations sitting together, grouped by id, then the others.
    const QList<TPeerInfo> &DisplayPeers() const { return FDisplayPeers; }
    QStringList Groups() const { return FGroups; }
    QString GroupRole(const QString &AGroup) const { return FGroupRoleCache.value(AGroup); }
    int GroupMemberCount(const QString &AGroup) const { return FGroupMemberCounts.value(AGroup, -1); }
    bool TryGetStationName(const QString &AGuid, QString &AName) const;
    static QString StationLabel(const QString &AGuid);
    QString PeerSubtitle(const TPeerInfo &APeer) const;
    QString PeerVersionMark(const TPeerInfo &APeer) const;
    bool IsSameComputerAddress(const QString &AAddress) const;
    bool IsOwnGuid(const QString &AGuid) const;
    QString MessageAuthorGuid(const TChatMessageRow &ARow) const;
    // The other stations of a chat: a group's stored members less this station, 1 for a chat
    // with one station, 0 for rooms and local keys.
    int OthersInChatCount(const QString &AKey) const;
    // A voter's or acknowledger's name: "you", the station's name, else its label.
    QString VoterName(const QString &AGuid) const;

    // ---- Message timing and late marks
    qint64 MessageDelayMs(const QString &AGuid, qint64 ARawDeltaMs);
    void MarkLateMessage(const QString &AKey, const QString &AMsgId, const QString &AFromName);
    bool HasLateMark(const QString &AMsgId) const { return FLateMarks.contains(AMsgId); }
    bool HasLateArrow(const QString &AKey) const { return FLateArrows.contains(AKey); }
    void LateMarkTick();
    // Removes the entries whose end tick has come; true when any went.
    static bool ExpireMarks(QHash<QString, quint64> &AMarks, quint64 ANow);

    // ---- Name, presence and the admin role
    void NameEdited(const QString &AText);  // restarts the 1.5 s before the name is applied
    void ApplyMyName();
    bool NameChangePending() const;  // a typed name waits for its 1.5 s
    void SetMyStatus(TPresenceStatus AStatus);
    // Another station that holds the admin role (the lowest GUID), counting only stations the
    // operator confirmed as admin.
    bool FindOtherAdmin(TPeerInfo &APeer) const;
    bool IsConfirmedAdmin(const TPeerInfo &APeer) const;
    void EnforceAdminRule();
    void ReleaseAdminRole(const QString &AOtherName);
    // Roles (map objects): true when another station's admin or office name is bound to its
    // pinned identity key: its name in the station table carries the suffix, its key is pinned
    // and nothing waits in its place, and the role was taken (the operator's yes, or the first
    // office station of a network).
    bool HoldsBoundRole(const QString &AGuid) const;
    bool IsOfficeHolder(const TPeerInfo &APeer) const;

    // ---- Sending (UConversationSend.cpp)
    // Sends AText into the conversation and stores the own copy (status 'SENT'); the new id, or
    // empty when nothing was sent (empty text, no conversation).
    QString SendChatText(const TOpenConv &AConv, const QString &AText, const QString &AReplyToId = QString(),
                         const QString &AReplyPreview = QString());
    void SendTyping(const TOpenConv &AConv);
    // Sends one file into the conversation: through the engine up to the progress threshold,
    // else on the sender thread (the row is stored when it ends with at least one recipient).
    TFileSendOutcome SendChatFile(const TOpenConv &AConv, const QString &APath, TOverLimitAnswer AAnswer = olAsk);
    bool FileSendRunning() const { return FSendThread != nullptr; }
    TFileSendProgress FileSendProgress() const;
    // Cancel: the threaded send when one runs, else the chat file being received.
    void CancelFileSend();
    // At close: the running send is cancelled and waited for; its end is not reported.
    void StopFileSend();
    // "/location": the position as text, then the position card as a chat file. The warning or
    // information to show, empty when it went (its failures are logged).
    TFileSendOutcome PostMyPosition(const TOpenConv &AConv);
    // Tells the conversation's stations how far this station has read: the id of the newest
    // incoming row of AAllRows (oldest first), once per id and conversation in this run; nothing
    // when that row has no id. True when a receipt went.
    bool SendReadReceipt(const TOpenConv &AConv, const QList<TChatMessageRow> &AAllRows);
    // Whether showing the conversation AKey with AAllRows would send such a receipt.
    bool ReadReceiptDue(const QString &AKey, const QList<TChatMessageRow> &AAllRows) const;

    // ---- Message actions (UConversationActions.cpp)
    // The operator's actions on a stored row of the conversation, as the message view's menu
    // offers them. Each is refused, false with the reason, for a row not stored there; edits and
    // deletions also for a row that is not this station's own, is deleted or was answered, and
    // reactions for a deleted row or a reserved code. What is done reaches the conversation's
    // stations and reloads a shown conversation.
    // An edit of an own message: stored and sent as an edit, no priority applied.
    bool SaveEdit(const TOpenConv &AConv, const QString &AMsgId, const QString &AText, QString &AWhy);
    bool DeleteOwnMessage(const TOpenConv &AConv, const QString &AMsgId, QString &AWhy);
    // On, or off again when this station already gave the same reaction; the same command is
    // sent either way, and the receivers toggle it alike.
    bool ReactToMessage(const TOpenConv &AConv, const QString &AMsgId, const QString &AReaction, QString &AWhy);
    // Pinned or unpinned here only; nothing is sent.
    bool TogglePinned(const QString &AKey, const QString &AMsgId, QString &AWhy);

    // ---- Presence, resend offers, identity changes, same computer, sitting together
    // (UConversationPresence.cpp)
    // The wall clock of away times and resend ages (LocalNow when null); the test station moves it.
    void SetWallClock(std::function<TDateTime()> AClock);
    TDateTime WallNow() const;
    // Runs ATask AMs later on the main thread (a timer of this core when null); tests replace it.
    using TScheduler = std::function<void(int AMs, std::function<void()> ATask)>;
    void SetScheduler(TScheduler AScheduler);
    // True while the lock screen is up (the window assigns it): no question about this computer then.
    std::function<bool()> ScreenLocked;
    // The engine's peer table changed: station list, split screen, presence, same computer.
    void EnginePeerListChanged();
    void TrackPresence();
    void OfferResend(const QString &AGuid, const QString &AName, bool AAutomatic);
    // Sends the station's missed messages again (a file only up to the progress threshold).
    void ResendMissed(const QString &AGuid, bool AAutomatic);
    // The tick's work: the direct messages that stations online have not receipted and whose
    // pause is over go again. Messages a station missed while away are left to the resend
    // offer until they have been resent.
    void ResendUnreceipted();
    void DismissResend(const QString &AGuid);
    bool HasResendPrompt(const QString &AGuid) const { return FResendPrompts.contains(AGuid); }
    // The offer row a loaded chat with the station shows (never stored).
    TChatMessageRow MakeResendPromptRow(const QString &AGuid) const;
    // The text a missed message goes again with: the note of its first sending after any
    // priority prefix; a poll unchanged, so that it stays a poll.
    static QString ResendText(const QString &ABody, TDateTime ASentAt);
    // A shown conversation reloads; another is marked unread (ATabTitle: with a tab of that title).
    void ConversationChanged(const QString &AKey, const QString &ATabTitle = QString());
    // A row was stored in the conversation by another part of the station (the companion link's
    // texts and what it forwards): the chat list's preview of it goes (OnPreviewDropped).
    void DropPreview(const QString &AKey);
    // A station's chat whose station is no longer in the station list.
    bool IsGoneStationKey(const QString &AKey) const;
    void CloseSplitForGoneStation();
    // A station announces an identity key that waits for the operator: one row per new key.
    void EngineIdentityChanged(const QString &AGuid, const QString &AName, const QByteArray &AOldKey,
                               const QByteArray &ANewKey);
    // The action words of an open key-change row; false with the reason when it is not open or
    // the station refused the answer.
    bool AcceptKeyChangeRow(const QString &AKey, const QString &AMsgId, QString &AWhy);
    bool RefuseKeyChangeRow(const QString &AKey, const QString &AMsgId, QString &AWhy);
    // The station answered a key change (from a row or elsewhere): that key's rows say so.
    void KeyChangeAnswered(const QString &AGuid, const QString &AFingerprint, bool AAccepted);
    void EngineDuplicateIdentity(const QString &AtAddress);
    // Asks about one station on this computer at a time, each once ever.
    void AskAboutSameComputerPeers();
    // "I'm next to...": sits together with these stations under a new id; none: alone again.
    void SitNextTo(const QStringList &AGuids);
    // "I'm alone again": leaves the grouping and tells the partners in the station list.
    void AloneAgain();

    // ---- Groups (UConversationGroups.cpp)
    // Operations of the operator on a group named by the caller; each checks this station's role
    // first and says what to show. Every change goes to the stations in the peer table now.
    TGroupStanding GroupStanding(const QString &AGroup) const;
    QStringList AllPeerGuids() const;  // every station of the peer table as last fetched
    // Whether this station may start AAction on the group: gsDone, else what to show (gsQuiet
    // for a group no longer stored).
    TGroupOutcome MayManageGroup(const QString &AGroup, TGroupAction AAction);
    // A new group of the name as typed (trimmed here), owned by this station, with these members.
    TGroupOutcome NewGroup(const QString &AName, const QList<TPeerInfo> &AInitialMembers = {});
    // The member picker's lines: the stations online, then the stored members that are not
    // ("  (offline)"); ASelected: the current members.
    TGroupOutcome GroupMemberCandidates(const QString &AGroup, TGuidLabels &ACandidates, QStringList &ASelected);
    // The members become ASelected (the owner stays): removals first, then additions.
    TGroupOutcome SetGroupMembers(const QString &AGroup, const QStringList &ASelected);
    TGroupOutcome LeaveGroup(const QString &AGroup);
    TGroupOutcome RenameGroup(const QString &AOldName, const QString &ANewName);
    // Sent to the owner alone; done with the information text to show.
    TGroupOutcome RequestGroupAccess(const QString &AGroup);
    TGroupOutcome DeleteGroup(const QString &AGroup);
    // Every stored group: the owned ones deleted for everybody, the others dropped here only.
    int DeleteAllGroups();
    int GroupCount() const;
    // The owner's answer to a pending access request row.
    TGroupOutcome AllowGroupRequest(const QString &AKey, const QString &AMsgId);
    TGroupOutcome DenyGroupRequest(const QString &AKey, const QString &AMsgId);
    TGroupChat OpenGroupChat(const QString &AGroup) const;
    // "Members of "name" (n):" and a line per member, the owner marked; empty for no group.
    QString GroupMembersText(const QString &AGroup) const;
    // Group commands received (the engine's, on the main thread).
    void EngineGroupNew(const QString &AFromGuid, const QString &AFromName, const QString &AGroup);
    void EngineGroupAddMember(const QString &AFromGuid, const QString &AGroup, const QString &AMemberGuid,
                              const QString &AMemberName);
    void EngineGroupRemoveMember(const QString &AFromGuid, const QString &AGroup, const QString &AMemberGuid);
    void EngineGroupRename(const QString &AFromGuid, const QString &AOldName, const QString &ANewName);
    void EngineGroupDelete(const QString &AFromGuid, const QString &AGroup);
    void EngineGroupRequest(const QString &AFromGuid, const QString &AFromName, const QString &AGroup);
    void EngineGroupHistoryRequest(const QString &AFromGuid, const QString &AFromName, const QString &AGroup);
    // Today's rows of the group again to one station, under their authors.
    void SendTodaysGroupHistory(const QString &AGroup, const QString &AToGuid);

    // ---- Alarm and FLASH messages (UConversationAlarms.cpp)
    // Stores this station's "Seen" on an incoming Alarm or FLASH message and sends it to the
    // message's author alone; once per message. True when it was stored and sent now.
    bool AcknowledgeAlarm(const QString &AKey, const QString &AMsgId);
    // This station has put its "Seen" on the row.
    bool AlarmSeenHere(const TChatMessageRow &ARow) const;

    // ---- Polls (UConversationPolls.cpp)
    // This station's vote for answer AIndex (0 for A) of the poll AMsgId in the conversation,
    // stored in place of an earlier one and sent to the conversation's stations. False with the
    // reason to show ("This poll is closed."), or with no reason when there is nothing to do: no
    // poll, an answer it does not have, the answer already chosen.
    bool VotePoll(const TOpenConv &AConv, const QString &AMsgId, int AIndex, QString &AWhy);
    // The author closes its own open poll for every station of the conversation; false (no
    // reason) for another station's poll or one closed already.
    bool ClosePoll(const TOpenConv &AConv, const QString &AMsgId, QString &AWhy);
    // Now in UTC on the conversations' wall clock (moved by the test station like WallNow).
    TDateTime UtcWallNow() const;
    // Closed by its author, or past its closing time on this station's clock.
    bool PollClosedHere(const TPollInfo &APoll, const TPollTally &ATally) const;

    // ---- Questions to the operator
    void Answer(int AId, bool AYes);

    // Events
    std::function<void(const QString &ALine)> OnLog;
    // Stored rows of the conversation changed: a shown conversation reloads.
    std::function<void(const QString &AKey)> OnRefresh;
    // A message arrived in a conversation not shown: mark it unread; a non-empty title asks for
    // a tab of that title.
    std::function<void(const QString &AKey, const QString &ATabTitle)> OnUnread;
    std::function<void(const QString &AKey)> OnPreviewDropped;
    // A late message: the mark on its row; out of sight also the tab (ATabTitle not empty).
    std::function<void(const QString &AKey, const QString &AMsgId, const QString &ATabTitle)> OnLateMark;
    std::function<void()> OnLateMarksExpired;
    std::function<void(const QString &AKey, const QString &AMsgId)> OnAlarmQueued;
    std::function<void(const QString &AKey, const TIncomingChatMsg &AMsg)> OnNotify;
    std::function<void()> OnTypingChanged;
    // The station list was rebuilt; ANamesChanged when a station's name changed.
    std::function<void(bool ANamesChanged)> OnPeersChanged;
    std::function<void()> OnGroupsChanged;
    // Every refresh of the group list hands the memberships on (the file share's audiences):
    // OnGroupUpdateBegin once, then OnGroupMembers once per group.
    std::function<void()> OnGroupUpdateBegin;
    std::function<void(const QString &AGroup, const QStringList &AGuids, bool AIAmOwner)> OnGroupMembers;
    // This station's name changed from the core (refused or released admin ending).
    std::function<void(const QString &AName)> OnMyNameChanged;
    std::function<void(const QString &AText)> OnWarning;
    std::function<void(const QString &AText)> OnInfo;  // an information box
    // A station appeared in the station list: the file share and the task, map-object and
    // direction-finding centres hear of it here once they exist.
    std::function<void(const QString &AGuid)> OnPeerAppeared;
    std::function<void(int AId, TConvQuestionKind AKind, const QString &AText)> OnQuestion;
    // A send went to the sender thread (also the position card's): the progress line to show.
    std::function<void(const QString &AText)> OnFileSendStarted;
    // A threaded send ended (its row stored and its log lines written when it went).
    std::function<void(const TFileSendEnd &AEnd)> OnFileSendDone;
    // Groups: a window showing the group opens it again (its members or this station's role
    // changed); the group is no longer this station's to show (left, removed or, with
    // ADeleted, deleted: its unread mark goes too); it was renamed; an access request arrived
    // (the notice of a minimised window); the group chat is to be opened.
    std::function<void(const QString &AGroup)> OnGroupChatChanged;
    std::function<void(const QString &AGroup, bool ADeleted)> OnGroupClosed;
    std::function<void(const QString &AOldName, const QString &ANewName)> OnGroupRenamed;
    std::function<void(const QString &AFromName, const QString &AGroup)> OnAccessRequest;
    std::function<void(const QString &AGroup)> OnOpenGroupChat;

private:
    struct TQuestion {
        TConvQuestionKind Kind = cqStationList;
        QString Guid;      // cqAdmin
        QString Key;       // cqStationList: the conversation and the file
        QString Path;
        QString Sender;
        QString Name;          // cqSameComputer: the station's name and its sitting-together id
        QString ColocationId;
        QString Group;         // cqGroupHistory: the group, its owner in Guid
    };

    void Log(const QString &ALine) const;
    void Refresh(const QString &AKey);
    QString ReplyPreview(const QString &AKey, const QString &AReplyToId);
    QString TabTitleFor(const QString &AKey, const QString &AFallbackName) const;
    // The stored row is an incoming one of AFromGuid; a row of another author is logged.
    bool SenderWroteRow(const QString &AKey, const QString &AMsgId, const QString &AFromGuid,
                        const QString &AWhat) const;
    // When the message AMsgId of the conversation is not stored yet, AApply is kept until it is
    // and true returned.
    bool KeptUntilStored(const QString &AKey, const QString &AMsgId, const QString &AFromGuid, const QString &AWhat,
                         TPendingActions::TApply AApply);
    // The message is stored now: what waited for it is applied, in the order it came.
    void MessageStored(const QString &AKey, const QString &AMsgId);
    void KeepPending(const QString &ASubject, const QString &AFromGuid, const QString &AWhat,
                     TPendingActions::TApply AApply);
    void ApplyPending(const QString &ASubject);
    // A read mark up to AUpToMsgId, but no further than row AAtMostId (0: no bound).
    void ApplyRead(const QString &AKey, const QString &AUpToMsgId, qint64 AAtMostId);
    bool AcceptReserved(const QString &AKey, const QString &AMsgId, const QString &AFromGuid, const QString &ACode);
    // The stored row an action names (UConversationActions.cpp); false with the reason.
    bool TakeActionRow(const QString &AKey, const QString &AMsgId, TChatMessageRow &ARow, QString &AWhy);
    // The row of an open conversation (a kind that can be written to); MayChangeRow: also an own
    // row that is not deleted and not answered.
    bool TakeOpenRow(const TOpenConv &AConv, const QString &AMsgId, TChatMessageRow &ARow, QString &AWhy);
    bool MayChangeRow(const TOpenConv &AConv, const QString &AMsgId, TChatMessageRow &ARow, QString &AWhy);
    TPeerInfo OwnEntry() const;
    void AskAboutAdmins();
    int AdminAnswer(const QString &AGuid) const;  // 1 yes, 0 no, -1 not asked
    int Ask(const TQuestion &AQuestion, const QString &AText);
    void ImportAnsweredStationList(const TQuestion &AQuestion);
    quint64 Now() const;
    TFileSendLimits SendLimits() const;
    QString StoredPeerGuid(const TOpenConv &AConv) const;
    void FileSendDone(TLargeFileSendThread *AThread);

    TChatDataStore &FStore;
    TChatEngine &FEngine;
    TConvEnvironment FEnv;
    TConvViews *FViews = nullptr;
    TTickSource FTick;

    QString FTypingPeerGuid;
    quint64 FTypingUntil = 0;
    QTimer *FTypingClearTimer = nullptr;

    QList<TPeerInfo> FCurrentPeers;
    QList<TPeerInfo> FDisplayPeers;
    QString FPeerListSig;
    QHash<QString, QString> FPeerNamesByGuid;
    QString FStoredOwnName;  // this station's name as last written into the groups
    QHash<QString, QString> FLastReadSentId;  // conversation key -> id of the last read receipt
    // What names a message or group this station has not stored yet (each command comes on a
    // connection of its own, so an action can overtake what it names); the timer reports what
    // waited in vain and runs only while something waits.
    TPendingActions FPending;
    QTimer *FPendingTimer = nullptr;
    QStringList FGroups;
    QHash<QString, QString> FGroupRoleCache;
    QHash<QString, int> FGroupMemberCounts;
    // This computer's addresses, taken again when older than a minute.
    mutable QStringList FOwnAddresses;
    mutable quint64 FOwnAddressesAt = 0;
    mutable bool FOwnAddressesTaken = false;

    QHash<QString, qint64> FMinClockDelta;
    QHash<QString, quint64> FLateMarks;
    QHash<QString, quint64> FLateArrows;
    QTimer *FLateTimer = nullptr;

    QTimer *FNameSaveTimer = nullptr;
    QString FPendingName;
    bool FEnforcingAdmin = false;

    QHash<int, TQuestion> FQuestions;
    QSet<QString> FAdminAsked;  // asked in this run, answer pending
    mutable QHash<QString, int> FAdminAnswers;  // the stored answers, read once per GUID
    int FNextQuestion = 1;

    TLargeFileSendThread *FSendThread = nullptr;  // at most one; deleted when it ended

    // ---- Presence, identity and the same computer (UConversationPresence.cpp)
    QString StationTitle(const QString &AGuid) const;
    TResendSettings ResendSettings() const;
    TDateTime ResendSince() const;
    void QueueSameComputerQuestion(const TPeerInfo &APeer);
    void AnswerSameComputer(const TQuestion &AQuestion, bool AYes);
    void AnswerIdentityClash(bool AYes);
    bool AnswerKeyChangeRow(const QString &AKey, const QString &AMsgId, bool AAccept, QString &AWhy);

    std::function<TDateTime()> FWallClock;
    TScheduler FScheduler;
    QSet<QString> FKnownOnline;             // the stations of the last station list
    QHash<QString, TDateTime> FWentOffline;  // when a station left the list (wall clock)
    QHash<QString, int> FResendPrompts;     // missed messages offered, per station
    // Sends rows again to one station as ResendMissed does; the ids of the files that could not
    // go (gone, or over the progress threshold) are added to ANotSent, each logged.
    int SendRowsAgain(const QString &AGuid, const QList<TChatMessageRow> &ARows, QStringList &ANotSent);
    // The messages without a receipt of a station online, by message id: when each goes again.
    struct TUnreceipted {
        quint64 Due = 0;  // tick of its next sending
        int PauseMs = 0;  // the pause after that one
    };
    struct TUnreceiptedStation {
        qint64 Floor = 0;  // rows up to this id were missed while it was away: the offer's
        QHash<QString, TUnreceipted> Messages;
        qint64 LastSeenId = 0;  // the store's last row id at the last look
    };
    QHash<QString, TUnreceiptedStation> FUnreceipted;  // the stations online
    QTimer *FUnreceiptedTimer = nullptr;
    QSet<QString> FKeyWarned;               // GUID "|" fingerprint of each key change reported
    bool FAskingSameComputer = false;       // a question about this computer is queued or open
    QSet<QString> FSameComputerAnswered;    // answered in this run, also when it could not be stored

    // ---- Groups (UConversationGroups.cpp)
    // A relayed message keeps its author only from the owner asked for the group's history.
    bool KeepsRelayedAuthor(const TIncomingChatMsg &AMsg, const QString &AKey);
    bool FromGroupOwner(const QString &AGroup, const QString &AFromGuid);
    void AddSystemRow(const QString &AGroup, const QString &ABody);
    void AnswerGroupHistory(const TQuestion &AQuestion, bool AYes);
    QSet<QString> FHistoryAsked;  // group + TAB + owner GUID, asked in this run
};
