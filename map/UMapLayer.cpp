/*
 * Supplies the do-nothing defaults behind the map tab's overlays, so a layer overrides just what
 * it needs while the tab can call the full set on each one.
 */
#include "map/UMapLayer.h"

#include "map/UMapDlg.h"

TMapLayer::TMapLayer(TMapForm *ATab, int AOrder) : QObject(ATab), FTab(ATab), FOrder(AOrder)
{
}

TMapLayer::~TMapLayer() = default;

TMapViewContext &TMapLayer::View() const
{
    // The tab itself implements the view context, so this is a plain upcast; it needs the complete
    // class from UMapDlg.h and a non-null FTab.
    return *FTab;
}

void TMapLayer::Paint(QPainter &, const QRect &) {}
void TMapLayer::PaintOver(QPainter &, const QRect &) {}
QString TMapLayer::HoverAt(int, int, bool) { return QString(); }
// False passes the event to the next layer down.
bool TMapLayer::MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int, int) { return false; }
bool TMapLayer::ContextMenu(int, int) { return false; }
bool TMapLayer::DblClick(int, int) { return false; }
bool TMapLayer::MouseMove(int, int) { return false; }
bool TMapLayer::MouseUp(Qt::MouseButton, int, int) { return false; }
void TMapLayer::PanEnded() {}
bool TMapLayer::Click(int, int) { return false; }
bool TMapLayer::KeyDown(int, Qt::KeyboardModifiers) { return false; }
bool TMapLayer::DropAccepts(const QMimeData *, QObject *) const { return false; }
bool TMapLayer::DropAt(const QMimeData *, QObject *, int, int) { return false; }
void TMapLayer::Refresh() {}
void TMapLayer::TabResized() {}
void TMapLayer::GiveRoomToSidePanel() {}

void TMapLayer::SchemeChanged() {}
void TMapLayer::ViewResized() {}
void TMapLayer::TabClosing() {}
