#pragma once
// TMapForm, the map tab "Maps - position and distances": one map file (MBTiles, GeoTIFF or
// GeoPackage tiles) drawn as Web Mercator tiles with optional GeoPackage overlay layers, the
// station markers and list, the own position, zoom, pan and fly-to. The main window embeds it as
// a local tab; a second, modal copy picks a spot for a task. Its methods are split by topic:
// UMapDlg.cpp (the window and its map files), UMapPaint.cpp (tile cache, base image and the
// layer order), UMapNav.cpp (zoom, pan, fly-to, hints, picking), UMapPosition.cpp (own position,
// markers, station list). Main thread only.

#include "map/UMapView.h"
#include "mapobjects/UMapObjRecords.h"  // the map-object layer's records (mapobjects/UMapObjLayer.cpp)
#include "net/UChatCore.h"

#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;
class QSlider;
class QSpinBox;
class QTimer;
class QTreeWidget;
class QWidget;
class TGeoTiffMap;
class TGpsService;
class TGpkgVector;
class TMapTileSource;
class TMbTilesFile;

// One spot with stations on it.
struct TMapMarker {
    double Lat = 0, Lon = 0;
    QStringList Names;  // the stations there; the first one is shown
    bool Mine = false;  // the own station's marker
    int ScreenX = -10000, ScreenY = -10000;  // where it was last drawn (hovering)
};

// The frame colour of the map view ($00BBGGRR); the main window sets it with its colour scheme.
extern int MapFrameColor;

class TMapForm : public QDialog
{
public:
    TMapForm(QWidget *AOwner, TChatEngine *AEngine, const QList<TPeerInfo> &APeers, bool AHasFocus,
             double AFocusLat, double AFocusLon, bool AMaximized);
    ~TMapForm() override;

    void EmbedIn(QWidget *AHost);
    void FocusMap();
    void ShowGpsStatus(const QString &AText, int AColor);
    void SetPollSeconds(int ASeconds);
    int PollSeconds() const;
    void ReloadMapFile();
    void ApplyGpsPosition(double ALat, double ALon);
    void StartPick();
    void FocusOn(double ALat, double ALon);

    std::function<void(TMapForm *)> OnPollIntervalChanged;
    std::function<void(TMapForm *)> OnGone;  // raised last in the destructor
    bool Picked() const { return FPicked; }
    double PickedLat() const { return FPickedLat; }
    double PickedLon() const { return FPickedLon; }

    // ---- the view (UMapPaint.cpp)
    QPointF LatLonToScreen(double ALat, double ALon) const;
    void ScreenToLatLon(int AX, int AY, double &ALat, double &ALon) const;
    double MetresPerPixel() const;
    QImage FetchTile(int AZ, int AX, int AY);  // a null image: no tile there
    bool HasTileAt(int AZ, double ALat, double ALon);
    void DrawTiles(QPainter &ACv, const QRect &AView, const QRect &AClip);
    void DrawParentTile(QPainter &ACv, int AX, int AY, int ASx, int ASy);
    void DrawGeoTiffTiles(QPainter &ACv, const QRect &AView, const QRect &AClip);
    void DimMap(QPainter &ACv, const QRect &ARect);
    void DrawOverlay(QPainter &ACv, const QRect &AClip);
    bool BaseValid(const QRect &AView) const;
    void RebuildBase(const QRect &AView);
    void ScrollBase(const QRect &AView, int ADx, int ADy);
    void DrawBaseStrip(QPainter &ACv, const QRect &AView, const QRect &AStrip);
    void InvalidateBase();
    void RedrawAfterMove();
    void RedrawOverlays();
    void MapPaint();
    // Composes one frame into FBackBuf (MapPaint without the copy to the screen).
    void ComposeFrame();
    void DrawPersonMarker(QPainter &ACv, int AX, int AY, const QString &AText, int AColor, bool AMine);
    void DrawFrame(QPainter &ACv, const QRect &AView);
    void LoadBrightness();
    void SaveBrightness();
    void BrightnessChange();
    // Pixels at 96 pixels per inch at the tab's current density.
    int Scaled(int APixels) const;
    // Dim alpha for a brightness in percent: 0 at 100 and above.
    static int DimAlpha(int ABright);

    // ---- the window and its map files (UMapDlg.cpp)
    void InitTick();
    void CreateTimers();
    // The side panel gives way to the map on a narrow tab.
    void FitSidePanel();
    void ChooseMapFile();
    static QString ReadMapFilePref();
    static void WriteMapFilePref(const QString &AFile);
    void OpenMapFile(const QString &AFile);
    void OpenMbTiles(const QString &AFile);
    void OpenGeoTiff(const QString &AFile);
    void OpenTileSource(const QString &AFile);
    void CloseMap();
    bool HasMap() const;
    void LoadOverlay();
    void UpdateOverlayInfo();
    void IntervalChange();
    // The dialog colours of the colour scheme in use (at creation and after a scheme change).
    void ApplyColours();
    // The files tried, in order, when no saved map file exists.
    static QStringList DefaultMapCandidates(const QString &APref);

    // ---- navigation (UMapNav.cpp)
    void RefreshAvailableZooms();
    int NearestZoomIndex(int AZ) const;
    void SyncZoomTrackbar();
    void ZoomBy(int ASteps, QPoint AAnchor);
    void ZoomTo(int AZ, QPoint AAnchor);
    void FlyTo(double ALat, double ALon);
    void FlyTick();
    void CancelFly();
    // Puts the view's centre on a point at once (a flight stops); the offered levels follow.
    void CentreOn(double ALat, double ALon);
    void ZoomInClick();
    void ZoomOutClick();
    void ZoomTrackChange();
    bool MapMouseWheel(const QPoint &AGlobalPos, int ADelta);
    void MapDblClick(int AX, int AY);
    void MapMouseDown(Qt::MouseButton AButton, Qt::KeyboardModifiers AShift, int AX, int AY);
    void MapMouseMove(Qt::MouseButton AButton, Qt::KeyboardModifiers AShift, int AX, int AY);
    void MapMouseUp(Qt::MouseButton AButton, Qt::KeyboardModifiers AShift, int AX, int AY);
    void UpdateHoverHint(int AX, int AY);

    // ---- own position and stations (UMapPosition.cpp)
    void LoadMgrsPref();
    void SaveMgrsPref();
    void ApplyMgrsMode();
    void MgrsToggleClick();
    void UseManualClick();
    void SetOwnPosition(double ALat, double ALon);
    void PublishPosition();
    void PublishToggle();
    void UpdateStatusLabels();
    QString PeerSignature() const;
    void PeerTick();
    void BuildMarkers();
    bool MarkerAt(int AX, int AY, TMapMarker &AMarker) const;
    void RefreshStationList();
    void LvDblClick();
    void CentreClick();

    // ---- companion contacts layer (UMapContacts.cpp)
    // The switch at the bottom of the side panel, the 2000 ms prune timer and the first count.
    void SetupContactsLayer();
    void UpdateContactCount();
    void ContactsTick();
    void ContactsToggleClick();
    // The trails, symbols and labels of the contacts; records what it drew for ContactAt.
    void DrawContacts(QPainter &ACv, const QRect &AView);
    // Empties the hit lists (the layer is hidden).
    void ClearContactHits();
    // The key of the contact drawn under the view point, or empty.
    QString ContactAt(int AX, int AY) const;
    // The hover text (plain, hint-safe) of the contact under the view point; empty when the layer
    // is hidden or nothing is there.
    QString ContactHintAt(int AX, int AY) const;
    // ---- end companion contacts layer
    // ---- own position and stations: the share switch (UMapPosition.cpp)
    // Connects the share box to the GPS service's switch, which outlives the tab: the box
    // shows it, and ticking or unticking the box sets it. Without a service the box stands alone.
    void AttachGps(TGpsService *AGps);
    // The box "Share my position with other stations" is ticked.
    bool Sharing() const;
    // ---- end own position and stations: the share switch
    // ---- map-object layer, object commands and object palette (mapobjects/UMapObjLayer.cpp,
    // UMapObjCommands.cpp, UMapObjPalette.cpp)
    // Chooses the stations of a distribution: true when confirmed, with their GUIDs and a text
    // naming the audience.
    using TMapAudienceEvent = std::function<bool(QObject *ASender, const QString &ATitle, QStringList &AGuids,
                                                 QString &AAudience)>;
    TMapAudienceEvent OnChooseAudience;
    std::function<void(QObject *ASender)> OnOpenLibrary;  // the operator asked for the Object Library tab
    // The view's key, resize and drag-and-drop events go to the layer (the constructor calls it).
    void HookObjectLayerEvents();
    // First step of the destructor: the centre and the events are forgotten, nothing more is laid
    // out or reloaded.
    void DetachObjectsForClose();
    bool StoredObj(const QString &AObjId, TMapObj &AObj, bool AWarn);
    void AttachObjects(class TMapObjectCenter *ACenter);
    void ObjectsChanged();
    void FocusObject(const QString &AObjId);
    void DrawObjects(QPainter &ACv, const QRect &AView);
    QString ObjectAt(int AX, int AY) const;
    int GhostAt(int AX, int AY) const;
    QString ObjectHintAt(int AX, int AY, QString &AObjId);
    void SetObjectHover(const QString &AObjId, bool AHand);
    bool ObjectMouseDown(Qt::MouseButton AButton, int AX, int AY);
    void ObjectDragMove(int AX, int AY);
    void EndObjectDrag();
    void ObjectMapClick(int AX, int AY);
    // True when the key was consumed (Esc, Delete).
    bool ObjectKeyDown(int AKey, Qt::KeyboardModifiers AShift);
    void MapViewResized();
    void SelectObject(const QString &AObjId);
    void ReloadObjectCache();
    bool CachedObj(const QString &AObjId, TMapObj &AObj) const;
    QString LibTypeName(const QString &ALibId) const;
    int PendingProposalsFor(const QString &AObjId) const;
    QString ObjPositionHint(double ALat, double ALon) const;
    QPoint ObjScreenPos(const TMapObj &AObj) const;
    void EnsureObjectsFresh();
    bool ObjectLayerOn() const { return FObjCenter != nullptr; }
    // commands
    void ShowObjectPopup(const QString &AObjId, int AX, int AY);
    void ObjectPopupClick(QObject *ASender);
    void RunObjectCommand(int ACommand, const QString &AObjId);
    void OpenObjectProperties(const QString &AObjId);
    void DistributeObject(const QString &AObjId);
    void ProposeChange(const QString &AObjId, bool AHasNewPos, double ALat, double ALon);
    void OpenObjectProposals(const QString &AObjId);
    void CentreOnObject(const QString &AObjId);
    void DeleteObjectAsk(const QString &AObjId);
    void StartObjectPick(const QString &AObjId);
    void CancelObjectPick();
    void ProposePickedPosition(int AX, int AY);
    void BuildDraftStrip();
    void UpdateDraftStrip();
    void DraftStripClick(QObject *ASender);
    // palette
    void BuildObjectPalette();
    void ApplyPaletteTheme();
    void LayoutPalette();
    void RefreshPalette();
    void FilterPalette();
    void PlaceNewObject(const QString &ALibId, double ALat, double ALon);
    void PlacePaletteSelection();
    void LoadPaletteCollapsed();
    void SavePaletteCollapsed();
    // Folded by the operator, or by a tab too narrow for palette, map and side panel together
    // (until the operator opens it again there).
    bool PaletteFolded() const;
    void PaletteFollowTabWidth();
    void UpdateNewAffLabel();
    QRect AffChipRect(int AIndex) const;
    int AffChipAt(int AX, int AY) const;
    void SetPaletteHover(int AIndex);
    void PaletteFoldClick();
    void AffBoxMouseDown(Qt::MouseButton AButton, int AX, int AY);
    void AffBoxMouseMove(int AX, int AY);
    void OpenLibraryClick();
    // The map view's drag handlers: only a type dragged from the palette list is taken.
    bool MapDragAccepts(const class QMimeData *AData, QObject *ASource) const;
    void MapDragOver(class QDragMoveEvent *AEvent);
    void MapDragDrop(class QDropEvent *AEvent);
    // A drop at a view point: places the dragged type when the drag is the palette's; true when taken.
    bool MapDropAt(const QMimeData *AData, QObject *ASource, int AX, int AY);
    // ---- end map-object layer

    // ---- state (public for the tab's parts and its tests)
    TChatEngine *FEngine = nullptr;
    QList<TPeerInfo> FPeers;
    QTimer *FInitTimer = nullptr;
    QTimer *FPeerTimer = nullptr;
    bool FHasFix = false;
    double FLat = 0, FLon = 0;
    QDateTime FLastFixAt;  // invalid: no time stamped
    int FBright = 0;
    bool FApplyingGps = false;
    bool FEmbedded = false;
    bool FMgrs = true;
    bool FSuppressTrackbar = false;
    std::unique_ptr<TMbTilesFile> FMbTiles;  // an open MBTiles file with its prepared tile query
    QString FMapPath;
    QString FLoadedPref;
    QString FMapName, FMapFormat;
    int FMinZoom = 0, FMaxZoom = 20;
    QList<int> FAvailZooms;
    QList<TMapMarker> FMarkers;
    QString FLastHint;
    QHash<QString, QImage> FTileCache;  // a null image records a tile that is not there
    std::unique_ptr<TGeoTiffMap> FGeoTiff;
    std::unique_ptr<TMapTileSource> FTileSrc;
    std::unique_ptr<TGpkgVector> FOverlay;
    QString FOverlayPath;
    bool FHasBounds = false;
    double FBoundsW = 0, FBoundsS = 0, FBoundsE = 0, FBoundsN = 0;
    int FZoom = 12;
    double FCentreLat = 0, FCentreLon = 0;
    bool FHasFocus = false;
    double FFocusLat = 0, FFocusLon = 0;
    bool FDragging = false;
    QPoint FDragStart;
    double FDragCentreLat = 0, FDragCentreLon = 0;
    QTimer *FFlyTimer = nullptr;
    int FFlyPhase = 0, FFlyTick = 0;
    double FFlyTargetLat = 0, FFlyTargetLon = 0, FFlyStartLat = 0, FFlyStartLon = 0;
    int FFlyWideIdx = 0, FFlyEndIdx = 0;
    QStringList FLvGuids;
    TMapView *FMap = nullptr;
    QImage FBackBuf, FBaseBuf;
    bool FBaseValid = false;
    double FBaseLat = 0, FBaseLon = 0;
    int FBaseZoom = -1, FBaseFontH = 0;
    bool FPickMode = false, FPicked = false;
    double FPickedLat = 0, FPickedLon = 0;
    // Counters for tests and the benchmark: full base rebuilds, scrolls and the strips drawn.
    int FBaseRebuilds = 0, FBaseScrolls = 0;
    QList<QRect> FLastStrips;
    int FTileReads = 0;  // tiles read from the file (cache misses)

    // ---- companion contacts layer (UMapContacts.cpp)
    QCheckBox *FSrChk = nullptr;
    QTimer *FSrTimer = nullptr;
    bool FSrShow = true;
    int FSrVersion = -1;  // the contact set's version last seen
    int FSrCount = -1;    // the count last shown in the switch's caption
    QStringList FSrKeys;  // key and view position of every contact in the last paint
    QList<int> FSrX, FSrY;
    // ---- end companion contacts layer
    // ---- own position and stations (UMapPosition.cpp)
    QPointer<TGpsService> FGps;  // the holder of the share switch, when attached
    // ---- end own position and stations
    // ---- map-object layer state (mapobjects/UMapObjLayer.cpp and its neighbours)
    class TMapObjectCenter *FObjCenter = nullptr;  // not owned; none while the layer is off
    bool FObjClosing = false;                      // the tab is being destroyed
    TMission FObjMission;
    QList<TMapObj> FObjCache;
    QList<TLibItem> FObjLib;
    QList<TObjProposal> FObjProps;
    bool FObjChangeSeen = false;
    bool FObjInChanged = false, FObjChangedAgain = false;
    QStringList FObjHitIds;
    QList<QRect> FObjHitRects;
    QStringList FObjGhostObj, FObjGhostProp;
    QList<QRect> FObjGhostRects;
    QString FObjSelId, FObjHoverId, FObjDblId;
    bool FObjDragging = false, FObjDragMoved = false;
    QString FObjDragId;
    QPoint FObjDragStart, FObjDragOfs, FObjDragPos;
    QString FObjPickId;
    QPoint FObjPickPos{-10000, -10000};
    int FObjReloads = 0;  // reloads of the cache (tests)
    // commands
    class QMenu *FObjPopup = nullptr;
    QString FObjPopupId;
    QWidget *FObjStrip = nullptr, *FObjStripIn = nullptr, *FObjStripBar = nullptr;
    class QLabel *FObjStripLbl = nullptr;
    class QPushButton *FObjStripBtnDist = nullptr, *FObjStripBtnProps = nullptr, *FObjStripBtnDel = nullptr,
                      *FObjStripBtnCancel = nullptr;
    class TUiIconButton *FObjStripBtnHide = nullptr;
    QString FObjStripKey, FObjStripHiddenFor;
    // palette
    QWidget *FObjPanel = nullptr, *FObjBody = nullptr, *FObjHead = nullptr;
    class QComboBox *FObjCmbCat = nullptr;
    class QLineEdit *FObjEdtSearch = nullptr;
    class QListWidget *FObjList = nullptr;
    QWidget *FObjFoot = nullptr, *FObjFootLine = nullptr;
    class QLabel *FObjLblAff = nullptr;
    QWidget *FObjAffBox = nullptr;
    class QPushButton *FObjBtnLib = nullptr;
    class QLabel *FObjLblLegend = nullptr;
    class TUiIconButton *FObjBtnFold = nullptr;
    bool FObjCollapsed = false, FObjLayouting = false;
    bool FObjNarrowTab = false, FObjOpenedNarrow = false;
    QList<TLibItem> FObjPalItems;
    QString FObjPalSig;
    int FObjPalHover = -1, FObjAffHover = -1, FObjNewAff = -1;
    QString FObjDragLib;
    // ---- end map-object layer state

    // ---- controls
    QList<QLabel *> FMutedLabels;  // captions in the muted colour
    bool FMapInfoError = false;     // the information label shows a problem in red
    QWidget *pnlTop = nullptr, *pnlSide = nullptr;
    QLabel *FLblName = nullptr, *FLblPos = nullptr, *FLblFixAge = nullptr, *FLblMapInfo = nullptr;
    QLabel *FLblGpsStatus = nullptr, *lblLat = nullptr, *lblLon = nullptr, *FLblZoom = nullptr;
    QLabel *FLblPeerCount = nullptr, *FLblNav = nullptr;
    QCheckBox *FChkPublish = nullptr, *FChkMgrs = nullptr;
    QLineEdit *FEdtInterval = nullptr, *FEdtLat = nullptr, *FEdtLon = nullptr;
    QSpinBox *FUdInterval = nullptr;
    QPushButton *FBtnUseManual = nullptr, *FBtnZoomOut = nullptr, *FBtnZoomIn = nullptr, *FBtnCentre = nullptr;
    QSlider *FTbZoom = nullptr, *FTbBright = nullptr;
    QTreeWidget *FLv = nullptr;

protected:
    void wheelEvent(QWheelEvent *AEvent) override;
    void resizeEvent(QResizeEvent *AEvent) override;
    void closeEvent(QCloseEvent *AEvent) override;

private:
    void BuildControls();
    void SetMapInfo(const QString &AText, bool AError);
    void MapOpened(const QString &AFile);
    void TakeMapFile(const QString &AFile, const QString &AName, const QString &AFormat, int AMinZoom, int AMaxZoom);
    void StartView(int AZoom, bool AZoomWithoutBounds);
};
