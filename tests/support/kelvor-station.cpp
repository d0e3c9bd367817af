// kelvor-station: one station without a window, for tests and benchmarks that need several
// real stations. It runs a StationCore and speaks JSON lines: every event is one object on
// stdout, flushed at once, with "at", the milliseconds of the computer's monotonic clock (the
// same clock in every station process); commands come one per line on stdin:
//   peers | status | name <text, escaped as below> | scan <from> <to> | accept-key <guid> | refuse-key <guid> |
//   trust <guid> | peer-events on|off|count | stage-events on|off | quit
// and the chat commands, which call the engine's writers with the arguments as given:
//   msg TARGETS GROUP MSGID TEXT...           edit TARGETS GROUP MSGID TEXT...
//   msg-ex TARGETS GROUP MSGID REPLYTO ORIGGUID ORIGNAME TEXT...   (ORIGGUID "-": not relayed)
//   file TARGETS GROUP MSGID PATH...
//   delete TARGETS GROUP MSGID                react TARGETS GROUP MSGID EMOJI...
//   read TARGETS GROUP MSGID                  typing TARGETS GROUP
//   group-new|group-delete|group-request|hist-request TARGETS GROUP
//   group-add TARGETS GROUP MEMBER NAME...    group-remove TARGETS GROUP MEMBER
//   group-rename TARGETS OLDGROUP NEWGROUP    colocate TARGETS ID
//   timesync TARGETS ZONE                     stations TARGETS ADDRESS,ADDRESS,...
//   raw TARGETS HEADER...                     (SendRawTo)
// each answered by a "sent" event once the writer returned. Arguments are separated by one
// blank; TARGETS is a comma-separated list of GUIDs; an argument that is "-" alone is empty;
// "\s", "\t", "\n", "\r" and "\\" stand for a blank, TAB, LF, CR and a backslash; the last
// argument marked "..." takes the rest of the line. Further:
//   speedtest GUID                 measures the link on a worker thread; a "speed" event follows
//   make-msg GUID GROUP MSGID TEXT...   the AUTH line and MSG header this station would send to
//   make-auth GUID HEADER...            GUID (or the AUTH line for any header), in a "made"
//                                       event, without sending anything: a test writes them to
//                                       a station itself to play back, alter or misdirect them
//   file1|file2 GUID GROUP MSGID SIZE SEED [OPTION...]   a FILE or FILE2 of SIZE bytes made from
//                                       SEED (never held whole for FILE2), written on a worker
//                                       thread; options in tests/support/File2Writer.h; a
//                                       "fileSent" event follows
//   incoming | cancel-incoming          the file-reception progress ("incoming" event), the
//                                       second after setting the engine's CancelIncoming
//   memory                              this process's id, peak and current resident memory (kB)
//   checkpoint                          copies the message database's write-ahead log into the
//                                       file and empties it, so that the next commit must grow
//                                       it; a "checkpoint" event (busy, log, checkpointed: the
//                                       numbers SQLite gives, busy 0 and log 0 when emptied)
//   history KEY                         the stored rows of a conversation in display order, in a
//                                       "history" event, with pendingActions: how many changes
//                                       of other stations (receipts, read marks, edits...) wait
//                                       for a message or group not stored here
//   answer ID yes|no                    answers a "question" event of the conversations
//   recipients KEY                      who receives what is sent into that conversation
//   open KEY                            acts as a window with that conversation open ("-": none
//                                       open): it is shown, so a message in it reloads it instead
//                                       of marking it unread; it is loaded now and on every
//                                       refresh of its key, and each load sends the read receipt
//                                       a window sends. An "opened" event (key, rows, readSent:
//                                       the id receipted or empty) answers, a "reloaded" event
//                                       (the same fields) follows each later load, and a
//                                       "readSent" event (key, msgId, recipients) comes before
//                                       either whenever a receipt went
//   send KEY TEXT...                    sends a text into that conversation ("sendText" event
//                                       with its msgId)
//   send-file KEY PATH...               sends a file into it ("sendFile" event with the step:
//                                       engine, thread or the refusal and its text); a threaded
//                                       send ends in a "fileSendDone" event (msgId, fileName,
//                                       ok, cancelled, error)
//   cancel-send                         cancels the threaded send (or the reception)
//   transfer progress=MB stream=MB chunk=BYTES skip=0|1 share=MB   transfer settings in force
//   position LAT LON | position off     the position this station shares
//   post-position KEY                   "/location" into that conversation (a card is drawn
//                                       only when started with --draw)
//   resend GUID | dismiss-resend GUID   "[ Resend ]" or "[ Dismiss ]" of the station's resend
//                                       offer; a "resend" event (prompt: whether one is left);
//                                       the options --unreceipted-tick-ms, --unreceipted-first-ms
//                                       and --unreceipted-max-ms shorten when a direct message
//                                       without a receipt goes again to a station online
//   accept-change KEY MSGID | refuse-change KEY MSGID   the action words of a key-change row;
//                                       a "keyChange" event (ok, reason)
//   next-to GUID,GUID... | alone-again  "I'm next to..." confirmed with those stations ticked,
//                                       "I'm alone again"; a "colocation" event with the own id
//   clock-shift MINUTES                 moves the conversations' wall clock (away times, resend
//                                       ages) forward; a "clock" event with the whole shift
//   new-group NAME...   set-members NAME GUID,GUID,...   leave-group NAME...
//   rename-group OLD NEW   delete-group NAME...   request-access NAME...
//   allow-request KEY MSGID   deny-request KEY MSGID
//                                       the operator's group operations (arguments escaped as
//                                       above); each answered by a "groupOp" event with the
//                                       step (done, quiet, info, warning), the text to show and
//                                       the group
//   groups                              every stored group with its owner and members, in a
//                                       "groups" event
//   share-publish PATH AUDIENCE...      publishes a file to everyone, group:NAME, client:GUID,
//                                       network:ID, admins (escaped as above, the words of
//                                       tests/support/StationAudience.h); a "published" event
//                                       with the fileId or the error
//   share-withdraw FILEID | share-hide FILEID | share-download FILEID | share-cancel FILEID
//                                       a "shareOp" event; a finished download ends in a
//                                       "downloadDone" event (fileName, path, fromName)
//   shares                              the catalogue in a "shares" event (entries with fileId,
//                                       fileName, size, status, publisherGuid, localPath,
//                                       progress, sources, note, hidden), serving and upBytes
//   share-get GUID FILEID LINE...       a swarm request to GUID as a downloader makes it, then
//                                       each LINE ("GET\t0,1", "BYE"); a "shareGet" event
//   react-msg KEY MSGID TEXT...  pin-msg KEY MSGID  edit-msg KEY MSGID TEXT...  delete-msg KEY MSGID
//                                       the message actions on a stored row of that conversation,
//                                       as the window's menu does them; a "msgAction" event
//                                       (command, key, msgId, ok, reason: the refusal's text)
//   ack KEY MSGID                       "Seen" on a received Alarm or FLASH message (stored,
//                                       sent to its author); an "ack" event (acked: whether it
//                                       went now)
//   poll KEY CLOSEMINUTES QUESTION|ANSWER|ANSWER...   a poll into that conversation (0
//                                       minutes: no closing time; escaped as above); a "poll"
//                                       event (key, msgId, ok, reason)
//   vote KEY MSGID INDEX | close-poll KEY MSGID   a vote for answer INDEX (0 for A), the
//                                       author's closing; a "vote" or "closePoll" event (key,
//                                       msgId, ok, reason: the refusal's text, empty when there
//                                       was nothing to do)
//   export KEY PATH...                  the conversation's stored rows (deleted ones left out)
//                                       as a Word document titled with the key; an "exported"
//                                       event (key, path, ok, error)
//   task-create, task-answer, task-withdraw, tasks, task-export, task-import, task-hold,
//   task-line                           the task centre (tests/support/StationTasks.h, with its
//                                       events taskReceived, taskChanged, taskAnswer); the
//                                       options --task-tick-ms and --task-retry-sec shorten its
//                                       resend timing
//   netcheck, firewall                  the network check (events netcheck with text per line,
//                                       then netcheckDone) and the firewall check (event
//                                       firewall: checked, blocked, findings)
//                                       (tests/support/StationTools.h)
//   gps, gps-connect, gps-disconnect, gps-poll, gps-share, peer-positions
//                                       the GPS service (tests/support/StationGps.h, with its
//                                       events gpsConnected, gpsStatus, gpsApplied)
//   obj-new SYMBOL LAT LON NAME..., obj-list, obj-lib, obj-file OP PATH [PASSPHRASE]
//                                       map objects (tests/support/StationMapObjects.h)
//   df-sim, df-task, df-stop, df-remove, df-clear, df-select, df-tasks, df-scene, df-target, seal
//                                       direction finding (tests/support/StationDf.h:
//                                       HandleDfCommand, WireDfEvents, with the events dfTasks,
//                                       dfScene, dfChanged, sealed); the options --df-measure-ms,
//                                       --df-share-ms, --df-notify-ms, --df-solve-ms and
//                                       --df-security-ms shorten its timers and the window of its
//                                       SECURITY line
//   sync-clocks, expected-zone KEY..., check-zone, clock
//                                       clock and time-zone alignment (tests/support/StationClock.h,
//                                       with the events clockAsk, clockCorrected, notice, clock)
//   link-answer yes|no, link-on, link-off, link-forget, link-rules JSON..., link-df-answer
//   yes|no, link-state                  the companion link, on discovery port 51500 only
//                                       (tests/support/StationLink.h, with its events linkAsk,
//                                       linkAskGone, linkPost, linkDfAsk, linkState)
//   ra-answers, ra-invite, ra-consent, ra-view, ra-snapshot
//                                       remote assistance (tests/support/StationAssist.h, with
//                                       its events raAsk, raInvited, raStatus, raAnswered,
//                                       raSession, raSnapshot)
//   screen-lock on|off                  the lock screen as the station's parts see it (the
//                                       window's lock, without a window): remote assistance gives
//                                       no session while locked, the conversations hold their
//                                       questions back; a "screenLock" event (locked)
// The history event carries the resend offer row the chat would show ("prompt", or null), and
// each prompt row its state (promptOpen, promptText, promptButtons, promptResult).
// Received commands become the events chat, delivered, edit, delete, react, read, typing,
// groupNew, groupAddMember, groupRemoveMember, groupRename, groupDelete, groupRequest,
// groupHistoryRequest, colocate, timesync, stations (with the merged list as "remote"), and extra (a command the engine passes on).
// The conversations add a line per view event: refresh, unread, lateMark, lateExpired, alarm,
// notify, typingChanged, peersChanged, groupsChanged, myName, warning, groupChatChanged,
// groupClosed, groupRenamed, accessRequest, openGroupChat; and "question" (id, kind, text) for
// what the operator must decide. With a conversation open, a refresh of it is followed by its
// reload (readSent, reloaded).
// The peers event goes out on every change of the peer table while peer events are on (the
// default) and on every "peers" command. With peer events at "count" (the command, or
// --peer-events count from the start) a station stays quiet about its table: a "peerCount"
// event (count) only when the number of peers changes, and no peersChanged lines; the table
// itself on request. A large lab needs that: every announcement and ping answer changes the
// table, so whole tables on every change grow with the cube of the station count.
// SIGTERM, SIGINT and the end of stdin shut the station down cleanly (exit 0).
//
// Stations broadcast: outside a private network namespace the program re-runs itself under
// `unshare --net`, and refuses to run when no namespace can be made.

#include "app/StationCore.h"
#include "app/UCmdLine.h"
#include "chat/UChatExtras.h"
#include "chat/UDataStore.h"
#include "chat/UDocExport.h"
#include "net/UBandwidth.h"
#include "net/UChatTypes.h"
#include "net/UChecksum.h"
#include "net/UCompression.h"
#include "net/UIdentity.h"
#include "net/UPeerConnection.h"
#include "net/UPeerTrust.h"
#include "net/UCrypto.h"
#include "net/UForwardSecrecy.h"
#include "share/UFileShare.h"
#include "tests/support/File2Writer.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/StationArgs.h"
#include "tests/support/StationAudience.h"
#include "tests/support/StationAssist.h"
#include "tests/support/StationGps.h"
#include "tests/support/StationTools.h"
#include "tests/support/StationTasks.h"
#include "tests/support/StationMapObjects.h"  // map objects
#include "tests/support/StationClock.h"
#include "tests/support/StationDf.h"
#include "tests/support/StationLink.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {
// Long enough for a message text whose sealed header passes the receiver's 16,384-byte line limit.
constexpr int MaxCommandLine = 1 << 20;

int SignalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char Byte = 1;
    [[maybe_unused]] const ssize_t Ignored = write(SignalPipe[1], &Byte, 1);
}

// Milliseconds (to the microsecond) of CLOCK_MONOTONIC, which every process of the computer shares.
double MonotonicNowMs()
{
    timespec T{};
    clock_gettime(CLOCK_MONOTONIC, &T);
    return double(qint64(T.tv_sec) * 1000000 + T.tv_nsec / 1000) / 1000.0;
}

// Main thread only; an event made elsewhere goes through EmitQueued.
void Emit(QJsonObject AEvent)
{
    if (!AEvent.contains("at"))
        AEvent.insert("at", MonotonicNowMs());
    const QByteArray Line = QJsonDocument(AEvent).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(Line.constData(), 1, size_t(Line.size()), stdout);
    std::fflush(stdout);
}

// From any thread: stamped now, written on the main thread.
void EmitQueued(QJsonObject AEvent)
{
    AEvent.insert("at", MonotonicNowMs());
    QMetaObject::invokeMethod(QCoreApplication::instance(), [AEvent] { Emit(AEvent); }, Qt::QueuedConnection);
}

// Now in the engine's date-time form: local days since 30 December 1899.
TDateTime NowDateTime()
{
    const QDateTime Now = QDateTime::currentDateTime();
    const double LocalMs = double(Now.toMSecsSinceEpoch()) + double(Now.offsetFromUtc()) * 1000.0;
    return LocalMs / 86400000.0 + 25569.0;
}

QJsonObject PeerJson(const TChatEngine &AEngine, const TPeerInfo &APeer, TDateTime ANow)
{
    QJsonArray Networks;
    for (const QString &Id : APeer.Networks.split(';', Qt::SkipEmptyParts))
        Networks.append(Id);
    return QJsonObject{
        {"guid", APeer.Guid},
        {"name", APeer.Name},
        {"ip", APeer.IP},
        {"port", APeer.Port},
        {"status", int(APeer.Status)},
        {"latency", APeer.LatencyMs},
        {"networks", Networks},
        {"isAdmin", APeer.IsAdmin},
        {"icon", int(APeer.Icon)},
        {"backupPort", APeer.BackupPort},
        {"canHello", APeer.CanHello},
        {"version", APeer.KelvorVersion},
        {"hasClockOffset", APeer.HasClockOffset},
        {"clockOffsetMs", double(APeer.ClockOffsetMs)},
        {"heardByBroadcast", AEngine.PeerHeardByBroadcast(APeer)},
        {"seenAgoMs", qRound64((ANow - APeer.LastSeen) * 86400000.0)},
        {"fingerprint", KeyFingerprint(APeer.PublicKeyBlob)},
        {"colocationId", APeer.ColocationId},
        {"canQuarnOut", APeer.CanQuarnOut},
    };
}

QJsonObject PeersEvent(const TChatEngine &AEngine)
{
    QList<TPeerInfo> Peers;
    AEngine.GetPeers(Peers);
    const TDateTime Now = NowDateTime();
    QJsonArray List;
    for (const TPeerInfo &Peer : Peers)
        List.append(PeerJson(AEngine, Peer, Now));
    return QJsonObject{{"event", "peers"}, {"peers", List}};
}

QJsonArray Ids(const QStringList &AIds)
{
    QJsonArray A;
    for (const QString &Id : AIds)
        A.append(Id);
    return A;
}

QJsonObject StatusEvent(const StationCore &ACore, const QString &AName)
{
    const TChatEngine &E = *ACore.Engine();
    return QJsonObject{
        {"event", AName},
        {"guid", E.MyGuid()},
        {"name", E.MyName()},
        {"fingerprint", IdentityFingerprint()},
        {"tcpPort", E.TcpPort()},
        {"discoveryPort", DiscoveryPort()},
        {"tcpOutOfRange", E.TcpOutOfRange()},
        {"bindState", int(E.BindState())},
        {"bindDetail", E.BindDetail()},
        {"effectiveBindIP", E.EffectiveBindIP()},
        {"follower", E.IsFollower()},
        {"followerCount", E.RelayFollowerCount()},
        {"networks", Ids(ACore.NetworkIds())},
        {"sendRate", SendRate()},
        {"backupPort", E.BackupPort()},
        {"fallback", E.DiscoveryFallback()},
        {"udpUsable", E.UdpDiscoveryUsable()},
        {"colocationId", E.MyColocationId()},
    };
}

// The "memory" event: VmHWM and VmRSS of /proc/self/status, in kB.
QJsonObject MemoryEvent()
{
    QJsonObject Event{{"event", "memory"}, {"pid", double(getpid())}};
    QFile Status("/proc/self/status");
    if (Status.open(QIODevice::ReadOnly))
        for (const QByteArray &Line : Status.readAll().split('\n'))
            for (const char *Key : {"VmHWM", "VmRSS"})
                if (Line.startsWith(QByteArray(Key) + ':'))
                    Event.insert(Key, Line.mid(int(strlen(Key)) + 1).trimmed().split(' ').value(0).toDouble());
    return Event;
}

// What a station says about its peer table by itself.
enum class TPeerEventMode
{
    On,     // the whole table on every change
    Off,    // nothing
    Count,  // the number of peers, when it changes
};

bool ParsePeerEventMode(const QString &AText, TPeerEventMode &AMode)
{
    static const QList<QPair<QString, TPeerEventMode>> Modes = {
        {"on", TPeerEventMode::On}, {"off", TPeerEventMode::Off}, {"count", TPeerEventMode::Count}};
    for (const auto &[Name, Mode] : Modes) {
        if (AText == Name) {
            AMode = Mode;
            return true;
        }
    }
    return false;
}

QString PinText(bool AFound, const QByteArray &AKey)
{
    return AFound ? KeyFingerprint(AKey) : QString();
}

// The timing options: name, what it sets.
struct TTimingOption
{
    const char *Name;
    int TChatTimings::*Field;
    const char *Help;
};
const TTimingOption TimingOptions[] = {
    {"cleanup-ms", &TChatTimings::CleanupMs, "cleanup tick interval"},
    {"ping-ms", &TChatTimings::PingMs, "ping tick interval"},
    {"relay-ms", &TChatTimings::RelayMs, "relay tick interval"},
    {"bind-retry-ms", &TChatTimings::BindRetryMs, "bind retry interval"},
    {"scan-ms", &TChatTimings::ScanMs, "sweep tick interval"},
    {"drop-after-sec", &TChatTimings::DropAfterSec, "a peer not heard this long leaves"},
    {"broadcast-heard-sec", &TChatTimings::BroadcastHeardSec, "a broadcast this recent counts as heard"},
    {"pong-window-ms", &TChatTimings::PongWindowMs, "a ping answer must echo a ping this recent"},
    {"relay-alive-ms", &TChatTimings::RelayAliveMs, "a relay partner silent longer is gone"},
    {"relay-takeover-ticks", &TChatTimings::RelayTakeoverTicks, "a follower tries the port every N ticks"},
    {"net-fail-report-sec", &TChatTimings::NetFailReportSec, "refused addresses are reported after this"},
    {"port-lost-ms", &TChatTimings::PortLostMs, "a lost data port is retried in place this long"},
    {"speed-test-ms", &TChatTimings::SpeedTestMs, "a speed test writes blocks this long"},
    {"speed-answer-ms", &TChatTimings::SpeedAnswerMs, "a speed test waits this long for the answer"},
    {"send-connect-ms", &TChatTimings::SendConnectMs, "a send worker's connect time-out"},
    {"send-dead-ms", &TChatTimings::SendDeadMs, "a destination that did not answer rests this long"},
    {"command-read-ms", &TChatTimings::CommandReadMs, "a command line must arrive within this"},
    {"key-wait-ms", &TChatTimings::KeyWaitMs, "a command from a station not listed yet waits this long"},
    {"speed-read-ms", &TChatTimings::SpeedReadMs, "the speed-test server waits this long per block"},
    {"speed-count-ms", &TChatTimings::SpeedCountMs, "the speed-test server counts this long at most"},
    {"hello-silence-sec", &TChatTimings::HelloSilenceSec, "no UDP announcement this long starts the fallback"},
    {"hello-round-ms", &TChatTimings::HelloRoundMs, "fallback cycles start this far apart"},
    {"backup-retry-ms", &TChatTimings::BackupRetryMs, "a closed backup entrance is tried again after this"},
};

int Fail(const QString &AText)
{
    std::fprintf(stderr, "kelvor-station: %s\n", qPrintable(AText));
    return 2;
}


// The arguments of AUsage ("TARGETS GROUP MSGID TEXT...") from ARest: one blank between them,
// the last one taking the rest of the line when its name ends in "...". False when the count
// does not fit.
bool SplitArgs(const QString &AUsage, const QString &ARest, QStringList &AArgs)
{
    const QStringList Names = AUsage.split(' ');
    const bool RestLast = Names.last().endsWith("...");
    QStringList Words = ARest.split(' ');
    if (ARest.isEmpty() || Words.size() < Names.size() || (!RestLast && Words.size() > Names.size()))
        return false;
    if (RestLast) {
        const QString Rest = Words.mid(Names.size() - 1).join(' ');
        Words = Words.mid(0, Names.size() - 1);
        Words << Rest;
    }
    AArgs.clear();
    for (const QString &W : Words)
        AArgs << UnescapeStationArg(W);
    return true;
}

QStringList Targets(const QString &AList)
{
    return AList.split(',', Qt::SkipEmptyParts);
}

// A chat command: its arguments after the word (the first is always TARGETS) and the writer it
// calls with the targets and the further arguments.
struct TChatCommand
{
    const char *Word;
    const char *Usage;
    std::function<void(TChatEngine &, const QStringList &, const QStringList &)> Run;
};

const std::vector<TChatCommand> &ChatCommands()
{
    using L = const QStringList &;
    static const std::vector<TChatCommand> Commands = {
        {"msg", "TARGETS GROUP MSGID TEXT...",
         [](TChatEngine &E, L T, L A) { E.SendText(T, A[0], A[1], QString(), A[2]); }},
        {"msg-ex", "TARGETS GROUP MSGID REPLYTO ORIGGUID ORIGNAME TEXT...",
         [](TChatEngine &E, L T, L A) { E.SendText(T, A[0], A[1], A[2], A[5], !A[3].isEmpty(), A[3], A[4]); }},
        {"file", "TARGETS GROUP MSGID PATH...", [](TChatEngine &E, L T, L A) { E.SendFile(T, A[0], A[1], A[2]); }},
        {"edit", "TARGETS GROUP MSGID TEXT...", [](TChatEngine &E, L T, L A) { E.SendEdit(T, A[0], A[1], A[2]); }},
        {"delete", "TARGETS GROUP MSGID", [](TChatEngine &E, L T, L A) { E.SendDelete(T, A[0], A[1]); }},
        {"react", "TARGETS GROUP MSGID EMOJI...", [](TChatEngine &E, L T, L A) { E.SendReact(T, A[0], A[1], A[2]); }},
        {"read", "TARGETS GROUP MSGID", [](TChatEngine &E, L T, L A) { E.SendRead(T, A[0], A[1]); }},
        {"typing", "TARGETS GROUP", [](TChatEngine &E, L T, L A) { E.SendTyping(T, A[0]); }},
        {"group-new", "TARGETS GROUP", [](TChatEngine &E, L T, L A) { E.SendGroupNew(T, A[0]); }},
        {"group-add", "TARGETS GROUP MEMBER NAME...",
         [](TChatEngine &E, L T, L A) { E.SendGroupAddMember(T, A[0], A[1], A[2]); }},
        {"group-remove", "TARGETS GROUP MEMBER",
         [](TChatEngine &E, L T, L A) { E.SendGroupRemoveMember(T, A[0], A[1]); }},
        {"group-rename", "TARGETS OLDGROUP NEWGROUP",
         [](TChatEngine &E, L T, L A) { E.SendGroupRename(T, A[0], A[1]); }},
        {"group-delete", "TARGETS GROUP", [](TChatEngine &E, L T, L A) { E.SendGroupDelete(T, A[0]); }},
        {"group-request", "TARGETS GROUP", [](TChatEngine &E, L T, L A) { E.SendGroupRequest(T, A[0]); }},
        {"hist-request", "TARGETS GROUP", [](TChatEngine &E, L T, L A) { E.SendGroupHistoryRequest(T, A[0]); }},
        {"colocate", "TARGETS ID", [](TChatEngine &E, L T, L A) { E.SendColocate(T, A[0]); }},
        {"timesync", "TARGETS ZONE", [](TChatEngine &E, L T, L A) { E.SendTimeSync(T, A[0]); }},
        // Empty items stay, so the writer's own trimming and dropping is what is tested.
        {"stations", "TARGETS ADDRESSES", [](TChatEngine &E, L T, L A) { E.SendStationList(T, A[0].split(',')); }},
        {"raw", "TARGETS HEADER...", [](TChatEngine &E, L T, L A) { E.SendRawTo(T, A[0]); }},
    };
    return Commands;
}

QString ExceptionText(const std::exception_ptr &AError)
{
    try {
        std::rethrow_exception(AError);
    } catch (const std::exception &E) {
        return QString::fromUtf8(E.what());
    } catch (...) {
        return "unknown error";
    }
}

// The AUTH line and MSG header that SendText would queue for AToGuid, built the same way.
QJsonObject MadeMessage(TChatEngine &AEngine, const QString &AToGuid, const QString &AGroup, const QString &AMsgId,
                        const QString &AText)
{
    const QByteArray Bytes = AText.toUtf8();
    bool Compressed = false;
    const QByteArray Payload = CompressIfSmaller(Bytes, Compressed);
    const QByteArray Sealed = AEngine.SealForPeer(AToGuid, Payload);
    if (Sealed.isEmpty())
        return {{"event", "made"},
                {"to", AToGuid},
                {"ok", false},
                {"reason", "no identity key known for that station yet"}};
    const QString Header =
        BlankSenderName(JoinTabFields({"MSG", AEngine.MyGuid(), EncodeBase64Text(AEngine.MyName()), AGroup, AMsgId,
                                       QString(), Compressed ? "1" : "0", EncodeBase64Bytes(Sealed)}) +
                        AEngine.HeaderTail(false, QString(), QString(), Crc32Hex(Bytes)));
    return {{"event", "made"}, {"to", AToGuid}, {"ok", true}, {"auth", AEngine.AuthLine(AToGuid, Header)},
            {"header", Header}};
}

QJsonObject MadeAuth(TChatEngine &AEngine, const QString &AToGuid, const QString &AHeader)
{
    const QString Auth = AEngine.AuthLine(AToGuid, AHeader);
    return {{"event", "made"}, {"to", AToGuid}, {"ok", !Auth.isEmpty()}, {"auth", Auth}, {"header", AHeader}};
}

// The events of received commands as JSON lines.
void EmitChatEvents(StationCore &ACore)
{
    ACore.OnChatMessage = [](const TIncomingChatMsg &M, TMsgDirection) {
        Emit({{"event", "chat"}, {"from", M.FromGuid}, {"fromName", M.FromName}, {"group", M.GroupName},
              {"msgId", M.MsgId}, {"replyTo", M.ReplyToId}, {"body", M.Body}, {"kind", int(M.Kind)},
              {"fileName", M.FileName}, {"savedPath", M.SavedPath}, {"hasClockDelta", M.HasClockDelta},
              {"clockDeltaMs", double(M.SenderClockDeltaMs)}, {"origGuid", M.OrigGuid}, {"origName", M.OrigName},
              {"relayed", M.IsRelayed}});
    };
    ACore.OnDelivered = [](const QString &AGroup, const QString &AFrom, const QString &AMsgId, bool ACrcOk,
                           qint64 ADeltaMs) {
        Emit({{"event", "delivered"}, {"from", AFrom}, {"group", AGroup}, {"msgId", AMsgId}, {"crcOk", ACrcOk},
              {"deltaMs", double(ADeltaMs)}});
    };
    ACore.OnEdit = [](const QString &AGroup, const QString &AFrom, const QString &AMsgId, const QString &AText) {
        Emit({{"event", "edit"}, {"from", AFrom}, {"group", AGroup}, {"msgId", AMsgId}, {"text", AText}});
    };
    ACore.OnDelete = [](const QString &AGroup, const QString &AFrom, const QString &AMsgId) {
        Emit({{"event", "delete"}, {"from", AFrom}, {"group", AGroup}, {"msgId", AMsgId}});
    };
    ACore.OnReact = [](const QString &AGroup, const QString &AFrom, const QString &AFromName, const QString &AMsgId,
                       const QString &AEmoji) {
        Emit({{"event", "react"}, {"from", AFrom}, {"fromName", AFromName}, {"group", AGroup}, {"msgId", AMsgId},
              {"emoji", AEmoji}});
    };
    ACore.OnRead = [](const QString &AGroup, const QString &AFrom, const QString &AUpTo) {
        Emit({{"event", "read"}, {"from", AFrom}, {"group", AGroup}, {"msgId", AUpTo}});
    };
    ACore.OnTyping = [](const QString &AGroup, const QString &AFrom, const QString &AFromName) {
        Emit({{"event", "typing"}, {"from", AFrom}, {"fromName", AFromName}, {"group", AGroup}});
    };
    ACore.OnGroupNew = [](const QString &AFrom, const QString &AFromName, const QString &AGroup) {
        Emit({{"event", "groupNew"}, {"from", AFrom}, {"fromName", AFromName}, {"group", AGroup}});
    };
    ACore.OnGroupAddMember = [](const QString &AFrom, const QString &AGroup, const QString &AMember,
                                const QString &AMemberName) {
        Emit({{"event", "groupAddMember"}, {"from", AFrom}, {"group", AGroup}, {"member", AMember},
              {"memberName", AMemberName}});
    };
    ACore.OnGroupRemoveMember = [](const QString &AFrom, const QString &AGroup, const QString &AMember) {
        Emit({{"event", "groupRemoveMember"}, {"from", AFrom}, {"group", AGroup}, {"member", AMember}});
    };
    ACore.OnGroupRename = [](const QString &AFrom, const QString &AOld, const QString &ANew) {
        Emit({{"event", "groupRename"}, {"from", AFrom}, {"oldGroup", AOld}, {"newGroup", ANew}});
    };
    ACore.OnGroupDelete = [](const QString &AFrom, const QString &AGroup) {
        Emit({{"event", "groupDelete"}, {"from", AFrom}, {"group", AGroup}});
    };
    ACore.OnGroupRequest = [](const QString &AFrom, const QString &AFromName, const QString &AGroup) {
        Emit({{"event", "groupRequest"}, {"from", AFrom}, {"fromName", AFromName}, {"group", AGroup}});
    };
    ACore.OnGroupHistoryRequest = [](const QString &AFrom, const QString &AFromName, const QString &AGroup) {
        Emit({{"event", "groupHistoryRequest"}, {"from", AFrom}, {"fromName", AFromName}, {"group", AGroup}});
    };
    ACore.OnColocate = [](const QString &AFrom, const QString &AFromName, const QString &AId) {
        Emit({{"event", "colocate"}, {"from", AFrom}, {"fromName", AFromName}, {"id", AId}});
    };
    ACore.OnTimeSync = [](const QString &AFrom, const QString &AFromName, const QString &AZone) {
        Emit({{"event", "timesync"}, {"from", AFrom}, {"fromName", AFromName}, {"zone", AZone}});
    };
    // After the core merged what a confirmed admin sent: "remote" is the engine's list then.
    ACore.OnStationList = [&ACore](const QString &AFrom, const QString &AFromName, const QStringList &AAddresses) {
        Emit({{"event", "stations"}, {"from", AFrom}, {"fromName", AFromName},
              {"addresses", QJsonArray::fromStringList(AAddresses)},
              {"remote", QJsonArray::fromStringList(ACore.Engine() ? ACore.Engine()->GetRemoteStations()
                                                                   : QStringList())}});
    };
}

QJsonObject HistoryRow(const TChatMessageRow &ARow)
{
    return {{"msgId", ARow.MsgId},
            {"peerGuid", ARow.PeerGuid},
            {"peerName", ARow.PeerName},
            {"groupName", ARow.GroupName},
            {"direction", DirectionText(ARow.Direction)},
            {"kind", KindText(ARow.Kind)},
            {"status", StatusText(ARow.Status)},
            {"body", ARow.Body},
            {"fileName", ARow.FileName},
            {"filePath", ARow.FilePath},
            {"replyToId", ARow.ReplyToId},
            {"replyPreview", ARow.ReplyPreview},
            {"reactions", ARow.Reactions},
            {"pinned", ARow.Pinned},
            {"edited", ARow.Edited},
            {"deleted", ARow.Deleted},
            {"reqStatus", ARow.ReqStatus},
            {"sortMs", double(ARow.SortMs)},
            {"delayMs", double(ARow.DelayMs)},
            {"clockDeltaMs", double(ARow.ClockDeltaMs)}};
}

// A row as HistoryRow, and for a prompt row what the message view would show of it.
QJsonObject ShownRow(const TChatMessageRow &ARow)
{
    QJsonObject Row = HistoryRow(ARow);
    if (IsPromptRow(ARow)) {
        Row.insert("promptOpen", PromptIsOpen(ARow));
        Row.insert("promptText", PromptText(ARow));
        Row.insert("promptButtons", QJsonArray::fromStringList(PromptButtons(ARow)));
        Row.insert("promptResult", PromptResultText(ARow));
    }
    return Row;
}

const char *QuestionKindName(TConvQuestionKind AKind)
{
    switch (AKind) {
    case cqStationList: return "stationList";
    case cqAdmin: return "admin";
    case cqIdentityClash: return "identityClash";
    case cqSameComputer: return "sameComputer";
    case cqGroupHistory: return "groupHistory";
    }
    return "other";
}

// Every entry of the file share's catalogue.
QJsonObject SharesEvent(const TFileShare &AShare)
{
    QJsonArray Entries;
    for (const TShareEntry &E : AShare.Snapshot())
        Entries.append(QJsonObject{{"fileId", E.FileId}, {"fileName", E.FileName}, {"size", double(E.Size)},
                                   {"status", int(E.Status)}, {"publisherGuid", E.PublisherGuid},
                                   {"localPath", E.LocalPath}, {"progress", E.Progress}, {"sources", E.Sources},
                                   {"note", E.Note}, {"hidden", E.Hidden}, {"withdrawSig", !E.WithdrawSig.isEmpty()}});
    return {{"event", "shares"}, {"entries", Entries}, {"serving", AShare.Serving()},
            {"upBytes", double(AShare.UpBytes())}};
}

// A swarm request as a downloader makes it, driven line by line by the test: FSGET2 for AFileId
// to AGuid, then each of ALines as it stands ("GET\t0,3", "BYE", "get\t1"). The event gives the
// answer's fields and its have bitmap, and for every GET line the frames read, each with its
// index, its length and whether it opened with the wrapped key and matched its piece hash; or
// "closed" once the station ended the exchange.
QJsonObject RequestPieces(TChatEngine &AEngine, const QString &AGuid, const QString &AFileId,
                          const QStringList &ALines)
{
    QJsonObject Event{{"event", "shareGet"}, {"guid", AGuid}, {"fileId", AFileId}};
    TPeerInfo Peer;
    QString Why;
    std::unique_ptr<TPeerConnection> Connection;
    if (!AEngine.TryGetPeer(AGuid, Peer) || !(Connection = AEngine.ConnectToPeer(Peer, 5000, Why))) {
        Event.insert("error", Why.isEmpty() ? QString("not in the peer table") : Why);
        return Event;
    }
    QJsonArray Frames;
    bool Closed = false;
    try {
        const QString Header = JoinTabFields({"FSGET2", AEngine.MyGuid(), QString(), QString(), AFileId});
        Connection->WriteLine(AEngine.AuthLine(AGuid, Header));
        Connection->WriteLine(Header);
        const QStringList Answer = Connection->ReadLine(1 << 24).split('\t');
        Event.insert("answer", Answer.value(0));
        Event.insert("fieldCount", int(Answer.size()));
        Event.insert("reason", Answer.value(0) == "FSNO" ? Answer.value(1) : QString());
        QByteArray Key, Hashes, Bitmap;
        if (Answer.value(0) == "FSOK" && Answer.size() >= 4) {
            QByteArray Wrapped;
            DecodeBase64Bytes(Answer.at(1), Wrapped);
            Key = OpenFromTempKey(Wrapped);
            DecodeBase64Bytes(Answer.at(2), Hashes);
            DecodeBase64Bytes(Answer.at(3), Bitmap);
            Event.insert("keyOpened", Key.size() == 32);
            Event.insert("hashBytes", int(Hashes.size()));
            Event.insert("bitmap", QString::fromLatin1(Bitmap.toHex()));
        }
        for (const QString &Line : ALines) {
            Connection->WriteLine(Line);
            if (!Line.startsWith("GET\t")) {
                Connection->ReadExactly(1);  // a station that ended the exchange closes
                continue;
            }
            // One frame for each index the line asks for.
            const qsizetype Asked = Line.mid(4).split(',', Qt::SkipEmptyParts).size();
            for (qsizetype Item = 0; Item < Asked; ++Item) {
                const qint32 Index = qint32(Connection->ReadUInt32BE());
                const quint32 Length = Connection->ReadUInt32BE();
                QJsonObject Frame{{"index", Index}, {"length", double(Length)}};
                if (Length > 0) {
                    const QByteArray Plain = AesGcmDecrypt(Connection->ReadExactly(Length), Key);
                    Frame.insert("ok", Index >= 0 && Hashes.size() >= (qsizetype(Index) + 1) * 32
                                           && Sha256Bytes(Plain) == Hashes.mid(qsizetype(Index) * 32, 32));
                }
                Frames.append(Frame);
            }
        }
    } catch (const std::exception &) {
        Closed = true;
    }
    Event.insert("frames", Frames);
    Event.insert("closed", Closed);
    return Event;
}

// A full disk refuses SQLite only writes that need pages the disk does not have, and a log
// that was checkpointed before is written again from its start, into pages it holds: a test
// that fills a station's disk empties the log first, so that every later commit fails.
QJsonObject CheckpointEvent(TChatDataStore *AStore)
{
    if (!AStore)
        return {{"event", "error"}, {"text", "no message database"}};
    try {
        TSqlStatement Query = AStore->Connection().Prepare("PRAGMA wal_checkpoint(TRUNCATE)");
        if (!Query.Step())
            return {{"event", "error"}, {"text", "the checkpoint gave no row"}};
        return {{"event", "checkpoint"}, {"busy", double(Query.Int64(0))}, {"log", double(Query.Int64(1))},
                {"checkpointed", double(Query.Int64(2))}};
    } catch (const std::exception &E) {
        return {{"event", "error"}, {"text", QString::fromUtf8(E.what())}};
    }
}

// Every stored group with its owner and members (by GUID).
QJsonObject GroupsEvent(TChatDataStore &AStore)
{
    QStringList Names;
    AStore.GetGroups(Names);
    QJsonArray Groups;
    for (const QString &Name : Names) {
        QString OwnerGuid, OwnerName;
        AStore.GetGroupOwner(Name, OwnerGuid, OwnerName);
        QHash<QString, QString> Members;
        AStore.GetGroupMembers(Name, Members);
        QStringList Guids = Members.keys();
        Guids.sort();
        QJsonArray MemberList;
        for (const QString &Guid : Guids)
            MemberList.append(QJsonObject{{"guid", Guid}, {"name", Members.value(Guid)}});
        Groups.append(QJsonObject{{"name", Name}, {"ownerGuid", OwnerGuid}, {"ownerName", OwnerName},
                                  {"members", MemberList}});
    }
    return {{"event", "groups"}, {"groups", Groups}};
}

const char *GroupStepName(TGroupStep AStep)
{
    static const char *const Names[] = {"done", "quiet", "info", "warning"};
    return Names[int(AStep)];
}

// The conversations' view events and questions as JSON lines; after Start, when they exist.
void EmitConversationEvents(TConversationCore &AConv)
{
    AConv.OnRefresh = [](const QString &AKey) { Emit({{"event", "refresh"}, {"key", AKey}}); };
    AConv.OnUnread = [](const QString &AKey, const QString &ATitle) {
        Emit({{"event", "unread"}, {"key", AKey}, {"tab", ATitle}});
    };
    AConv.OnLateMark = [](const QString &AKey, const QString &AMsgId, const QString &ATitle) {
        Emit({{"event", "lateMark"}, {"key", AKey}, {"msgId", AMsgId}, {"tab", ATitle}});
    };
    AConv.OnLateMarksExpired = [] { Emit({{"event", "lateExpired"}}); };
    AConv.OnAlarmQueued = [](const QString &AKey, const QString &AMsgId) {
        Emit({{"event", "alarm"}, {"key", AKey}, {"msgId", AMsgId}});
    };
    AConv.OnNotify = [](const QString &AKey, const TIncomingChatMsg &AMsg) {
        Emit({{"event", "notify"}, {"key", AKey}, {"msgId", AMsg.MsgId}});
    };
    AConv.OnTypingChanged = [&AConv] { Emit({{"event", "typingChanged"}, {"guid", AConv.TypingPeerGuid()}}); };
    AConv.OnPeersChanged = [](bool ANamesChanged) { Emit({{"event", "peersChanged"}, {"namesChanged", ANamesChanged}}); };
    AConv.OnGroupsChanged = [] { Emit({{"event", "groupsChanged"}}); };
    AConv.OnMyNameChanged = [](const QString &AName) { Emit({{"event", "myName"}, {"name", AName}}); };
    AConv.OnWarning = [](const QString &AText) { Emit({{"event", "warning"}, {"text", AText}}); };
    AConv.OnInfo = [](const QString &AText) { Emit({{"event", "info"}, {"text", AText}}); };
    AConv.OnQuestion = [](int AId, TConvQuestionKind AKind, const QString &AText) {
        Emit({{"event", "question"}, {"id", AId}, {"kind", QuestionKindName(AKind)}, {"text", AText}});
    };
    AConv.OnGroupChatChanged = [](const QString &AGroup) { Emit({{"event", "groupChatChanged"}, {"group", AGroup}}); };
    AConv.OnGroupClosed = [](const QString &AGroup, bool ADeleted) {
        Emit({{"event", "groupClosed"}, {"group", AGroup}, {"deleted", ADeleted}});
    };
    AConv.OnGroupRenamed = [](const QString &AOld, const QString &ANew) {
        Emit({{"event", "groupRenamed"}, {"oldGroup", AOld}, {"newGroup", ANew}});
    };
    AConv.OnAccessRequest = [](const QString &AFromName, const QString &AGroup) {
        Emit({{"event", "accessRequest"}, {"fromName", AFromName}, {"group", AGroup}});
    };
    AConv.OnOpenGroupChat = [](const QString &AGroup) { Emit({{"event", "openGroupChat"}, {"group", AGroup}}); };
    AConv.OnFileSendDone = [](const TFileSendEnd &AEnd) {
        Emit({{"event", "fileSendDone"}, {"key", AEnd.ConvKey}, {"msgId", AEnd.MsgId}, {"fileName", AEnd.FileName},
              {"ok", AEnd.Ok}, {"cancelled", AEnd.Cancelled}, {"error", AEnd.Error}});
    };
}

const char *FileSendStepName(TFileSendStep AStep)
{
    static const char *const Names[] = {"engine", "thread", "info", "warning", "error", "askOverLimit", "notSent"};
    return Names[int(AStep)];
}

class TStationProgram
{
public:
    explicit TStationProgram(StationCore &ACore) : FCore(ACore) {}

    ~TStationProgram() { JoinWorkers(); }

    TPeerEventMode PeerEvents() const { return FPeerEvents; }
    void SetPeerEvents(TPeerEventMode AMode) { FPeerEvents = AMode; }

    // After a change of the peer table: the table or its size, as the mode asks.
    void PeerListChanged(const TChatEngine &AEngine)
    {
        if (FPeerEvents == TPeerEventMode::On) {
            Emit(PeersEvent(AEngine));
        } else if (FPeerEvents == TPeerEventMode::Count) {
            QList<TPeerInfo> Peers;
            AEngine.GetPeers(Peers);
            if (Peers.size() != FLastPeerCount) {
                FLastPeerCount = Peers.size();
                Emit({{"event", "peerCount"}, {"count", int(FLastPeerCount)}});
            }
        }
    }
    bool StageEvents() const { return FStageEvents; }
    bool Quitting() const { return FQuitting; }
    TConvViews &Views() { return FView; }

    // The conversations' refresh of a key: the open conversation loads again.
    void ConversationRefreshed(const QString &AKey)
    {
        if (!FView.Key.isEmpty() && AKey == FView.Key)
            LoadOpenConversation("reloaded");
    }

    // Waits for the speed tests still running: they use the engine.
    void JoinWorkers()
    {
        for (std::thread &T : FWorkers)
            if (T.joinable())
                T.join();
        FWorkers.clear();
    }

    void ReadCommands()
    {
        char Buffer[4096];
        const ssize_t N = read(STDIN_FILENO, Buffer, sizeof Buffer);
        if (N < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (N <= 0) {  // the driver has gone: nobody is left to read what a station says
            Quit();
            return;
        }
        FInput.append(Buffer, int(N));
        for (;;) {
            const int End = FInput.indexOf('\n');
            if (End < 0) {
                if (FInput.size() > MaxCommandLine) {
                    Emit({{"event", "error"}, {"text", "command line too long"}});
                    FInput.clear();
                }
                return;
            }
            const QString Line = QString::fromUtf8(FInput.left(End)).trimmed();
            FInput.remove(0, End + 1);
            if (Line.size() > MaxCommandLine)
                Emit({{"event", "error"}, {"text", "command line too long"}});
            else if (!Line.isEmpty())
                Handle(Line);
            if (FQuitting)
                return;
        }
    }

    void Quit()
    {
        if (FQuitting)
            return;
        FQuitting = true;
        StopAssistViewers();
        JoinWorkers();
        StopToolsCommands();
        FCore.Shutdown();
        Emit({{"event", "closed"}});
        QCoreApplication::exit(0);
    }

private:
    void HandleConversationCommand(const QString &AWord, const QString &ARest)
    {
        TConversationCore *Conv = FCore.Conversations();
        if (!Conv || !FCore.Store()) {
            Emit({{"event", "error"}, {"text", "no message database"}});
        } else if (AWord == "history") {
            QList<TChatMessageRow> Rows;
            FCore.Store()->GetHistoryRows(ARest, Rows);
            QJsonArray Array;
            for (const TChatMessageRow &Row : Rows)
                Array.append(ShownRow(Row));
            const QJsonValue Prompt =
                Conv->HasResendPrompt(ARest) ? QJsonValue(ShownRow(Conv->MakeResendPromptRow(ARest))) : QJsonValue();
            Emit({{"event", "history"}, {"key", ARest}, {"rows", Array}, {"prompt", Prompt},
                  {"pendingActions", Conv->PendingActionCount()}});
        } else if (AWord == "send" || AWord == "send-file" || AWord == "post-position") {
            const int Space = ARest.indexOf(' ');
            const QString Key = Space < 0 ? ARest : ARest.left(Space);
            const QString Arg = Space < 0 ? QString() : UnescapeStationArg(ARest.mid(Space + 1));
            const TOpenConv Open = OpenConvForKey(Key);
            if (AWord == "send") {
                const QString MsgId = Conv->SendChatText(Open, Arg);
                Emit({{"event", "sendText"}, {"key", Key}, {"msgId", MsgId}});
            } else {
                const TFileSendOutcome Out = AWord == "send-file" ? Conv->SendChatFile(Open, Arg) : Conv->PostMyPosition(Open);
                Emit({{"event", AWord == "send-file" ? "sendFile" : "postPosition"}, {"key", Key},
                      {"step", FileSendStepName(Out.Step)}, {"text", Out.Text}});
            }
        } else if (GroupCommands().contains(AWord)) {
            HandleGroupCommand(*Conv, AWord, ARest);
        } else if (AWord == "cancel-send") {
            Conv->CancelFileSend();
            Emit({{"event", "cancelSend"}, {"running", Conv->FileSendRunning()}});
        } else if (AWord == "open") {
            FView.Key = UnescapeStationArg(ARest);
            LoadOpenConversation("opened");
        } else if (AWord == "recipients") {
            QStringList Guids = Conv->ChatRecipients(OpenConvForKey(ARest));
            Guids.sort();
            Emit({{"event", "recipients"}, {"key", ARest}, {"guids", QJsonArray::fromStringList(Guids)}});
        } else {
            const QStringList Args = ARest.split(' ', Qt::SkipEmptyParts);
            bool Ok = false;
            const int Id = Args.size() == 2 ? Args.at(0).toInt(&Ok) : 0;
            if (!Ok || (Args.at(1) != "yes" && Args.at(1) != "no")) {
                Emit({{"event", "error"}, {"text", "answer takes ID yes|no"}});
                return;
            }
            Conv->Answer(Id, Args.at(1) == "yes");
            Emit({{"event", "answered"}, {"id", Id}});
        }
    }

    // The open conversation as the window loads it: its rows (none when nothing is open), then
    // the read receipt for the newest incoming one; AEvent ("opened", "reloaded") tells what was
    // loaded and what was receipted.
    void LoadOpenConversation(const char *AEvent)
    {
        TConversationCore *Conv = FCore.Conversations();
        const TOpenConv Open = OpenConvForKey(FView.Key);
        QList<TChatMessageRow> Rows;
        if (Open.Kind != ckNone || FView.Key == SpeechToTextKey)
            FCore.Store()->GetHistoryRows(FView.Key, Rows);
        QString Receipted;
        if (Conv->SendReadReceipt(Open, Rows)) {
            const auto Newest = std::find_if(Rows.crbegin(), Rows.crend(),
                                             [](const TChatMessageRow &ARow) {
                                                 return ARow.Direction == mdIncoming && !ARow.Local;
                                             });
            Receipted = Newest->MsgId;
            QStringList Recipients = Conv->ChatRecipients(Open);
            Recipients.sort();
            Emit({{"event", "readSent"}, {"key", FView.Key}, {"msgId", Receipted},
                  {"recipients", QJsonArray::fromStringList(Recipients)}});
        }
        Emit({{"event", AEvent}, {"key", FView.Key}, {"rows", int(Rows.size())}, {"readSent", Receipted}});
    }

    // What the core asks of a window: only the open conversation is shown, no row is in sight.
    class TOpenView : public TConvViews
    {
    public:
        bool IsShown(const QString &AKey) override { return !Key.isEmpty() && AKey == Key; }
        bool IsRowVisible(const QString &, const QString &) override { return false; }
        QString Key;
    };

    static const QStringList &GroupCommands()
    {
        static const QStringList Words = {"new-group",    "set-members",    "leave-group",   "rename-group",
                                          "delete-group", "request-access", "allow-request", "deny-request",
                                          "groups"};
        return Words;
    }

    // The operator's group operations, with the arguments as the window passes them.
    void HandleGroupCommand(TConversationCore &AConv, const QString &AWord, const QString &ARest)
    {
        if (AWord == "groups") {
            Emit(GroupsEvent(*FCore.Store()));
            return;
        }
        static const QHash<QString, QString> Usages = {
            {"new-group", "NAME..."},       {"set-members", "NAME GUIDS"},    {"leave-group", "NAME..."},
            {"rename-group", "OLD NEW"},    {"delete-group", "NAME..."},      {"request-access", "NAME..."},
            {"allow-request", "KEY MSGID"}, {"deny-request", "KEY MSGID"}};
        const QString Usage = Usages.value(AWord);
        QStringList A;
        if (!SplitArgs(Usage, ARest, A)) {
            Emit({{"event", "error"}, {"text", AWord + " takes " + Usage}});
            return;
        }
        TGroupOutcome Out;
        if (AWord == "new-group")
            Out = AConv.NewGroup(A[0]);
        else if (AWord == "set-members")
            Out = AConv.SetGroupMembers(A[0], A[1].split(',', Qt::SkipEmptyParts));
        else if (AWord == "leave-group")
            Out = AConv.LeaveGroup(A[0]);
        else if (AWord == "rename-group")
            Out = AConv.RenameGroup(A[0], A[1]);
        else if (AWord == "delete-group")
            Out = AConv.DeleteGroup(A[0]);
        else if (AWord == "request-access")
            Out = AConv.RequestGroupAccess(A[0]);
        else if (AWord == "allow-request")
            Out = AConv.AllowGroupRequest(A[0], A[1]);
        else
            Out = AConv.DenyGroupRequest(A[0], A[1]);
        Emit({{"event", "groupOp"}, {"command", AWord}, {"step", GroupStepName(Out.Step)}, {"text", Out.Text},
              {"group", Out.Group}});
    }

    void Handle(const QString &ALine)
    {
        const int Space = ALine.indexOf(' ');
        const QString Word = Space < 0 ? ALine : ALine.left(Space);
        const QString Rest = Space < 0 ? QString() : ALine.mid(Space + 1).trimmed();
        TChatEngine *Engine = FCore.Engine();
        if (Word == "quit") {
            Quit();
        } else if (!Engine) {
            Emit({{"event", "error"}, {"text", "the station is not running"}});
        } else if (Word == "peers") {
            Emit(PeersEvent(*Engine));
        } else if (Word == "status") {
            Emit(StatusEvent(FCore, "status"));
        } else if (Word == "name") {
            Engine->SetMyName(UnescapeStationArg(Rest));
            Emit({{"event", "name"}, {"name", Engine->MyName()}});
        } else if (Word == "scan") {
            const QStringList Range = Rest.split(' ', Qt::SkipEmptyParts);
            QString Reason;
            const bool Ok = Range.size() == 2 && Engine->StartAddressScan(Range.at(0), Range.at(1), Reason);
            if (Range.size() != 2)
                Reason = "usage: scan <from> <to>";
            Emit({{"event", "scanStarted"}, {"ok", Ok}, {"reason", Reason}});
        } else if (Word == "accept-key" || Word == "refuse-key") {
            QString Why;
            const bool Ok = Word == "accept-key" ? FCore.AcceptKeyChange(Rest, Why) : FCore.RefuseKeyChange(Rest, Why);
            Emit({{"event", Word == "accept-key" ? "keyAccepted" : "keyRefused"},
                  {"guid", Rest},
                  {"ok", Ok},
                  {"reason", Why}});
        } else if (Word == "peer-events" && ParsePeerEventMode(Rest, FPeerEvents)) {
            FLastPeerCount = -1;  // "count" starts with the current number
            if (FPeerEvents == TPeerEventMode::Count)
                PeerListChanged(*Engine);
            Emit({{"event", "peerEvents"}, {"on", FPeerEvents == TPeerEventMode::On}, {"mode", Rest}});
        } else if (Word == "stage-events" && (Rest == "on" || Rest == "off")) {
            FStageEvents = Rest == "on";
            Emit({{"event", "stageEvents"}, {"on", FStageEvents}});
        } else if (Word == "trust") {
            QByteArray Pinned, Pending;
            const bool HasPin = TryGetPinnedKey(Rest, Pinned);
            const bool HasPending = TryGetPendingKey(Rest, Pending);
            Emit({{"event", "trust"},
                  {"guid", Rest},
                  {"pinned", PinText(HasPin, Pinned)},
                  {"pending", PinText(HasPending, Pending)}});
        } else if (Word == "speedtest") {
            StartSpeedTest(*Engine, Rest);
        } else if (Word == "file1" || Word == "file2") {
            StartFileSend(*Engine, Word, Rest);
        } else if (Word == "incoming" || Word == "cancel-incoming") {
            if (Word == "cancel-incoming")
                Engine->SetCancelIncoming(true);
            Emit({{"event", "incoming"}, {"active", Engine->IncomingActive()}, {"fileName", Engine->IncomingFileName()},
                  {"fromName", Engine->IncomingFromName()}, {"total", double(Engine->IncomingTotal())},
                  {"received", double(Engine->IncomingReceived())}, {"cancel", Engine->CancelIncoming()}});
        } else if (Word == "memory") {
            Emit(MemoryEvent());
        } else if (Word == "checkpoint") {
            Emit(CheckpointEvent(FCore.Store()));
        } else if (Word == "ack") {  // alarms
            const QStringList Args = Rest.split(' ', Qt::SkipEmptyParts);
            TConversationCore *Conv = FCore.Conversations();
            if (Args.size() != 2 || !Conv)
                Emit({{"event", "error"}, {"text", "ack takes KEY MSGID"}});
            else
                Emit({{"event", "ack"}, {"key", Args.at(0)}, {"msgId", Args.at(1)},
                      {"acked", Conv->AcknowledgeAlarm(Args.at(0), Args.at(1))}});
        } else if (Word == "history" || Word == "answer" || Word == "recipients" || Word == "send"
                   || Word == "send-file" || Word == "cancel-send" || Word == "post-position" || Word == "open"
                   || GroupCommands().contains(Word)) {
            HandleConversationCommand(Word, Rest);
        } else if (Word == "transfer") {
            SetTransfer(Rest);
        } else if (Word == "screen-lock") {
            if (Rest != "on" && Rest != "off") {
                Emit({{"event", "error"}, {"text", "screen-lock takes on or off"}});
                return;
            }
            FCore.SetScreenLocked(Rest == "on");
            Emit({{"event", "screenLock"}, {"locked", FCore.ScreenLocked()}});
        } else if (Word == "position") {
            const QStringList Args = Rest.split(' ', Qt::SkipEmptyParts);
            bool LatOk = false, LonOk = false;
            const double Lat = Args.size() == 2 ? Args.at(0).toDouble(&LatOk) : 0;
            const double Lon = Args.size() == 2 ? Args.at(1).toDouble(&LonOk) : 0;
            if (Rest == "off")
                Engine->SetMyPosition(false, 0, 0);
            else if (LatOk && LonOk)
                Engine->SetMyPosition(true, Lat, Lon);
            else
                Emit({{"event", "error"}, {"text", "position takes LAT LON or off"}});
            Emit({{"event", "position"}, {"has", Engine->MyHasPosition()}, {"lat", Engine->MyLatitude()},
                  {"lon", Engine->MyLongitude()}});
        } else if (Word == "make-msg" || Word == "make-auth") {
            const bool Msg = Word == "make-msg";
            const QString Usage = Msg ? "GUID GROUP MSGID TEXT..." : "GUID HEADER...";
            QStringList A;
            if (!SplitArgs(Usage, Rest, A))
                Emit({{"event", "error"}, {"text", Word + " takes " + Usage}});
            else
                Emit(Msg ? MadeMessage(*Engine, A[0], A[1], A[2], A[3]) : MadeAuth(*Engine, A[0], A[1]));
        } else if (Word.startsWith("share")) {
            HandleShareCommand(*Engine, Word, Rest);
        } else if (HandleTaskCommand(FCore, Word, Rest, [](QJsonObject AEvent) { Emit(AEvent); })) {
            // the task centre's commands
        } else if (HandleGpsCommand(FCore, Word, Rest, [](QJsonObject AEvent) { Emit(AEvent); })) {
            // the GPS service's commands
        } else if (HandleToolsCommand(FCore, Word, Rest, [](QJsonObject AEvent) { Emit(AEvent); })) {
            // the network check and the firewall check
        } else if (HandleMapObjectCommand(FCore, Word, Rest, [](QJsonObject AEvent) { Emit(AEvent); })) {
            // map objects: the map-object centre's commands
        } else if (HandleDfCommand(FCore, Word, Rest, [](QJsonObject AEvent) { Emit(AEvent); })) {
            // direction finding
        } else if (HandleLinkCommand(FCore, Word, Rest, [](QJsonObject AEvent) { Emit(AEvent); })) {
            // the companion link
        } else if (HandleClockCommand(FCore, Word, Rest, [](QJsonObject AEvent) { Emit(AEvent); })) {
            // clock and time-zone alignment
        } else if (HandleAssistCommand(
                       FCore, Word, Rest, [](QJsonObject AEvent) { Emit(AEvent); },
                       [](QJsonObject AEvent) { EmitQueued(AEvent); },
                       [this](std::function<void()> AWork) { FWorkers.emplace_back(std::move(AWork)); })) {
            // remote assistance
        } else if (!HandlePresenceCommand(Word, Rest) && !HandleMessageActionCommand(Word, Rest)
                   && !HandlePollCommand(Word, Rest) && !HandleExportCommand(Word, Rest)
                   && !RunChatCommand(*Engine, Word, Rest)) {
            Emit({{"event", "error"}, {"text", "unknown command: " + Word}});
        }
    }

    // The file share: publishing, withdrawing, hiding, the catalogue and a raw swarm request.
    void HandleShareCommand(TChatEngine &AEngine, const QString &AWord, const QString &ARest)
    {
        TFileShare *Share = FCore.FileShare();
        if (!Share) {
            Emit({{"event", "error"}, {"text", "no file share"}});
            return;
        }
        const QStringList Args = ARest.split(' ', Qt::SkipEmptyParts);
        if (AWord == "shares") {
            Emit(SharesEvent(*Share));
        } else if (AWord == "share-publish" && !Args.isEmpty()) {
            // The audience as the share's card keeps it: names of groups and networks, the share
            // finds their stations when it sends; the confirmed admins are named one by one.
            bool Everyone = false;
            QStringList Groups, Clients, Networks;
            TStationTargets Targets;
            QString Error;
            if (!ReadStationTargets(Args.mid(1), Targets, Error)) {
                Emit({{"event", "published"}, {"fileId", QString()}, {"error", Error}});
                return;
            }
            for (const TAudienceChoice &Choice : std::as_const(Targets.Choices)) {
                if (Choice.Kind == akEveryone)
                    Everyone = true;
                else if (Choice.Kind == akGroup)
                    Groups << Choice.Id;
                else if (Choice.Kind == akStation)
                    Clients << Choice.Id;
                else if (Choice.Kind == akNetwork)
                    Networks << Choice.Id;
                else if (Choice.Kind == akAdmins)
                    Clients += StationAudience(FCore).Option(Choice).Guids;
            }
            const QString Id = Share->Publish(UnescapeStationArg(Args[0]), QString(), Everyone, Groups, Clients, Error, Networks);
            Emit({{"event", "published"}, {"fileId", Id}, {"error", Error}});
        } else if ((AWord == "share-withdraw" || AWord == "share-hide" || AWord == "share-download"
                    || AWord == "share-cancel")
                   && Args.size() == 1) {
            if (AWord == "share-withdraw")
                Share->Withdraw(Args[0]);
            else if (AWord == "share-hide")
                Share->HideFromList(Args[0]);
            else if (AWord == "share-download")
                Share->StartDownload(Args[0]);
            else
                Share->CancelDownload(Args[0]);
            Emit({{"event", "shareOp"}, {"command", AWord}, {"fileId", Args[0]}});
        } else if (AWord == "share-get" && Args.size() >= 2) {
            QStringList Lines;
            for (const QString &Word : Args.mid(2))
                Lines << UnescapeStationArg(Word);
            const QString Guid = Args[0], FileId = Args[1];
            FWorkers.emplace_back([&AEngine, Guid, FileId, Lines] {
                QJsonObject Event;
                try {
                    Event = RequestPieces(AEngine, Guid, FileId, Lines);
                } catch (...) {
                    Event = {{"event", "shareGet"}, {"error", ExceptionText(std::current_exception())}};
                }
                EmitQueued(Event);
            });
        } else {
            Emit({{"event", "error"},
                  {"text", "usage: share-publish PATH AUDIENCE... | share-withdraw FILEID | share-hide FILEID | "
                           "share-download FILEID | share-cancel FILEID | shares | share-get GUID FILEID LINE..."}});
        }
    }

    // Presence, resend offers, key-change rows, sitting together and the wall clock; false when
    // AWord is none of these.
    bool HandlePresenceCommand(const QString &AWord, const QString &ARest)
    {
        static const QStringList Words = {"resend", "dismiss-resend", "accept-change", "refuse-change", "next-to",
                                          "alone-again", "clock-shift"};
        if (!Words.contains(AWord))
            return false;
        TConversationCore *Conv = FCore.Conversations();
        if (!Conv) {
            Emit({{"event", "error"}, {"text", "no message database"}});
            return true;
        }
        if (AWord == "resend" || AWord == "dismiss-resend") {
            if (AWord == "resend")
                Conv->ResendMissed(ARest, false);
            else
                Conv->DismissResend(ARest);
            Emit({{"event", "resend"}, {"command", AWord}, {"guid", ARest}, {"prompt", Conv->HasResendPrompt(ARest)}});
        } else if (AWord == "accept-change" || AWord == "refuse-change") {
            const QStringList Args = ARest.split(' ', Qt::SkipEmptyParts);
            if (Args.size() != 2) {
                Emit({{"event", "error"}, {"text", AWord + " takes KEY MSGID"}});
                return true;
            }
            QString Why;
            const bool Ok = AWord == "accept-change" ? Conv->AcceptKeyChangeRow(Args[0], Args[1], Why)
                                                     : Conv->RefuseKeyChangeRow(Args[0], Args[1], Why);
            Emit({{"event", "keyChange"}, {"command", AWord}, {"ok", Ok}, {"reason", Why}});
        } else if (AWord == "next-to" || AWord == "alone-again") {
            if (AWord == "next-to")
                Conv->SitNextTo(Targets(ARest));
            else
                Conv->AloneAgain();
            Emit({{"event", "colocation"}, {"id", FCore.Engine()->MyColocationId()}});
        } else {
            bool Ok = false;
            const int Minutes = ARest.toInt(&Ok);
            if (!Ok || Minutes < 0) {
                Emit({{"event", "error"}, {"text", "clock-shift takes MINUTES (0 or more)"}});
                return true;
            }
            FClockShiftMin += Minutes;
            const TDateTime Shift = FClockShiftMin / 1440.0;
            Conv->SetWallClock([Shift] { return LocalNow() + Shift; });
            Emit({{"event", "clock"}, {"shiftMin", double(FClockShiftMin)}, {"now", StoredTsText(Conv->WallNow())}});
        }
        return true;
    }

    // ---- search and export
    // "export KEY PATH...": the conversation's stored rows as a Word document, titled with the
    // key; an "exported" event (key, path, ok, error). False when AWord is not "export".
    bool HandleExportCommand(const QString &AWord, const QString &ARest)
    {
        if (AWord != "export")
            return false;
        QStringList A;
        if (!ConvCommandArgs(AWord, "KEY PATH...", ARest, A))
            return true;
        TChatDataStore *Store = FCore.Store();  // the conversations are made on the store
        QList<TChatMessageRow> Rows;
        QString Error;
        bool Ok = false;
        try {
            Store->GetHistoryRows(A[0], Rows);
            Ok = ExportRowsToDocx(A[1], A[0], Rows, Error);
        } catch (...) {
            Error = ExceptionText(std::current_exception());
        }
        Emit({{"event", "exported"}, {"key", A[0]}, {"path", A[1]}, {"ok", Ok}, {"error", Error}});
        return true;
    }
    // ---- end search and export

    // The conversations and AWord's arguments as AUsage names them; null after the error line.
    TConversationCore *ConvCommandArgs(const QString &AWord, const QString &AUsage, const QString &ARest,
                                       QStringList &AArgs)
    {
        TConversationCore *Conv = FCore.Conversations();
        if (!Conv) {
            Emit({{"event", "error"}, {"text", "no message database"}});
            return nullptr;
        }
        if (!SplitArgs(AUsage, ARest, AArgs)) {
            Emit({{"event", "error"}, {"text", AWord + " takes " + AUsage}});
            return nullptr;
        }
        return Conv;
    }

    // The message actions on a stored row; false when AWord is none of them.
    bool HandleMessageActionCommand(const QString &AWord, const QString &ARest)
    {
        static const QHash<QString, QString> Usages = {{"react-msg", "KEY MSGID TEXT..."},
                                                       {"pin-msg", "KEY MSGID"},
                                                       {"edit-msg", "KEY MSGID TEXT..."},
                                                       {"delete-msg", "KEY MSGID"}};
        if (!Usages.contains(AWord))
            return false;
        QStringList A;
        TConversationCore *Conv = ConvCommandArgs(AWord, Usages.value(AWord), ARest, A);
        if (!Conv)
            return true;
        const TOpenConv Open = OpenConvForKey(A[0]);
        QString Why;
        bool Ok = false;
        if (AWord == "react-msg")
            Ok = Conv->ReactToMessage(Open, A[1], A[2], Why);
        else if (AWord == "pin-msg")
            Ok = Conv->TogglePinned(A[0], A[1], Why);
        else if (AWord == "edit-msg")
            Ok = Conv->SaveEdit(Open, A[1], A[2], Why);
        else
            Ok = Conv->DeleteOwnMessage(Open, A[1], Why);
        Emit({{"event", "msgAction"}, {"command", AWord}, {"key", A[0]}, {"msgId", A[1]}, {"ok", Ok},
              {"reason", Why}});
        return true;
    }

    // Polls: asking one, voting, closing; false when AWord is none of these.
    bool HandlePollCommand(const QString &AWord, const QString &ARest)
    {
        static const QHash<QString, QString> Usages = {{"poll", "KEY CLOSEMINUTES QUESTION|ANSWER|ANSWER..."},
                                                       {"vote", "KEY MSGID INDEX"},
                                                       {"close-poll", "KEY MSGID"}};
        if (!Usages.contains(AWord))
            return false;
        QStringList A;
        TConversationCore *Conv = ConvCommandArgs(AWord, Usages.value(AWord), ARest, A);
        if (!Conv)
            return true;
        // The number: the closing minutes of a poll (0 or more), the answer index of a vote.
        bool NumberOk = AWord == "close-poll";
        int Number = 0;
        if (!NumberOk)
            Number = A[AWord == "poll" ? 1 : 2].toInt(&NumberOk);
        if (!NumberOk || (AWord == "poll" && Number < 0)) {
            Emit({{"event", "error"}, {"text", AWord + " takes " + Usages.value(AWord)}});
            return true;
        }
        const TOpenConv Open = OpenConvForKey(A[0]);
        QString Why;
        if (AWord == "poll") {
            const QStringList Parts = A[2].split('|');
            const bool HasClose = Number > 0;
            const TDateTime CloseUtc = HasClose ? Conv->UtcWallNow() + Number / 1440.0 : 0;
            const QString Text = FormatPollText(Parts.value(0), Parts.mid(1), false, HasClose, CloseUtc);
            const QString MsgId = Open.Kind == ckNone ? QString() : Conv->SendChatText(Open, Text);
            Emit({{"event", "poll"}, {"key", A[0]}, {"msgId", MsgId}, {"ok", !MsgId.isEmpty()},
                  {"reason", MsgId.isEmpty() ? QStringLiteral("Select a person or group first.") : QString()}});
            return true;
        }
        const bool Ok = AWord == "vote" ? Conv->VotePoll(Open, A[1], Number, Why) : Conv->ClosePoll(Open, A[1], Why);
        QJsonObject Event{{"event", AWord == "vote" ? "vote" : "closePoll"}, {"key", A[0]}, {"msgId", A[1]}, {"ok", Ok},
                          {"reason", Why}};
        if (AWord == "vote")
            Event.insert("index", Number);
        Emit(Event);
        return true;
    }

    // False when AWord is no chat command.
    bool RunChatCommand(TChatEngine &AEngine, const QString &AWord, const QString &ARest)
    {
        for (const TChatCommand &C : ChatCommands()) {
            if (AWord != QLatin1String(C.Word))
                continue;
            QStringList Args;
            if (!SplitArgs(C.Usage, ARest, Args)) {
                Emit({{"event", "error"}, {"text", AWord + " takes " + C.Usage}});
                return true;
            }
            const double At = MonotonicNowMs();
            try {
                C.Run(AEngine, Targets(Args.takeFirst()), Args);
                Emit({{"event", "sent"}, {"command", AWord}, {"at", At}});
            } catch (...) {
                Emit({{"event", "error"}, {"text", AWord + ": " + ExceptionText(std::current_exception())}});
            }
            return true;
        }
        return false;
    }

    // "transfer progress=MB stream=MB chunk=BYTES skip=0|1 share=MB": the settings in force change.
    void SetTransfer(const QString &ARest)
    {
        TAppSettings &Settings = FCore.AppliedSettings();
        int ChunkBytes = -1;
        for (const QString &Pair : ARest.split(' ', Qt::SkipEmptyParts)) {
            const QString Key = Pair.section('=', 0, 0);
            bool Ok = false;
            const int Value = Pair.section('=', 1).toInt(&Ok);
            if (!Ok || Value < 0) {
                Emit({{"event", "error"}, {"text", "transfer takes progress=MB stream=MB chunk=BYTES skip=0|1 share=MB"}});
                return;
            }
            if (Key == "progress")
                Settings.ProgressThresholdMB = Value;
            else if (Key == "stream")
                Settings.StreamThresholdMB = Value;
            else if (Key == "skip")
                Settings.SkipCompressedTypes = Value != 0;
            else if (Key == "share")
                Settings.ShareMaxMB = Value;
            else if (Key == "chunk")
                ChunkBytes = Value;
            else {
                Emit({{"event", "error"}, {"text", "unknown transfer setting: " + Key}});
                return;
            }
        }
        ApplyAppSettings(Settings);
        // The chunk in bytes, below the settings' kilobyte steps, so tests send many chunks.
        if (ChunkBytes >= 0)
            SetFileChunkSize(ChunkBytes);
        Emit({{"event", "transfer"}, {"progressMB", Settings.ProgressThresholdMB},
              {"streamBytes", double(FileStreamThreshold())}, {"chunk", FileChunkSize()},
              {"skip", Settings.SkipCompressedTypes}});
    }

    // MeasureSpeedTo blocks for seconds: it runs on a thread of its own.
    void StartSpeedTest(TChatEngine &AEngine, const QString &AGuid)
    {
        FWorkers.emplace_back([&AEngine, AGuid] {
            int KBs = 0;
            QString Why;
            bool Ok = false;
            try {
                Ok = AEngine.MeasureSpeedTo(AGuid, KBs, Why);
            } catch (...) {
                Why = ExceptionText(std::current_exception());
            }
            EmitQueued({{"event", "speed"}, {"guid", AGuid}, {"ok", Ok}, {"kbs", KBs}, {"reason", Why}});
        });
    }

    // A file writer runs for as long as its transfer: on a thread of its own, like the speed test.
    void StartFileSend(TChatEngine &AEngine, const QString &AWord, const QString &ARest)
    {
        const QStringList Words = ARest.split(' ', Qt::SkipEmptyParts);
        TFileSend Send;
        QString Why;
        bool Ok = Words.size() >= 5;
        if (Ok) {
            QStringList Args;
            for (const QString &W : Words)
                Args << UnescapeStationArg(W);
            Send.ToGuid = Args[0];
            Send.Group = Args[1];
            Send.MsgId = Args[2];
            Send.Size = Args[3].toLongLong(&Ok);
            Send.Seed = Ok ? Args[4].toULongLong(&Ok) : 0;
            Send.FileName = QString("%1-%2.bin").arg(AWord, Args[4]);
            Ok = Ok && ParseFileOptions(Args.mid(5), Send, Why);
        }
        if (!Ok) {
            Emit({{"event", "error"}, {"text", AWord + " takes GUID GROUP MSGID SIZE SEED [OPTION...]" +
                                                    (Why.isEmpty() ? QString() : ": " + Why)}});
            return;
        }
        FWorkers.emplace_back([&AEngine, Send, AWord] {
            const TFileSendResult R = AWord == "file2" ? SendFile2(AEngine, Send) : SendFile1(AEngine, Send);
            EmitQueued({{"event", "fileSent"}, {"form", AWord == "file2" ? "FILE2" : "FILE"}, {"msgId", Send.MsgId},
                        {"fileName", Send.FileName}, {"ok", R.Ok}, {"reason", R.Why}, {"size", double(Send.Size)},
                        {"chunks", double(R.Chunks)}, {"crc", R.Crc}, {"sha", R.Sha},
                        {"wireBytes", double(R.WireBytes)}, {"hashMs", double(R.HashMs)},
                        {"sendMs", double(R.SendMs)}});
        });
    }

    StationCore &FCore;
    QByteArray FInput;
    bool FQuitting = false;
    TPeerEventMode FPeerEvents = TPeerEventMode::On;
    qsizetype FLastPeerCount = -1;  // the count last reported
    bool FStageEvents = true;
    qint64 FClockShiftMin = 0;  // the conversations' wall clock runs this far ahead
    TOpenView FView;            // the conversation open as in a window (none: empty key)
    std::vector<std::thread> FWorkers;
};
}  // namespace

int main(int argc, char **argv)
{
    if (!EnterTestNetworkNamespace(argc, argv))
        return Fail("no private network namespace could be made (needs root or user namespaces); "
                    "a station never runs on the machine's own networks");
    std::signal(SIGPIPE, SIG_IGN);

    // Drawing a position card needs fonts, that is a QGuiApplication (offscreen); only stations
    // started with --draw make one.
    std::unique_ptr<QCoreApplication> AppHolder;
    if (std::any_of(argv + 1, argv + argc, [](const char *AArg) { return std::strcmp(AArg, "--draw") == 0; })) {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        AppHolder = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        AppHolder = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication &App = *AppHolder;
    // The elevated copy of a clock correction (pkexec) is this program, as it is kelvor's.
    SetCommandLine(QCoreApplication::applicationFilePath(), {});
    QCommandLineParser Parser;
    Parser.setApplicationDescription("A headless Kelvor station speaking JSON lines (tests and benchmarks).");
    Parser.addHelpOption();
    const QCommandLineOption DataOpt("data", "Data folder (made when missing).", "dir");
    // As the program starts: data folder, identity, settings and lists from this user's store.
    const QCommandLineOption StoredOpt("stored", "Start from the stored settings, as the program does.");
    const QCommandLineOption PortOpt("port", "Discovery port; the data port is the next one.", "n");
    const QCommandLineOption NameOpt("name", "Display name.", "text", "station");
    const QCommandLineOption GuidOpt("guid", "Station GUID (default: a new one).", "guid");
    const QCommandLineOption PassOpt("passphrase", "A network passphrase (repeatable).", "text");
    const QCommandLineOption BlockedOpt("blocked-slots", "Stored passphrases that could not be read.", "n", "0");
    const QCommandLineOption RemoteOpt("remote", "A remote-station address (repeatable).", "ip");
    const QCommandLineOption FallbackOpt("fallback", "A station-list address for the discovery fallback (repeatable).",
                                         "ip");
    const QCommandLineOption AdapterOpt("adapter", "The adapter address to bind to.", "ip");
    const QCommandLineOption AnnounceOpt("announce-sec", "Seconds between announcements (2..600).", "n");
    // The link settings' send-rate cap: on with --cap-kbs, at --cap-percent of it.
    const QCommandLineOption CapKBsOpt("cap-kbs", "Link speed in KB/s; turns the send-rate cap on.", "n");
    const QCommandLineOption CapPercentOpt("cap-percent", "Share of the link this station may use (%).", "p", "80");
    const QCommandLineOption DrawOpt("draw", "Able to draw position cards (an offscreen display).");
    const QCommandLineOption PeerEventsOpt("peer-events", "What the station says of its peer table by itself: on, off "
                                                          "or count (as the command, from the start).",
                                           "mode", "on");
    // The task outbox's resend timer and the age after which a row is tried again.
    const QCommandLineOption TaskTickOpt("task-tick-ms", "The task resend timer's interval.", "n");
    const QCommandLineOption TaskRetryOpt("task-retry-sec", "Seconds after which a task message is sent again.", "n");
    Parser.addOptions({TaskTickOpt, TaskRetryOpt});
    // Map objects: the outbox's tick, its resend age and the proposals' expiry, shortened by tests.
    const QCommandLineOption ObjTickOpt("obj-tick-ms", "The map-object timer's interval.", "n");
    const QCommandLineOption ObjRetryOpt("obj-retry-sec", "Seconds after which a map-object message is sent again.", "n");
    Parser.addOptions({ObjTickOpt, ObjRetryOpt});
    // The conversations: when a direct message without a receipt goes again.
    struct TConvOption
    {
        QCommandLineOption Option;
        int TConvTimings::*Field;
    };
    const QList<TConvOption> ConvOpts = {
        {{"unreceipted-tick-ms", "How often messages without a receipt are looked for.", "n"},
         &TConvTimings::UnreceiptedTickMs},
        {{"unreceipted-first-ms", "A message without a receipt goes again after this.", "n"},
         &TConvTimings::UnreceiptedFirstMs},
        {{"unreceipted-max-ms", "The longest pause between its sendings.", "n"}, &TConvTimings::UnreceiptedMaxMs},
    };
    for (const TConvOption &O : ConvOpts)
        Parser.addOption(O.Option);
    // Direction finding: its four timers and the window of its SECURITY line, shortened by tests.
    struct TDfOption
    {
        QCommandLineOption Option;
        qint64 *Value;
    };
    qint64 DfMeasure = 0, DfShare = 0, DfNotify = 0, DfSolve = 0, DfSecurity = 0;
    const QList<TDfOption> DfOpts = {
        {{"df-measure-ms", "The direction-finding measure timer's interval.", "n"}, &DfMeasure},
        {{"df-share-ms", "The direction-finding share timer's interval.", "n"}, &DfShare},
        {{"df-notify-ms", "The direction-finding notification delay.", "n"}, &DfNotify},
        {{"df-solve-ms", "The direction-finding solve timer's interval.", "n"}, &DfSolve},
        {{"df-security-ms", "A sender's unreadable DF messages are logged once per this.", "n"}, &DfSecurity},
    };
    for (const TDfOption &O : DfOpts)
        Parser.addOption(O.Option);
    Parser.addOptions({DrawOpt, DataOpt, StoredOpt, PortOpt, NameOpt, GuidOpt, PassOpt, BlockedOpt, RemoteOpt, FallbackOpt, AdapterOpt,
                       AnnounceOpt, CapKBsOpt, CapPercentOpt, PeerEventsOpt});
    QList<QCommandLineOption> TimingOpts;
    for (const TTimingOption &T : TimingOptions) {
        TimingOpts.append(QCommandLineOption(T.Name, T.Help, "n"));
        Parser.addOption(TimingOpts.last());
    }
    Parser.process(App);

    auto Number = [&Parser](const QCommandLineOption &AOpt, int &AValue) {
        bool Ok = false;
        const int V = Parser.value(AOpt).toInt(&Ok);
        if (!Ok || V < 0)
            return false;
        AValue = V;
        return true;
    };

    TStationStart Start;
    Start.UseStoredSettings = Parser.isSet(StoredOpt);
    Start.ProgramDir = QCoreApplication::applicationDirPath();
    if (!Parser.isSet(DataOpt) && !Start.UseStoredSettings)
        return Fail("--data is required (or --stored)");
    Start.DataDir = Parser.value(DataOpt);
    Start.Name = Parser.value(NameOpt);
    Start.Guid = Parser.value(GuidOpt);
    Start.Passphrases = Parser.values(PassOpt);
    Start.RemoteStations = Parser.values(RemoteOpt);
    Start.FallbackAddresses = Parser.values(FallbackOpt);
    Start.AdapterIP = Parser.value(AdapterOpt);
    if (!Number(BlockedOpt, Start.BlockedSlots))
        return Fail("--blocked-slots takes a number");
    if (Parser.isSet(PortOpt)) {
        int Port = 0;
        if (!Number(PortOpt, Port))
            return Fail("--port takes a number");
        ApplyPortSwitch({"/port", QString::number(Port)});
        if (DiscoveryPort() != Port)
            return Fail(QString("--port %1 was not taken (1024 to 65534)").arg(Port));
    }
    if (Parser.isSet(AnnounceOpt)) {
        if (!Number(AnnounceOpt, Start.AnnounceIntervalSec) || Start.AnnounceIntervalSec < 2
            || Start.AnnounceIntervalSec > 600)
            return Fail("--announce-sec takes 2 to 600");
    }
    if ((Parser.isSet(TaskTickOpt) && (!Number(TaskTickOpt, Start.TaskTimings.ResendTickMs)
                                       || Start.TaskTimings.ResendTickMs == 0))
        || (Parser.isSet(TaskRetryOpt) && !Number(TaskRetryOpt, Start.TaskTimings.RetryAfterSec)))
        return Fail("--task-tick-ms and --task-retry-sec take numbers");
    if ((Parser.isSet(ObjTickOpt) && (!Number(ObjTickOpt, Start.ObjTimings.TickMs) || Start.ObjTimings.TickMs == 0))
        || (Parser.isSet(ObjRetryOpt) && !Number(ObjRetryOpt, Start.ObjTimings.RetryAfterSec)))
        return Fail("--obj-tick-ms and --obj-retry-sec take numbers");  // map objects
    for (const TConvOption &O : ConvOpts) {
        if (Parser.isSet(O.Option) && (!Number(O.Option, Start.ConvTimings.*(O.Field)) || Start.ConvTimings.*(O.Field) == 0))
            return Fail("--" + O.Option.names().constFirst() + " takes a positive number of milliseconds");
    }
    for (const TDfOption &O : DfOpts) {
        if (!Parser.isSet(O.Option))
            continue;
        bool Ok = false;
        *O.Value = Parser.value(O.Option).toLongLong(&Ok);
        if (!Ok || *O.Value <= 0 || *O.Value > 86400000)
            return Fail("--" + O.Option.names().constFirst() + " takes a positive number of milliseconds");
    }
    if (DfMeasure > 0)
        Start.DfTimings.MeasureMs = int(DfMeasure);
    if (DfShare > 0)
        Start.DfTimings.ShareMs = int(DfShare);
    if (DfNotify > 0)
        Start.DfTimings.NotifyMs = int(DfNotify);
    if (DfSolve > 0)
        Start.DfTimings.SolveMs = int(DfSolve);
    if (DfSecurity > 0)
        Start.DfTimings.SecurityWindowMs = DfSecurity;
    TPeerEventMode PeerEvents = TPeerEventMode::On;
    if (!ParsePeerEventMode(Parser.value(PeerEventsOpt), PeerEvents))
        return Fail("--peer-events takes on, off or count");
    Start.LinkIsRadio = Parser.isSet(CapKBsOpt);
    if (Start.LinkIsRadio && (!Number(CapKBsOpt, Start.LinkKBs) || !Number(CapPercentOpt, Start.LinkUsePercent)))
        return Fail("--cap-kbs and --cap-percent take numbers");
    for (int I = 0; I < TimingOpts.size(); ++I) {
        if (!Parser.isSet(TimingOpts.at(I)))
            continue;
        int V = 0;
        if (!Number(TimingOpts.at(I), V) || V == 0)
            return Fail(QString("--%1 takes a positive number").arg(TimingOptions[I].Name));
        Start.Timings.*(TimingOptions[I].Field) = V;
    }

    // Signals become a byte on a pipe, read on the main thread.
    if (pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return Fail("no signal pipe");
    struct sigaction Action{};
    Action.sa_handler = OnSignal;
    sigemptyset(&Action.sa_mask);
    sigaction(SIGTERM, &Action, nullptr);
    sigaction(SIGINT, &Action, nullptr);

    StationCore Core;
    TStationProgram Program(Core);
    Program.SetPeerEvents(PeerEvents);
    Core.OnLog = [](const QString &AText) { Emit({{"event", "log"}, {"text", AText}}); };
    Core.OnPeerListChanged = [&Core, &Program] {
        if (Core.Engine())
            Program.PeerListChanged(*Core.Engine());
    };
    Core.OnBindState = [&Core](TNetBindState AState, const QString &ADetail) {
        Emit({{"event", "bind"},
              {"state", int(AState)},
              {"detail", ADetail},
              {"tcpPort", Core.Engine() ? Core.Engine()->TcpPort() : 0}});
    };
    Core.OnIdentityChanged = [](const QString &AGuid, const QString &AName, const QByteArray &AOld,
                                const QByteArray &ANew) {
        Emit({{"event", "identityChanged"},
              {"guid", AGuid},
              {"name", AName},
              {"oldFingerprint", KeyFingerprint(AOld)},
              {"newFingerprint", KeyFingerprint(ANew)}});
    };
    Core.OnDuplicateIdentity = [](const QString &AtAddress) {
        Emit({{"event", "duplicate"}, {"address", AtAddress}});
    };
    Core.OnScanProgress = [](int ASent, int ATotal, bool ADone) {
        Emit({{"event", "scan"}, {"sent", ASent}, {"total", ATotal}, {"done", ADone}});
    };
    Core.OnStageChanged = [&Program](TWorkStage AStage) {
        if (Program.StageEvents())
            Emit({{"event", "stage"}, {"stage", int(AStage)}});
    };
    EmitChatEvents(Core);

    QSocketNotifier SignalNotifier(SignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&SignalNotifier, &QSocketNotifier::activated, [&Program] {
        char Drain[16];
        while (read(SignalPipe[0], Drain, sizeof Drain) > 0) {
        }
        Program.Quit();
    });

    QString Why;
    if (!Core.Start(Start, Why)) {
        Emit({{"event", "error"}, {"text", Why}});
        return 1;
    }
    if (TConversationCore *Conv = Core.Conversations()) {
        EmitConversationEvents(*Conv);
        Conv->SetViews(&Program.Views());
        Conv->OnRefresh = [Shown = Conv->OnRefresh, &Program](const QString &AKey) {
            Shown(AKey);
            Program.ConversationRefreshed(AKey);
        };
        Conv->OnPeersChanged = [Shown = Conv->OnPeersChanged, &Program](bool ANamesChanged) {
            if (Program.PeerEvents() != TPeerEventMode::Count)
                Shown(ANamesChanged);
        };
    }
    if (TFileShare *Share = Core.FileShare())
        Share->OnDownloadDone = [](const QString &AFileName, const QString &APath, const QString &AFromName) {
            Emit({{"event", "downloadDone"}, {"fileName", AFileName}, {"path", APath}, {"fromName", AFromName}});
        };
    WireTaskEvents(Core, [](QJsonObject AEvent) { Emit(AEvent); });
    WireGpsEvents(Core, [](QJsonObject AEvent) { Emit(AEvent); });
    WireMapObjectEvents(Core, [](QJsonObject AEvent) { Emit(AEvent); });  // map objects
    WireDfEvents(Core, [](QJsonObject AEvent) { Emit(AEvent); });
    WireLinkEvents(Core, [](QJsonObject AEvent) { Emit(AEvent); });
    WireClockEvents(Core, [](QJsonObject AEvent) { Emit(AEvent); });
    WireAssistEvents(Core, [](QJsonObject AEvent) { Emit(AEvent); });
    if (TConversationCore *Conv = Core.Conversations())
        Conv->ScreenLocked = [&Core] { return Core.ScreenLocked(); };
    Emit(StatusEvent(Core, "ready"));

    fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    QSocketNotifier InputNotifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&InputNotifier, &QSocketNotifier::activated, [&Program, &InputNotifier] {
        Program.ReadCommands();
        if (Program.Quitting())  // stdin at its end stays readable; stop listening to it
            InputNotifier.setEnabled(false);
    });

    const int Code = App.exec();
    InputNotifier.setEnabled(false);
    StopAssistViewers();
    Program.JoinWorkers();
    StopDfEvents(Core);  // the listener's owner goes first
    StopToolsCommands();
    Core.Shutdown();
    return Code;
}
