#include "platform/safefile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

// Reads that go on over short reads: the whole count, or fewer only at the end of the file.
TEST(SafeFile, ReadsGoOnUntilTheCountOrTheEndOfTheFile)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("f");
    int Error = 0;
    ASSERT_TRUE(WriteFileReplacing(Path, Path + ".new", QByteArray("0123456789"), Error));
    TFd File(::open(QFile::encodeName(Path).constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(File.Valid());
    char Out[8] = {};
    EXPECT_EQ(ReadUpToAt(File.Get(), Out, 4, 2), 4);
    EXPECT_EQ(QByteArray(Out, 4), "2345");
    EXPECT_EQ(ReadUpToAt(File.Get(), Out, 4, 8), 2);  // the end of the file
    EXPECT_EQ(QByteArray(Out, 2), "89");
    EXPECT_TRUE(ReadAllAt(File.Get(), Out, 4, 6));
    EXPECT_FALSE(ReadAllAt(File.Get(), Out, 4, 8));
    EXPECT_EQ(ReadUpTo(-1, Out, 4), -1);
    EXPECT_EQ(errno, EBADF);

    // A pipe gives what was written so far: the read waits for the rest.
    int Pipe[2];
    ASSERT_EQ(::pipe(Pipe), 0);
    std::thread Writer([&] {
        for (const char *Part : {"ab", "cde", "f"}) {
            EXPECT_TRUE(WriteAllToFd(Pipe[1], QByteArray(Part)));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(Pipe[1]);
    });
    EXPECT_EQ(ReadUpTo(Pipe[0], Out, 5), 5);
    EXPECT_EQ(QByteArray(Out, 5), "abcde");
    EXPECT_EQ(ReadUpTo(Pipe[0], Out, 5), 1);  // then the writer closed it
    Writer.join();
    ::close(Pipe[0]);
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
