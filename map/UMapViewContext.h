#pragma once
// TMapViewContext: what a map layer may use of the map tab's view: the projection, the zoom and
// centre, whether the map is being panned or a spot picked, the view widget and the side panel.
// The tab implements it; a layer reaches it through TMapLayer::View(). Main thread only.

#include <QList>
#include <QPointF>
#include <QRect>

#include <functional>

class QWidget;

// The zoom level for a new centre: from the levels the map offers, the current level, the
// metres per pixel at the new centre and the view's size in pixels.
using TMapZoomChoice =
    std::function<int(const QList<int> &AZooms, int AZoom, double AMetresPerPixel, int AViewW, int AViewH)>;

class TMapViewContext
{
public:
    virtual ~TMapViewContext() = default;

    // ---- projection, in view pixels
    virtual QPointF LatLonToScreen(double ALat, double ALon) const = 0;
    virtual void ScreenToLatLon(int AX, int AY, double &ALat, double &ALon) const = 0;
    virtual double MetresPerPixel() const = 0;
    // Pixels at 96 pixels per inch at the tab's current density.
    virtual int Scaled(int APixels) const = 0;
    // Positions are shown as MGRS (else as degrees).
    virtual bool ShowsMgrs() const = 0;

    // ---- zoom and centre
    virtual int Zoom() const = 0;
    virtual double CentreLat() const = 0;
    virtual double CentreLon() const = 0;
    // The own position; false while there is none.
    virtual bool OwnPosition(double &ALat, double &ALon) const = 0;
    // Puts the centre on a point at once (a flight stops); AZoomFor, when given, picks the level.
    virtual void CentreOn(double ALat, double ALon, const TMapZoomChoice &AZoomFor = {}) = 0;

    // ---- the operator's gestures
    virtual bool Dragging() const = 0;  // the map is being panned
    virtual bool PickMode() const = 0;  // the tab picks a spot for a task

    // ---- the view
    virtual QWidget *ViewWidget() const = 0;
    virtual void FocusMap() = 0;
    virtual void RedrawOverlays() = 0;
    virtual void RedrawAfterMove() = 0;

    // ---- names and symbols in the frame being composed (station markers, contacts: their symbols
    // and label boxes; map objects: their symbols; in view pixels); a layer drawn above them keeps
    // its labels clear
    virtual void NoteLabel(const QRect &ABox) = 0;
    virtual const QList<QRect> &LabelsDrawn() const = 0;

    // ---- the side panel and the panels beside the map
    virtual QWidget *SidePanel() const = 0;
    virtual void AddToSidePanel(QWidget *AWidget) = 0;
    virtual void AddPanelBesideMap(QWidget *APanel) = 0;
    virtual void PanelOpenedBesideMap() = 0;
    virtual void FitSidePanel() = 0;
};
