#pragma once
// The TPM through tpm2-tss (ESYS). One kind of key: an RSA-2048 decryption key made under the
// owner hierarchy's storage key and kept outside the chip as a loadable blob (its public and
// encrypted private parts), which only the TPM that made it can load. The storage key is
// derived again for each connection and flushed after; the TPM keeps nothing between uses.
//
// Where the TPM is reached: $KELVOR_TPM_TCTI when set (a tpm2-tss TCTI string such as
// "swtpm:host=127.0.0.1,port=2321"), else the device /dev/tpmrm0, else /dev/tpm0. Tests point
// $KELVOR_TPM_DEVICE_DIR at another folder in place of /dev.
//
// Encryption is RSA-OAEP with SHA-1 and no label: 256 bytes out, at most 214 bytes in.

#include <QByteArray>
#include <QString>

#include <memory>

// What a TPM operation came to. Refusals are results with a reason, never exceptions.
enum TTpmResult : int {
    trOk,           // done
    trNoTpm,        // no TPM device: the no-TPM path (database key under user protection only)
    trUnreachable,  // a TPM exists but cannot be used now (permissions, busy): touch no key file
    trRefused       // the TPM itself refused (wrong key, cleared TPM, damaged blob)
};

constexpr int TpmSealedSize = 256;   // RSA-2048 ciphertext
constexpr int TpmMaxPlainSize = 214;  // 256 - 2 * 20 (SHA-1) - 2: the OAEP limit

// The key as it lies outside the TPM: the marshalled TPM2B_PUBLIC and TPM2B_PRIVATE.
struct TTpmKeyBlob {
    QByteArray Public;
    QByteArray Private;
};

// Key file: the magic "KTK1", then Public and Private as above, nothing after.
QByteArray TpmKeyFileBytes(const TTpmKeyBlob &ABlob);

// Reads a key file's bytes: false with the reason for anything but a well-formed RSA-2048
// decryption key of the kind TTpmConnection makes. Takes any bytes (the file may be damaged).
bool ParseTpmKeyFile(const QByteArray &AContent, TTpmKeyBlob &ABlob, QString &AWhy);

// Reads and parses the key file at APath (a damaged, over-long or unreadable file is refused).
bool ReadTpmKeyFile(const QString &APath, TTpmKeyBlob &ABlob, QString &AWhy);

// Writes the key file through a temporary file (mode 0600, synced, then renamed into place),
// so APath holds either the old key or the whole new one.
bool WriteTpmKeyFile(const QString &APath, const TTpmKeyBlob &ABlob, QString &AWhy);

// Overwrites the key file with zeros, syncs and removes it, with any temporary left beside it.
// Silent when there is none.
void WipeTpmKeyFile(const QString &APath);

// Which TCTI reaches the TPM (see above). trNoTpm when no variable is set and no device node
// exists; trUnreachable when the device node exists but cannot be opened now (the reason
// names the device and the system error); trOk with ATcti set otherwise.
TTpmResult FindTpm(QString &ATcti, QString &AWhy);

// One connection to the TPM. Every object it loads, and the storage key, is flushed and the
// connection closed when it goes (or when Open fails). Never prompts. Main thread or any one
// thread at a time.
class TTpmConnection
{
public:
    TTpmConnection();
    ~TTpmConnection();
    TTpmConnection(const TTpmConnection &) = delete;
    TTpmConnection &operator=(const TTpmConnection &) = delete;

    // FindTpm, then connects. trUnreachable when the TCTI cannot be set up or connect.
    TTpmResult Open(QString &AWhy);

    // A new key under the storage key; ABlob is what WriteTpmKeyFile keeps.
    TTpmResult CreateKey(TTpmKeyBlob &ABlob, QString &AWhy);

    // RSA-OAEP (SHA-1, no label) with the key in ABlob, loaded for the call and flushed after.
    // APlain is 1 to 214 bytes, ASealed exactly 256; other sizes are refused without the TPM.
    TTpmResult Encrypt(const TTpmKeyBlob &ABlob, const QByteArray &APlain, QByteArray &ASealed,
                       QString &AWhy);
    TTpmResult Decrypt(const TTpmKeyBlob &ABlob, const QByteArray &ASealed, QByteArray &APlain,
                       QString &AWhy);

private:
    struct TImpl;
    std::unique_ptr<TImpl> D;
};
