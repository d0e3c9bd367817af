// The database-key seal against a real software TPM: seal and unseal, the key's life in the
// data folder, and that a missing or unreachable TPM never costs the key file.

#include "net/UTpmKey.h"

#include "tests/support/TempHome.h"

// The software-TPM fixture is built with the platform tests; this program takes it in here.
#include "tests/support/SwtpmFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {
// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray TpmKeyReadAll(const QString &APath)
{
    QFile F(APath);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

const QByteArray DatabaseKey = QByteArray::fromHex(
    "00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210");
}  // namespace

// Runs each test against the base class's software TPM with the key folder set inside a temporary
// home. GoogleTest builds a new fixture object per test, so each has its own FHome.
class UTpmKey : public TSwtpmFixture
{
protected:
    void SetUp() override
    {
        TSwtpmFixture::SetUp();
        SetTpmKeyFolder(FHome.DataFolder());
    }
    // The key folder is state shared by the whole process. An empty string brings back the
    // default, so later tests do not inherit a path inside this fixture's home.
    void TearDown() override { SetTpmKeyFolder(QString()); }

    QString KeyFile() const { return TpmKeyFilePath(); }

    TTempHome FHome;
};

TEST_F(UTpmKey, SealsTo256BytesAndUnsealsBack)
{
    QByteArray Sealed, Plain;
    QString Why;
    ASSERT_EQ(TpmSealEx(DatabaseKey, Sealed, Why), trOk) << Why.toStdString();
    EXPECT_EQ(Sealed.size(), 256);
    EXPECT_TRUE(Why.isEmpty());
    EXPECT_EQ(KeyFile(), FHome.DataFolder() + "/Dravik IT Kelvor database key.tpmkey");
    struct stat St {};
    ASSERT_EQ(::stat(QFile::encodeName(KeyFile()).constData(), &St), 0) << "key not kept";
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(St.st_mode & 0777, 0600u);

    ASSERT_EQ(TpmUnsealEx(Sealed, Plain, Why), trOk) << Why.toStdString();
    EXPECT_EQ(Plain, DatabaseKey);
    // Cleared so that the next comparison cannot pass on the bytes left by TpmUnsealEx.
    Plain.clear();
    EXPECT_TRUE(TpmUnseal(Sealed, Plain));
    EXPECT_EQ(Plain, DatabaseKey);
}

TEST_F(UTpmKey, SealingTwiceGivesDifferentFormsUnderOneKey)
{
    QByteArray First, Second, Plain;
    ASSERT_TRUE(TpmSeal(DatabaseKey, First));
    const QByteArray KeyAfterFirst = TpmKeyReadAll(KeyFile());
    ASSERT_TRUE(TpmSeal(DatabaseKey, Second));
    // Equal input under one key still gives different bytes, so sealed forms cannot be compared to
    // find out whether their contents match.
    EXPECT_NE(First, Second);
    EXPECT_EQ(TpmKeyReadAll(KeyFile()), KeyAfterFirst) << "the second seal made a new key";
    for (const QByteArray &Sealed : {First, Second}) {
        ASSERT_TRUE(TpmUnseal(Sealed, Plain));
        EXPECT_EQ(Plain, DatabaseKey);
    }
}

TEST_F(UTpmKey, UnsealNeverMakesAKeyAndDeleteEndsTheOldOne)
{
    // The old content shows that a refused unseal empties the output instead of leaving it as it
    // was.
    QByteArray Sealed, Plain("stale");
    QString Why;
    // 256 bytes is the size a sealed form has, so the missing key causes this refusal and not the
    // length check tested further down.
    EXPECT_EQ(TpmUnsealEx(QByteArray(256, 'x'), Plain, Why), trRefused);
    EXPECT_TRUE(Plain.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(KeyFile()));

    ASSERT_TRUE(TpmSeal(DatabaseKey, Sealed));
    DeleteTpmKey();
    // Looks at the whole folder rather than the key path, so a leftover side file would fail too.
    EXPECT_TRUE(QDir(FHome.DataFolder()).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(TpmUnsealEx(Sealed, Plain, Why), trRefused) << Why.toStdString();
    EXPECT_FALSE(Why.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(KeyFile())) << "unseal re-created the key";
    DeleteTpmKey();  // none left: silent

    // A later seal makes a new key, which does not open what the old one sealed.
    QByteArray Fresh;
    ASSERT_TRUE(TpmSeal(DatabaseKey, Fresh));
    // A key file exists again at this point, so the refusal comes from the key being a different
    // one, not from its absence.
    EXPECT_FALSE(TpmUnseal(Sealed, Plain));
    EXPECT_TRUE(TpmUnseal(Fresh, Plain));
}

TEST_F(UTpmKey, ClearedTpmOrOtherComputerRefuses)
{
    QByteArray Sealed, Plain;
    ASSERT_TRUE(TpmSeal(DatabaseKey, Sealed));
    const QByteArray KeyBefore = TpmKeyReadAll(KeyFile());
    TSwtpm *Other = StartAnotherTpm();
    ASSERT_TRUE(Other);
    // From here the calls reach a TPM that did not make the key file.
    Other->Use();
    QString Why;
    EXPECT_EQ(TpmUnsealEx(Sealed, Plain, Why), trRefused) << Why.toStdString();
    EXPECT_TRUE(Plain.isEmpty());
    QByteArray Resealed;
    // Sealing must refuse too. Making a new key here would overwrite the one that still opens
    // Sealed on the first TPM.
    EXPECT_EQ(TpmSealEx(DatabaseKey, Resealed, Why), trRefused) << Why.toStdString();
    EXPECT_EQ(TpmKeyReadAll(KeyFile()), KeyBefore);
}

TEST_F(UTpmKey, DamagedKeyFileIsRefusedAndKept)
{
    QByteArray Sealed;
    ASSERT_TRUE(TpmSeal(DatabaseKey, Sealed));
    const QByteArray Good = TpmKeyReadAll(KeyFile());
    // Cut in half, cut to 3 bytes, empty, the right length with wrong content, and a whole key
    // with extra bytes after it.
    const QByteArray Damaged[] = {Good.left(Good.size() / 2), Good.left(3), QByteArray(),
                                  QByteArray(Good.size(), '\xa5'), Good + "trailing"};
    for (const QByteArray &Bytes : Damaged) {
        QFile F(KeyFile());
        ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
        F.write(Bytes);
        // Closing flushes Qt's buffer, so the calls below read the damaged bytes from disk.
        F.close();
        QByteArray Plain, Resealed;
        QString Why;
        // Sealed itself is intact, so only the key file can cause the refusal.
        EXPECT_EQ(TpmUnsealEx(Sealed, Plain, Why), trRefused) << Bytes.size();
        EXPECT_FALSE(Why.isEmpty());
        EXPECT_EQ(TpmSealEx(DatabaseKey, Resealed, Why), trRefused) << Bytes.size();
        EXPECT_EQ(TpmKeyReadAll(KeyFile()), Bytes) << "a damaged key file was replaced";
    }
}

TEST_F(UTpmKey, NoTpmDeviceTakesTheNoTpmPath)
{
    QTemporaryDir NoDevices;
    const TScopedEnv NoTcti("KELVOR_TPM_TCTI", QByteArray());
    // The device folder is an empty temporary one, so the search finds no TPM there.
    const TScopedEnv Dev("KELVOR_TPM_DEVICE_DIR", NoDevices.path().toLocal8Bit());
    QByteArray Sealed, Plain;
    QString Why;
    EXPECT_EQ(TpmSealEx(DatabaseKey, Sealed, Why), trNoTpm);
    EXPECT_FALSE(Why.isEmpty());
    EXPECT_TRUE(Sealed.isEmpty());
    EXPECT_EQ(TpmUnsealEx(QByteArray(256, 'x'), Plain, Why), trNoTpm);
    // The short form answers only true or false; the Ex form is needed to tell trNoTpm from
    // trRefused and trUnreachable.
    EXPECT_FALSE(TpmSeal(DatabaseKey, Sealed));
    EXPECT_FALSE(QFileInfo::exists(KeyFile()));
}

TEST_F(UTpmKey, UnreachableTpmLeavesTheKeyFileUntouched)
{
    QByteArray Sealed;
    ASSERT_TRUE(TpmSeal(DatabaseKey, Sealed));
    const QByteArray KeyBefore = TpmKeyReadAll(KeyFile());
    struct stat Before {};
    ASSERT_EQ(::stat(QFile::encodeName(KeyFile()).constData(), &Before), 0);

    // Set only now, because the first seal needs the working TPM. A TPM that is configured but
    // does not answer gives trUnreachable, not trNoTpm.
    const TScopedEnv Closed("KELVOR_TPM_TCTI", ClosedPortTcti());
    QByteArray Plain, Resealed;
    QString Why;
    EXPECT_EQ(TpmUnsealEx(Sealed, Plain, Why), trUnreachable) << Why.toStdString();
    EXPECT_FALSE(Why.isEmpty());
    EXPECT_EQ(TpmSealEx(DatabaseKey, Resealed, Why), trUnreachable) << Why.toStdString();

    struct stat After {};
    ASSERT_EQ(::stat(QFile::encodeName(KeyFile()).constData(), &After), 0);
    EXPECT_EQ(TpmKeyReadAll(KeyFile()), KeyBefore);
    // Equal content alone would not reveal a file replaced by a copy of itself; a new inode number
    // does.
    EXPECT_EQ(After.st_ino, Before.st_ino) << "the key file was rewritten";
    EXPECT_EQ(QDir(FHome.DataFolder()).entryList(QDir::Files).size(), 1);
}

TEST_F(UTpmKey, InputsOfTheWrongSizeAreRefusedWithoutMakingAKey)
{
    // Seal chooses the call. 215 is one more than the largest input that seals, 214, which is
    // tried at the end; 255 and 257 lie on either side of the 256-byte sealed form.
    const struct {
        bool Seal;
        int Size;
    } Cases[] = {{true, 0}, {true, 215}, {false, 0}, {false, 255}, {false, 257}};
    for (const auto &C : Cases) {
        QByteArray Out("stale");
        QString Why;
        const QByteArray In(C.Size, 'k');
        const TTpmResult R = C.Seal ? TpmSealEx(In, Out, Why) : TpmUnsealEx(In, Out, Why);
        EXPECT_EQ(R, trRefused) << C.Seal << " " << C.Size;
        EXPECT_FALSE(Why.isEmpty());
        EXPECT_TRUE(Out.isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(KeyFile()));
    QByteArray Sealed;
    EXPECT_TRUE(TpmSeal(QByteArray(214, 'k'), Sealed));
}

// A plain TEST without the fixture, so no TPM is started and no key folder is set beforehand; only
// the path is worked out.
TEST(UTpmKeyFolder, DefaultsToTheDataFolder)
{
    const TTempHome Home;
    SetTpmKeyFolder(QString());
    EXPECT_EQ(TpmKeyFilePath(), Home.Path() + "/.local/share/Kelvor/Dravik IT Kelvor database key.tpmkey");
}
