// kelvor-inputlog: a plain X window that logs the input it receives, for the tests that operate
// one screen from another.
//
//   kelvor-inputlog X Y W H
//     opens a window of W x H at (X, Y) on the display of DISPLAY, above the others and without
//     a window manager's frame, takes the keyboard focus when it is mapped and on every button
//     press (as a click-to-focus desktop would), and prints one line per event on stdout:
//       ready <window id>
//       motion <x> <y>
//       press <button> <x> <y>      release <button> <x> <y>
//       key <keysym name> <state>   (key presses only; the keysym of the key's first level)
//     with coordinates on the screen. A line "raise" on standard input raises the window again
//     and gives it the focus. Ends when standard input closes or the display goes.
// Exit 2 on bad arguments, 3 when the display cannot be opened.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

int main(int AArgc, char **AArgv)
{
    if (AArgc != 5) {
        std::fprintf(stderr, "usage: kelvor-inputlog X Y W H\n");
        return 2;
    }
    const int X = std::atoi(AArgv[1]), Y = std::atoi(AArgv[2]), W = std::atoi(AArgv[3]), H = std::atoi(AArgv[4]);
    if (W < 1 || H < 1) {
        std::fprintf(stderr, "kelvor-inputlog: the window needs a size\n");
        return 2;
    }
    Display *D = XOpenDisplay(nullptr);
    if (!D) {
        std::fprintf(stderr, "kelvor-inputlog: cannot open the display\n");
        return 3;
    }
    XSetWindowAttributes Attr{};
    Attr.override_redirect = True;  // exactly where asked, whatever manages the windows
    Attr.background_pixel = WhitePixel(D, DefaultScreen(D));
    Attr.event_mask = KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
    const Window Win = XCreateWindow(D, DefaultRootWindow(D), X, Y, unsigned(W), unsigned(H), 0, CopyFromParent,
                                     InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel | CWEventMask, &Attr);
    XStoreName(D, Win, "kelvor-inputlog");
    XMapRaised(D, Win);
    XFlush(D);

    const auto Focus = [&] {
        XSetInputFocus(D, Win, RevertToPointerRoot, CurrentTime);
        XFlush(D);
    };
    const int XFd = ConnectionNumber(D);
    for (;;) {
        while (XPending(D)) {
            XEvent E;
            XNextEvent(D, &E);
            switch (E.type) {
            case MapNotify:
                Focus();
                std::printf("ready 0x%lx\n", Win);
                break;
            case MotionNotify:
                std::printf("motion %d %d\n", E.xmotion.x_root, E.xmotion.y_root);
                break;
            case ButtonPress:
                Focus();
                std::printf("press %u %d %d\n", E.xbutton.button, E.xbutton.x_root, E.xbutton.y_root);
                break;
            case ButtonRelease:
                std::printf("release %u %d %d\n", E.xbutton.button, E.xbutton.x_root, E.xbutton.y_root);
                break;
            case KeyPress: {
                const KeySym Sym = XLookupKeysym(&E.xkey, 0);
                const char *Name = Sym != NoSymbol ? XKeysymToString(Sym) : nullptr;
                std::printf("key %s %u\n", Name ? Name : "NoSymbol", E.xkey.state);
                break;
            }
            default:
                break;
            }
            std::fflush(stdout);
        }
        pollfd Fds[2] = {{XFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(Fds, 2, 1000) < 0)
            break;
        if (Fds[0].revents & (POLLERR | POLLHUP))
            break;
        if (Fds[1].revents) {
            char Buf[64];
            const ssize_t N = read(STDIN_FILENO, Buf, sizeof Buf);
            if (N <= 0)
                break;
            if (N >= 5 && std::memcmp(Buf, "raise", 5) == 0) {
                XRaiseWindow(D, Win);
                Focus();
            }
        }
    }
    XCloseDisplay(D);
    return 0;
}
