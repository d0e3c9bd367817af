#pragma once
// TMapForm, the map tab "Maps - position and distances": one map file (MBTiles, GeoTIFF or
// GeoPackage tiles) drawn as Web Mercator tiles with optional GeoPackage overlay layers, the
// station markers and list, the own position, zoom, pan and fly-to. The main window embeds it as
// a local tab; a second, modal copy picks a spot for a task. Overlays (contacts, map objects)
// are layers (map/UMapLayer.h) that the window registers. Its methods are split by topic:
// UMapDlg.cpp (the window, its map files and layers), UMapPaint.cpp (tile cache, base image and
// the layer order), UMapNav.cpp (zoom, pan, fly-to, hints, picking, the view's events for the
// layers), UMapPosition.cpp (own position, markers, station list). Main thread only.

#include "map/UMapLayer.h"
#include "map/UMapView.h"
#include "map/UMapViewContext.h"
#include "net/UChatCore.h"

#include <optional>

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

class QBoxLayout;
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
class TUiIconButton;

// One spot with stations on it.
struct TMapMarker {
    double Lat = 0, Lon = 0;
    QStringList Names;  // the stations there; the first one is shown
    bool Mine = false;  // the own station's marker
    int ScreenX = -10000, ScreenY = -10000;  // where it was last drawn (hovering)
};

// The frame colour of the map view ($00BBGGRR); the main window sets it with its colour scheme.
extern int MapFrameColor;

// The colour the tab draws a GPS status in (the service's colour codes): readable on the tab.
int GpsStatusTextColor(int AColor);

class TMapForm : public QDialog, public TMapViewContext
{
public:
    TMapForm(QWidget *AOwner, TChatEngine *AEngine, const QList<TPeerInfo> &APeers, bool AHasFocus,
             double AFocusLat, double AFocusLon, bool AMaximized);
    ~TMapForm() override;

    void EmbedIn(QWidget *AHost);
    void FocusMap() override;
    void ShowGpsStatus(const QString &AText, int AColor);
    void SetPollSeconds(int ASeconds);
    int PollSeconds() const;
    void ReloadMapFile();
    void ApplyGpsPosition(double ALat, double ALon);
    void StartPick();
    void FocusOn(double ALat, double ALon);
    // The embedded tab's view (zoom, centre, and the map file it was over) is kept in the settings
    // when the tab goes and taken again when a tab opens on the same map without a point to show.
    void SaveView() const;
    bool RestoreView();

    std::function<void(TMapForm *)> OnPollIntervalChanged;
    std::function<void(TMapForm *)> OnGone;  // raised last in the destructor
    bool Picked() const { return FPicked; }
    double PickedLat() const { return FPickedLat; }
    double PickedLon() const { return FPickedLon; }

    // ---- the view (UMapPaint.cpp)
    QPointF LatLonToScreen(double ALat, double ALon) const override;
    void ScreenToLatLon(int AX, int AY, double &ALat, double &ALon) const override;
    double MetresPerPixel() const override;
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
    void RedrawAfterMove() override;
    void RedrawOverlays() override;
    void MapPaint();
    // Composes one frame into FBackBuf (MapPaint without the copy to the screen).
    void ComposeFrame();
    void DrawPersonMarker(QPainter &ACv, int AX, int AY, const QString &AText, int AColor, bool AMine);
    // What the frame being composed shows of names so far (station markers, contacts: their
    // symbols and label boxes, in view pixels); a layer drawn above them keeps its labels clear.
    void NoteLabel(const QRect &ABox) override;
    const QList<QRect> &LabelsDrawn() const override { return FLabelsDrawn; }
    void DrawFrame(QPainter &ACv, const QRect &AView);
    void LoadBrightness();
    void SaveBrightness();
    void BrightnessChange();
    // Pixels at 96 pixels per inch at the tab's current density.
    int Scaled(int APixels) const override;
    // Dim alpha for a brightness in percent: 0 at 100 and above.
    static int DimAlpha(int ABright);

    // ---- the window and its map files (UMapDlg.cpp)
    void InitTick();
    void CreateTimers();
    // The side panel gives way to the map on a narrow tab: it narrows, and it folds to a strip
    // where even at its narrowest it would leave the map less than half of the tab.
    void FitSidePanel() override;
    bool SideFolded() const;
    // The side panel's fold button: opening it by hand on a narrow tab folds the layers' panels.
    void SideFoldClick();
    // A layer opened its panel beside the map by hand: the side panel gives way again.
    void PanelOpenedBesideMap() override;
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
    // Puts the view's centre on a point at once (a flight stops); the offered levels follow, and
    // AZoomFor, when given, picks the level among them.
    void CentreOn(double ALat, double ALon, const TMapZoomChoice &AZoomFor = {}) override;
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

    // ---- own position and stations: the share switch (UMapPosition.cpp)
    // Connects the share box to the GPS service's switch, which outlives the tab: the box
    // shows it, and ticking or unticking the box sets it. Without a service the box stands alone.
    void AttachGps(TGpsService *AGps);
    // The box "Share my position with other stations" is ticked.
    bool Sharing() const;
    // ---- end own position and stations: the share switch

    // ---- layers (UMapDlg.cpp; their events in UMapNav.cpp, their paint in UMapPaint.cpp)
    // Takes ALayer, made for this tab, into its place in the layer order (after the layers of
    // the same place); the tab owns it from here on.
    void AddLayer(TMapLayer *ALayer);
    // The registered layer of class T, or null.
    template <class T> T *FindLayer() const
    {
        for (TMapLayer *L : FLayers)
            if (auto *Found = dynamic_cast<T *>(L))
                return Found;
        return nullptr;
    }
    // The places for a layer's own controls: a panel at the left edge of the tab, before the map
    // view (the side panel gives way to it), and a row at the bottom of the side panel.
    void AddPanelBesideMap(QWidget *APanel) override;
    void AddToSidePanel(QWidget *AWidget) override;
    void MapKeyDown(QKeyEvent *AEvent);
    void MapViewResized();
    void MapDragOver(QDragMoveEvent *AEvent);
    void MapDragDrop(QDropEvent *AEvent);

    // ---- the rest of the view context of the layers
    bool ShowsMgrs() const override { return FMgrs; }
    int Zoom() const override { return FZoom; }
    double CentreLat() const override { return FCentreLat; }
    double CentreLon() const override { return FCentreLon; }
    bool OwnPosition(double &ALat, double &ALon) const override;
    bool Dragging() const override { return FDragging; }
    bool PickMode() const override { return FPickMode; }
    QWidget *ViewWidget() const override { return FMap; }
    QWidget *SidePanel() const override { return pnlSide; }

    // ---- what the tab shows, for its owner, the benchmark and the tests
    // The view: shows zoom level AZoom around a centre at once (a flight stops); the level snaps
    // to the nearest one the open map offers there.
    void ShowView(int AZoom, double ALat, double ALon);
    const QList<int> &OfferedZooms() const { return FAvailZooms; }  // the levels with tiles at the centre
    int MinZoom() const { return FMinZoom; }  // the open map's levels
    int MaxZoom() const { return FMaxZoom; }
    // A flight's phase: 0 none, 1 zooming out, 2 gliding across, 3 zooming in.
    int FlyPhase() const { return FFlyPhase; }
    // The point the tab was opened for; false without one.
    bool FocusPoint(double &ALat, double &ALon) const;
    bool ViewStarted() const { return FViewStarted; }
    // The open map file.
    const QString &MapPath() const { return FMapPath; }
    const QString &MapName() const { return FMapName; }
    const QString &LoadedMapPref() const { return FLoadedPref; }  // the map file setting as last read
    const TMapTileSource *TileSource() const { return FTileSrc.get(); }
    // The open map's bounds in degrees; false where it gives none.
    bool MapBounds(double &AW, double &AS, double &AE, double &AN) const;
    bool HasOverlay() const { return FOverlay != nullptr; }
    // Takes ASrc, opened from AFile, as the open map (what opening a GeoTIFF or GeoPackage
    // source does once the source is made).
    void ShowTileSource(std::unique_ptr<TMapTileSource> ASrc, const QString &AFile);
    // The frame and the base image under the layers, as last composed.
    const QImage &Frame() const { return FBackBuf; }
    const QImage &BaseImage() const { return FBaseBuf; }
    int Brightness() const { return FBright; }  // percent
    // Counters of the paint: full base rebuilds, scrolls, the strips of the last scroll, tiles read
    // from the file (cache misses) and tiles held in the cache.
    int BaseRebuilds() const { return FBaseRebuilds; }
    int BaseScrolls() const { return FBaseScrolls; }
    const QList<QRect> &LastStrips() const { return FLastStrips; }
    int TileReads() const { return FTileReads; }
    int CachedTiles() const { return int(FTileCache.size()); }
    // Forgets the tiles read so far; the next full drawing reads them from the file again.
    void DropTileCache();
    // The stations: the table shown, its markers and the rows of the station list.
    TChatEngine *Engine() const { return FEngine; }
    const QList<TPeerInfo> &Peers() const { return FPeers; }
    const QList<TMapMarker> &Markers() const { return FMarkers; }
    const QStringList &ListedGuids() const { return FLvGuids; }
    // Shows APeers as the stations' table: markers, list and a new frame.
    void ShowPeers(const QList<TPeerInfo> &APeers);
    // Draws AMarkers in place of the markers built from the stations, until these change (a
    // fixed scene for pictures and tests).
    void SetMarkers(const QList<TMapMarker> &AMarkers);

protected:
    void wheelEvent(QWheelEvent *AEvent) override;
    void resizeEvent(QResizeEvent *AEvent) override;
    void closeEvent(QCloseEvent *AEvent) override;

private:
    // ---- the window
    TChatEngine *FEngine = nullptr;
    QTimer *FInitTimer = nullptr;  // opens the map file once the window is shown
    bool FEmbedded = false;
    bool FViewStarted = false;  // the start timer has opened the map: the view is the operator's

    // ---- the map file and its overlay (UMapDlg.cpp)
    std::unique_ptr<TMbTilesFile> FMbTiles;  // an open MBTiles file with its prepared tile query
    std::unique_ptr<TGeoTiffMap> FGeoTiff;
    std::unique_ptr<TMapTileSource> FTileSrc;
    QString FMapPath;
    QString FLoadedPref;
    QString FMapName, FMapFormat;
    int FMinZoom = 0, FMaxZoom = 20;
    bool FHasBounds = false;
    double FBoundsW = 0, FBoundsS = 0, FBoundsE = 0, FBoundsN = 0;
    std::unique_ptr<TGpkgVector> FOverlay;
    QString FOverlayPath;

    // ---- the view: zoom, centre, the point shown, pan, fly-to and picking (UMapNav.cpp)
    int FZoom = 12;
    double FCentreLat = 0, FCentreLon = 0;
    QList<int> FAvailZooms;
    bool FSuppressTrackbar = false;
    bool FHasFocus = false;
    double FFocusLat = 0, FFocusLon = 0;
    bool FDragging = false;
    QPoint FDragStart;
    double FDragCentreLat = 0, FDragCentreLon = 0;
    QTimer *FFlyTimer = nullptr;
    int FFlyPhase = 0, FFlyTick = 0;
    double FFlyTargetLat = 0, FFlyTargetLon = 0, FFlyStartLat = 0, FFlyStartLon = 0;
    int FFlyWideIdx = 0, FFlyEndIdx = 0;
    bool FPickMode = false, FPicked = false;
    double FPickedLat = 0, FPickedLon = 0;
    QString FLastHint;

    // ---- the paint: tile cache, base image and frame (UMapPaint.cpp)
    TMapView *FMap = nullptr;
    QHash<QString, QImage> FTileCache;  // a null image records a tile that is not there
    QImage FBackBuf, FBaseBuf;
    bool FBaseValid = false;
    double FBaseLat = 0, FBaseLon = 0;
    int FBaseZoom = -1, FBaseFontH = 0;
    int FBright = 0;
    // Counters for tests and the benchmark: full base rebuilds, scrolls and the strips drawn.
    int FBaseRebuilds = 0, FBaseScrolls = 0;
    QList<QRect> FLastStrips;
    int FTileReads = 0;  // tiles read from the file (cache misses)

    // ---- own position and stations (UMapPosition.cpp)
    bool FHasFix = false;
    double FLat = 0, FLon = 0;
    QDateTime FLastFixAt;  // invalid: no time stamped
    bool FApplyingGps = false;
    bool FMgrs = true;
    QPointer<TGpsService> FGps;  // the holder of the share switch, when attached
    QList<TPeerInfo> FPeers;
    QTimer *FPeerTimer = nullptr;
    QList<TMapMarker> FMarkers;
    QStringList FLvGuids;

    // ---- layers
    QList<TMapLayer *> FLayers;  // registered layers, bottom to top

    // ---- controls
    QList<QLabel *> FMutedLabels;  // captions in the muted colour
    bool FMapInfoError = false;     // the information label shows a problem in red
    QString FMapInfoText;           // what the information label says (without the breaks of long words)
    std::optional<int> FGpsStatusColor;  // the service's colour of the status shown, once one is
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
    TUiIconButton *FBtnSideFold = nullptr;
    bool FSideCollapsed = false;     // folded by hand (for this tab only)
    bool FSideNarrow = false;        // the tab is too narrow for the open side panel beside the map
    bool FSideOpenedNarrow = false;  // opened by hand while narrow
    bool FSideFoldShown = false;     // the panel is drawn folded
    QList<QPointer<QWidget>> FSideHidden;  // what the fold hid, shown again when it opens

    // ---- the frame being composed
    QList<QRect> FLabelsDrawn;  // NoteLabel: emptied at the start of every frame
    int FBuiltZoom = 0;         // the view as the constructor left it (InitTick: moved since?)
    double FBuiltLat = 0, FBuiltLon = 0;

    void BuildControls();
    void SetMapInfo(const QString &AText, bool AError);
    // The information label's text, wrapped to its column's width (the colour stays).
    void ShowMapInfo(const QString &AText);
    void MapOpened(const QString &AFile);
    void TakeMapFile(const QString &AFile, const QString &AName, const QString &AFormat, int AMinZoom, int AMaxZoom);
    void StartView(int AZoom, bool AZoomWithoutBounds);
    // The row that holds the map view and the panels beside it.
    QBoxLayout *BodyRow() const;
    int PanelsBesideMap() const;  // the width of the layers' panels left of the map
    void ApplySideFold();
    // The layers from the top down, the order in which they hear events.
    QList<TMapLayer *> LayersTopDown() const;
};
