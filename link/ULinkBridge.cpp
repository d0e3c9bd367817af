/*
 * Takes the posts the link has accepted and turns each into a line of the speech-to-text chat,
 * then into either a direction-finding question or forwarded messages. SetLink hooks the callbacks
 * in, and LinkPostReceived is where a post enters. A suggestion waits in FDfAskPost until a timer
 * lets AskDfSuggestion put the question; AnswerDfSuggestion must follow, as no other question is
 * asked before it. Other posts run through the rules in ForwardLinkPost, where ResolveLinkTarget
 * checks a target before SendLinkText sends. Once StopLink has raised FLinkClosing, posts,
 * questions, answers and forwarding come to nothing.
 */
#include "link/ULinkBridge.h"

#include "chat/UConvKeys.h"
#include "chat/UConversationCore.h"
#include "chat/UDataStore.h"
#include "link/UKelvorLink.h"
#include "link/ULinkTexts.h"
#include "net/UChatTypes.h"

#include <QDateTime>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

const QString SpeechToTextTitle = QStringLiteral("Speech to text");
const QString CrLf = QStringLiteral("\r\n");
constexpr quint64 DfSameBandQuietMs = 600000;  // the same band is not asked again for ten minutes
constexpr int DfAskSoonMs = 50;
constexpr int DfAskRetryMs = 2000;
constexpr qint64 DfDefaultBandwidthHz = 25000;
constexpr qint64 DfMaxBandwidthHz = 100000000;
constexpr int LinkTextMax = 2000;
constexpr int LinkTextCut = 1997;

const QString NotMember = QStringLiteral("this station is not a member of that group");
const QString NotOnline = QStringLiteral("that station is not online");
const QString NotAnother = QStringLiteral("that is not another station");

// Megahertz with a point: three decimals, or none; rounded half away from zero in whole numbers,
// so that a band edge such as 145.0125 MHz is not rounded down by its binary double.
QString MhzText(qint64 AHz, bool ADecimals)
{
    // For 145012500 Hz with decimals: 145012 whole kilohertz, and the remainder of 500 rounds up
    // to 145013, which prints as 145.013. The padding matters, as 13 would otherwise read as
    // 145.13.
    const qint64 Unit = ADecimals ? 1000 : 1000000;
    const qint64 Units = (AHz < 0 ? -AHz : AHz) / Unit + ((AHz < 0 ? -AHz : AHz) % Unit >= Unit / 2 ? 1 : 0);
    const QString Sign = AHz < 0 && Units > 0 ? QStringLiteral("-") : QString();
    if (!ADecimals)
        return Sign + QString::number(Units);
    return Sign + QString::number(Units / 1000) + "." + QString::number(Units % 1000).rightJustified(3, '0');
}

}  // namespace

TLinkBridge::TLinkBridge(TChatDataStore &AStore, TConversationCore &AConversations, TLinkDfEnvironment ADf,
                         QObject *AParent)
    : QObject(AParent), FStore(AStore), FConversations(AConversations), FDf(std::move(ADf))
{
}

// The callbacks hold a pointer to this object, so they are taken off the link before it goes. The
// link must still exist at this point, unless it was detached earlier.
TLinkBridge::~TLinkBridge()
{
    SetLink(nullptr);
}

void TLinkBridge::SetTickSource(TTickSource ATick)
{
    FTick = std::move(ATick);
}

quint64 TLinkBridge::Now() const
{
    return FTick ? FTick() : ::MonotonicMs();  // ::, as a unity batch also sees the contact table's own
}

void TLinkBridge::Log(const QString &ALine) const
{
    if (OnLog)
        OnLog(ALine);
}

// ---- The link and its questions

void TLinkBridge::SetLink(TKelvorLink *ALink)
{
    if (FLink) {
        FLink->OnPost = nullptr;
        FLink->OnCanAsk = nullptr;
    }
    FLink = ALink;
    if (!FLink)
        return;
    FLink->OnPost = [this](const TLinkPost &APost) { LinkPostReceived(APost); };
    FLink->OnCanAsk = [this] { return LinkCanAsk(); };
}

// The flag goes up before anything else, so that a call arriving during the shutdown already finds
// it closed. A waiting question is dropped unasked.
void TLinkBridge::StopLink()
{
    FLinkClosing = true;
    if (FDfAskTimer)
        FDfAskTimer->stop();
    FDfAskPending = false;
    SetLink(nullptr);
}

// One question at a time: while a direction-finding question is open, the link is told not to ask
// its own. A missing OnLinkCanAsk counts as consent.
bool TLinkBridge::LinkCanAsk()
{
    if (FLinkClosing || FDfAsking || (FConversations.ScreenLocked && FConversations.ScreenLocked()))
        return false;
    return !OnLinkCanAsk || OnLinkCanAsk();
}

// ---- Accepted texts

QString TLinkBridge::LinkPostChatText(const TLinkPost &APost)
{
    QString Time;
    if (APost.TimeMs > 0) {
        const QDateTime At = QDateTime::fromSecsSinceEpoch(APost.TimeMs / 1000);
        if (At.isValid() && At.date().year() >= 1 && At.date().year() <= 9999)
            Time = At.toString(QStringLiteral("HH:mm:ss"));
    }
    QString Tag;
    if (APost.Kind == QLatin1String("finding"))
        Tag = QStringLiteral("Finding");
    else if (APost.Kind == QLatin1String("dfsuggest"))
        Tag = QStringLiteral("DF suggestion");
    else if (APost.Kind == QLatin1String("transcript"))
        Tag = FormatLinkFreq(APost.FreqHz);
    // A finding heard at 14:05:09 becomes "[Finding, 14:05:09] ..." and one without a time
    // "[Finding] ...". A plain text has no tag, so it gets the time alone or no bracket at all.
    if (!Tag.isEmpty() && !Time.isEmpty())
        return "[" + Tag + ", " + Time + "] " + APost.Text;
    if (!Tag.isEmpty() || !Time.isEmpty())
        return "[" + (Tag.isEmpty() ? Time : Tag) + "] " + APost.Text;
    return APost.Text;
}

// The chat gets the accepted post before anything else is decided, so a suggestion that leads to
// no question can still be read there. Suggestions are not forwarded by rule.
void TLinkBridge::LinkPostReceived(const TLinkPost &APost)
{
    if (FLinkClosing)
        return;
    FStore.AddMessage(SpeechToTextKey, NewGuidText(), SpeechToTextKey, SpeechToTextTitle, QString(), mdIncoming,
                      mkText, LinkPostChatText(APost), QString(), QString(), QString(), QString());
    FConversations.DropPreview(SpeechToTextKey);
    FConversations.ConversationChanged(SpeechToTextKey, SpeechToTextTitle);
    if (APost.Kind == QLatin1String("dfsuggest"))
        QueueDfSuggestion(APost);
    else
        ForwardLinkPost(APost);
}

// ---- Direction-finding suggestions

QString TLinkBridge::DfSuggestionKey(const TLinkPost &APost)
{
    // Whole megahertz, fractions cut off: 433.05 and 433.92 MHz with 25 kHz each both give
    // "433|0", so small shifts count as the same band.
    return QString::number(APost.FreqHz / 1000000) + "|" + QString::number(APost.BwHz / 1000000);
}

// A missing width becomes 25 kHz and a huge one is cut to 100 MHz; the question and the task both
// use this value, so they name the same band.
qint64 TLinkBridge::DfSuggestionBandwidth(const TLinkPost &APost)
{
    if (APost.BwHz <= 0)
        return DfDefaultBandwidthHz;
    return std::min(APost.BwHz, DfMaxBandwidthHz);
}

bool TLinkBridge::DfSuggestionHopping(const TLinkPost &APost)
{
    return APost.Text.contains(QLatin1String("hopping"), Qt::CaseInsensitive);
}

bool TLinkBridge::DfSuggestionInRange(qint64 AFreqHz)
{
    return DfFrequencyRange.Contains(AFreqHz);
}

QString TLinkBridge::FormatBandMHz(qint64 AFreqHz, qint64 ABwHz)
{
    // At 156.8 MHz and 25 kHz the edges come out as "156.788-156.813 MHz". From a width of 2 MHz
    // on, whole megahertz are printed: 2440 MHz and 80 MHz give "2400-2480 MHz".
    const bool Decimals = ABwHz < 2000000;
    return MhzText(AFreqHz - ABwHz / 2, Decimals) + "-" + MhzText(AFreqHz + ABwHz / 2, Decimals) + " MHz";
}

QString TLinkBridge::DfTaskName(const TLinkPost &APost)
{
    // Adding half a megahertz before the division rounds to the nearest: 2440.5 MHz is named 2441
    // MHz.
    return (DfSuggestionHopping(APost) ? QStringLiteral("Drone (hopping) ") : QStringLiteral("Drone ")) +
           QString::number((APost.FreqHz + 500000) / 1000000) + " MHz";
}

QString TLinkBridge::DfQuestionText(const TLinkPost &APost)
{
    const QString Band = FormatBandMHz(APost.FreqHz, DfSuggestionBandwidth(APost));
    // Where Sonvaro's own text says so already, the guess is not said twice.
    const QString Guess = QStringLiteral("possible drone");
    const QString Drone = APost.Text.contains(Guess, Qt::CaseInsensitive) ? QString() : " (" + Guess + ")";
    QString Text = "Sonvaro suggests direction finding on " + Band + Drone + "." + CrLf + CrLf + APost.Text + CrLf + CrLf;
    if (DfSuggestionHopping(APost))
        Text += QStringLiteral("The link hops over the whole band, so the task covers the band: direction "
                               "finding on a hopping link is best effort.") +
                CrLf + CrLf;
    return Text + QStringLiteral("Start a DF task?");
}

void TLinkBridge::QueueDfSuggestion(const TLinkPost &APost)
{
    if (FLinkClosing || !FDf.DfReady || !FDf.DfReady())
        return;
    if (!DfSuggestionInRange(APost.FreqHz)) {
        const QString On = APost.FreqHz > 0 ? "on " + FormatLinkFreq(APost.FreqHz) : QStringLiteral("without a frequency");
        Log("Kelvor link: a DF suggestion " + On +
            " lies outside the range of direction finding (9 kHz - 8 GHz); it is only shown in the chat.");
        return;
    }
    // Only the last band asked about is remembered, so a question on another band in between lets
    // the first one be asked again within the ten minutes.
    if (DfSuggestionKey(APost) == FDfAskedKey && Now() - FDfAskedTick < DfSameBandQuietMs)
        return;
    // There is one waiting place and the newest suggestion takes it. While a question is open the
    // timer is not started; AnswerDfSuggestion does that afterwards.
    FDfAskPost = APost;
    FDfAskPending = true;
    if (!FDfAsking)
        StartDfAskTimer(DfAskSoonMs);
}

void TLinkBridge::StartDfAskTimer(int AInterval)
{
    if (!FDfAskTimer) {
        FDfAskTimer = new QTimer(this);
        FDfAskTimer->setSingleShot(true);
        connect(FDfAskTimer, &QTimer::timeout, this, &TLinkBridge::AskDfSuggestion);
    }
    FDfAskTimer->start(AInterval);
}

bool TLinkBridge::DfAskTimerOn() const
{
    return FDfAskTimer && FDfAskTimer->isActive();
}

int TLinkBridge::DfAskInterval() const
{
    return FDfAskTimer ? FDfAskTimer->interval() : 0;
}

void TLinkBridge::AskDfSuggestion()
{
    if (FDfAskTimer)
        FDfAskTimer->stop();
    if (FLinkClosing || FDfAsking || !FDfAskPending)
        return;
    // Behind another modal window, the link's own question or a locked screen it waits.
    if ((ModalOpen && ModalOpen()) || (FLink && FLink->Asking()) || !LinkCanAsk()) {
        // FDfAskPending stays set, so the retry asks whatever suggestion is waiting by then.
        StartDfAskTimer(DfAskRetryMs);
        return;
    }
    // The suggestion being asked gets its own copy, because a newer one may overwrite FDfAskPost
    // before the answer comes.
    FDfAskedPost = FDfAskPost;
    FDfAskPending = false;
    FDfAskedKey = DfSuggestionKey(FDfAskedPost);
    FDfAskedTick = Now();
    // Set before the call, as OnDfAsk may answer before it returns.
    FDfAsking = true;
    if (!OnDfAsk) {
        FDfAsking = false;  // nobody to ask
        return;
    }
    OnDfAsk(DfQuestionText(FDfAskedPost), FormatBandMHz(FDfAskedPost.FreqHz, DfSuggestionBandwidth(FDfAskedPost)));
}

void TLinkBridge::AnswerDfSuggestion(bool AYes)
{
    if (!FDfAsking)
        return;
    FDfAsking = false;
    if (FLinkClosing)
        return;
    const TLinkPost Post = FDfAskedPost;
    const qint64 Bandwidth = DfSuggestionBandwidth(Post);
    const QString Band = FormatBandMHz(Post.FreqHz, Bandwidth);
    if (!AYes) {
        Log("Kelvor link: the DF suggestion for " + Band + " was declined.");
    } else if (FDf.DfReady && FDf.DfReady() && FDf.CreateDfTask) {
        const QString Name = DfTaskName(Post);
        const QString Id = FDf.CreateDfTask(Name, Post.FreqHz, Bandwidth);
        if (!Id.isEmpty()) {
            if (FDf.SelectDfTask)
                FDf.SelectDfTask(Id);
            Log("Direction finding: task \"" + Name + "\" (" + Band +
                ") started on Sonvaro's suggestion; View > Maps shows it.");
        } else {
            Log("Direction finding: no task was started for " + Band + " - direction finding is closing.");
        }
    }
    if (FDfAskPending)
        StartDfAskTimer(DfAskSoonMs);
}

// ---- Forwarding

bool TLinkBridge::IsForwardableLinkRow(const TChatMessageRow &ARow)
{
    return ARow.PeerGuid == SpeechToTextKey && ARow.Kind == mkText && !ARow.Deleted && !ARow.Body.trimmed().isEmpty();
}

// Groups come first, then stations. Groups without membership, the own station and stations
// without an id are left out.
QList<TLinkTarget> TLinkBridge::LinkTargets() const
{
    QList<TLinkTarget> Targets;
    QStringList Groups;
    FStore.GetGroups(Groups);
    for (const QString &Group : Groups) {
        if (!FConversations.GroupStanding(Group).Member)
            continue;
        TLinkTarget T;
        T.IsGroup = true;
        T.Group = Group;
        T.Name = Group;
        Targets << T;
    }
    for (const TPeerInfo &Peer : FConversations.CurrentPeers()) {
        if (Peer.Guid.isEmpty() || FConversations.IsOwnGuid(Peer.Guid))
            continue;
        TLinkTarget T;
        T.IsGroup = false;
        T.Guid = Peer.Guid;
        T.Name = Peer.Name;
        Targets << T;
    }
    return Targets;
}

// Checked at the moment of sending, since a rule can outlive a membership or a station's presence.
// Both callers use only the verdict and AWhy: SendLinkText works from the target itself.
bool TLinkBridge::ResolveLinkTarget(const TLinkTarget &ATarget, QStringList &AGuids, QString &AWhy) const
{
    AGuids.clear();
    AWhy.clear();
    if (ATarget.IsGroup) {
        if (ATarget.Group.isEmpty() || !FConversations.GroupStanding(ATarget.Group).Member) {
            AWhy = NotMember;
            return false;
        }
        // The members and the admin stations the operator confirmed, as every group message.
        AGuids = FConversations.ChatRecipients(TOpenConv{ckGroup, "group:" + ATarget.Group, ATarget.Group, QString()});
        return true;
    }
    if (ATarget.Guid.isEmpty() || FConversations.IsOwnGuid(ATarget.Guid)) {
        AWhy = NotAnother;
        return false;
    }
    for (const TPeerInfo &Peer : FConversations.CurrentPeers())
        if (Peer.Guid == ATarget.Guid) {
            AGuids << Peer.Guid;
            return true;
        }
    AWhy = NotOnline;
    return false;
}

QString TLinkBridge::SendLinkText(const TLinkTarget &ATarget, const QString &AText)
{
    // A text of 2000 characters goes out whole, one of 2001 as its first 1997 and the dots. The
    // prefix or note counts towards the limit.
    const QString Text = AText.size() > LinkTextMax ? AText.left(LinkTextCut) + "..." : AText;
    const TOpenConv Conv = ATarget.IsGroup ? TOpenConv{ckGroup, "group:" + ATarget.Group, ATarget.Group, QString()}
                                           : TOpenConv{ckPeer, ATarget.Guid, QString(), QString()};
    const QString MsgId = FConversations.SendChatText(Conv, Text);
    FConversations.DropPreview(Conv.Key);
    return MsgId;
}

void TLinkBridge::ForwardLinkPost(const TLinkPost &APost)
{
    if (FLinkClosing || !FLink)
        return;
    TLinkRuleKind Kind;
    if (!LinkRuleKindOf(APost.Kind, Kind) || FLink->Rules().isEmpty())
        return;
    const QString Text = LinkChatPrefix(APost) + APost.Text;
    QSet<QString> Handled;
    // A copy: a log line's handler may change the rules.
    const TLinkRules Rules = FLink->Rules();
    for (const TLinkRule &Rule : Rules) {
        // FLink is tested on every round because a handler called in this loop may detach the
        // link.
        if (!FLink || !LinkRuleMatches(Rule, APost))
            continue;
        const QString Key = LinkTargetKey(Rule.Target);
        if (Handled.contains(Key))
            continue;
        // Marked before the target is checked, so two rules for one group send a single copy, or
        // report a single problem, for each post.
        Handled.insert(Key);
        QStringList Guids;
        QString Why;
        if (!ResolveLinkTarget(Rule.Target, Guids, Why)) {
            FLink->TargetProblem(Key, "not forwarded to " + LinkTargetCaption(Rule.Target) + " - " + Why +
                                          " (View > Sonvaro link > Forwarding rules).");
            continue;
        }
        FLink->TargetFine(Key);
        if (FLink->AllowAutoForward(Rule.Target))
            SendLinkText(Rule.Target, Text);
    }
}

// A forward by hand, so neither the rules nor AllowAutoForward are consulted. False with an empty
// AWhy means that the row cannot be forwarded or the link is closing; false with a text means that
// the target cannot be reached.
bool TLinkBridge::ForwardLinkRow(const TChatMessageRow &ARow, const TLinkTarget &ATarget, const QString &ANote,
                                       QString &AWhy)
{
    AWhy.clear();
    if (FLinkClosing || !IsForwardableLinkRow(ARow))
        return false;
    QStringList Guids;
    QString Why;
    if (!ResolveLinkTarget(ATarget, Guids, Why)) {
        AWhy = "The text was not sent to " + LinkTargetCaption(ATarget) + ": " + Why + ".";
        return false;
    }
    SendLinkText(ATarget, LinkForwardText(ARow.Body, ANote));
    Log("Kelvor link: a message was forwarded to " + LinkTargetCaption(ATarget) + ".");
    return true;
}
