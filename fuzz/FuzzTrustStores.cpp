// The trust file, its pending file and the replay file are read at every start, and wrapped keys
// arrive from other stations: none of them may crash the reader.

#include "net/UForwardSecrecy.h"
#include "net/UIdentity.h"
#include "net/UPeerTrust.h"
#include "net/UReplayGuard.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

namespace {
void WriteFile(const QString &APath, const QByteArray &ABytes)
{
    QFile Out(APath);
    if (Out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        Out.write(ABytes);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    static QTemporaryDir Dir;
    static const bool TempKeyReady = [] {
        QString Why;
        return InitForwardSecrecy(Why);
    }();
    const QByteArray Input(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    const QString TrustPath = Dir.filePath("trusted_identities.dat");
    const QString PendingPath = PendingStorePath(TrustPath);
    const QString ReplayPath = Dir.filePath("replay_guard.dat");

    // As a trust file alone, then as the pending file beside the pins read from it.
    WriteFile(TrustPath, Input);
    QFile::remove(PendingPath);
    LoadTrustStore(TrustPath);
    WriteFile(PendingPath, Input);
    LoadTrustStore(TrustPath);
    PendingKeyChanges();
    QByteArray OldKey;
    CheckPeerKey(QStringLiteral("fuzz"), QByteArrayLiteral("key"), OldKey);
    LoadTrustStore(QString());

    WriteFile(ReplayPath, Input);
    LoadReplayStore(ReplayPath);
    QString Why;
    CheckReplay(QStringLiteral("0123456789abcdef"), UtcNowMs(), Why);
    LoadReplayStore(QString());

    // Raw, and behind the header of the station's own key so the parser gets past the Id.
    OpenFromTempKey(Input);
    if (TempKeyReady)
        OpenFromTempKey('\xFE' + Sha256Bytes(CurrentTempPublic()).left(8) + Input);
    return 0;
}
