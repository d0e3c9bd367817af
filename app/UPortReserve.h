#pragma once
// Port reservation: Kelvor's ports are kept out of the range the system hands out to programs
// on its own (ephemeral ports), so that the chat engine can always listen where the other
// stations expect it. The run /reserveports (as root, by hand or through pkexec from the window)
// adds the ranges to the running system's list and writes the start-up setting, which the
// system applies at every start: no program code runs at boot. The system's list itself is
// platform/reservedports.

#include "platform/reservedports.h"

#include <QList>
#include <QString>

#include <functional>

class QObject;

// Reserved: TCP 51500-51510 (the data ports) and UDP 51500-51559 (discovery and the local
// relay ports), whatever /port says.
constexpr int ReserveFirstPort = 51500;
constexpr int ReserveTcpCount = 11;
constexpr int ReserveUdpCount = 60;

// Some parameter equals "/reserveports" (any case; only with the slash).
bool HasReservePortsSwitch();
// The whole run, writing to the console: 0 done, 1 failed, 2 reserved only from the next start.
int ReservePorts();
// Starts this program with /reserveports as root through pkexec and waits up to 60 s: its exit
// code, or -1 (declined, not allowed, too slow, no pkexec: AWhy). Worker threads only.
int ReservePortsElevated(bool &ADeclined, QString *AWhy = nullptr);

// What the window says once an elevated reservation has ended: a log line and, unless the
// operator declined, a box.
enum TReserveBox : int { rbNone, rbInfo, rbError };
struct TReserveOutcome {
    QString LogLine;
    TReserveBox Box = rbNone;
    QString BoxText;
};
TReserveOutcome PortReserveOutcome(int ACode, bool ADeclined, const QString &AWhy);

// Runs ReservePortsElevated on a thread of its own and hands the result to ADone on AOwner's
// thread; nothing arrives once AOwner is gone.
using TReserveDoneEvent = std::function<void(int ACode, bool ADeclined, const QString &AWhy)>;
void StartElevatedReservation(QObject *AOwner, TReserveDoneEvent ADone);

// Whether ReserveFirstPort and the ACount ports after it are all reserved.
bool IsRangeReserved(const QString &AProtocol, int ACount);
// Adds the range to the running system's list (keeping every other entry). AWhy on failure.
bool ReserveRange(const QString &AProtocol, int ACount, QString &AWhy);
QString ReserveResultText(bool AReserved, const QString &AWhy);
