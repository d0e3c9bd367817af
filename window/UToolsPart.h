#pragma once
// The network and time tools' part of the main window. Each tool keeps its members and methods
// in its own section below. Main thread only.

#include "tools/UTimeSyncDlg.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QAction;
class QTimer;
class TWindowHost;
class TNetCheck;
class TNetCheckView;
class TStationsForm;
struct TFirewallCheck;

class TToolsPart : public QObject
{
    Q_OBJECT

public:
    explicit TToolsPart(TWindowHost &AHost);
    ~TToolsPart() override;

    // ---- remote stations
    // Edit > "Remote Stations...", the local tab "local:stations" and the received lists.
    void BuildRemoteStations();
    void OpenStationsTab();
    QStringList KnownStationAddresses() const;
    void ApplyRemoteStations();
    void StationsUndoRequest();
    bool ConfirmStationsLeave();
    void SyncStationsTab();  // the engine's list changed by a merge
    void StationsApplyTheme();  // the colour scheme changed
    QAction *RemoteStationsItem() const { return miRemoteStations; }
    TStationsForm *StationsForm() const { return FStationsForm; }  // the tab while it exists

    // ---- end of remote stations

    // ---- network check and firewall
    // Help > "Network check...", the tab's view and the firewall check 60 s after start.
    void BuildNetCheck();
    // Opens the tab and starts a run; nothing while locked or closing.
    void miNetCheckClick();
    void NetCheckRunAgain(QObject *ASender);
    void NetCheckLogLine(const QString &ALine);
    void NetCheckFinished();
    void FreeFinishedNetCheck();
    // On closing: a running check is terminated and waited for, then freed.
    void CloseNetCheck();
    // The firewall check of the timer, read on a worker; FirewallChecked takes its result on
    // the main thread: to the log, the dialog once when blocked.
    void RunFirewallCheck();
    void FirewallChecked(const TFirewallCheck &ACheck, int AUdpPort, int ATcpPort);
    QAction *NetCheckItem() const { return miNetCheck; }
    TNetCheck *RunningNetCheck() const { return FNetCheck; }  // null when none runs
    TNetCheckView *NetCheckView() const;
    QTimer *FirewallTimer() const { return FFirewallTimer; }  // the check a minute after start

    // ---- end of network check and firewall

    // ---- time sync
    // View > "Time Sync..." (F7) and the clock alignment's questions on the main window; the
    // time-zone check runs once. Once, after the window is built.
    void BuildTimeSync();
    // The Time Sync window, modal; the beeps stop when it closes.
    void miTimeSyncClick();
    // The admin's order to every station, or a time check against the admin elsewhere.
    void SyncClocks();
    void CheckTimeZone();
    // The composer's "/timesync" and its hint (empty: the command's own hint).
    void SlashTimeSync();
    QString SlashTimeSyncHint() const;
    // This station may order a time sync: an admin name, started with /timesync.
    bool MayOrderTimeSync() const;
    QAction *TimeSyncItem() const { return miTimeSync; }
    // What the window plays on (null: the sound server) and asks the service with (null: the
    // Kelvor service); tests replace them.
    void SetTimeSyncSound(TSoundSystem *ASound) { FTimeSyncSound = ASound; }
    void SetTimeSyncPing(TServicePing APing) { FTimeSyncPing = std::move(APing); }
    // ---- end time sync

private:
    TWindowHost &FHost;
    QAction *miRemoteStations = nullptr;
    TStationsForm *FStationsForm = nullptr;
    QAction *miNetCheck = nullptr;
    TNetCheck *FNetCheck = nullptr;
    QPointer<TNetCheckView> FNetCheckView;
    QTimer *FFirewallTimer = nullptr;
    bool FFirewallDialogShown = false;
    QAction *miTimeSync = nullptr;
    TSoundSystem *FTimeSyncSound = nullptr;  // null: the sound server
    TServicePing FTimeSyncPing;              // null: the Kelvor service
};
