#pragma once
// The key-blob layouts that travel on the wire and sit in key files, byte for byte as the
// documented CNG structures (all header fields 32-bit little-endian, numbers big-endian):
//   RSA public  "RSA1": Magic, BitLength, cbPublicExp, cbModulus, 0, 0 | e | n      (283 bytes for 2048/65537)
//   RSA private "RSA2": Magic, BitLength, cbPublicExp, cbModulus, cbPrime1, cbPrime2 | e | n | p | q
//   ECDH P-256 public  "ECK1": Magic, cbKey=32 | X | Y     (72 bytes)
//   ECDH P-256 private "ECK2": Magic, cbKey=32 | X | Y | d (104 bytes)
// Conversions to and from OpenSSL keys; every parser refuses a truncated or inconsistent blob
// with an empty key.

#include <QByteArray>

#include <memory>
#include <openssl/evp.h>

struct TEvpKeyFree
{
    void operator()(EVP_PKEY *AKey) const { EVP_PKEY_free(AKey); }
};
using TEvpKey = std::unique_ptr<EVP_PKEY, TEvpKeyFree>;

constexpr quint32 RsaPublicMagic = 0x31415352;   // "RSA1"
constexpr quint32 RsaPrivateMagic = 0x32415352;  // "RSA2"
constexpr quint32 EccPublicMagicP256 = 0x314B4345;   // "ECK1"
constexpr quint32 EccPrivateMagicP256 = 0x324B4345;  // "ECK2"
constexpr int EccPublicBlobSize = 72;
constexpr int EccPrivateBlobSize = 104;

QByteArray RsaPublicBlob(EVP_PKEY *AKey);   // empty when AKey is not RSA
QByteArray RsaPrivateBlob(EVP_PKEY *AKey);  // empty when AKey holds no private RSA key
TEvpKey RsaFromPublicBlob(const QByteArray &ABlob);
TEvpKey RsaFromPrivateBlob(const QByteArray &ABlob);

QByteArray EccPublicBlob(EVP_PKEY *AKey);   // P-256 only
QByteArray EccPrivateBlob(EVP_PKEY *AKey);
TEvpKey EccFromPublicBlob(const QByteArray &ABlob);  // also checks the point is on the curve
TEvpKey EccFromPrivateBlob(const QByteArray &ABlob);
