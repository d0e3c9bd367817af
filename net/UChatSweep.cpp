// Stations beyond the broadcast's reach: the remote-station list announced to directly, paced
// address sweeps, the address queries the Remote Stations tab asks, and the adapter choice.

#include "net/UChatCore.h"

#include "net/UNetInfo.h"

#include <QTimer>

#include <cmath>

namespace {
constexpr int SweepBatch = 5;  // datagrams per sweep tick: a sweep must not crowd out messages

QString NotAnAddress(const QString &AText)
{
    return "\"" + AText + "\" is not an IPv4 address";
}

QString TooManyAddresses(qint64 ACount)
{
    return QString("that is %1 addresses; %2 is the most allowed in one sweep")
        .arg(ACount)
        .arg(TChatEngine::MaxScanAddresses);
}

// Whole seconds between two date-times, as the stations count them (milliseconds rounded first).
qint64 WholeSecondsBetween(TDateTime ANow, TDateTime AThen)
{
    constexpr double MsPerDay = 86400000.0;
    const qint64 Ms = std::llround(ANow * MsPerDay) - std::llround(AThen * MsPerDay);
    return (Ms < 0 ? -Ms : Ms) / 1000;
}
}  // namespace

void TChatEngine::SetRemoteStations(const QStringList &AAddresses)
{
    const QStringList Kept = TrimmedUniqueAddresses(AAddresses);
    {
        QMutexLocker Lock(&FLock);
        FRemoteStations = Kept;
    }
    DoStatus(QString("Remote stations: %1 address(es) will be announced to directly").arg(AAddresses.size()));
    BroadcastTick();
}

QStringList TChatEngine::GetRemoteStations() const
{
    QMutexLocker Lock(&FLock);
    return FRemoteStations;
}

bool TChatEngine::StartAddressScan(const QString &AFrom, const QString &ATo, QString &AReason)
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
    if (Count > MaxScanAddresses) {
        AReason = TooManyAddresses(Count);
        return false;
    }
    FScanList.clear();
    FScanList.reserve(static_cast<int>(Count));
    for (qint64 Address = From; Address <= To; ++Address)
        FScanList.append(static_cast<quint32>(Address));
    BeginSweep(QString("Address sweep started: %1 to %2 (%3 addresses)").arg(AFrom, ATo, QString::number(Count)));
    return true;
}

bool TChatEngine::StartAddressScanGrid(const QString &ABasePrefix, int AOctet3From, int AOctet3To, int AOctet4From,
                                       int AOctet4To, QString &AReason)
{
    AReason.clear();
    if (FScanActive) {
        AReason = "a sweep is already running";
        return false;
    }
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
    const int Count = (AOctet3To - AOctet3From + 1) * (AOctet4To - AOctet4From + 1);  // at most 65536
    if (Count > MaxScanAddresses) {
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
    BeginSweep(QString("Grid sweep started: %1{%2..%3}.{%4..%5} (%6 addresses)")
                   .arg(ABasePrefix, QString::number(AOctet3From), QString::number(AOctet3To),
                        QString::number(AOctet4From), QString::number(AOctet4To), QString::number(Count)));
    return true;
}

void TChatEngine::BeginSweep(const QString &AMessage)
{
    FScanIndex = 0;
    FScanSent = 0;
    FScanTotal = FScanList.size();
    FScanActive = true;
    if (FScanTimer) {
        FScanTimer->setInterval(FTimings.ScanMs);
        FScanTimer->start();
    }
    DoStatus(AMessage);
}

void TChatEngine::SweepTick()
{
    if (!FScanActive)  // a tick already queued when the sweep was stopped
        return;
    // The sweep ends on the first tick that finds nothing left to send, so the last batch is
    // always followed by one more tick that reports the end.
    const bool Done = FScanIndex >= FScanList.size();
    if (!Done) {
        try {
            const QString Announcement = BuildAnnouncement(false, 0);
            for (int I = 0; I < SweepBatch && FScanIndex < FScanList.size(); ++I) {
                SendDatagramTo(Announcement, FormatIPv4(FScanList[FScanIndex]));  // errors ignored
                ++FScanSent;
                ++FScanIndex;
            }
        } catch (const std::exception &E) {
            // Without an announcement nothing can be sent: end the sweep rather than spin.
            DoStatus(QString("Address sweep: the announcement could not be made: %1").arg(QString::fromUtf8(E.what())));
            StopAddressScan();
            return;
        }
    } else {
        if (FScanTimer)
            FScanTimer->stop();
        FScanActive = false;
        DoStatus(QString("Address sweep finished: %1 addresses probed").arg(FScanSent));
    }
    if (OnScanProgress)
        OnScanProgress(FScanSent, FScanTotal, Done);
}

void TChatEngine::StopAddressScan()
{
    if (!FScanActive)
        return;
    if (FScanTimer)
        FScanTimer->stop();
    FScanActive = false;
    DoStatus(QString("Address sweep stopped after %1 of %2 addresses").arg(FScanSent).arg(FScanTotal));
    if (OnScanProgress)
        OnScanProgress(FScanSent, FScanTotal, true);
}

QString TChatEngine::GuidAtAddress(const QString &AIP) const
{
    TPeerInfo Peer;
    return TryGetPeerAtAddress(AIP, Peer) ? Peer.Guid : QString();
}

bool TChatEngine::TryGetPeerAtAddress(const QString &AIP, TPeerInfo &APeer) const
{
    const QString Address = AIP.trimmed();
    if (!Address.isEmpty() && FPeerTable.TryGetAtAddress(Address, APeer))
        return true;
    APeer = TPeerInfo();
    APeer.LatencyMs = 0;  // an empty record, as TryGetPeer gives
    return false;
}

bool TChatEngine::IsOwnAddress(const QString &AIP) const
{
    const QString Address = AIP.trimmed();
    if (Address.isEmpty())
        return false;
    // The adapter list leaves loopback out, yet 127.x is this computer too.
    quint32 Number = 0;
    if (ParseIPv4(Address, Number) && (Number >> 24) == 127)
        return true;
    for (const TNetAdapterInfo &Adapter : GetNetAdapters())
        if (Adapter.IP.compare(Address, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool TChatEngine::ShouldListAddress(const QString &AIP, const QStringList &AExisting) const
{
    const QString Address = AIP.trimmed();
    if (Address.isEmpty() || AExisting.contains(Address, Qt::CaseInsensitive) || IsOwnAddress(Address))
        return false;
    TPeerInfo Peer;
    if (!TryGetPeerAtAddress(Address, Peer))
        return true;
    if (PeerHeardByBroadcast(Peer))  // broadcasts already link the two stations
        return false;
    if (Peer.Guid.isEmpty())
        return true;
    // The same station listed under another address.
    for (const QString &Existing : AExisting) {
        const QString Guid = GuidAtAddress(Existing);
        if (!Guid.isEmpty() && Guid.compare(Peer.Guid, Qt::CaseInsensitive) == 0)
            return false;
    }
    return true;
}

bool TChatEngine::PeerHeardByBroadcast(const TPeerInfo &APeer) const
{
    if (APeer.LastBroadcastAt == 0)
        return false;
    return WholeSecondsBetween(NowDateTime(), APeer.LastBroadcastAt) < FTimings.BroadcastHeardSec;
}

void TChatEngine::SetNetworkAdapter(const QString &AIP)
{
    FBindIP = AIP;
    DoStatus(AIP.isEmpty() ? QString("Network adapter set to Automatic (all adapters)")
                           : "Network adapter set to " + AIP);
    OpenListeners();
    FPeerTable.Clear();
    DoPeerListChanged();  // stations heard on the old adapter must be heard again
    BroadcastTick();
}
