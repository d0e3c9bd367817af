#pragma once
// The shared files' part of the main window: Send > "Share on the network" and "Shared on the
// network", the Network files tab "local:netfiles", the link gating of file sharing, the
// download-complete dialogs and their queue, the new-file mark, the swarm light and the swarm
// line of the status bar, and the window's 500 ms flicker timer. Made with the window, built
// once after the local tabs exist (Build); the file share's download event arrives here.
// Main thread only.

#include "app/UNetworkSetup.h"

#include <QList>
#include <QObject>
#include <QString>

class QAction;
class QTimer;
class TWindowHost;

class TSharesPart : public QObject
{
    Q_OBJECT

public:
    explicit TSharesPart(TWindowHost &AHost);

    // The menu items, the tab's view, the flicker timer and the file share's download event.
    void Build();
    // File sharing on or off for the link kind: at start-up and after every Apply.
    void ApplyLinkGating();
    void Publishafile1Click();
    // Opens (or brings forward) the "local:netfiles" tab; nothing while locked or closing.
    void miNetworkFilesClick();
    void RailFilesClick();
    // A finished download: queued, and the queue shown oldest first unless a dialog already
    // shows it or the window is locked.
    void ShareDownloadDone(const QString &AFileName, const QString &APath, const QString &AFromName);
    // Shows the queued notices one after the other, oldest first, until the window locks.
    void ShowDoneNotices();
    void ShareFlickerTick();  // 500 ms
    void UpdateSwarmStatus();
    void ClearNewFileMark();

    QAction *PublishItem() const { return Publishafile1; }
    QAction *NetworkFilesItem() const { return miNetworkFiles; }
    bool NetFilesOpen() const { return FNetFilesOpen; }
    int WaitingDoneNotices() const { return FDoneNotices.size(); }
    bool ShowingDoneNotice() const { return FShowingDoneNotice; }
    // What the activity strip, the rail and the status chips show of the swarm and new files.
    bool SwarmLit() const { return FSwarmLit; }
    int NewFileCount() const { return FNewFileCount; }
    int SwarmUploads() const { return FSwarmUploads; }
    double SwarmUpRate() const { return FSwarmUpRate; }
    int SwarmPanelWidth() const { return FSwarmPanelW; }  // the width the swarm panel needs

private:
    TWindowHost &FHost;
    QAction *Publishafile1 = nullptr;
    QAction *miNetworkFiles = nullptr;
    bool FNetFilesOpen = false;
    struct TDoneNotice
    {
        QString FileName, Path, FromName;
    };
    QList<TDoneNotice> FDoneNotices;  // oldest first
    bool FShowingDoneNotice = false;
    bool FSwarmLit = false;
    int FNewFileCount = 0;
    int FSwarmUploads = 0;
    double FSwarmUpRate = 0;
    int FSwarmPanelW = 0;
    QTimer *FFlickerTimer = nullptr;
    quint64 FSwarmLastTick = 0;
    qint64 FSwarmLastDown = 0;
    qint64 FSwarmLastUp = 0;
    double FSwarmDownRate = 0;
    TLinkGate FLinkGate;
};
