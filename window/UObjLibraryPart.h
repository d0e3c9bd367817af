#pragma once
// The object library's part of the main window: Edit > "Object Library..." and the Object
// Library tab as the local tab "local:objlib" (the rail has no item of its own: the tab row and
// the menu open it), the sending of the whole library to every known station, the object layer
// of the map tab with the audience question for objects sent from it, and the notices of
// received libraries and change proposals. Made with the window, built once after the local
// tabs exist (Build); the map-object centre's events arrive here, on the main thread.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class TWindowHost;
class TMapForm;
class TObjLibraryForm;
struct TMapObj;
struct TObjProposal;

class TObjLibraryPart : public QObject
{
    Q_OBJECT

public:
    explicit TObjLibraryPart(TWindowHost &AHost);

    // The tab's view, the centre's events, the own-name watch and the menu item.
    void Build();
    // Once: the menu item right after "Remote Stations..." (at the end while that is missing).
    void AddObjLibraryMenuItem();
    void ObjLibraryMenuClick();
    void MapOpenLibrary(QObject *ASender);
    void ShowObjLibraryTab();
    void ReloadObjLibraryTab();
    // Every stored contact and station of the peer list, GUID to name, without this station.
    void GetKnownStations(QHash<QString, QString> &AStations);
    void SendObjLibrary(QObject *ASender);
    // The object layer of a new map tab, on the map-object centre (none without a centre).
    void AddMapObjectLayer(TMapForm *ATab);
    // The map tab asks to whom an object goes; false when cancelled, locked or closing.
    bool MapChooseAudience(QObject *ASender, const QString &ATitle, QStringList &AGuids, QString &AAudience);
    void MapObjectsChanged(QObject *ASender);
    // A notice's object: the map tab opened and the object focused there.
    void ShowObjectOnMap(const QString &AObjId);
    void ObjLibraryReceived(const QString &AFromName, qint64 AVersion);
    void ObjProposalReceived(const TObjProposal &AProposal);
    // A new object from another station in a mission the map does not show: a notice that says
    // where it went and how to show it; one per mission a minute, so a burst gives one.
    void ObjectReceived(const TMapObj &AObj, bool AIsNew);
    void ObjLibraryApplyTheme();      // after a colour-scheme change
    bool ObjLibraryInDialog() const;  // a file dialog or menu of the tab is open: no lock now

    QAction *ObjLibraryItem() const;
    TObjLibraryForm *ObjLibForm() const { return FObjLibForm; }  // the embedded tab while it exists
    // The map tab, from the map's part: opened, and the one open now (null: none).
    std::function<void()> OpenMapTab;
    std::function<TMapForm *()> MapTab;

private:
    TWindowHost &FHost;
    QPointer<QAction> miObjLibrary;  // made again once after it was deleted
    TObjLibraryForm *FObjLibForm = nullptr;
    QString FObjLibOwnName;  // the own name the tab's rights were read for
    QHash<QString, quint64> FHiddenNoticeAt;  // mission id -> tick of its last "not shown" notice
};
