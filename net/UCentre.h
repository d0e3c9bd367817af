#pragma once
// TCentre: a subsystem centre as the station sees it (the file share, the task centre, the
// map-object centre, ...). StationCore keeps a list of them and treats each alike: it adds the
// centre's command words as rows of the engine's dispatch table before the engine starts, tells
// it of every station that comes online, shuts it down before the engine stops, and writes its
// log lines. What else a centre offers (its store, its operations, its events) is its own.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class TChatEngine;
class TPeerConnection;
struct TCommandCall;

// What a row runs: the engine's TChatEngine::TCommandHandler.
using TCentreHandler = std::function<void(const TCommandCall &ACall)>;

// One command word of a centre: a row of the engine's dispatch table.
struct TCentreWord
{
    QString Word;       // exact: letter case counts
    int MinFields = 4;  // a command with fewer header fields is dropped
    TCentreHandler Handler;  // on the connection's thread
    bool Streams = false;    // data follows the header: a failure ends the connection
};

class TCentre
{
public:
    virtual ~TCentre() = default;

    const QList<TCentreWord> &Words() const { return FWords; }
    // Adds every word as a row of AEngine's dispatch table (before Start). False with the first
    // word the table had already; the words before it stay added.
    bool RegisterWords(TChatEngine &AEngine, QString &ATaken) const;
    // Runs one command through the centre's rows as the engine's table does (tests and fuzzing
    // hand commands in here): false when the word is none of its own; a command with too few
    // fields is taken and dropped. ASignedMs: when the sender signed it (TCommandCall).
    // Connection thread, like the rows.
    bool HandleCommand(TPeerConnection &AConnection, const QString &ACmd, const QStringList &AParts,
                       const QString &AFromGuid, const QString &AFromName, qint64 ASignedMs = 0) const;

    // Main thread: a station came online.
    virtual void PeerAppeared(const QString &AGuid) = 0;
    // From now on nothing is sent and what arrives is taken without acting; called before the
    // engine stops, whose connection threads may still be in the centre's rows.
    virtual void Shutdown() = 0;

    // The centre's log lines, on the main thread.
    std::function<void(const QString &ALine)> OnLog;

protected:
    void AddWord(const QString &AWord, int AMinFields, TCentreHandler AHandler, bool AStreams = false);
    void AddWord(TCentreWord AWord);

private:
    QList<TCentreWord> FWords;
};
