// The TPM layer against a real software TPM: key making, OAEP sealing, the key file, and the
// three ways the TPM can be missing (no device, device not usable now, TPM refusing).

#include "platform/tpmkey.h"

#include "tests/support/SwtpmFixture.h"
#include "tests/support/NetNamespace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <tss2/tss2_esys.h>
#include <tss2/tss2_tctildr.h>

#include <sys/stat.h>

namespace {
// Transient objects now loaded in the TPM that ATcti reaches, read with a connection of its
// own (-1 when that fails). A software TPM keeps them across connections, so anything left
// unflushed shows here.
int TransientObjects(const QByteArray &ATcti)
{
    // Caps asks for handles starting at the first transient one and takes at most 64, so the count
    // tops out at 64. Each early failure leaves Count at -1, which no test can mistake for an
    // empty TPM.
    TSS2_TCTI_CONTEXT *Tcti = nullptr;
    if (Tss2_TctiLdr_Initialize(ATcti.constData(), &Tcti) != TSS2_RC_SUCCESS)
        return -1;
    ESYS_CONTEXT *Esys = nullptr;
    int Count = -1;
    if (Esys_Initialize(&Esys, Tcti, nullptr) == TSS2_RC_SUCCESS) {
        TPMS_CAPABILITY_DATA *Caps = nullptr;
        if (Esys_GetCapability(Esys, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, TPM2_CAP_HANDLES,
                               TPM2_TRANSIENT_FIRST, 64, nullptr, &Caps)
            == TSS2_RC_SUCCESS)
            Count = static_cast<int>(Caps->data.handles.count);
        Esys_Free(Caps);
        Esys_Finalize(&Esys);
    }
    // The ESYS context talks through the TCTI and does not own one handed to it, so it is
    // finalized first and the TCTI is closed here by hand.
    Tss2_TctiLdr_Finalize(&Tcti);
    return Count;
}

// True only when the file opened and the whole of AData was accepted. With empty data it still
// creates the file, since write returns 0 and the size is 0; the device table below relies on
// that.
bool WriteBytes(const QString &APath, const QByteArray &AData)
{
    QFile F(APath);
    return F.open(QIODevice::WriteOnly | QIODevice::Truncate) && F.write(AData) == AData.size();
}
}  // namespace

class TpmKey : public TSwtpmFixture
{
protected:
    // A fresh key of the TPM in use, or a failed test.
    TTpmKeyBlob MakeKey()
    {
        // The connection ends with this method, so the blob is all that is left of the key and
        // every test has to load it again. The checks are EXPECT because ASSERT needs a void
        // function: after a failure the test is marked as failed but goes on with whatever Blob
        // holds.
        TTpmConnection Tpm;
        QString Why;
        TTpmKeyBlob Blob;
        EXPECT_EQ(Tpm.Open(Why), trOk) << Why.toStdString();
        EXPECT_EQ(Tpm.CreateKey(Blob, Why), trOk) << Why.toStdString();
        return Blob;
    }
};

TEST(TpmKeyFind, DeviceNodesDecideBetweenNoTpmUnreachableAndWhichDevice)
{
    // A TCTI from the environment would win over the device nodes, as the next test shows, so it
    // is blanked before the table runs.
    const TScopedEnv NoTcti("KELVOR_TPM_TCTI", QByteArray());
    struct TCase {
        const char *Name;
        QStringList Files;    // openable nodes (plain files stand in for devices)
        QStringList Folders;  // nodes that exist but cannot be opened read-write
        TTpmResult Want;
        const char *WantNode;  // device chosen, or named in the reason
    };
    const TCase Cases[] = {
        {"nothing", {}, {}, trNoTpm, nullptr},
        {"resource manager first", {"tpmrm0", "tpm0"}, {}, trOk, "tpmrm0"},
        {"raw device when alone", {"tpm0"}, {}, trOk, "tpm0"},
        {"present but not openable", {}, {"tpmrm0"}, trUnreachable, "tpmrm0"},
        {"raw device not openable", {}, {"tpm0"}, trUnreachable, "tpm0"},
        {"falls back to an openable one", {"tpm0"}, {"tpmrm0"}, trOk, "tpm0"},
    };
    for (const TCase &C : Cases) {
        QTemporaryDir Dev;
        for (const QString &F : C.Files)
            ASSERT_TRUE(WriteBytes(Dev.filePath(F), {}));
        // A folder cannot be opened for writing by anyone, root included, so this case holds under
        // any user, where a file without permission bits would still open for root.
        for (const QString &F : C.Folders)
            ASSERT_TRUE(QDir(Dev.path()).mkdir(F));
        const TScopedEnv DevDir("KELVOR_TPM_DEVICE_DIR", Dev.path().toLocal8Bit());
        QString Tcti, Why;
        EXPECT_EQ(FindTpm(Tcti, Why), C.Want) << C.Name << ": " << Why.toStdString();
        if (C.Want == trOk) {
            EXPECT_EQ(Tcti, "device:" + Dev.filePath(C.WantNode)) << C.Name;
        } else {
            EXPECT_TRUE(Tcti.isEmpty()) << C.Name;
            EXPECT_FALSE(Why.isEmpty()) << C.Name;
            // The "nothing" case has no node to name, so there only a non-empty reason is asked
            // for.
            if (C.WantNode) {
                EXPECT_TRUE(Why.contains(Dev.filePath(C.WantNode)))
                    << C.Name << ": " << Why.toStdString();
            }
        }
    }
}

TEST(TpmKeyFind, ConfiguredTctiWinsOverDevices)
{
    QTemporaryDir Dev;  // empty: no device at all
    const TScopedEnv DevDir("KELVOR_TPM_DEVICE_DIR", Dev.path().toLocal8Bit());
    const TScopedEnv Tcti("KELVOR_TPM_TCTI", "swtpm:host=127.0.0.1,port=2321");
    QString Conf, Why;
    EXPECT_EQ(FindTpm(Conf, Why), trOk);
    EXPECT_EQ(Conf, "swtpm:host=127.0.0.1,port=2321");
}

TEST(TpmKeyFind, TctiThatReachesNothingIsUnreachable)
{
    REQUIRE_TEST_NETNS();
    // Two ways to fail: a TCTI that exists but finds nobody on its port, and a TCTI name the
    // loader does not know. Both must come out as trUnreachable, not as trNoTpm or trRefused.
    for (const QByteArray &Conf : {ClosedPortTcti(), QByteArray("nosuchtcti:whatever")}) {
        const TScopedEnv Tcti("KELVOR_TPM_TCTI", Conf);
        TTpmConnection Tpm;
        QString Why;
        TTpmResult R = Tpm.Open(Why);
        if (R == trOk) {  // a TCTI may connect only when the first command goes out
            TTpmKeyBlob Blob;
            R = Tpm.CreateKey(Blob, Why);
        }
        EXPECT_EQ(R, trUnreachable) << Conf.toStdString() << ": " << Why.toStdString();
        EXPECT_FALSE(Why.isEmpty());
    }
}

TEST_F(TpmKey, SealsWhatFitsAndUnsealsItBack)
{
    // MakeKey used a connection that is closed by now, so this also shows that Public and Private
    // together are enough to use the key again later.
    const TTpmKeyBlob Blob = MakeKey();
    TTpmConnection Tpm;
    QString Why;
    ASSERT_EQ(Tpm.Open(Why), trOk) << Why.toStdString();
    // The smallest, a middle and the largest size that can be sealed; 0 and one past the maximum
    // are refused in WrongSizesAreRefusedBeforeTheTpm.
    for (const int Size : {1, 32, TpmMaxPlainSize}) {
        QByteArray Plain(Size, '\0');
        // The bytes run 1, 8, 15 and so on, wrapping at 256: byte 37 is 260, stored as 4. No value
        // repeats within 256 bytes, so data that came back shifted or cut would not match.
        for (int I = 0; I < Size; ++I)
            Plain[I] = static_cast<char>(I * 7 + 1);
        QByteArray Sealed, Back;
        ASSERT_EQ(Tpm.Encrypt(Blob, Plain, Sealed, Why), trOk) << Size << ": " << Why.toStdString();
        // The sealed form has one fixed size whatever the plain size, because an RSA ciphertext is
        // as long as the modulus.
        EXPECT_EQ(Sealed.size(), TpmSealedSize);
        EXPECT_EQ(Tpm.Decrypt(Blob, Sealed, Back, Why), trOk) << Size << ": " << Why.toStdString();
        EXPECT_EQ(Back, Plain) << Size;
    }
}

TEST_F(TpmKey, LeavesNothingLoadedInTheTpm)
{
    const QByteArray Tcti = qgetenv("KELVOR_TPM_TCTI");
    TTpmKeyBlob Broken = MakeKey();
    const TTpmKeyBlob Blob = MakeKey();
    // One flipped bit near the end of the private part makes this key fail at loading, which gives
    // the test a load that goes wrong halfway.
    Broken.Private[Broken.Private.size() - 3] ^= 0x10;
    QString Why;
    {
        // The inner block ends the connection before the last count, which must then find nothing,
        // not even the storage key.
        TTpmConnection Tpm;
        ASSERT_EQ(Tpm.Open(Why), trOk);
        QByteArray Sealed, Plain;
        ASSERT_EQ(Tpm.Encrypt(Blob, "x", Sealed, Why), trOk);
        Sealed[0] = static_cast<char>(Sealed[0] ^ 1);
        EXPECT_EQ(Tpm.Decrypt(Blob, Sealed, Plain, Why), trRefused);   // refused decryption
        EXPECT_EQ(Tpm.Encrypt(Broken, "x", Sealed, Why), trRefused);   // refused load
        // A key left behind by the good seal, the refused decryption or the refused load would
        // push this count above 1. The count comes before the connection closes, because closing
        // could hide a missing flush.
        EXPECT_EQ(TransientObjects(Tcti), 1) << "only the storage key while connected";
    }
    EXPECT_EQ(TransientObjects(Tcti), 0);
}

TEST_F(TpmKey, SealedFormIsStandardOaepSha1WithoutLabel)
{
    // The TPM's own decryption of a ciphertext made outside it: proves the padding is plain
    // RSA-OAEP with SHA-1 and no label, not a variant only this code would read.
    const TTpmKeyBlob Blob = MakeKey();
    TTpmConnection Tpm;
    QString Why;
    ASSERT_EQ(Tpm.Open(Why), trOk);
    QByteArray Sealed, Back;
    ASSERT_EQ(Tpm.Encrypt(Blob, "database key", Sealed, Why), trOk) << Why.toStdString();
    // One changed bit alters the whole RSA result, so the OAEP check fails and no part of the text
    // may come out. The intact ciphertext is opened afterwards on the same connection, which shows
    // that a refusal does not spoil it for later calls.
    QByteArray Tampered = Sealed;
    Tampered[100] = static_cast<char>(Tampered[100] ^ 0x01);
    EXPECT_EQ(Tpm.Decrypt(Blob, Tampered, Back, Why), trRefused) << Why.toStdString();
    EXPECT_TRUE(Back.isEmpty());
    EXPECT_EQ(Tpm.Decrypt(Blob, Sealed, Back, Why), trOk);
    EXPECT_EQ(Back, "database key");
}

TEST_F(TpmKey, WrongSizesAreRefusedBeforeTheTpm)
{
    const TTpmKeyBlob Blob = MakeKey();
    TTpmConnection Tpm;
    QString Why;
    ASSERT_EQ(Tpm.Open(Why), trOk);
    QByteArray Out("stale");
    // Nothing at all, one byte over the limit, and far over it. Out has to be empty after a
    // refusal, so a caller who misses the result cannot go on with old data.
    for (const int Size : {0, TpmMaxPlainSize + 1, 600}) {
        EXPECT_EQ(Tpm.Encrypt(Blob, QByteArray(Size, 'x'), Out, Why), trRefused) << Size;
        EXPECT_TRUE(Out.isEmpty());
    }
    // Only exactly TpmSealedSize bytes can be a ciphertext, so the sizes one below and one above
    // matter most. Out is refilled before each call, so its being empty afterwards is the work of
    // Decrypt.
    for (const int Size : {0, 1, TpmSealedSize - 1, TpmSealedSize + 1, 513, 4096}) {
        Out = "stale";
        EXPECT_EQ(Tpm.Decrypt(Blob, QByteArray(Size, 'x'), Out, Why), trRefused) << Size;
        EXPECT_TRUE(Out.isEmpty());
    }
}

TEST_F(TpmKey, AnotherTpmRefusesTheKey)
{
    const TTpmKeyBlob Blob = MakeKey();
    QByteArray Sealed;
    QString Why;
    {
        // Sealing happens in the key's own TPM first, so the refusals further down cannot be put
        // down to a bad key or a bad ciphertext.
        TTpmConnection Tpm;
        ASSERT_EQ(Tpm.Open(Why), trOk);
        ASSERT_EQ(Tpm.Encrypt(Blob, "secret", Sealed, Why), trOk) << Why.toStdString();
    }
    TSwtpm *Other = StartAnotherTpm();
    ASSERT_TRUE(Other);
    // Later connections have to reach the second TPM; on the first one the key would load and the
    // secret would open.
    Other->Use();
    TTpmConnection Tpm;
    ASSERT_EQ(Tpm.Open(Why), trOk) << Why.toStdString();
    QByteArray Plain;
    EXPECT_EQ(Tpm.Decrypt(Blob, Sealed, Plain, Why), trRefused) << Why.toStdString();
    // The refusal comes from loading the key, before any decryption: the private part is bound to
    // the storage key of the TPM that made it.
    EXPECT_TRUE(Why.contains("would not load")) << Why.toStdString();
    EXPECT_TRUE(Plain.isEmpty());
    QByteArray Resealed;
    // RSA needs only the public part to seal, yet this is refused too, so nothing gets sealed here
    // to a key this TPM could never open it with.
    EXPECT_EQ(Tpm.Encrypt(Blob, "secret", Resealed, Why), trRefused);
}

TEST_F(TpmKey, AlteredPrivatePartIsRefusedByTheTpm)
{
    // Still well-formed, so only the TPM's integrity check can catch it.
    TTpmKeyBlob Blob = MakeKey();
    const int At = Blob.Private.size() - 5;
    Blob.Private[At] = static_cast<char>(Blob.Private[At] ^ 0x40);
    TTpmKeyBlob Parsed;
    QString Why;
    // Parsing the altered blob must succeed. If the parser already objected, the refusal below
    // would say nothing about the TPM.
    ASSERT_TRUE(ParseTpmKeyFile(TpmKeyFileBytes(Blob), Parsed, Why)) << Why.toStdString();
    TTpmConnection Tpm;
    ASSERT_EQ(Tpm.Open(Why), trOk);
    QByteArray Sealed;
    EXPECT_EQ(Tpm.Encrypt(Blob, "secret", Sealed, Why), trRefused) << Why.toStdString();
}

TEST_F(TpmKey, KeyFileRoundTripsAndRefusesEveryDamagedForm)
{
    const TTpmKeyBlob Blob = MakeKey();
    const QByteArray File = TpmKeyFileBytes(Blob);
    TTpmKeyBlob Parsed;
    QString Why;
    ASSERT_TRUE(ParseTpmKeyFile(File, Parsed, Why)) << Why.toStdString();
    EXPECT_EQ(Parsed.Public, Blob.Public);
    EXPECT_EQ(Parsed.Private, Blob.Private);
    EXPECT_TRUE(File.startsWith("KTK1"));

    // Parsed still holds the good key when the loop starts, so the first pass also proves that a
    // failed parse clears what was there before.
    for (int Cut = 0; Cut < File.size(); ++Cut) {  // every truncation
        EXPECT_FALSE(ParseTpmKeyFile(File.left(Cut), Parsed, Why)) << "cut " << Cut;
        EXPECT_FALSE(Why.isEmpty());
        EXPECT_TRUE(Parsed.Public.isEmpty() && Parsed.Private.isEmpty());
    }
    QByteArray WrongMagic = File;
    WrongMagic[0] = 'X';
    QByteArray NotRsa = File;  // TPM2B_PUBLIC: size (2), then the type (2): RSA -> ECC
    // Index 7 is the second byte of the type, after 4 bytes of magic, 2 of size and the type's
    // first byte: 0x0001 becomes 0x0023.
    NotRsa[4 + 2 + 1] = 0x23;
    QByteArray SignKey = File;  // objectAttributes' low byte: add SIGN_ENCRYPT (bit 18)
    // Index 11 follows magic (4), size (2), type (2), name algorithm (2) and the first attribute
    // byte. The attributes are big-endian, so this byte holds bits 23 to 16, and 0x04 in it is bit
    // 18.
    SignKey[4 + 2 + 2 + 2 + 1] = static_cast<char>(SignKey[4 + 2 + 2 + 2 + 1] | 0x04);
    // The first entry is a good file with one byte too many, so the parser must account for the
    // whole input. In the last, the size field reads 65535 with only 2998 bytes after it, a length
    // that must not be followed. The message prints 12 bytes, enough to show the edits at 0, 7 and
    // 11.
    const QByteArray Bad[] = {File + '\0', WrongMagic, NotRsa, SignKey, "KTK1" + QByteArray(3000, '\xff')};
    for (const QByteArray &B : Bad)
        EXPECT_FALSE(ParseTpmKeyFile(B, Parsed, Why)) << B.left(12).toHex().toStdString();
}

TEST_F(TpmKey, KeyFileIsPrivateReplacedWholeAndWipedAway)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("key.tpmkey");
    const TTpmKeyBlob First = MakeKey();
    const TTpmKeyBlob Second = MakeKey();
    QString Why;
    ASSERT_TRUE(WriteTpmKeyFile(Path, First, Why)) << Why.toStdString();
    struct stat St {};
    ASSERT_EQ(::stat(QFile::encodeName(Path).constData(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0600u);
    // A stale temporary file must neither stop the next write nor survive it: the listing below
    // allows the key file alone.
    ASSERT_TRUE(WriteBytes(Path + ".tmp", "left over by a crash"));
    ASSERT_TRUE(WriteTpmKeyFile(Path, Second, Why)) << Why.toStdString();
    TTpmKeyBlob Read;
    ASSERT_TRUE(ReadTpmKeyFile(Path, Read, Why)) << Why.toStdString();
    // The private part tells the two keys apart, so this shows that the second write replaced the
    // first.
    EXPECT_EQ(Read.Private, Second.Private);
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files), QStringList{"key.tpmkey"});

    WipeTpmKeyFile(Path);
    EXPECT_TRUE(QDir(Dir.path()).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(ReadTpmKeyFile(Path, Read, Why));
    EXPECT_TRUE(Why.contains("no TPM key")) << Why.toStdString();
    WipeTpmKeyFile(Path);  // nothing there: silent

    // The folder of the key file is not created on the way: a missing one is an error with a
    // reason.
    EXPECT_FALSE(WriteTpmKeyFile(Dir.filePath("missing/key.tpmkey"), First, Why));
    EXPECT_FALSE(Why.isEmpty());
    // Far longer than a key file can be. The reason must speak of the length, which sets this
    // apart from a file of plausible size with damaged content.
    ASSERT_TRUE(WriteBytes(Path, QByteArray(20000, 'K')));
    EXPECT_FALSE(ReadTpmKeyFile(Path, Read, Why));
    EXPECT_TRUE(Why.contains("too long")) << Why.toStdString();
}
