/*
 * Runs one station program as a child process and turns its output into a list of JSON events that
 * tests can wait on. Start sets up the environment and launches the program, ReadOutput cuts
 * standard output into lines and appends each with its time, and WaitFor scans that list while an
 * event loop keeps new output coming. Events pile up over several runs of one object, so Start
 * marks where the current run begins, and WaitForReady, Logs and LastPeers look no further back
 * than that. Kill and WaitForExit read what is left once the process has ended.
 */
#include "tests/support/StationProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QTimer>

#include <unistd.h>

#ifndef KELVOR_STATION_BIN
#error "KELVOR_STATION_BIN must name the kelvor-station program"
#endif

namespace {
// Tested before a chunk is added, so the stored text can end up longer than this by part of the
// last chunk.
constexpr int MaxStderr = 256 * 1024;
}

// The clock starts at the first call from any station object and is shared from then on, so only
// the difference between two values means something.
qint64 TStationProcess::Now()
{
    static const QElapsedTimer Clock = [] {
        QElapsedTimer C;
        C.start();
        return C;
    }();
    return Clock.elapsed();
}

// An option left empty or zero is not passed, so the station's own default holds.
QStringList TStationSetup::Arguments() const
{
    QStringList A;
    if (Draw)
        A << "--draw";
    if (Stored)
        A << "--stored";
    if (!DataDir.isEmpty())
        A << "--data" << DataDir;
    if (!Name.isEmpty())
        A << "--name" << Name;
    if (!Guid.isEmpty())
        A << "--guid" << Guid;
    if (Port > 0)
        A << "--port" << QString::number(Port);
    for (const QString &P : Passphrases)
        A << "--passphrase" << P;
    if (BlockedSlots > 0)
        A << "--blocked-slots" << QString::number(BlockedSlots);
    for (const QString &R : Remotes)
        A << "--remote" << R;
    for (const QString &F : Fallbacks)
        A << "--fallback" << F;
    if (!Adapter.isEmpty())
        A << "--adapter" << Adapter;
    if (AnnounceSec > 0)
        A << "--announce-sec" << QString::number(AnnounceSec);
    // {"drop-after-sec", 6} becomes "--drop-after-sec 6"; a value of 0 is passed on too, unlike
    // with the number fields.
    for (const auto &[Option, Value] : Timings)
        A << "--" + Option << QString::number(Value);
    if (CapKBs > 0)
        A << "--cap-kbs" << QString::number(CapKBs);
    // A share needs a link speed to refer to, so CapPercent alone adds no option.
    if (CapKBs > 0 && CapPercent > 0)
        A << "--cap-percent" << QString::number(CapPercent);
    if (!PeerEvents.isEmpty())
        A << "--peer-events" << PeerEvents;
    return A;
}

TStationProcess::TStationProcess(const QString &ALabel, QObject *AParent) : QObject(AParent), FLabel(ALabel)
{
    connect(&FProcess, &QProcess::readyReadStandardOutput, this, &TStationProcess::ReadOutput);
    // The bytes are read even once the limit is reached, so that they do not pile up inside
    // QProcess.
    connect(&FProcess, &QProcess::readyReadStandardError, this, [this] {
        const QByteArray Bytes = FProcess.readAllStandardError();
        if (FStderr.size() < MaxStderr)
            FStderr += QString::fromUtf8(Bytes);
    });
}

// Kills while all members still exist: those declared after FProcess are destroyed before it, and
// the last ReadOutput stores into them.
TStationProcess::~TStationProcess()
{
    if (FProcess.state() != QProcess::NotRunning)
        Kill();
}

QString TStationProcess::StationBinary()
{
    return QStringLiteral(KELVOR_STATION_BIN);
}

bool TStationProcess::Start(const TStationSetup &ASetup, QString &AWhy, const QStringList &APrefix)
{
    if (FProcess.state() != QProcess::NotRunning) {
        AWhy = "the station is still running";
        return false;
    }
    // Set before any output of the new run can arrive. A half line and the error text of the last
    // run are dropped, but its events stay, so indexes taken earlier remain valid.
    FRunStart = int(FEvents.size());
    FPending.clear();
    FStderr.clear();

    // A home of its own: the user key, settings and runtime folder are the station's alone.
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    if (!ASetup.Home.isEmpty()) {
        const QList<QPair<QString, QString>> Dirs = {
            {"HOME", ASetup.Home},
            {"XDG_CONFIG_HOME", ASetup.Home + "/.config"},
            {"XDG_DATA_HOME", ASetup.Home + "/.local/share"},
            {"XDG_RUNTIME_DIR", ASetup.Home + "/run"},
            {"XDG_CONFIG_DIRS", ASetup.Home + "/etc-xdg"},
            {"XDG_CACHE_HOME", ASetup.Home + "/.cache"},
        };
        for (const auto &[Name, Dir] : Dirs) {
            QDir().mkpath(Dir);
            Env.insert(Name, Dir);
        }
        // The XDG base directory rules want the runtime folder open to its owner alone (mode
        // 0700).
        QFile::setPermissions(ASetup.Home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    FProcess.setProcessEnvironment(Env);

    // The first word of the joined list is what gets started, the rest are its arguments: with
    // APrefix {p, q} and an empty Enter, p is run with q, the station program and the station's
    // options.
    QStringList Args = APrefix + ASetup.Enter;
    Args << (ASetup.Program.isEmpty() ? StationBinary() : ASetup.Program) << ASetup.Arguments();
    const QString Program = Args.takeFirst();
    FProcess.start(Program, Args);
    if (!FProcess.waitForStarted(10000)) {
        AWhy = Program + ": " + FProcess.errorString();
        return false;
    }
    return true;
}

// Takes whatever is there and may be called at any time, also with nothing to read. Of the bytes
// "{}\n{" the first line becomes an event and the last "{" waits in FPending for its line end.
void TStationProcess::ReadOutput()
{
    FPending += FProcess.readAllStandardOutput();
    for (;;) {
        const int End = FPending.indexOf('\n');
        if (End < 0)
            break;
        const QByteArray Line = FPending.left(End).trimmed();
        FPending.remove(0, End + 1);
        if (Line.isEmpty())
            continue;
        // Both branches below append exactly one event, which keeps FTimes and FEvents the same
        // length; a blank line has to be skipped before this point.
        FTimes.append(Now());
        QJsonParseError Error{};
        const QJsonDocument Doc = QJsonDocument::fromJson(Line, &Error);
        if (Doc.isObject())
            FEvents.append(Doc.object());
        else  // kept, so a test failure shows it
            FEvents.append(QJsonObject{{"event", "unparsed"}, {"text", QString::fromUtf8(Line)}});
    }
}

void TStationProcess::Pump(int AMs)
{
    // A local event loop sleeps until something happens; processEvents with a time limit would
    // return at once when nothing is pending and keep a core busy.
    QEventLoop Loop;
    QTimer::singleShot(qMax(0, AMs), &Loop, &QEventLoop::quit);
    Loop.exec();
}

bool TStationProcess::CpuSeconds(qint64 APid, double &ASeconds)
{
    QFile F(QString("/proc/%1/stat").arg(APid));
    if (!F.open(QIODevice::ReadOnly))
        return false;
    const QByteArray Stat = F.readAll();
    const int Close = Stat.lastIndexOf(')');  // the command name may hold blanks
    if (Close < 0)
        return false;
    // Close + 2 skips the bracket and the blank after it, so index 0 is field 3 and the two times
    // sit at 11 and 12. With 100 ticks a second, 250 and 50 ticks give 3.0 seconds.
    const QList<QByteArray> Fields = Stat.mid(Close + 2).split(' ');
    // Fields from the state on: state is field 3 of the whole line, utime 14, stime 15.
    if (Fields.size() < 13)
        return false;
    const double Ticks = double(sysconf(_SC_CLK_TCK));
    ASeconds = (Fields.at(11).toDouble() + Fields.at(12).toDouble()) / Ticks;
    return true;
}

// Events already in the list are tested before the deadline is, so a timeout of 0 still finds one
// that has arrived. AMatch is left alone when the wait fails.
bool TStationProcess::WaitFor(const TPredicate &APred, int ATimeoutMs, QJsonObject *AMatch, int AFrom)
{
    QDeadlineTimer Deadline(ATimeoutMs);
    // Next lives across the rounds, so APred sees each event once and may keep a count of its own.
    int Next = qMax(0, AFrom);
    for (;;) {
        for (; Next < FEvents.size(); ++Next) {
            if (APred(FEvents.at(Next))) {
                if (AMatch)
                    *AMatch = FEvents.at(Next);
                return true;
            }
        }
        if (Deadline.hasExpired())
            return false;
        // Sleeps until the station writes (or 50 ms pass), without spinning a core.
        QEventLoop Loop;
        QTimer::singleShot(int(qMin<qint64>(50, qMax<qint64>(1, Deadline.remainingTime()))), &Loop, &QEventLoop::quit);
        // Either signal ends the sleep early. ReadOutput was connected in the constructor and so
        // runs before this quit, which means the new events are in the list when the loop returns.
        connect(&FProcess, &QProcess::readyReadStandardOutput, &Loop, &QEventLoop::quit);
        connect(&FProcess, &QProcess::finished, &Loop, &QEventLoop::quit);
        Loop.exec();
        // A process that ended may still have output waiting in the pipe.
        if (FProcess.state() == QProcess::NotRunning)
            ReadOutput();
    }
}

bool TStationProcess::WaitForReady(QJsonObject *AReady, int ATimeoutMs)
{
    return WaitFor([](const QJsonObject &E) { return E.value("event").toString() == "ready"; }, ATimeoutMs, AReady,
                   FRunStart);
}

// The station splits its command line at blanks, so "a b" has to go out as "a\sb" to stay one
// argument.
QString TStationProcess::Arg(const QString &AText)
{
    if (AText.isEmpty())
        return "-";
    QString Out;
    for (const QChar C : AText) {
        switch (C.unicode()) {
        case ' ': Out += "\\s"; break;
        case '\t': Out += "\\t"; break;
        case '\n': Out += "\\n"; break;
        case '\r': Out += "\\r"; break;
        case '\\': Out += "\\\\"; break;
        default: Out += C;
        }
    }
    return Out;
}

void TStationProcess::Send(const QString &ACommand)
{
    FProcess.write((ACommand + '\n').toUtf8());
}

bool TStationProcess::Ask(const QString &ACommand, const QString &AEvent, QJsonObject &AReply, int ATimeoutMs)
{
    // Taken before the command is written, so that the reply cannot be missed and an older event
    // of the same name does not count.
    const int From = EventCount();
    Send(ACommand);
    return WaitFor([&AEvent](const QJsonObject &E) { return E.value("event").toString() == AEvent; }, ATimeoutMs,
                   &AReply, From);
}

void TStationProcess::Kill()
{
    if (FProcess.state() == QProcess::NotRunning)
        return;
    FProcess.kill();
    FProcess.waitForFinished(10000);
    // Lines written before the kill may still wait in the pipe; they become events too.
    ReadOutput();
}

// Waits with the event loop running, so output is still read meanwhile. On a timeout the process
// is left running and AExitCode untouched.
bool TStationProcess::WaitForExit(int ATimeoutMs, int *AExitCode)
{
    QDeadlineTimer Deadline(ATimeoutMs);
    while (FProcess.state() != QProcess::NotRunning && !Deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    if (FProcess.state() != QProcess::NotRunning)
        return false;
    ReadOutput();
    // A process ended by a signal has no exit code of its own and gives -1.
    if (AExitCode)
        *AExitCode = FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
    return true;
}

bool TStationProcess::Terminate(int ATimeoutMs, int *AExitCode)
{
    if (FProcess.state() == QProcess::NotRunning)
        return WaitForExit(0, AExitCode);
    FProcess.terminate();
    return WaitForExit(ATimeoutMs, AExitCode);
}

bool TStationProcess::Running() const
{
    return FProcess.state() != QProcess::NotRunning;
}

// The process started by Start: with a prefix this is the prefix program, unless that replaces
// itself with the station.
qint64 TStationProcess::Pid() const
{
    return FProcess.processId();
}

QStringList TStationProcess::Logs() const
{
    QStringList Lines;
    for (int I = FRunStart; I < FEvents.size(); ++I)
        if (FEvents.at(I).value("event").toString() == "log")
            Lines << FEvents.at(I).value("text").toString();
    return Lines;
}

// Counts lines, not occurrences: a line holding AText twice adds one. Case matters.
int TStationProcess::CountLogs(const QString &AText) const
{
    int N = 0;
    for (const QString &Line : Logs())
        if (Line.contains(AText))
            ++N;
    return N;
}

// Searches backwards and stops at the run's start, so a peer table from before a restart is not
// mistaken for the current one.
QJsonArray TStationProcess::LastPeers() const
{
    for (int I = int(FEvents.size()) - 1; I >= FRunStart; --I)
        if (FEvents.at(I).value("event").toString() == "peers")
            return FEvents.at(I).value("peers").toArray();
    return {};
}

QJsonObject TStationProcess::FindPeer(const QJsonArray &APeers, const QString &AGuid)
{
    for (const QJsonValue &V : APeers)
        if (V.toObject().value("guid").toString().compare(AGuid, Qt::CaseInsensitive) == 0)
            return V.toObject();
    return {};
}
