/*
 * Reads, writes, renames and wipes files through raw descriptors. One loop, TransferUpTo, carries
 * the plain and positioned transfers over short counts and interrupted calls; ReadFileLimited has
 * its own, because its buffer grows. WriteFileReplacing and WipeFile build on WriteAllToFd and
 * depend on their order of steps: contents first, then the flush, then the change of name, then
 * the flush of the folder. The return value decides; an error code means something only after a
 * failure.
 */
#include "platform/safefile.h"

#include <algorithm>

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QByteArray Native(const QString &APath)
{
    return QFile::encodeName(APath);
}
}  // namespace

TFd::~TFd()
{
    if (FFd >= 0)
        ::close(FFd);
}

// Leaves -1 behind, so the destructor does not close a number that may by then belong to another
// file.
int TFd::Release()
{
    const int Fd = FFd;
    FFd = -1;
    return Fd;
}

QString ErrnoText(int AError)
{
    return QString::fromLocal8Bit(std::strerror(AError));
}

// AData is emptied at the start and filled only on success, so a failed read never hands out part
// of a file.
bool ReadFileLimited(const QString &APath, qint64 ALimit, QByteArray &AData, int &AError)
{
    AData.clear();
    TFd Fd(::open(Native(APath).constData(), O_RDONLY | O_CLOEXEC));
    if (!Fd.Valid()) {
        AError = errno;
        return false;
    }
    // One byte more than the limit tells "too long" from "exactly the limit". The buffer grows
    // with what arrives, so a generous limit costs nothing for a small file.
    const qint64 Capacity = ALimit + 1;
    QByteArray Data(qsizetype(std::min<qint64>(Capacity, 64 * 1024)), '\0');
    qsizetype Done = 0;
    while (Done < Capacity) {
        // Growing comes before the read: with no room left, read would be asked for 0 bytes and
        // its 0 would look like the end of the file. With a limit of 65536 the buffer starts at
        // 65536 and grows once to 65537, just enough to notice a longer file.
        if (Done == Data.size())
            Data.resize(qsizetype(std::min<qint64>(Capacity, qint64(Data.size()) * 2)));
        const ssize_t Got = ::read(Fd.Get(), Data.data() + Done, size_t(Data.size() - Done));
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got < 0) {
            AError = errno;
            return false;
        }
        if (Got == 0)
            break;
        Done += Got;
    }
    if (Done > ALimit) {
        AError = EFBIG;
        return false;
    }
    Data.resize(Done);
    AData = Data;
    return true;
}

int CreateFirstFreeFile(const std::function<QString(int)> &ANames, QString &APath, int &AError, int AMode)
{
    // Set in advance for the case that the names run out. It also stays there on success, when
    // only the descriptor counts.
    AError = EEXIST;
    for (int I = 0;; ++I) {
        const QString Path = ANames(I);
        if (Path.isEmpty())
            return -1;
        const int Fd =
            ::open(QFile::encodeName(Path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, AMode);
        if (Fd >= 0) {
            APath = Path;
            return Fd;
        }
        // Only a taken name moves on to the next one. Another error, such as a missing folder,
        // would most likely repeat for each name, and ANames may never give an empty one.
        if (errno != EEXIST) {
            AError = errno;
            return -1;
        }
    }
}

bool RenameNoReplace(const QString &AFrom, const QString &ATo, int &AError)
{
    const QByteArray From = QFile::encodeName(AFrom), To = QFile::encodeName(ATo);
    if (::renameat2(AT_FDCWD, From.constData(), AT_FDCWD, To.constData(), RENAME_NOREPLACE) == 0)
        return true;
    AError = errno;
    // These codes say that the kernel or file system lacks the flag. Others, EEXIST among them,
    // are real answers and end here. After a successful fallback AError still holds the first
    // code.
    if (AError != EINVAL && AError != ENOSYS && AError != ENOTSUP)
        return false;
    // Until the unlink below, both names lead to the same file, so its contents are reachable at
    // every moment.
    if (::link(From.constData(), To.constData()) != 0) {
        AError = errno;
        return false;
    }
    ::unlink(From.constData());
    return true;
}

namespace {
// Calls AStep(done so far) until ASize bytes are done, again after EINTR: the bytes done, fewer
// when a call did nothing (errno 0 then), -1 at an error (errno tells which).
template <typename TStep>
qint64 TransferUpTo(qint64 ASize, TStep AStep)
{
    qint64 Done = 0;
    while (Done < ASize) {
        // Cleared so that a call returning 0 leaves errno 0 and not the code of some earlier
        // failure.
        errno = 0;
        const ssize_t Moved = AStep(Done);
        if (Moved < 0 && errno == EINTR)
            continue;
        if (Moved < 0)
            return -1;
        if (Moved == 0)
            break;
        // The next step starts behind what is done: if 4 of 10 bytes were moved, it asks for the
        // remaining 6 at offset 4.
        Done += Moved;
    }
    return Done;
}

// The same, false unless all ASize bytes are done.
template <typename TStep>
bool TransferAll(qint64 ASize, TStep AStep)
{
    // Both -1 and a short count differ from ASize. A size of 0 succeeds without a call.
    return TransferUpTo(ASize, AStep) == ASize;
}
}  // namespace

bool WriteAllToFd(int AFd, const QByteArray &AData)
{
    return TransferAll(AData.size(), [&](qint64 ADone) {
        return ::write(AFd, AData.constData() + ADone, size_t(AData.size() - ADone));
    });
}

bool WriteAllAt(int AFd, const QByteArray &AData, qint64 AOffset)
{
    return TransferAll(AData.size(), [&](qint64 ADone) {
        return ::pwrite(AFd, AData.constData() + ADone, size_t(AData.size() - ADone), off_t(AOffset + ADone));
    });
}

bool ReadAllAt(int AFd, QByteArray &AData, qint64 AOffset)
{
    // The current size of AData is the number of bytes wanted, so the caller sizes it beforehand.
    return ReadAllAt(AFd, AData.data(), AData.size(), AOffset);
}

bool ReadAllAt(int AFd, char *AOut, qint64 ACount, qint64 AOffset)
{
    return TransferAll(ACount, [&](qint64 ADone) {
        return ::pread(AFd, AOut + ADone, size_t(ACount - ADone), off_t(AOffset + ADone));
    });
}

qint64 ReadUpTo(int AFd, char *AOut, qint64 ACount)
{
    return TransferUpTo(ACount, [&](qint64 ADone) { return ::read(AFd, AOut + ADone, size_t(ACount - ADone)); });
}

qint64 ReadUpToAt(int AFd, char *AOut, qint64 ACount, qint64 AOffset)
{
    return TransferUpTo(ACount, [&](qint64 ADone) {
        return ::pread(AFd, AOut + ADone, size_t(ACount - ADone), off_t(AOffset + ADone));
    });
}

// Best effort: a folder that cannot be opened or flushed is not reported.
void SyncFolderOf(const QString &APath)
{
    TFd Fd(::open(Native(QFileInfo(APath).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (Fd.Valid())
        ::fsync(Fd.Get());
}

bool WriteFileReplacing(const QString &APath, const QString &ATempPath, const QByteArray &AData, int &AError)
{
    const QByteArray Temp = Native(ATempPath);
    ::unlink(Temp.constData());
    // O_EXCL makes the open fail if something takes the name again after the unlink, so the data
    // goes only into a file created here.
    TFd Fd(::open(Temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!Fd.Valid()) {
        AError = errno;
        return false;
    }
    // The flush must precede the rename; otherwise a power cut could leave the final name on
    // incomplete contents.
    bool Ok = WriteAllToFd(Fd.Get(), AData) && ::fsync(Fd.Get()) == 0;
    AError = Ok ? 0 : errno;
    // Release keeps the destructor from closing a second time. A close error is reported only if
    // nothing failed earlier, so the first cause survives.
    if (::close(Fd.Release()) != 0 && Ok) {
        Ok = false;
        AError = errno;
    }
    if (Ok && ::rename(Temp.constData(), Native(APath).constData()) != 0) {
        Ok = false;
        AError = errno;
    }
    if (!Ok) {
        ::unlink(Temp.constData());
        return false;
    }
    SyncFolderOf(APath);
    return true;
}

bool WipeFile(const QString &APath, int &AError, qint64 AMaxOverwrite)
{
    const QByteArray Name = Native(APath);
    {
        // The open does not truncate, so the zeros go over the existing length. If it fails for a
        // reason other than a missing file, the removal is still tried, since that depends on the
        // folder's permissions and not the file's.
        TFd Fd(::open(Name.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!Fd.Valid() && errno == ENOENT)
            return true;
        struct stat Info {};
        if (Fd.Valid() && ::fstat(Fd.Get(), &Info) == 0 && S_ISREG(Info.st_mode) && Info.st_size > 0) {
            // Only the start of a large file is overwritten: with the default limit, the first 1
            // MiB of 3 MiB.
            if (WriteAllToFd(Fd.Get(), QByteArray(qMin<qint64>(Info.st_size, AMaxOverwrite), '\0')))
                ::fsync(Fd.Get());
        }
    }
    if (::unlink(Name.constData()) != 0 && errno != ENOENT) {
        AError = errno;
        return false;
    }
    SyncFolderOf(APath);
    return true;
}
