#pragma once
// The one log of the program, without its windows: every engine, centre and dialog hands its
// lines to AddLog, which shows them at once (OnShown, "[hh:nn:ss] text") and stores them in
// the encrypted message database. Lines logged before the database is open wait in memory and
// are written, with the time they were logged, when FlushPendingLog is given the store; a
// plain-text log file of an earlier version is moved into the database at the same moment.
//
// Lines come in bursts (a station that finds a hundred others logs two lines for each, all
// within one pass of the event loop): the first line of a pass is stored at once, the others of
// that pass together in one transaction when the event loop turns again, so a burst costs the
// database file two syncs instead of one per line. DetachStore writes what still waits.
//
// Main thread only: the engines raise their log events there.

#include "net/UChatTypes.h"
#include "platform/datafiles.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTimer;
class TChatDataStore;

class TAppLog
{
public:
    TAppLog();
    ~TAppLog();  // lines still queued are not written: DetachStore first
    TAppLog(const TAppLog &) = delete;
    TAppLog &operator=(const TAppLog &) = delete;

    // The old log file's name in the data folder.
    static constexpr const char *OldLogFileName = OldChatLogFile;

    std::function<void(const QString &AShown)> OnShown;  // "[hh:nn:ss] " + the line
    std::function<void(const QString &ALine)> OnLine;    // the line as logged

    // "[" + hh:nn:ss + "] " + the line, then stored (or kept until the store is given). The
    // line is made one line first (OneLogLine).
    void AddLog(const QString &ALine);
    // ALine made one line (::OneLogLine, net/UChatTypes): names and notes in log lines come
    // from other stations.
    static QString OneLogLine(const QString &ALine);
    // Gives the open store: moves the old log file of ADataDir into it, then writes the lines
    // kept so far in their order. Later lines go straight to the store. AStore may be null
    // (no database): the lines keep waiting.
    void FlushPendingLog(TChatDataStore *AStore, const QString &ADataDir);
    // Writes the lines still queued for the store, then forgets it (it is being closed); later
    // lines wait in memory again.
    void DetachStore();
    // Writes the lines queued in this pass of the event loop now, in one transaction.
    void WriteQueued();

    // Every shown line of this run, in order.
    const QStringList &ShownLines() const { return FShown; }
    int PendingCount() const { return int(FPendingLog.size()); }

    // The time and text of one line of the old log file, when it carries a valid stamp
    // ("[yyyy-mm-dd hh:nn:ss] text", more than 22 characters).
    static bool ParseOldLogLine(const QString &ALine, TDateTime &ATime, QString &AText);

private:
    void MoveOldLogFile(TChatDataStore &AStore, const QString &ADataDir);
    void Store(TDateTime ATime, const QString &ALine);

    TChatDataStore *FStore = nullptr;
    QList<QPair<TDateTime, QString>> FPendingLog;
    QList<QPair<TDateTime, QString>> FQueued;  // for the store, written when the loop turns
    std::unique_ptr<QTimer> FPassTimer;        // runs while a line of this pass was stored
    QStringList FShown;
};
