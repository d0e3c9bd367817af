#pragma once
// Helpers of the GeoPackage tests: running GDAL's and SQLite's command-line tools on files made
// at test time.

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// Runs a program to its end; its standard output, or false with the reason in AWhy.
inline bool GpkgRunTool(const QString &AProgram, const QStringList &AArgs, QByteArray &AOut, QString &AWhy,
                        const QByteArray &AInput = QByteArray())
{
    const QString Exe = QStandardPaths::findExecutable(AProgram);
    if (Exe.isEmpty()) {
        AWhy = AProgram + " is not installed (Debian packages gdal-bin, sqlite3)";
        return false;
    }
    QProcess P;
    P.start(Exe, AArgs);
    if (!AInput.isEmpty())
        P.write(AInput);
    P.closeWriteChannel();
    if (!P.waitForFinished(120000) || P.exitStatus() != QProcess::NormalExit || P.exitCode() != 0) {
        AWhy = AProgram + " " + AArgs.join(' ') + " failed: " + QString::fromUtf8(P.readAllStandardError());
        return false;
    }
    AOut = P.readAllStandardOutput();
    return true;
}

inline bool GpkgHaveTools(QString &AWhy)
{
    for (const char *Tool : {"gdal_translate", "gdaladdo", "gdalwarp", "ogr2ogr", "ogrinfo", "sqlite3"})
        if (QStandardPaths::findExecutable(Tool).isEmpty()) {
            AWhy = QString(Tool) + " is not installed (Debian packages gdal-bin, sqlite3)";
            return false;
        }
    return true;
}

// Skips the test with a message where GDAL's tools or sqlite3 are missing.
#define GPKG_REQUIRE_TOOLS()                                         \
    do {                                                             \
        QString Why_;                                                \
        if (!GpkgHaveTools(Why_))                                    \
            GTEST_SKIP() << Why_.toStdString();                      \
    } while (0)

// Runs SQL on a file with the sqlite3 tool (the test's own writes, never the code under test).
inline bool GpkgSql(const QString &AFile, const QString &ASql, QString &AWhy)
{
    QByteArray Out;
    return GpkgRunTool("sqlite3", {AFile}, Out, AWhy, ASql.toUtf8());
}

// Drops the file's triggers, which refuse the broken rows the tests write on purpose.
inline bool GpkgDropTriggers(const QString &AFile, QString &AWhy)
{
    QByteArray Drops;
    if (!GpkgRunTool("sqlite3", {AFile, "SELECT 'DROP TRIGGER \"' || name || '\";' FROM sqlite_master WHERE type = 'trigger';"},
                     Drops, AWhy))
        return false;
    QByteArray Out;
    return Drops.isEmpty() || GpkgRunTool("sqlite3", {AFile}, Out, AWhy, Drops);
}
