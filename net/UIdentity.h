#pragma once
// The station's long-lived RSA-2048 identity key (identity.key), signatures, fingerprints,
// protection of bytes and texts for the current user, and the message database key
// (database.key, sealed by the TPM-held key where there is one).

#include <QByteArray>
#include <QString>

// Loads the key from APath or makes and saves a new one. AWhy is empty on a clean success;
// a key that was made but not saved works for this run (true with a reason).
bool LoadOrCreateIdentity(const QString &APath, QString &AWhy);
bool IdentityLoaded();
QByteArray IdentityPublicBlob();  // RSAPUBLICBLOB of the station key

// RSA PKCS#1 v1.5 over SHA-256 with the station key (256 bytes). Raises ECryptoError when no
// key is loaded or signing fails.
QByteArray SignData(const QByteArray &AData);
bool VerifySignature(const QByteArray &APublicBlob, const QByteArray &AData, const QByteArray &ASignature);

QByteArray Sha256Bytes(const QByteArray &AData);
QString KeyFingerprint(const QByteArray &APublicBlob);  // "(none)" or XXXX-XXXX-...-XXXX (39 chars)
QString IdentityFingerprint();                          // "(no identity)" when none is loaded

// Protection for the current user (platform/userprotect). Empty in, empty out. Raises
// ECryptoError "DPAPI protect failed (error %d)." / "DPAPI unprotect failed (error %d).".
QByteArray DpapiCrypt(const QByteArray &AData, bool AProtect);
QString DpapiProtectText(const QString &AText);    // base64, no line breaks
QString DpapiUnprotectText(const QString &AText);  // empty on any failure

// The database key as 64 upper-case hex digits; AMethod says how it is kept. Raises
// ECryptoError on an unreadable file or a TPM that will not open it.
QString LoadOrCreateDatabaseKey(const QString &APath, QString &AMethod);

// Module end: forgets the key (also used by tests to start over).
void FreeIdentity();
