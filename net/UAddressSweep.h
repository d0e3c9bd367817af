#pragma once
// TAddressSweep: the paced address sweep of one engine. This station's unicast announcement goes
// to every address of a range or a grid, a few a tick so that a sweep never crowds out messages,
// and reaches stations beyond the broadcast's reach. A sweep ends on the first tick that finds
// nothing left to send, so the last batch is always followed by one tick that reports the end.
//
// Threads: the engine's thread only. The timer lives there, and progress is told directly.

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QTimer;

// What the sweep needs of its engine, handed in so that it knows nothing else of it.
struct TSweepEnv
{
    int TickMs = 125;
    std::function<void(const QString &AText)> Log;
    // The announcement sent to every address; an exception ends the sweep with a log line.
    std::function<QString()> Announcement;
    std::function<void(const QString &AText, const QString &AIP)> Send;  // errors are the caller's
    // Addresses sent so far, the sweep's length, and whether it ended: after every tick and a stop.
    std::function<void(int ASent, int ATotal, bool ADone)> Progress;
};

class TAddressSweep
{
public:
    static constexpr int MaxAddresses = 1024;  // in one sweep
    static constexpr int Batch = 5;            // datagrams a tick

    explicit TAddressSweep(TSweepEnv AEnv);  // on the engine's thread: the timer lives there
    ~TAddressSweep();
    TAddressSweep(const TAddressSweep &) = delete;
    TAddressSweep &operator=(const TAddressSweep &) = delete;

    // A sweep from AFrom to ATo (dotted IPv4, blanks around them allowed), or over the grid
    // ABasePrefix + octet 3 + "." + octet 4, octet 3 in the outer loop. False with the reason
    // when a sweep runs already or the addresses are refused; nothing changes then.
    bool StartRange(const QString &AFrom, const QString &ATo, QString &AReason);
    bool StartGrid(const QString &ABasePrefix, int AOctet3From, int AOctet3To, int AOctet4From, int AOctet4To,
                   QString &AReason);
    void Stop();  // a running sweep ends with a log line and its last progress; else nothing
    void Halt();  // the engine stops: the sweep ends without a word
    void Tick();  // the timer's work: the next batch, or the end
    bool Active() const { return FScanActive; }
    bool TimerActive() const;

private:
    void Begin(const QString &AMessage);

    const TSweepEnv FEnv;
    std::unique_ptr<QTimer> FScanTimer;
    QList<quint32> FScanList;  // the addresses in sending order
    int FScanIndex = 0;        // the next one to send to
    int FScanSent = 0;
    int FScanTotal = 0;
    bool FScanActive = false;
};
