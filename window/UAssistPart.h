#pragma once
// Remote assistance's part of the main window: the station's TQuarnOut (held by StationCore)
// joined to the operator (its log, the consent question, the stop bar and the invitation
// question), the station menu pmPeer (chat-list rows, the conversation header's button and the
// rail's station menu), View > "Quarn-Out settings...", the viewer windows with their count,
// and the main window hidden by a close while viewers are open. Main thread only.

#include "net/UChatTypes.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QMenu;
class QWidget;
class TChatEngine;
class TWindowHost;

// What a viewer window is made with; it calls OnClosed once when it closes.
struct TQuarnViewerStart
{
    TChatEngine *Engine = nullptr;
    TPeerInfo Peer;
    QString Token;  // empty: a request of our own, else the invitation's
    bool Control = false;
    std::function<void(const QString &AText)> OnLog;
    std::function<void(const QString &APath)> OnSendFile;
    std::function<void()> OnClosed;
};

// Makes the viewer window for a session, not shown, owned by the application (it deletes
// itself when closed).
QWidget *MakeQuarnViewer(const TQuarnViewerStart &AStart);

// A station name for a menu caption: control characters as blanks, "&" doubled.
QString QuarnMenuName(const QString &AName);

class TAssistPart : public QObject
{
public:
    explicit TAssistPart(TWindowHost &AHost);
    ~TAssistPart() override;  // the stop bar goes with the program's window

    // The menus, the rail item, the header button and StartQuarnOut; once the rail and the
    // header exist. Qt no longer ends the program when its last window closes: a main window
    // hidden for viewer windows stays alive.
    void Build();
    // The callbacks on the station's TQuarnOut.
    void StartQuarnOut();
    // From FormClose: every served session ends, the stop bar goes.
    void Close();
    // From the close request: with viewer windows open the main window hides instead (true).
    bool HideForViewers();

    void HandleQuarnSession(const QString &AGuid, const QString &AName, bool AActive, bool AControl);
    void HandleQuarnInvited(const QString &AGuid, const QString &AName, const QString &AToken, bool AControl);
    // Opens a viewer window for that station; while one is open whose session still runs (or
    // is still being asked for), that one comes to the front instead: the station serves one
    // session at a time, so a second request could only be turned away.
    void WatchPeer(const QString &AGuid, const QString &AToken, bool AControl);
    // The viewer of station AGuid sends a file to it.
    void HandleViewerSendFile(const QString &AGuid, const QString &APath);
    void HandleViewerClosed();

    bool GetMenuPeer(TPeerInfo &APeer) const;
    // Opens pmPeer for that station at a screen point.
    void PopupPeerMenu(const QString &AGuid, const QPoint &AScreenPoint);
    void pmPeerPopup();
    void miPeerWatchClick();
    void miPeerControlClick();
    void miPeerInviteClick();
    void miPeerAskHelpClick();
    // Both invitations: to watch, or (AControl) to take control.
    void InviteMenuPeer(bool AControl);
    void miQuarnModeClick();
    void HdrQuarnClick();
    void RailQuarnClick();
    void QuarnMenuStationClick(QAction *AItem);
    // The header button is shown for a station's conversation only.
    void UpdateHeaderButton();

    QMenu *PeerMenu() const { return pmPeer; }
    QAction *PeerWatchItem() const { return miPeerWatch; }
    QAction *QuarnOutItem() const { return miQuarnOut; }
    QMenu *StationsMenu() const { return FQuarnMenu; }  // the rail item's menu while it exists
    int RailItem() const { return FRailQuarn; }
    // The station the peer menu was opened for; tests choose it before an item's click.
    QString MenuPeerGuid() const { return FMenuPeerGuid; }
    void SetMenuPeer(const QString &AGuid) { FMenuPeerGuid = AGuid; }
    int ViewerCount() const { return FQuarnViewers; }
    bool HiddenForViewers() const { return FQuarnHidden; }
    // Makes the viewer windows; tests put a stand-in here.
    void SetMakeViewer(std::function<QWidget *(const TQuarnViewerStart &AStart)> AMake) { FMakeViewer = std::move(AMake); }
    // The program ends now (SIGTERM, SIGINT): every open viewer window closes, ending its
    // session, before the station shuts down.
    void CloseViewers();

private:
    // The station's name from the peer table, else AFallback; control characters as blanks.
    QString PeerName(const QString &AGuid, const QString &AFallback) const;
    TWindowHost &FHost;
    QMenu *pmPeer = nullptr;
    int FRailQuarn = -1;
    QAction *miPeerWatch = nullptr;
    QAction *miPeerControl = nullptr;
    QAction *miPeerSep1 = nullptr;
    QAction *miPeerInvite = nullptr;
    QAction *miPeerAskHelp = nullptr;
    QAction *miQuarnOut = nullptr;
    QString FMenuPeerGuid;
    int FQuarnViewers = 0;
    bool FQuarnHidden = false;
    QMenu *FQuarnMenu = nullptr;
    QStringList FQuarnMenuGuids;
    std::function<QWidget *(const TQuarnViewerStart &AStart)> FMakeViewer = MakeQuarnViewer;
    // Ends the program after the last viewer of a hidden main window closed (FormClose, then
    // the event loop).
    std::function<void()> FCloseProgram;

    struct TOpenViewer
    {
        QPointer<QWidget> Window;
        QString Guid;  // the watched station
    };
    // The open viewer window of station AGuid whose session has not finished, else null.
    QWidget *RunningViewer(const QString &AGuid) const;
    QList<TOpenViewer> FViewers;  // the viewer windows made so far
};
