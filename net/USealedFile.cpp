/*
 * Encrypts a byte array into a passphrase-protected file and opens such a file again. Writer and
 * reader derive the key through the same helper, so the salt is stored unencrypted between magic
 * and ciphertext: the writer draws a new one per file, the reader cuts it back out. Failures come
 * back as false plus a reason, and no state is kept between calls.
 */
#include "net/USealedFile.h"

#include "net/UCrypto.h"
#include "platform/safefile.h"

#include <QFileInfo>

#include <openssl/crypto.h>

#include <cerrno>
#include <exception>

namespace {
constexpr int SaltBytes = 16;

QByteArray DeriveSealKey(const TSealedFileKind &AKind, const QString &APassphrase, const QByteArray &ASalt)
{
    // An empty key is the failure signal; both callers test for it before using the cipher.
    if (APassphrase.isEmpty())
        return QByteArray();
    return DeriveKeyPbkdf2(APassphrase, QString::fromLatin1(ASalt.toHex()), AKind.Iterations);
}
}  // namespace

void WipeBytes(QByteArray &ABytes)
{
    if (ABytes.isEmpty())
        return;
    ABytes.detach();
    // A plain memset just before the buffer is released could be optimised away; OPENSSL_cleanse
    // is not.
    OPENSSL_cleanse(ABytes.data(), size_t(ABytes.size()));
    ABytes.clear();
}

bool WriteSealedFile(const TSealedFileKind &AKind, const QString &AFileName, const QString &APassphrase,
                     const QByteArray &APlain, QString &AReason)
{
    // Declared outside the try block so that the wipe below also runs after an exception.
    QByteArray Key;
    bool Ok = false;
    try {
        const QByteArray Salt = RandomBytes(SaltBytes);
        Key = DeriveSealKey(AKind, APassphrase, Salt);
        if (Key.isEmpty()) {
            AReason = "no key could be made from the passphrase.";
        } else {
            const QByteArray File = AKind.Magic + Salt + AesGcmEncrypt(APlain, Key);
            const QFileInfo Info(AFileName);
            // For /a/b.dat this gives /a/.b.dat.<12 hex digits>.tmp; the random part keeps
            // simultaneous writers off each other's temporary file.
            const QString Temp = Info.absolutePath() + "/." + Info.fileName() + "." +
                                 QString::fromLatin1(RandomBytes(6).toHex()) + ".tmp";
            int Error = 0;
            if (WriteFileReplacing(AFileName, Temp, File, Error))
                Ok = true;
            else
                AReason = "the file could not be written: " + ErrnoText(Error) + ".";
        }
    } catch (const std::exception &E) {
        AReason = QString::fromUtf8(E.what());
    }
    WipeBytes(Key);
    return Ok;
}

bool ReadSealedFile(const TSealedFileKind &AKind, const QString &AFileName, const QString &APassphrase,
                    QByteArray &APlain, QString &AReason)
{
    APlain.clear();
    QByteArray Data;
    int Error = 0;
    // The size first, so a huge file is refused without being read; the limited read still
    // bounds a file that grows meanwhile.
    const QFileInfo Info(AFileName);
    if (Info.isFile() && Info.size() > AKind.MaxBytes)
        Error = EFBIG;
    // A preset EFBIG skips the read, so both size checks end in the TooLarge text.
    if (Error != 0 || !ReadFileLimited(AFileName, AKind.MaxBytes, Data, Error)) {
        AReason = Error == EFBIG ? AKind.TooLarge : "the file could not be read: " + ErrnoText(Error) + ".";
        return false;
    }
    const int HeaderBytes = int(AKind.Magic.size()) + SaltBytes;
    // At least one byte must follow the salt: with an 8-byte magic, 24 bytes are refused and 25 go
    // on.
    if (Data.size() < HeaderBytes + 1 || !Data.startsWith(AKind.Magic)) {
        AReason = AKind.NotThisKind;
        return false;
    }
    QByteArray Key = DeriveSealKey(AKind, APassphrase, Data.mid(AKind.Magic.size(), SaltBytes));
    if (Key.isEmpty()) {
        AReason = "no key could be made from the passphrase.";
        return false;
    }
    APlain = AesGcmDecrypt(Data.mid(HeaderBytes), Key);
    WipeBytes(Key);
    if (APlain.isEmpty()) {
        AReason = "the passphrase is wrong, or the file is damaged.";
        return false;
    }
    return true;
}
