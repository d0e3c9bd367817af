#include "net/UPeerTrust.h"

#include <QFile>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QSaveFile>
#include <QWaitCondition>

#include <cstdlib>
#include <system_error>
#include <thread>

namespace {
QMutex TrustLock;
QMap<QString, QByteArray> PinnedKeys;            // sorted, so the file comes out stable
QMap<QString, QByteArray> PendingKeys;           // new key waiting for the operator
QHash<QString, QList<QByteArray>> RefusedKeys;  // every key the operator refused, per GUID
QString StorePath;

// A new pin is written by a writer thread, so that the thread that pinned (the announcement
// receiver on the main thread) and every thread that looks a key up never wait for the disk.
// Pins made while a write is under way go out together in the next one. Each change of the
// pins counts up PinChanges; a write carries the count of its snapshot, and WriteLock keeps
// writes apart and never lets an older snapshot replace a newer one.
quint64 PinChanges = 0;        // under TrustLock
bool WriterRunning = false;    // under TrustLock
QWaitCondition WriterDone;     // with TrustLock
QMutex WriteLock;
quint64 PinChangesWritten = 0;  // under WriteLock

const QByteArray Bom("\xEF\xBB\xBF");
const QString PendingWord = QStringLiteral("pending");
const QString RefusedWord = QStringLiteral("refused");

// GUIDs arrive from announcements. One that holds a line break or a TAB would write lines of
// its own into the files (pins for other GUIDs, a cut-off key); one with surrounding blanks
// would not read back as the same GUID.
bool StorableGuid(const QString &AGuid)
{
    if (AGuid.isEmpty() || AGuid.trimmed() != AGuid)
        return false;
    for (const QChar C : AGuid)
        if (C.unicode() < 0x20 || C.unicode() == 0x7F)
            return false;
    return true;
}

QByteArray DecodeKey(const QString &ABase64)
{
    const auto Decoded = QByteArray::fromBase64Encoding(
        ABase64.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    return Decoded ? *Decoded : QByteArray();
}

QStringList ReadLines(const QString &APath)
{
    QFile In(APath);
    if (!In.open(QIODevice::ReadOnly))
        return {};
    QByteArray All = In.readAll();
    if (All.startsWith(Bom))
        All.remove(0, Bom.size());
    return QString::fromUtf8(All).split(QLatin1Char('\n'));
}

bool WriteWhole(const QString &APath, const QByteArray &AData)
{
    QSaveFile Out(APath);
    if (!Out.open(QIODevice::WriteOnly))
        return false;
    if (Out.write(AData) != AData.size()) {
        Out.cancelWriting();
        return false;
    }
    return Out.commit();
}

void ReadTrustFileLocked(const QString &APath)
{
    QString Guid;
    QString Base64;
    bool Open = false;
    const auto Finish = [&] {
        if (Open) {
            const QByteArray Key = DecodeKey(Base64);
            if (!Key.isEmpty())
                PinnedKeys.insert(Guid, Key);
        }
        Open = false;
    };
    for (const QString &Raw : ReadLines(APath)) {
        const QString Line = Raw.trimmed();
        if (Line.isEmpty())
            continue;
        const qsizetype Tab = Line.indexOf(QLatin1Char('\t'));
        if (Tab < 0) {
            if (Open)  // a key written across several lines
                Base64 += Line;
            continue;
        }
        Finish();
        Guid = Line.left(Tab).trimmed();
        Base64 = Line.mid(Tab + 1).section(QLatin1Char('\t'), 0, 0).trimmed();
        Open = !Guid.isEmpty();
    }
    Finish();
}

void ReadPendingFileLocked(const QString &APath)
{
    QMap<QString, QByteArray> Pending;
    for (const QString &Raw : ReadLines(APath)) {
        const QStringList Fields = Raw.trimmed().split(QLatin1Char('\t'));
        if (Fields.size() < 3)
            continue;
        const QString Kind = Fields[0].trimmed();
        const QString Guid = Fields[1].trimmed();
        const QByteArray Key = DecodeKey(Fields[2].trimmed());
        if (Guid.isEmpty() || Key.isEmpty())
            continue;
        if (Kind == RefusedWord) {
            QList<QByteArray> &Refused = RefusedKeys[Guid];
            if (!Refused.contains(Key))
                Refused.append(Key);
        } else if (Kind == PendingWord) {
            Pending.insert(Guid, Key);
        }
    }
    // A pending key is a change from a pin: one that has no pin (any more), is the pin already
    // or was refused meanwhile has nothing left to decide.
    for (auto It = Pending.cbegin(); It != Pending.cend(); ++It) {
        const auto Pin = PinnedKeys.constFind(It.key());
        if (Pin == PinnedKeys.cend() || *Pin == It.value())
            continue;
        if (RefusedKeys.value(It.key()).contains(It.value()))
            continue;
        PendingKeys.insert(It.key(), It.value());
    }
}

struct TTrustFile
{
    QString Path;
    QByteArray Bytes;
    quint64 Changes = 0;
};

TTrustFile TrustFileLocked()
{
    TTrustFile File{StorePath, Bom, PinChanges};
    for (auto It = PinnedKeys.cbegin(); It != PinnedKeys.cend(); ++It)
        File.Bytes += It.key().toUtf8() + '\t' + It.value().toBase64() + "\r\n";
    return File;
}

void WriteTrustFile(const TTrustFile &AFile)
{
    QMutexLocker Guard(&WriteLock);
    if (AFile.Changes < PinChangesWritten)
        return;  // a newer snapshot is on disk already
    PinChangesWritten = AFile.Changes;
    if (!AFile.Path.isEmpty())
        WriteWhole(AFile.Path, AFile.Bytes);
}

// Written at once, by the calling thread (the operator's decisions, an explicit save).
void SaveTrustStoreLocked()
{
    ++PinChanges;
    WriteTrustFile(TrustFileLocked());
}

void WriteQueuedPins()
{
    for (;;) {
        TTrustFile File;
        {
            QMutexLocker Guard(&TrustLock);
            bool Done = false;
            {
                QMutexLocker Written(&WriteLock);
                Done = PinChangesWritten >= PinChanges;
            }
            if (Done) {
                WriterRunning = false;
                WriterDone.wakeAll();
                return;
            }
            File = TrustFileLocked();
        }
        WriteTrustFile(File);
    }
}

// Written soon, by the writer thread.
void QueueTrustStoreSaveLocked()
{
    ++PinChanges;
    if (StorePath.isEmpty() || WriterRunning)
        return;
    // The writer must be done before the store's state goes away at exit.
    static const bool AtExit = (std::atexit(FlushTrustStore), true);
    Q_UNUSED(AtExit);
    WriterRunning = true;
    try {
        std::thread(WriteQueuedPins).detach();
    } catch (const std::system_error &) {
        WriterRunning = false;  // no thread to be had: written here, as before
        WriteTrustFile(TrustFileLocked());
    }
}

void SavePendingLocked()
{
    if (StorePath.isEmpty())
        return;
    const QString Path = PendingStorePath(StorePath);
    if (PendingKeys.isEmpty() && RefusedKeys.isEmpty()) {
        QFile::remove(Path);
        return;
    }
    QByteArray Out = Bom;
    QStringList Guids = RefusedKeys.keys();
    Guids.sort();
    for (const QString &Guid : Guids)
        for (const QByteArray &Key : RefusedKeys.value(Guid))
            Out += RefusedWord.toUtf8() + '\t' + Guid.toUtf8() + '\t' + Key.toBase64() + "\r\n";
    for (auto It = PendingKeys.cbegin(); It != PendingKeys.cend(); ++It)
        Out += PendingWord.toUtf8() + '\t' + It.key().toUtf8() + '\t' + It.value().toBase64() + "\r\n";
    WriteWhole(Path, Out);
}
}  // namespace

QString PendingStorePath(const QString &ATrustStorePath)
{
    QString Path = ATrustStorePath;
    if (Path.endsWith(QLatin1String(".dat")))
        Path.chop(4);
    return Path + QLatin1String(".pending");
}

void LoadTrustStore(const QString &APath)
{
    FlushTrustStore();  // the pins of the store before go to its own file
    QMutexLocker Lock(&TrustLock);
    PinnedKeys.clear();
    PendingKeys.clear();
    RefusedKeys.clear();
    StorePath = APath;
    if (APath.isEmpty())
        return;
    if (QFile::exists(APath))
        ReadTrustFileLocked(APath);
    const QString Pending = PendingStorePath(APath);
    if (QFile::exists(Pending))
        ReadPendingFileLocked(Pending);
}

void SaveTrustStore()
{
    QMutexLocker Lock(&TrustLock);
    SaveTrustStoreLocked();
}

void FlushTrustStore()
{
    QMutexLocker Lock(&TrustLock);
    while (WriterRunning)
        WriterDone.wait(&TrustLock);
}

TPeerKeyCheck CheckPeerKey(const QString &AGuid, const QByteArray &AKey, QByteArray &AOldKey)
{
    AOldKey.clear();
    if (AGuid.trimmed().isEmpty() || AKey.isEmpty() || !StorableGuid(AGuid))
        return pkcInvalid;
    QMutexLocker Lock(&TrustLock);
    if (RefusedKeys.value(AGuid).contains(AKey))
        return pkcRefused;
    const auto Pin = PinnedKeys.constFind(AGuid);
    if (Pin != PinnedKeys.cend()) {
        if (*Pin == AKey)
            return pkcPinned;
        if (PendingKeys.value(AGuid) == AKey)
            return pkcPending;
        AOldKey = *Pin;
        PendingKeys.insert(AGuid, AKey);
        SavePendingLocked();
        return pkcChanged;
    }
    PinnedKeys.insert(AGuid, AKey);
    QueueTrustStoreSaveLocked();
    return pkcFirstPinned;
}

bool AcceptKeyChange(const QString &AGuid, const QByteArray &ANewKey)
{
    if (ANewKey.isEmpty() || !StorableGuid(AGuid))
        return false;
    QMutexLocker Lock(&TrustLock);
    const auto Pending = PendingKeys.constFind(AGuid);
    if (Pending == PendingKeys.cend() || *Pending != ANewKey)
        return false;
    PinnedKeys.insert(AGuid, ANewKey);
    PendingKeys.remove(AGuid);
    // Pin first: should the second write fail, the pending entry equals the pin and is
    // dropped at the next load.
    SaveTrustStoreLocked();
    SavePendingLocked();
    return true;
}

void RefuseKeyChange(const QString &AGuid, const QByteArray &AOldKey, const QByteArray &ANewKey)
{
    if (!StorableGuid(AGuid))
        return;
    QMutexLocker Lock(&TrustLock);
    if (!ANewKey.isEmpty()) {
        QList<QByteArray> &Refused = RefusedKeys[AGuid];
        if (!Refused.contains(ANewKey))
            Refused.append(ANewKey);
    }
    const bool Repin = !AOldKey.isEmpty();
    if (Repin)
        PinnedKeys.insert(AGuid, AOldKey);
    const auto Pending = PendingKeys.constFind(AGuid);
    if (Pending != PendingKeys.cend() && (*Pending == ANewKey || *Pending == PinnedKeys.value(AGuid)))
        PendingKeys.remove(AGuid);
    SavePendingLocked();
    if (Repin)
        SaveTrustStoreLocked();
}

bool TryGetPinnedKey(const QString &AGuid, QByteArray &AKey)
{
    QMutexLocker Lock(&TrustLock);
    AKey = PinnedKeys.value(AGuid);
    return !AKey.isEmpty();
}

bool TryGetPendingKey(const QString &AGuid, QByteArray &AKey)
{
    QMutexLocker Lock(&TrustLock);
    AKey = PendingKeys.value(AGuid);
    return !AKey.isEmpty();
}

QList<TPendingKeyChange> PendingKeyChanges()
{
    QMutexLocker Lock(&TrustLock);
    QList<TPendingKeyChange> Changes;
    for (auto It = PendingKeys.cbegin(); It != PendingKeys.cend(); ++It)
        Changes.append({It.key(), PinnedKeys.value(It.key()), It.value()});
    return Changes;
}
