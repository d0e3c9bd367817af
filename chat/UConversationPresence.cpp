// Presence and trust in the conversations: the stations that came and went, the offer to send
// them what they missed, identity keys that wait for the operator, another station that uses
// this station's own identifier, stations on this same computer, and sitting together.

#include "chat/UConversationCore.h"

#include "chat/UChatExtras.h"
#include "chat/UDataStore.h"
#include "net/UChatCore.h"
#include "net/UIdentity.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <limits>

namespace {
// Eight seconds pass between a station's return and the automatic resend; the task checks again at
// that point whether the station is still there.
constexpr int AutoResendDelayMs = 8000;
// TDateTime counts in days, so minutes are divided by this to shift a time, and a difference of
// two times is multiplied by it: 0.5 days is 720 minutes.
constexpr double MinutesPerDay = 1440.0;
const QString ResendPromptId = QStringLiteral("resend-prompt");
const QString Pending = QStringLiteral("pending");
}  // namespace

// ---- Clocks

void TConversationCore::SetWallClock(std::function<TDateTime()> AClock)
{
    FWallClock = std::move(AClock);
}

// Departure times, the age limit and the prompt's time follow this clock. The retry times in
// FUnreceipted run on Now() instead, so a replaced wall clock does not shift them.
TDateTime TConversationCore::WallNow() const
{
    return FWallClock ? FWallClock() : LocalNow();
}

void TConversationCore::SetScheduler(TScheduler AScheduler)
{
    FScheduler = std::move(AScheduler);
}

// Both limits are clamped at each read, so callers can rely on the ranges: a message age of 1 to
// 10080 minutes (one week) and an absence of 0 to 1440 minutes (one day). An absence limit of 0
// turns automatic resending off, because no absence is shorter than 0 minutes.
TResendSettings TConversationCore::ResendSettings() const
{
    TResendSettings Settings = FEnv.ResendSettings ? FEnv.ResendSettings() : TResendSettings();
    Settings.ResendMaxAgeMin = std::clamp(Settings.ResendMaxAgeMin, 1, 10080);
    Settings.AutoResendOfflineMin = std::clamp(Settings.AutoResendOfflineMin, 0, 1440);
    return Settings;
}

// The oldest time a message may have and still be sent again, worked out anew at each call. With a
// limit of 360 minutes it lies 0.25 days before the present.
TDateTime TConversationCore::ResendSince() const
{
    return WallNow() - ResendSettings().ResendMaxAgeMin / MinutesPerDay;
}

// The station's current name, else its stored name, else its label: for texts that say what
// happened to it (a name marked "(offline)" would read oddly there).
QString TConversationCore::StationTitle(const QString &AGuid) const
{
    const auto Current = FPeerNamesByGuid.constFind(AGuid);
    if (Current != FPeerNamesByGuid.constEnd() && !Current->isEmpty())
        return *Current;
    QString Stored;
    if (!AGuid.isEmpty() && FStore.GetContactName(AGuid, Stored) && !Stored.isEmpty())
        return Stored;
    return StationLabel(AGuid);
}

// ---- Presence

void TConversationCore::EnginePeerListChanged()
{
    // The steps below work on FCurrentPeers, so the list is brought up to date before any of them
    // looks for stations that came or went.
    RefreshPeerList();
    CloseSplitForGoneStation();
    TrackPresence();
    AskAboutSameComputerPeers();
}

// Compares the current list with FKnownOnline, the identifiers left by the previous call. If A and
// B were known and now B and C are present, A is noted as departed and C is handled as an arrival,
// while B causes no work.
void TConversationCore::TrackPresence()
{
    QList<TPeerInfo> Arrivals;
    QSet<QString> Present;
    for (const TPeerInfo &Peer : std::as_const(FCurrentPeers)) {
        Present.insert(Peer.Guid);
        if (!FKnownOnline.contains(Peer.Guid))
            Arrivals << Peer;
    }
    // Read once, so that departures found in this pass share one time and the absences of the
    // arrivals are measured up to the same moment.
    const TDateTime At = WallNow();
    for (const QString &Guid : std::as_const(FKnownOnline))
        if (!Present.contains(Guid)) {
            FWentOffline.insert(Guid, At);
            FUnreceipted.remove(Guid);  // what it lacks goes at its return
        }
    // Replaced before the arrivals are handled: if a callback below leads back into this method,
    // these stations already count as known and are not greeted twice.
    FKnownOnline = Present;

    if (Arrivals.isEmpty())
        return;  // the usual case, many times a second in a large network: no settings read
    const TResendSettings Settings = ResendSettings();
    for (const TPeerInfo &Peer : std::as_const(Arrivals)) {
        FEngine.AnnounceTo(Peer.IP);  // it hears of this station at once, not at the next round
        if (OnPeerAppeared)
            OnPeerAppeared(Peer.Guid);
        // A station first seen in this run has no departure: its missed messages are offered.
        double Minutes = -1;
        const auto Left = FWentOffline.find(Peer.Guid);
        if (Left != FWentOffline.end()) {
            Minutes = (At - *Left) * MinutesPerDay;
            // The departure is used up here, so the next absence is measured from its own
            // departure and not from this one.
            FWentOffline.erase(Left);
        }
        // With a limit of 10 minutes, a station back after 4 gets its messages automatically, and
        // one back after exactly 10 gets an offer, since the limit must be greater than the
        // absence. The -1 of a station without a departure, and a negative absence after the clock
        // was set back, also lead to an offer.
        OfferResend(Peer.Guid, Peer.Name, Minutes >= 0 && Settings.AutoResendOfflineMin > Minutes);
    }
}

// Decides what happens to the messages a returned station has not confirmed: with none, an old
// offer is withdrawn; otherwise they are either resent after a delay or offered to the operator in
// the chat. In each case the receipt tracking of the station starts afresh.
void TConversationCore::OfferResend(const QString &AGuid, const QString &AName, bool AAutomatic)
{
    QList<TChatMessageRow> Missed;
    FStore.GetUndeliveredOutgoing(AGuid, ResendSince(), Missed);
    const QString Count = QString::number(Missed.size());
    // What it missed waits for the offer; what is sent from now on is retried without a receipt.
    TUnreceiptedStation &Unreceipted = FUnreceipted[AGuid];
    Unreceipted.Messages.clear();
    // ResendUnreceipted skips rows up to this Id. If rows 40 and 43 were missed, the floor is 43,
    // and a row 44 sent later is retried while the two wait for the offer. This needs the store to
    // return the row with the highest Id last.
    Unreceipted.Floor = Missed.isEmpty() ? 0 : Missed.constLast().Id;
    if (Missed.isEmpty()) {
        if (FResendPrompts.remove(AGuid) > 0)
            Refresh(AGuid);  // everything arrived after all: the offer goes
        return;
    }
    if (AAutomatic) {
        Log(QStringLiteral("%1 was offline for less than %2 minute(s) and missed %3 message(s) - resending them "
                           "automatically in a few seconds.")
                .arg(AName, QString::number(ResendSettings().AutoResendOfflineMin), Count));
        // Outside the engine's event; a station gone again by then is decided at its next return.
        const std::function<void()> Task = [this, AGuid] {
            if (!FKnownOnline.contains(AGuid))
                return;
            // The task runs later from the scheduler or the event loop, where no caller of this
            // method could catch an exception, so it is turned into a log line here.
            try {
                ResendMissed(AGuid, true);
            } catch (const std::exception &E) {
                Log("The missed messages could not be resent: " + QString::fromUtf8(E.what()));
            }
        };
        // A scheduler set through SetScheduler replaces the Qt timer. With the timer, passing this
        // as the context object drops the task if the core is destroyed before the delay ends.
        if (FScheduler)
            FScheduler(AutoResendDelayMs, Task);
        else
            QTimer::singleShot(AutoResendDelayMs, this, Task);
        return;
    }
    // The offer consists only of this count; MakeResendPromptRow builds the visible row from it,
    // and removing the entry ends the offer.
    FResendPrompts.insert(AGuid, int(Missed.size()));
    Log(QStringLiteral("%1 is back online but missed %2 message(s) - resend offered in the chat.").arg(AName, Count));
    ConversationChanged(AGuid, AName.isEmpty() ? StationTitle(AGuid) : AName);
}

QString TConversationCore::ResendText(const QString &ABody, TDateTime ASentAt)
{
    // A note in front of "Poll: " would make it an ordinary text at the receiver.
    TPollInfo Poll;
    if (ParsePollText(ABody, Poll))
        return ABody;
    QString Rest;
    // The priority is split off and put back in front of the note, because it is read from the
    // start of a text. A prioritised message sent at 14:05 goes out as its prefix, then "[Resent -
    // originally sent 14:05]", a line break and the rest.
    const TMsgPriority Level = ParsePriority(ABody, Rest);
    return PriorityPrefix(Level) + "[Resent - originally sent " + QtFromDateTime(ASentAt).toString("hh:mm") + "]\r\n" +
           Rest;
}

// Serves both the automatic task and the operator's request. AAutomatic changes just one thing:
// files that could not go are then only logged, without a warning to the operator.
void TConversationCore::ResendMissed(const QString &AGuid, bool AAutomatic)
{
    const QString Title = StationTitle(AGuid);
    const bool Present = std::any_of(FCurrentPeers.cbegin(), FCurrentPeers.cend(),
                                     [&AGuid](const TPeerInfo &APeer) { return APeer.Guid == AGuid; });
    // Leaving here touches neither the offer nor the tracking, so the same request can be repeated
    // once the station returns.
    if (!Present) {
        if (OnInfo)
            OnInfo(Title + " has gone offline again. The offer stays; press Resend once they are back.");
        return;
    }
    QList<TChatMessageRow> Missed;
    // The store is asked again instead of relying on the offer's count: since the offer was made,
    // receipts may have come in and messages may have passed the age limit.
    FStore.GetUndeliveredOutgoing(AGuid, ResendSince(), Missed);
    QStringList NotSent;
    const int Resent = SendRowsAgain(AGuid, Missed, NotSent);
    const int NotResent = int(NotSent.size());
    // Everything it missed has gone to it now: what still gets no receipt goes again.
    const auto Unreceipted = FUnreceipted.find(AGuid);
    // The floor drops to 0 so that these rows now take part in the retries. With a first pause of
    // 5000 ms, a row sent at tick 100000 is due at 105000. A file that did not go gets the highest
    // possible tick and so never becomes due, yet it stays listed and is not mistaken for a new
    // row.
    if (Unreceipted != FUnreceipted.end()) {
        const int First = FEnv.Timings.UnreceiptedFirstMs;
        Unreceipted->Floor = 0;
        Unreceipted->Messages.clear();
        for (const TChatMessageRow &Row : std::as_const(Missed))
            Unreceipted->Messages.insert(Row.MsgId, NotSent.contains(Row.MsgId)
                                                        ? TUnreceipted{std::numeric_limits<quint64>::max(), 0}
                                                        : TUnreceipted{Now() + quint64(First), First});
    }
    FResendPrompts.remove(AGuid);
    Log(QStringLiteral("Resent %1 missed message(s) to %2.").arg(QString::number(Resent), Title));
    if (NotResent > 0 && !AAutomatic && OnWarning)
        OnWarning(QStringLiteral("%1 file(s) were not resent: they are no longer on this computer, or large enough "
                                 "that they need sending again by hand. See the log for their names.")
                      .arg(NotResent));
    ConversationChanged(AGuid);
}

// Hands the rows to the engine for this one station and returns how many went. Identifiers of rows
// that did not go are appended to ANotSent, so the callers can keep them out of further retries.
// Rows of a kind other than text are treated as files.
int TConversationCore::SendRowsAgain(const QString &AGuid, const QList<TChatMessageRow> &ARows, QStringList &ANotSent)
{
    // The engine holds a file whole in memory: larger ones go again only by hand, on the thread.
    const qint64 MaxFileBytes = qint64(SendLimits().ProgressThresholdMB) * 1048576;
    int Sent = 0;
    for (const TChatMessageRow &Row : ARows) {
        // The rows stay as they are: the receipts for the same ids mark them delivered, and the
        // receiver stores a message it already has only once.
        if (Row.Kind == mkText) {
            FEngine.SendText({AGuid}, QString(), Row.MsgId, Row.ReplyToId, ResendText(Row.Body, Row.Ts));
            ++Sent;
            continue;
        }
        const QFileInfo Info(Row.FilePath);
        bool Went = false;
        // The path must name an existing file of at most the threshold, counted in units of
        // 1048576 bytes: with a threshold of 20, a file of exactly 20971520 bytes still goes.
        if (!Row.FilePath.isEmpty() && Info.isFile() && Info.size() <= MaxFileBytes) {
            // A failure is caught per file, so one unreadable file does not keep the remaining
            // rows from being sent.
            try {
                FEngine.SendFile({AGuid}, QString(), Row.MsgId, Row.FilePath);
                Went = true;
            } catch (const std::exception &E) {
                Log("File not resent: " + Row.FileName + " (" + QString::fromUtf8(E.what()) + ")");
            }
        }
        if (Went) {
            ++Sent;
        } else {
            ANotSent << Row.MsgId;
            Log("Not resent (missing or large file, send it again by hand): " + Row.FileName);
        }
    }
    return Sent;
}

// One pass over the tracked stations. The store says which messages still lack a receipt, and
// FUnreceipted remembers for each of them when it is due and how long to wait after that. An
// exception ends the whole pass, and the stations not reached wait for the next one.
void TConversationCore::ResendUnreceipted()
{
    if (FUnreceipted.isEmpty())
        return;
    try {
        const quint64 Tick = Now();
        const TDateTime Since = ResendSince();
        const int First = FEnv.Timings.UnreceiptedFirstMs, Most = FEnv.Timings.UnreceiptedMaxMs;
        const qint64 LastId = FStore.LastMessageId();
        for (auto Station = FUnreceipted.begin(); Station != FUnreceipted.end(); ++Station) {
            const QString &Guid = Station.key();
            // Nothing waits and no row was stored since the last look: nothing to ask the store.
            if (IsOwnGuid(Guid) || (Station->Messages.isEmpty() && Station->LastSeenId == LastId))
                continue;
            // Remembered so that the test above can skip the store query next time. If the last Id
            // is still 70 and nothing waits for this station, there can be no new row for it.
            Station->LastSeenId = LastId;
            QList<TChatMessageRow> Rows;
            FStore.GetUndeliveredOutgoing(Guid, Since, Rows);
            QHash<QString, TUnreceipted> Waiting;  // receipted and too old ones drop out
            QList<TChatMessageRow> Due;
            for (const TChatMessageRow &Row : std::as_const(Rows)) {
                if (Row.Id <= Station->Floor)
                    continue;
                // A row seen for the first time is not due yet: its first pause counts from this
                // pass, not from when it was sent.
                TUnreceipted State = Station->Messages.value(Row.MsgId, TUnreceipted{Tick + quint64(First), First});
                if (State.Due <= Tick) {
                    Due << Row;
                    // The pause is used first and doubled afterwards. With 5000 ms as the first
                    // and 60000 ms as the greatest pause, a message goes again after about 5
                    // seconds, then after further waits of 5, 10, 20, 40, 60 and 60 seconds.
                    State.Due = Tick + quint64(State.PauseMs);
                    // Doubled as a 64-bit number, so a large pause cannot overflow before it is
                    // cut to the maximum.
                    State.PauseMs = int(std::min<qint64>(qint64(State.PauseMs) * 2, Most));
                }
                Waiting.insert(Row.MsgId, State);
            }
            if (!Due.isEmpty()) {
                QStringList NotSent;
                const int Sent = SendRowsAgain(Guid, Due, NotSent);
                for (const QString &Id : std::as_const(NotSent))
                    Waiting[Id].Due = std::numeric_limits<quint64>::max();  // not again while it stays
                if (Sent > 0)
                    Log(QStringLiteral("No receipt came from %1 for %2 message(s) - sent them again.")
                            .arg(StationTitle(Guid), QString::number(Sent)));
            }
            // Replaced only after the sending: if an exception comes earlier, the old due times
            // stay in force and the rows are tried again in a later pass.
            Station->Messages = std::move(Waiting);
        }
    } catch (const std::exception &E) {
        Log("Messages without a receipt could not be sent again: " + QString::fromUtf8(E.what()));
    }
}

// Removes only the offer. The messages stay undelivered in the store and below the station's
// floor, so they are not retried now, but the next return of the station looks at them again.
void TConversationCore::DismissResend(const QString &AGuid)
{
    if (FResendPrompts.remove(AGuid) == 0)
        return;
    Log("Resend to " + StationTitle(AGuid) + " dismissed.");
    ConversationChanged(AGuid);
}

// Built from the count in FResendPrompts at each call, with the current time and one fixed
// identifier, so the row always shows the latest number and not the one from when the offer was
// first made.
TChatMessageRow TConversationCore::MakeResendPromptRow(const QString &AGuid) const
{
    TChatMessageRow Row;
    Row.Kind = mkResendPrompt;
    Row.Direction = mdIncoming;
    Row.ConvKey = AGuid;
    Row.MsgId = ResendPromptId;
    Row.PeerName = QStringLiteral("Kelvor");
    Row.Ts = WallNow();
    Row.ReqStatus = Pending;
    Row.ReqName = StationTitle(AGuid);
    Row.Body = QStringLiteral("%1 is back online but missed %2 message(s). Resend them?")
                   .arg(Row.ReqName, QString::number(FResendPrompts.value(AGuid, 0)));
    return Row;
}

// An open conversation is redrawn and counts as seen; one that is not shown, or a core without
// views, is reported as unread instead.
void TConversationCore::ConversationChanged(const QString &AKey, const QString &ATabTitle)
{
    if (FViews && FViews->IsShown(AKey))
        Refresh(AKey);
    else if (OnUnread)
        OnUnread(AKey, ATabTitle);
}

void TConversationCore::DropPreview(const QString &AKey)
{
    if (OnPreviewDropped)
        OnPreviewDropped(AKey);
}

// Only a key that is a station's identifier can be gone. Rooms, groups, "local:" keys and the
// empty key have no entry in the station list and would otherwise be taken for departed stations.
bool TConversationCore::IsGoneStationKey(const QString &AKey) const
{
    if (AKey.isEmpty() || IsRoomKey(AKey) || IsGroupKey(AKey) || AKey.startsWith(QLatin1String("local:")))
        return false;
    return std::none_of(FCurrentPeers.cbegin(), FCurrentPeers.cend(),
                        [&AKey](const TPeerInfo &APeer) { return APeer.Guid == AKey; });
}

void TConversationCore::CloseSplitForGoneStation()
{
    QString MainKey, SplitKey;
    if (!FViews || !FViews->SplitShown(MainKey, SplitKey))
        return;
    QString Gone;
    bool Swap = false;
    // The split pane is looked at first. If both stations are gone, the split pane's chat is the
    // one closed and the main pane keeps its own.
    if (IsGoneStationKey(SplitKey)) {
        Gone = SplitKey;
    } else if (IsGoneStationKey(MainKey)) {
        Gone = MainKey;
        Swap = true;  // the split pane's chat takes the main pane
    } else {
        return;
    }
    Log(QStringLiteral("User %1 gone, splitscreen tab closed.").arg(StationTitle(Gone)));
    FViews->CloseSplit(Swap);
}

// ---- Identity keys

void TConversationCore::EngineIdentityChanged(const QString &AGuid, const QString &AName, const QByteArray &AOldKey,
                                              const QByteArray &ANewKey)
{
    Q_UNUSED(AOldKey);  // the trust store keeps it pinned until the operator answers
    const QString Fingerprint = KeyFingerprint(ANewKey);
    // The identifier and the fingerprint together form the mark, so a station that changes to a
    // second new key is reported again, while repeated reports of the same key add no further
    // rows.
    const QString Seen = AGuid + "|" + Fingerprint;
    if (FKeyWarned.contains(Seen))
        return;  // each new key of a station once per run
    FKeyWarned.insert(Seen);
    const QString Name = AName.isEmpty() ? StationTitle(AGuid) : AName;
    // The "New key: " line stays last: the row is open while exactly that key waits.
    const QString Notice =
        QStringLiteral("SECURITY: %1 is now using a different identity key.\r\n"
                       "Its messages are not accepted until the new key is accepted here.\r\n"
                       "A HUMAN CHECK IS NEEDED: confirm with the operator of %1, by radio or in person, that Kelvor "
                       "was reinstalled there, then press Accept. If it was not, someone may be pretending to be "
                       "%1 - press Refuse.\r\n"
                       "New key: %2")
            .arg(Name, Fingerprint);
    FStore.AddKeyChangeRow(AGuid, NewGuidText(), AGuid, Name, Notice);
    if (OnPreviewDropped)
        OnPreviewDropped(AGuid);
    ConversationChanged(AGuid, Name);
}

bool TConversationCore::AcceptKeyChangeRow(const QString &AKey, const QString &AMsgId, QString &AWhy)
{
    return AnswerKeyChangeRow(AKey, AMsgId, true, AWhy);
}

bool TConversationCore::RefuseKeyChangeRow(const QString &AKey, const QString &AMsgId, QString &AWhy)
{
    return AnswerKeyChangeRow(AKey, AMsgId, false, AWhy);
}

// Both answers take the same path: the row must still be open, the environment must be able to
// carry out the answer, and only when it has done so are the stored rows closed.
bool TConversationCore::AnswerKeyChangeRow(const QString &AKey, const QString &AMsgId, bool AAccept, QString &AWhy)
{
    AWhy.clear();
    TChatMessageRow Row;
    if (!FStore.GetMessageRow(AKey, AMsgId, Row) || Row.Kind != mkKeyChange || !PromptIsOpen(Row)) {
        AWhy = QStringLiteral("that identity key change is not waiting for an answer");
        return false;
    }
    const auto &Answer = AAccept ? FEnv.AcceptKeyChange : FEnv.RefuseKeyChange;
    if (!Answer) {
        AWhy = QStringLiteral("identity keys cannot be answered here");
        return false;
    }
    // On failure the row stays open with the reason in AWhy, so the operator can answer again.
    if (!Answer(Row.PeerGuid, AWhy))
        return false;
    KeyChangeAnswered(Row.PeerGuid, KeyChangeFingerprint(Row.Body), AAccept);
    return true;
}

// Closes the waiting rows for this very key. Since the warning is given once per run, several runs
// can leave several rows with the same fingerprint, and one answer settles them together. Rows for
// a different key keep waiting.
void TConversationCore::KeyChangeAnswered(const QString &AGuid, const QString &AFingerprint, bool AAccepted)
{
    QList<TChatMessageRow> Rows;
    FStore.GetHistoryRows(AGuid, Rows);
    bool Changed = false;
    for (const TChatMessageRow &Row : std::as_const(Rows)) {
        if (Row.Kind != mkKeyChange || Row.ReqStatus != Pending || KeyChangeFingerprint(Row.Body) != AFingerprint)
            continue;
        FStore.SetGroupRequestStatus(AGuid, Row.MsgId, AAccepted ? QStringLiteral("accepted") : QStringLiteral("refused"));
        Changed = true;
    }
    if (Changed)
        Refresh(AGuid);
}

void TConversationCore::EngineDuplicateIdentity(const QString &AtAddress)
{
    Log("IDENTITY CLASH with the station at " + AtAddress + " - both are using the same station identifier.");
    TQuestion Question;
    Question.Kind = cqIdentityClash;
    Ask(Question, "Another station on the net is using this station's identity.\r\n\r\nIt is answering at " + AtAddress +
                      ". This happens when a computer is copied or imaged after Kelvor has already been run on it, "
                      "so every copy carries the same identifier.\r\n\r\nWhile it lasts, the two stations cannot "
                      "see each other at all, and to everyone else they look like one station whose address keeps "
                      "changing. Messages and files meant for one can reach the other.\r\n\r\nGive this station a "
                      "new identity? It takes effect when Kelvor is restarted. Message history stays on this "
                      "computer but will be filed under the old identity, and any group owned by this station will "
                      "need to be created again.");
}

void TConversationCore::AnswerIdentityClash(bool AYes)
{
    if (!AYes) {
        Log("Identity clash: the operator chose to keep the current identity.");
        return;
    }
    // Checked before anything is reported as saved; without a way to write the identifier, the
    // operator's yes changes nothing.
    if (!FEnv.SaveMyGuid) {
        Log("Identity clash: no new station identifier can be written here; the current one stays.");
        return;
    }
    FEnv.SaveMyGuid(NewGuidText());  // the running engine keeps the old one
    Log("Identity clash: a new station identifier was written. It takes effect at the next start.");
    if (OnInfo)
        OnInfo("A new identity has been saved.\r\n\r\nClose and start Kelvor again for it to take effect. Until then "
               "this station keeps the old one.");
}

// ---- The same computer

void TConversationCore::AskAboutSameComputerPeers()
{
    // One question at a time: the flag holds from the queueing until the answer. A locked screen
    // leaves the flag alone, so a later change of the station list looks again.
    if (FAskingSameComputer || (ScreenLocked && ScreenLocked()))
        return;
    const QString MyId = FEngine.MyColocationId();
    for (const TPeerInfo &Peer : std::as_const(FCurrentPeers)) {
        if (IsOwnGuid(Peer.Guid) || !IsSameComputerAddress(Peer.IP))
            continue;
        // An empty grouping on both sides is not a match: two stations that sit with nobody must
        // still be asked about.
        if (!Peer.ColocationId.isEmpty() && Peer.ColocationId == MyId)
            continue;  // sitting together already
        if (FSameComputerAnswered.contains(Peer.Guid) || (FEnv.SameComputerAsked && FEnv.SameComputerAsked(Peer.Guid)))
            continue;
        QueueSameComputerQuestion(Peer);
        // Stops at the first station that needs a question; AnswerSameComputer starts the search
        // again for the next one.
        return;
    }
}

void TConversationCore::QueueSameComputerQuestion(const TPeerInfo &APeer)
{
    // Set before the call is queued, since the station list can change again before it runs and
    // would otherwise queue a second question. The lambda takes a copy of the peer because the
    // list it came from may have been replaced by then.
    FAskingSameComputer = true;
    // Asked after the engine's event has run its course.
    QMetaObject::invokeMethod(
        this,
        [this, APeer] {
            if (ScreenLocked && ScreenLocked()) {
                FAskingSameComputer = false;  // asked at a later change of the station list
                return;
            }
            TQuestion Question;
            Question.Kind = cqSameComputer;
            Question.Guid = APeer.Guid;
            Question.Name = APeer.Name;
            // Kept with the question in case the station has left by the time the operator
            // answers.
            Question.ColocationId = APeer.ColocationId;
            Ask(Question, APeer.Name +
                              " is running on this same computer (another user's session, for example over a remote "
                              "desktop).\r\n\r\nAre you physically next to each other?\r\n\r\nYes marks you as sitting "
                              "together, as Edit > I'm next to does. You are not asked about this station again.");
        },
        Qt::QueuedConnection);
}

void TConversationCore::AnswerSameComputer(const TQuestion &AQuestion, bool AYes)
{
    // Noted for a yes and a no alike, and before the search at the end, which would otherwise pick
    // the same station again.
    FSameComputerAnswered.insert(AQuestion.Guid);
    if (FEnv.WriteSameComputerAnswer)
        FEnv.WriteSameComputerAnswer(AQuestion.Guid, AYes);
    if (AYes) {
        // This station's grouping, else the other's, else a new one.
        QString Id = FEngine.MyColocationId();
        if (Id.isEmpty()) {
            TPeerInfo Peer;
            // The other station's present grouping counts, since it may have changed while the
            // question was open; the one kept in the question is used only if the station is no
            // longer known. If the result is empty too, a new grouping is made below.
            Id = FEngine.TryGetPeer(AQuestion.Guid, Peer) ? Peer.ColocationId : AQuestion.ColocationId;
        }
        if (Id.isEmpty())
            Id = NewGuidText();
        FEngine.SetMyColocationId(Id);
        FEngine.SendColocate({AQuestion.Guid}, Id);
        RefreshPeerList();
        Log("Marked as sitting together with " + AQuestion.Name + " (same computer).");
    }
    // Must be cleared before the next search, which returns at once while the flag is set.
    FAskingSameComputer = false;
    AskAboutSameComputerPeers();  // the next station on this computer, if any
}

// ---- Sitting together

void TConversationCore::SitNextTo(const QStringList &AGuids)
{
    // Confirming an empty selection means sitting with nobody, so the present grouping is
    // dissolved instead of a new one being made.
    if (AGuids.isEmpty()) {
        AloneAgain();
        return;
    }
    // Every confirmation is a new grouping; stations left out keep the old id among themselves.
    const QString Id = NewGuidText();
    FEngine.SetMyColocationId(Id);
    FEngine.SendColocate(AGuids, Id);
    RefreshPeerList();
    Log(QStringLiteral("Marked as sitting together with %1 other(s).").arg(AGuids.size()));
}

void TConversationCore::AloneAgain()
{
    // Read before it is cleared below, because the partners can only be found by comparing their
    // grouping with this one. An empty value ends here; otherwise it would match the stations that
    // sit with nobody.
    const QString Own = FEngine.MyColocationId();
    if (Own.isEmpty())
        return;
    QStringList Partners;
    for (const TPeerInfo &Peer : std::as_const(FCurrentPeers))
        if (Peer.ColocationId == Own)
            Partners << Peer.Guid;
    FEngine.SetMyColocationId(QString());
    if (!Partners.isEmpty())
        FEngine.SendColocate(Partners, QString());  // each of them leaves the grouping too
    RefreshPeerList();
    Log(QStringLiteral("No longer marked as sitting with anyone."));
}
