/*
 * Keeps a short list of ECDH P-256 key pairs in memory, wraps data for a peer's announced public
 * key and opens data wrapped for one of its own. Sealing makes a one-time key, agrees with the
 * recipient's key and encrypts under the hashed result; opening finds the kept key by its Id and
 * repeats the agreement from the other side. TempLock guards the kept keys, the open flag and the
 * tick source, RecipientLock the cache of parsed peer keys; neither is held during an agreement.
 * Until InitForwardSecrecy has opened the module, sealing gives empty and rotation does nothing.
 */
#include "net/UForwardSecrecy.h"

#include "net/UCrypto.h"
#include "net/UIdentity.h"

#include <QHash>
#include <QMutex>

#include <chrono>
#include <memory>
#include <vector>

#include <openssl/crypto.h>

namespace {
struct TEvpPkeyCtxFree
{
    void operator()(EVP_PKEY_CTX *ACtx) const { EVP_PKEY_CTX_free(ACtx); }
};
using TEvpPkeyCtx = std::unique_ptr<EVP_PKEY_CTX, TEvpPkeyCtxFree>;

constexpr char WrapMarker = '\xFE';
constexpr int IdSize = 8;
// With the 72-byte one-time blob and the 29 bytes a sealed blob adds, n bytes of data wrap to 10 +
// 72 + 29 + n = 111 + n bytes.
constexpr int HeaderSize = 1 + IdSize + 1;  // marker, Id, L

QMutex TempLock;
bool ProviderOpen = false;
std::vector<TTempKey> TempKeys;  // oldest first, at most TempKeysKept
std::function<qint64()> TickSource;

// The caller holds TempLock, which is not recursive, so a tick source must not call back into the
// routines here that take it.
qint64 TickLocked()
{
    if (TickSource)
        return TickSource();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

TEvpKey NewP256Key()
{
    return TEvpKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

QByteArray KeyId(const QByteArray &APublicBlob)
{
    return Sha256Bytes(APublicBlob).left(IdSize);
}

// Overwrites the array's own buffer. data() detaches a shared array first, so the bytes are wiped
// only where ABytes is the sole holder.
void Wipe(QByteArray &ABytes)
{
    if (!ABytes.isEmpty())
        OPENSSL_cleanse(ABytes.data(), static_cast<size_t>(ABytes.size()));
}

// The caller holds TempLock. A failure leaves the list as it was; a success appends the key, and a
// fourth key pushes out the oldest, so the back is the newest.
bool MakeTempKeyLocked()
{
    TTempKey Key;
    Key.Handle = NewP256Key();
    if (!Key.Handle)
        return false;
    Key.PublicBlob = EccPublicBlob(Key.Handle.get());
    if (Key.PublicBlob.size() != EccPublicBlobSize)
        return false;
    Key.Id = KeyId(Key.PublicBlob);
    Key.Made = TickLocked();
    TempKeys.push_back(std::move(Key));
    while (TempKeys.size() > static_cast<size_t>(TempKeysKept))
        TempKeys.erase(TempKeys.begin());
    return true;
}
}  // namespace

namespace {
// The agreement with a peer key already parsed and checked by EccFromPublicBlob (so OpenSSL need
// not check it again).
QByteArray DeriveWithPeer(EVP_PKEY *APrivate, EVP_PKEY *APeer, const QByteArray &A, const QByteArray &B)
{
    if (!APrivate || !APeer)
        return {};
    const TEvpPkeyCtx Ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, APrivate, nullptr));
    if (!Ctx || EVP_PKEY_derive_init(Ctx.get()) <= 0 || EVP_PKEY_derive_set_peer_ex(Ctx.get(), APeer, 0) <= 0)
        return {};
    size_t Len = 0;
    if (EVP_PKEY_derive(Ctx.get(), nullptr, &Len) <= 0 || Len != 32)
        return {};
    // The x-coordinate of the shared point, 32 bytes most significant first.
    QByteArray Secret(32, '\0');
    if (EVP_PKEY_derive(Ctx.get(), reinterpret_cast<unsigned char *>(Secret.data()), &Len) <= 0 || Len != 32) {
        Wipe(Secret);
        return {};
    }
    QByteArray Hashed = Sha256Bytes(Secret);
    Wipe(Secret);
    // Both sides must join the same two blobs in the same order, the one-time key's first and the
    // recipient's second, or their keys differ.
    QByteArray Input = Hashed + A + B;
    Wipe(Hashed);
    const QByteArray Key = Sha256Bytes(Input);
    Wipe(Input);
    return Key;
}

// Recipients' announced keys, parsed once: every payload sealed for a station uses its key.
QMutex RecipientLock;
QHash<QByteArray, std::shared_ptr<EVP_PKEY>> RecipientKeys;
constexpr int RecipientKeysKept = 256;

// Parsing runs outside the lock, so two threads may parse the same blob; the later insert replaces
// the earlier entry, and shared ownership keeps a key alive for its user even after a replacement
// or a clear. A blob that does not parse is not cached.
std::shared_ptr<EVP_PKEY> RecipientKey(const QByteArray &ABlob)
{
    {
        QMutexLocker Lock(&RecipientLock);
        const auto It = RecipientKeys.constFind(ABlob);
        if (It != RecipientKeys.cend())
            return *It;
    }
    TEvpKey Parsed = EccFromPublicBlob(ABlob);
    if (!Parsed)
        return nullptr;
    std::shared_ptr<EVP_PKEY> Key(Parsed.release(), EVP_PKEY_free);
    QMutexLocker Lock(&RecipientLock);
    if (RecipientKeys.size() >= RecipientKeysKept)
        RecipientKeys.clear();  // keys change hourly: the ones still in use come back at once
    RecipientKeys.insert(ABlob, Key);
    return Key;
}
}  // namespace

QByteArray DeriveSealKey(EVP_PKEY *APrivate, const QByteArray &APeerPublic, const QByteArray &A,
                         const QByteArray &B)
{
    if (!APrivate)
        return {};
    const TEvpKey Peer = EccFromPublicBlob(APeerPublic);
    return DeriveWithPeer(APrivate, Peer.get(), A, B);
}

bool InitForwardSecrecy(QString &AWhy)
{
    AWhy.clear();
    QMutexLocker Lock(&TempLock);
    if (!ProviderOpen) {
        const TEvpPkeyCtx Probe(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
        if (!Probe) {
            AWhy = QStringLiteral("ECDH P-256 is not available from OpenSSL on this machine");
            return false;
        }
        ProviderOpen = true;
    }
    if (TempKeys.empty())
        MakeTempKeyLocked();
    if (TempKeys.empty()) {
        AWhy = QStringLiteral("no temporary key could be made");
        return false;
    }
    return true;
}

bool RotateTempKey()
{
    QMutexLocker Lock(&TempLock);
    if (!ProviderOpen || TempKeys.empty())
        return false;
    // A key made at tick 1000 is still the newest at 3600999 (age 3599999) and is succeeded at
    // 3601000. When making the successor fails, the old key stays newest and the next call tries
    // again.
    if (TickLocked() - TempKeys.back().Made < TempKeyLifeMs)
        return false;
    return MakeTempKeyLocked();
}

QByteArray CurrentTempPublic()
{
    QMutexLocker Lock(&TempLock);
    return TempKeys.empty() ? QByteArray() : TempKeys.back().PublicBlob;
}

QByteArray SealToTempKey(const QByteArray &ARecipientPublic, const QByteArray &APlain)
{
    {
        QMutexLocker Lock(&TempLock);
        if (!ProviderOpen)
            return {};
    }
    if (ARecipientPublic.isEmpty() || APlain.isEmpty())
        return {};
    // Sealing needs only a one-time key, never the kept ones, so it runs outside the lock.
    TEvpKey OneTime = NewP256Key();
    if (!OneTime)
        return {};
    const QByteArray OneTimePublic = EccPublicBlob(OneTime.get());
    if (OneTimePublic.isEmpty() || OneTimePublic.size() >= 256)
        return {};
    const std::shared_ptr<EVP_PKEY> Recipient = RecipientKey(ARecipientPublic);
    QByteArray Key = DeriveWithPeer(OneTime.get(), Recipient.get(), OneTimePublic, ARecipientPublic);
    // The one-time private key goes as soon as the wrapping key is derived; from here the
    // recipient's private key is needed to derive it again.
    OneTime.reset();
    if (Key.isEmpty())
        return {};
    QByteArray Sealed;
    try {
        Sealed = AesGcmEncrypt(APlain, Key);
    } catch (...) {
        Wipe(Key);
        throw;
    }
    Wipe(Key);
    QByteArray Wrapped;
    Wrapped.reserve(HeaderSize + OneTimePublic.size() + Sealed.size());
    Wrapped += WrapMarker;
    Wrapped += KeyId(ARecipientPublic);
    Wrapped += static_cast<char>(OneTimePublic.size());
    Wrapped += OneTimePublic;
    Wrapped += Sealed;
    return Wrapped;
}

QByteArray OpenFromTempKey(const QByteArray &AWrapped)
{
    if (AWrapped.size() < HeaderSize || AWrapped.at(0) != WrapMarker)
        return {};
    // Read through unsigned char, since a plain char may be signed and a length above 127 would
    // turn negative.
    const int L = static_cast<unsigned char>(AWrapped.at(HeaderSize - 1));
    // At least one byte must follow the one-time blob: with L = 72 the shortest form let through
    // is 83 bytes.
    if (HeaderSize + L >= AWrapped.size())
        return {};
    const QByteArray Id = AWrapped.mid(1, IdSize);
    const QByteArray OneTimePublic = AWrapped.mid(HeaderSize, L);
    // A reference of its own to the kept key, so rotation may free it meanwhile and openings on
    // several threads do not wait for each other.
    TEvpKey Kept;
    QByteArray KeptPublic;
    {
        QMutexLocker Lock(&TempLock);
        for (auto It = TempKeys.crbegin(); It != TempKeys.crend(); ++It) {
            if (It->Id == Id) {
                // Kept takes over the added reference, not the list's, so its release leaves the
                // list's key intact.
                if (EVP_PKEY_up_ref(It->Handle.get()) == 1) {
                    Kept.reset(It->Handle.get());
                    KeptPublic = It->PublicBlob;
                }
                break;
            }
        }
    }
    if (!Kept)
        return {};
    QByteArray Key = DeriveSealKey(Kept.get(), OneTimePublic, OneTimePublic, KeptPublic);
    if (Key.isEmpty())
        return {};
    const QByteArray Plain = AesGcmDecrypt(AWrapped.mid(HeaderSize + L), Key);
    Wipe(Key);
    return Plain;
}

void FreeTempKeys()
{
    {
        QMutexLocker Lock(&RecipientLock);
        RecipientKeys.clear();
    }
    QMutexLocker Lock(&TempLock);
    // An opening already under way holds its own reference and still finishes.
    TempKeys.clear();
    ProviderOpen = false;
}

void SetTempKeyTickSource(std::function<qint64()> ASource)
{
    QMutexLocker Lock(&TempLock);
    TickSource = std::move(ASource);
}
