#pragma once
// TLinkBridge: the companion link's side of the conversations. Every accepted text of the link is
// stored in the read-only "Speech to text" chat; a direction-finding suggestion then asks whether
// a task shall start, every other text goes through the forwarding rules as this station's own
// signed and sealed chat message. It reaches the conversations only through their public
// methods and the message database. Whoever wires the subsystems together makes it beside the
// conversations and hands it the link when there is one (forwarding a stored row by hand works
// without); the window and the test station answer its DF question. Main thread only.

#include "link/ULinkPost.h"
#include "link/ULinkRules.h"
#include "net/UChatCore.h"
#include "net/UChatTypes.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QTimer;
class TChatDataStore;
class TConversationCore;
class TKelvorLink;

// What the bridge needs of direction finding: whether there is a DF centre, a new FM task (its id;
// empty when none was made) and the task selected for the map.
struct TLinkDfEnvironment {
    std::function<bool()> DfReady;
    std::function<QString(const QString &AName, qint64 AFreqHz, qint64 ABwHz)> CreateDfTask;
    std::function<void(const QString &AId)> SelectDfTask;
};

class TLinkBridge : public QObject
{
    Q_OBJECT

public:
    TLinkBridge(TChatDataStore &AStore, TConversationCore &AConversations, TLinkDfEnvironment ADf,
                QObject *AParent = nullptr);
    ~TLinkBridge() override;  // lets the link go

    void SetTickSource(TTickSource ATick);  // tests; null: the monotonic clock

    // Takes the link's posts and its question test; null lets the link go.
    void SetLink(TKelvorLink *ALink);
    TKelvorLink *Link() const { return FLink; }
    // At close, before the link shuts down: the DF question stops, posts are no longer taken and
    // the link is let go. Answers that come later change nothing.
    void StopLink();
    bool LinkClosing() const { return FLinkClosing; }
    // Whether a question of the link may be shown now: not while closing, locked or while the DF
    // question is open; then the window's own test (OnLinkCanAsk), which brings it forward.
    bool LinkCanAsk();
    void LinkPostReceived(const TLinkPost &APost);
    // The stored body: "[tag, hh:nn:ss] text", either part alone, or the bare text.
    static QString LinkPostChatText(const TLinkPost &APost);

    // ---- Direction-finding suggestions
    static QString DfSuggestionKey(const TLinkPost &APost);     // whole MHz of frequency "|" bandwidth
    static qint64 DfSuggestionBandwidth(const TLinkPost &APost);  // 25 kHz when none, at most 100 MHz
    static bool DfSuggestionHopping(const TLinkPost &APost);
    // "low-high MHz": three decimals below a 2 MHz bandwidth, none from there on.
    static QString FormatBandMHz(qint64 AFreqHz, qint64 ABwHz);
    static QString DfTaskName(const TLinkPost &APost);  // "Drone (hopping) 146 MHz", "Drone 433 MHz"
    static QString DfQuestionText(const TLinkPost &APost);
    // In the range direction finding works in (DfFrequencyRange): a suggestion outside it is
    // stored but never asked about.
    static bool DfSuggestionInRange(qint64 AFreqHz);
    void QueueDfSuggestion(const TLinkPost &APost);
    // The DF ask timer's work; the timer calls it, tests may too.
    void AskDfSuggestion();
    // The operator's answer to the question OnDfAsk showed (at once or later).
    void AnswerDfSuggestion(bool AYes);
    bool DfAsking() const { return FDfAsking; }
    bool DfAskPending() const { return FDfAskPending; }
    bool DfAskTimerOn() const;
    int DfAskInterval() const;

    // ---- Forwarding
    // A forwardable row: of the Speech to text chat, a text, not deleted, not blank.
    static bool IsForwardableLinkRow(const TChatMessageRow &ARow);
    // The groups holding this station (the store's order), then the other stations online.
    QList<TLinkTarget> LinkTargets() const;
    // The recipients of a target: a group's stored members and the confirmed admin stations, or
    // the one station when it is online; false with the reason otherwise.
    bool ResolveLinkTarget(const TLinkTarget &ATarget, QStringList &AGuids, QString &AWhy) const;
    // Sends and stores the text (cut to 1997 characters and "..." beyond 2000); the message id.
    QString SendLinkText(const TLinkTarget &ATarget, const QString &AText);
    // Automatic forwarding by the rules: each target once, under the per-target cap; problems
    // logged once per target and reason.
    void ForwardLinkPost(const TLinkPost &APost);
    // Forwarding one row by hand (not counted against the cap). False with the warning to show
    // when the target does not resolve; false without one when there is nothing to forward.
    bool ForwardLinkRow(const TChatMessageRow &ARow, const TLinkTarget &ATarget, const QString &ANote,
                        QString &AWhy);

    // Events
    std::function<void(const QString &ALine)> OnLog;
    // The window's part of the question test: false while it cannot show one; true after
    // bringing itself forward. Unset: always true.
    std::function<bool()> OnLinkCanAsk;
    // A modal window is open (the DF question waits behind it). Unset: none.
    std::function<bool()> ModalOpen;
    // The DF question (lines joined with CR LF) and its band text; the answer comes back through
    // AnswerDfSuggestion.
    std::function<void(const QString &AQuestion, const QString &ABand)> OnDfAsk;

private:
    void Log(const QString &ALine) const;
    quint64 Now() const;
    void StartDfAskTimer(int AInterval);

    TChatDataStore &FStore;
    TConversationCore &FConversations;
    TLinkDfEnvironment FDf;
    TTickSource FTick;
    QPointer<TKelvorLink> FLink;
    bool FLinkClosing = false;
    QTimer *FDfAskTimer = nullptr;  // made on first use
    TLinkPost FDfAskPost;           // the suggestion waiting to be asked; a newer one replaces it
    bool FDfAskPending = false;
    bool FDfAsking = false;
    TLinkPost FDfAskedPost;  // the one on screen
    QString FDfAskedKey;
    quint64 FDfAskedTick = 0;
};
