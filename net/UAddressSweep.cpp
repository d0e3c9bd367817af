// The paced address sweep (see UAddressSweep.h).

#include "net/UAddressSweep.h"

#include "net/UChatCore.h"
#include "net/UNetInfo.h"
#include "platform/netaddr.h"

#include <QObject>
#include <QTimer>

#include <exception>
#include <utility>

namespace {
QString NotAnAddress(const QString &AText)
{
    return "\"" + AText + "\" is not an IPv4 address";
}

QString TooManyAddresses(qint64 ACount)
{
    return QString("that is %1 addresses; %2 is the most allowed in one sweep")
        .arg(ACount)
        .arg(TAddressSweep::MaxAddresses);
}
}  // namespace

// The timer is only set up here. Nothing is sent until Begin starts it, after StartRange or
// StartGrid has filled the list.
TAddressSweep::TAddressSweep(TSweepEnv AEnv) : FEnv(std::move(AEnv))
{
    FScanTimer = std::make_unique<QTimer>();
    FScanTimer->setInterval(FEnv.TickMs);
    // An error in a tick becomes a log line; the timer keeps running.
    QObject::connect(FScanTimer.get(), &QTimer::timeout, FScanTimer.get(), [this] {
        try {
            Tick();
        } catch (...) {
            FEnv.Log(QString("Error in the address sweep: %1").arg(ExceptionText(std::current_exception())));
        }
    });
}

// Defined here rather than in the header, where QTimer is only declared: deleting the timer
// through its unique_ptr needs the full type.
TAddressSweep::~TAddressSweep() = default;

bool TAddressSweep::TimerActive() const
{
    return FScanTimer->isActive();
}

bool TAddressSweep::StartRange(const QString &AFrom, const QString &ATo, QString &AReason)
{
    AReason.clear();
    if (FScanActive) {
        AReason = "a sweep is already running";
        return false;
    }
    quint32 From = 0;
    quint32 To = 0;
    if (!ParseIPv4(AFrom, From)) {
        AReason = NotAnAddress(AFrom);
        return false;
    }
    if (!ParseIPv4(ATo, To)) {
        AReason = NotAnAddress(ATo);
        return false;
    }
    if (To < From) {
        AReason = "the last address is lower than the first";
        return false;
    }
    const qint64 Count = static_cast<qint64>(To) - static_cast<qint64>(From) + 1;  // up to 2^32
    if (Count > MaxAddresses) {
        AReason = TooManyAddresses(Count);
        return false;
    }
    FScanList.clear();
    FScanList.reserve(static_cast<int>(Count));
    for (qint64 Address = From; Address <= To; ++Address)
        FScanList.append(static_cast<quint32>(Address));
    Begin(QString("Address sweep started: %1 to %2 (%3 addresses)").arg(AFrom, ATo, QString::number(Count)));
    return true;
}

bool TAddressSweep::StartGrid(const QString &ABasePrefix, int AOctet3From, int AOctet3To, int AOctet4From,
                              int AOctet4To, QString &AReason)
{
    AReason.clear();
    if (FScanActive) {
        AReason = "a sweep is already running";
        return false;
    }
    // Checked before the multiplication below, so that the product stays small enough for an int.
    for (int Bound : {AOctet3From, AOctet3To, AOctet4From, AOctet4To}) {
        if (Bound < 0 || Bound > 255) {
            AReason = "each octet must be between 0 and 255";
            return false;
        }
    }
    if (AOctet3To < AOctet3From || AOctet4To < AOctet4From) {
        AReason = "a \"to\" value is lower than its \"from\" value";
        return false;
    }
    // Octet 3 from 1 to 4 with octet 4 from 1 to 254 gives 4 * 254 = 1016 and is accepted; a fifth
    // row makes 1270 and is refused.
    const int Count = (AOctet3To - AOctet3From + 1) * (AOctet4To - AOctet4From + 1);  // at most 65536
    if (Count > MaxAddresses) {
        AReason = TooManyAddresses(Count);
        return false;
    }
    // Built aside, so a refused grid leaves the last sweep's list as it was.
    QList<quint32> List;
    List.reserve(Count);
    for (int Octet3 = AOctet3From; Octet3 <= AOctet3To; ++Octet3) {
        for (int Octet4 = AOctet4From; Octet4 <= AOctet4To; ++Octet4) {
            const QString Text = ABasePrefix + QString::number(Octet3) + "." + QString::number(Octet4);
            quint32 Address = 0;
            if (!ParseIPv4(Text, Address)) {
                AReason = NotAnAddress(Text);
                return false;
            }
            List.append(Address);
        }
    }
    FScanList = List;
    Begin(QString("Grid sweep started: %1{%2..%3}.{%4..%5} (%6 addresses)")
              .arg(ABasePrefix, QString::number(AOctet3From), QString::number(AOctet3To),
                   QString::number(AOctet4From), QString::number(AOctet4To), QString::number(Count)));
    return true;
}

// Expects FScanList to be filled already, since the total is taken from it. The first batch goes
// out one interval later, not at once.
void TAddressSweep::Begin(const QString &AMessage)
{
    FScanIndex = 0;
    FScanSent = 0;
    FScanTotal = FScanList.size();
    FScanActive = true;
    FScanTimer->setInterval(FEnv.TickMs);
    FScanTimer->start();
    FEnv.Log(AMessage);
}

// Twelve addresses take four ticks: 5, 5 and 2 are sent, then the fourth finds the index at 12 and
// reports the end.
void TAddressSweep::Tick()
{
    if (!FScanActive)  // a tick already queued when the sweep was stopped
        return;
    // Settled before the batch is sent, so the tick that sends the last address still reports the
    // sweep as running.
    const bool Done = FScanIndex >= FScanList.size();
    if (!Done) {
        try {
            // Made anew on each tick that sends and shared by that tick's batch.
            const QString Announcement = FEnv.Announcement();
            for (int I = 0; I < Batch && FScanIndex < FScanList.size(); ++I) {
                FEnv.Send(Announcement, FormatIPv4(FScanList[FScanIndex]));
                ++FScanSent;
                ++FScanIndex;
            }
        } catch (const std::exception &E) {
            // Without an announcement nothing can be sent: end the sweep rather than spin.
            FEnv.Log(QString("Address sweep: the announcement could not be made: %1").arg(QString::fromUtf8(E.what())));
            // Stop reports the final progress itself; returning here avoids a second report.
            Stop();
            return;
        }
    } else {
        FScanTimer->stop();
        // Cleared before Progress is called, so that its receiver may start the next sweep from
        // within the call.
        FScanActive = false;
        FEnv.Log(QString("Address sweep finished: %1 addresses probed").arg(FScanSent));
    }
    if (FEnv.Progress)
        FEnv.Progress(FScanSent, FScanTotal, Done);
}

void TAddressSweep::Stop()
{
    if (!FScanActive)
        return;
    FScanTimer->stop();
    FScanActive = false;
    FEnv.Log(QString("Address sweep stopped after %1 of %2 addresses").arg(FScanSent).arg(FScanTotal));
    // The end flag is true even though fewer addresses than the total may have been sent; the two
    // numbers tell a stopped sweep from a finished one.
    if (FEnv.Progress)
        FEnv.Progress(FScanSent, FScanTotal, true);
}

void TAddressSweep::Halt()
{
    // Stopping an idle timer does nothing, so this needs no check for a running sweep.
    FScanTimer->stop();
    FScanActive = false;
}
