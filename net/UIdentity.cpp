/*
 * Holds the station's RSA key, signs and verifies SHA-256 signatures, and produces the key that
 * opens the database. Both keys rest in files protected with the user key, the database key sealed
 * by the TPM first where that works. A file is replaced through a ".new" neighbour, and both
 * loaders first settle a leftover of that name. LoadOrCreateIdentity must come before signing,
 * which raises without a key, and before verification, which answers false. StateLock guards the
 * station key with its public blob, VerifyKeysLock the cache of other stations' parsed keys.
 */
#include "net/UIdentity.h"

#include "net/UKeyBlob.h"
#include "net/UTpmKey.h"
#include "platform/datafiles.h"
#include "platform/safefile.h"
#include "platform/userprotect.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QReadWriteLock>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <openssl/sha.h>
#include <openssl/err.h>
#include <unistd.h>

namespace {
const QByteArray TpmPrefix("TPM1");
const char TpmRefusedText[] =
    "the TPM chip of this computer would not open the database key (the TPM was cleared, or this is another computer)";
const char MethodTpm[] = "TPM chip + user key";
const char MethodDpapi[] = "user key (no TPM chip available)";
constexpr int DatabaseKeySize = 32;
constexpr qint64 KeyFileLimit = 1 << 20;  // key files are a few hundred bytes

using TMdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Written at start-up and module end only; every thread reads.
QReadWriteLock StateLock;
TEvpKey StationKey;
QByteArray OwnPublicBlob;

// A reference of its own to the station key, so a signer never races FreeIdentity.
TEvpKey CurrentKey()
{
    QReadLocker Lock(&StateLock);
    if (!StationKey || EVP_PKEY_up_ref(StationKey.get()) != 1)
        return nullptr;
    return TEvpKey(StationKey.get());
}

// Public keys of other stations, parsed once: every message and command from a station is
// checked against its key.
QMutex VerifyKeysLock;
QHash<QByteArray, std::shared_ptr<EVP_PKEY>> VerifyKeys;
constexpr int VerifyKeysKept = 256;

// The lock is not held while parsing; two threads may parse one blob, and the later entry wins. At
// 256 entries the whole cache is emptied, which frees no key still in use, because callers hold a
// shared reference.
std::shared_ptr<EVP_PKEY> VerifyKey(const QByteArray &ABlob)
{
    {
        QMutexLocker Lock(&VerifyKeysLock);
        const auto It = VerifyKeys.constFind(ABlob);
        if (It != VerifyKeys.cend())
            return *It;
    }
    TEvpKey Parsed = RsaFromPublicBlob(ABlob);
    if (!Parsed)
        return nullptr;
    std::shared_ptr<EVP_PKEY> Key(Parsed.release(), EVP_PKEY_free);
    QMutexLocker Lock(&VerifyKeysLock);
    if (VerifyKeys.size() >= VerifyKeysKept)
        VerifyKeys.clear();
    VerifyKeys.insert(ABlob, Key);
    return Key;
}

// Takes the reason of the newest error and empties this thread's queue, so that a later failure
// does not report an old one.
int OpenSslError()
{
    const unsigned long Error = ERR_peek_last_error();
    ERR_clear_error();
    return int(ERR_GET_REASON(Error));
}

QString Sentence(const QString &AText)
{
    if (AText.isEmpty())
        return AText;
    QString Out = AText;
    Out[0] = Out[0].toUpper();
    return Out.endsWith('.') ? Out : Out + '.';
}

// The exception text with its reason, for the operator.
QString Explained(const ECryptoError &AError)
{
    const QString What = QString::fromStdString(AError.what());
    if (const auto *Dpapi = dynamic_cast<const EDpapiError *>(&AError))
        return Dpapi->Why().isEmpty() ? What : What + " " + Dpapi->Why();
    return What;
}

// Same folder as the file itself, so the rename stays within one file system; RecoverLeftover
// relies on the same name.
QString NewPath(const QString &APath)
{
    return APath + ".new";
}

bool ReadKeyFile(const QString &APath, QByteArray &AData, QString &AWhy)
{
    int Error = 0;
    if (ReadFileLimited(APath, KeyFileLimit, AData, Error))
        return true;
    AWhy = Error == EFBIG ? QString("the file is too long to be a key file") : ErrnoText(Error);
    return false;
}

// Writes APath + ".new", flushes it to disk and renames it over APath: at every moment the
// old file or the complete new one is there.
bool WriteKeyFile(const QString &APath, const QByteArray &AData, QString &AWhy)
{
    int Error = 0;
    if (WriteFileReplacing(APath, NewPath(APath), AData, Error))
        return true;
    AWhy = ErrnoText(Error);
    return false;
}

// Unprotects a key file's bytes without raising; empty on any failure.
QByteArray TryUnprotect(const QByteArray &AProtected)
{
    QByteArray Plain;
    QString Why;
    if (AProtected.isEmpty() || UserUnprotect(AProtected, Plain, Why) != upOk)
        return {};
    return Plain;
}

// A ".new" file left by an interrupted write, whose main file is missing, takes the main
// file's place when it opens and holds a usable key; otherwise it is removed.
void RecoverLeftover(const QString &APath, const std::function<bool(const QByteArray &)> &AUsable)
{
    const QString Leftover = NewPath(APath);
    if (QFileInfo::exists(APath) || !QFileInfo::exists(Leftover))
        return;
    QByteArray Protected;
    QString Why;
    const QByteArray Content = ReadKeyFile(Leftover, Protected, Why) ? TryUnprotect(Protected) : QByteArray();
    // The content is opened and tested before the rename, so a half-written leftover cannot become
    // the main file.
    if (!Content.isEmpty() && AUsable(Content)
        && ::rename(QFile::encodeName(Leftover).constData(), QFile::encodeName(APath).constData()) == 0) {
        SyncFolderOf(APath);
        return;
    }
    QFile::remove(Leftover);
}

// The user key exists, or may be made now: only while nothing protected with an earlier one
// lies in the data folder, since a new user key could never open that.
bool EnsureUserKey(const QString &AFolder, QString &AWhy)
{
    // An existing user key settles it. Otherwise one file found, leftovers included, is enough to
    // refuse, and AWhy then names both the missing key and that file.
    if (UserMasterKeyExists())
        return true;
    for (const QString &Name : {QString(IdentityKeyFile), QString(DatabaseKeyFile), IdentityKeyFile + QString(".new"),
                                DatabaseKeyFile + QString(".new")}) {
        const QString Path = AFolder + "/" + Name;
        if (QFileInfo::exists(Path)) {
            AWhy = QString("The user key file %1 is missing, but %2 was protected with it; no new user key is made, "
                           "because that file could never be opened with it.")
                       .arg(UserMasterKeyPath(), Path);
            return false;
        }
    }
    QString Why;
    if (CreateUserMasterKey(Why) || UserMasterKeyExists())  // or another copy made it just now
        return true;
    AWhy = Sentence("the user key file could not be made: " + Why);
    return false;
}

// Makes sure the user key exists before protecting; raises as protecting would.
void RequireUserKey(const QString &AFolder)
{
    QString Why;
    if (!EnsureUserKey(AFolder, Why))
        throw EDpapiError(QString("Protecting with the user key failed (error %1).").arg(ENOENT), ENOENT, Why);
}

// Two forms pass: the prefix with at least one byte after it, or exactly 32 raw bytes. The prefix
// alone, 4 bytes, fails both.
bool UsableDatabaseKey(const QByteArray &AContent)
{
    return (AContent.startsWith(TpmPrefix) && AContent.size() > TpmPrefix.size()) || AContent.size() == DatabaseKeySize;
}

void SetStation(TEvpKey AKey, const QByteArray &APublicBlob)
{
    // Assigning frees the module's reference to the old key; a signer working with its own
    // reference from CurrentKey finishes undisturbed.
    QWriteLocker Lock(&StateLock);
    StationKey = std::move(AKey);
    OwnPublicBlob = APublicBlob;
}
}  // namespace

// True with an empty AWhy means the key was loaded, or made and saved. True with a text means a
// new key that works in memory but was not saved. False means no identity is loaded. A failed
// export raises ECryptoError instead.
bool LoadOrCreateIdentity(const QString &APath, QString &AWhy)
{
    AWhy.clear();
    // The earlier identity goes first, so a failed load leaves none rather than the old one.
    FreeIdentity();
    const QString Folder = QFileInfo(APath).absolutePath();
    RecoverLeftover(APath, [](const QByteArray &AContent) { return bool(RsaFromPrivateBlob(AContent)); });

    // Each path through this block returns or raises, so a key file that does not open is reported
    // and not overwritten by a new key.
    if (QFileInfo::exists(APath)) {
        QByteArray Protected, Blob;
        QString Why;
        if (!ReadKeyFile(APath, Protected, Why)) {
            AWhy = "The saved identity key could not be opened: " + Why;
            return false;
        }
        try {
            Blob = DpapiCrypt(Protected, false);
        } catch (const ECryptoError &E) {
            AWhy = "The saved identity key could not be opened: " + Explained(E);
            return false;
        }
        TEvpKey Key = RsaFromPrivateBlob(Blob);
        if (!Key) {
            AWhy = QString("The saved identity key is not usable (%1).").arg(EINVAL);
            return false;
        }
        const QByteArray Public = RsaPublicBlob(Key.get());
        if (Public.isEmpty())
            throw ECryptoError("RSA key export failed.");
        SetStation(std::move(Key), Public);
        return true;
    }

    // The key size is read as a variable argument of type size_t; a plain int there would be
    // undefined behaviour.
    TEvpKey Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048)));  // e = 65537
    if (!Key) {
        OpenSslError();
        AWhy = "Could not generate a new identity key.";
        return false;
    }
    const QByteArray Private = RsaPrivateBlob(Key.get());
    const QByteArray Public = RsaPublicBlob(Key.get());
    if (Private.isEmpty() || Public.isEmpty())
        throw ECryptoError("RSA key export failed.");
    try {
        // Refuses when a database key file, or a leftover, was protected with a user key that is
        // now missing. The refusal lands in the catch below, and the new identity still serves
        // from memory.
        RequireUserKey(Folder);
        const QByteArray Protected = DpapiCrypt(Private, true);
        QString Why;
        if (!WriteKeyFile(APath, Protected, Why))
            throw ECryptoError(QString("%1 could not be written (%2)").arg(APath, Why));
    } catch (const ECryptoError &E) {
        AWhy = "Generated a new identity key but could not save it: " + Explained(E);
    }
    SetStation(std::move(Key), Public);
    return true;
}

bool IdentityLoaded()
{
    QReadLocker Lock(&StateLock);
    return bool(StationKey);
}

QByteArray IdentityPublicBlob()
{
    QReadLocker Lock(&StateLock);
    return OwnPublicBlob;
}

QByteArray SignData(const QByteArray &AData)
{
    const TEvpKey Key = CurrentKey();
    if (!Key)
        throw ECryptoError("SignData called before an identity was loaded.");
    TMdCtx Ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const auto *In = reinterpret_cast<const unsigned char *>(AData.constData());
    size_t Size = 0;
    // The call without a buffer asks for the greatest signature length, 256 bytes for a 2048-bit
    // key; the second call signs and reports the length used, to which the array is cut.
    if (!Ctx || EVP_DigestSignInit_ex(Ctx.get(), nullptr, "SHA256", nullptr, nullptr, Key.get(), nullptr) != 1
        || EVP_DigestSign(Ctx.get(), nullptr, &Size, In, size_t(AData.size())) != 1)
        throw ECryptoError(QString("EVP_DigestSign (size) failed: %1").arg(OpenSslError()));
    QByteArray Signature(int(Size), '\0');
    if (EVP_DigestSign(Ctx.get(), reinterpret_cast<unsigned char *>(Signature.data()), &Size, In, size_t(AData.size())) != 1)
        throw ECryptoError(QString("EVP_DigestSign failed: %1").arg(OpenSslError()));
    Signature.resize(int(Size));
    return Signature;
}

// A wrong signature, a blob that does not parse and an OpenSSL failure all give false; nothing is
// raised for them.
bool VerifySignature(const QByteArray &APublicBlob, const QByteArray &AData, const QByteArray &ASignature)
{
    // As with the station's RSA provider: no verification without a loaded identity.
    if (!IdentityLoaded() || APublicBlob.isEmpty() || ASignature.isEmpty())
        return false;
    const std::shared_ptr<EVP_PKEY> Key = VerifyKey(APublicBlob);
    TMdCtx Ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const bool Ok = Key && Ctx
                    && EVP_DigestVerifyInit_ex(Ctx.get(), nullptr, "SHA256", nullptr, nullptr, Key.get(), nullptr) == 1
                    && EVP_DigestVerify(Ctx.get(), reinterpret_cast<const unsigned char *>(ASignature.constData()),
                                        size_t(ASignature.size()), reinterpret_cast<const unsigned char *>(AData.constData()),
                                        size_t(AData.size())) == 1;
    // Failed checks can leave entries in this thread's queue that a later OpenSslError would
    // report as its own.
    if (!Ok)
        ERR_clear_error();
    return Ok;
}

QByteArray Sha256Bytes(const QByteArray &AData)
{
    // OpenSSL's one-shot digest takes the CPU's SHA extensions, several times Qt's own code.
    QByteArray Digest(SHA256_DIGEST_LENGTH, Qt::Uninitialized);
    SHA256(reinterpret_cast<const unsigned char *>(AData.constData()), size_t(AData.size()),
           reinterpret_cast<unsigned char *>(Digest.data()));
    return Digest;
}

QString KeyFingerprint(const QByteArray &APublicBlob)
{
    if (APublicBlob.isEmpty())
        return "(none)";
    // 16 bytes give 32 hex digits, split below into 8 groups of 4: 39 characters with the 7
    // dashes.
    const QString Hex = QString::fromLatin1(Sha256Bytes(APublicBlob).left(16).toHex().toUpper());
    QStringList Groups;
    for (int I = 0; I < Hex.size(); I += 4)
        Groups << Hex.mid(I, 4);
    return Groups.join('-');
}

QString IdentityFingerprint()
{
    // The lock is taken twice; when the identity is freed in between, the blob is empty and the
    // answer is "(none)".
    if (!IdentityLoaded())
        return "(no identity)";
    return KeyFingerprint(IdentityPublicBlob());
}

// Empty input gives empty output in both directions without touching the user key, so a caller
// that cannot accept empty data must test for it, as LoadOrCreateDatabaseKey does.
QByteArray DpapiCrypt(const QByteArray &AData, bool AProtect)
{
    if (AData.isEmpty())
        return {};
    QByteArray Out;
    QString Why;
    if (AProtect) {
        if (!UserProtect(AData, Out, Why)) {
            // The code is worked out after the failure: EIO when the user key is there, ENOENT
            // when it is not.
            const int Code = UserMasterKeyExists() ? EIO : ENOENT;
            throw EDpapiError(QString("Protecting with the user key failed (error %1).").arg(Code), Code, Sentence(Why));
        }
        return Out;
    }
    const TUnprotectStatus Status = UserUnprotect(AData, Out, Why);
    if (Status != upOk) {
        const int Code = Status == upKeyAbsent ? ENOENT : EBADMSG;
        throw EDpapiError(QString("Opening with the user key failed (error %1).").arg(Code), Code, Sentence(Why));
    }
    return Out;
}

QString DpapiProtectText(const QString &AText)
{
    if (AText.isEmpty())
        return {};
    // Base64 makes the protected bytes storable as text. Failure raises here, whereas
    // DpapiUnprotectText answers with empty text.
    return QString::fromLatin1(DpapiCrypt(AText.toUtf8(), true).toBase64());
}

QString DpapiUnprotectText(const QString &AText)
{
    if (AText.isEmpty())
        return {};
    const auto Decoded = QByteArray::fromBase64Encoding(AText.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!Decoded)
        return {};
    try {
        return QString::fromUtf8(DpapiCrypt(*Decoded, false));
    } catch (const ECryptoError &) {
        return {};
    }
}

// Returns the key as upper-case hex, 64 digits for 32 bytes, and AMethod says how it is kept. A
// sealed file is unsealed; a bare one is read and, when the TPM now works, sealed; with no file a
// new key is made. Failures raise, and then AMethod is empty.
QString LoadOrCreateDatabaseKey(const QString &APath, QString &AMethod)
{
    AMethod.clear();
    const QString Folder = QFileInfo(APath).absolutePath();
    SetTpmKeyFolder(Folder);
    RecoverLeftover(APath, UsableDatabaseKey);

    const bool Existed = QFileInfo::exists(APath);
    QByteArray Key;
    if (Existed) {
        QByteArray Protected;
        QString Why;
        if (!ReadKeyFile(APath, Protected, Why))
            throw ECryptoError("the database key file could not be read (" + Why + ")");
        const QByteArray Stored = DpapiCrypt(Protected, false);
        // An empty key would open the database without encryption.
        if (Stored.isEmpty())
            throw ECryptoError("the database key file is empty");
        if (Stored.size() > TpmPrefix.size() && Stored.startsWith(TpmPrefix)) {
            QByteArray Unsealed;
            switch (TpmUnsealEx(Stored.mid(TpmPrefix.size()), Unsealed, Why)) {
            case trOk:
                if (Unsealed.isEmpty())
                    throw ECryptoError(TpmRefusedText);
                AMethod = MethodTpm;
                return QString::fromLatin1(Unsealed.toHex().toUpper());
            // An exception type of its own lets a caller tell a TPM that may answer later from one
            // that refused.
            case trUnreachable:
                throw ETpmUnreachable("the TPM chip of this computer could not be reached now (" + Why
                                      + "); the database key file was left as it is");
            case trNoTpm:
            case trRefused:
                throw ECryptoError(TpmRefusedText);
            }
        }
        Key = Stored;
    } else {
        Key = RandomBytes(DatabaseKeySize);
    }

    QByteArray Sealed, Content;
    QString Why;
    // Tried for a new key and for a bare existing one alike; this is how a bare file is upgraded
    // once a TPM works.
    const bool SealedByTpm = TpmSealEx(Key, Sealed, Why) == trOk;
    Content = SealedByTpm ? TpmPrefix + Sealed : Key;
    // A bare key already on disk is not rewritten when sealing fails, since its content would be
    // the same.
    if (SealedByTpm || !Existed) {
        // A new key that could not be saved must not be returned: a database encrypted with it
        // could not be opened at the next start.
        try {
            if (!Existed)
                RequireUserKey(Folder);
            const QByteArray Protected = DpapiCrypt(Content, true);
            if (!WriteKeyFile(APath, Protected, Why))
                throw ECryptoError("the database key could not be saved (" + Why + ")");
        } catch (const ECryptoError &) {
            // A failed upgrade leaves the bare key file in place and still good: keep using
            // it rather than report a key that can no longer be opened.
            if (!Existed)
                throw;
            AMethod = MethodDpapi;
            return QString::fromLatin1(Key.toHex().toUpper());
        }
    }
    AMethod = SealedByTpm ? MethodTpm : MethodDpapi;
    return QString::fromLatin1(Key.toHex().toUpper());
}

void FreeIdentity()
{
    // Parsed keys of other stations stay cached, but VerifySignature answers false until an
    // identity is loaded again.
    SetStation(nullptr, QByteArray());
}
