#pragma once
// A temporary folder as the install switches want the program's: every folder from it up to "/"
// root's and writable by nobody else, so /tmp will not do. Beside the test program when its
// folders are so, else in /run (root's and 0755 wherever systemd runs).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>

// Whether AFolder and every folder above it are root's and writable by nobody else.
inline bool RootOnlyUpToTheTop(const QString &AFolder)
{
    QString Folder = QDir::cleanPath(QDir(AFolder).absolutePath());
    for (;;) {
        struct stat St {};
        if (::stat(QFile::encodeName(Folder).constData(), &St) != 0 || St.st_uid != 0 ||
            (St.st_mode & (S_IWGRP | S_IWOTH)))
            return false;
        if (Folder == u"/") return true;
        Folder = QFileInfo(Folder).path();
    }
}

// The folder, mode 0755 and root's; null (AWhy says why) when there is no such place.
inline std::unique_ptr<QTemporaryDir> MakeRootOnlyTempDir(QString &AWhy)
{
    for (const QString &Base : {QCoreApplication::applicationDirPath(), QStringLiteral("/run")}) {
        if (!RootOnlyUpToTheTop(Base)) continue;
        auto Dir = std::make_unique<QTemporaryDir>(Base + "/kelvor-install-XXXXXX");
        if (!Dir->isValid()) continue;
        ::chmod(QFile::encodeName(Dir->path()).constData(), 0755);
        return Dir;
    }
    AWhy = "neither the test program's folder nor /run is root's all the way up";
    return nullptr;
}
