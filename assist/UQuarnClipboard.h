#pragma once
// The clipboard's sequence number: how many times the application's clipboard changed, counted
// from QClipboard::dataChanged on the GUI thread. A viewer and a served session remember the
// number they last saw or set, so text that came from the other side is never sent back.

#include <QtGlobal>

// Starts the count on first use; the first call comes from the GUI thread (a window, or the
// main window when it hands the clipboard to the served sessions). Later calls may come from
// any thread; before the count started, 0.
quint32 QuarnClipboardSequence();
