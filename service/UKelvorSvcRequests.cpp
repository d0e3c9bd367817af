// The service socket's requests: the caller check and the handlers.
#include "service/UKelvorSvc.h"

#include "platform/systemclock.h"
#include "platform/timezones.h"
#include "service/UDeskAgentStart.h"
#include "service/UKelvorSvcApi.h"
#include "service/UQuarnOutSetting.h"
#include "service/UServiceRights.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

// Leaves AValue untouched on failure. The digits are gathered without a sign in 64 unsigned bits
// and checked against the limit of their sign, so the lowest value, whose magnitude has no
// positive counterpart, is still accepted.
bool ParseStrictInt64(const QString &AText, qint64 &AValue)
{
    const bool Negative = AText.startsWith('-');
    const qsizetype From = Negative ? 1 : 0;
    // Refuses "" and a lone "-", and more than 19 digits; leading zeros count as digits.
    if (AText.size() == From || AText.size() > From + 19) return false;
    quint64 Magnitude = 0;
    for (qsizetype I = From; I < AText.size(); ++I) {
        const ushort C = AText.at(I).unicode();
        // Compares with ASCII on purpose: the digits of other scripts are refused.
        if (C < '0' || C > '9') return false;
        Magnitude = Magnitude * 10 + (C - '0');  // 19 digits cannot overflow 64 unsigned bits
    }
    // The negative range reaches one further: "-9223372036854775808" equals its limit of 2^63 and
    // passes, while "9223372036854775808" is one above 2^63 - 1 and fails.
    const quint64 Limit = Negative ? quint64(1) << 63 : (quint64(1) << 63) - 1;
    if (Magnitude > Limit) return false;
    // The minus is applied while still unsigned, where it wraps by rule; negating the lowest value
    // as a signed number would overflow.
    AValue = Negative ? qint64(0 - Magnitude) : qint64(Magnitude);
    return true;
}

// Moves both ends inwards and leaves the inside alone: " Europe/Berlin" with CR LF after it has 16
// characters, From stops at 1 and To at 14, leaving the 13 of the name. A text of nothing but
// blanks ends with From equal to To and gives an empty one.
QString TrimControls(const QString &AText)
{
    const auto Cut = [](QChar C) { return C.isSpace() || C.category() == QChar::Other_Control; };
    qsizetype From = 0, To = AText.size();
    while (From < To && Cut(AText.at(From))) ++From;
    while (To > From && Cut(AText.at(To - 1))) --To;
    return AText.mid(From, To - From);
}

TKelvorServiceModule::TKelvorServiceModule() = default;

TKelvorServiceModule::~TKelvorServiceModule()
{
    // Handlers use the log, the locks and the seams, so the pipe is stopped while those members
    // still exist.
    if (FPipe) FPipe->Stop();
}

void TKelvorServiceModule::StartPipe(const QString &APath, const TPipeLimits &ALimits)
{
    // A second call changes nothing; the path and limits of the first stay in force.
    if (FPipe) return;
    // SetSeams must come before this: FSeatUids is made only when no stub is set, yet Preferred
    // chooses between the two on each call. It must also exist before the pipe, which may ask as
    // soon as it runs.
    if (!FSeams.ActiveSeatUser) FSeatUids = std::make_unique<TActiveSeatUids>();
    // Root and the active session's user are served first; the accepting thread asks without
    // waiting for logind.
    const auto Preferred = [this](qint64 AUid) {
        return FSeams.ActiveSeatUser ? FSeams.ActiveSeatUser(uint(AUid)) : FSeatUids->Contains(uint(AUid));
    };
    FPipe = std::make_unique<TPipeThread>([this](const TPipeRequest &R) { return HandleRequest(R); }, APath, ALimits,
                                          [this](const QString &T) { Log(T); }, [this] { FLog.WriteCounts(); },
                                          Preferred);
}

void TKelvorServiceModule::NoteGroupSetting(const QString &AIgnored, const TPipeRequest *ARequest)
{
    // Held from the comparison to the assignment, so two handlers that find the same reason at
    // once do not both log it.
    QMutexLocker Guard(&FNoteLock);
    if (AIgnored == FGroupIgnored) return;
    if (!AIgnored.isEmpty()) {
        if (!ARequest) Log(AIgnored);
        else if (!FLog.LogRefusal(ARequest->ClientUid, ARequest->ClientUser, AIgnored)) return;
    }
    // An empty reason is stored without a log line, so a setting that was ignored, then accepted,
    // then ignored again for the same reason is logged twice.
    FGroupIgnored = AIgnored;
}

QString TKelvorServiceModule::Folder() const
{
    // "kelvor" is appended to the result directly, so a folder from the seams needs its trailing
    // "/" as well.
    return FSeams.Folder.isEmpty() ? ServiceFolder() : FSeams.Folder;
}

bool TKelvorServiceModule::IsAllowedClient(const TPipeRequest &ARequest) const
{
    // A caller whose program is unknown is refused. cleanPath only tidies the text ("/opt//kelvor"
    // becomes "/opt/kelvor") and resolves no symbolic links.
    return !ARequest.ClientImage.isEmpty() &&
           QDir::cleanPath(ARequest.ClientImage) == QDir::cleanPath(Folder() + "kelvor");
}

// The order of the steps is the access rule: PING is answered first, then the caller's program is
// checked, then its right to change the machine, and only then is a handler chosen. A new word
// must go below these checks, and one that changes the machine must be known to ChangesTheMachine.
QString TKelvorServiceModule::HandleRequest(const TPipeRequest &ARequest)
{
    if (ARequest.Text.isEmpty()) return SvcErr("empty request");
    const QStringList Fields = ARequest.Text.split('\t');
    const QString &Word = Fields.at(0);
    if (Word == SvcWordPing) return SvcLine(SvcWordPong, OwnVersionText());
    if (!IsAllowedClient(ARequest)) {
        const QString Expected = QDir::cleanPath(Folder() + "kelvor");
        const QString Who = ARequest.ClientUser.isEmpty() ? PipeCallerName(ARequest) : "user " + ARequest.ClientUser;
        LogRefusal(ARequest, QString("Refused \"%1\" from %2 (process %3, %4): only %5 may ask.")
                                 .arg(LogExcerpt(Word), LogExcerpt(ARequest.ClientImage, 160))
                                 .arg(ARequest.ClientPid)
                                 .arg(Who, Expected));
        return SvcErr("the Kelvor Service only works for Kelvor from " + Folder());
    }
    if (ChangesTheMachine(Word)) {
        // An empty reason means the change is allowed. The request goes along to NoteGroupSetting
        // so that a complaint about the setting counts against this caller's refusals.
        const QString Why =
            MachineChangeRefusal(ARequest, Word, FSeams.ActiveSeatUser,
                                 [this, &ARequest](const QString &W) { NoteGroupSetting(W, &ARequest); });
        if (!Why.isEmpty()) {
            LogRefusal(ARequest, QString("Refused \"%1\" from %2 (uid %3, process %4): %5.")
                                 .arg(Word, ARequest.ClientUser.isEmpty() ? QStringLiteral("an unknown account") : ARequest.ClientUser)
                                 .arg(ARequest.ClientUid)
                                 .arg(ARequest.ClientPid)
                                 .arg(Why));
            return SvcErr(Why);
        }
    }
    // "SETTIME" without a TAB has one field and ends as "unknown request"; with a TAB and nothing
    // after it, it reaches DoSetTime and is refused there. Fields after the second are ignored.
    const bool HasValue = Fields.size() >= 2;
    if (Word == SvcWordSetTime && HasValue) return DoSetTime(ARequest, Fields.at(1));
    if (Word == SvcWordSetZone && HasValue) return DoSetZone(ARequest, Fields.at(1));
    if (Word == SvcWordDeskAgent) return DoDeskAgent(ARequest);
    if (Word == SvcWordQuarnMode && HasValue) return DoQuarnMode(ARequest, Fields.at(1));
    return SvcErr("unknown request");
}

QString TKelvorServiceModule::DoSetTime(const TPipeRequest &ARequest, const QString &AMs)
{
    qint64 Ms = 0;
    if (!ParseStrictInt64(AMs, Ms)) return SvcErr("no clock offset given");
    QMutexLocker Guard(&FSystemLock);
    // Cleared so that an errno left by earlier work is not taken for the cause; if it is still 0
    // after a failure, the range is given as the reason.
    errno = 0;
    if (ShiftSystemClock(Ms)) {
        LogChange(QString("Clock moved %1 ms for %2 (session %3).").arg(Ms).arg(PipeCallerName(ARequest)).arg(ARequest.Session));
        return SvcOk(QString::number(Ms));
    }
    // Saved at once, because the calls that build the text may change errno.
    const int Err = errno;
    const QString Why = Err ? QString::fromLocal8Bit(strerror(Err)) : QStringLiteral("the time is out of range");
    LogRefusal(ARequest, QString("Clock NOT moved (%1 ms, for %2): %3").arg(Ms).arg(PipeCallerName(ARequest), Why));
    return SvcErr("the system did not accept the new time: " + Why);
}

QString TKelvorServiceModule::DoSetZone(const TPipeRequest &ARequest, const QString &AKey)
{
    const QString Key = TrimControls(AKey);
    QString Why;
    bool Done;
    {
        // The lock covers only the change itself; the log line and the answer are made after it is
        // released.
        QMutexLocker Guard(&FSystemLock);
        Done = FSeams.ApplyZone ? FSeams.ApplyZone(Key, Why) : ApplyTimeZone(Key, Why);
    }
    if (Done) {
        LogChange(QString("Time zone set to %1 for %2 (session %3).").arg(Key, PipeCallerName(ARequest)).arg(ARequest.Session));
        return SvcOk(Key);
    }
    // The log gets shortened texts, the caller the full reason.
    LogRefusal(ARequest, QString("Time zone NOT set to %1 (for %2): %3")
                             .arg(LogExcerpt(Key), PipeCallerName(ARequest), LogExcerpt(Why, 200)));
    return SvcErr(Why);
}

QString TKelvorServiceModule::DoDeskAgent(const TPipeRequest &ARequest)
{
    // The one request that needs the caller's environment, read only now that the caller passed
    // its checks.
    TPipeRequest Caller = ARequest;
    // Fills a copy, as the request itself is const.
    ReadCallerEnvironment(Caller);
    if (FSeams.DeskAgent) return FSeams.DeskAgent(Caller);
    {
        // Only the making of the one shared starter is locked. Answer runs outside, so starting an
        // agent does not hold up a clock or zone change.
        QMutexLocker Guard(&FSystemLock);
        if (!FAgents) FAgents = std::make_unique<TDeskAgentStarter>([this](const QString &T) { Log(T); });
    }
    return FAgents->Answer(Caller);
}

QString TKelvorServiceModule::DoQuarnMode(const TPipeRequest &ARequest, const QString &AMode)
{
    TQuarnMode Mode;
    if (!ParseQuarnMode(AMode, Mode)) return SvcErr("unknown setting");
    // Needed on top of the checks in HandleRequest: a caller that passed them still has to be uid
    // 0 here. The mode is parsed first, so the log line carries the word of a known mode and not
    // the caller's text.
    if (ARequest.ClientUid != 0) {
        LogRefusal(ARequest, QString("Quarn-Out setting NOT changed to %1 for %2: not run as root.").arg(QuarnModeWord(Mode), PipeCallerName(ARequest)));
        return SvcErr("only root may change this");
    }
    QMutexLocker Guard(&FSystemLock);
    if (!(FSeams.WriteQuarnMode ? FSeams.WriteQuarnMode(int(Mode)) : WriteQuarnMode(Mode)))
        return SvcErr("the setting could not be written");
    LogChange(QString("Quarn-Out on this computer set to \"%1\" by %2 (session %3).")
            .arg(QuarnModeCaption(Mode), PipeCallerName(ARequest))
            .arg(ARequest.Session));
    // Answers with the word of the parsed mode, not an echo of what was sent.
    return SvcOk(QuarnModeWord(Mode));
}
