#pragma once
// TMapLayer: an overlay of the map tab (contacts, map objects, direction finding), kept in its
// own folder's _ui library. The tab holds the view, tiles, navigation and own position; it calls
// its layers in the layer order to paint and offers them its view's events, so that a new overlay
// adds a class, not methods of the tab. A layer that shows a centre's data takes the centre
// through an Attach of its own (nullptr detaches). Main thread only.

#include <QObject>
#include <QRect>
#include <QString>

class QMimeData;
class QPainter;
class TMapForm;
class TMapViewContext;

// The places in the layer order, bottom to top. Every layer's Paint lies under the tab's station
// markers and focus cross, every PaintOver above them (under the frame). Events go the other
// way: the markers first, then the layers from the top down; the map's own pan and zoom last.
enum TMapLayerOrder : int {
    mloDirection = 100,  // direction finding
    mloContacts = 200,   // companion contacts
    mloObjects = 300     // map objects
};

class TMapLayer : public QObject
{
public:
    // A layer of ATab (its QObject parent); the tab owns it once registered (TMapForm::AddLayer).
    TMapLayer(TMapForm *ATab, int AOrder);
    ~TMapLayer() override;

    TMapForm *Tab() const { return FTab; }
    // The tab's view as a layer sees it: projection, zoom and centre, gestures, side panel.
    TMapViewContext &View() const;
    int Order() const { return FOrder; }

    // ---- painting, over the map image in the frame the tab composes
    virtual void Paint(QPainter &ACv, const QRect &AView);
    virtual void PaintOver(QPainter &ACv, const QRect &AView);

    // ---- hit test and hover text. Every layer hears every hover, from the top down: the hint
    // (plain, hint-safe) of what it drew at the view point, empty for nothing there. ATaken: a
    // station marker or a layer above has the spot; the layer then only ends its own hover.
    virtual QString HoverAt(int AX, int AY, bool ATaken);

    // ---- mouse and keys on the view; true when the layer took the event (nothing below sees it)
    virtual bool MouseDown(Qt::MouseButton AButton, Qt::KeyboardModifiers AShift, int AX, int AY);
    // A right press that no layer took: the layer's menu for what is at the point.
    virtual bool ContextMenu(int AX, int AY);
    virtual bool DblClick(int AX, int AY);
    // Moves while the layer drags something of its own are taken; the tab pans or hovers otherwise.
    virtual bool MouseMove(int AX, int AY);
    virtual bool MouseUp(Qt::MouseButton AButton, int AX, int AY);
    // A pan of the map ended (the tab has reset the cursor).
    virtual void PanEnded();
    // A left click on the map: a press no layer took, released within a few pixels.
    virtual bool Click(int AX, int AY);
    virtual bool KeyDown(int AKey, Qt::KeyboardModifiers AShift);
    // Drag and drop onto the view.
    virtual bool DropAccepts(const QMimeData *AData, QObject *ASource) const;
    virtual bool DropAt(const QMimeData *AData, QObject *ASource, int AX, int AY);

    // ---- refresh and the tab's life
    // The layer's data changed: it reads what its paint uses again and repaints.
    virtual void Refresh();
    virtual void TabResized();   // before the side panel fits the tab's new width
    // The operator opened the side panel on a tab too narrow for it and the layer's panel: a panel
    // the width folded, then opened by hand, folds again.
    virtual void GiveRoomToSidePanel();
    virtual void ViewResized();  // the map view changed size
    // The colour scheme changed: controls the layer made take its colours again.
    virtual void SchemeChanged();
    // First step of the tab's destructor: the layer lets go of its centre and events and does
    // nothing more; it is deleted (with the controls it made) before the tab's own controls.
    virtual void TabClosing();

private:
    TMapForm *FTab;
    int FOrder;
};
