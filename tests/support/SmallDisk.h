#pragma once
// A small disk for a station: a tmpfs of a few megabytes at a folder, seen only inside a mount
// namespace of its own that a sleeping process holds open (as a lab host holds its network
// namespace). A station started through Enter() sees it; the test process and the machine see
// the empty folder beneath. Fill takes every free byte, Free gives them back. Everything goes
// with the holder in the destructor.

#include <QString>
#include <QStringList>

#include <memory>

class QProcess;

class TSmallDisk
{
public:
    TSmallDisk();
    ~TSmallDisk();
    TSmallDisk(const TSmallDisk &) = delete;
    TSmallDisk &operator=(const TSmallDisk &) = delete;

    // Mounts a tmpfs of ASizeMB at AFolder (made when missing) in a new mount namespace. False
    // with the reason when no namespace or mount can be made (no root).
    bool Create(const QString &AFolder, int ASizeMB, QString &AWhy);
    QString Folder() const { return FFolder; }
    // The program and arguments that run a command inside the namespace (after a lab host's).
    QStringList Enter() const;
    // Writes a file over the free space until the disk is full; true once no byte is left.
    bool Fill(QString &AWhy);
    // Removes what Fill wrote.
    bool Free(QString &AWhy);
    // Free bytes on the disk as the namespace sees them; -1 when unknown.
    qint64 FreeBytes() const;

private:
    int Run(const QString &AProgram, const QStringList &AArgs, QString *AOutput = nullptr) const;
    QString FillPath() const { return FFolder + "/.fill"; }

    std::unique_ptr<QProcess> FHolder;
    qint64 FPid = 0;
    QString FFolder;
};
