#pragma once
// Whole-file reads and writes for key and state files: reads with a size limit, writes that
// leave either the old file or the complete new one at every moment, and wiping.
// Failures return false with the errno value; callers word the reason.

#include <QByteArray>
#include <QString>

#include <functional>

// A file descriptor, closed when this goes.
class TFd
{
public:
    explicit TFd(int AFd = -1) : FFd(AFd) {}
    ~TFd();
    TFd(const TFd &) = delete;
    TFd &operator=(const TFd &) = delete;
    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    int Release();  // hands the descriptor over; this no longer closes it

private:
    int FFd;
};

QString ErrnoText(int AError);

// The whole file when it holds at most ALimit bytes; a longer file fails with EFBIG.
bool ReadFileLimited(const QString &APath, qint64 ALimit, QByteArray &AData, int &AError);

bool WriteAllToFd(int AFd, const QByteArray &AData);
// The whole of AData at AOffset of the file, and AData.size() bytes from AOffset into AData
// (false at the end of the file before it is full); the file position stays where it was.
bool WriteAllAt(int AFd, const QByteArray &AData, qint64 AOffset);
bool ReadAllAt(int AFd, QByteArray &AData, qint64 AOffset);
bool ReadAllAt(int AFd, char *AOut, qint64 ACount, qint64 AOffset);
// Up to ACount bytes from the file position or from AOffset, fewer only at the end of the file;
// -1 with errno on failure.
qint64 ReadUpTo(int AFd, char *AOut, qint64 ACount);
qint64 ReadUpToAt(int AFd, char *AOut, qint64 ACount, qint64 AOffset);

// Creates a new file under each name ANames gives (0, 1, 2, ... until it gives an empty name)
// until one is free: the write-only descriptor and APath. The exclusive create never replaces
// or follows an entry of that name, also one made meanwhile by someone else. -1 with errno in
// AError (EEXIST when every name was taken).
int CreateFirstFreeFile(const std::function<QString(int)> &ANames, QString &APath, int &AError, int AMode = 0666);

// Renames AFrom to ATo unless ATo exists (EEXIST then); where the file system cannot refuse
// within the rename, a hard link (which refuses an existing name) and an unlink do it.
bool RenameNoReplace(const QString &AFrom, const QString &ATo, int &AError);

// Flushes the folder holding APath, so a rename in it survives a power cut.
void SyncFolderOf(const QString &APath);

// Writes AData to ATempPath (made anew with mode 0600, never through a link; a leftover of an
// interrupted write is removed first), flushes it to disk and renames it over APath.
bool WriteFileReplacing(const QString &APath, const QString &ATempPath, const QByteArray &AData, int &AError);

// Overwrites a regular file with zeros (up to AMaxOverwrite bytes), flushes and removes it.
// True when the file is gone, including when there was none.
bool WipeFile(const QString &APath, int &AError, qint64 AMaxOverwrite = 1 << 20);
