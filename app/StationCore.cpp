#include "app/StationCore.h"

#include "app/UClockSync.h"
#include "app/UCmdLine.h"
#include "app/UDatabaseOpen.h"
#include "app/UGpsPrefs.h"
#include "app/UStationImport.h"
#include "app/UStoredState.h"
#include "platform/USettingsStore.h"
#include "chat/UDataStore.h"
#include "map/UGpsService.h"

#include "net/UBandwidth.h"
#include "net/UChatTypes.h"
#include "net/UCrypto.h"
#include "net/UForwardSecrecy.h"
#include "net/UIdentity.h"
#include "net/UReplayGuard.h"
#include "platform/datafiles.h"
#include "platform/systemclock.h"
#include "platform/timezones.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QTimer>

#include <exception>
#include <functional>
#include <utility>

namespace {
constexpr int RetentionTimerMs = 3600000;  // the retention purge looks at the day every hour
}  // namespace

StationCore::StationCore(QObject *AParent) : QObject(AParent)
{
    // Every line of the log, also those the log itself writes, reaches the owner.
    FAppLog.OnLine = [this](const QString &ALine) {
        if (OnLog)
            OnLog(ALine);
    };
}

StationCore::~StationCore()
{
    Shutdown();
}

void StationCore::Log(const QString &AText)
{
    FAppLog.AddLog(AText);
}

bool StationCore::OpenDataFolder(const TStationStart &AStart, QString &ANote, QString &AWhy)
{
    QString Folder = AStart.DataDir.trimmed();
    FOldDataDir.clear();
    if (Folder.isEmpty() && AStart.UseStoredSettings) {
        // The folder of the program's earlier name is moved once, when only it exists.
        Folder = DataFolderPath();
        FOldDataDir = OldDataFolderPath();
        if (QDir(FOldDataDir).exists() && !QDir(Folder).exists()) {
            if (QDir().rename(FOldDataDir, Folder)) {
                ANote = "Data folder moved from " + FOldDataDir + " to " + Folder + ".";
            } else {
                ANote = "Data folder could not be moved from " + FOldDataDir +
                        " (the folder could not be renamed) - still using it this time.";
                Folder = FOldDataDir;
            }
        }
    }
    if (Folder.isEmpty() || !QDir().mkpath(Folder)) {
        AWhy = "the data folder " + Folder + " could not be made";
        return false;
    }
    FDataDir = QDir(Folder).absolutePath();
    return true;
}

void StationCore::OpenStore()
{
    const QString DbFile = DataFilePath(FDataDir, MessageDatabaseFile);
    try {
        TDatabaseOpening Opening = OpenDatabase(DbFile, FDataDir, [this](const QString &AText) { Log(AText); });
        FStore = std::move(Opening.Store);
        FDbState = Opening.State;
    } catch (const std::exception &E) {
        // Not even a database in memory: the log stays on screen only.
        FDbState = "not available";
        Log("SECURITY: no message database at all (" + QString::fromUtf8(E.what()) + ") - NOTHING IS STORED.");
    }
    FAppLog.FlushPendingLog(FStore.get(), FDataDir);
    Log("SQL database: " + DbFile + " (" + FDbState + ")");

    // Stored paths of received files follow a moved data folder.
    if (FStore && !FOldDataDir.isEmpty() && FDataDir != FOldDataDir) {
        try {
            const int Changed = FStore->RebaseFilePaths(FOldDataDir + "/", FDataDir + "/");
            if (Changed > 0)
                Log(QString("File links updated to the new data folder: %1 message(s).").arg(Changed));
        } catch (const std::exception &E) {
            Log("File links could not be updated to the new data folder: " + QString::fromUtf8(E.what()));
        }
    }
}

void StationCore::ApplyNetworks(const TStationStart &AStart)
{
    if (AStart.UseStoredSettings) {
        ApplyNetworkSettings(FSettings);
        return;
    }
    QStringList Slots;
    for (const QString &Passphrase : AStart.Passphrases)
        Slots << Passphrase.trimmed();
    FNetworkIds = FEngine->SetNetworkPassphrases(Slots, AStart.BlockedSlots);
    if (FConversations)
        FConversations->SetNetIds(FNetworkIds);
}

void StationCore::ApplyNetworkSettings(const TAppSettings &ASettings)
{
    if (!FEngine)
        return;
    FNetworks.ApplyNetworks(*FEngine, ASettings, [this](const QString &AText) { Log(AText); });
    FNetworkIds = FNetworks.NetIds();
    if (FConversations)
        FConversations->SetNetIds(FNetworkIds);
}

void StationCore::CreateConversations(bool AUseStoredSettings, const TConvTimings &ATimings)
{
    if (!FStore)
        return;
    TConvEnvironment Env;
    Env.LateThresholdSec = FSettings.LateThresholdSec;
    Env.Timings = ATimings;
    Env.RoomTitle = [this](const QString &AKey) { return FNetworks.RoomTitle(AKey); };
    Env.SharedNetworkNames = [this](const TPeerInfo &APeer) { return FNetworks.SharedNetworkNames(APeer); };
    Env.LocalAddresses = [] { return LocalIPv4Addresses(); };
    const TStatusEvent LogLine = [this](const QString &AText) { Log(AText); };
    // The test station keeps what it was started with: nothing of it reaches the stored settings.
    if (AUseStoredSettings)
        Env.SaveDisplayName = [](const QString &AName) { SaveDisplayName(AName); };
    Env.IsStationListFile = [LogLine](const QString &APath, const QString &ASender) {
        return IsStationListFile(APath, ASender, LogLine);
    };
    Env.ImportStationList = [this, LogLine, AUseStoredSettings](const QString &APath, const QString &ASender,
                                                                QString &ASummary) {
        return ImportStationList(*FEngine, APath, ASender, AUseStoredSettings, ASummary, LogLine);
    };
    Env.ReadAdminAnswer = [](const QString &AGuid) { return LoadAdminAnswer(AGuid); };
    Env.WriteAdminAnswer = [](const QString &AGuid, bool AYes) { SaveAdminAnswer(AGuid, AYes); };
    Env.ReadOfficeHolder = [](const QString &ANetId) { return LoadOfficeHolder(ANetId); };  // map objects
    Env.WriteOfficeHolder = [](const QString &ANetId, const QString &AGuid) { SaveOfficeHolder(ANetId, AGuid); };
    Env.SendLimits = [this] {
        return TFileSendLimits{FSettings.ProgressThresholdMB, FSettings.LinkIsRadio, FSettings.LinkKBs,
                               FSettings.LinkUsePercent, FSettings.ShareMaxMB};
    };
    Env.PositionCardDir = DataFilePath(FDataDir, PositionCardsFolder);
    Env.ResendSettings = [this] { return TResendSettings{FSettings.ResendMaxAgeMin, FSettings.AutoResendOfflineMin}; };
    Env.AcceptKeyChange = [this](const QString &AGuid, QString &AWhy) { return AcceptKeyChange(AGuid, AWhy); };
    Env.RefuseKeyChange = [this](const QString &AGuid, QString &AWhy) { return RefuseKeyChange(AGuid, AWhy); };
    Env.SaveMyGuid = [](const QString &AGuid) { SaveMyGuid(AGuid); };
    Env.SameComputerAsked = [](const QString &AGuid) { return SameComputerAsked(AGuid); };
    Env.WriteSameComputerAnswer = [](const QString &AGuid, bool AYes) { SaveSameComputerAnswer(AGuid, AYes); };
    FConversations = std::make_unique<TConversationCore>(*FStore, *FEngine, std::move(Env));
    FConversations->OnLog = LogLine;
}

void StationCore::PurgeOldData()
{
    FRetention.Settings = TRetentionSettings{FSettings.RetainMsgDays, FSettings.KeepPinned, FSettings.RetainFilesDays,
                                             FSettings.RetainLogDays, FSettings.RetainTasksDays};
    FRetention.Folders = TRetentionFolders{FSettings.DownloadDir, DataFilePath(FDataDir, ReceivedFilesFolder),
                                           FileShare() ? FileShare()->NetworkDir() : QString()};
    FRetention.OnLog = [this](const QString &AText) { Log(AText); };
    FRetention.OnMessagesDeleted = [this] {
        if (OnMessagesDeleted)
            OnMessagesDeleted();
    };
    FRetention.OnCheckLocalCopies = [this] {
        if (TFileShare *Share = FileShare())
            Share->CheckLocalCopies();
    };
    if (Tasks())
        FRetention.OnDeleteOldTasks = [this](TDateTime ACutoff) {
            TTaskCenter *Centre = Tasks();
            return Centre ? Centre->DeleteOlderThan(ACutoff) : 0;
        };
    else
        FRetention.OnDeleteOldTasks = nullptr;
    FRetention.PurgeOldData(FStore.get(), LocalNow());
}

void StationCore::StartRetention()
{
    PurgeOldData();
    if (!FRetentionTimer) {
        FRetentionTimer = new QTimer(this);
        FRetentionTimer->setInterval(RetentionTimerMs);
        connect(FRetentionTimer, &QTimer::timeout, this, [this] {
            try {
                FRetention.RetentionTimerTick(FStore.get(), LocalNow());
            } catch (const std::exception &E) {
                Log("Error in the retention purge: " + QString::fromUtf8(E.what()));
            }
        });
    }
    FRetentionTimer->start();
}

// The companion link: served only by the copy on the normal discovery port, so a second copy on
// another port never takes the socket. Its texts are stored, asked about and forwarded in the
// conversations by the bridge, whose DF suggestions start FM tasks in the direction-finding
// centre; the bridge is there without the link too, for the rows stored earlier.
void StationCore::StartLink(bool AUseStoredSettings)
{
    if (FConversations) {
        TLinkDfEnvironment DfEnv;
        DfEnv.DfReady = [this] { return Df() != nullptr; };
        DfEnv.CreateDfTask = [this](const QString &AName, qint64 AFreqHz, qint64 ABwHz) {
            TDfCenter *Centre = Df();
            return Centre ? Centre->CreateTask(AName, AFreqHz, ABwHz, ddFM) : QString();
        };
        DfEnv.SelectDfTask = [this](const QString &AId) {
            if (TDfCenter *Centre = Df())
                Centre->SetSelectedTaskId(AId);
        };
        FLinkBridge = std::make_unique<TLinkBridge>(*FStore, *FConversations, std::move(DfEnv));
        FLinkBridge->OnLog = [this](const QString &S) { Log(S); };
    }
    if (DiscoveryPort() != 51500) {
        Log("Kelvor link: not started - this copy runs on another port (/port).");
        return;
    }
    FLink = std::make_unique<TKelvorLink>(AUseStoredSettings ? KelvorKey : QString());
    FLink->OnLog = [this](const QString &S) { Log(S); };
    if (FLinkBridge)
        FLinkBridge->SetLink(FLink.get());
    FLink->Start();
}

bool StationCore::Start(const TStationStart &AStart, QString &AWhy)
{
    AWhy.clear();
    if (FEngine) {
        AWhy = "the station is running already";
        return false;
    }

    // Data folder.
    QString FolderNote;
    if (!OpenDataFolder(AStart, FolderNote, AWhy))
        return false;
    Log("=== Kelvor starting ===");
    if (!FolderNote.isEmpty())
        Log(FolderNote);
    if (AStart.UseStoredSettings) {
        QString Line;
        if (MigrateOldRegistryKey(Line))
            Log(Line);
    }
    Log("Log: kept in the encrypted message database.");
    Log("Computer name: " + ComputerName());
    const QStringList Addresses = LocalIPv4Addresses();
    if (Addresses.isEmpty())
        Log("Local IP address: could not be determined");
    for (const QString &Address : Addresses)
        Log("Local IP address: " + Address);

    // Keys and stores before the engine: its first announcement is signed and carries the
    // temporary key, and its receiver pins and checks against the stores.
    QString Why;
    if (LoadOrCreateIdentity(DataFilePath(FDataDir, IdentityKeyFile), Why)) {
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
    LoadTrustStore(DataFilePath(FDataDir, TrustStoreFile));
    LoadReplayStore(DataFilePath(FDataDir, ReplayGuardFile));

    // Settings: the stored ones for the program; for the test station the defaults and the link
    // it was given.
    const QString DefaultDownloads = DataFilePath(FDataDir, ReceivedFilesFolder);
    if (AStart.UseStoredSettings) {
        QStringList Notes;
        FSettings = LoadAppSettings(KelvorKey, DefaultDownloads, &Notes);
        for (const QString &Note : Notes)
            Log(Note);
        ApplyAppSettings(FSettings);
    } else {
        FSettings = DefaultAppSettings(DefaultDownloads);
        FSettings.LinkIsRadio = AStart.LinkIsRadio;
        FSettings.LinkKBs = AStart.LinkKBs;
        FSettings.LinkUsePercent = AStart.LinkUsePercent;
        if (AStart.AnnounceIntervalSec > 0)
            FSettings.BroadcastIntervalSec = AStart.AnnounceIntervalSec;
        ApplyAppSettings(FSettings);
    }
    // A reception cut off when the program last ended (a crash, a kill, a power cut) left its
    // file under a temporary name, in the download folder or the default one.
    for (const QString &Folder : QStringList{FSettings.DownloadDir, DefaultDownloads}) {
        if (const int Removed = RemoveUnfinishedReceptions(Folder); Removed > 0)
            Log(QString("Received files: removed %1 unfinished file(s) left in %2 by a reception that was cut off.")
                    .arg(Removed)
                    .arg(Folder));
    }

    OpenStore();

    // The own identity and the adapter.
    QString Name = AStart.Name;
    QString Guid = AStart.Guid;
    QString Adapter = AStart.AdapterIP.trimmed();
    if (AStart.UseStoredSettings) {
        LoadOwnIdentity(Name, Guid);
        Adapter = LoadNetworkAdapter();
    }

    // The engine and its events.
    try {
        FEngine = std::make_unique<TChatEngine>(Name, FSettings.DownloadDir, Guid, DataPort(), AStart.Timings);
    } catch (const std::exception &E) {
        AWhy = "the chat engine could not be made: " + QString::fromUtf8(E.what());
        Log("Chat engine not available: " + QString::fromUtf8(E.what()));
        return false;
    }
    CreateConversations(AStart.UseStoredSettings, AStart.ConvTimings);
    FSaveRemoteStations = AStart.UseStoredSettings;
    CreateClockAlign(AStart.UseStoredSettings);
    WireEngineEvents();
    CreateCentres(AStart);
    FEngine->SetMyVersion(VersionNumberText());

    // A saved adapter that has gone (a restart without DHCP) never blocks the start.
    if (AStart.UseStoredSettings) {
        QString Line, Notice;
        if (CheckSavedAdapter(Adapter, Line, Notice))
            Log(Line);
    } else if (!Adapter.isEmpty() && !CanBindUdp(Adapter)) {
        Log("Saved network adapter " + Adapter +
            " is not present on this computer - falling back to Automatic (all adapters)");
        Adapter.clear();
    }

    // Networks before Start, so that not one datagram leaves unsealed.
    ApplyNetworks(AStart);

    FEngine->Start();
    if (TFileShare *Share = FileShare())
        Share->ResumeInterrupted();
    if (AStart.UseStoredSettings)
        FEngine->SetMyIcon(TPeerIcon(LoadMyIcon()));
    FAdapterIP = Adapter;
    if (!Adapter.isEmpty())
        FEngine->SetNetworkAdapter(Adapter);
    const QStringList Remotes = AStart.UseStoredSettings ? LoadRemoteStations() : AStart.RemoteStations;
    if (!Remotes.isEmpty()) {
        FEngine->SetRemoteStations(Remotes);
        Log(QString("Remote stations: %1 address(es) loaded.").arg(Remotes.size()));
    }
    QStringList Fallback = AStart.FallbackAddresses;
    if (AStart.UseStoredSettings) {
        QString Line;
        LoadDiscoveryFallbackList(AStart.ProgramDir, Fallback, Line);
        if (!Line.isEmpty())
            Log(Line);
    }
    if (!Fallback.isEmpty())
        FEngine->SetFallbackAddresses(Fallback);

    Log("Identity: " + FEngine->MyName() + "  (Guid " + FEngine->MyGuid() + ")");
    Log(QString("Listening on TCP port %1, discovery UDP port %2").arg(FEngine->TcpPort()).arg(DiscoveryPort()));
    if (!PortSwitchNote().isEmpty())
        Log(PortSwitchNote());
    Log("Encryption engine: " + CryptoDescription());
    // Remote assistance's announcement, the companion link and the GPS reader start here.
    if (const std::shared_ptr<TQuarnOut> Quarn = QuarnOut())
        FQuarnGate.GateQuarnOut(*FEngine, Quarn->AcceptsIncoming(), Quarn->WhyNot());  // the start is no change
    StartLink(AStart.UseStoredSettings);
    // ---- GPS: the service hands the receiver's positions to the engine; the program connects
    // at start when its preferences say so.
    FGps = std::make_unique<TGpsService>(FEngine.get());
    // Every fix also reaches direction finding; a window that follows the readings chains to
    // this handler.
    if (TDfCenter *Df = this->Df())
        FGps->OnReading = [Df](const TGpsFix &AFix) { Df->FeedGpsFix(AFix); };
    if (AStart.UseStoredSettings) {
        FGps->SetPrefsKey(NewGpsSettingsKey);
        FGps->LoadPrefs();
        if (FGps->AutoConnect() && !FGps->PortName().isEmpty()) {
            Log(QString("GPS: connecting to %1 at %2 baud (Settings > GPS / Maps).").arg(FGps->PortName()).arg(FGps->Baud()));
            FGps->StartIfWanted();
        }
    }
    // ---- end GPS

    if (FConversations) {
        FConversations->RefreshGroupList();
        FConversations->RefreshPeerList();
    }
    StartRetention();
    return true;
}

namespace {
// An engine event that hands its arguments on to the owner's event of the same type, when that
// is assigned at the moment of the call.
template <typename TEvent>
TEvent Forwarder(const TEvent &AOwn)
{
    return [&AOwn](auto &&...AArgs) {
        if (AOwn)
            return AOwn(std::forward<decltype(AArgs)>(AArgs)...);
        return decltype(AOwn(std::forward<decltype(AArgs)>(AArgs)...))();
    };
}

// An engine event that runs AFirst, then the owner's event of the same type when assigned.
template <typename TEvent, typename TFirst>
TEvent Chained(TFirst AFirst, const TEvent &AOwn)
{
    return [AFirst, &AOwn](const auto &...AArgs) {
        AFirst(AArgs...);
        if (AOwn)
            AOwn(AArgs...);
    };
}

// Adds AThen to an event after what it already runs (feature centres that each hear of the
// same conversation event).
template <typename... TArgs, typename TThen>
void AppendHandler(std::function<void(TArgs...)> &AEvent, TThen AThen)
{
    AEvent = [Before = std::move(AEvent), AThen](TArgs... AArgs) {
        if (Before)
            Before(AArgs...);
        AThen(AArgs...);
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
    if (TConversationCore *Conv = FConversations.get()) {
        // The conversations store and show first; the owner hears the event after them.
        // A station that appears reaches the centres through Conv->OnPeerAppeared (PeerAppeared
        // of each, in the list's order).
        FEngine->OnPeerListChanged = Chained([Conv] { Conv->EnginePeerListChanged(); }, OnPeerListChanged);
        FEngine->OnIdentityChanged =
            Chained([Conv](const auto &...A) { Conv->EngineIdentityChanged(A...); }, OnIdentityChanged);
        FEngine->OnDuplicateIdentity =
            Chained([Conv](const auto &...A) { Conv->EngineDuplicateIdentity(A...); }, OnDuplicateIdentity);
        FEngine->OnChatMessage = Chained(
            [Conv](const TIncomingChatMsg &AMsg, TMsgDirection) { Conv->EngineChatMessage(AMsg); }, OnChatMessage);
        FEngine->OnEdit = Chained([Conv](const auto &...A) { Conv->EngineEdit(A...); }, OnEdit);
        FEngine->OnDelete = Chained([Conv](const auto &...A) { Conv->EngineDelete(A...); }, OnDelete);
        FEngine->OnReact = Chained([Conv](const auto &...A) { Conv->EngineReact(A...); }, OnReact);
        FEngine->OnRead = Chained([Conv](const auto &...A) { Conv->EngineRead(A...); }, OnRead);
        FEngine->OnDelivered = Chained([Conv](const auto &...A) { Conv->EngineDelivered(A...); }, OnDelivered);
        FEngine->OnTyping = Chained([Conv](const auto &...A) { Conv->EngineTyping(A...); }, OnTyping);
        FEngine->OnColocate = Chained([Conv](const auto &...A) { Conv->EngineColocate(A...); }, OnColocate);
        FEngine->OnGroupNew = Chained([Conv](const auto &...A) { Conv->EngineGroupNew(A...); }, OnGroupNew);
        FEngine->OnGroupAddMember =
            Chained([Conv](const auto &...A) { Conv->EngineGroupAddMember(A...); }, OnGroupAddMember);
        FEngine->OnGroupRemoveMember =
            Chained([Conv](const auto &...A) { Conv->EngineGroupRemoveMember(A...); }, OnGroupRemoveMember);
        FEngine->OnGroupRename = Chained([Conv](const auto &...A) { Conv->EngineGroupRename(A...); }, OnGroupRename);
        FEngine->OnGroupDelete = Chained([Conv](const auto &...A) { Conv->EngineGroupDelete(A...); }, OnGroupDelete);
        FEngine->OnGroupRequest =
            Chained([Conv](const auto &...A) { Conv->EngineGroupRequest(A...); }, OnGroupRequest);
        FEngine->OnGroupHistoryRequest =
            Chained([Conv](const auto &...A) { Conv->EngineGroupHistoryRequest(A...); }, OnGroupHistoryRequest);
        // A received station list is merged here, so the window and the test station merge
        // alike; the owner hears of it afterwards (the tab follows the new list).
        FEngine->OnStationList = Chained(
            [this, Conv](const QString &AFrom, const QString &AFromName, const QStringList &AAddresses) {
                ReceiveStationList(
                    *FEngine, [Conv](const TPeerInfo &APeer) { return Conv->IsConfirmedAdmin(APeer); }, AFrom,
                    AFromName, AAddresses, FSaveRemoteStations, [this](const QString &AText) { Log(AText); });
            },
            OnStationList);
    }
    // Received messages are stored a group at a time; their receipts leave after its commit.
    if (TChatDataStore *Store = FStore.get()) {
        FEngine->OnStoreBegin = [Store] { Store->BeginGroup(); };
        FEngine->OnStoreCommit = [Store] {
            Store->CommitGroup();
            return true;
        };
    }
    // An admin's time sync is checked and carried out here first, for the window and the test
    // station alike; the owner hears the event after it.
    if (TClockAlign *Align = FClockAlign.get())
        FEngine->OnTimeSync = Chained([Align](const auto &...A) { Align->EngineTimeSync(A...); }, OnTimeSync);
}

namespace {
// A program started with a file clock ($KELVOR_CLOCK_FILE) stamps by that clock, so a test
// station reads the clock its service sets; the file is read at most every 100 ms. Likewise the
// computer's zone follows the test's localtime link ($KELVOR_LOCALTIME_FILE).
void FollowTestClockAndZone()
{
    if (!qEnvironmentVariableIsEmpty("KELVOR_CLOCK_FILE")) {
        constexpr qint64 UnixEpochInStampMs = 2209161600000;  // 1970-01-01 after 1899-12-30
        SetUtcNowSource([] {
            static QMutex Lock;
            static QElapsedTimer Since;
            static qint64 ShiftMs = 0;
            const qint64 Real = QDateTime::currentMSecsSinceEpoch();
            QMutexLocker Locker(&Lock);
            qint64 Ns = 0;
            if ((!Since.isValid() || Since.elapsed() >= 100) && SystemClock().Read(Ns)) {
                ShiftMs = Ns / 1000000 - QDateTime::currentMSecsSinceEpoch();
                Since.start();
            }
            return Real + ShiftMs + UnixEpochInStampMs;
        });
    }
    if (!qEnvironmentVariableIsEmpty("KELVOR_LOCALTIME_FILE"))
        SetSystemZoneSource([] { return ZoneOfLocaltimeLink(qEnvironmentVariable("KELVOR_LOCALTIME_FILE")); });
}
}  // namespace

void StationCore::CreateClockAlign(bool AUseStoredSettings)
{
    FollowTestClockAndZone();
    FClockAlign = std::make_unique<TClockAlign>(FEngine.get(), FConversations.get());
    FClockAlign->OnLog = [this](const QString &S) { Log(S); };
    FClockAlign->ZoneKey = [this] { return FSettings.ZoneKey; };
    FClockAlign->ZoneCheck = [this] { return FSettings.ZoneCheck; };
    FClockAlign->StoreZoneKey = [this, AUseStoredSettings](const QString &AKey) {
        FSettings.ZoneKey = AKey;
        QString Why;
        if (AUseStoredSettings && !SaveAppSettings(KelvorKey, FSettings, &Why) && !Why.isEmpty())
            Log("Settings could not be saved: " + Why);
    };
    FClockAlign->RunElevatedSetTime = [](qint64 AMs, bool &ADeclined) { return ::RunElevatedSetTime(AMs, ADeclined); };
}

// Remote assistance with the standing answers of the settings; the window gives it the
// consent question and its other callbacks.
std::shared_ptr<TQuarnOut> StationCore::MakeQuarnOut()
{
    auto Quarn = TQuarnOut::Create(FEngine.get(), this, TQuarnAnswer(qBound(0, FSettings.QuarnView, 2)),
                                   TQuarnAnswer(qBound(0, FSettings.QuarnControl, 2)));
    auto SeamBox = std::make_shared<TQuarnSeamBox>();
    SeamBox->Seam = TQuarnServeSeam::System();
    // The serving call holds its own reference to Quarn; a weak one here makes no cycle.
    std::weak_ptr<TQuarnOut> Weak = Quarn;
    Quarn->OnServe = [Weak, SeamBox](const TQuarnServed &ASession) {
        const std::shared_ptr<TQuarnOut> Self = Weak.lock();
        if (!Self)
            return;
        TQuarnServeSeam Seam;
        {
            std::lock_guard<std::mutex> Guard(SeamBox->Lock);
            Seam = SeamBox->Seam;
        }
        ServeQuarnSession(*Self, ASession, Seam);
    };
    Quarn->SetScreenLocked(FScreenLocked);
    {
        std::lock_guard<std::mutex> Guard(FQuarnLock);
        FQuarnOut = Quarn;
        FQuarnSeam = SeamBox;
    }
    return Quarn;
}

void StationCore::SetScreenLocked(bool ALocked)
{
    FScreenLocked = ALocked;
    if (const std::shared_ptr<TQuarnOut> Quarn = QuarnOut())
        Quarn->SetScreenLocked(ALocked);
}

std::shared_ptr<TQuarnOut> StationCore::QuarnOut() const
{
    std::lock_guard<std::mutex> Guard(FQuarnLock);
    return FQuarnOut;
}

void StationCore::SetQuarnClipboard(std::function<quint32()> ASequence, std::function<bool(QString &AText)> AGet,
                                    std::function<void(const QString &AText)> ASet)
{
    std::shared_ptr<TQuarnSeamBox> Box;
    {
        std::lock_guard<std::mutex> Guard(FQuarnLock);
        Box = FQuarnSeam;
    }
    if (!Box)
        return;
    std::lock_guard<std::mutex> Guard(Box->Lock);
    Box->Seam.ClipboardSeq = std::move(ASequence);
    Box->Seam.GetClipboard = std::move(AGet);
    Box->Seam.SetClipboard = std::move(ASet);
}

void StationCore::SetQuarnAnswers(int AView, int AControl)
{
    if (const std::shared_ptr<TQuarnOut> Quarn = QuarnOut())
        Quarn->SetAnswers(TQuarnAnswer(qBound(0, AView, 2)), TQuarnAnswer(qBound(0, AControl, 2)));
}

void StationCore::ApplyQuarnGating()
{
    const std::shared_ptr<TQuarnOut> Quarn = QuarnOut();
    if (!Quarn || !FEngine)
        return;
    const QString Line = FQuarnGate.GateQuarnOut(*FEngine, Quarn->AcceptsIncoming(), Quarn->WhyNot());
    if (!Line.isEmpty())
        Log(Line);
}

// The subsystem centres, in their order: the file share, the task centre and the map-object
// centre on the message database's connection, the direction-finding centre, then remote
// assistance. Each one made writes to the station's log, hears of stations that come online
// after those before it, and adds its command words to the engine's dispatch table.
void StationCore::CreateCentres(const TStationStart &AStart)
{
    TConversationCore *Conv = FConversations.get();
    struct TMaker
    {
        const char *Unavailable;  // the start of the log line when it cannot be made
        std::function<std::shared_ptr<TCentre>()> Make;  // null: none on this station
    };
    const TMaker Makers[] = {
        {"Shared files are not available: ",
         [this, Conv]() -> std::unique_ptr<TCentre> {
             auto Share = std::make_unique<TFileShare>(*FEngine, FDataDir);
             TFileShare *S = Share.get();
             SetNetworkNameResolver([this](const QString &AId) { return FNetworks.NetworkDisplayName(AId); });
             if (Conv) {
                 Conv->OnGroupUpdateBegin = [S] { S->BeginGroupUpdate(); };
                 Conv->OnGroupMembers = [S](const QString &AGroup, const QStringList &AGuids, bool AIAmOwner) {
                     S->SetGroupMembers(AGroup, AGuids, AIAmOwner);
                 };
             }
             return Share;
         }},
        {"Tasks are not available: ",
         [this, &AStart]() -> std::unique_ptr<TCentre> {
             if (!FStore)
                 return nullptr;
             return std::make_unique<TTaskCenter>(FEngine.get(), FStore->Connection(), AStart.TaskTimings);
         }},
        {"Map objects are not available: ",
         [this, &AStart, Conv]() -> std::unique_ptr<TCentre> {
             if (!FStore)
                 return nullptr;
             auto Objs = std::make_unique<TMapObjectCenter>(FEngine.get(), FStore->Connection(), AStart.ObjTimings);
             // Roles by name count only when bound to the station's pinned key.
             if (Conv)
                 Objs->RoleBound = [Conv](const QString &AGuid) { return Conv->HoldsBoundRole(AGuid); };
             return Objs;
         }},
        {"Direction finding is not available: ",
         [this, &AStart]() -> std::unique_ptr<TCentre> {
             // The program's DF settings live in its own key; a test station keeps the defaults
             // unless it runs on the stored settings, so stations sharing a home never share them.
             auto Df = std::make_unique<TDfCenter>(FEngine.get(), AStart.UseStoredSettings ? KelvorKey : QString(),
                                                   AStart.DfTimings);
             // Announced from the first datagram on: the engine has not started yet.
             FEngine->SetDfOn(true);
             return Df;
         }},
        {"Remote assistance is not available: ", [this]() -> std::shared_ptr<TCentre> { return MakeQuarnOut(); }},
    };
    for (const TMaker &Maker : Makers) {
        std::shared_ptr<TCentre> Made;
        try {
            Made = Maker.Make();
        } catch (const std::exception &E) {
            Log(QString::fromLatin1(Maker.Unavailable) + QString::fromUtf8(E.what()));
            continue;
        }
        if (!Made)
            continue;
        TCentre *Centre = Made.get();
        Centre->OnLog = [this](const QString &AText) { Log(AText); };
        if (Conv)
            AppendHandler(Conv->OnPeerAppeared, [Centre](const QString &AGuid) { Centre->PeerAppeared(AGuid); });
        QString Taken;
        if (!Centre->RegisterWords(*FEngine, Taken))
            Log("The command word " + Taken + " is in use already - its commands do not reach that centre.");
        FCentres.push_back(std::move(Made));
    }
}

void StationCore::UnwireEngineEvents()
{
    FEngine->OnStatus = nullptr;
    FEngine->OnStoreBegin = nullptr;
    FEngine->OnStoreCommit = nullptr;
    ForEachForwardedEvent(*FEngine, *this, [](auto &AEngineEvent, const auto &) { AEngineEvent = nullptr; });
}

void StationCore::Shutdown()
{
    if (!FEngine && !FKeysLoaded)
        return;
    if (FLinkBridge)
        FLinkBridge->StopLink();  // the DF question stops and posts are no longer taken
    if (FLink) {
        // The link goes first: no program is let in or heard while the station closes.
        FLink->Shutdown();
        FLink.reset();
    }
    // Remote assistance ends its sessions (waiting a little for them); a session still running
    // keeps its own reference until it ends.
    std::shared_ptr<TQuarnOut> Quarn;
    {
        std::lock_guard<std::mutex> Guard(FQuarnLock);
        Quarn.swap(FQuarnOut);
    }
    if (Quarn) {
        Quarn->Shutdown();
        Quarn->OnLog = nullptr;
        Quarn->OnAsk = nullptr;
        Quarn->OnAskWait = nullptr;
        Quarn->OnSession = nullptr;
        Quarn->OnInvited = nullptr;
    }
    Log("=== Kelvor closing ===");
    if (FEngine) {
        // The centres that use the engine shut down here, before it: nothing more is sent, and
        // what arrives is taken without acting.
        FGps.reset();  // GPS: the reader stops; nothing is announced any more
        if (TDfCenter *Df = this->Df())
            Df->OnLog = nullptr;  // direction finding writes nothing more while it closes
        for (const std::shared_ptr<TCentre> &Centre : FCentres)
            Centre->Shutdown();
        // What the engine has already taken is stored and receipted first, so no message is
        // left half taken. Only the engine's own queued events run here, nothing of the windows.
        FEngine->StopTakingMessages();
        QCoreApplication::sendPostedEvents(FEngine.get(), QEvent::MetaCall);
        // Then the events: nothing more reaches the owner while the engine goes; closures the
        // engine queues from now on die with it.
        UnwireEngineEvents();
        if (FConversations) {
            FConversations->OnPeerAppeared = nullptr;
            FConversations->OnGroupUpdateBegin = nullptr;
            FConversations->OnGroupMembers = nullptr;
        }
        SetNetworkNameResolver(nullptr);
        FClockAlign.reset();  // waits for a correction in flight, which then reports nothing
        FLinkBridge.reset();  // it works on the conversations
        FConversations.reset();
        FEngine->Stop();
        // The centres' rows (the file share's serving sessions among them) run on the engine's
        // connection threads, so the centres are freed once Stop has waited for those; their
        // queued work dies with them. The direction-finding centre goes after the engine: a
        // solve or a received message still queued finds its life token closed.
        std::shared_ptr<TCentre> DfCentre;
        for (std::shared_ptr<TCentre> &Centre : FCentres)
            if (dynamic_cast<TDfCenter *>(Centre.get()))
                DfCentre = std::move(Centre);
        FCentres.clear();
        FEngine.reset();
        DfCentre.reset();
    }
    if (FRetentionTimer)
        FRetentionTimer->stop();
    // The database goes after the engine and the centres that use it; later lines stay on screen.
    FAppLog.DetachStore();
    FStore.reset();
    // The replay guard writes as it goes, the trust store's writer is waited for; the keys
    // leave memory last.
    FlushTrustStore();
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
    if (FConversations)
        FConversations->KeyChangeAnswered(AGuid, KeyFingerprint(NewKey), true);
    return true;
}

bool StationCore::RefuseKeyChange(const QString &AGuid, QString &AWhy)
{
    AWhy.clear();
    for (const TPendingKeyChange &Change : ::PendingKeyChanges()) {
        if (Change.Guid != AGuid)
            continue;
        ::RefuseKeyChange(Change.Guid, Change.OldKey, Change.NewKey);
        // The refusal is stored with the trust store: it holds after a restart too.
        Log(QString("Identity key change for %1: REFUSED by the operator. Messages signed with key %2 are not "
                    "accepted, also after a restart.")
                .arg(StationName(AGuid), KeyFingerprint(Change.NewKey)));
        if (FConversations)
            FConversations->KeyChangeAnswered(AGuid, KeyFingerprint(Change.NewKey), false);
        return true;
    }
    AWhy = "no identity key change of " + AGuid + " is waiting for an answer";
    return false;
}

QList<TPendingKeyChange> StationCore::PendingKeyChanges() const
{
    return ::PendingKeyChanges();
}
