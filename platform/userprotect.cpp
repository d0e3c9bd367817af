/*
 * Encrypts small values with AES-256-GCM under a key that depends on a random master key file, the
 * machine id and the numeric user id. UserProtect and UserUnprotect both get that key from
 * UserKey, which reads its sources and derives it anew for each call, so nothing is cached between
 * calls. CreateUserMasterKey has to have made the file first, and values protected under it cannot
 * be opened once it is gone. The protected form is magic, nonce, ciphertext and tag, and both
 * directions must agree on this layout and on the associated data.
 */
#include "platform/userprotect.h"

#include "platform/safefile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// These four strings all go into the key or the authentication tag. Changing any of them makes
// values that are already stored unreadable.
const QByteArray Magic("KUP1");
const QByteArray Description("Kelvor station identity");
const QByteArray KdfSalt("Kelvor user protection");
const QByteArray KdfLabel("kelvor-user.key v1");
constexpr int MasterKeySize = 32;
constexpr int NonceSize = 12;
constexpr int TagSize = 16;
// Ties the header's constant to the layout: 4 + 12 + 16 = 32 bytes more than the plaintext, so 10
// bytes become 42.
static_assert(UserProtectOverhead == 4 + NonceSize + TagSize);

using TCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using TKdf = std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)>;
using TKdfCtx = std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)>;

// Key material is wiped when it goes out of scope.
struct TSecret
{
    // Must not be shared with another QByteArray: data() would then detach, and the destructor
    // would wipe a fresh copy instead of the key.
    QByteArray Bytes;
    ~TSecret()
    {
        if (!Bytes.isEmpty())
            OPENSSL_cleanse(Bytes.data(), Bytes.size());
    }
};

// Creates the missing folders of APath, each private to the user.
bool MakeFolders(const QString &APath, QString &AWhy)
{
    // Ends the recursion at the first folder that exists; the missing ones are then made from the
    // top down.
    if (QFileInfo(APath).isDir())
        return true;
    const QString Parent = QFileInfo(APath).absolutePath();
    // The root is its own parent, so this comparison keeps the recursion from going on for ever.
    if (Parent != APath && !MakeFolders(Parent, AWhy))
        return false;
    // EEXIST is accepted because another process may have made the folder since the check above.
    if (::mkdir(QFile::encodeName(APath).constData(), 0700) != 0 && errno != EEXIST) {
        AWhy = QString("the folder %1 could not be made (%2)").arg(APath, ErrnoText(errno));
        return false;
    }
    return true;
}

// A relative XDG_CONFIG_HOME is ignored, since the key's place would then change with the working
// directory.
QString ConfigHome()
{
    const QString Xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!Xdg.isEmpty() && QDir::isAbsolutePath(Xdg))
        return Xdg;
    return QDir::homePath() + "/.config";
}

// upOk with the key, upKeyAbsent, or upUnreadable with the reason.
TUnprotectStatus ReadMasterKey(TSecret &AKey, QString &AWhy)
{
    const QString Path = UserMasterKeyPath();
    int Error = 0;
    // The limit is the exact key size, so a longer file shows up as EFBIG and a shorter one is
    // caught by the size check further down.
    if (!ReadFileLimited(Path, MasterKeySize, AKey.Bytes, Error)) {
        // Only a file that is really missing counts as an absent key. Other errors must not look
        // like that, as the key may still be there.
        if (Error == ENOENT) {
            AWhy = QString("the user key file %1 is missing").arg(Path);
            return upKeyAbsent;
        }
        if (Error == EFBIG) {
            AWhy = QString("the user key file %1 is damaged").arg(Path);
            return upUnreadable;
        }
        AWhy = QString("the user key file %1 could not be read (%2)").arg(Path, ErrnoText(Error));
        return upUnreadable;
    }
    if (AKey.Bytes.size() != MasterKeySize) {
        AWhy = QString("the user key file %1 is damaged").arg(Path);
        return upUnreadable;
    }
    return upOk;
}

bool ReadMachineId(QByteArray &AId, QString &AWhy)
{
    const QString Override = qEnvironmentVariable("KELVOR_MACHINE_ID_FILE");
    // The override replaces both standard places and does not fall back to them.
    const QStringList Paths = Override.isEmpty() ? QStringList{"/etc/machine-id", "/var/lib/dbus/machine-id"}
                                                 : QStringList{Override};
    int Error = ENOENT;
    for (const QString &Path : Paths) {
        QByteArray Data;
        if (ReadFileLimited(Path, 256, Data, Error)) {
            // Trimming drops the newline at the end of the file, so the derived key does not
            // depend on it.
            AId = Data.trimmed();
            if (!AId.isEmpty() && AId.size() <= 256)
                return true;
            // An empty file counts as a failure and the next path is tried. ENODATA gives the
            // message a reason, as the read itself succeeded.
            Error = ENODATA;
        }
    }
    AWhy = QString("the machine id could not be read from %1 (%2)").arg(Paths.first(), ErrnoText(Error));
    return false;
}

// HKDF-SHA256 over the master key; the machine id and the user id make the key differ per
// computer and per account.
bool DeriveKey(const QByteArray &AMasterKey, const QByteArray &AMachineId, TSecret &AKey)
{
    // For user 1000 this gives "kelvor-user.key v1|", the machine id, then "|1000". The parameters
    // below point into this array, so it has to live until the derivation is done.
    const QByteArray Info = KdfLabel + '|' + AMachineId + '|' + QByteArray::number(qulonglong(::getuid()));
    TKdf Kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
    if (!Kdf)
        return false;
    TKdfCtx Ctx(EVP_KDF_CTX_new(Kdf.get()), EVP_KDF_CTX_free);
    if (!Ctx)
        return false;
    // A writable array because the parameter constructor takes a non-const pointer; the length 0
    // passed with it means that the string is measured.
    char Digest[] = "SHA256";
    const OSSL_PARAM Params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, Digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char *>(AMasterKey.constData()), size_t(AMasterKey.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char *>(KdfSalt.constData()), size_t(KdfSalt.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char *>(Info.constData()), size_t(Info.size())),
        OSSL_PARAM_construct_end(),
    };
    // 32 bytes are what AES-256 needs.
    AKey.Bytes.resize(32);
    return EVP_KDF_derive(Ctx.get(), reinterpret_cast<unsigned char *>(AKey.Bytes.data()), 32, Params) == 1;
}

// The key that protects for this user on this computer: upOk, or why not.
TUnprotectStatus UserKey(TSecret &AKey, QString &AWhy)
{
    // Wiped on each return from here, so only the derived key leaves this function.
    TSecret Master;
    const TUnprotectStatus Status = ReadMasterKey(Master, AWhy);
    if (Status != upOk)
        return Status;
    QByteArray MachineId;
    // Reported as unreadable and not as an absent key, because the master key was found.
    if (!ReadMachineId(MachineId, AWhy))
        return upUnreadable;
    if (!DeriveKey(Master.Bytes, MachineId, AKey)) {
        AWhy = "the protection key could not be derived";
        return upUnreadable;
    }
    return upOk;
}

// The pointer holds only while AData is alive and unchanged, and AOffset has to lie within it.
const unsigned char *Bytes(const QByteArray &AData, int AOffset = 0)
{
    return reinterpret_cast<const unsigned char *>(AData.constData()) + AOffset;
}

// A null output pointer is how EVP is told that the bytes are authenticated but not encrypted.
// This has to come after the key and nonce are set and before any data. Description is not stored
// in the value, so both sides supply it from here.
bool AddAssociatedData(EVP_CIPHER_CTX *ACtx, bool AEncrypt)
{
    const QByteArray Aad = Magic + Description;
    int Length = 0;
    return (AEncrypt ? EVP_EncryptUpdate(ACtx, nullptr, &Length, Bytes(Aad), Aad.size())
                     : EVP_DecryptUpdate(ACtx, nullptr, &Length, Bytes(Aad), Aad.size())) == 1;
}

// AWhy is written only on failure, so an earlier reason survives a success.
bool OverwriteAndRemove(const QString &APath, QString &AWhy)
{
    int Error = 0;
    if (WipeFile(APath, Error))
        return true;
    AWhy = QString("the user key file %1 could not be removed (%2)").arg(APath, ErrnoText(Error));
    return false;
}
}  // namespace

QString UserMasterKeyPath()
{
    return ConfigHome() + "/Dravik IT/kelvor-user.key";
}

bool UserMasterKeyExists()
{
    struct stat Info {};
    // Any stat error gives false, not just a missing file. CreateUserMasterKey therefore uses this
    // as an early check only and leaves the final decision to RenameNoReplace.
    return ::stat(QFile::encodeName(UserMasterKeyPath()).constData(), &Info) == 0;
}

bool UserProtect(const QByteArray &APlain, QByteArray &AOut, QString &AWhy)
{
    AOut.clear();
    AWhy.clear();
    TSecret Key;
    if (UserKey(Key, AWhy) != upOk)
        return false;
    QByteArray Out = Magic + QByteArray(NonceSize, '\0');
    // A fresh nonce for each value: the derived key stays the same, and GCM breaks down if a nonce
    // is used twice with one key.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(Out.data()) + Magic.size(), NonceSize) != 1) {
        AWhy = "the system random generator failed";
        return false;
    }
    const int CipherAt = Out.size();
    // Resized before the pointer is taken, because resizing may move the data. For 10 bytes of
    // plaintext the ciphertext starts at 16, the tag at 26, and the whole is 42 bytes.
    Out.resize(CipherAt + APlain.size() + TagSize);
    auto *Cipher = reinterpret_cast<unsigned char *>(Out.data()) + CipherAt;
    TCipherCtx Ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int Done = 0, Final = 0;
    // The chain stops at the first step that fails, and the order is fixed: key and nonce,
    // associated data, plaintext, final, and only then can the tag be fetched. Empty plaintext
    // skips its update and still gets a tag.
    const bool Ok = Ctx && EVP_EncryptInit_ex(Ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(Key.Bytes), Bytes(Out, Magic.size())) == 1
                    && AddAssociatedData(Ctx.get(), true)
                    && (APlain.isEmpty() || EVP_EncryptUpdate(Ctx.get(), Cipher, &Done, Bytes(APlain), APlain.size()) == 1)
                    && EVP_EncryptFinal_ex(Ctx.get(), Cipher + Done, &Final) == 1 && Done + Final == APlain.size()
                    && EVP_CIPHER_CTX_ctrl(Ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, Cipher + APlain.size()) == 1;
    if (!Ok) {
        AWhy = "AES-GCM encryption failed";
        return false;
    }
    AOut = Out;
    return true;
}

TUnprotectStatus UserUnprotect(const QByteArray &AProtected, QByteArray &AOut, QString &AWhy)
{
    AOut.clear();
    AWhy.clear();
    // Comes before any key file is read, and guarantees that Length below is not negative and that
    // nonce and tag lie inside the value.
    if (AProtected.size() < UserProtectOverhead || !AProtected.startsWith(Magic)) {
        AWhy = "it is not a protected value";
        return upUnreadable;
    }
    TSecret Key;
    const TUnprotectStatus Status = UserKey(Key, AWhy);
    if (Status != upOk)
        return Status;
    // For a value of 42 bytes, Length is 10, the ciphertext starts at 16 and the tag is the last
    // 16 bytes.
    const int Length = AProtected.size() - UserProtectOverhead;
    const int CipherAt = Magic.size() + NonceSize;
    QByteArray Plain(Length, '\0');
    auto *Out = reinterpret_cast<unsigned char *>(Plain.data());
    QByteArray Tag = AProtected.right(TagSize);
    TCipherCtx Ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int Done = 0, Final = 0;
    // The tag must be set before the final call, because that call compares it. Until then the
    // bytes in Plain are unverified, so they reach AOut only after the whole chain has succeeded.
    const bool Ok = Ctx && EVP_DecryptInit_ex(Ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(Key.Bytes), Bytes(AProtected, Magic.size())) == 1
                    && AddAssociatedData(Ctx.get(), false)
                    && (Length == 0 || EVP_DecryptUpdate(Ctx.get(), Out, &Done, Bytes(AProtected, CipherAt), Length) == 1)
                    && EVP_CIPHER_CTX_ctrl(Ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, Tag.data()) == 1
                    && EVP_DecryptFinal_ex(Ctx.get(), Out + Done, &Final) == 1 && Done + Final == Length;
    if (!Ok) {
        // Unverified plaintext is wiped. GCM says only that the tag does not match, so the message
        // has to name all the possible causes.
        OPENSSL_cleanse(Plain.data(), Plain.size());
        AWhy = "it was protected for another user account or computer or under another user key, or it is damaged";
        return upUnreadable;
    }
    AOut = Plain;
    return upOk;
}

bool CreateUserMasterKey(QString &AWhy)
{
    AWhy.clear();
    const QString Path = UserMasterKeyPath();
    const QString Folder = QFileInfo(Path).absolutePath();
    if (UserMasterKeyExists()) {
        AWhy = QString("a user key file already exists at %1").arg(Path);
        return false;
    }
    if (!MakeFolders(Folder, AWhy))
        return false;
    TSecret Key;
    Key.Bytes.resize(MasterKeySize);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(Key.Bytes.data()), MasterKeySize) != 1) {
        AWhy = "the system random generator failed";
        return false;
    }
    // A temporary file of its own (mkstemp makes it 0600), complete and on disk before it
    // takes the key's name; two processes starting at once cannot overwrite each other's key.
    QByteArray Temp = QFile::encodeName(Path + ".XXXXXX");
    // mkstemp replaces the six X in Temp itself, so Temp names the real file only after this call.
    TFd Fd(::mkstemp(Temp.data()));
    if (Fd.Get() < 0) {
        AWhy = QString("the user key file %1 could not be written (%2)").arg(Path, ErrnoText(errno));
        return false;
    }
    const QString TempPath = QFile::decodeName(Temp);
    // Closing is part of the check because some write errors are reported only then.
    if (!WriteAllToFd(Fd.Get(), Key.Bytes) || ::fsync(Fd.Get()) != 0 || ::close(Fd.Release()) != 0) {
        // Saved before the clean-up, which may change errno. The clean-up may also write AWhy, so
        // the real reason is set after it.
        const int Error = errno;
        OverwriteAndRemove(TempPath, AWhy);
        AWhy = QString("the user key file %1 could not be written (%2)").arg(Path, ErrnoText(Error));
        return false;
    }
    int Error = 0;
    // Another process may have put its key in place since the check at the top. Its key then
    // stays, and the temporary made here is wiped.
    if (!RenameNoReplace(TempPath, Path, Error)) {
        OverwriteAndRemove(TempPath, AWhy);
        AWhy = Error == EEXIST ? QString("a user key file already exists at %1").arg(Path)
                               : QString("the user key file %1 could not be written (%2)").arg(Path, ErrnoText(Error));
        return false;
    }
    SyncFolderOf(Path);
    return true;
}

bool DestroyUserMasterKey(QString &AWhy)
{
    AWhy.clear();
    const QString Path = UserMasterKeyPath();
    const QFileInfo Info(Path);
    // A failure here does not end the function, so the leftovers are still dealt with.
    bool Ok = OverwriteAndRemove(Path, AWhy);
    // Temporary files of an interrupted creation may hold the key as well.
    const QStringList Leftovers = QDir(Info.absolutePath()).entryList({Info.fileName() + ".??????"}, QDir::Files | QDir::Hidden);
    for (const QString &Name : Leftovers) {
        QString Why;
        // Every leftover is tried, but only the first failure is kept as the reason.
        if (!OverwriteAndRemove(Info.absolutePath() + "/" + Name, Why) && Ok) {
            Ok = false;
            AWhy = Why;
        }
    }
    SyncFolderOf(Path);
    return Ok;
}
