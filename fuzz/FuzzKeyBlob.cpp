// Key blobs arrive from other stations (public keys, temporary keys) and from key files;
// protected values come from files and settings: parsing them must never crash.

#include "fuzz/FuzzHome.h"
#include "net/UKeyBlob.h"
#include "platform/userprotect.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdint>
#include <cstdlib>

namespace {
QTemporaryDir *Home = nullptr;

QByteArray Header(std::initializer_list<quint32> AFields)
{
    QByteArray Out;
    for (const quint32 Field : AFields) {
        char Bytes[4];
        qToLittleEndian(Field, Bytes);
        Out.append(Bytes, 4);
    }
    return Out;
}
}  // namespace

// A private config folder with a master key and a machine id, so that UserUnprotect gets as
// far as decrypting; the user's own settings are never touched.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Home = MakeFuzzHome();
    QString Why;
    if (!CreateUserMasterKey(Why))
        std::abort();
    std::atexit([] { delete Home; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray Input(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    // Raw, and behind valid headers so the number checks are reached as well.
    const QByteArray RsaPublic = Header({RsaPublicMagic, 2048, 3, 256, 0, 0}) + Input;
    const QByteArray RsaPrivate = Header({RsaPrivateMagic, 2048, 3, 256, 128, 128}) + Input;
    const QByteArray EccPublic = Header({EccPublicMagicP256, 32}) + Input;
    const QByteArray EccPrivate = Header({EccPrivateMagicP256, 32}) + Input;
    for (const QByteArray &Blob : {Input, RsaPublic}) {
        const TEvpKey Key = RsaFromPublicBlob(Blob);
        if (Key && RsaPublicBlob(Key.get()).isEmpty())
            std::abort();  // an accepted key must export again
    }
    for (const QByteArray &Blob : {Input, RsaPrivate}) {
        const TEvpKey Key = RsaFromPrivateBlob(Blob);
        if (Key && RsaPrivateBlob(Key.get()).isEmpty())
            std::abort();
    }
    for (const QByteArray &Blob : {Input, EccPublic})
        EccFromPublicBlob(Blob);
    for (const QByteArray &Blob : {Input, EccPrivate})
        EccFromPrivateBlob(Blob);

    QByteArray Plain;
    QString Why;
    UserUnprotect(Input, Plain, Why);
    UserUnprotect("KUP1" + Input, Plain, Why);
    return 0;
}
