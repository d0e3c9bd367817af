#pragma once
// TDfLayer, direction finding on the map tab: the DF picture of the task the centre shows (its
// painting is df/UDfOverlay), the DF panel at the bottom of the side panel (task list, simulator,
// new task, stop, clear, centre on the fix, layer switches, the fix and north reference in words)
// and, while the simulator runs, a right-click menu that moves a simulated target. The layer and
// the panel hold no DF data of their own: they draw and show the scene the centre published
// last, and repaint when the centre notifies with a scene of another version.
// Main thread only.

#include "df/UDfCenter.h"
#include "df/UDfOverlay.h"
#include "df/UDfTypes.h"
#include "map/UMapLayer.h"

#include <QColor>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;

class TDfPanelBox;
class TDfPanelScroll;

class TDfLayer : public TMapLayer
{
public:
    explicit TDfLayer(TMapForm *ATab);
    ~TDfLayer() override;

    // Keeps ADf (not owned), builds the panel, listens to the centre and shows its state. Once:
    // nothing happens for a missing centre or when one is attached already.
    void AttachDf(TDfCenter *ADf);
    TDfCenter *Df() const { return FDf; }

    // ---- the layer interface
    void Paint(QPainter &ACv, const QRect &AView) override;      // DrawDfLayer
    void PaintOver(QPainter &ACv, const QRect &AView) override;  // DrawDfFixInfo
    bool ContextMenu(int AX, int AY) override;                   // ShowDfPopup while simulating
    void TabClosing() override;                                  // leaves the centre first
    void SchemeChanged() override;                               // the north warning's colour

    // ---- the panel
    void BuildDfPanel();
    // Places the panel's controls for its current width (at creation and on every resize).
    void LayoutDfPanel();
    // The centre's listener (ASender null: a call of our own, which always repaints).
    void DfChanged(TDfCenter *ASender);
    // The scene the centre published last; null without a centre.
    TDfSceneRef DfScene() const;
    bool ShownDfTask(TDfTask &ATask) const;
    void RefreshDfTasks();
    void RefreshDfFixText();
    QString DfFixText() const;
    void DfTaskSelect(int AIndex);
    void DfSimulatorClick();
    void DfNewTaskClick();
    void DfStopTaskClick();
    void DfClearClick();
    void CentreOnDfFix();
    void DfLayerBoxClick();
    // The right-click menu at view point (AX, AY); false when it does not open.
    bool ShowDfPopup(int AX, int AY);
    void MoveSimTargetClick(QObject *ASender);
    // The zoom level CentreOnDfFix chooses for an ellipse of semi-major axis AMajorM, at AMpp
    // metres per pixel at level AZoom, in a view of AViewW x AViewH pixels.
    static int DfFixZoom(const QList<int> &ALevels, int AZoom, double AMpp, double AMajorM, int AViewW, int AViewH);

    // ---- state (public for the tests)
    // Empties itself when the centre goes: a closed tab that is deleted later, after the station
    // core has freed the centre, must not reach into it.
    QPointer<TDfCenter> FDf;
    TDfOverlayOptions FDfOpt;
    TDfPanelBox *FDfPanel = nullptr;
    TDfPanelScroll *FDfScroll = nullptr;  // holds the panel in the side panel
    QLabel *FDfLblTitle = nullptr;
    QComboBox *FDfCmbTask = nullptr;
    QPushButton *FDfBtnSim = nullptr, *FDfBtnNewTask = nullptr, *FDfBtnStopTask = nullptr;
    QPushButton *FDfBtnClear = nullptr, *FDfBtnCentreFix = nullptr;
    QCheckBox *FDfChkBearings = nullptr, *FDfChkHeat = nullptr, *FDfChkLevels = nullptr, *FDfChkTruth = nullptr;
    QLabel *FDfLblFix = nullptr, *FDfLblHeading = nullptr;
    QMenu *FDfPopup = nullptr;
    QStringList FDfTaskIds;
    // What the task list shows: the tasks (as listed) and the selection; unset until filled.
    std::optional<QList<TDfTask>> FDfListedTasks;
    QString FDfListedSelected;
    quint64 FDfShownVersion = 0;  // of the scene last asked to be painted
    bool FDfUpdating = false;
    double FDfPopupLat = 0, FDfPopupLon = 0;
    int FDfRepaints = 0;  // repaints the listener asked for (tests)
    // Tests: the list counts as dropped down.
    bool FDfListDroppedForTest = false;

private:
    QPointF Project(double ALat, double ALon) const;
    int Ppi() const;
};

// The panel's box: lays its controls out again whenever its width changes.
class TDfPanelBox : public QWidget
{
public:
    TDfPanelBox(TDfLayer *ALayer, QWidget *AParent) : QWidget(AParent), FLayer(ALayer) {}

protected:
    void resizeEvent(QResizeEvent *AEvent) override;

private:
    TDfLayer *FLayer;
};

// What holds the panel in the side panel: the panel's whole height where the side panel has the
// room, else less, and the rest scrolls (the panel's last lines are never out of reach).
class TDfPanelScroll : public QScrollArea
{
public:
    TDfPanelScroll(int AMinHeight, QWidget *AParent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    int FMinHeight;
};

// The task list's entries for ATasks, as seen by the station AMyGuid: each task's title, a task
// of another station followed by "from" and that station; entries that would still read alike
// followed by the time each task was started; a stopped task followed by "(stopped)".
QStringList DfTaskEntries(const QList<TDfTask> &ATasks, const QString &AMyGuid);
// The panel's north line for a heading: "North: " and the heading's text, a missing north as
// "North: unknown - " and the reason.
QString DfNorthLine(const TDfHeading &AHeading);
// The colour of a warning line (a missing north) on ABack: red, at least 4.5:1 against it.
QColor DfWarningColour(const QColor &ABack);

// The one DF layer of ATab, made and registered on first use.
TDfLayer *EnsureDfLayer(TMapForm *ATab);
