/*
 * Seals and opens byte blobs with AES-GCM through OpenSSL, and supplies the random bytes,
 * password-derived keys and prefetching digest that go with it. A blob is a format byte, a 12-byte
 * nonce, the ciphertext and a 16-byte tag, in that order. Sealing and opening first pass through
 * CryptoAvailable, which runs a known-answer self-test once under a mutex and keeps the verdict in
 * an atomic flag. Encryption throws ECryptoError on failure, whereas decryption returns an empty
 * array or -1.
 */
#include "net/UCrypto.h"

#include <QMutex>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <sys/random.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {
// First byte of each blob; both decrypt functions refuse a blob that starts with anything else.
constexpr char BlobFormat = 0x02;
// 12 bytes is the GCM default in OpenSSL, so no call to set the nonce length is needed.
constexpr int NonceSize = 12;
constexpr int TagSize = 16;

using TCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Guards Initialised and the self-test run. ProviderOk is atomic because CryptoAvailable reads it
// after the lock has been released.
QMutex InitLock;
bool Initialised = false;
std::atomic<bool> ProviderOk{false};

// The key length in bytes selects the AES variant; any other length gives null, which callers
// treat as failure.
const EVP_CIPHER *GcmCipher(int AKeyLength)
{
    switch (AKeyLength) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    case 32: return EVP_aes_256_gcm();
    default: return nullptr;
    }
}

static_assert(SealedBlobBodyAt == 1 + NonceSize, "the body follows the format byte and the nonce");

// The cipher fetched once: an implicit fetch at every set-up takes a lock all threads share.
const EVP_CIPHER *FetchedGcmCipher(int AKeyLength)
{
    // Initialised once, thread-safely, as a function static and kept for the life of the process,
    // so the pointers can be used without locking.
    static EVP_CIPHER *const Ciphers[3] = {EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr),
                                           EVP_CIPHER_fetch(nullptr, "AES-192-GCM", nullptr),
                                           EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr)};
    switch (AKeyLength) {
    case 16: return Ciphers[0];
    case 24: return Ciphers[1];
    case 32: return Ciphers[2];
    default: return nullptr;
    }
}

// One AES-GCM operation; encryption writes ATag, decryption verifies it. True only when the
// whole input was processed (and, decrypting, the tag matched).
bool AesGcmCrypt(bool AEncrypt, const QByteArray &AKey, const char *ANonce, const char *AIn,
                 char *AOut, int ALength, char *ATag)
{
    const EVP_CIPHER *Cipher = GcmCipher(AKey.size());
    if (!Cipher)
        return false;
    TCipherCtx Ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!Ctx)
        return false;
    const auto *Key = reinterpret_cast<const unsigned char *>(AKey.constData());
    const auto *Nonce = reinterpret_cast<const unsigned char *>(ANonce);
    const auto *In = reinterpret_cast<const unsigned char *>(AIn);
    auto *Out = reinterpret_cast<unsigned char *>(AOut);
    int Done = 0, Final = 0;
    if (AEncrypt) {
        if (EVP_EncryptInit_ex(Ctx.get(), Cipher, nullptr, Key, Nonce) != 1)
            return false;
        // Empty input skips the update; the final call still yields a tag, over no data.
        if (ALength > 0 && EVP_EncryptUpdate(Ctx.get(), Out, &Done, In, ALength) != 1)
            return false;
        if (EVP_EncryptFinal_ex(Ctx.get(), Out + Done, &Final) != 1)
            return false;
        // The tag exists only after the final call, so this order is fixed.
        if (EVP_CIPHER_CTX_ctrl(Ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, ATag) != 1)
            return false;
    } else {
        if (EVP_DecryptInit_ex(Ctx.get(), Cipher, nullptr, Key, Nonce) != 1)
            return false;
        if (ALength > 0 && EVP_DecryptUpdate(Ctx.get(), Out, &Done, In, ALength) != 1)
            return false;
        // The expected tag must be set before the final call, which does the comparison. By then
        // AOut already holds unverified plaintext, so a caller must discard it when this function
        // returns false.
        if (EVP_CIPHER_CTX_ctrl(Ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, ATag) != 1)
            return false;
        if (EVP_DecryptFinal_ex(Ctx.get(), Out + Done, &Final) != 1)
            return false;
    }
    return Done + Final == ALength;
}

// GCM Test Case 14: AES-256, zero key, zero nonce, one zero block, no associated data.
bool AesGcmSelfTest()
{
    const QByteArray Key(32, '\0');
    const QByteArray Nonce(NonceSize, '\0');
    const QByteArray Zero(16, '\0');
    const QByteArray WantCipher = QByteArray::fromHex("cea7403d4d606b6e074ec5d3baf39d18");
    const QByteArray WantTag = QByteArray::fromHex("d0d1c8a799996bf0265b98b5d48ab919");

    QByteArray Cipher(16, '\0'), Tag(TagSize, '\0');
    if (!AesGcmCrypt(true, Key, Nonce.constData(), Zero.constData(), Cipher.data(), 16, Tag.data()))
        return false;
    if (Cipher != WantCipher || Tag != WantTag)
        return false;
    // Filled with ones rather than zeros, so a decryption that writes nothing cannot pass for the
    // expected zero block.
    QByteArray Plain(16, '\x01');
    if (!AesGcmCrypt(false, Key, Nonce.constData(), Cipher.constData(), Plain.data(), 16, Tag.data())
        || Plain != Zero)
        return false;
    // One flipped ciphertext bit must make the tag check fail; the test passes only if this
    // decryption is refused.
    Cipher[0] = static_cast<char>(Cipher[0] ^ 0x01);
    return !AesGcmCrypt(false, Key, Nonce.constData(), Cipher.constData(), Plain.data(), 16, Tag.data());
}

void EnsureInit()
{
    QMutexLocker Lock(&InitLock);
    if (Initialised)
        return;
    // The test runs once and its verdict stands, even a failure. It calls AesGcmCrypt directly,
    // since going through CryptoAvailable would lock the non-recursive InitLock a second time.
    Initialised = true;
    ProviderOk = AesGcmSelfTest();
}
}  // namespace

void InitCrypto()
{
    EnsureInit();
}

void CloseAesProvider()
{
    QMutexLocker Lock(&InitLock);
    // Initialised is left alone, so once the self-test has run, EnsureInit does not repeat it and
    // encryption and decryption stay refused.
    ProviderOk = false;
}

bool CryptoAvailable()
{
    EnsureInit();
    return ProviderOk;
}

bool HasAesNi()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
    if (!__get_cpuid(1, &Eax, &Ebx, &Ecx, &Edx))
        return false;
    // CPUID leaf 1 reports AES-NI in bit 25 of ECX.
    return (Ecx & (1u << 25)) != 0;
#else
    return false;
#endif
}

QString CryptoDescription()
{
    if (!CryptoAvailable())
        return "NOT AVAILABLE - OpenSSL AES-GCM could not be used";
    return QString("AES-256-GCM, %1 (libcrypto)").arg(QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION)))
         + (HasAesNi() ? ", AES-NI hardware acceleration" : ", no AES-NI on this CPU");
}

QByteArray RandomBytes(int Count)
{
    if (Count <= 0)
        return {};
    QByteArray Out(Count, '\0');
    qsizetype Filled = 0;
    // getrandom may deliver fewer bytes than asked for, or be interrupted by a signal before
    // delivering any, so the loop goes on from Filled until the array is full.
    while (Filled < Out.size()) {
        const ssize_t Got = getrandom(Out.data() + Filled, size_t(Out.size() - Filled), 0);
        if (Got < 0) {
            if (errno == EINTR)
                continue;
            throw ECryptoError(QString("The system random generator failed: %1.")
                                   .arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        Filled += Got;
    }
    return Out;
}

QByteArray AesGcmEncrypt(const QByteArray &Plain, const QByteArray &Key)
{
    if (!CryptoAvailable())
        throw ECryptoError("Encryption is not available: " + CryptoDescription());
    // A fresh random nonce for each call, because GCM loses both secrecy and authenticity when a
    // nonce repeats under the same key.
    return AesGcmEncryptWithNonce(Plain, Key, RandomBytes(NonceSize));
}

// The caller chooses the nonce here and must never use it twice with the same key.
QByteArray AesGcmEncryptWithNonce(const QByteArray &Plain, const QByteArray &Key, const QByteArray &Nonce)
{
    if (!CryptoAvailable())
        throw ECryptoError("Encryption is not available: " + CryptoDescription());
    // AesGcmCrypt takes a bare pointer and reads 12 bytes from it, so the length has to be checked
    // here.
    if (Nonce.size() != NonceSize)
        throw ECryptoError("AES-GCM encryption failed.");
    QByteArray Blob(Plain.size() + SealedBlobOverhead, Qt::Uninitialized);  // every byte is written
    Blob[0] = BlobFormat;
    std::memcpy(Blob.data() + 1, Nonce.constData(), NonceSize);
    // For 100 bytes of plaintext the nonce fills offsets 1 to 12, the ciphertext 13 to 112, and
    // the tag starts at 113.
    char *Body = Blob.data() + 1 + NonceSize;
    if (!AesGcmCrypt(true, Key, Nonce.constData(), Plain.constData(), Body, int(Plain.size()),
                     Body + Plain.size()))
        throw ECryptoError("AES-GCM encryption failed.");
    return Blob;
}

QByteArray AesGcmDecrypt(const QByteArray &Blob, const QByteArray &Key)
{
    // The size test comes first so that Blob[0] is read only when it exists.
    if (Blob.size() < SealedBlobOverhead || Blob[0] != BlobFormat || !CryptoAvailable())
        return {};
    const qsizetype Length = Blob.size() - SealedBlobOverhead;
    if (Length == 0)
        return {};  // an empty plaintext is indistinguishable from failure; callers treat it so
    QByteArray Tag = Blob.right(TagSize);
    QByteArray Plain(Length, Qt::Uninitialized);  // every byte is written, or it is dropped
    // A wrong key, a damaged blob and an unsupported key length all end in the same empty result;
    // the unverified plaintext is dropped with Plain.
    if (!AesGcmCrypt(false, Key, Blob.constData() + 1, Blob.constData() + 1 + NonceSize, Plain.data(),
                     int(Length), Tag.data()))
        return {};
    return Plain;
}

// Returns the plaintext length, with the plaintext starting at SealedBlobBodyAt inside ABlob, or
// -1. A failure after decryption has begun leaves the body overwritten, so the same buffer cannot
// be tried again.
qsizetype AesGcmDecryptInPlace(char *ABlob, qsizetype ASize, const QByteArray &Key)
{
    const qsizetype Length = ASize - SealedBlobOverhead;
    // OpenSSL takes the length as an int, hence the upper bound. A blob with an empty body is
    // refused, as in AesGcmDecrypt.
    if (!ABlob || Length <= 0 || Length > INT_MAX || ABlob[0] != BlobFormat || !CryptoAvailable())
        return -1;
    const EVP_CIPHER *Cipher = FetchedGcmCipher(Key.size());
    // One context per thread, set up anew for each blob: no allocation per call.
    thread_local TCipherCtx Ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!Cipher || !Ctx)
        return -1;
    auto *Nonce = reinterpret_cast<unsigned char *>(ABlob + 1);
    auto *Body = reinterpret_cast<unsigned char *>(ABlob + SealedBlobBodyAt);
    int Done = 0, Final = 0;
    // GCM output is as long as its input, so Body can be both source and target, and the tag
    // behind it stays intact until it is handed over for the check.
    if (EVP_DecryptInit_ex(Ctx.get(), Cipher, nullptr, reinterpret_cast<const unsigned char *>(Key.constData()),
                           Nonce) != 1
        || EVP_DecryptUpdate(Ctx.get(), Body, &Done, Body, int(Length)) != 1
        || EVP_CIPHER_CTX_ctrl(Ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, Body + Length) != 1
        || EVP_DecryptFinal_ex(Ctx.get(), Body + Done, &Final) != 1 || Done + Final != Length)
        return -1;
    return Length;
}

// Hashes AData in stretches while asking the CPU to load the next one, so memory is on its way
// before the digest needs it. AThen is only prefetched, never hashed: it is what the caller will
// read next.
bool DigestUpdatePrefetched(EVP_MD_CTX *ACtx, const char *AData, qint64 ALength, const char *AThen,
                            qint64 AThenLength)
{
    constexpr qint64 Stretch = 16384;
    constexpr qint64 CacheLine = 64;
    for (qint64 At = 0; At < ALength; At += Stretch) {
        // For 40000 bytes the rounds end at 16384, 32768 and 40000. The first two prefetch the
        // stretch after their own; the last has none left and fetches up to 16384 bytes of AThen
        // instead.
        const qint64 Next = std::min(At + Stretch, ALength);
        for (qint64 Line = Next; Line < std::min(Next + Stretch, ALength); Line += CacheLine)
            __builtin_prefetch(AData + Line);
        if (Next == ALength && AThen)
            for (qint64 Line = 0; Line < std::min(Stretch, AThenLength); Line += CacheLine)
                __builtin_prefetch(AThen + Line);
        if (EVP_DigestUpdate(ACtx, AData + At, size_t(Next - At)) != 1)
            return false;
    }
    return true;
}

QByteArray DeriveKeyPbkdf2(const QString &Password, const QString &Salt, int Iterations)
{
    // An empty array means no key, here and when the derivation fails, so callers must test for
    // it.
    if (Password.isEmpty() || Iterations <= 0)
        return {};
    QByteArray Pass = Password.toUtf8();
    const QByteArray SaltBytes = Salt.toUtf8();
    // 32 bytes make an AES-256 key.
    QByteArray Out(32, '\0');
    const bool Ok = PKCS5_PBKDF2_HMAC(Pass.constData(), int(Pass.size()),
                                      reinterpret_cast<const unsigned char *>(SaltBytes.constData()),
                                      int(SaltBytes.size()), Iterations, EVP_sha256(), int(Out.size()),
                                      reinterpret_cast<unsigned char *>(Out.data()))
                    == 1;
    // Wipes the UTF-8 copy of the password before its memory is released; unlike a plain memset,
    // this call is not optimised away.
    OPENSSL_cleanse(Pass.data(), size_t(Pass.size()));
    return Ok ? Out : QByteArray();
}
