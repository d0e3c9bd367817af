#pragma once
// One RSA-2048 key held by the computer's TPM, used only to seal the message database key
// (RSA-OAEP, SHA-1, no label; 256 bytes of output). On Linux the key is a loadable blob under
// the TPM's storage root key, kept in the data folder (platform/tpmkey); deleting the key is
// wiping that blob.

#include "platform/tpmkey.h"  // TTpmResult: trOk, trNoTpm, trUnreachable, trRefused

#include <QByteArray>
#include <QString>

// The key's name; its blob file in the key folder is named after it.
extern const char *const TpmKeyName;  // "Dravik IT Kelvor database key"

// The folder that holds the key blob; set by start-up (the data folder) before first use.
// Until then, and for an empty folder, it is the default data folder ($XDG_DATA_HOME/Kelvor),
// so that the reset switch finds the key without a start-up.
void SetTpmKeyFolder(const QString &AFolder);
QString TpmKeyFilePath();  // "<folder>/Dravik IT Kelvor database key.tpmkey"

// Seal creates the key when it does not exist yet; Unseal never does. AWhy says what failed.
// An empty input, more than 214 bytes to seal, or a sealed form that is not 256 bytes is
// trRefused before the TPM is asked (AWhy says which). A missing or damaged key file gives
// trRefused on unseal; trNoTpm and trUnreachable leave the key file as it is.
TTpmResult TpmSealEx(const QByteArray &AData, QByteArray &ASealed, QString &AWhy);
TTpmResult TpmUnsealEx(const QByteArray &ASealed, QByteArray &AData, QString &AWhy);
bool TpmSeal(const QByteArray &AData, QByteArray &ASealed);
bool TpmUnseal(const QByteArray &ASealed, QByteArray &AData);

// Wipes the key; silent when there is none.
void DeleteTpmKey();
