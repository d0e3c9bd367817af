#pragma once
// The display server going away under running windows. Qt's X11 platform notices it in the main
// thread's event loop, says "The X11 connection broke (error N). Did the X11 server die?" through
// the message handler and then calls exit(1), which tears static objects down under the
// program's running threads (a crash, and whatever was being written is lost); Xlib does the
// same from its I/O error handler. This layer takes over at that moment, in the thread that
// noticed: it runs the program's orderly close once and ends the process with exit status 0,
// without the teardown and without returning to code that would talk to the display again.
// Part of kelvor_platform_x11.

#include <functional>

// Installs the watch (once; a later call replaces the close). AOrderlyClose runs in the main
// thread, at most once; it must not wait on the event loop.
void CloseOnDisplayLost(std::function<void()> AOrderlyClose);

// Called by an X connection of our own that found the display gone (from the main thread): the
// same orderly close and end. Without an installed watch the process ends with status 1, as
// Xlib would.
[[noreturn]] void DisplayLostNow(const char *AWhat);

// True once the display has gone (while the orderly close runs).
bool DisplayLost();
