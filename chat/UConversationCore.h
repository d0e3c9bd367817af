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
#include "net/UChatCore.h"
#include "net/UChatTypes.h"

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

// What the core needs of the application around it, given as values and functions.
struct TConvEnvironment {
    int LateThresholdSec = 5;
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
    // The transfer settings in force (defaults when unset).
    std::function<TFileSendLimits()> SendLimits;
    // Where position cards are written: a folder of the data folder, so the emergency wipe takes
    // the station's name and position with it.
    QString PositionCardDir;
};

enum TConvQuestionKind : int { cqStationList, cqAdmin };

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

    // ---- Sending (UConversationSend.cpp)
    // Sends AText into the conversation and stores the own copy (status 'SENT'); the new id, or
    // empty when nothing was sent (empty text, no conversation).
    QString SendChatText(const TOpenConv &AConv, const QString &AText, const QString &AReplyToId = QString(),
                         const QString &AReplyPreview = QString());
    // An edit of an own message: stored and sent as an edit, no priority applied.
    void SaveEdit(const TOpenConv &AConv, const QString &AMsgId, const QString &AText);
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
    // This station's name changed from the core (refused or released admin ending).
    std::function<void(const QString &AName)> OnMyNameChanged;
    std::function<void(const QString &AText)> OnWarning;
    std::function<void(int AId, TConvQuestionKind AKind, const QString &AText)> OnQuestion;
    // A send went to the sender thread (also the position card's): the progress line to show.
    std::function<void(const QString &AText)> OnFileSendStarted;
    // A threaded send ended (its row stored and its log lines written when it went).
    std::function<void(const TFileSendEnd &AEnd)> OnFileSendDone;

private:
    struct TQuestion {
        TConvQuestionKind Kind = cqStationList;
        QString Guid;      // cqAdmin
        QString Key;       // cqStationList: the conversation and the file
        QString Path;
        QString Sender;
    };

    void Log(const QString &ALine) const;
    void Refresh(const QString &AKey);
    QString ReplyPreview(const QString &AKey, const QString &AReplyToId);
    QString TabTitleFor(const QString &AKey, const QString &AFallbackName) const;
    // The stored row is an incoming one of AFromGuid; a row of another author is logged.
    bool SenderWroteRow(const QString &AKey, const QString &AMsgId, const QString &AFromGuid,
                        const QString &AWhat) const;
    bool AcceptReserved(const QString &AKey, const QString &AMsgId, const QString &AFromGuid, const QString &ACode);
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
};
