/*
 * Admits one local program at a time to a socket link and turns what the server reports into log
 * lines, handed-on posts and a question to the operator. A connection passes through
 * HandleConnected, HandleHello and HandlePost until HandleGone; its hello ends in an approval, a
 * refusal or a wait, during which AskTimerTick raises the question and Answer settles it. FConnId,
 * FApprovedConn, FAskConn and FShownConn hold connection ids, 0 meaning none, and events or
 * answers for another id are dropped. Settings are loaded in the constructor, so callbacks and
 * test seams are set between construction and Start. Shutdown is final.
 */
#include "link/UKelvorLink.h"

#include "link/ULinkTexts.h"
#include "net/UCrypto.h"
#include "net/UIdentity.h"
#include "net/UJson.h"
#include "platform/USettingsStore.h"
#include "platform/localsocket.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <exception>


// Declared ahead because the constructor installs it as the default factory, while the class it
// creates is defined at the end.
std::unique_ptr<TLinkServer> MakeLinkSocketServer(TKelvorLink &ALink, const QString &APath);

namespace {

// Reads the bytes as Latin-1, one character per byte, so a literal with UTF-8 sequences in it
// would come out garbled.
QString Lk(const char *AText)
{
    return QString::fromLatin1(AText);
}

const QString SpeechToText = Lk("\"Speech to text\"");

// Milliseconds on a monotonic clock that starts at the first call, so changes of the wall clock
// neither stretch nor cut a rate window.
quint64 LinkTickNow()
{
    static QElapsedTimer Clock = [] {
        QElapsedTimer T;
        T.start();
        return T;
    }();
    return quint64(Clock.elapsed()) + 1000;  // never 0, which means "no window"
}

// Equal length hex texts compared without an early exit.
bool SameHash(const QString &A, const QString &B)
{
    if (A.size() != B.size())
        return false;
    // Collects the differing bits of every position: 'a' against 'b' gives 0x61 ^ 0x62 = 0x03, and
    // once a bit is set no later character can clear it.
    ushort Diff = 0;
    for (qsizetype I = 0; I < A.size(); ++I)
        Diff |= ushort(A.at(I).unicode() ^ B.at(I).unicode());
    return Diff == 0;
}

// Lowers only A to Z ('A' 65 + 32 = 97, 'a'). Other letters stay as they are, so the hash made
// from the result does not depend on Unicode case rules.
QString TokenLower(const QString &AText)
{
    QString S = AText;
    for (QChar &C : S)
        if (C >= QLatin1Char('A') && C <= QLatin1Char('Z'))
            C = QChar(C.unicode() + 32);
    return S;
}

QString WelcomeOk(const QString &AToken, const QString &ARoom)
{
    TJsonValue O = TJsonValue::Object();
    O.Add(Lk("t"), TJsonValue::String(Lk("welcome")));
    O.Add(Lk("ok"), TJsonValue::Bool(true));
    O.Add(Lk("token"), TJsonValue::String(AToken));
    O.Add(Lk("room"), TJsonValue::String(ARoom));
    return WriteJson(O);
}

// Has ok false like a refusal; the extra "wait" member is what tells the client that a decision is
// still to come.
QString WelcomeWait()
{
    TJsonValue O = TJsonValue::Object();
    O.Add(Lk("t"), TJsonValue::String(Lk("welcome")));
    O.Add(Lk("ok"), TJsonValue::Bool(false));
    O.Add(Lk("wait"), TJsonValue::Bool(true));
    return WriteJson(O);
}

QString WelcomeRefused(const QString &AWhy)
{
    TJsonValue O = TJsonValue::Object();
    O.Add(Lk("t"), TJsonValue::String(Lk("welcome")));
    O.Add(Lk("ok"), TJsonValue::Bool(false));
    O.Add(Lk("why"), TJsonValue::String(AWhy));
    return WriteJson(O);
}

} // namespace

TKelvorLink::TKelvorLink(const QString &ARegKey, QObject *AParent) : QObject(AParent), FRegKey(ARegKey)
{
    FAskTimer = new QTimer(this);
    // Single shot, so each question or retry has to be scheduled through StartAskTimer; nothing
    // polls in the background.
    FAskTimer->setSingleShot(true);
    FAskTimer->setInterval(50);
    connect(FAskTimer, &QTimer::timeout, this, [this] { AskTimerTick(); });
    FServerFactory = MakeLinkSocketServer;
    FStartTimes = [](quint32 APid) { return LocalProcessStartTime(APid); };
    LoadLinkSettings();
}

// The server's callbacks hold a plain pointer to this object, so the server must have ended before
// the members go.
TKelvorLink::~TKelvorLink()
{
    Shutdown();
}

quint64 TKelvorLink::NowTick() const
{
    return FTick ? FTick() : LinkTickNow();
}

void TKelvorLink::Log(const QString &S)
{
    if (OnLog)
        OnLog(S);
}

void TKelvorLink::HandleLog(const QString &S)
{
    Log(S);
}

QString TKelvorLink::NewLinkToken()
{
    return QString::fromLatin1(RandomBytes(32).toHex());
}

// Trimming and lower-casing come before hashing, so " AB12 " and "ab12" give the same hash. The
// stored hashes depend on these exact steps: change one and earlier approvals may no longer be
// recognised.
QString TKelvorLink::LinkTokenHash(const QString &AToken)
{
    return QString::fromLatin1(Sha256Bytes(TokenLower(AToken.trimmed()).toUtf8()).toHex());
}

bool TKelvorLink::KnownToken(const QString &AToken) const
{
    // A blank token counts as no token and is turned away before any hash is compared.
    if (AToken.trimmed().isEmpty())
        return false;
    const QString Hash = LinkTokenHash(AToken);
    bool Known = false;
    for (const QString &H : FTokenHashes)
        Known |= SameHash(H, Hash);  // every stored hash is compared, none ends the loop early
    return Known;
}

// Resets to the defaults first, so whatever cannot be read keeps them: link on, no rules, no
// approvals. An empty registry key ends there.
void TKelvorLink::LoadLinkSettings()
{
    FEnabled = true;
    FRules.clear();
    FMigratedRoom.clear();
    FTokenHashes.clear();
    if (FRegKey.isEmpty())
        return;
    QString Room;
    try {
        TRegKey Key;
        QString Why;
        if (Key.OpenUser(FRegKey, false, Why)) {
            bool On = true;
            if (Key.ReadBool(Lk("LinkEnabled"), On))
                FEnabled = On;
            QString Text;
            // Existing rules win over the older single group, even when they cannot be read or
            // hold no rule; the group is looked at only if the rules value is absent.
            if (Key.ValueExists(Lk("LinkRules"))) {
                if (Key.ReadString(Lk("LinkRules"), Text))
                    FRules = LinkRulesFromJson(Text);
            } else if (Key.ReadString(Lk("LinkRoom"), Text)) {
                Room = Text.trimmed();
            }
            QString Sealed;
            if (Key.ReadString(Lk("LinkTokens"), Sealed) && !Sealed.isEmpty()) {
                // The unsealed text is a comma-separated list of hashes. Blank items are dropped
                // and the rest lower-cased, because SameHash compares exactly and LinkTokenHash
                // yields lower-case hex.
                for (const QString &Item : DpapiUnprotectText(Sealed).split(QLatin1Char(','))) {
                    const QString H = Item.trimmed().toLower();
                    if (!H.isEmpty())
                        FTokenHashes << H;
                }
            }
        }
    } catch (const std::exception &) {
        // What was read stays; reading errors are not reported.
    }
    // Turns the older group setting into one enabled rule for transcripts, findings and texts.
    // Saving it creates the rules value, so the next load takes the first branch and does not
    // convert again.
    if (!Room.isEmpty()) {
        TLinkRule R;
        R.Enabled = true;
        R.Kinds = lrkTranscript | lrkFinding | lrkText;
        R.Target.IsGroup = true;
        R.Target.Group = Room;
        R.Target.Name = Room;
        FRules = {R};
        // Kept for Start to report, as OnLog cannot be set yet while the constructor runs.
        FMigratedRoom = Room;
        SaveLinkRules();
    }
}

void TKelvorLink::SaveLinkSettings()
{
    if (FRegKey.isEmpty())
        return;
    try {
        // Sealing comes before the key is opened for writing, so an exception here leaves the
        // stored switch and hashes as they were.
        const QString Sealed = DpapiProtectText(FTokenHashes.join(QLatin1Char(',')));
        TRegKey Key;
        QString Why;
        if (!Key.OpenUser(FRegKey, true, Why))
            throw std::runtime_error(Why.toStdString());
        Key.WriteBool(Lk("LinkEnabled"), FEnabled);
        Key.WriteString(Lk("LinkTokens"), Sealed);
        if (!Key.Flush(Why))
            throw std::runtime_error(Why.toStdString());
    } catch (const std::exception &E) {
        Log(Lk("Kelvor link: the settings could not be saved - ") + QString::fromUtf8(E.what()));
    }
}

// Rules are written apart from the switch and the tokens, so changing them does not seal the token
// list again.
void TKelvorLink::SaveLinkRules()
{
    if (FRegKey.isEmpty())
        return;
    TRegKey Key;
    QString Why;
    // The comma expression writes the value and then lets the flush decide, so a failed open and a
    // failed flush share the log line and Why.
    if (!Key.OpenUser(FRegKey, true, Why) ||
        (Key.WriteString(Lk("LinkRules"), LinkRulesToJson(FRules)), !Key.Flush(Why)))
        Log(Lk("Kelvor link: the forwarding rules could not be saved - ") + Why);
}

void TKelvorLink::Start()
{
    // A second call changes nothing, and after Shutdown the link cannot be started again because
    // FClosing is not reset.
    if (FThread || FClosing)
        return;
    QString Why;
    FPath = KelvorLinkSocketPath(Why);
    if (FPath.isEmpty()) {
        Log(Lk("Kelvor link: not started - ") + Why + Lk("."));
        return;
    }
    // The server is made even when the link is switched off, so a program that connects gets a
    // refusal with its reason rather than a missing socket.
    if (FServerFactory)
        FThread = FServerFactory(*this, FPath);
    if (FEnabled)
        Log(Lk("Kelvor link: waiting for Sonvaro on this computer (") + FPath + Lk(")."));
    else
        Log(Lk("Kelvor link: switched off (View > Sonvaro link); Sonvaro is refused."));
    if (!FTokenHashes.isEmpty())
        Log(QString::asprintf("Kelvor link: %d program(s) approved earlier.", int(FTokenHashes.size())));
    if (!FMigratedRoom.isEmpty()) {
        Log(Lk("Kelvor link: the group \"") + FMigratedRoom +
            Lk("\" chosen earlier is now a forwarding rule (View > Sonvaro link > Forwarding rules)."));
        FMigratedRoom.clear();
    }
    if (EnabledRuleCount(FRules) > 0)
        Log(QString::asprintf("Kelvor link: %d forwarding rule(s) on, sending to %s.", EnabledRuleCount(FRules),
                              qUtf8Printable(Room())));
}

void TKelvorLink::Shutdown()
{
    // Set before the server is stopped, so connection events that arrive during the wait return
    // early and raise no new question.
    FClosing = true;
    FAskTimer->stop();
    // The destructor calls this again after an explicit shutdown; the empty pointer then skips the
    // stop and its log line.
    if (FThread) {
        FThread->StopAndWait();
        FThread.reset();
        Log(Lk("Kelvor link: stopped."));
    }
    FConnId = 0;
    FApprovedConn = 0;
}

// Builds, for example, "App 1.2 (/usr/bin/app)" from name, version and program file, leaving out
// what is empty. Before the hello the name is empty, so "A program" stands in.
QString TKelvorLink::ClientCaption() const
{
    QString S = FClientApp.isEmpty() ? Lk("A program") : FClientApp;
    if (!FClientVer.isEmpty())
        S += QLatin1Char(' ') + FClientVer;
    if (!FClient.Image.isEmpty())
        S += Lk(" (") + FClient.Image + QLatin1Char(')');
    return S;
}

// Makes the new connection the current one, without approval, and clears what the previous client
// said about itself. Later events that carry the older id no longer match FConnId.
void TKelvorLink::HandleConnected(int AId, quint32 APid, const QString &AImage, quint64 AStartTime)
{
    if (FClosing)
        return;
    FConnId = AId;
    FApprovedConn = 0;
    FClient.Pid = APid;
    FClient.Image = AImage;
    // A start time from the server is used as it is; with 0, the lookup by pid is tried if one is
    // set.
    FClient.StartTime = AStartTime != 0 || !FStartTimes ? AStartTime : FStartTimes(APid);
    FClientApp.clear();
    FClientVer.clear();
    FClientName.clear();
    FPostCount = 0;
    // Processes already reported as refused connect without a log line, so one that keeps retrying
    // does not fill the log.
    if (FQuietPids.contains(APid))
        return;
    if (!AImage.isEmpty())
        Log(QString::asprintf("Kelvor link: a program connected: %s (process %u).", qUtf8Printable(AImage), APid));
    else
        Log(QString::asprintf("Kelvor link: a program connected (process %u).", APid));
}

// Only the hash is kept and saved. The returned token goes to the client and cannot be recovered
// here later, so a client that loses it has to be approved again.
QString TKelvorLink::NewTokenStored()
{
    const QString Token = NewLinkToken();
    FTokenHashes << LinkTokenHash(Token);
    SaveLinkSettings();
    return Token;
}

// The flags of Send are approve and close after sending: here true and false, so the connection
// stays open for posts. FApprovedConn is what HandlePost checks.
void TKelvorLink::ApproveConn(int AConn, const QString &AToken)
{
    if (!FThread)
        return;
    FThread->Send(AConn, WelcomeOk(AToken, Room()), true, false);
    FApprovedConn = AConn;
    FConnectedAt = QDateTime::currentDateTime();
}

void TKelvorLink::RefuseConn(int AConn, const QString &AReason)
{
    if (!FThread)
        return;
    // Not approved, and closed once the reason has been sent.
    FThread->Send(AConn, WelcomeRefused(AReason), false, true);
    if (AConn == FApprovedConn)
        FApprovedConn = 0;
}

// The checks run in a fixed order: switch, program name, known token, earlier refusal, then the
// operator. A valid token therefore still admits a process whose pid was refused before.
void TKelvorLink::HandleHello(int AId, const QString &AApp, const QString &AVer, const QString &AName,
                              const QString &AToken)
{
    if (FClosing || AId != FConnId)
        return;
    // These texts come from the other program and end up in log lines and in the question, so they
    // are cleaned and cut to 60, 30 and 60 characters.
    FClientApp = CleanLinkText(AApp).left(60);
    FClientVer = CleanLinkText(AVer).left(30);
    FClientName = CleanLinkText(AName).left(60);
    const quint32 Pid = FClient.Pid;
    const QString Caption = ClientCaption();

    if (!FEnabled) {
        if (!FQuietPids.contains(Pid)) {
            Log(Lk("Kelvor link: ") + Caption +
                Lk(" refused - the link is switched off. Further attempts by this program are not logged."));
            FQuietPids << Pid;
        }
        RefuseConn(AId, Lk("The Sonvaro link is switched off in Kelvor."));
        return;
    }
    if (FClientApp.compare(Lk("Sonvaro"), Qt::CaseInsensitive) != 0) {
        if (!FQuietPids.contains(Pid)) {
            Log(Lk("Kelvor link: ") + Caption +
                Lk(" refused - only Sonvaro may use the link. Further attempts by this program are not logged."));
            FQuietPids << Pid;
        }
        RefuseConn(AId, Lk("Only Sonvaro may use this link."));
        return;
    }
    if (KnownToken(AToken)) {
        // The client gets its own token back, trimmed, so it can go on using it; no new hash is
        // stored.
        ApproveConn(AId, AToken.trimmed());
        Log(Lk("Kelvor link: ") + Caption + Lk(" connected (approved earlier), posting as ") + SpeechToText + Lk("."));
        return;
    }
    // A refusal holds for the process id, so the operator is not asked again each time the same
    // process reconnects.
    if (FRefusedPids.contains(Pid)) {
        if (!FQuietPids.contains(Pid))
            FQuietPids << Pid;
        RefuseConn(AId, Lk("Refused by the Kelvor operator."));
        return;
    }
    if (!AToken.trimmed().isEmpty())
        Log(Lk("Kelvor link: ") + Caption +
            Lk(" brought a token this Kelvor does not know (forgotten here); asking the operator again."));
    else
        Log(Lk("Kelvor link: ") + Caption + Lk(" asks to be approved; asking the operator."));
    // Neither approved nor closed: the connection stays open while the operator decides.
    if (FThread)
        FThread->Send(AId, WelcomeWait(), false, false);
    // The latest hello takes the waiting place. If a question is already on screen the timer is
    // left alone, and Answer or HandleGone schedules the next question.
    FAskConn = AId;
    FAskProc = FClient;
    FAskCaption = Caption;
    if (!FAsking)
        StartAskTimer(50);
}

void TKelvorLink::StartAskTimer(int AInterval)
{
    FAskTimer->setInterval(AInterval);
    FAskTimer->start();
}

int TKelvorLink::AskInterval() const
{
    return FAskTimer->interval();
}

bool TKelvorLink::AskPending() const
{
    return FAskTimer->isActive();
}

QString TKelvorLink::QuestionText() const
{
    // The local hides the method of the same name, hence the explicit this.
    const QString Room = this->Room();
    QStringList Lines;
    Lines << Lk("A program on this computer asks to post into Kelvor:") << QString() << FShownCaption << QString()
          << Lk("Its texts (speech to text and findings) appear in the ") + SpeechToText + Lk(" chat.");
    // The summary of the rules is taken when the question is built, so the operator reads where
    // texts would go at that moment.
    if (!Room.isEmpty())
        Lines << Lk("Texts that match a forwarding rule are ALSO sent to ") + Room +
                     Lk(", as messages from this station (View > Sonvaro link).");
    else
        Lines << Lk("The texts stay on this computer (View > Sonvaro link can forward them to a group or a station).");
    Lines << QString() << Lk("Allow it? Only say yes if you started Sonvaro yourself.");
    return Lines.join(Lk("\r\n"));
}

void TKelvorLink::AskTimerTick()
{
    FAskTimer->stop();
    // The tick may come after the reason for it has gone: the link is closing, a question is
    // already shown, or the waiting program has left.
    if (FClosing || FAsking || FAskConn == 0)
        return;
    // While the operator cannot be asked, the waiting connection is kept and tried again every 2
    // seconds.
    if (OnCanAsk && !OnCanAsk()) {
        StartAskTimer(2000);
        return;
    }
    FAskTimer->setInterval(50);
    // The question records what it shows; the answer applies to that connection only.
    FShownConn = FAskConn;
    FShownProc = FAskProc;
    FShownCaption = FAskCaption;
    // Set before OnAsk is called, because the callback may answer at once and Answer ignores calls
    // made while no question is open.
    FAsking = true;
    if (!OnAsk) {
        FAsking = false;  // nobody to ask: the program waits
        return;
    }
    OnAsk(QuestionText(), FShownCaption, FShownProc.Pid);
}

// Applies the answer only if the connection shown is still the one waiting. Say 3 was shown and 4
// has since said hello: FAskConn is 4 and FShownConn 3, so a yes approves nobody and 4 gets its
// own question.
void TKelvorLink::Answer(bool AYes)
{
    if (!FAsking)
        return;
    FAsking = false;
    if (FClosing)
        return;
    const int Conn = FAskConn;
    const QString Caption = FShownCaption;
    if (Conn != FShownConn) {
        // Another connection waits now than the one shown: the answer was about a program that
        // is not this one. It changes nothing; the operator is asked about the waiting one.
        FShownConn = 0;
        if (Conn != 0)
            StartAskTimer(50);
        return;
    }
    const TLinkProcess Proc = FShownProc;
    // The waiting place is emptied before the answer is carried out, so StateText and a later tick
    // no longer see this request.
    FAskConn = 0;
    FAskProc = TLinkProcess();
    FAskCaption.clear();
    FShownConn = 0;
    if (!AYes) {
        // The first list makes later hellos from this process fail without a question, the second
        // keeps its further attempts out of the log.
        if (!FRefusedPids.contains(Proc.Pid))
            FRefusedPids << Proc.Pid;
        if (!FQuietPids.contains(Proc.Pid))
            FQuietPids << Proc.Pid;
        // A refusal is sent only while this connection is still the current one; the process is
        // remembered as refused either way.
        if (Conn == FConnId)
            RefuseConn(Conn, Lk("Refused by the Kelvor operator."));
        Log(Lk("Kelvor link: ") + Caption + Lk(" REFUSED by the operator (until that program is restarted)."));
        return;
    }
    // The question closes when its program disconnects (HandleGone), so the connection is here.
    ApproveConn(Conn, NewTokenStored());
    Log(Lk("Kelvor link: ") + Caption + Lk(" APPROVED by the operator, posting as ") + SpeechToText + Lk("."));
}

void TKelvorLink::HandlePost(int AId, const TLinkPost &APost)
{
    // Posts count only from the approved connection and while the link is on; others are dropped
    // without a reply or a log line.
    if (FClosing || !FEnabled || AId != FApprovedConn)
        return;
    if (APost.Kind == QLatin1String("position")) {
        // Positions can arrive in a steady stream, so they are announced once per connection;
        // HandleGone resets the flag.
        if (!FPosSaid) {
            FPosSaid = true;
            Log(Lk("Kelvor link: Sonvaro sends the positions of ships, aircraft and APRS stations it hears; they are "
                  "on the map as \"Sonvaro contacts\" (this computer only)."));
        }
        LinkContacts().Update(APost);
        return;
    }
    // Positions have returned above, so the number in the state line and in the disconnect message
    // covers the other posts only.
    ++FPostCount;
    if (OnPost)
        OnPost(APost);
}

void TKelvorLink::HandleGone(int AId)
{
    if (AId != FConnId)
        return;
    // Logged before the fields below are reset, since the messages need the approval and the post
    // count. Processes on the quiet list leave without a line unless they were approved.
    if (!FClosing) {
        if (FApprovedConn == AId && AId != 0)
            Log(QString::asprintf("Kelvor link: %s disconnected after %d text(s).", qUtf8Printable(ClientCaption()),
                                  FPostCount));
        else if (!FQuietPids.contains(FClient.Pid))
            Log(Lk("Kelvor link: ") + ClientCaption() + Lk(" disconnected."));
    }
    FConnId = 0;
    FApprovedConn = 0;
    FPostCount = 0;
    FPosSaid = false;
    // A program that is gone is not asked about: a waiting question is dropped and one on screen
    // is taken off it, so nobody approves a program that is no longer there. When it comes back,
    // it is asked again.
    if (FAskConn == AId) {
        FAskConn = 0;
        FAskProc = TLinkProcess();
        FAskCaption.clear();
        if (!FAsking)
            FAskTimer->stop();
    }
    // Closing the question first means a late Answer finds FAsking false and does nothing. If
    // another program is waiting, its question is scheduled before OnAskGone takes the old one off
    // the screen.
    if (FAsking && FShownConn == AId) {
        FAsking = false;
        FShownConn = 0;
        if (!FClosing && FAskConn != 0)
            StartAskTimer(50);
        if (OnAskGone)
            OnAskGone();
    }
}

void TKelvorLink::SetEnabled(bool AOn)
{
    if (AOn == FEnabled)
        return;
    FEnabled = AOn;
    SaveLinkSettings();
    if (AOn) {
        Log(Lk("Kelvor link: switched on by the operator."));
        // Lets refusals be logged again after the link comes back on. The operator's own refusals
        // stay in FRefusedPids.
        FQuietPids.clear();
        return;
    }
    Log(Lk("Kelvor link: switched off by the operator."));
    // The current connection is told why and closed, whether or not it was approved; the contacts
    // it supplied are then cleared.
    if (FConnId != 0)
        RefuseConn(FConnId, Lk("The Sonvaro link is switched off in Kelvor."));
    LinkContacts().Clear();
}

void TKelvorLink::ForgetApprovals()
{
    FTokenHashes.clear();
    // Refusals are forgotten along with approvals, so a process turned away earlier can bring up
    // the question again.
    FRefusedPids.clear();
    FQuietPids.clear();
    SaveLinkSettings();
    Log(Lk("Kelvor link: every approval forgotten; Sonvaro has to be approved again."));
}

// The first condition that holds decides the text: a missing server hides the switch, and the
// switch hides any connection or pending question.
QString TKelvorLink::StateText() const
{
    if (!FThread)
        return Lk("Not running");
    if (!FEnabled)
        return Lk("Switched off - Sonvaro is refused");
    if (FApprovedConn != 0)
        return QString::asprintf("Connected: %s, since %s, %d text(s)", qUtf8Printable(ClientCaption()),
                                 qUtf8Printable(FConnectedAt.toString(Lk("hh:mm"))), FPostCount);
    if (FAsking || FAskConn != 0)
        return Lk("Waiting for your approval");
    return Lk("On - Sonvaro is not connected");
}

void TKelvorLink::SetRules(const TLinkRules &ARules)
{
    // Rules past the limit are cut off before the comparison, so a longer list with the same
    // leading rules counts as unchanged.
    const TLinkRules Rules = ARules.mid(0, LinkRulesMax);
    if (LinkRulesToJson(Rules) == LinkRulesToJson(FRules))
        return;
    FRules = Rules;
    // Limits and warnings belong to the old rules: each target starts with a fresh window, and a
    // problem that persists is logged once more.
    FRates.clear();
    FWarned.clear();
    SaveLinkRules();
    if (EnabledRuleCount(FRules) > 0)
        Log(QString::asprintf("Kelvor link: forwarding rules changed; %d on, sending to %s.", EnabledRuleCount(FRules),
                              qUtf8Printable(Room())));
    else
        Log(Lk("Kelvor link: no forwarding rule is on; texts are shown in Kelvor only."));
}

// Each true answer uses up one place in the target's window, so call it once per message to be
// sent. Were LinkForwardPerWindow 3, calls one to three would return true, the fourth would log
// the pause and return false, and the fifth would return false silently.
bool TKelvorLink::AllowAutoForward(const TLinkTarget &ATarget)
{
    const QString Key = LinkTargetKey(ATarget);
    const quint64 Now = NowTick();
    TLinkRate Rate = FRates.value(Key);
    // A window opens with the first message and not on the clock minute: one opened at tick 5000
    // ends at 5000 + LinkForwardWindowMs, and the next call from then on starts a new one.
    if (Rate.WindowStart == 0 || Now - Rate.WindowStart >= LinkForwardWindowMs) {
        Rate.WindowStart = Now;
        Rate.Count = 0;
        Rate.PausedSaid = false;
    }
    bool Allow = false;
    if (Rate.Count < LinkForwardPerWindow) {
        ++Rate.Count;
        Allow = true;
    } else if (!Rate.PausedSaid) {
        Log(Lk("Kelvor link: forwarding to ") + LinkTargetCaption(ATarget) +
            QString::asprintf(" paused - too many messages (at most %d a minute); the rest of this minute is shown "
                              "in Kelvor only.",
                              LinkForwardPerWindow));
        Rate.PausedSaid = true;
    }
    FRates.insert(Key, Rate);
    return Allow;
}

// Logs a target's problem once and stays silent while the same reason comes back; a different
// reason, or the same one after TargetFine, is logged again.
void TKelvorLink::TargetProblem(const QString &AKey, const QString &AWhy)
{
    const auto It = FWarned.constFind(AKey);
    if (It != FWarned.constEnd() && It.value() == AWhy)
        return;
    FWarned.insert(AKey, AWhy);
    Log(Lk("Kelvor link: ") + AWhy);
}

void TKelvorLink::TargetFine(const QString &AKey)
{
    FWarned.remove(AKey);
}

namespace {

// The socket thread behind the link's server interface.
class TLinkSocketServer : public TLinkServer
{
public:
    TLinkSocketServer(TKelvorLink &ALink, const QString &APath)
    {
        TKelvorLinkEvents Events;
        // The callbacks capture this plain pointer, so the link has to outlive the thread; its
        // destructor ensures that by waiting in Shutdown.
        TKelvorLink *Link = &ALink;
        Events.OnLog = [Link](const QString &S) { Link->HandleLog(S); };
        Events.OnConnected = [Link](int AId, qint64 APid, const QString &AImage, quint64 AStartTime) {
            Link->HandleConnected(AId, quint32(APid), AImage, AStartTime);
        };
        Events.OnHello = [Link](int AId, const QString &AApp, const QString &AVer, const QString &AName,
                                const QString &AToken) { Link->HandleHello(AId, AApp, AVer, AName, AToken); };
        Events.OnPost = [Link](int AId, const TLinkPost &APost) { Link->HandlePost(AId, APost); };
        Events.OnGone = [Link](int AId) { Link->HandleGone(AId); };
        FThread = std::make_unique<TKelvorLinkThread>(&ALink, std::move(Events), APath, ALink.ServerTimings());
    }
    void Send(int AConnId, const QString &AJson, bool AApprove, bool ACloseAfter) override
    {
        FThread->Send(AConnId, AJson, AApprove, ACloseAfter);
    }
    void StopAndWait() override
    {
        // Stop only requests the end; Wait is what ensures that the thread has finished before the
        // caller destroys this object.
        FThread->Stop();
        FThread->Wait();
    }

private:
    std::unique_ptr<TKelvorLinkThread> FThread;
};

} // namespace

std::unique_ptr<TLinkServer> MakeLinkSocketServer(TKelvorLink &ALink, const QString &APath)
{
    return std::make_unique<TLinkSocketServer>(ALink, APath);
}
