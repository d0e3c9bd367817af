#pragma once
// THelloFallback: the TCP discovery fallback and the backup entrance of one engine.
//
// When UDP discovery cannot work here (the port is taken, or nothing has arrived by UDP for a
// while), the stations this one knows are asked over TCP with a HELLO line that carries its own
// announcements as they would travel by UDP; the station asked replays them into its receiver
// and, when one of them names the caller and is accepted under its pinned key, answers with its
// own announcements and, in full mode, those of every station it currently hears. Announcements
// carried this way are opened and verified like any other.
//
// The backup entrance is a second listener on TCP 443 that serves the same commands as the data
// port; senders and the fallback try it when the data port does not answer.
//
// Threads: the timer, the backup entrance and the cycles are started and stopped on the
// engine's thread; a cycle runs on a thread of its own (UHelloRound.h), requests are answered on
// the connection threads. FLock guards what those threads share; it is never held while the
// environment is called.

#include "net/UChatCore.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTimer;
class THelloRound;
class TPeerConnection;

// The first line of a discovery-fallback request: "HELLO", mode "F" (full) or "S" (short), the
// caller's GUID, monotonic counter and UTC stamp, and the count of wire lines.
struct THelloRequest
{
    bool Full = false;
    QString Guid;
    QString Counter;
    QString Stamp;
    int WireCount = 0;
};
// False for a line that must go unanswered: too few fields, another word, an empty GUID or a
// wire count outside 1 to 8.
bool ParseHelloRequest(const QString &ALine, THelloRequest &ARequest);

// What the fallback needs of its engine, handed in so that it knows nothing else of it.
struct THelloEnv
{
    QString MyGuid;
    TChatTimings Timings;
    TTickSource Tick;                           // monotonic ms; any thread
    std::function<TDateTime()> Now;             // local time, as the peer table keeps it
    std::function<void(const QString &AText)> Log;  // a log line; any thread, holds no lock

    // Engine's thread.
    std::function<bool()> UdpUsable;            // announcements can arrive by UDP here
    std::function<QString()> BindIP;            // the adapter the listeners use (empty: every one)
    std::function<int()> DataPort;              // this station's data port as bound now
    std::function<QList<TPeerInfo>()> Peers;
    std::function<QStringList()> RemoteStations;
    std::function<bool(const QString &AIP)> IsOwnAddress;

    // Any thread.
    // An announcement carried over TCP from AFromIP, taken like a datagram; the GUID when it
    // was accepted under its pinned key, else empty.
    std::function<QString(const QByteArray &ADatagram, const QString &AFromIP)> TakeAnnouncement;
    // The answer to this station's own request (HELLOOK fields) from AGuid at AFromIP, sent
    // with ACounter: taken like a ping answer.
    std::function<void(const QString &AGuid, const QString &AFromIP, quint64 ACounter, const QStringList &AAnswer)>
        TakeAnswer;
    std::function<QString(const QString &AGuid)> PeerName;  // empty when not listed or nameless
    std::function<QList<TPeerTable::TAnnounceCopy>(TDateTime ANow, int AFreshSec, const QString &AExcept)>
        FreshAnnouncements;
    // A connection accepted on the backup entrance (its own thread): the command server.
    std::function<void(TPeerConnection &AConnection)> Serve;
};

class THelloFallback
{
public:
    explicit THelloFallback(THelloEnv AEnv);  // on the engine's thread: the timer lives there
    ~THelloFallback();                        // Stop
    THelloFallback(const THelloFallback &) = delete;
    THelloFallback &operator=(const THelloFallback &) = delete;

    // Engine's thread.
    void Start();  // a new period of silence begins; the timer runs
    // The timer stops, a running cycle is cut and waited for, the backup entrance closes.
    void Stop();
    void Tick();   // the timer's work: backup retry, fallback on or off, a cycle when due
    void BindBackupEntrance();
    int BackupPort() const { return FBackupPort; }  // 0 while the backup entrance is closed
    bool Active() const { return FActive; }         // the fallback is on
    bool RoundRunning() const { return FRound != nullptr; }
    bool TimerActive() const;

    // Any thread.
    void SetFallbackAddresses(const QStringList &AAddresses);
    QStringList FallbackAddresses() const;
    void SetOwnWires(const QStringList &AWires);  // base64 of this station's unicast datagrams
    QStringList OwnWires() const;
    void NoteUdpHeard(TDateTime AWhen);           // an announcement arrived by UDP

    // Connection thread: a request whose first line is AFirstLine.
    void Serve(TPeerConnection &AConnection, const QString &AFirstLine);

private:
    void StartRound();
    void RoundDone(const THelloRound &ARound);

    const THelloEnv FEnv;
    std::unique_ptr<QTimer> FTimer;
    std::unique_ptr<THelloRound> FRound;
    std::unique_ptr<TTcpListener> FBackup;

    // Engine's thread.
    TDateTime FStartedAt = 0;
    bool FActive = false;
    quint64 FLastRound = 0;
    int FIndex = 0;          // where the next cycle starts in the list of targets
    QString FSource;         // who the station list came from last
    bool FFailLogged = false;
    int FBackupPort = 0;
    QString FBackupBoundIP;
    quint64 FBackupTriedAt = 0;
    QString FBackupWhyLogged;

    mutable QMutex FLock;
    QStringList FAddresses;                // the installed station list; FLock
    QStringList FOwnWires;                 // FLock
    TDateTime FLastUdpHeard = 0;           // FLock
    QHash<QString, quint64> FAskedAt;      // caller address -> monotonic ms; FLock
    QSet<QString> FCallerLogged;           // caller GUID (upper case); FLock
};
