// Protection for the current user: a value opens only with the same master key, on the same
// computer (machine id) and for the same user id; damage never opens and never crashes.

#include "platform/userprotect.h"

#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Each test gets a fresh home and a machine id file of its own.
class UserProtection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MachineIdFile = Home.Path() + "/machine-id";
        // The line end is part of the test data; AnotherMasterKeyOrMachineCannotOpen shows that
        // the id counts the same without it.
        WriteMachineId("0123456789abcdef0123456789abcdef\n");
        qputenv("KELVOR_MACHINE_ID_FILE", MachineIdFile.toLocal8Bit());
    }
    void TearDown() override { qunsetenv("KELVOR_MACHINE_ID_FILE"); }

    // Tests also call this halfway through to play another computer, which works because a new id
    // takes effect with the next call. A failed ASSERT leaves only this helper, not the test that
    // called it.
    void WriteMachineId(const QByteArray &AId)
    {
        QFile File(MachineIdFile);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
        File.write(AId);
    }

    static QByteArray Protect(const QByteArray &APlain)
    {
        QByteArray Out;
        QString Why;
        EXPECT_TRUE(UserProtect(APlain, Out, Why)) << Why.toStdString();
        return Out;
    }

    // Besides returning the status, this checks on each call that a reason is given exactly when
    // opening failed. APlain receives the output even then.
    static TUnprotectStatus Unprotect(const QByteArray &AProtected, QByteArray *APlain = nullptr)
    {
        QByteArray Out;
        QString Why;
        const TUnprotectStatus Status = UserUnprotect(AProtected, Out, Why);
        if (Status == upOk)
            EXPECT_TRUE(Why.isEmpty());
        else
            EXPECT_FALSE(Why.isEmpty());
        if (APlain)
            *APlain = Out;
        return Status;
    }

    // A failed ASSERT returns from this helper only; the test is marked as failed but carries on
    // without a key.
    static void CreateKey()
    {
        QString Why;
        ASSERT_TRUE(CreateUserMasterKey(Why)) << Why.toStdString();
    }

    // As a member, the home exists before SetUp runs and outlives TearDown, so the variable naming
    // the machine id file is gone before the file is.
    TTempHome Home;
    QString MachineIdFile;
};

mode_t ModeOf(const QString &APath)
{
    struct stat Info {};
    EXPECT_EQ(::stat(QFile::encodeName(APath).constData(), &Info), 0) << APath.toStdString();
    // The mask keeps the setuid, setgid and sticky bits as well, so comparing with 0600 also
    // proves that none of them is set. If stat fails, the result is 0 and the comparison fails
    // too.
    return Info.st_mode & 07777;
}
}  // namespace

TEST_F(UserProtection, NeverMakesAMasterKeyByItself)
{
    EXPECT_FALSE(UserMasterKeyExists());
    QByteArray Out;
    QString Why;
    // A key made silently here would hide the loss of the old one, so protecting without a key
    // must fail, name the path it looked at, and leave the key missing.
    EXPECT_FALSE(UserProtect("secret", Out, Why));
    EXPECT_TRUE(Out.isEmpty());
    EXPECT_TRUE(Why.contains(UserMasterKeyPath())) << Why.toStdString();
    EXPECT_FALSE(UserMasterKeyExists());
    EXPECT_EQ(UserMasterKeyPath(), Home.Path() + "/.config/Dravik IT/kelvor-user.key");
}

TEST_F(UserProtection, MasterKeyIsPrivateAndMadeOnce)
{
    QDir(Home.Path() + "/.config").removeRecursively();  // the folders are made as well
    CreateKey();
    ASSERT_TRUE(UserMasterKeyExists());
    EXPECT_EQ(ModeOf(UserMasterKeyPath()), mode_t(0600));
    EXPECT_EQ(ModeOf(Home.Path() + "/.config/Dravik IT"), mode_t(0700));
    // The file is the bare 32 key bytes with no header, so its length is the one thing about it
    // that can be checked; MissingOrDamagedKeyIsReported uses that.
    EXPECT_EQ(QFileInfo(UserMasterKeyPath()).size(), 32);
    EXPECT_EQ(QDir(Home.Path() + "/.config/Dravik IT").entryList(QDir::Files | QDir::Hidden).size(), 1);  // no temp left

    QFile KeyFile(UserMasterKeyPath());
    ASSERT_TRUE(KeyFile.open(QIODevice::ReadOnly));
    const QByteArray Before = KeyFile.readAll();
    KeyFile.close();
    QString Why;
    // Making a key over an existing one would leave every value protected so far unreadable, so
    // the call must refuse and the bytes must stay the same.
    EXPECT_FALSE(CreateUserMasterKey(Why));
    EXPECT_TRUE(Why.contains("already exists")) << Why.toStdString();
    ASSERT_TRUE(KeyFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(KeyFile.readAll(), Before);
}

TEST_F(UserProtection, RoundTrip)
{
    CreateKey();
    // The empty value must work too and gives just the overhead. The last one needs its explicit
    // length of 3, or it would end at the zero byte.
    const QList<QByteArray> Plains = {QByteArray(), QByteArray("x"), QByteArray(1000, '\xA5'), QByteArray("p\0q", 3)};
    for (const QByteArray &Plain : Plains) {
        const QByteArray Protected = Protect(Plain);
        EXPECT_EQ(Protected.size(), Plain.size() + UserProtectOverhead);
        EXPECT_TRUE(Protected.startsWith("KUP1"));
        QByteArray Back;
        EXPECT_EQ(Unprotect(Protected, &Back), upOk);
        EXPECT_EQ(Back, Plain);
    }
    EXPECT_NE(Protect("same"), Protect("same"));  // fresh nonce each time
}

TEST_F(UserProtection, AnotherMasterKeyOrMachineCannotOpen)
{
    CreateKey();
    const QByteArray Protected = Protect("identity");

    WriteMachineId("fedcba9876543210fedcba9876543210\n");
    EXPECT_EQ(Unprotect(Protected), upUnreadable);
    WriteMachineId("0123456789abcdef0123456789abcdef");  // same id without the line end
    EXPECT_EQ(Unprotect(Protected), upOk);

    // A copy of the file: the original key file kept aside, a new master key in its place.
    const QString Saved = Home.Path() + "/saved.key";
    // This has to be a real copy: DestroyUserMasterKey overwrites the bytes in place, so a hard
    // link would be zeroed along with the key.
    ASSERT_TRUE(QFile::copy(UserMasterKeyPath(), Saved));
    QString Why;
    // CreateUserMasterKey refuses while a key exists, so the old one has to go first.
    ASSERT_TRUE(DestroyUserMasterKey(Why)) << Why.toStdString();
    CreateKey();
    EXPECT_EQ(Unprotect(Protected), upUnreadable);
    // QFile::copy does not overwrite, so the new key is removed before the saved one returns. That
    // the value opens again shows the key alone caused the refusal.
    ASSERT_TRUE(QFile::remove(UserMasterKeyPath()));
    ASSERT_TRUE(QFile::copy(Saved, UserMasterKeyPath()));
    EXPECT_EQ(Unprotect(Protected), upOk);
}

TEST_F(UserProtection, AnotherUserIdCannotOpen)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child under another user id";
    CreateKey();
    const QByteArray Protected = Protect("identity");
    // The child gets the very same master key and machine id in a folder it may read; only
    // the user id differs.
    QTemporaryDir ChildHome(QDir::tempPath() + "/kelvor-uid-XXXXXX");
    ASSERT_TRUE(ChildHome.isValid());
    // XDG_CONFIG_HOME takes the place of the .config folder, so the key's folder sits directly
    // below ChildHome.
    const QString ChildKeyFolder = ChildHome.path() + "/Dravik IT";
    ASSERT_TRUE(QDir().mkpath(ChildKeyFolder));
    ASSERT_TRUE(QFile::copy(UserMasterKeyPath(), ChildKeyFolder + "/kelvor-user.key"));
    ASSERT_TRUE(QFile::copy(MachineIdFile, ChildHome.path() + "/machine-id"));
    // The folders and the key are open to their owner only, so each must belong to the child's
    // user id; otherwise it would fail on permissions and never get to the check this test is
    // about.
    for (const QString &Path : {ChildHome.path(), ChildKeyFolder, ChildKeyFolder + "/kelvor-user.key", ChildHome.path() + "/machine-id"})
        ASSERT_EQ(::chown(QFile::encodeName(Path).constData(), 65534, 65534), 0);

    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    // Test assertions made in the child would be lost with its memory, so it reports by exit code.
    // It leaves through _exit, which runs no destructors: a normal return would delete the
    // temporary folders the parent still uses.
    if (Child == 0) {
        qputenv("XDG_CONFIG_HOME", ChildHome.path().toLocal8Bit());
        qputenv("KELVOR_MACHINE_ID_FILE", (ChildHome.path() + "/machine-id").toLocal8Bit());
        // Groups and group id go first, because after the user id is dropped the process may no
        // longer change them. All three ids are set, so root is given up for good.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        QByteArray Out, Own;
        QString Why;
        if (UserUnprotect(Protected, Out, Why) != upUnreadable)
            ::_exit(1);
        // Its own values work, so the refusal above is the user id and not a missing file.
        if (!UserProtect("mine", Own, Why) || UserUnprotect(Own, Out, Why) != upOk || Out != "mine")
            ::_exit(2);
        ::_exit(0);
    }
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    // A child killed by a signal has no exit code, so a crash fails here and is not read as one of
    // the results below.
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 0) << "1: opened under another uid, 2: own round trip failed, 3: setup failed";
}

TEST_F(UserProtection, MissingOrDamagedKeyIsReported)
{
    CreateKey();
    const QByteArray Protected = Protect("identity");
    QString Why;
    ASSERT_TRUE(DestroyUserMasterKey(Why)) << Why.toStdString();
    EXPECT_FALSE(UserMasterKeyExists());
    QByteArray Out;
    // A missing key has a status of its own, so a caller can tell it from a value that will not
    // open with the key at hand.
    EXPECT_EQ(UserUnprotect(Protected, Out, Why), upKeyAbsent);
    EXPECT_TRUE(Why.contains(UserMasterKeyPath())) << Why.toStdString();
    EXPECT_TRUE(DestroyUserMasterKey(Why));  // nothing left to destroy is fine

    QFile Short(UserMasterKeyPath());
    ASSERT_TRUE(Short.open(QIODevice::WriteOnly));
    // One byte short of the 32 a key has. The file exists, so the status is upUnreadable and not
    // upKeyAbsent, and protecting new values with it is refused as well.
    Short.write(QByteArray(31, 'k'));
    Short.close();
    EXPECT_EQ(UserUnprotect(Protected, Out, Why), upUnreadable);
    EXPECT_TRUE(Why.contains("damaged")) << Why.toStdString();
    EXPECT_FALSE(UserProtect("x", Out, Why));
}

TEST_F(UserProtection, DestroyOverwritesTheKeyBytes)
{
    CreateKey();
    // A second name for the same inode shows what happened to the bytes themselves.
    const QString Link = Home.Path() + "/key-link";
    // Destroying the key removes one name only; the link keeps the inode alive so its content can
    // still be read. Had the zeros gone to a new file instead, the old key would still be found
    // here.
    ASSERT_EQ(::link(QFile::encodeName(UserMasterKeyPath()).constData(), QFile::encodeName(Link).constData()), 0);
    QString Why;
    ASSERT_TRUE(DestroyUserMasterKey(Why)) << Why.toStdString();
    EXPECT_FALSE(QFile::exists(UserMasterKeyPath()));
    QFile Left(Link);
    ASSERT_TRUE(Left.open(QIODevice::ReadOnly));
    EXPECT_EQ(Left.readAll(), QByteArray(32, '\0'));
}

TEST_F(UserProtection, DamagedInputIsUnreadable)
{
    CreateKey();
    const QByteArray Protected = Protect("identity key bytes");
    // Hand-made cases: empty, a bare prefix, a short run, a long text without the prefix, and an
    // otherwise intact value whose prefix differs in its fourth byte.
    QList<QByteArray> Bad = {QByteArray(), "KUP1", QByteArray(31, 'K'), "garbage that is long enough to pass the size test",
                             "KUP2" + Protected.mid(4)};
    for (int Length = 0; Length < Protected.size(); ++Length)
        Bad.append(Protected.left(Length));
    // Each single bit of the value is flipped in turn: bit 13, for example, is byte 1 with mask
    // 0x20. So no byte, the prefix included, may go unchecked when a value is opened.
    for (int Bit = 0; Bit < Protected.size() * 8; ++Bit) {
        QByteArray Flipped = Protected;
        Flipped[Bit / 8] = char(Flipped[Bit / 8] ^ (1 << (Bit % 8)));
        Bad.append(Flipped);
    }
    Bad.append(Protected + 'x');
    for (const QByteArray &Input : Bad) {
        // Filled anew for each input, so an empty result proves that this very call cleared it.
        QByteArray Out("stale");
        QString Why;
        EXPECT_EQ(UserUnprotect(Input, Out, Why), upUnreadable) << Input.toHex().toStdString();
        EXPECT_TRUE(Out.isEmpty());
    }
    // The untouched value still opens, so the refusals above come from the damage and not from a
    // key or machine id that stopped working.
    EXPECT_EQ(Unprotect(Protected), upOk);
}
