#include "platform/x11stay.h"

#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

constexpr long AllDesktops = 0xFFFFFFFF;
constexpr long StateAdd = 1;
constexpr long SourceApplication = 1;

void AskRoot(Display *ADisplay, Window AWindow, Atom AMessage, long A0, long A1, long A2, long A3)
{
    XEvent Event{};
    Event.xclient.type = ClientMessage;
    Event.xclient.window = AWindow;
    Event.xclient.message_type = AMessage;
    Event.xclient.format = 32;
    Event.xclient.data.l[0] = A0;
    Event.xclient.data.l[1] = A1;
    Event.xclient.data.l[2] = A2;
    Event.xclient.data.l[3] = A3;
    XSendEvent(ADisplay, DefaultRootWindow(ADisplay), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &Event);
}

}  // namespace

bool X11KeepOnEveryDesktop(quintptr AWindow)
{
    auto *X11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display *D = X11 ? X11->display() : nullptr;
    if (!D || !AWindow)
        return false;
    const Window W = Window(AWindow);
    const Atom Desktop = XInternAtom(D, "_NET_WM_DESKTOP", False);
    const Atom State = XInternAtom(D, "_NET_WM_STATE", False);
    const Atom StickyState = XInternAtom(D, "_NET_WM_STATE_STICKY", False);
    const Atom AboveState = XInternAtom(D, "_NET_WM_STATE_ABOVE", False);
    // Read by the window manager when it maps the window; a mapped one needs the requests.
    const long All = AllDesktops;
    XChangeProperty(D, W, Desktop, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char *>(&All), 1);
    AskRoot(D, W, Desktop, AllDesktops, SourceApplication, 0, 0);
    AskRoot(D, W, State, StateAdd, long(StickyState), long(AboveState), SourceApplication);
    XFlush(D);
    return true;
}
