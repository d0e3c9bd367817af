#pragma once
// One RSA-2048 key held by the computer's TPM, used only to seal the message database key
// (RSA-OAEP, SHA-1, no label; 256 bytes of output). On Linux the key is a loadable blob under
// the TPM's storage root key, kept in the data folder (platform/tpmkey); deleting the key is
// wiping that blob.

#include <QByteArray>
#include <QString>

enum TTpmResult : int {
    trOk,           // done
    trNoTpm,        // no TPM device: the no-TPM path (database key under user protection only)
    trUnreachable,  // a TPM exists but cannot be used now (permissions, busy): touch no key file
    trRefused       // the TPM itself refused (wrong key, cleared TPM, damaged blob)
};

// The folder that holds the key blob; set by start-up (the data folder) before first use.
void SetTpmKeyFolder(const QString &AFolder);

// Seal creates the key when it does not exist yet; Unseal never does. AWhy says what failed.
TTpmResult TpmSealEx(const QByteArray &AData, QByteArray &ASealed, QString &AWhy);
TTpmResult TpmUnsealEx(const QByteArray &ASealed, QByteArray &AData, QString &AWhy);
bool TpmSeal(const QByteArray &AData, QByteArray &ASealed);
bool TpmUnseal(const QByteArray &ASealed, QByteArray &AData);

// Wipes the key; silent when there is none.
void DeleteTpmKey();
