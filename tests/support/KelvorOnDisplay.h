#pragma once
// The kelvor program on an X server of the test's own: its environment (that display through
// Qt's X11 plugin, the test's clock file, reserved-ports list and sysctl drop-in, a pkexec that
// refuses, and optionally a private home laid out as the stations' homes are), and X clients
// (xdotool, xprop) run on that display.

#include "tests/support/ScriptFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

// Runs an X client on ADisplay and returns what it printed, empty when it failed (AOk: whether
// it ran and ended with 0).
inline QString RunOnDisplay(const QString &ADisplay, const QString &AProgram, const QStringList &AArgs,
                            bool *AOk = nullptr)
{
    QProcess P;
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("DISPLAY", ADisplay);
    P.setProcessEnvironment(Env);
    P.start(AProgram, AArgs);
    const bool Ok = P.waitForFinished(10000) && P.exitStatus() == QProcess::NormalExit && P.exitCode() == 0;
    if (AOk)
        *AOk = Ok;
    return Ok ? QString::fromUtf8(P.readAllStandardOutput()).trimmed() : QString();
}

// The program's environment on ADisplay: the test's clock file, reserved-ports list, drop-in
// and refusing pkexec in ASys; with AHome, HOME and the XDG folders made beneath it.
inline QProcessEnvironment KelvorOnDisplay(const QString &ADisplay, const QTemporaryDir &ASys,
                                           const QString &AHome = QString())
{
    EXPECT_TRUE(WriteScript(ASys.filePath("pkexec"), "exit 127"));
    EXPECT_TRUE(WriteBytes(ASys.filePath("clock"), "0\n"));
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.remove("WAYLAND_DISPLAY");
    Env.insert("DISPLAY", ADisplay);
    Env.insert("QT_QPA_PLATFORM", "xcb");
    Env.insert("KELVOR_CLOCK_FILE", ASys.filePath("clock"));
    Env.insert("KELVOR_RESERVED_PORTS_FILE", ASys.filePath("ip_local_reserved_ports"));
    Env.insert("KELVOR_SYSCTL_DROPIN", ASys.filePath("sysctl.d/90-kelvor-reserved-ports.conf"));
    Env.insert("PATH", ASys.path() + ":" + Env.value("PATH"));
    if (AHome.isEmpty())
        return Env;
    for (const auto &[Name, Path] : std::initializer_list<std::pair<const char *, QString>>{
             {"HOME", AHome}, {"XDG_CONFIG_HOME", AHome + "/.config"}, {"XDG_DATA_HOME", AHome + "/.local/share"},
             {"XDG_RUNTIME_DIR", AHome + "/run"}, {"XDG_CONFIG_DIRS", AHome + "/etc-xdg"},
             {"XDG_CACHE_HOME", AHome + "/.cache"}}) {
        EXPECT_TRUE(QDir().mkpath(Path)) << Path.toStdString();
        Env.insert(Name, Path);
    }
    QFile::setPermissions(AHome + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return Env;
}
