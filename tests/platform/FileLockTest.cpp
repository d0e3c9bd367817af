// Process-lifetime file locks against another process (util-linux flock) holding the file.

#include "platform/filelock.h"

#include "tests/support/WaitFor.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(FileLock, TakenHeldAndReleasedWithTheHolder)
{
    QTemporaryDir Dir;
    QString Why;
    EXPECT_EQ(TakeProcessFileLock(Dir.filePath("no/such/folder/x.lock"), Why), flFailed);
    // The reason starts with the path and a colon, so it can be shown to a user as it is.
    EXPECT_TRUE(Why.startsWith(Dir.filePath("no/such/folder/x.lock") + ": ")) << Why.toStdString();
    EXPECT_FALSE(FileLockHeld(Dir.filePath("missing.lock")));

    const QString Own = Dir.filePath("own.lock");
    EXPECT_EQ(TakeProcessFileLock(Own, Why), flTaken);
    EXPECT_TRUE(FileLockHeld(Own)) << "a probe through another descriptor sees the lock";
    // A lock this process already has counts as flTaken; flHeld is the answer when another process
    // has it, as below.
    EXPECT_EQ(TakeProcessFileLock(Own, Why), flTaken) << "taking it again keeps it";

    const QString Flock = QStandardPaths::findExecutable("flock");
    if (Flock.isEmpty())
        GTEST_SKIP() << "flock (util-linux) is not installed: no other holder";
    const QString Other = Dir.filePath("other.lock");
    QProcess Holder;
    // -o: the lock stays with flock itself, which ends when cat sees the end of its input.
    Holder.start(Flock, {"-o", "-x", Other, "sh", "-c", "echo held; exec cat"});
    // The shell prints its line only after flock has the lock, so waiting for it keeps the checks
    // below from running too early.
    ASSERT_TRUE(WaitFor([&] { return Holder.canReadLine(); }, 10000));
    EXPECT_TRUE(FileLockHeld(Other));
    EXPECT_EQ(TakeProcessFileLock(Other, Why), flHeld);
    // Ends the input of cat, then flock itself, and with it the lock. The wait that follows makes
    // sure this has happened before the next probe.
    Holder.closeWriteChannel();
    ASSERT_TRUE(Holder.waitForFinished(5000));
    EXPECT_FALSE(FileLockHeld(Other)) << "the system releases the lock of a process that ended";
    EXPECT_EQ(TakeProcessFileLock(Other, Why), flTaken);
}
