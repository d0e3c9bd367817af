#pragma once
// The program body's command line: the switch matcher used by every switch, the console
// switches (/? and /reset with /y), the reset of this user's data, the safe-display start,
// /timesync, and the elevated start of this program for /reserveports and /settime:.
//
// The parameters are those of the program (without its name), set once by the program body
// before anything else; every routine here reads them from there.

#include <QString>
#include <QStringList>

#include <functional>

void SetCommandLine(const QString &AProgramFile, const QStringList &AParams);
QString ProgramFile();  // the program's absolute path
QStringList CommandLineParams();
QString RunningProgramPath();  // /proc/self/exe, for the program body

// Set by /safe and "dpi=system": the plain style, default colours and text size; nothing of it
// is saved while it is set.
bool SafeMode();
void SetSafeMode(bool AOn);

// The argument begins with "/" or "-" and the rest names one of the switches (ASCII letter
// case ignored): /HELP, -help and /Help name help; the bare word help names nothing.
bool SwitchMatches(const QString &AArg, const QStringList &ANames);

// /?, /h, /help and /reset (with /y or /yes). True when one was present and handled; the
// process then ends with AExitCode (help wins over reset and ends with 0).
bool HandleCommandLine(int &AExitCode);
void PrintSwitchOverview();

// The /reset action: 0 done, 1 failed (a copy of Kelvor runs, or items could not be deleted),
// 2 cancelled. Without ASkipQuestion it asks on the terminal when there is one, else through
// the question set by SetResetQuestion (a message box when a display exists), else cancels.
int ResetForUser(bool ASkipQuestion);
using TResetQuestionEvent = std::function<bool(const QString &ACaption, const QString &AText)>;
void SetResetQuestion(TResetQuestionEvent AAsk);

// Empties a data folder: "*.key*" files are wiped first, then every file and subfolder is
// deleted (a link is removed, never followed). The number of items that could not be deleted.
int ClearDataFolder(const QString &AFolder);
// Overwrites a file (not through a link) with random bytes of its own length, at least one,
// and deletes it. Never raises.
void WipeFile(const QString &AFileName);

// $XDG_DATA_HOME/Kelvor, and the folder of the program's earlier name, .../Ulvenor.
QString DataFolderPath();
QString OldDataFolderPath();

// /safe and "dpi=system" set SafeMode. With "dpi=system" a copy that is not yet the relaunched
// one ($__COMPAT_LAYER holds "DPIUNAWARE") starts the program again with the same parameters
// and the system doing the scaling; true when it started and this copy must end.
bool SafeModeRelaunch();

bool HasTimeSyncSwitch();

// Whether a graphical display is there for Qt (Wayland, X11, or a platform such as offscreen).
bool HasDisplay();

// Starts this program as root through pkexec (platform/elevate) and waits up to ATimeoutMs:
// its exit code, or -1 when it could not start, was not allowed, ran too long or crashed (AWhy
// then says which). ADeclined: the operator dismissed the authentication dialog. Blocks;
// worker threads only.
int RunElevatedSelf(const QStringList &AParams, int ATimeoutMs, bool &ADeclined, QString *AWhy = nullptr);
