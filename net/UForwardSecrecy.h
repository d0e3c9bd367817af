#pragma once
// Temporary ECDH P-256 keys, held only in memory: the newest public key is announced, and the
// key of every sealed payload or transfer is wrapped for it. A new key is made every hour and
// only the three newest are kept, so recorded traffic cannot be opened once its key is gone,
// not even with the station's identity key.
//
// Wrapped form: 0xFE | Id of the recipient's temporary key (8) | L (1) | the sender's one-time
// public blob (L bytes, ECCPUBLICBLOB, 72 for P-256) | sealed blob of the data.
// Key of one wrapping: SHA-256( SHA-256(x of the shared point, 32 bytes big-endian) || A || B ),
// A the one-time public blob and B the recipient's public blob, on both sides.
//
// Process-wide state behind one lock; every routine may be called from any thread.

#include "net/UKeyBlob.h"

#include <QByteArray>
#include <QString>

#include <functional>

struct TTempKey
{
    TEvpKey Handle;         // the key pair; freed with the record
    QByteArray PublicBlob;  // ECCPUBLICBLOB, 72 bytes
    QByteArray Id;          // first 8 bytes of SHA-256 of PublicBlob
    qint64 Made = 0;        // tick of creation (milliseconds of the module's tick source)
};

constexpr qint64 TempKeyLifeMs = 3600000;  // a new key every hour
constexpr int TempKeysKept = 3;

// Makes P-256 available and the first key when there is none. False with the reason
// "ECDH P-256 is not available from OpenSSL on this machine" or "no temporary key could be made".
bool InitForwardSecrecy(QString &AWhy);

// Makes a new key when the newest is at least an hour old; true when a key was made.
// Called at every announcement tick.
bool RotateTempKey();

// The public blob of the newest key, or empty.
QByteArray CurrentTempPublic();

// APlain wrapped for ARecipientPublic (a peer's announced temporary key). Empty when the module
// is not initialised, an argument is empty, ARecipientPublic is not a P-256 point, or the
// one-time key cannot be made. AesGcmEncrypt's ECryptoError passes to the caller.
QByteArray SealToTempKey(const QByteArray &ARecipientPublic, const QByteArray &APlain);

// The data wrapped for one of the kept keys, or empty when the form is wrong, no kept key has
// its Id, or it does not open.
QByteArray OpenFromTempKey(const QByteArray &AWrapped);

// Destroys every key and closes the module (InitForwardSecrecy opens it again).
void FreeTempKeys();

// The 32-byte key of one wrapping from the private key APrivate and the other side's public
// blob APeerPublic, or empty when the agreement fails.
QByteArray DeriveSealKey(EVP_PKEY *APrivate, const QByteArray &APeerPublic, const QByteArray &A,
                         const QByteArray &B);

// Rotation measures time with a monotonic millisecond tick, immune to clock changes; tests
// replace it. An empty function restores the system tick.
void SetTempKeyTickSource(std::function<qint64()> ASource);
