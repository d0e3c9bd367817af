#pragma once
// The console writer of the program body's console actions (/?, /reset, /reserveports, a
// refused second copy). Lines go to standard output, failure lines to standard error, and every
// line is also collected: a program started without a console (from a desktop launcher, its
// output going nowhere) shows the collected text in a message box instead.

#include <QString>

#include <functional>

// Once per process: whether standard output reaches a console (a terminal, a pipe or a file).
void ConsoleAttach();
bool ConsoleAttached();  // after ConsoleAttach

void ConsoleWriteLine(const QString &AText);   // standard output
void ConsoleWriteError(const QString &AText);  // standard error

// Without a console, shows the collected text (when there is any) through the box set by
// SetConsoleBox, with the error icon when AFailure. With a console nothing more happens.
void ConsoleFlush(bool AFailure);
QString ConsoleText();  // every line written so far, each followed by a line feed

// The program body sets this when a display exists; the box needs no owner window.
using TConsoleBoxEvent = std::function<void(const QString &AText, bool AFailure)>;
void SetConsoleBox(TConsoleBoxEvent AShow);
