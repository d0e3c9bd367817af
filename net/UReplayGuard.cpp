#include "net/UReplayGuard.h"

#include "net/UCrypto.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSaveFile>
#include <QtNumeric>

namespace {
QMutex GuardLock;
QHash<QString, qint64> SeenNonces;  // accepted nonce -> its stamp time
QString GuardStorePath;
QFile GuardStore;  // the store, open for appending once a nonce was accepted
int InsertsSincePrune = 0;

// Entries older than the window can never match again (their stamps are refused first), so
// the memory copy is pruned now and then instead of growing for the whole run.
constexpr int PruneEvery = 4096;

bool OutsideWindow(qint64 ANow, qint64 AMs)
{
    qint64 Diff = 0;
    if (qSubOverflow(ANow, AMs, &Diff))
        return true;
    return Diff > ReplayWindowMs || Diff < -ReplayWindowMs;
}

// The nonce is written to the file as it comes; a blank, a line break or a character that is
// not ASCII would change the file's lines or fail to read back the same after a restart.
bool StorableNonce(const QString &ANonce)
{
    for (const QChar C : ANonce)
        if (C.unicode() <= 0x20 || C.unicode() >= 0x7F)
            return false;
    return true;
}

void PruneLocked(qint64 ANow)
{
    for (auto It = SeenNonces.begin(); It != SeenNonces.end();) {
        if (OutsideWindow(ANow, It.value()))
            It = SeenNonces.erase(It);
        else
            ++It;
    }
    InsertsSincePrune = 0;
}
}  // namespace

QString NewNonce()
{
    return QString::fromLatin1(RandomBytes(16).toHex());
}

void LoadReplayStore(const QString &APath)
{
    QMutexLocker Lock(&GuardLock);
    GuardStore.close();
    GuardStorePath = APath;
    SeenNonces.clear();
    InsertsSincePrune = 0;
    if (APath.isEmpty())
        return;
    QFile In(APath);
    if (!In.exists() || !In.open(QIODevice::ReadOnly))
        return;
    const QByteArray All = In.readAll();
    const bool ReadWhole = In.error() == QFileDevice::NoError;
    In.close();

    const qint64 Now = UtcNowMs();
    QByteArray Kept;
    for (QByteArray Line : All.split('\n')) {
        if (Line.endsWith('\r'))
            Line.chop(1);
        const qsizetype Blank = Line.indexOf(' ');
        if (Blank < 0)
            continue;
        bool Ok = false;
        qint64 Ms = Line.mid(Blank + 1).toLongLong(&Ok);
        if (!Ok)
            Ms = 0;
        if (OutsideWindow(Now, Ms))
            continue;
        SeenNonces.insert(QString::fromLatin1(Line.left(Blank)), Ms);
        Kept += Line + "\r\n";
    }

    // A read that broke off part-way would otherwise cut the stored lines it never reached.
    if (!ReadWhole || Kept == All)
        return;
    QSaveFile Out(APath);
    if (Out.open(QIODevice::WriteOnly) && Out.write(Kept) == Kept.size())
        Out.commit();
}

bool CheckReplay(const QString &ANonce, qint64 AMs, QString &AWhy)
{
    AWhy.clear();
    if (ANonce.size() < 16 || AMs <= 0 || !StorableNonce(ANonce)) {
        AWhy = QStringLiteral("it carries no replay protection");
        return false;
    }
    const qint64 Now = UtcNowMs();
    if (OutsideWindow(Now, AMs)) {
        AWhy = QStringLiteral("it is stamped more than %1 hours from this station's clock - an old "
                              "recording played back, or a clock that is far off")
                   .arg(ReplayWindowMs / 3600000);
        return false;
    }

    QMutexLocker Lock(&GuardLock);
    if (SeenNonces.contains(ANonce)) {
        AWhy = QStringLiteral("it was already received once - a copy played back (replay)");
        return false;
    }
    SeenNonces.insert(ANonce, AMs);
    if (++InsertsSincePrune >= PruneEvery)
        PruneLocked(Now);
    if (!GuardStorePath.isEmpty()) {
        // A failed write leaves the memory copy guarding this run. The file stays open: opening
        // it for every nonce cost more than the write. Unbuffered, so each line is in the file
        // as soon as its nonce counts.
        if (!GuardStore.isOpen()) {
            GuardStore.setFileName(GuardStorePath);
            GuardStore.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
        }
        if (GuardStore.isOpen())
            GuardStore.write(ANonce.toLatin1() + ' ' + QByteArray::number(AMs) + "\r\n");
    }
    return true;
}
