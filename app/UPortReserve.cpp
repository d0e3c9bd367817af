/*
 * Keeps the chat ports out of automatic port assignment in two places: the running system's list
 * and a start-up file applied at each boot. ReservePorts is the root side: it runs ReserveRange
 * for each protocol, then writes the start-up file whatever came of those calls. The window side
 * starts that same run elevated on a worker thread, and the exit code comes back with the declined
 * mark and the reason. PortReserveOutcome then turns these three into a log line and a box.
 */
#include "app/UPortReserve.h"

#include "app/UCmdLine.h"
#include "app/UConsole.h"
#include "platform/workerthread.h"


#include <memory>

#include <unistd.h>

namespace {
// Both ends are inclusive, and one single entry must hold the whole span. The list is joined first
// because two overlapping entries, say 51500-51530 and 51525-51559, cover 51500-51559 only
// together.
bool Covers(const QList<TPortRange> &ARanges, int AFirst, int ALast)
{
    for (const TPortRange &R : JoinPortRanges(ARanges))
        if (R.first <= AFirst && R.second >= ALast)
            return true;
    return false;
}
}  // namespace

bool HasReservePortsSwitch()
{
    for (const QString &Param : CommandLineParams())
        if (Param.compare("/reserveports", Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool IsRangeReserved(const QString &AProtocol, int ACount)
{
    // The last port is first + count - 1: a count of 11 gives 51500 to 51510.
    return Covers(ExcludedPortRanges(AProtocol), ReserveFirstPort, ReserveFirstPort + ACount - 1);
}

bool ReserveRange(const QString &AProtocol, int ACount, QString &AWhy)
{
    QList<TPortRange> Ranges;
    // A failed read ends here, before anything is written: the write below hands over the whole
    // list, so going on without the existing entries would drop them.
    if (!ReadReservedPorts(Ranges, AWhy))
        return false;
    const TPortRange Wanted{ReserveFirstPort, ReserveFirstPort + ACount - 1};
    if (Covers(Ranges, Wanted.first, Wanted.second))
        return true;
    Ranges.append(Wanted);
    if (!WriteReservedPorts(Ranges, AWhy))
        return false;
    // Success is judged by reading the list back, not by the write alone, so true means the system
    // really lists the range.
    if (!IsRangeReserved(AProtocol, ACount)) {
        AWhy = ReservedPortsFile() + " did not take the ports";
        return false;
    }
    return true;
}

QString ReserveResultText(bool AReserved, const QString &AWhy)
{
    return AReserved ? QStringLiteral("reserved") : "not possible now (" + AWhy + ")";
}

int ReservePorts()
{
    ConsoleAttach();
    ConsoleWriteLine("Kelvor: reserving network ports (TCP 51500-51510, UDP 51500-51559)...");
    // Checked before the first change, so a run without root rights leaves both places as they
    // were.
    if (geteuid() != 0) {
        ConsoleWriteError("  Not running as root. Start it with \"sudo\" or \"pkexec\" and try again.");
        return 1;
    }
    QString TcpWhy, UdpWhy;
    const bool Tcp = ReserveRange("tcp", ReserveTcpCount, TcpWhy);
    const bool Udp = ReserveRange("udp", ReserveUdpCount, UdpWhy);
    ConsoleWriteLine("  TCP: " + ReserveResultText(Tcp, TcpWhy));
    ConsoleWriteLine("  UDP: " + ReserveResultText(Udp, UdpWhy));

    // The start-up setting: the list as it stands now plus Kelvor's ranges, whatever the
    // running system took.
    QList<TPortRange> Ranges = ExcludedPortRanges("tcp");
    // One entry serves both protocols: the 60 UDP ports, 51500 to 51559, include the 11 TCP ones.
    Ranges.append({ReserveFirstPort, ReserveFirstPort + ReserveUdpCount - 1});
    QString Why;
    const bool DropIn = WriteReservedPortsDropIn(Ranges, Why);
    if (DropIn)
        ConsoleWriteLine("  Start-up setting \"" + SysctlDropInFile() +
                         "\": written (applied at every start of the computer).");
    else
        ConsoleWriteError("  Start-up setting \"" + SysctlDropInFile() + "\": FAILED to write (" + Why + ").");

    // Code 0 needs both protocols. If either was refused, the result is 2 when the start-up file
    // was written and 1 when it was not.
    if (Tcp && Udp) {
        ConsoleWriteLine("Done: Kelvor's ports are reserved. Restart Kelvor to use them.");
        return 0;
    }
    if (DropIn) {
        ConsoleWriteLine("Not done yet: the running system did not take the reservation. Restart the computer; "
                         "the start-up setting reserves them then.");
        return 2;
    }
    ConsoleWriteError("FAILED: the ports could not be reserved.");
    return 1;
}

int ReservePortsElevated(bool &ADeclined, QString *AWhy)
{
    return RunElevatedSelf({"/reserveports"}, 60000, ADeclined, AWhy);
}

TReserveOutcome PortReserveOutcome(int ACode, bool ADeclined, const QString &AWhy)
{
    // Tested before the code, because a declined request comes with code -1 and would otherwise
    // end in the error box at the bottom, which takes every code other than 0 and 2.
    if (ADeclined)
        return {"Port reservation: permission declined, nothing changed.", rbNone, QString()};
    if (ACode == 0)
        return {"Port reservation: Kelvor's ports are reserved.", rbInfo,
                "Kelvor's ports are reserved. The system no longer hands them out to other programs.\n\n"
                "Close and start Kelvor again to use them."};
    if (ACode == 2)
        return {"Port reservation: not taken by the running system; reserved at every start of the computer "
                "from now on.",
                rbInfo,
                "Kelvor's ports could not be reserved right now.\n\n"
                "This is now done automatically at every start of the computer. Restart the computer to finish."};
    return {AWhy.isEmpty() ? QString("Port reservation FAILED.") : "Port reservation FAILED: " + AWhy + ".", rbError,
            "Kelvor's ports could not be reserved.\n\n"
            "Ask an administrator to run \"kelvor /reserveports\" as root, which reserves them as well."};
}

void StartElevatedReservation(QObject *AOwner, TReserveDoneEvent ADone)
{
    struct TResult {
        int Code = -1;
        bool Declined = false;
        QString Why;
    };
    // Shared by both callbacks: the worker fills it in, the second one reads it afterwards, and it
    // lives until the last of them is gone.
    auto Result = std::make_shared<TResult>();
    RunOnWorker(
        AOwner, [Result] { Result->Code = ReservePortsElevated(Result->Declined, &Result->Why); },
        [Result, ADone = std::move(ADone)] { ADone(Result->Code, Result->Declined, Result->Why); });
}
