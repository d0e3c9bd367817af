// The program body of Kelvor: the console actions that end the process at once (/settime:,
// /reserveports, /? and /reset), then the display check, the safe-display start, the port
// switch and the single-instance lock, then the window style and the main window.

#include "app/UClockSync.h"
#include "app/UCmdLine.h"
#include "ui/UColorSchemes.h"
#include "app/UConsole.h"
#include "app/UPortReserve.h"
#include "app/USingleInstance.h"
#include "app/UStartUi.h"
#include "ui/UAppStyles.h"
#include "app/UStoredState.h"
#include "window/Unit1.h"
#include "net/UChatTypes.h"
#include "platform/displaylost.h"
#include "platform/pulsestream.h"
#include "platform/x11desk.h"
#include "media/QuarnAudio.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
const QString AppTitle = QStringLiteral("Kelvor Vurorezo Vevu");

int SignalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char Byte = 1;
    [[maybe_unused]] const ssize_t N = write(SignalPipe[1], &Byte, 1);
}

// SIGTERM (the session ending) and SIGINT close the program at once, viewer windows included.
void CloseOnSignals(TForm1 &AForm)
{
    if (pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction Action{};
    Action.sa_handler = OnSignal;
    sigemptyset(&Action.sa_mask);
    sigaction(SIGTERM, &Action, nullptr);
    sigaction(SIGINT, &Action, nullptr);
    auto *Notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, &AForm);
    QObject::connect(Notifier, &QSocketNotifier::activated, &AForm, [&AForm] {
        char Drain[16];
        while (read(SignalPipe[0], Drain, sizeof Drain) > 0) {
        }
        AForm.CloseOnSignal();
    });
}

// A switch value that is no clock order or no port is said once; the start goes on as usual.
void ReportIgnoredValues()
{
    for (const QString &Param : CommandLineParams()) {
        if (Param.startsWith("/settime:", Qt::CaseInsensitive)) {
            ConsoleWriteError("Kelvor: \"" + Param +
                              "\" is no clock order (a whole number of milliseconds is needed); it is ignored.");
            break;
        }
    }
    if (PortSwitchRefused())  // the window says so too, once it is up
        ConsoleWriteError("Kelvor: " + PortSwitchNote());
}

int ProgramMain(int AArgc, char **AArgv)
{
    // The application object goes when the program body ends: after the main window, before
    // the static objects of the libraries.
    struct TAppEnd {
        ~TAppEnd() { EndGuiApplication(); }
    } AppEnd;
    QGuiApplication::setDesktopFileName("DravikIT.KelvorVurorezoVevu");  // the desktop entry's name
    QStringList Params;
    for (int I = 1; I < AArgc; ++I)
        Params << QString::fromLocal8Bit(AArgv[I]);
    SetCommandLine(RunningProgramPath(), Params);

    qint64 ShiftMs = 0;
    if (SetTimeSwitchValue(ShiftMs))
        return ShiftSystemClock(ShiftMs) ? 0 : 1;
    if (HasReservePortsSwitch())
        return ReservePorts();

    const bool Display = HasDisplay();
    if (Display) {
        SetConsoleBox([&](const QString &AText, bool AFailure) {
            StartGuiApplication(AArgc, AArgv);
            ShowStartBox(AppTitle, AText, AFailure ? sbError : sbInformation);
        });
        SetResetQuestion([&](const QString &ACaption, const QString &AText) {
            StartGuiApplication(AArgc, AArgv);
            return AskStartYesNo(ACaption, AText);
        });
    }
    int ExitCode = 0;
    if (HandleCommandLine(ExitCode))
        return ExitCode;

    ApplyPortSwitch(Params);
    ReportIgnoredValues();
    if (!Display) {
        ConsoleWriteError("Kelvor is a desktop program and needs a graphical display, but none was found "
                          "(neither DISPLAY nor WAYLAND_DISPLAY is set). Start it in a desktop session.");
        return 1;
    }
    if (SafeModeRelaunch())
        return 0;

    QString Why;
    switch (TakeSingleInstanceLock(DiscoveryPort(), Why)) {
    case ilRunning:
        ConsoleAttach();
        ConsoleWriteLine(DiscoveryPort() == 51500
                             ? QString("Kelvor Vurorezo Vevu is already running.")
                             : QString("Kelvor Vurorezo Vevu is already running on port %1.").arg(DiscoveryPort()));
        ConsoleFlush(false);
        return 0;
    case ilNoLock:
        ConsoleWriteError("Kelvor: the single-instance lock could not be taken (" + Why + "); starting all the same.");
        break;
    case ilTaken:
        break;
    }

    QApplication &App = StartGuiApplication(AArgc, AArgv);
    ApplyAppStyle(StartStyleName(ReadAppStyle(), SafeMode()));
    // Remote assistance's sound goes through the sound server.
    SetQuarnSoundSystem(&PulseSoundSystem());
    // A session served by this program itself grabs and injects on its X display.
    InstallX11Desk();
    // No application display name: Qt would add it to every window title, which already names
    // the program.
    TForm1 Form;
    CloseOnSignals(Form);
    // The display server going away closes the same way, without touching the display again.
    CloseOnDisplayLost([&Form] { Form.CloseWithoutDisplay(); });
    Form.show();
    return App.exec();
}
}  // namespace

int main(int argc, char **argv)
{
    return ProgramMain(argc, argv);
}
