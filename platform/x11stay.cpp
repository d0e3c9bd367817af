#include "platform/x11stay.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

// Through the program's own xcb connection: its requests carry their errors with the reply (a
// window that another client destroyed meanwhile), so no process-wide error handler is touched.

namespace {

xcb_connection_t *QtConnection()
{
    auto *X11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return X11 ? X11->connection() : nullptr;
}

template <typename T>
using TReply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
TReply<T> Owned(T *AReply)
{
    return TReply<T>(AReply, &std::free);
}

// The child of the root window that holds AWindow (the window itself when it has no frame).
xcb_window_t Outermost(xcb_connection_t *AConnection, xcb_window_t AWindow, xcb_window_t &ARoot)
{
    xcb_window_t Top = AWindow;
    for (;;) {
        const auto Tree = Owned(xcb_query_tree_reply(AConnection, xcb_query_tree(AConnection, Top), nullptr));
        if (!Tree)
            return XCB_WINDOW_NONE;
        ARoot = Tree->root;
        if (Tree->parent == XCB_WINDOW_NONE || Tree->parent == Tree->root)
            return Top;
        Top = Tree->parent;
    }
}

bool Outline(xcb_connection_t *AConnection, xcb_window_t AWindow, QRect &ARect)
{
    const auto G = Owned(xcb_get_geometry_reply(AConnection, xcb_get_geometry(AConnection, AWindow), nullptr));
    if (!G)
        return false;
    ARect = QRect(G->x, G->y, G->width + 2 * G->border_width, G->height + 2 * G->border_width);
    return true;
}

// Mapped and drawn: a window that can hide what lies below it.
bool Shows(xcb_connection_t *AConnection, xcb_window_t AWindow)
{
    const auto A = Owned(
        xcb_get_window_attributes_reply(AConnection, xcb_get_window_attributes(AConnection, AWindow), nullptr));
    return A && A->map_state == XCB_MAP_STATE_VIEWABLE && A->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
}

}  // namespace

bool X11WindowStand(quintptr AWindow, const QList<quintptr> &AIgnore, TX11Stand &AStand)
{
    AStand = TX11Stand();
    xcb_connection_t *C = QtConnection();
    if (!C || !AWindow)
        return false;
    xcb_window_t Root = XCB_WINDOW_NONE;
    const xcb_window_t Top = Outermost(C, xcb_window_t(AWindow), Root);
    if (Top == XCB_WINDOW_NONE || !Outline(C, Top, AStand.Rect))
        return false;

    // The root's children come bottom to top: those after ours are stacked above it.
    const auto Tree = Owned(xcb_query_tree_reply(C, xcb_query_tree(C, Root), nullptr));
    if (!Tree)
        return false;
    const xcb_window_t *Children = xcb_query_tree_children(Tree.get());
    const int Count = xcb_query_tree_children_length(Tree.get());
    const xcb_window_t *Own = std::find(Children, Children + Count, Top);
    for (const xcb_window_t *Other = Own == Children + Count ? Own : Own + 1;
         Other < Children + Count && !AStand.Covered; ++Other) {
        QRect Rect;
        AStand.Covered = !AIgnore.contains(quintptr(*Other)) && Shows(C, *Other) &&
                         Outline(C, *Other, Rect) && Rect.intersects(AStand.Rect);
    }
    return true;
}

bool X11PutInFront(quintptr AWindow, const QRect &ARect)
{
    xcb_connection_t *C = QtConnection();
    if (!C || !AWindow)
        return false;
    xcb_window_t Root = XCB_WINDOW_NONE;
    const xcb_window_t Top = Outermost(C, xcb_window_t(AWindow), Root);
    if (Top == XCB_WINDOW_NONE)
        return false;
    const uint32_t Values[] = {uint32_t(int32_t(ARect.x())), uint32_t(int32_t(ARect.y())),
                               uint32_t(std::max(1, ARect.width())), uint32_t(std::max(1, ARect.height())),
                               XCB_STACK_MODE_ABOVE};
    const uint16_t Mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                          XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE;
    // Checked, so that the error of a window gone meanwhile ends here.
    free(xcb_request_check(C, xcb_configure_window_checked(C, Top, Mask, Values)));
    return true;
}
