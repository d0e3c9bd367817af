// Stations beyond the broadcast's reach: the remote-station list announced to directly, paced
// address sweeps, the address queries the Remote Stations tab asks, and the adapter choice.

#include "net/UChatCore.h"

#include "net/UAddressSweep.h"
#include "net/UNetInfo.h"

#include <cmath>

namespace {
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
    return FSweep->StartRange(AFrom, ATo, AReason);
}

bool TChatEngine::StartAddressScanGrid(const QString &ABasePrefix, int AOctet3From, int AOctet3To, int AOctet4From,
                                       int AOctet4To, QString &AReason)
{
    return FSweep->StartGrid(ABasePrefix, AOctet3From, AOctet3To, AOctet4From, AOctet4To, AReason);
}

void TChatEngine::StopAddressScan()
{
    FSweep->Stop();
}

bool TChatEngine::ScanActive() const
{
    return FSweep->Active();
}

TSweepEnv TChatEngine::SweepEnv()
{
    TSweepEnv Env;
    Env.TickMs = FTimings.ScanMs;
    Env.Log = [this](const QString &AText) { DoStatus(AText); };
    Env.Announcement = [this] { return BuildAnnouncement(false, 0); };
    Env.Send = [this](const QString &AText, const QString &AIP) { SendDatagramTo(AText, AIP); };
    Env.Progress = [this](int ASent, int ATotal, bool ADone) {
        if (OnScanProgress)
            OnScanProgress(ASent, ATotal, ADone);
    };
    return Env;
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
    FBinding.SetBindIP(AIP);
    DoStatus(AIP.isEmpty() ? QString("Network adapter set to Automatic (all adapters)")
                           : "Network adapter set to " + AIP);
    OpenListeners();
    FPeerTable.Clear();
    DoPeerListChanged();  // stations heard on the old adapter must be heard again
    BroadcastTick();
}
