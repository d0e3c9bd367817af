#pragma once
// StationCore: the owner of one running station, without any window. Start makes the data
// folder, loads the identity key, makes the first temporary key, loads the trust store and the
// replay guard, creates the chat engine with its events, hands it the networks, starts it and
// gives it the adapter and the remote stations, in that order; Shutdown undoes it in reverse.
// The main window and the headless test station are its clients: they hear it through the
// On... events (all on the main thread) and answer its questions, such as a changed identity
// key, through methods.

#include "net/UChatCore.h"
#include "net/UPeerTrust.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

// What a station is started with; the window fills it from its settings, the test station from
// its command line.
struct TStationStart
{
    QString DataDir;             // made when missing
    QString Name;                // display name
    QString Guid;                // empty: the engine makes one
    QStringList Passphrases;     // one per passphrase slot; blank slots count as empty
    int BlockedSlots = 0;        // stored passphrases that could not be read
    QString AdapterIP;           // the chosen adapter's address; empty: every adapter
    QStringList RemoteStations;  // addresses announced to directly
    TChatTimings Timings;
    // The send-rate cap, as the link settings give it: on for a radio link, at LinkUsePercent
    // of LinkKBs; off on a fast network.
    bool LinkIsRadio = false;
    int LinkKBs = 300;
    int LinkUsePercent = 80;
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
    TChatEngine *Engine() const { return FEngine.get(); }  // null before Start and after Shutdown
    QString DataDir() const { return FDataDir; }
    // The ids of the networks in use, one per passphrase slot (empty for a blank or repeated one).
    QStringList NetworkIds() const { return FNetworkIds; }

    // The operator's answer to a changed identity key (OnIdentityChanged). Accepting pins the
    // pending key; refusing keeps the old pin and ignores the new key for this run. False with
    // the reason when no change of that station waits for an answer.
    bool AcceptKeyChange(const QString &AGuid, QString &AWhy);
    bool RefuseKeyChange(const QString &AGuid, QString &AWhy);
    QList<TPendingKeyChange> PendingKeyChanges() const;

    // Events; every one but OnExtraCommand runs on the main thread. Assign them before Start.
    TStatusEvent OnLog;  // start-up and closing lines and every line of the engine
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
    // An authenticated command the engine does not handle itself, on the connection's own
    // thread (the feature centres are offered it here once they exist).
    TChatEngine::TExtraCommandEvent OnExtraCommand;

private:
    void Log(const QString &AText);
    void WireEngineEvents();
    void UnwireEngineEvents();
    QString StationName(const QString &AGuid) const;

    QString FDataDir;
    QStringList FNetworkIds;
    std::unique_ptr<TChatEngine> FEngine;
    bool FKeysLoaded = false;
};
