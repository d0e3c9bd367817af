// The station identity and the database key on real files in a private home: what is made on
// first start, what a second start reads back, and that a foreign, damaged or half-written
// key file is never silently replaced. TPM cases run against a software TPM.

#include "net/UIdentity.h"

#include "net/UKeyBlob.h"
#include "net/UTpmKey.h"
#include "platform/userprotect.h"
#include "tests/support/TempHome.h"

// The software-TPM fixture; its definitions are compiled into this program by UTpmKeyTest.cpp.
#include "tests/support/SwtpmFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {
// Gives an empty array both for an empty file and for one that cannot be opened. Where the
// expected content is not empty, an equal result therefore also shows that the file is still
// there.
QByteArray ReadAll(const QString &APath)
{
    QFile File(APath);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE leaves the function with a plain return. A failure here is
// recorded but does not by itself stop the calling test.
void WriteAll(const QString &APath, const QByteArray &AData)
{
    QFile File(APath);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate)) << APath.toStdString();
    File.write(AData);
}

// Gives 0 when there is no such file. A new file renamed over the old one has another inode number
// even when its bytes are equal, so this shows a rewrite that comparing contents would miss.
ino_t Inode(const QString &APath)
{
    struct stat Info {};
    return ::stat(QFile::encodeName(APath).constData(), &Info) == 0 ? Info.st_ino : 0;
}

// The text of the exception of type TError that AAction raises; empty when it raises none.
template <class TError = ECryptoError>
QString Raised(const std::function<void()> &AAction)
{
    // An exception that is not a TError is not caught here; it leaves the helper and gtest reports
    // it as a failure.
    try {
        AAction();
    } catch (const TError &E) {
        return QString::fromStdString(E.what());
    }
    return {};
}

// Leaves a different user key in place of the old one. Files protected earlier stay on disk
// unchanged but can no longer be opened.
void ReplaceUserKey()
{
    QString Why;
    ASSERT_TRUE(DestroyUserMasterKey(Why)) << Why.toStdString();
    ASSERT_TRUE(CreateUserMasterKey(Why)) << Why.toStdString();
}

// Eight groups of four hex digits stand for 16 bytes, the first half of a SHA-256. With seven
// dashes that makes 39 characters.
const QRegularExpression FingerprintForm("^[0-9A-F]{4}(-[0-9A-F]{4}){7}$");
// 64 hex digits are 32 bytes. The letters must be upper case, as the key is handed out as text.
const QRegularExpression DatabaseKeyForm("^[0-9A-F]{64}$");

// Paths in a fresh home, with a machine id of the test's own and no TPM device.
class TIdentityFiles
{
public:
    // Points the machine id, the TPM connection and the TPM device folder at values of the test's
    // own, so that nothing depends on the computer the tests run on.
    TIdentityFiles()
        : FMachineId("KELVOR_MACHINE_ID_FILE", (FHome.Path() + "/machine-id").toLocal8Bit()),
          FNoTcti("KELVOR_TPM_TCTI", QByteArray()),
          FNoDevices("KELVOR_TPM_DEVICE_DIR", (FHome.Path() + "/no-devices").toLocal8Bit())
    {
        // The device folder exists but stays empty, so a search for a TPM finds none.
        QDir().mkpath(FHome.Path() + "/no-devices");
        WriteAll(FHome.Path() + "/machine-id", "00112233445566778899aabbccddeeff\n");
    }

    QString Folder() const { return FHome.DataFolder(); }
    QString IdPath() const { return Folder() + "/identity.key"; }
    QString DbPath() const { return Folder() + "/database.key"; }

    // Must stay the first member. Members are built in the order they are declared, and the
    // initialisers of the guards below call FHome.Path(). They are destroyed in reverse, so the
    // folder outlives the guards.
    TTempHome FHome;
    TScopedEnv FMachineId;
    TScopedEnv FNoTcti;
    TScopedEnv FNoDevices;
};

class UIdentity : public ::testing::Test, public TIdentityFiles
{
protected:
    // The identity and the TPM key folder are state of the process. gtest calls this before it
    // destroys the object, so they are cleared while the temporary home still exists.
    void TearDown() override
    {
        FreeIdentity();
        SetTpmKeyFolder(QString());
    }

    // A true result alone is not enough: LoadOrCreateIdentity also returns true for a new key that
    // it could not save, and then says so in Why. The empty Why is what shows that the key is on
    // disk.
    QByteArray LoadIdentity()
    {
        QString Why;
        EXPECT_TRUE(LoadOrCreateIdentity(IdPath(), Why)) << Why.toStdString();
        EXPECT_TRUE(Why.isEmpty()) << Why.toStdString();
        return IdentityPublicBlob();
    }

    QString DatabaseKey(QString *AMethod = nullptr)
    {
        QString Method;
        // When this throws, the caller's AMethod is left untouched, because the copy is made only
        // afterwards.
        const QString Key = LoadOrCreateDatabaseKey(DbPath(), Method);
        if (AMethod)
            *AMethod = Method;
        return Key;
    }
};
}  // namespace

TEST_F(UIdentity, FirstStartMakesTheKeysAndTheNextStartReadsThem)
{
    const QByteArray Blob = LoadIdentity();
    EXPECT_TRUE(IdentityLoaded());
    // 283 is a 24-byte header, a 3-byte exponent and the 256-byte modulus of a 2048-bit key.
    EXPECT_EQ(Blob.size(), 283);
    EXPECT_TRUE(Blob.startsWith("RSA1"));
    EXPECT_TRUE(UserMasterKeyExists());
    EXPECT_EQ(Inode(IdPath()) != 0, true);
    struct stat Info {};
    ASSERT_EQ(::stat(QFile::encodeName(IdPath()).constData(), &Info), 0);
    // The mask drops the file-type bits from st_mode. What remains must be read and write for the
    // owner and nothing for others.
    EXPECT_EQ(Info.st_mode & 0777, 0600u);
    EXPECT_TRUE(IdentityFingerprint().contains(FingerprintForm)) << IdentityFingerprint().toStdString();
    EXPECT_EQ(IdentityFingerprint(), KeyFingerprint(Blob));
    // The file holds the private blob of that key, protected.
    QByteArray Private;
    QString Why;
    ASSERT_EQ(UserUnprotect(ReadAll(IdPath()), Private, Why), upOk) << Why.toStdString();
    EXPECT_TRUE(Private.startsWith("RSA2"));
    // Rebuilds the public blob from the private key in the file, which ties the saved key to the
    // one in memory.
    EXPECT_EQ(RsaPublicBlob(RsaFromPrivateBlob(Private).get()), Blob);

    QString Method;
    const QString DbKey = DatabaseKey(&Method);
    EXPECT_TRUE(DbKey.contains(DatabaseKeyForm)) << DbKey.toStdString();
    EXPECT_EQ(Method, "user key (no TPM chip available)");
    QByteArray Stored;
    ASSERT_EQ(UserUnprotect(ReadAll(DbPath()), Stored, Why), upOk) << Why.toStdString();
    // The file holds the 32 raw bytes, and the key handed out is their upper-case hex form.
    EXPECT_EQ(Stored.toHex().toUpper(), DbKey.toLatin1());
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files), QStringList({"database.key", "identity.key"}));

    // Both files are read before the second start, so that the comparisons at the end show that
    // loading does not rewrite them.
    const QByteArray IdFile = ReadAll(IdPath());
    const QByteArray DbFile = ReadAll(DbPath());
    FreeIdentity();
    EXPECT_FALSE(IdentityLoaded());
    EXPECT_EQ(IdentityFingerprint(), "(no identity)");
    EXPECT_EQ(LoadIdentity(), Blob);
    EXPECT_EQ(DatabaseKey(&Method), DbKey);
    EXPECT_EQ(Method, "user key (no TPM chip available)");
    EXPECT_EQ(ReadAll(IdPath()), IdFile);
    EXPECT_EQ(ReadAll(DbPath()), DbFile);
}

TEST_F(UIdentity, SignaturesVerifyOnlyForTheRightKeyAndData)
{
    // Must come before LoadIdentity, as it checks what signing does while no identity is loaded.
    EXPECT_EQ(Raised([] { SignData("x"); }), "SignData called before an identity was loaded.");
    const QByteArray Blob = LoadIdentity();
    const QByteArray Data("KLV2|sender|recipient|45000000000|00112233445566778899aabbccddeeff");
    const QByteArray Signature = SignData(Data);
    ASSERT_EQ(Signature.size(), 256);
    EXPECT_TRUE(VerifySignature(Blob, Data, Signature));
    // Independently of VerifySignature: OpenSSL with the key rebuilt from the public blob.
    const TEvpKey Public = RsaFromPublicBlob(Blob);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // No padding is set, so OpenSSL uses its default for RSA, PKCS #1 v1.5. This check therefore
    // pins the padding as well as the hash, which a sign and verify pair of our own could change
    // together unnoticed.
    ASSERT_EQ(EVP_DigestVerifyInit_ex(Ctx.get(), nullptr, "SHA256", nullptr, nullptr, Public.get(), nullptr), 1);
    EXPECT_EQ(EVP_DigestVerify(Ctx.get(), reinterpret_cast<const unsigned char *>(Signature.constData()), 256,
                               reinterpret_cast<const unsigned char *>(Data.constData()), size_t(Data.size())),
              1);

    QByteArray Flipped = Signature;
    Flipped[100] = char(Flipped[100] ^ 0x01);
    QByteArray OtherData = Data;
    OtherData[0] = 'X';
    const TEvpKey Other(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048)));
    // Each row replaces one of the three inputs that passed above and keeps the other two, so the
    // refusal can only come from that one. The blob of 'k' bytes has the right length of 283 but
    // no valid header, and the last signature is one byte short of 256.
    const struct {
        const char *Name;
        QByteArray Blob, Data, Signature;
    } Refused[] = {
        {"flipped signature bit", Blob, Data, Flipped},
        {"changed data", Blob, OtherData, Signature},
        {"another station's key", RsaPublicBlob(Other.get()), Data, Signature},
        {"empty key", QByteArray(), Data, Signature},
        {"empty signature", Blob, Data, QByteArray()},
        {"key that is no blob", QByteArray(283, 'k'), Data, Signature},
        {"short signature", Blob, Data, Signature.left(255)},
    };
    for (const auto &Case : Refused)
        EXPECT_FALSE(VerifySignature(Case.Blob, Case.Data, Case.Signature)) << Case.Name;

    FreeIdentity();  // no identity, no verification
    // The same three arguments were accepted above; only the loaded identity is gone.
    EXPECT_FALSE(VerifySignature(Blob, Data, Signature));
}

TEST(UIdentityFingerprint, FormatAndEmptyBlob)
{
    EXPECT_EQ(KeyFingerprint(QByteArray()), "(none)");
    // SHA-256("abc") begins ba7816bf 8f01cfea 414140de 5dae2223.
    EXPECT_EQ(KeyFingerprint("abc"), "BA78-16BF-8F01-CFEA-4141-40DE-5DAE-2223");
    EXPECT_EQ(KeyFingerprint("abc").size(), 39);
    EXPECT_EQ(Sha256Bytes("abc").toHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(UIdentity, ForeignIdentityKeyIsRefusedAndKept)
{
    const QByteArray Blob = LoadIdentity();
    FreeIdentity();
    const QByteArray Saved = ReadAll(IdPath());

    ReplaceUserKey();  // as if copied from another account or computer
    QString Why;
    EXPECT_FALSE(LoadOrCreateIdentity(IdPath(), Why));
    // Error 74 is what content gives that the present user key does not open; error 2 further down
    // is for a user key that is missing. Only the start is compared, because more text may follow.
    EXPECT_TRUE(Why.startsWith("The saved identity key could not be opened: Opening with the user key failed (error 74).")) << Why.toStdString();
    EXPECT_FALSE(IdentityLoaded());
    EXPECT_EQ(ReadAll(IdPath()), Saved);

    // No user key at all: the reason names the missing file, and no new user key appears.
    ASSERT_TRUE(DestroyUserMasterKey(Why));
    EXPECT_FALSE(LoadOrCreateIdentity(IdPath(), Why));
    EXPECT_TRUE(Why.startsWith("The saved identity key could not be opened: Opening with the user key failed (error 2).")) << Why.toStdString();
    EXPECT_TRUE(Why.contains(UserMasterKeyPath())) << Why.toStdString();
    EXPECT_FALSE(UserMasterKeyExists());
    EXPECT_EQ(ReadAll(IdPath()), Saved);
    // The refused load must not leave a ".new" file or any other key file beside the saved one.
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files), QStringList{"identity.key"});
}

TEST_F(UIdentity, DamagedIdentityKeyIsRefusedAndKept)
{
    QString Why;
    // The rows below call DpapiCrypt to protect their contents, and that throws while there is no
    // user key.
    ASSERT_TRUE(CreateUserMasterKey(Why));
    const TEvpKey Other(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048)));
    // The first two rows open with the user key and fail only as key material, which gives 22. An
    // empty file ends there too, since empty input passes through the protection unchanged. The
    // last row already fails at opening, hence 74.
    const struct {
        const char *Name;
        QByteArray File;
        const char *Expected;
    } Cases[] = {
        {"protected bytes that are no key", DpapiCrypt("not a private key blob", true), "The saved identity key is not usable (22)."},
        {"a public blob only", DpapiCrypt(RsaPublicBlob(Other.get()), true), "The saved identity key is not usable (22)."},
        {"empty file", QByteArray(), "The saved identity key is not usable (22)."},
        {"bytes that are not protected", "RSA2 in the clear", "The saved identity key could not be opened: Opening with the user key failed (error 74)."},
    };
    for (const auto &Case : Cases) {
        WriteAll(IdPath(), Case.File);
        EXPECT_FALSE(LoadOrCreateIdentity(IdPath(), Why)) << Case.Name;
        EXPECT_TRUE(Why.startsWith(Case.Expected)) << Case.Name << ": " << Why.toStdString();
        EXPECT_FALSE(IdentityLoaded()) << Case.Name;
        // The bytes must be unchanged after the refusal, since the file may be the only copy of
        // the station's key.
        EXPECT_EQ(ReadAll(IdPath()), Case.File) << Case.Name;
    }
}

TEST_F(UIdentity, LeftoverNewFilesAreUsedOnlyWhenGood)
{
    const QByteArray Blob = LoadIdentity();
    const QString DbKey = DatabaseKey();
    FreeIdentity();

    // Interrupted just before the rename: the complete ".new" file takes its place.
    ASSERT_TRUE(QFile::rename(IdPath(), IdPath() + ".new"));
    ASSERT_TRUE(QFile::rename(DbPath(), DbPath() + ".new"));
    EXPECT_EQ(LoadIdentity(), Blob);
    EXPECT_EQ(DatabaseKey(), DbKey);
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files), QStringList({"database.key", "identity.key"}));

    // A half-written or foreign ".new" file is removed and a new key made.
    FreeIdentity();
    // The protected bytes are read before the file is removed, because half of them serve as the
    // half-written ".new" file.
    const QByteArray Protected = ReadAll(IdPath());
    ASSERT_TRUE(QFile::remove(IdPath()));
    WriteAll(IdPath() + ".new", Protected.left(Protected.size() / 2));
    const QByteArray DbProtected = ReadAll(DbPath());
    ASSERT_TRUE(QFile::remove(DbPath()));
    WriteAll(DbPath() + ".new", DbProtected.left(10));
    // A different key shows that the broken file was passed over and a new one made. The folder
    // listing below shows that the leftovers were cleared away as well.
    EXPECT_NE(LoadIdentity(), Blob);
    EXPECT_NE(DatabaseKey(), DbKey);
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files), QStringList({"database.key", "identity.key"}));

    // Beside a good main file a ".new" file is not read.
    const QByteArray Current = IdentityPublicBlob();
    FreeIdentity();
    // The main file is in place here, so junk under the ".new" name must not affect the load or
    // its empty Why.
    WriteAll(IdPath() + ".new", "junk");
    EXPECT_EQ(LoadIdentity(), Current);
}

TEST_F(UIdentity, UserKeyIsMadeOnlyWhileNothingIsProtected)
{
    // database.key (or its ".new") of a lost user key: a new identity works for this run
    // but cannot be saved, and no new user key is made.
    for (const QString &Name : {QString("database.key"), QString("database.key.new")}) {
        // Each pass needs a folder holding only its own file; otherwise the second would still
        // find database.key from the first.
        QDir(Folder()).removeRecursively();
        QDir().mkpath(Folder());
        WriteAll(Folder() + "/" + Name, "protected under a user key that is gone");
        QString Why;
        // Returns true although nothing was saved: the key can be used until the program ends, and
        // Why carries the warning. A caller that looks only at the result would miss it.
        EXPECT_TRUE(LoadOrCreateIdentity(IdPath(), Why)) << Name.toStdString();
        EXPECT_TRUE(IdentityLoaded());
        EXPECT_TRUE(Why.startsWith("Generated a new identity key but could not save it: Protecting with the user key failed (error 2).")) << Why.toStdString();
        // The reason has to name both files: the user key that is missing and the protected file
        // that stops a new one from being made.
        EXPECT_TRUE(Why.contains(UserMasterKeyPath()) && Why.contains(Name)) << Why.toStdString();
        // A new user key could not open the file that is already there, and would sit where the
        // lost key has to be put back.
        EXPECT_FALSE(UserMasterKeyExists());
        EXPECT_FALSE(QFileInfo::exists(IdPath()));
    }

    // An identity.key of a lost user key: no database key is made either.
    QDir(Folder()).removeRecursively();
    QDir().mkpath(Folder());
    WriteAll(IdPath(), "protected under a user key that is gone");
    // Stays 0 when nothing is thrown, so the check for 2 after the catch also fails if the
    // exception never comes.
    int Code = 0;
    QString Why;
    try {
        DatabaseKey();
    } catch (const EDpapiError &E) {
        Code = E.Code();
        Why = E.Why();
    }
    EXPECT_EQ(Code, 2);
    EXPECT_TRUE(Why.contains(UserMasterKeyPath()) && Why.contains("identity.key")) << Why.toStdString();
    EXPECT_FALSE(UserMasterKeyExists());
    EXPECT_FALSE(QFileInfo::exists(DbPath()));
}

TEST_F(UIdentity, UnreadableDatabaseKeyRaisesAndIsKept)
{
    LoadIdentity();
    const QString DbKey = DatabaseKey();
    const QByteArray Saved = ReadAll(DbPath());

    ReplaceUserKey();
    // Filled beforehand so that the check below shows the function clears it even when it ends in
    // an exception.
    QString Method("stale");
    EXPECT_EQ(Raised([&] { LoadOrCreateDatabaseKey(DbPath(), Method); }), "Opening with the user key failed (error 74).");
    EXPECT_TRUE(Method.isEmpty());
    // The old file must survive, since a new key would not open the database encrypted with the
    // old one.
    EXPECT_EQ(ReadAll(DbPath()), Saved);

    // An empty key file would give an empty key, and so an unencrypted database.
    WriteAll(DbPath(), QByteArray());
    EXPECT_EQ(Raised([&] { DatabaseKey(); }), "the database key file is empty");
    EXPECT_EQ(ReadAll(DbPath()), QByteArray());
}

TEST_F(UIdentity, ProtectedTexts)
{
    // No user key exists yet at this point, so these three lines also show that empty input passes
    // through without needing one.
    EXPECT_EQ(DpapiProtectText(QString()), QString());
    EXPECT_EQ(DpapiUnprotectText(QString()), QString());
    EXPECT_EQ(DpapiCrypt(QByteArray(), true), QByteArray());

    // Before any user key exists, protecting raises and names the missing file.
    int Code = 0;
    QString Why;
    // Written out instead of using Raised, because that helper returns only the text, and here the
    // code and the reason are checked as well.
    try {
        DpapiProtectText("passphrase");
    } catch (const EDpapiError &E) {
        Code = E.Code();
        Why = E.Why();
        EXPECT_STREQ(E.what(), "Protecting with the user key failed (error 2).");
    }
    EXPECT_EQ(Code, 2);
    EXPECT_TRUE(Why.contains(UserMasterKeyPath())) << Why.toStdString();
    EXPECT_FALSE(UserMasterKeyExists());

    LoadIdentity();
    // The literal is split before the e because a hex escape takes in all hex digits that follow
    // it; joined, \x9F and e would be read as one number too large for a char.
    const QString Text = QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 passphrase");
    const QString Protected = DpapiProtectText(Text);
    // The protected text must stay on one line, so the Base64 may not be wrapped.
    EXPECT_FALSE(Protected.contains('\r') || Protected.contains('\n'));
    // Decodes strictly: the result converts to true only if every character belonged to valid
    // Base64.
    EXPECT_TRUE(QByteArray::fromBase64Encoding(Protected.toLatin1(), QByteArray::AbortOnBase64DecodingErrors));
    EXPECT_EQ(DpapiUnprotectText(Protected), Text);

    // The third entry is good Base64 of bytes that were never protected. Dropping four characters
    // removes one whole Base64 group, so that text still decodes but its end is gone. The last
    // puts a letter outside the alphabet before a good text; a decoder that skips such letters
    // would open it, so decoding has to be strict.
    const QString NotOpenable[] = {"not base64!", "%%%%", QString::fromLatin1(QByteArray("short").toBase64()),
                                   Protected.left(Protected.size() - 4), QString::fromUtf8("\xC3\xBC") + Protected};
    for (const QString &Bad : NotOpenable)
        EXPECT_EQ(DpapiUnprotectText(Bad), QString()) << Bad.toStdString();
    ReplaceUserKey();
    // Opening answers a lost user key with an empty string, whereas protecting without a key
    // throws.
    EXPECT_EQ(DpapiUnprotectText(Protected), QString());
}

namespace {
// The database key against a software TPM; the identity's files as in the tests above.
class UIdentityTpm : public TSwtpmFixture
{
protected:
    void SetUp() override
    {
        TSwtpmFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function. Without this check
        // the lines below would go on to use FTpm when it may not be set.
        if (HasFatalFailure())
            return;
        // Built here and not as a base class, so that its environment guards are set only after
        // the software TPM fixture is up.
        Files = std::make_unique<TIdentityFiles>();
        FTpm->Use();  // the files' guard turned the TPM off; these tests start with it on
        QString Why;
        ASSERT_TRUE(CreateUserMasterKey(Why)) << Why.toStdString();
    }
    void TearDown() override
    {
        // Ends the guards and the temporary home while the TPM fixture is still alive, undoing
        // SetUp in reverse.
        Files.reset();
        SetTpmKeyFolder(QString());
    }

    QString DbPath() const { return Files->DbPath(); }

    QString DatabaseKey(QString &AMethod) { return LoadOrCreateDatabaseKey(DbPath(), AMethod); }

    // Removes only the outer layer, the user key's protection. What it returns is either the bare
    // 32-byte key or the "TPM1" form that still needs the TPM.
    QByteArray StoredContent() const
    {
        QByteArray Content;
        QString Why;
        EXPECT_EQ(UserUnprotect(ReadAll(DbPath()), Content, Why), upOk) << Why.toStdString();
        return Content;
    }

    std::unique_ptr<TIdentityFiles> Files;
};
}  // namespace

TEST_F(UIdentityTpm, BareKeyIsUpgradedWhenTheTpmWorks)
{
    QString Method;
    QString Key;
    {
        // Lasts only to the end of this block. After it the software TPM is visible again, which
        // is the change the upgrade below depends on.
        const TScopedEnv NoTpm("KELVOR_TPM_TCTI", QByteArray());  // the files' guard: no device
        Key = DatabaseKey(Method);
    }
    EXPECT_EQ(Method, "user key (no TPM chip available)");
    EXPECT_EQ(StoredContent().size(), 32);

    // The first call with a working TPM returns the same key but stores it in sealed form, so an
    // existing database still opens.
    EXPECT_EQ(DatabaseKey(Method), Key);
    EXPECT_EQ(Method, "TPM chip + user key");
    const QByteArray Content = StoredContent();
    EXPECT_TRUE(Content.startsWith("TPM1"));
    // The 4-byte marker is followed by 256 sealed bytes, 260 in all, where the bare form had 32.
    EXPECT_EQ(Content.size(), 4 + 256);
    EXPECT_TRUE(QFileInfo::exists(TpmKeyFilePath()));
    EXPECT_EQ(QFileInfo(TpmKeyFilePath()).absolutePath(), Files->Folder());

    const QByteArray File = ReadAll(DbPath());
    // Equal bytes alone would not rule out a rewrite with the same content; the inode number does
    // that for a file replaced by rename.
    const ino_t Before = Inode(DbPath());
    EXPECT_EQ(DatabaseKey(Method), Key);
    EXPECT_EQ(Method, "TPM chip + user key");
    EXPECT_EQ(ReadAll(DbPath()), File);
    EXPECT_EQ(Inode(DbPath()), Before) << "a sealed key file was rewritten";
}

TEST_F(UIdentityTpm, SealedKeyThatTheTpmWillNotOpenIsKept)
{
    QString Method;
    const QString Key = DatabaseKey(Method);
    ASSERT_EQ(Method, "TPM chip + user key");
    const QByteArray File = ReadAll(DbPath());
    const ino_t Before = Inode(DbPath());
    // One text serves two cases below, a different TPM and no TPM at all, since the sealed key
    // cannot be opened in either.
    const QString Refused =
        "the TPM chip of this computer would not open the database key (the TPM was cleared, or this is another computer)";

    TSwtpm *Other = StartAnotherTpm();  // a cleared TPM, or another computer's
    ASSERT_TRUE(Other);
    {
        const TScopedEnv Tcti("KELVOR_TPM_TCTI", Other->Tcti());
        EXPECT_EQ(Raised([&] { DatabaseKey(Method); }), Refused);
    }
    {
        // A missing TPM is no obstacle for a bare key, as the test above shows, but a sealed one
        // must be refused and not replaced by a new key.
        const TScopedEnv Tcti("KELVOR_TPM_TCTI", QByteArray());  // no TPM device at all
        EXPECT_EQ(Raised([&] { DatabaseKey(Method); }), Refused);
    }
    {
        const TScopedEnv Tcti("KELVOR_TPM_TCTI", ClosedPortTcti());  // present but not reachable now
        // Asks for ETpmUnreachable by name, so a plain ECryptoError would not be caught and the
        // test would fail. That keeps a TPM that is out of reach for now apart from one that
        // refuses.
        const QString Text = Raised<ETpmUnreachable>([&] { DatabaseKey(Method); });
        EXPECT_TRUE(Text.startsWith("the TPM chip of this computer could not be reached now (")) << Text.toStdString();
        EXPECT_TRUE(Text.endsWith("the database key file was left as it is")) << Text.toStdString();
    }
    EXPECT_EQ(ReadAll(DbPath()), File);
    EXPECT_EQ(Inode(DbPath()), Before);
    // The guards of the blocks above have ended, so this call reaches the first TPM again. Getting
    // the same key back shows that the failed attempts did no lasting harm.
    EXPECT_EQ(DatabaseKey(Method), Key);  // the right TPM still opens it
}
