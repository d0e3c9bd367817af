#pragma once
// TMapObjLayer, the map-object layer of the map tab: the objects, proposal ghosts and pick ghost
// of the active mission drawn from a cache of the map-object centre's data, their hit test,
// hints and hover, selection and dragging (UMapObjLayer.cpp); the object popup, commands and
// draft strip (UMapObjCommands.cpp); the object palette at the tab's left edge
// (UMapObjPalette.cpp). Every change goes through the centre; the paint never queries the
// database. Main thread only.

#include "map/UMapLayer.h"
#include "mapobjects/UMapObjRecords.h"

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QWidget;
class TMapObjectCenter;
class TUiIconButton;

class TMapObjLayer : public TMapLayer
{
public:
    explicit TMapObjLayer(TMapForm *ATab);
    ~TMapObjLayer() override;

    // Chooses the stations of a distribution: true when confirmed, with their GUIDs and a text
    // naming the audience.
    using TMapAudienceEvent = std::function<bool(QObject *ASender, const QString &ATitle, QStringList &AGuids,
                                                 QString &AAudience)>;
    TMapAudienceEvent OnChooseAudience;
    std::function<void(QObject *ASender)> OnOpenLibrary;  // the operator asked for the Object Library tab

    // The layer shows ACenter's active mission with the palette; nullptr turns it off (cache,
    // selection, drag and pick dropped, the palette hidden).
    void Attach(TMapObjectCenter *ACenter);
    bool ObjectLayerOn() const { return FObjCenter != nullptr; }

    // ---- the layer interface
    void Paint(QPainter &ACv, const QRect &AView) override;
    QString HoverAt(int AX, int AY, bool ATaken) override;
    // A left press on an object that may be changed starts its drag; a right press ends a pick.
    bool MouseDown(Qt::MouseButton AButton, Qt::KeyboardModifiers AShift, int AX, int AY) override;
    // The object popup for an object or, failing that, a proposal ghost at the point.
    bool ContextMenu(int AX, int AY) override;
    bool DblClick(int AX, int AY) override;
    bool MouseMove(int AX, int AY) override;
    bool MouseUp(Qt::MouseButton AButton, int AX, int AY) override;
    void PanEnded() override;
    bool Click(int AX, int AY) override;
    // Esc ends a drag or pick; Delete asks to delete the selected object.
    bool KeyDown(int AKey, Qt::KeyboardModifiers AShift) override;
    // Only a type dragged from the palette list is taken.
    bool DropAccepts(const QMimeData *AData, QObject *ASource) const override;
    bool DropAt(const QMimeData *AData, QObject *ASource, int AX, int AY) override;
    void Refresh() override;  // ObjectsChanged
    void TabResized() override;
    void GiveRoomToSidePanel() override;
    void ViewResized() override;
    void SchemeChanged() override;  // the palette's colours
    void TabClosing() override;

    // ---- the cache, drawing, hit test and hover (UMapObjLayer.cpp)
    // The centre's change: the cache reloaded (once more for changes during the reload), lost
    // objects leave selection, pick and drag, then palette, strip and view follow.
    void ObjectsChanged();
    bool StoredObj(const QString &AObjId, TMapObj &AObj, bool AWarn);
    void FocusObject(const QString &AObjId);
    QString ObjectAt(int AX, int AY) const;
    int GhostAt(int AX, int AY) const;
    QString ObjectHintAt(int AX, int AY, QString &AObjId);
    void SetObjectHover(const QString &AObjId, bool AHand);
    void ObjectDragMove(int AX, int AY);
    void EndObjectDrag();
    // A click on the map: opens the proposals of a ghost, clears the selection on empty map;
    // true when an object or ghost is there.
    bool ObjectMapClick(int AX, int AY);
    void SelectObject(const QString &AObjId);
    void ReloadObjectCache();
    bool CachedObj(const QString &AObjId, TMapObj &AObj) const;
    QString LibTypeName(const QString &ALibId) const;
    int PendingProposalsFor(const QString &AObjId) const;
    QString ObjPositionHint(double ALat, double ALon) const;
    QPoint ObjScreenPos(const TMapObj &AObj) const;
    void EnsureObjectsFresh();

    // ---- commands (UMapObjCommands.cpp)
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

    // ---- palette (UMapObjPalette.cpp)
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

    // Pixels at 96 pixels per inch at the tab's current density.
    int Scaled(int APixels) const;

    // ---- state (public for tests and the benchmark)
    TMapObjectCenter *FObjCenter = nullptr;  // not owned; none while the layer is off
    bool FObjClosing = false;                // the tab is being destroyed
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
    QString FObjUpDblId;  // the double-clicked object a release took along, for its click
    bool FObjDragging = false, FObjDragMoved = false;
    QString FObjDragId;
    QPoint FObjDragStart, FObjDragOfs, FObjDragPos;
    QString FObjPickId;
    QPoint FObjPickPos{-10000, -10000};
    int FObjReloads = 0;  // reloads of the cache (tests)
    // commands; popup and strip are the layer's, shown on the tab and its view
    QPointer<QMenu> FObjPopup;
    QString FObjPopupId;
    QPointer<QWidget> FObjStrip;
    QWidget *FObjStripIn = nullptr, *FObjStripBar = nullptr;
    QLabel *FObjStripLbl = nullptr;
    QPushButton *FObjStripBtnDist = nullptr, *FObjStripBtnProps = nullptr, *FObjStripBtnDel = nullptr,
                *FObjStripBtnCancel = nullptr;
    TUiIconButton *FObjStripBtnHide = nullptr;
    QString FObjStripKey, FObjStripHiddenFor;
    // palette; the panel is the layer's, placed at the tab's left edge
    QPointer<QWidget> FObjPanel;
    QWidget *FObjBody = nullptr, *FObjHead = nullptr;
    QComboBox *FObjCmbCat = nullptr;
    QLineEdit *FObjEdtSearch = nullptr;
    QListWidget *FObjList = nullptr;
    QWidget *FObjFoot = nullptr, *FObjFootLine = nullptr;
    QLabel *FObjLblAff = nullptr;
    QWidget *FObjAffBox = nullptr;
    QPushButton *FObjBtnLib = nullptr;
    QLabel *FObjLblLegend = nullptr;
    TUiIconButton *FObjBtnFold = nullptr;
    bool FObjCollapsed = false, FObjLayouting = false;
    bool FObjNarrowTab = false, FObjOpenedNarrow = false;
    QList<TLibItem> FObjPalItems;
    QString FObjPalSig;
    int FObjPalHover = -1, FObjAffHover = -1, FObjNewAff = -1;
    QString FObjDragLib;
};
