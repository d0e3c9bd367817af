/*
 * Makes an RSA key inside the TPM, carries it as bytes that can lie in a file, and uses it to seal
 * and unseal short secrets. Open has to succeed before the TPM can be used; CreateKey, Encrypt and
 * Decrypt then share one ESYS context and one storage key, which the first of them to need it
 * creates. Encrypt and Decrypt load the blob under that storage key for a single call.
 * UnmarshalBlob judges a blob when it is created, when it is parsed from a file and before each
 * load, so all three agree on what a usable key is. Classify turns errors of TPM commands into a
 * result and a reason.
 */
#include "platform/tpmkey.h"

#include "platform/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <tss2/tss2_esys.h>
#include <tss2/tss2_mu.h>
#include <tss2/tss2_rc.h>
#include <tss2/tss2_tctildr.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Its 4 bytes come first in the file, so ParseTpmKeyFile starts unmarshalling the public part at
// offset 4.
const QByteArray KeyFileMagic = QByteArrayLiteral("KTK1");
const qint64 MaxKeyFileSize = 16 * 1024;  // a real key file is well under 1 KiB
const char *const DefaultDeviceDir = "/dev";
const char *const DeviceNames[] = {"tpmrm0", "tpm0"};  // the resource manager first

// Owners of the C handles. Destroyed in reverse order of declaration where they sit together:
// transient objects first, then the ESYS context, then the TCTI below it.
struct TTctiCloser {
    // The loader wants the address of the pointer so that it can null it. Here that is only the
    // local parameter; unique_ptr drops its own copy.
    void operator()(TSS2_TCTI_CONTEXT *ATcti) const { Tss2_TctiLdr_Finalize(&ATcti); }
};
using TTctiPtr = std::unique_ptr<TSS2_TCTI_CONTEXT, TTctiCloser>;

// Esys_Finalize leaves a TCTI that the caller supplied open, which is why the TCTI has a closer of
// its own. Flushing needs a live context, so no TTransient may outlive this one.
struct TEsysCloser {
    void operator()(ESYS_CONTEXT *AEsys) const { Esys_Finalize(&AEsys); }
};
using TEsysPtr = std::unique_ptr<ESYS_CONTEXT, TEsysCloser>;

// ESYS allocates its output structures itself, and Esys_Free is the matching release; the default
// delete would not be.
template <typename T>
struct TEsysFree {
    void operator()(T *AData) const { Esys_Free(AData); }
};
template <typename T>
using TEsysOut = std::unique_ptr<T, TEsysFree<T>>;

// An object loaded in the TPM, flushed when this goes.
class TTransient
{
public:
    TTransient() = default;
    TTransient(ESYS_CONTEXT *AEsys, ESYS_TR AHandle) : FEsys(AEsys), FHandle(AHandle) {}
    ~TTransient() { Flush(); }
    TTransient(const TTransient &) = delete;
    TTransient &operator=(const TTransient &) = delete;
    // Moves ownership in: the object held so far is flushed first, then the source forgets its
    // handle. Without that last step the temporary on the right would flush the object just taken
    // over when it is destroyed.
    TTransient &operator=(TTransient &&AOther) noexcept
    {
        Flush();
        FEsys = AOther.FEsys;
        FHandle = AOther.FHandle;
        AOther.FHandle = ESYS_TR_NONE;
        return *this;
    }

    ESYS_TR Handle() const { return FHandle; }
    bool Loaded() const { return FHandle != ESYS_TR_NONE; }

private:
    // Does nothing for an empty holder. The handle is forgotten whatever the flush returned, so
    // the same object is not flushed twice.
    void Flush()
    {
        if (FEsys && FHandle != ESYS_TR_NONE)
            Esys_FlushContext(FEsys, FHandle);
        FHandle = ESYS_TR_NONE;
    }

    ESYS_CONTEXT *FEsys = nullptr;
    ESYS_TR FHandle = ESYS_TR_NONE;
};

// Warnings after which the same command may work later: the TPM is there but busy, starting
// or locked out for now, so the key is not given up on.
bool TpmBusy(TSS2_RC ARc)
{
    // The upper bits tell which software layer reported the error; only the lower 16 hold the
    // TPM's own code.
    const TSS2_RC Code = ARc & 0xFFFF;
    // Format-one codes have bit 0x080 set and report a fault in a handle, parameter or session, so
    // they are not warnings. For example 0x1DF, an integrity failure in parameter 1, has the bit
    // and ends here, while 0x922 (retry) does not and goes on to the switch.
    if (Code & TPM2_RC_FMT1)
        return false;
    // The codes can be compared whole because these formats carry no parameter or handle number
    // mixed into the value.
    switch (Code) {
    case TPM2_RC_INITIALIZE:
    case TPM2_RC_OBJECT_MEMORY:
    case TPM2_RC_SESSION_MEMORY:
    case TPM2_RC_MEMORY:
    case TPM2_RC_SESSION_HANDLES:
    case TPM2_RC_OBJECT_HANDLES:
    case TPM2_RC_YIELDED:
    case TPM2_RC_CANCELED:
    case TPM2_RC_TESTING:
    case TPM2_RC_NV_RATE:
    case TPM2_RC_LOCKOUT:
    case TPM2_RC_RETRY:
    case TPM2_RC_NV_UNAVAILABLE:
        return true;
    default:
        return false;
    }
}

// Only an answer of the TPM itself is a refusal; whatever fails on the way to it (TCTI,
// resource manager, ESYS) leaves the TPM unreachable for now.
TTpmResult Classify(TSS2_RC ARc, const QString &AWhat, QString &AWhy)
{
    // The reason is filled in for both outcomes, so callers can return the result of Classify
    // directly.
    AWhy = QString("%1: %2").arg(AWhat, QString::fromUtf8(Tss2_RC_Decode(ARc)));
    const TSS2_RC Layer = ARc & TSS2_RC_LAYER_MASK;
    // The TPM's own codes arrive either with layer zero or, when a resource manager passed them
    // on, under its TPM layer. So 0x1DF gives trRefused and 0x922 gives trUnreachable, as does an
    // error whose layer is ESYS or the TCTI.
    const bool FromTpm = Layer == TSS2_TPM_RC_LAYER || Layer == TSS2_RESMGR_TPM_RC_LAYER;
    return FromTpm && !TpmBusy(ARc) ? trRefused : trUnreachable;
}

// The usual RSA-2048 storage root key of the owner hierarchy: the same seed gives the same key
// every time, so it need not be kept.
TPM2B_PUBLIC StorageKeyTemplate()
{
    // Each field here goes into the derivation of the key. Changing one gives a different storage
    // key, and blobs made under the old one would no longer load.
    TPM2B_PUBLIC T{};
    TPMT_PUBLIC &P = T.publicArea;
    P.type = TPM2_ALG_RSA;
    P.nameAlg = TPM2_ALG_SHA256;
    // Restricted together with decrypt is what makes this a storage key, one that can be the
    // parent of other keys.
    P.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT
                         | TPMA_OBJECT_SENSITIVEDATAORIGIN | TPMA_OBJECT_USERWITHAUTH
                         | TPMA_OBJECT_NODA | TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_DECRYPT;
    TPMS_RSA_PARMS &R = P.parameters.rsaDetail;
    R.symmetric.algorithm = TPM2_ALG_AES;
    R.symmetric.keyBits.aes = 128;
    R.symmetric.mode.aes = TPM2_ALG_CFB;
    R.scheme.scheme = TPM2_ALG_NULL;
    R.keyBits = 2048;
    // Zero stands for the TPM's default public exponent, 65537.
    R.exponent = 0;
    // The size counts as part of the template too: 256 zero bytes give a different key from an
    // empty field.
    P.unique.rsa.size = 256;  // zeros
    return T;
}

// The sealing key: decryption only, and only with OAEP over SHA-1, so the TPM refuses any other
// use of it. No password: the blob is of use only to this TPM.
TPM2B_PUBLIC SealingKeyTemplate()
{
    TPM2B_PUBLIC T{};
    TPMT_PUBLIC &P = T.publicArea;
    P.type = TPM2_ALG_RSA;
    P.nameAlg = TPM2_ALG_SHA256;
    // Unlike the storage key this one is not restricted, because a restricted decryption key could
    // not be used with RSA_Decrypt on outside data. USERWITHAUTH lets the empty password authorise
    // its use.
    P.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT
                         | TPMA_OBJECT_SENSITIVEDATAORIGIN | TPMA_OBJECT_USERWITHAUTH
                         | TPMA_OBJECT_NODA | TPMA_OBJECT_DECRYPT;
    TPMS_RSA_PARMS &R = P.parameters.rsaDetail;
    // Only a storage key needs a symmetric cipher, to protect its children, so there is none here.
    R.symmetric.algorithm = TPM2_ALG_NULL;
    R.scheme.scheme = TPM2_ALG_OAEP;
    R.scheme.details.oaep.hashAlg = TPM2_ALG_SHA1;
    R.keyBits = 2048;
    R.exponent = 0;
    return T;
}

// Encrypt and Decrypt both take their scheme from here. It has to match the scheme fixed in
// SealingKeyTemplate, or the TPM rejects the command.
TPMT_RSA_DECRYPT OaepSha1()
{
    TPMT_RSA_DECRYPT S{};
    S.scheme = TPM2_ALG_OAEP;
    S.details.oaep.hashAlg = TPM2_ALG_SHA1;
    return S;
}

// Accepts the kind of key SealingKeyTemplate asks for, so a change to the template's algorithm,
// size or scheme has to be made here as well. The type is tested first in the chain because the
// RSA parameters and the modulus lie in unions that mean something else for other key types.
bool IsSealingKey(const TPMT_PUBLIC &AKey)
{
    const TPMS_RSA_PARMS &R = AKey.parameters.rsaDetail;
    const TPMA_OBJECT Attr = AKey.objectAttributes;
    return AKey.type == TPM2_ALG_RSA && AKey.nameAlg == TPM2_ALG_SHA256 && R.keyBits == 2048
           && (Attr & TPMA_OBJECT_DECRYPT) && !(Attr & TPMA_OBJECT_SIGN_ENCRYPT)
           && !(Attr & TPMA_OBJECT_RESTRICTED) && R.scheme.scheme == TPM2_ALG_OAEP
           && R.scheme.details.oaep.hashAlg == TPM2_ALG_SHA1
           && AKey.unique.rsa.size == TpmSealedSize;
}

// Gives an empty array on failure, which UnmarshalBlob then rejects. The marshaller is told the
// size of the buffer, so a lack of room would be an error and not an overrun.
QByteArray MarshalPublic(const TPM2B_PUBLIC &APublic)
{
    uint8_t Buf[sizeof(TPM2B_PUBLIC)];
    size_t Off = 0;
    if (Tss2_MU_TPM2B_PUBLIC_Marshal(&APublic, Buf, sizeof(Buf), &Off) != TSS2_RC_SUCCESS)
        return {};
    return QByteArray(reinterpret_cast<const char *>(Buf), static_cast<qsizetype>(Off));
}

// Works like MarshalPublic; the bytes include the leading size field, which the unmarshaller needs
// to find the end.
QByteArray MarshalPrivate(const TPM2B_PRIVATE &APrivate)
{
    uint8_t Buf[sizeof(TPM2B_PRIVATE)];
    size_t Off = 0;
    if (Tss2_MU_TPM2B_PRIVATE_Marshal(&APrivate, Buf, sizeof(Buf), &Off) != TSS2_RC_SUCCESS)
        return {};
    return QByteArray(reinterpret_cast<const char *>(Buf), static_cast<qsizetype>(Off));
}

const uint8_t *MuBytes(const QByteArray &AData)
{
    return reinterpret_cast<const uint8_t *>(AData.constData());
}

// Both parts unmarshalled whole, written back byte for byte the same, and the public part a
// sealing key; anything else is a damaged or foreign blob.
bool UnmarshalBlob(const TTpmKeyBlob &ABlob, TPM2B_PUBLIC &APublic, TPM2B_PRIVATE &APrivate,
                   QString &AWhy)
{
    // Both outputs start from zero, so nothing of an earlier key can remain in fields the
    // unmarshaller does not fill.
    APublic = TPM2B_PUBLIC{};
    APrivate = TPM2B_PRIVATE{};
    size_t Off = 0;
    // Off must land on the end, which rules out trailing bytes. Marshalling the result again and
    // comparing rules out input that the library reads but would itself write differently.
    if (Tss2_MU_TPM2B_PUBLIC_Unmarshal(MuBytes(ABlob.Public), ABlob.Public.size(), &Off, &APublic)
            != TSS2_RC_SUCCESS
        || Off != static_cast<size_t>(ABlob.Public.size())
        || MarshalPublic(APublic) != ABlob.Public) {
        AWhy = "the public part of the TPM key is damaged";
        return false;
    }
    if (!IsSealingKey(APublic.publicArea)) {
        AWhy = "the TPM key is not an RSA-2048 OAEP decryption key";
        return false;
    }
    Off = 0;
    // The content is encrypted, so only its framing can be judged here: a size field that covers
    // all the bytes and is not zero. The TPM checks the integrity of the content when the key is
    // loaded.
    if (Tss2_MU_TPM2B_PRIVATE_Unmarshal(MuBytes(ABlob.Private), ABlob.Private.size(), &Off,
                                        &APrivate)
            != TSS2_RC_SUCCESS
        || Off != static_cast<size_t>(ABlob.Private.size()) || APrivate.size == 0) {
        AWhy = "the private part of the TPM key is damaged";
        return false;
    }
    return true;
}

// WriteTpmKeyFile and WipeTpmKeyFile must use the same name, or a temporary left by an interrupted
// write would not be wiped.
QString TempPathOf(const QString &APath)
{
    return APath + ".tmp";
}
}  // namespace

QByteArray TpmKeyFileBytes(const TTpmKeyBlob &ABlob)
{
    return KeyFileMagic + ABlob.Public + ABlob.Private;
}

bool ParseTpmKeyFile(const QByteArray &AContent, TTpmKeyBlob &ABlob, QString &AWhy)
{
    // The blob is cleared at once and filled only after the last check, so a caller never sees
    // half a key after a failure.
    ABlob = TTpmKeyBlob{};
    AWhy.clear();
    if (!AContent.startsWith(KeyFileMagic)) {
        AWhy = "not a TPM key file";
        return false;
    }
    // The public part says its own length; the private part is the rest.
    TPM2B_PUBLIC Public{};
    // The unmarshaller starts at Off and moves it past what it read. A public part from
    // SealingKeyTemplate with an empty policy takes 282 bytes, so Off goes from 4 to 286: Public
    // is the 282 bytes from offset 4, Private everything from 286.
    size_t Off = KeyFileMagic.size();
    if (Tss2_MU_TPM2B_PUBLIC_Unmarshal(MuBytes(AContent), AContent.size(), &Off, &Public)
        != TSS2_RC_SUCCESS) {
        AWhy = "the TPM key file is damaged or cut short";
        return false;
    }
    TTpmKeyBlob Blob{AContent.mid(KeyFileMagic.size(), Off - KeyFileMagic.size()),
                     AContent.mid(Off)};
    TPM2B_PRIVATE Private{};
    // Public and Private are only scratch space here; what counts is the verdict. Extra bytes at
    // the end of the file fall into the private part and make its length check fail.
    if (!UnmarshalBlob(Blob, Public, Private, AWhy))
        return false;
    ABlob = Blob;
    return true;
}

bool ReadTpmKeyFile(const QString &APath, TTpmKeyBlob &ABlob, QString &AWhy)
{
    ABlob = TTpmKeyBlob{};
    QByteArray Content;
    int Error = 0;
    // The limit keeps a wrong or huge file from being read into memory. A missing file and one
    // that is too long get reasons of their own.
    if (!ReadFileLimited(APath, MaxKeyFileSize, Content, Error)) {
        if (Error == ENOENT)
            AWhy = QString("there is no TPM key (%1)").arg(APath);
        else if (Error == EFBIG)
            AWhy = QString("the TPM key file %1 is too long").arg(APath);
        else
            AWhy = QString("the TPM key file %1 cannot be read: %2").arg(APath, ErrnoText(Error));
        return false;
    }
    if (!ParseTpmKeyFile(Content, ABlob, AWhy)) {
        // The parser knows only bytes, so the path is added here.
        AWhy = QString("%1 (%2)").arg(AWhy, APath);
        return false;
    }
    return true;
}

bool WriteTpmKeyFile(const QString &APath, const TTpmKeyBlob &ABlob, QString &AWhy)
{
    int Error = 0;
    if (WriteFileReplacing(APath, TempPathOf(APath), TpmKeyFileBytes(ABlob), Error))
        return true;
    AWhy = QString("the TPM key cannot be saved in %1: %2").arg(APath, ErrnoText(Error));
    return false;
}

void WipeTpmKeyFile(const QString &APath)
{
    // The temporary can hold a complete key as well. An error on one path does not stop the other
    // from being wiped, and neither is reported.
    for (const QString &Path : {APath, TempPathOf(APath)}) {
        int Error = 0;
        WipeFile(Path, Error, MaxKeyFileSize);
    }
}

TTpmResult FindTpm(QString &ATcti, QString &AWhy)
{
    ATcti.clear();
    AWhy.clear();
    // A configured TCTI is taken as it stands, without a probe; whether it works shows only in
    // TTpmConnection::Open.
    const QString Configured = qEnvironmentVariable("KELVOR_TPM_TCTI");
    if (!Configured.isEmpty()) {
        ATcti = Configured;
        return trOk;
    }
    QString Dir = qEnvironmentVariable("KELVOR_TPM_DEVICE_DIR");
    if (Dir.isEmpty())
        Dir = DefaultDeviceDir;

    // Kept while the search goes on, since a later device may still open and make the failure
    // irrelevant. With tpmrm0 denied and tpm0 absent, the result is trUnreachable with the reason
    // for tpmrm0, not trNoTpm.
    QString FirstFailure;
    for (const char *Name : DeviceNames) {
        const QString Path = Dir + "/" + Name;
        const QByteArray Native = QFile::encodeName(Path);
        struct stat St {};
        // Only a missing node is skipped. After any other stat error the open below is still
        // tried, and its error is the one reported.
        if (::stat(Native.constData(), &St) != 0 && errno == ENOENT)
            continue;
        // Opened once to learn whether it can be used, so that "no access" is told apart
        // from "no TPM" before the TCTI opens it for real.
        const int Fd = ::open(Native.constData(), O_RDWR | O_CLOEXEC);
        if (Fd >= 0) {
            ::close(Fd);
            ATcti = "device:" + Path;
            return trOk;
        }
        // Saved at once, because the string work that follows may change errno.
        const int Err = errno;
        if (FirstFailure.isEmpty()) {
            FirstFailure = QString("the TPM device %1 cannot be opened: %2").arg(Path, ErrnoText(Err));
            if (Err == EACCES || Err == EPERM)
                FirstFailure += " (the user needs to be in the group that owns it, usually tss)";
            else if (Err == EBUSY)
                FirstFailure += " (another program is using it)";
        }
    }
    if (!FirstFailure.isEmpty()) {
        AWhy = FirstFailure;
        return trUnreachable;
    }
    AWhy = QString("there is no TPM device on this computer (no %1/tpmrm0 or %1/tpm0)").arg(Dir);
    return trNoTpm;
}

// The order of the members matters: they are destroyed from the bottom up, so the storage key is
// flushed while the context and its TCTI still exist.
struct TTpmConnection::TImpl {
    TTctiPtr Tcti;
    TEsysPtr Esys;
    TTransient StorageKey;

    TTpmResult EnsureStorageKey(QString &AWhy);
    TTpmResult Load(const TTpmKeyBlob &ABlob, TTransient &AKey, QString &AWhy);
};

TTpmResult TTpmConnection::TImpl::EnsureStorageKey(QString &AWhy)
{
    // This is the state before Open and after an Open that failed.
    if (!Esys) {
        AWhy = "the TPM is not connected";
        return trUnreachable;
    }
    // Creating an RSA primary key can be slow, so it is done once per connection and reused.
    if (StorageKey.Loaded())
        return trOk;
    const TPM2B_SENSITIVE_CREATE Sensitive{};
    const TPM2B_PUBLIC Template = StorageKeyTemplate();
    const TPM2B_DATA OutsideInfo{};
    const TPML_PCR_SELECTION NoPcrs{};
    ESYS_TR Handle = ESYS_TR_NONE;
    // The password session with no value set means empty authorisation, so this fails on a TPM
    // whose owner hierarchy has a password. The outputs passed as nullptr are not wanted, and only
    // the handle is kept.
    const TSS2_RC Rc = Esys_CreatePrimary(Esys.get(), ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD,
                                          ESYS_TR_NONE, ESYS_TR_NONE, &Sensitive, &Template,
                                          &OutsideInfo, &NoPcrs, &Handle, nullptr, nullptr,
                                          nullptr, nullptr);
    if (Rc != TSS2_RC_SUCCESS)
        return Classify(Rc, "the TPM would not make its storage key", AWhy);
    StorageKey = TTransient(Esys.get(), Handle);
    return trOk;
}

TTpmResult TTpmConnection::TImpl::Load(const TTpmKeyBlob &ABlob, TTransient &AKey, QString &AWhy)
{
    TPM2B_PUBLIC Public{};
    TPM2B_PRIVATE Private{};
    // Checked before the TPM is touched, so a damaged blob gives trRefused even when there is no
    // connection.
    if (!UnmarshalBlob(ABlob, Public, Private, AWhy))
        return trRefused;
    const TTpmResult R = EnsureStorageKey(AWhy);
    if (R != trOk)
        return R;
    ESYS_TR Handle = ESYS_TR_NONE;
    // The TPM accepts the private part only under the storage key that wrapped it. After the TPM
    // is cleared, or on another computer, the same template yields a different key and the load
    // fails.
    const TSS2_RC Rc = Esys_Load(Esys.get(), StorageKey.Handle(), ESYS_TR_PASSWORD, ESYS_TR_NONE,
                                 ESYS_TR_NONE, &Private, &Public, &Handle);
    if (Rc != TSS2_RC_SUCCESS)
        return Classify(Rc, "the TPM would not load the key (the TPM was cleared, or the key "
                            "belongs to another computer)",
                        AWhy);
    // From here the caller's TTransient owns the object and flushes it on every way out.
    AKey = TTransient(Esys.get(), Handle);
    return trOk;
}

// D is never null, so the methods can be called before Open and answer with a result.
TTpmConnection::TTpmConnection() : D(std::make_unique<TImpl>()) {}

// Defined here because unique_ptr needs the complete TImpl to destroy it, and the header only
// declares that type.
TTpmConnection::~TTpmConnection() = default;

TTpmResult TTpmConnection::Open(QString &AWhy)
{
    AWhy.clear();
    // Opening again first closes the old connection, before the new one is tried. This matters for
    // /dev/tpm0, which the kernel gives to one opener at a time.
    D = std::make_unique<TImpl>();
    QString Conf;
    const TTpmResult Found = FindTpm(Conf, AWhy);
    if (Found != trOk)
        return Found;

    TSS2_TCTI_CONTEXT *Tcti = nullptr;
    TSS2_RC Rc = Tss2_TctiLdr_Initialize(Conf.toLocal8Bit().constData(), &Tcti);
    if (Rc != TSS2_RC_SUCCESS) {
        AWhy = QString("the TPM cannot be reached through \"%1\": %2")
                   .arg(Conf, QString::fromUtf8(Tss2_RC_Decode(Rc)));
        return trUnreachable;
    }
    // Owned before Esys_Initialize runs, so the TCTI is closed if that fails.
    D->Tcti.reset(Tcti);
    ESYS_CONTEXT *Esys = nullptr;
    Rc = Esys_Initialize(&Esys, Tcti, nullptr);
    if (Rc != TSS2_RC_SUCCESS) {
        const TTpmResult R = Classify(Rc, QString("the TPM cannot be used through \"%1\"").arg(Conf), AWhy);
        // Drops the TCTI as well, leaving the same empty state as before Open.
        D = std::make_unique<TImpl>();
        return R;
    }
    D->Esys.reset(Esys);
    return trOk;
}

TTpmResult TTpmConnection::CreateKey(TTpmKeyBlob &ABlob, QString &AWhy)
{
    ABlob = TTpmKeyBlob{};
    AWhy.clear();
    const TTpmResult R = D->EnsureStorageKey(AWhy);
    if (R != trOk)
        return R;
    const TPM2B_SENSITIVE_CREATE Sensitive{};
    const TPM2B_PUBLIC Template = SealingKeyTemplate();
    const TPM2B_DATA OutsideInfo{};
    const TPML_PCR_SELECTION NoPcrs{};
    TPM2B_PRIVATE *OutPrivate = nullptr;
    TPM2B_PUBLIC *OutPublic = nullptr;
    // Esys_Create only returns the wrapped key and does not load it, so there is no new object to
    // flush.
    const TSS2_RC Rc = Esys_Create(D->Esys.get(), D->StorageKey.Handle(), ESYS_TR_PASSWORD,
                                   ESYS_TR_NONE, ESYS_TR_NONE, &Sensitive, &Template,
                                   &OutsideInfo, &NoPcrs, &OutPrivate, &OutPublic, nullptr,
                                   nullptr, nullptr);
    // Taken over before Rc is looked at, so that each return below frees them.
    const TEsysOut<TPM2B_PRIVATE> Private(OutPrivate);
    const TEsysOut<TPM2B_PUBLIC> Public(OutPublic);
    if (Rc != TSS2_RC_SUCCESS)
        return Classify(Rc, "the TPM would not make the key", AWhy);
    if (!Private || !Public) {
        AWhy = "the TPM gave no key";
        return trRefused;
    }
    TTpmKeyBlob Blob{MarshalPublic(*Public), MarshalPrivate(*Private)};
    TPM2B_PUBLIC CheckPublic{};
    TPM2B_PRIVATE CheckPrivate{};
    // The same check that Load and ParseTpmKeyFile make, so a key they would reject is never
    // handed out to be saved. It also catches a failed marshal, which leaves a part empty.
    if (!UnmarshalBlob(Blob, CheckPublic, CheckPrivate, AWhy)) {
        AWhy = "the TPM made a key of another kind: " + AWhy;
        return trRefused;
    }
    ABlob = Blob;
    return trOk;
}

TTpmResult TTpmConnection::Encrypt(const TTpmKeyBlob &ABlob, const QByteArray &APlain,
                                   QByteArray &ASealed, QString &AWhy)
{
    ASealed.clear();
    AWhy.clear();
    // The upper limit also keeps the memcpy below inside the message buffer and the size within 16
    // bits.
    if (APlain.isEmpty() || APlain.size() > TpmMaxPlainSize) {
        AWhy = QString("the TPM key seals 1 to %1 bytes, not %2").arg(TpmMaxPlainSize).arg(APlain.size());
        return trRefused;
    }
    TTransient Key;
    const TTpmResult R = D->Load(ABlob, Key, AWhy);
    if (R != trOk)
        return R;
    TPM2B_PUBLIC_KEY_RSA Message{};
    Message.size = static_cast<UINT16>(APlain.size());
    std::memcpy(Message.buffer, APlain.constData(), APlain.size());
    const TPMT_RSA_DECRYPT Scheme = OaepSha1();
    const TPM2B_DATA NoLabel{};
    TPM2B_PUBLIC_KEY_RSA *Out = nullptr;
    // Encrypting uses only the public part of the key, so no authorisation session is passed,
    // unlike in Decrypt.
    const TSS2_RC Rc = Esys_RSA_Encrypt(D->Esys.get(), Key.Handle(), ESYS_TR_NONE, ESYS_TR_NONE,
                                        ESYS_TR_NONE, &Message, &Scheme, &NoLabel, &Out);
    // Comes before the result is examined, so the plaintext copy is wiped on failure too. A plain
    // memset could be optimised away here.
    explicit_bzero(&Message, sizeof(Message));
    const TEsysOut<TPM2B_PUBLIC_KEY_RSA> Sealed(Out);
    if (Rc != TSS2_RC_SUCCESS)
        return Classify(Rc, "the TPM would not seal the data", AWhy);
    if (!Sealed || Sealed->size != TpmSealedSize) {
        AWhy = "the TPM gave a sealed form of the wrong size";
        return trRefused;
    }
    ASealed = QByteArray(reinterpret_cast<const char *>(Sealed->buffer), Sealed->size);
    return trOk;
}

TTpmResult TTpmConnection::Decrypt(const TTpmKeyBlob &ABlob, const QByteArray &ASealed,
                                   QByteArray &APlain, QString &AWhy)
{
    APlain.clear();
    AWhy.clear();
    // The fixed size makes the memcpy below safe to do with a constant length.
    if (ASealed.size() != TpmSealedSize) {
        AWhy = QString("a sealed form is %1 bytes, not %2").arg(TpmSealedSize).arg(ASealed.size());
        return trRefused;
    }
    TTransient Key;
    const TTpmResult R = D->Load(ABlob, Key, AWhy);
    if (R != trOk)
        return R;
    TPM2B_PUBLIC_KEY_RSA CipherText{};
    CipherText.size = TpmSealedSize;
    std::memcpy(CipherText.buffer, ASealed.constData(), TpmSealedSize);
    const TPMT_RSA_DECRYPT Scheme = OaepSha1();
    const TPM2B_DATA NoLabel{};
    TPM2B_PUBLIC_KEY_RSA *Out = nullptr;
    // The password session carries the empty password the key was created with; using the private
    // part needs authorisation.
    const TSS2_RC Rc = Esys_RSA_Decrypt(D->Esys.get(), Key.Handle(), ESYS_TR_PASSWORD,
                                        ESYS_TR_NONE, ESYS_TR_NONE, &CipherText, &Scheme,
                                        &NoLabel, &Out);
    const TEsysOut<TPM2B_PUBLIC_KEY_RSA> Plain(Out);
    if (Rc != TSS2_RC_SUCCESS)
        return Classify(Rc, "the TPM would not unseal the data", AWhy);
    // Encrypt takes no empty input, so an empty result cannot be something it sealed.
    if (!Plain || Plain->size == 0) {
        AWhy = "the TPM unsealed nothing";
        return trRefused;
    }
    // This constructor makes a deep copy, so wiping the ESYS buffer next does not touch APlain.
    // Clearing APlain is left to the caller.
    APlain = QByteArray(reinterpret_cast<const char *>(Plain->buffer), Plain->size);
    explicit_bzero(Plain->buffer, sizeof(Plain->buffer));  // the secret leaves only in APlain
    return trOk;
}
