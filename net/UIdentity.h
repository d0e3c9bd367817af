#pragma once
// The station's long-lived RSA-2048 identity key (identity.key), signatures, fingerprints,
// protection of bytes and texts for the current user, and the message database key
// (database.key, sealed by the TPM-held key where there is one).

#include "net/UCrypto.h"

#include <QByteArray>
#include <QString>

// Raised by DpapiCrypt (and so by the key files' loaders): what() is the fixed text
// "Protecting with the user key failed (error %d)." or "Opening with the user key failed (error %d).", Why() the
// reason in words. Codes: ENOENT (2) no user key file, EBADMSG (74) protected for another
// user, computer or user key, or damaged, EIO (5) protecting failed for another reason.
class EDpapiError : public ECryptoError
{
public:
    EDpapiError(const QString &AWhat, int ACode, const QString &AWhy)
        : ECryptoError(AWhat), FCode(ACode), FWhy(AWhy) {}
    int Code() const { return FCode; }
    QString Why() const { return FWhy; }  // a sentence, for the log and the operator

private:
    int FCode;
    QString FWhy;
};

// Raised by LoadOrCreateDatabaseKey when the TPM that sealed the key cannot be reached now
// (permissions, busy). The key file was left as it is and is still good: a caller must not
// set it aside as unreadable.
class ETpmUnreachable : public ECryptoError
{
public:
    using ECryptoError::ECryptoError;
};

// Loads the key from APath or makes and saves a new one. AWhy is empty on a clean success;
// a key that was made but not saved works for this run (true with a reason). A damaged or
// foreign file is never replaced. The user key (platform/userprotect) is made here only while
// no identity.key or database.key (nor a ".new" of either) exists in the folder.
bool LoadOrCreateIdentity(const QString &APath, QString &AWhy);
bool IdentityLoaded();
QByteArray IdentityPublicBlob();  // RSAPUBLICBLOB of the station key

// RSA PKCS#1 v1.5 over SHA-256 with the station key (256 bytes). Raises ECryptoError when no
// key is loaded or signing fails.
QByteArray SignData(const QByteArray &AData);
// False until an identity is loaded (and after a failed load), for an empty blob or
// signature, a blob that does not import, and a signature that does not verify.
bool VerifySignature(const QByteArray &APublicBlob, const QByteArray &AData, const QByteArray &ASignature);

QByteArray Sha256Bytes(const QByteArray &AData);
QString KeyFingerprint(const QByteArray &APublicBlob);  // "(none)" or XXXX-XXXX-...-XXXX (39 chars)
QString IdentityFingerprint();                          // "(no identity)" when none is loaded

// Protection for the current user (platform/userprotect). Empty in, empty out. Raises
// EDpapiError "Protecting with the user key failed (error %d)." / "Opening with the user key failed (error %d).".
// Never makes a user key.
QByteArray DpapiCrypt(const QByteArray &AData, bool AProtect);
QString DpapiProtectText(const QString &AText);    // base64, no line breaks
QString DpapiUnprotectText(const QString &AText);  // empty on any failure

// The database key as 64 upper-case hex digits; AMethod says how it is kept ("TPM chip +
// user key" or "user key (no TPM chip available)"). Raises ECryptoError on an unreadable or empty
// file or a TPM that will not open it, EDpapiError when the user protection fails, and
// ETpmUnreachable when the sealing TPM cannot be reached now. Sets the TPM key folder to the
// folder of APath.
QString LoadOrCreateDatabaseKey(const QString &APath, QString &AMethod);

// Module end: forgets the key (also used by tests to start over).
void FreeIdentity();
