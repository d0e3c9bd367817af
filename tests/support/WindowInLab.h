#pragma once
// A main window beside a station on a lab network: the station process in lab host 1, and this
// test program once more in lab host 0, where the named tests build the window (they run only
// with AFlag set to "1" in their environment, and skip elsewhere).

#include "tests/support/NetLab.h"
#include "tests/support/StationProcess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

struct TWindowInLab
{
    TNetLab Lab;
    QTemporaryDir Temp;
    std::unique_ptr<TStationProcess> Station;
    QProcess Child;
    bool Unsupported = false;  // no lab here: the test skips
    QList<QPair<QString, QString>> ChildEnv;  // more environment for the second run

    // The lab, the station (ready) and the program's second run; false with AWhy.
    bool Start(const QString &AName, const QList<QPair<QString, int>> &ATimings, const QString &AFilter,
               const char *AFlag, QString &AWhy)
    {
        if (!Lab.Create(2, AWhy)) {
            Unsupported = Lab.Unsupported();
            return false;
        }
        TStationSetup Setup;
        Setup.Home = Temp.filePath(AName + "/home");
        Setup.DataDir = Temp.filePath(AName + "/data");
        Setup.Name = AName;
        Setup.AnnounceSec = 2;
        Setup.Timings = ATimings;
        Station = std::make_unique<TStationProcess>(AName);
        if (!Station->Start(Setup, AWhy, Lab.EnterHost(1)))
            return false;
        if (!Station->WaitForReady()) {
            AWhy = "the station did not get ready";
            return false;
        }
        QStringList Args = Lab.EnterHost(0);
        const QString Program = Args.takeFirst();
        Args << QCoreApplication::applicationFilePath() << "--gtest_filter=" + AFilter;
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert("KELVOR_TEST_NETNS", "1");  // already in a namespace of its own
        Env.insert(AFlag, "1");
        for (const auto &[Name, Value] : ChildEnv)
            Env.insert(Name, Value);
        Child.setProcessEnvironment(Env);
        Child.setProcessChannelMode(QProcess::MergedChannels);
        Child.start(Program, Args);
        return true;
    }

    // Waits for the second run: its output, empty when it did not end in AMs.
    QString Finish(int AMs, int &AExitCode)
    {
        AExitCode = -1;
        if (!Child.waitForFinished(AMs))
            return QString();
        AExitCode = Child.exitCode();
        return QString::fromLocal8Bit(Child.readAll());
    }
};
