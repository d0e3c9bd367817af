/*
 * Converts RSA and P-256 keys between OpenSSL's EVP_PKEY and byte blobs. A blob is a header of
 * little-endian 32-bit fields followed by big-endian numbers: e, n, p, q for RSA and X, Y, d for
 * P-256, with the public forms stopping after n and Y. Export reads the numbers out of the key,
 * pads them and joins them. Import checks the sizes, then the numbers, and builds the key through
 * KeyFromParams. A failure comes back as an empty array on export and a null key on import.
 */
#include "net/UKeyBlob.h"

#include <QtEndian>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

namespace {
constexpr int RsaHeaderSize = 24;
constexpr int EccHeaderSize = 8;
constexpr int EccKeySize = 32;
// Bounds on what a parser accepts: enough for any key a station makes, small enough that a
// hostile blob cannot make verification expensive.
constexpr int RsaMinBits = 512;
constexpr int RsaMaxBits = 16384;

// BN_clear_free wipes a number before freeing it; primes and private exponents are held in these.
struct TBnFree
{
    void operator()(BIGNUM *ABn) const { BN_clear_free(ABn); }
};
using TBn = std::unique_ptr<BIGNUM, TBnFree>;
using TBnCtx = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;
using TParamBld = std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)>;
using TParams = std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)>;
using TPkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// The byte order is fixed whatever the machine's own is: 2048 (0x800) becomes 00 08 00 00.
void AppendLe32(QByteArray &AOut, quint32 AValue)
{
    char Bytes[4];
    qToLittleEndian(AValue, Bytes);
    AOut.append(Bytes, 4);
}

// No bounds check: the caller must have made sure that four bytes are there from AOffset on.
quint32 ReadLe32(const QByteArray &ABlob, int AOffset)
{
    return qFromLittleEndian<quint32>(ABlob.constData() + AOffset);
}

// With Bn null on entry OpenSSL allocates the number, and the TBn returned owns it. Null when the
// key lacks that part, such as the private scalar in a public key.
TBn GetBn(EVP_PKEY *AKey, const char *AName)
{
    BIGNUM *Bn = nullptr;
    if (EVP_PKEY_get_bn_param(AKey, AName, &Bn) != 1)
        return nullptr;
    return TBn(Bn);
}

// ABn as exactly ASize big-endian bytes; empty when it does not fit.
QByteArray BnPadded(const BIGNUM *ABn, int ASize)
{
    QByteArray Out(ASize, '\0');
    // BN_bn2binpad puts zeros in front of a short number and gives -1 when the number needs more
    // than ASize bytes.
    if (BN_bn2binpad(ABn, reinterpret_cast<unsigned char *>(Out.data()), ASize) != ASize)
        return {};
    return Out;
}

// Without leading zeros: 65537 becomes the three bytes 01 00 01. Zero has no bytes and gives an
// empty array, the same as a failure, so the RSA exporters refuse a zero e first.
QByteArray BnMinimal(const BIGNUM *ABn)
{
    return BnPadded(ABn, BN_num_bytes(ABn));
}

// The caller must have checked that the range lies inside the blob. Leading zero bytes do not
// change the number.
TBn BnFromBytes(const QByteArray &ABlob, int AOffset, int ASize)
{
    return TBn(BN_bin2bn(reinterpret_cast<const unsigned char *>(ABlob.constData() + AOffset), ASize, nullptr));
}

TEvpKey KeyFromParams(const char *AType, int ASelection, OSSL_PARAM_BLD *ABld)
{
    TParams Params(OSSL_PARAM_BLD_to_param(ABld), OSSL_PARAM_free);
    if (!Params)
        return nullptr;
    TPkeyCtx Ctx(EVP_PKEY_CTX_new_from_name(nullptr, AType, nullptr), EVP_PKEY_CTX_free);
    if (!Ctx || EVP_PKEY_fromdata_init(Ctx.get()) != 1)
        return nullptr;
    EVP_PKEY *Key = nullptr;
    if (EVP_PKEY_fromdata(Ctx.get(), &Key, ASelection, Params.get()) != 1)
        return nullptr;
    return TEvpKey(Key);
}

bool IsRsa(EVP_PKEY *AKey)
{
    return AKey && EVP_PKEY_is_a(AKey, "RSA");
}

bool IsP256(EVP_PKEY *AKey)
{
    if (!AKey || !EVP_PKEY_is_a(AKey, "EC"))
        return false;
    char Group[64] = {};
    size_t Length = 0;
    if (EVP_PKEY_get_utf8_string_param(AKey, OSSL_PKEY_PARAM_GROUP_NAME, Group, sizeof(Group), &Length) != 1)
        return false;
    return QByteArray(Group, static_cast<qsizetype>(Length)) == SN_X9_62_prime256v1;
}

// The RSA header fields after the magic; checks what every RSA blob must satisfy.
struct TRsaHeader
{
    quint32 BitLength = 0;
    int ExpSize = 0;
    int ModSize = 0;
    int Prime1Size = 0;
    int Prime2Size = 0;
};

bool ReadRsaHeader(const QByteArray &ABlob, quint32 AMagic, TRsaHeader &AHeader)
{
    if (ABlob.size() < RsaHeaderSize || ReadLe32(ABlob, 0) != AMagic)
        return false;
    const quint32 Bits = ReadLe32(ABlob, 4);
    const quint32 ExpSize = ReadLe32(ABlob, 8);
    const quint32 ModSize = ReadLe32(ABlob, 12);
    const quint32 Prime1Size = ReadLe32(ABlob, 16);
    const quint32 Prime2Size = ReadLe32(ABlob, 20);
    // The modulus size must be the bit length rounded up to bytes: 2048 gives 256, 2049 gives 257.
    if (Bits < RsaMinBits || Bits > RsaMaxBits || ModSize != (Bits + 7) / 8)
        return false;
    if (ExpSize < 1 || ExpSize > ModSize || Prime1Size > ModSize || Prime2Size > ModSize)
        return false;
    // All sizes are bounded by RsaMaxBits / 8 now, so the sum cannot overflow.
    if (static_cast<quint64>(ABlob.size()) != RsaHeaderSize + ExpSize + ModSize + Prime1Size + Prime2Size)
        return false;
    // The blob is now known to be exactly as long as its parts: 24 + 3 + 256 = 283 bytes for a
    // public 2048-bit key with e = 65537. Each size is at most 16384 / 8 = 2048, so the casts to
    // int keep the value.
    AHeader = {Bits, int(ExpSize), int(ModSize), int(Prime1Size), int(Prime2Size)};
    return true;
}

// e and n of a blob whose header was read: n must be odd with exactly BitLength bits, e odd,
// above 1 and below n.
bool ReadRsaPublicPart(const QByteArray &ABlob, const TRsaHeader &AHeader, TBn &AE, TBn &AN)
{
    AE = BnFromBytes(ABlob, RsaHeaderSize, AHeader.ExpSize);
    AN = BnFromBytes(ABlob, RsaHeaderSize + AHeader.ExpSize, AHeader.ModSize);
    if (!AE || !AN)
        return false;
    // The header's length is compared with n itself: an n of 2047 bits under a BitLength of 2048
    // also fills 256 bytes but is refused.
    if (BN_num_bits(AN.get()) != int(AHeader.BitLength) || !BN_is_odd(AN.get()))
        return false;
    // e needs an inverse modulo lcm(p - 1, q - 1), which is even, so an even e cannot work; e = 1
    // would leave a message unchanged.
    return BN_is_odd(AE.get()) && !BN_is_one(AE.get()) && BN_cmp(AE.get(), AN.get()) < 0;
}

QByteArray RsaHeader(quint32 AMagic, int ABits, int AExpSize, int AModSize, int APrimeSize)
{
    QByteArray Out;
    AppendLe32(Out, AMagic);
    AppendLe32(Out, quint32(ABits));
    AppendLe32(Out, quint32(AExpSize));
    AppendLe32(Out, quint32(AModSize));
    AppendLe32(Out, quint32(APrimeSize));
    AppendLe32(Out, quint32(APrimeSize));
    return Out;
}

// X and Y as one uncompressed point (0x04 | X | Y).
QByteArray EccPoint(const QByteArray &ABlob)
{
    return QByteArray(1, '\x04') + ABlob.mid(EccHeaderSize, 2 * EccKeySize);
}

// True only for a result of exactly 1, since these checks can also give a negative value on an
// error.
bool KeyChecks(EVP_PKEY *AKey, bool APrivate)
{
    TPkeyCtx Ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, AKey, nullptr), EVP_PKEY_CTX_free);
    if (!Ctx)
        return false;
    // The full check covers the public point (on the curve, in range), the private scalar's
    // range and that d * G is that point. A public point needs no test of its order: P-256 has
    // cofactor 1, so every point on it but infinity has the group's order, and that multiplication
    // would cost as much as the key agreement itself.
    return (APrivate ? EVP_PKEY_check(Ctx.get()) : EVP_PKEY_public_check_quick(Ctx.get())) == 1;
}

TEvpKey EccFromBlob(const QByteArray &ABlob, quint32 AMagic, int ASize, bool APrivate)
{
    // The exact size is tested first: it keeps ReadLe32 and the offsets used below inside the
    // blob.
    if (ABlob.size() != ASize || ReadLe32(ABlob, 0) != AMagic || ReadLe32(ABlob, 4) != EccKeySize)
        return nullptr;
    TParamBld Bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    const QByteArray Point = EccPoint(ABlob);
    if (!Bld || OSSL_PARAM_BLD_push_utf8_string(Bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1, 0) != 1
        || OSSL_PARAM_BLD_push_octet_string(Bld.get(), OSSL_PKEY_PARAM_PUB_KEY, Point.constData(), Point.size()) != 1)
        return nullptr;
    // Declared outside the if because the builder only points to the number until KeyFromParams
    // turns it into parameters; freed earlier, it would leave a dangling pointer. Point has to
    // live as long for the same reason.
    TBn D;
    if (APrivate) {
        D = BnFromBytes(ABlob, EccHeaderSize + 2 * EccKeySize, EccKeySize);
        if (!D || OSSL_PARAM_BLD_push_BN(Bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, D.get()) != 1)
            return nullptr;
    }
    TEvpKey Key = KeyFromParams("EC", APrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, Bld.get());
    if (!Key || !KeyChecks(Key.get(), APrivate))
        return nullptr;
    return Key;
}

QByteArray EccBlob(EVP_PKEY *AKey, bool APrivate)
{
    if (!IsP256(AKey))
        return {};
    const TBn X = GetBn(AKey, OSSL_PKEY_PARAM_EC_PUB_X);
    const TBn Y = GetBn(AKey, OSSL_PKEY_PARAM_EC_PUB_Y);
    if (!X || !Y)
        return {};
    QByteArray Out;
    AppendLe32(Out, APrivate ? EccPrivateMagicP256 : EccPublicMagicP256);
    AppendLe32(Out, EccKeySize);
    // Padding keeps X, Y and d at the offsets 8, 40 and 72 where the importer looks for them; an X
    // of only 31 bytes would otherwise shift all that follows.
    const QByteArray XBytes = BnPadded(X.get(), EccKeySize);
    const QByteArray YBytes = BnPadded(Y.get(), EccKeySize);
    if (XBytes.isEmpty() || YBytes.isEmpty())
        return {};
    Out += XBytes + YBytes;
    if (APrivate) {
        // Null when the key holds only its public half; the result is then empty rather than a
        // blob without d.
        const TBn D = GetBn(AKey, OSSL_PKEY_PARAM_PRIV_KEY);
        const QByteArray DBytes = D ? BnPadded(D.get(), EccKeySize) : QByteArray();
        if (DBytes.isEmpty())
            return {};
        Out += DBytes;
    }
    return Out;
}
}  // namespace

QByteArray RsaPublicBlob(EVP_PKEY *AKey)
{
    if (!IsRsa(AKey))
        return {};
    const TBn E = GetBn(AKey, OSSL_PKEY_PARAM_RSA_E);
    const TBn N = GetBn(AKey, OSSL_PKEY_PARAM_RSA_N);
    if (!E || !N || BN_is_zero(E.get()))
        return {};
    const int Bits = BN_num_bits(N.get());
    const int ModSize = (Bits + 7) / 8;
    const QByteArray EBytes = BnMinimal(E.get());
    const QByteArray NBytes = BnPadded(N.get(), ModSize);
    if (EBytes.isEmpty() || NBytes.isEmpty())
        return {};
    return RsaHeader(RsaPublicMagic, Bits, EBytes.size(), ModSize, 0) + EBytes + NBytes;
}

// Stores only e, n, p and q; d and the CRT values are left out, and RsaFromPrivateBlob computes
// them again.
QByteArray RsaPrivateBlob(EVP_PKEY *AKey)
{
    if (!IsRsa(AKey))
        return {};
    const TBn E = GetBn(AKey, OSSL_PKEY_PARAM_RSA_E);
    const TBn N = GetBn(AKey, OSSL_PKEY_PARAM_RSA_N);
    const TBn P = GetBn(AKey, OSSL_PKEY_PARAM_RSA_FACTOR1);
    const TBn Q = GetBn(AKey, OSSL_PKEY_PARAM_RSA_FACTOR2);
    if (!E || !N || !P || !Q || BN_is_zero(E.get()))
        return {};
    // Only a two-prime key fits the layout: p * q must be the whole modulus.
    TBnCtx Ctx(BN_CTX_new(), BN_CTX_free);
    TBn Product(BN_new());
    if (!Ctx || !Product || BN_mul(Product.get(), P.get(), Q.get(), Ctx.get()) != 1 || BN_cmp(Product.get(), N.get()) != 0)
        return {};
    const int Bits = BN_num_bits(N.get());
    const int ModSize = (Bits + 7) / 8;
    // Half the bit length, rounded up to bytes: 2048 gives 128, 2049 gives 129. A longer prime
    // does not fit, so BnPadded gives an empty array and the export fails.
    const int PrimeSize = (Bits + 15) / 16;
    const QByteArray EBytes = BnMinimal(E.get());
    const QByteArray NBytes = BnPadded(N.get(), ModSize);
    const QByteArray PBytes = BnPadded(P.get(), PrimeSize);
    const QByteArray QBytes = BnPadded(Q.get(), PrimeSize);
    if (EBytes.isEmpty() || NBytes.isEmpty() || PBytes.isEmpty() || QBytes.isEmpty())
        return {};
    return RsaHeader(RsaPrivateMagic, Bits, EBytes.size(), ModSize, PrimeSize) + EBytes + NBytes + PBytes + QBytes;
}

TEvpKey RsaFromPublicBlob(const QByteArray &ABlob)
{
    TRsaHeader Header;
    if (!ReadRsaHeader(ABlob, RsaPublicMagic, Header) || Header.Prime1Size != 0 || Header.Prime2Size != 0)
        return nullptr;
    TBn E, N;
    if (!ReadRsaPublicPart(ABlob, Header, E, N))
        return nullptr;
    TParamBld Bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    if (!Bld || OSSL_PARAM_BLD_push_BN(Bld.get(), OSSL_PKEY_PARAM_RSA_N, N.get()) != 1
        || OSSL_PARAM_BLD_push_BN(Bld.get(), OSSL_PKEY_PARAM_RSA_E, E.get()) != 1)
        return nullptr;
    return KeyFromParams("RSA", EVP_PKEY_PUBLIC_KEY, Bld.get());
}

TEvpKey RsaFromPrivateBlob(const QByteArray &ABlob)
{
    TRsaHeader Header;
    if (!ReadRsaHeader(ABlob, RsaPrivateMagic, Header) || Header.Prime1Size == 0 || Header.Prime2Size == 0)
        return nullptr;
    TBn E, N;
    if (!ReadRsaPublicPart(ABlob, Header, E, N))
        return nullptr;
    // For 2048 bits, a 3-byte e and 128-byte primes, p starts at 24 + 3 + 256 = 283, q at 411, and
    // the blob ends at 539. The primes may differ in size here, unlike in an export.
    const int POffset = RsaHeaderSize + Header.ExpSize + Header.ModSize;
    const TBn P = BnFromBytes(ABlob, POffset, Header.Prime1Size);
    const TBn Q = BnFromBytes(ABlob, POffset + Header.Prime1Size, Header.Prime2Size);
    TBnCtx Ctx(BN_CTX_new(), BN_CTX_free);
    if (!P || !Q || !Ctx)
        return nullptr;
    // Both primes odd and above 2 (so p - 1 and q - 1 are not zero), and their product n.
    if (!BN_is_odd(P.get()) || !BN_is_odd(Q.get()) || BN_is_one(P.get()) || BN_is_one(Q.get()))
        return nullptr;
    // Primes that do not multiply to n would give a key whose signatures fail against its own
    // public half.
    TBn Product(BN_new());
    if (!Product || BN_mul(Product.get(), P.get(), Q.get(), Ctx.get()) != 1 || BN_cmp(Product.get(), N.get()) != 0)
        return nullptr;

    // The blob carries no private exponent: d = e^-1 mod lcm(p - 1, q - 1), then the CRT
    // values OpenSSL signs with.
    TBn P1(BN_dup(P.get())), Q1(BN_dup(Q.get())), Phi(BN_new()), Gcd(BN_new()), Lcm(BN_new()), Rem(BN_new());
    TBn D(BN_new()), Dmp1(BN_new()), Dmq1(BN_new()), Iqmp(BN_new());
    if (!P1 || !Q1 || !Phi || !Gcd || !Lcm || !Rem || !D || !Dmp1 || !Dmq1 || !Iqmp)
        return nullptr;
    // Phi is (p - 1)(q - 1), and dividing it by the gcd gives the lcm. In small numbers, with p =
    // 11, q = 5 and e = 3: 10 * 4 = 40, gcd 2, lcm 20, and d = 7 because 3 * 7 = 21. The CRT
    // values are then 7 mod 10 = 7, 7 mod 4 = 3, and 9 as the inverse of 5 modulo 11.
    if (BN_sub_word(P1.get(), 1) != 1 || BN_sub_word(Q1.get(), 1) != 1
        || BN_mul(Phi.get(), P1.get(), Q1.get(), Ctx.get()) != 1 || BN_gcd(Gcd.get(), P1.get(), Q1.get(), Ctx.get()) != 1
        || BN_div(Lcm.get(), Rem.get(), Phi.get(), Gcd.get(), Ctx.get()) != 1)
        return nullptr;
    if (!BN_mod_inverse(D.get(), E.get(), Lcm.get(), Ctx.get()))
        return nullptr;  // e shares a factor with p - 1 or q - 1
    if (BN_mod(Dmp1.get(), D.get(), P1.get(), Ctx.get()) != 1 || BN_mod(Dmq1.get(), D.get(), Q1.get(), Ctx.get()) != 1)
        return nullptr;
    if (!BN_mod_inverse(Iqmp.get(), Q.get(), P.get(), Ctx.get()))
        return nullptr;  // p and q share a factor (p == q among others)
    for (BIGNUM *Bn : {D.get(), Dmp1.get(), Dmq1.get(), Iqmp.get()})
        BN_set_flags(Bn, BN_FLG_CONSTTIME);

    TParamBld Bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    if (!Bld)
        return nullptr;
    // Which prime comes first matters: exponent 1 is d mod (p - 1), exponent 2 is d mod (q - 1),
    // and the coefficient is the inverse of q modulo p. Swapping p and q means changing all three.
    const std::pair<const char *, const BIGNUM *> Parts[] = {
        {OSSL_PKEY_PARAM_RSA_N, N.get()},           {OSSL_PKEY_PARAM_RSA_E, E.get()},
        {OSSL_PKEY_PARAM_RSA_D, D.get()},           {OSSL_PKEY_PARAM_RSA_FACTOR1, P.get()},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, Q.get()},     {OSSL_PKEY_PARAM_RSA_EXPONENT1, Dmp1.get()},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, Dmq1.get()}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, Iqmp.get()},
    };
    for (const auto &[Name, Bn] : Parts)
        if (OSSL_PARAM_BLD_push_BN(Bld.get(), Name, Bn) != 1)
            return nullptr;
    return KeyFromParams("RSA", EVP_PKEY_KEYPAIR, Bld.get());
}

QByteArray EccPublicBlob(EVP_PKEY *AKey)
{
    return EccBlob(AKey, false);
}

QByteArray EccPrivateBlob(EVP_PKEY *AKey)
{
    return EccBlob(AKey, true);
}

TEvpKey EccFromPublicBlob(const QByteArray &ABlob)
{
    return EccFromBlob(ABlob, EccPublicMagicP256, EccPublicBlobSize, false);
}

// The point is taken from the blob as it stands, not computed from d, so the full check in
// KeyChecks is what ties the two together.
TEvpKey EccFromPrivateBlob(const QByteArray &ABlob)
{
    return EccFromBlob(ABlob, EccPrivateMagicP256, EccPrivateBlobSize, true);
}
