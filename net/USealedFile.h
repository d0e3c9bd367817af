#pragma once
// Passphrase-sealed export files (task files, object-library files): a magic, a random 16-byte
// salt, then the text sealed with AES-GCM under a key made with PBKDF2 from the passphrase and
// the salt's lower-case hex text.

#include <QByteArray>
#include <QString>

struct TSealedFileKind
{
    QByteArray Magic;  // the file's first bytes
    int Iterations = 0;  // PBKDF2 rounds
    qint64 MaxBytes = 0;  // a larger file is refused before it is read
    QString TooLarge;     // the refusal of a file over MaxBytes
    QString NotThisKind;  // the refusal of a file without the magic or too short
};

// Overwrites the bytes with zeros (the array owns them alone first) and empties it.
void WipeBytes(QByteArray &ABytes);

// Seals APlain under the passphrase and writes it through a temporary file beside the target, so
// a failed write leaves an existing file as it was. False with the reason (lower case, ending in
// ".").
bool WriteSealedFile(const TSealedFileKind &AKind, const QString &AFileName, const QString &APassphrase,
                     const QByteArray &APlain, QString &AReason);

// Reads and opens a sealed file into APlain (wipe it after use). False with the reason.
bool ReadSealedFile(const TSealedFileKind &AKind, const QString &AFileName, const QString &APassphrase,
                    QByteArray &APlain, QString &AReason);
