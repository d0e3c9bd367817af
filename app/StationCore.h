#pragma once
// StationCore: the owner of one running station, without any window, and the one place where
// the start-up order is written. Start makes (or moves) the data folder, loads the identity key,
// makes the first temporary key, loads the trust store and the replay guard, reads the settings,
// opens the message database (and writes the log lines kept until then), creates the chat engine
// with its events and the subsystem centres of its list (whose command words become rows of the
// engine's dispatch table), hands it the networks, starts it and gives it the adapter, the
// remote stations and the discovery fallback's station list, then purges by the retention
// settings; Shutdown undoes it in reverse. The main window and the headless test station are
// its clients: they hear it through the On... events (all on the main thread) and answer its
// questions, such as a changed identity key, through methods.

#include "app/UAppLog.h"
#include "assist/UQuarnOut.h"  // remote assistance
#include "assist/UQuarnSender.h"
#include "app/UNetworkSetup.h"
#include "app/URetentionPurge.h"
#include "app/USettingsDlg.h"
#include "chat/UConversationCore.h"
#include "net/UCentre.h"
#include "net/UChatCore.h"
#include "net/UPeerTrust.h"
#include "share/UFileShare.h"
#include "tasks/UTaskCenter.h"
#include "mapobjects/UMapObjects.h"  // map objects
#include "df/UDfCenter.h"
#include "link/UKelvorLink.h"
#include "link/ULinkBridge.h"
#include "tools/UClockAlign.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

class QTimer;
class TChatDataStore;
class TGpsService;

// What a station is started with. The program sets UseStoredSettings: the data folder, the
// identity, the settings, the adapter, the networks and the lists then come from what this user
// has stored. The test station gives them on its command line instead.
struct TStationStart
{
    bool UseStoredSettings = false;
    QString ProgramDir;          // holds the installed station list (UseStoredSettings)
    QString DataDir;             // made when missing; empty with UseStoredSettings: the user's
    QString Name;                // display name
    QString Guid;                // empty: the engine makes one
    QStringList Passphrases;     // one per passphrase slot; blank slots count as empty
    int BlockedSlots = 0;        // stored passphrases that could not be read
    QString AdapterIP;           // the chosen adapter's address; empty: every adapter
    QStringList RemoteStations;  // addresses announced to directly
    QStringList FallbackAddresses;  // the installed station list, asked by the discovery fallback
    TChatTimings Timings;
    // The send-rate cap, as the link settings give it: on for a radio link, at LinkUsePercent
    // of LinkKBs; off on a fast network.
    bool LinkIsRadio = false;
    int LinkKBs = 300;
    int LinkUsePercent = 80;
    int AnnounceIntervalSec = 0;  // 0: the settings' broadcast interval
    TTaskTimings TaskTimings;     // the task outbox's resend timing
    TMapObjTimings ObjTimings;    // map objects: the outbox's tick and resend, proposal expiry
    TDfTimings DfTimings;         // direction finding: its four timers and the SECURITY window
    TConvTimings ConvTimings;     // conversations: messages without a receipt sent again
};

class StationCore : public QObject
{
    Q_OBJECT

public:
    explicit StationCore(QObject *AParent = nullptr);
    ~StationCore() override;  // Shutdown

    // Runs the start-up. False with the reason only when the station cannot run at all (no data
    // folder, no engine); missing keys and the like are logged and the start goes on.
    bool Start(const TStationStart &AStart, QString &AWhy);
    // Logs the closing line, stops and frees the engine, and lets the keys go. Safe to repeat.
    void Shutdown();

    bool Running() const { return FEngine != nullptr; }
    TChatDataStore *Store() const { return FStore.get(); }  // null before Start and after Shutdown
    QString DbState() const { return FDbState; }
    const TAppSettings &Settings() const { return FSettings; }
    TAppLog &AppLog() { return FAppLog; }
    TChatEngine *Engine() const { return FEngine.get(); }  // null before Start and after Shutdown
    // The conversations; null before Start, after Shutdown and without a message database.
    TConversationCore *Conversations() const { return FConversations.get(); }
    // The file share; null before Start, after Shutdown and when its folders cannot be made.
    TFileShare *FileShare() const { return Centre<TFileShare>(); }
    // The task centre; null before Start, after Shutdown and without a message database.
    TTaskCenter *Tasks() const { return Centre<TTaskCenter>(); }
    // The GPS service (its preferences from the settings with UseStoredSettings); null before
    // Start and after Shutdown.
    TGpsService *Gps() const { return FGps.get(); }
    // Map objects: the map-object centre; null before Start, after Shutdown and without a
    // message database.
    TMapObjectCenter *MapObjects() const { return Centre<TMapObjectCenter>(); }
    // The direction-finding centre (its settings from the stored ones with UseStoredSettings,
    // else the defaults); null before Start and after Shutdown.
    TDfCenter *Df() const { return Centre<TDfCenter>(); }
    // The companion link (its settings from the stored ones with UseStoredSettings, else in
    // memory only); null before Start, after Shutdown and on any port but the normal one.
    TKelvorLink *Link() const { return FLink.get(); }
    // The link's side of the conversations (the Speech to text chat, DF suggestions, forwarding),
    // holding the link when there is one; null before Start, after Shutdown and without a
    // message database.
    TLinkBridge *LinkBridge() const { return FLinkBridge.get(); }
    // Clock and time-zone alignment to the admin station; it hears TIMESYNC before the owner
    // does. Null before Start and after Shutdown. The owner sets its boxes (ShowInfo, ...).
    TClockAlign *ClockAlign() const { return FClockAlign.get(); }
    // Remote assistance; null before Start and after Shutdown. Any thread: a caller holds its
    // own reference for as long as it uses it.
    std::shared_ptr<TQuarnOut> QuarnOut() const;
    // After an Apply: the standing answers (each limited to 0..2), then whether the station
    // announces that it takes requests; a change of that is logged.
    void SetQuarnAnswers(int AView, int AControl);
    void ApplyQuarnGating();
    // The clipboard that served sessions read and write (the window's); none until set. Taken
    // by each session at its start.
    void SetQuarnClipboard(std::function<quint32()> ASequence, std::function<bool(QString &AText)> AGet,
                           std::function<void(const QString &AText)> ASet);
    // The lock screen's state (the window's, or a test station's), main thread: while locked,
    // remote assistance gives no session; a request waits behind the lock.
    void SetScreenLocked(bool ALocked);
    bool ScreenLocked() const { return FScreenLocked; }
    QString DataDir() const { return FDataDir; }
    QString AdapterIP() const { return FAdapterIP; }  // the adapter bound to; empty: every one
    // The ids of the networks in use, one per passphrase slot (empty for a blank or repeated one).
    QStringList NetworkIds() const { return FNetworkIds; }
    // The networks of the stored settings: ids with their names, in the same order.
    const TStationNetworks &Networks() const { return FNetworks; }
    // The settings in force; the Settings tab's Apply replaces them (and saves and applies them).
    TAppSettings &AppliedSettings() { return FSettings; }
    // After an Apply changed them: hands these passphrases and names to the engine again.
    void ApplyNetworkSettings(const TAppSettings &ASettings);
    // After an Apply changed the retention values: purges by the settings in force at once.
    void PurgeOldData();

    // The operator's answer to a changed identity key (OnIdentityChanged). Accepting pins the
    // pending key; refusing keeps the old pin and refuses the new key for good (the refusal is
    // stored). The conversations' rows of that key follow. False with the reason when no change
    // of that station waits for an answer.
    bool AcceptKeyChange(const QString &AGuid, QString &AWhy);
    bool RefuseKeyChange(const QString &AGuid, QString &AWhy);
    QList<TPendingKeyChange> PendingKeyChanges() const;

    // Events, all on the main thread. Assign them before Start.
    TStatusEvent OnLog;  // start-up and closing lines and every line of the engine
    std::function<void()> OnMessagesDeleted;  // the retention purge deleted stored messages
    TPeerListChangedEvent OnPeerListChanged;
    TChatEngine::TIdentityChangedEvent OnIdentityChanged;
    TDuplicateIdentityEvent OnDuplicateIdentity;
    TNetBindEvent OnBindState;
    TScanProgressEvent OnScanProgress;
    TStageEvent OnStageChanged;
    // What other stations send.
    TChatLogEvent OnChatMessage;
    TEditEvent OnEdit;
    TDeleteEvent OnDelete;
    TReactEvent OnReact;
    TReadEvent OnRead;
    TDeliveredEvent OnDelivered;
    TTypingEvent OnTyping;
    TGroupNewEvent OnGroupNew;
    TGroupAddMemberEvent OnGroupAddMember;
    TGroupRemoveMemberEvent OnGroupRemoveMember;
    TGroupRenameEvent OnGroupRename;
    TGroupDeleteEvent OnGroupDelete;
    TGroupRequestEvent OnGroupRequest;
    TGroupHistoryRequestEvent OnGroupHistoryRequest;
    TColocateEvent OnColocate;
    TTimeSyncEvent OnTimeSync;
    TStationListEvent OnStationList;

private:
    // The centre of that class in the list; null when there is none.
    template <typename T>
    T *Centre() const
    {
        for (const std::shared_ptr<TCentre> &C : FCentres)
            if (T *Found = dynamic_cast<T *>(C.get()))
                return Found;
        return nullptr;
    }

    void Log(const QString &AText);
    void WireEngineEvents();
    void UnwireEngineEvents();
    QString StationName(const QString &AGuid) const;

    bool OpenDataFolder(const TStationStart &AStart, QString &ANote, QString &AWhy);
    void OpenStore();
    void ApplyNetworks(const TStationStart &AStart);
    void StartRetention();
    void CreateConversations(bool AUseStoredSettings, const TConvTimings &ATimings);
    void CreateCentres(const TStationStart &AStart);
    void CreateClockAlign(bool AUseStoredSettings);
    void StartLink(bool AUseStoredSettings);
    std::shared_ptr<TQuarnOut> MakeQuarnOut();

    QString FDataDir;
    QString FOldDataDir;
    QString FAdapterIP;
    QStringList FNetworkIds;
    TAppSettings FSettings;
    TAppLog FAppLog;
    std::unique_ptr<TChatDataStore> FStore;
    QString FDbState;
    TStationNetworks FNetworks;
    TRetentionPurge FRetention;
    QTimer *FRetentionTimer = nullptr;
    std::unique_ptr<TChatEngine> FEngine;
    std::unique_ptr<TConversationCore> FConversations;
    // In the order they were made, which is the order they hear of stations and shut down.
    // Remote assistance is shared with its serving calls, so the list shares its centres.
    std::vector<std::shared_ptr<TCentre>> FCentres;
    std::unique_ptr<TGpsService> FGps;
    std::unique_ptr<TKelvorLink> FLink;
    std::unique_ptr<TLinkBridge> FLinkBridge;
    std::unique_ptr<TClockAlign> FClockAlign;
    mutable std::mutex FQuarnLock;  // FQuarnOut, read on connection threads
    std::shared_ptr<TQuarnOut> FQuarnOut;
    // This computer's parts for served sessions; shared with TQuarnOut's serving calls, which
    // may outlive this object by the shutdown wait.
    struct TQuarnSeamBox
    {
        std::mutex Lock;
        TQuarnServeSeam Seam;
    };
    std::shared_ptr<TQuarnSeamBox> FQuarnSeam;
    TLinkGate FQuarnGate;
    bool FScreenLocked = false;
    bool FKeysLoaded = false;
    bool FSaveRemoteStations = false;  // merged station lists are stored (the program, not a test station)
};
