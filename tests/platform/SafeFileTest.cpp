#include "platform/safefile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace {
QByteArray ReadAll(const QString &APath)
{
    QFile F(APath);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("<missing>");
}
}  // namespace

TEST(SafeFile, ReadRefusesWhatIsTooLong)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("f");
    int Error = 0;
    QByteArray Data;
    ASSERT_TRUE(WriteFileReplacing(Path, Path + ".new", QByteArray(32, 'k'), Error));
    EXPECT_TRUE(ReadFileLimited(Path, 32, Data, Error));
    EXPECT_EQ(Data.size(), 32);
    EXPECT_FALSE(ReadFileLimited(Path, 31, Data, Error));
    EXPECT_EQ(Error, EFBIG);
    EXPECT_FALSE(ReadFileLimited(Dir.filePath("none"), 10, Data, Error));
    EXPECT_EQ(Error, ENOENT);
}

TEST(SafeFile, ReplacingWritesPrivatelyAndNeverThroughALink)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("key");
    const QString Victim = Dir.filePath("victim");
    int Error = 0;
    ASSERT_TRUE(WriteFileReplacing(Victim, Victim + ".new", "keep me", Error));
    ASSERT_TRUE(WriteFileReplacing(Path, Path + ".new", "old", Error));
    // A link planted at the temporary name must not redirect the write.
    ASSERT_TRUE(QFile::link(Victim, Path + ".new"));
    ASSERT_TRUE(WriteFileReplacing(Path, Path + ".new", "new", Error)) << ErrnoText(Error).toStdString();
    EXPECT_EQ(ReadAll(Path), "new");
    EXPECT_EQ(ReadAll(Victim), "keep me");
    EXPECT_FALSE(QFile::exists(Path + ".new"));
    struct stat Info {};
    ASSERT_EQ(::stat(QFile::encodeName(Path).constData(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 0777, 0600u);

    // A folder that does not exist: the old file stays, the reason is given.
    EXPECT_FALSE(WriteFileReplacing(Dir.filePath("no/such"), Dir.filePath("no/such.new"), "x", Error));
    EXPECT_EQ(Error, ENOENT);
}

TEST(SafeFile, WipeRemovesAndToleratesAbsence)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("secret");
    int Error = 0;
    ASSERT_TRUE(WriteFileReplacing(Path, Path + ".new", QByteArray(5000, 's'), Error));
    EXPECT_TRUE(WipeFile(Path, Error));
    EXPECT_FALSE(QFile::exists(Path));
    EXPECT_TRUE(WipeFile(Path, Error));  // nothing there: done
}
