#include "app/StationCore.h"

#include "net/UBandwidth.h"
#include "net/UChatTypes.h"
#include "net/UCrypto.h"
#include "net/UForwardSecrecy.h"
#include "net/UIdentity.h"
#include "net/UReplayGuard.h"

#include <QDir>

#include <exception>
#include <utility>

StationCore::StationCore(QObject *AParent) : QObject(AParent) {}

StationCore::~StationCore()
{
    Shutdown();
}

void StationCore::Log(const QString &AText)
{
    if (OnLog)
        OnLog(AText);
}

bool StationCore::Start(const TStationStart &AStart, QString &AWhy)
{
    AWhy.clear();
    if (FEngine) {
        AWhy = "the station is running already";
        return false;
    }

    // Data folder.
    if (AStart.DataDir.trimmed().isEmpty() || !QDir().mkpath(AStart.DataDir)) {
        AWhy = "the data folder " + AStart.DataDir + " could not be made";
        return false;
    }
    FDataDir = QDir(AStart.DataDir).absolutePath();
    Log("=== Kelvor starting ===");
    // The settings migration, the log's database note, the computer name and the local
    // addresses come here once the shell has them.

    // Keys and stores before the engine: its first announcement is signed and carries the
    // temporary key, and its receiver pins and checks against the stores.
    QString Why;
    if (LoadOrCreateIdentity(FDataDir + "/identity.key", Why)) {
        Log("Identity fingerprint: " + IdentityFingerprint());
        if (!Why.isEmpty())  // made, but only in memory for this run
            Log(Why);
    } else {
        Log("Identity not available: " + Why);
    }
    if (InitForwardSecrecy(Why))
        Log(QString("Forward secrecy: temporary ECDH P-256 key made (in memory only, replaced every %1 minutes).")
                .arg(TempKeyLifeMs / 60000));
    else
        Log("SECURITY: forward secrecy is not available (" + Why +
            ") - nothing can be sent to or received from other stations.");
    FKeysLoaded = true;
    LoadTrustStore(FDataDir + "/trusted_identities.dat");
    LoadReplayStore(FDataDir + "/replay_guard.dat");
    // The settings and the message database open here once they exist; until then the start
    // gives the one setting that the engine's writers already obey.
    SetSendCap(AStart.LinkIsRadio, AStart.LinkKBs, AStart.LinkUsePercent);

    // The engine and its events.
    try {
        FEngine = std::make_unique<TChatEngine>(AStart.Name, FDataDir + "/ReceivedFiles", AStart.Guid, DataPort(),
                                                AStart.Timings);
    } catch (const std::exception &E) {
        AWhy = "the chat engine could not be made: " + QString::fromUtf8(E.what());
        Log("Chat engine not available: " + QString::fromUtf8(E.what()));
        return false;
    }
    WireEngineEvents();
    // The file share, the task, map-object and direction-finding centres are created here.

    // A saved adapter that has gone (a restart without DHCP) never blocks the start.
    QString Adapter = AStart.AdapterIP.trimmed();
    if (!Adapter.isEmpty() && !CanBindUdp(Adapter)) {
        Log("Saved network adapter " + Adapter +
            " is not present on this computer - falling back to Automatic (all adapters)");
        Adapter.clear();
    }

    // Networks before Start, so that not one datagram leaves unsealed.
    QStringList Slots;
    for (const QString &Passphrase : AStart.Passphrases)
        Slots << Passphrase.trimmed();
    FNetworkIds = FEngine->SetNetworkPassphrases(Slots, AStart.BlockedSlots);

    FEngine->Start();
    // Resuming interrupted downloads of the file share comes here.
    if (!Adapter.isEmpty())
        FEngine->SetNetworkAdapter(Adapter);
    if (!AStart.RemoteStations.isEmpty()) {
        FEngine->SetRemoteStations(AStart.RemoteStations);
        Log(QString("Remote stations: %1 address(es) loaded.").arg(AStart.RemoteStations.size()));
    }
    // The discovery fallback's station list comes here.

    Log("Identity: " + FEngine->MyName() + "  (Guid " + FEngine->MyGuid() + ")");
    Log(QString("Listening on TCP port %1, discovery UDP port %2").arg(FEngine->TcpPort()).arg(DiscoveryPort()));
    if (!PortSwitchNote().isEmpty())
        Log(PortSwitchNote());
    Log("Encryption engine: " + CryptoDescription());
    // Remote assistance, the companion link and the GPS reader start here.
    return true;
}

namespace {
// An engine event that hands its arguments on to the owner's event of the same type, when that
// is assigned at the moment of the call; a forwarded command nobody takes counts as not taken.
template <typename TEvent>
TEvent Forwarder(const TEvent &AOwn)
{
    return [&AOwn](auto &&...AArgs) {
        if (AOwn)
            return AOwn(std::forward<decltype(AArgs)>(AArgs)...);
        return decltype(AOwn(std::forward<decltype(AArgs)>(AArgs)...))();
    };
}

// Every engine event raised on the main thread that StationCore passes on unchanged, as
// (engine's, own) pairs, so that wiring and unwiring list the same events.
template <typename TVisit>
void ForEachForwardedEvent(TChatEngine &AEngine, StationCore &ACore, TVisit AVisit)
{
    AVisit(AEngine.OnPeerListChanged, ACore.OnPeerListChanged);
    AVisit(AEngine.OnIdentityChanged, ACore.OnIdentityChanged);
    AVisit(AEngine.OnDuplicateIdentity, ACore.OnDuplicateIdentity);
    AVisit(AEngine.OnBindState, ACore.OnBindState);
    AVisit(AEngine.OnScanProgress, ACore.OnScanProgress);
    AVisit(AEngine.OnStageChanged, ACore.OnStageChanged);
    AVisit(AEngine.OnChatMessage, ACore.OnChatMessage);
    AVisit(AEngine.OnEdit, ACore.OnEdit);
    AVisit(AEngine.OnDelete, ACore.OnDelete);
    AVisit(AEngine.OnReact, ACore.OnReact);
    AVisit(AEngine.OnRead, ACore.OnRead);
    AVisit(AEngine.OnDelivered, ACore.OnDelivered);
    AVisit(AEngine.OnTyping, ACore.OnTyping);
    AVisit(AEngine.OnGroupNew, ACore.OnGroupNew);
    AVisit(AEngine.OnGroupAddMember, ACore.OnGroupAddMember);
    AVisit(AEngine.OnGroupRemoveMember, ACore.OnGroupRemoveMember);
    AVisit(AEngine.OnGroupRename, ACore.OnGroupRename);
    AVisit(AEngine.OnGroupDelete, ACore.OnGroupDelete);
    AVisit(AEngine.OnGroupRequest, ACore.OnGroupRequest);
    AVisit(AEngine.OnGroupHistoryRequest, ACore.OnGroupHistoryRequest);
    AVisit(AEngine.OnColocate, ACore.OnColocate);
    AVisit(AEngine.OnTimeSync, ACore.OnTimeSync);
    AVisit(AEngine.OnStationList, ACore.OnStationList);
}
}  // namespace

void StationCore::WireEngineEvents()
{
    FEngine->OnStatus = [this](const QString &S) { Log(S); };
    ForEachForwardedEvent(*FEngine, *this,
                          [](auto &AEngineEvent, const auto &AOwn) { AEngineEvent = Forwarder(AOwn); });
    // Called on connection threads: it stays assigned until the engine is gone, because Stop is
    // what waits for those threads.
    FEngine->OnExtraCommand = Forwarder(OnExtraCommand);
}

void StationCore::UnwireEngineEvents()
{
    FEngine->OnStatus = nullptr;
    ForEachForwardedEvent(*FEngine, *this, [](auto &AEngineEvent, const auto &) { AEngineEvent = nullptr; });
}

void StationCore::Shutdown()
{
    if (!FEngine && !FKeysLoaded)
        return;
    Log("=== Kelvor closing ===");
    if (FEngine) {
        // The centres that use the engine shut down here, before it.
        // Events first: nothing reaches the owner while the engine goes; closures the engine
        // still has queued die with it.
        UnwireEngineEvents();
        FEngine->Stop();
        FEngine.reset();
    }
    // The trust store and the replay guard write as they go; the keys leave memory last.
    if (FKeysLoaded) {
        FreeTempKeys();
        FreeIdentity();
        FKeysLoaded = false;
    }
    FNetworkIds.clear();
}

QString StationCore::StationName(const QString &AGuid) const
{
    TPeerInfo Peer;
    if (FEngine && FEngine->TryGetPeer(AGuid, Peer) && !Peer.Name.isEmpty())
        return Peer.Name;
    return AGuid;
}

bool StationCore::AcceptKeyChange(const QString &AGuid, QString &AWhy)
{
    AWhy.clear();
    QByteArray NewKey;
    if (!TryGetPendingKey(AGuid, NewKey) || !::AcceptKeyChange(AGuid, NewKey)) {
        AWhy = "no identity key change of " + AGuid + " is waiting for an answer";
        return false;
    }
    Log("Identity key change for " + StationName(AGuid) + ": accepted by the operator; key " +
        KeyFingerprint(NewKey) + " is now pinned.");
    return true;
}

bool StationCore::RefuseKeyChange(const QString &AGuid, QString &AWhy)
{
    AWhy.clear();
    for (const TPendingKeyChange &Change : ::PendingKeyChanges()) {
        if (Change.Guid != AGuid)
            continue;
        ::RefuseKeyChange(Change.Guid, Change.OldKey, Change.NewKey);
        Log(QString("Identity key change for %1: CANCELLED by the operator. Its messages are not accepted this "
                    "session.")
                .arg(StationName(AGuid)));
        return true;
    }
    AWhy = "no identity key change of " + AGuid + " is waiting for an answer";
    return false;
}

QList<TPendingKeyChange> StationCore::PendingKeyChanges() const
{
    return ::PendingKeyChanges();
}
