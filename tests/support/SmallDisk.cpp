#include "tests/support/SmallDisk.h"

#include "tests/support/NetNamespace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

TSmallDisk::TSmallDisk() = default;

TSmallDisk::~TSmallDisk()
{
    if (FHolder && FHolder->state() != QProcess::NotRunning) {
        FHolder->kill();
        FHolder->waitForFinished(5000);
    }
}

bool TSmallDisk::Create(const QString &AFolder, int ASizeMB, QString &AWhy)
{
    if (FHolder) {
        AWhy = "the disk exists already";
        return false;
    }
    FFolder = QDir::cleanPath(QDir(AFolder).absolutePath());
    if (!QDir().mkpath(FFolder)) {
        AWhy = "cannot make " + FFolder;
        return false;
    }
    FHolder = std::make_unique<QProcess>();
    FHolder->setProcessChannelMode(QProcess::ForwardedChannels);
    // The size and folder are arguments of the script, never part of it. The mount is private
    // to the new namespace: nothing of it reaches the machine's.
    FHolder->start("unshare", {"--mount", "--propagation", "private", "--", "sh", "-c",
                               "mount -t tmpfs -o \"size=$1m,mode=0755\" kelvor-small-disk \"$2\" && exec sleep infinity",
                               "sh", QString::number(ASizeMB), FFolder});
    if (!FHolder->waitForStarted(10000)) {
        AWhy = "unshare: " + FHolder->errorString();
        return false;
    }
    FPid = FHolder->processId();
    // The script mounts, then becomes sleep: the mount is there once the namespace lists it.
    const QString Mounts = QString("/proc/%1/mounts").arg(FPid);
    const QByteArray Entry = " " + FFolder.toUtf8() + " tmpfs ";
    QElapsedTimer Clock;
    Clock.start();
    for (;;) {
        if (FHolder->state() != QProcess::Running) {
            AWhy = "the tmpfs could not be mounted in a mount namespace of its own (root needed)";
            return false;
        }
        QFile File(Mounts);
        if (File.open(QIODevice::ReadOnly) && File.readAll().contains(Entry))
            return true;
        if (Clock.elapsed() > 10000) {
            AWhy = "the tmpfs did not appear in the holder's namespace";
            return false;
        }
        QThread::msleep(5);
    }
}

QStringList TSmallDisk::Enter() const
{
    return {"nsenter", QString("--mount=/proc/%1/ns/mnt").arg(FPid), "--"};
}

int TSmallDisk::Run(const QString &AProgram, const QStringList &AArgs, QString *AOutput) const
{
    QStringList Args = Enter();
    const QString Program = Args.takeFirst();
    Args << AProgram << AArgs;
    return RunTool(Program, Args, AOutput);
}

bool TSmallDisk::Fill(QString &AWhy)
{
    // dd ends with "No space left on device" once the last page is taken.
    QString Output;
    Run("dd", {"if=/dev/zero", "of=" + FillPath(), "bs=4096", "oflag=append", "conv=notrunc"}, &Output);
    const qint64 Left = FreeBytes();
    if (Left != 0) {
        AWhy = QString("%1 bytes are still free after dd: %2").arg(Left).arg(Output.trimmed());
        return false;
    }
    return true;
}

bool TSmallDisk::Free(QString &AWhy)
{
    QString Output;
    if (Run("rm", {"-f", "--", FillPath()}, &Output) != 0) {
        AWhy = "rm: " + Output.trimmed();
        return false;
    }
    return true;
}

qint64 TSmallDisk::FreeBytes() const
{
    // Free blocks times the block size, as stat reports them for the file system.
    QString Output;
    if (Run("stat", {"-f", "-c", "%a %S", FFolder}, &Output) != 0)
        return -1;
    const QStringList Parts = Output.trimmed().split(' ');
    bool OkA = false, OkS = false;
    const qint64 Blocks = Parts.value(0).toLongLong(&OkA), Size = Parts.value(1).toLongLong(&OkS);
    return OkA && OkS ? Blocks * Size : -1;
}
