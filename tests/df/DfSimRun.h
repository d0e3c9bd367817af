#pragma once
// kelvor-dfsim run as a program by the tests (the program's path comes as KELVOR_DFSIM_BIN).

#include <QProcess>
#include <QString>
#include <QStringList>

struct TDfSimRun
{
    int Exit = -1;  // -1: it crashed or did not end within two minutes
    QStringList Lines;
    QString Err;
};

inline TDfSimRun RunDfSim(const QStringList &AArgs)
{
    QProcess P;
    P.start(QStringLiteral(KELVOR_DFSIM_BIN), AArgs);
    TDfSimRun R;
    if (!P.waitForFinished(120000)) {
        P.kill();
        P.waitForFinished();
        return R;
    }
    R.Exit = P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
    R.Lines = QString::fromUtf8(P.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    R.Err = QString::fromUtf8(P.readAllStandardError());
    return R;
}
