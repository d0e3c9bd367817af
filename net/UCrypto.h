#pragma once
// Random bytes, the sealed blob (AES-256-GCM) and PBKDF2: the primitives every sealed thing
// of the station is built on. OpenSSL's EVP layer does the work.
//
// Sealed blob: 0x02, a fresh 12-byte nonce, the ciphertext (as long as the plaintext) and the
// 16-byte tag; no associated data. Always exactly 29 bytes longer than its plaintext.

#include <QByteArray>
#include <QString>

#include <stdexcept>

// Raised by RandomBytes when the system generator fails (there is no weaker fallback) and by
// AesGcmEncrypt when encryption is unavailable or fails. Caught at thread, handler and timer
// boundaries.
class ECryptoError : public std::runtime_error
{
public:
    explicit ECryptoError(const QString &AWhat) : std::runtime_error(AWhat.toStdString()) {}
};

constexpr int SealedBlobOverhead = 29;
// Where a sealed blob's ciphertext starts (after the format byte and the nonce).
constexpr int SealedBlobBodyAt = 13;

// Count bytes from the system generator; empty for zero or a negative count. Raises
// ECryptoError when the generator fails.
QByteArray RandomBytes(int Count);

// The sealed blob of Plain under Key (16, 24 or 32 bytes). Raises ECryptoError with
// "Encryption is not available: ..." or "AES-GCM encryption failed.".
QByteArray AesGcmEncrypt(const QByteArray &Plain, const QByteArray &Key);

// The same blob with the caller's 12-byte nonce in place of a random one: for streams that
// number their messages. A nonce must never be used twice under one key. Raises ECryptoError as
// AesGcmEncrypt, and for a nonce that is not 12 bytes.
QByteArray AesGcmEncryptWithNonce(const QByteArray &Plain, const QByteArray &Key, const QByteArray &ANonce);
constexpr int SealedBlobNonceSize = 12;

// The plaintext, or empty on any failure (short blob, wrong format byte, wrong key, any
// changed byte). A 29-byte blob gives empty too: callers treat empty as failure.
QByteArray AesGcmDecrypt(const QByteArray &Blob, const QByteArray &Key);

// Opens the sealed blob of ASize bytes at ABlob in place: the plaintext then lies at
// ABlob + SealedBlobBodyAt. Its length, or -1 on any failure (as AesGcmDecrypt, an empty
// plaintext counts as one); after a failure the body holds no usable bytes. Any thread.
qsizetype AesGcmDecryptInPlace(char *ABlob, qsizetype ASize, const QByteArray &Key);

struct evp_md_ctx_st;
// Feeds ALength bytes at AData into a running digest (an EVP_MD_CTX, SHA-256 in practice) in
// stretches of 16 KiB, asking memory for each stretch's successor while it is hashed: bytes
// another core has just written come in from memory, and SHA-256 waiting for each cache line
// runs at two thirds of its speed. AThen: the bytes that will be hashed next, in a buffer of
// their own, whose first stretch is asked for while the last one of these is hashed. False
// when OpenSSL fails.
bool DigestUpdatePrefetched(evp_md_ctx_st *ACtx, const char *AData, qint64 ALength, const char *AThen = nullptr,
                            qint64 AThenLength = 0);

// PBKDF2-HMAC-SHA256 over the UTF-8 of both texts: 32 bytes, or empty when the password is
// empty or derivation fails.
QByteArray DeriveKeyPbkdf2(const QString &Password, const QString &Salt, int Iterations);

bool CryptoAvailable();      // the AES-GCM provider passed its start-up self-test
QString CryptoDescription();  // one line for the log, About and the status display
bool HasAesNi();

// Module start (runs the self-test once) and end. InitCrypto runs on first use as well, so
// callers that forget it still get a checked provider.
void InitCrypto();
void CloseAesProvider();
