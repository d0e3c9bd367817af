// The catalogue of the file share: module settings, time texts, the entry rules, the three
// folders, the state files and the start-up clean-up.

#include "share/UFileShare.h"

#include "net/UChatCore.h"
#include "platform/datafiles.h"
#include "platform/safefile.h"
#include "share/UShareDownload.h"  // the downloads the catalogue owns

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

// ---- Module settings

namespace {
// The three plain values are atomics, so a thread may read them without a lock. The resolver is a
// function object, which cannot be copied while another thread replaces it, hence its mutex.
std::atomic<qint64> GShareMaxBytes{67108864};
std::atomic<int> GPassOnHours{4};
std::atomic<bool> GSharingOff{false};
std::mutex GResolverLock;
TNetworkNameResolver GResolver;  // guarded by GResolverLock
}  // namespace

qint64 ShareMaxBytes()
{
    return GShareMaxBytes.load();
}

void SetShareMaxBytes(qint64 ABytes)
{
    GShareMaxBytes.store(ABytes);
}

int PassOnHours()
{
    return GPassOnHours.load();
}

void SetPassOnHours(int AHours)
{
    GPassOnHours.store(AHours);
}

bool SharingOff()
{
    return GSharingOff.load();
}

void SetSharingOff(bool AOff)
{
    GSharingOff.store(AOff);
}

TNetworkNameResolver NetworkNameResolver()
{
    std::lock_guard<std::mutex> Guard(GResolverLock);
    // A copy is handed out, so the caller runs it with the lock released and may keep using it
    // after another one has been set.
    return GResolver;
}

void SetNetworkNameResolver(TNetworkNameResolver AResolver)
{
    std::lock_guard<std::mutex> Guard(GResolverLock);
    GResolver = std::move(AResolver);
}

// ---- Time texts

namespace {
constexpr qint64 MsPerDay = 86400000;
// Day 0 of every TDateTime here: whole days count from this date and the fraction is the time of
// day. 1970-01-01 is day 25569.
const QDate StampEpoch(1899, 12, 30);

// The division rounds towards zero, so times before the epoch need both corrections below. For -1
// ms, Secs goes from 0 to -1, InDay from -1 to 86399 and Days from 0 to -1, which gives
// "1899-12-29 23:59:59".
QString TextOfStampMs(qint64 AMs)
{
    qint64 Secs = AMs / 1000;
    if (AMs < 0 && AMs % 1000 != 0)
        --Secs;  // whole seconds towards the past, like the clock's own reading
    qint64 Days = Secs / 86400;
    qint64 InDay = Secs % 86400;
    if (InDay < 0) {
        InDay += 86400;
        --Days;
    }
    const QDate Date = StampEpoch.addDays(Days);
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", Date.year(), Date.month(), Date.day(),
                             int(InDay / 3600), int(InDay / 60 % 60), int(InDay % 60));
}
}  // namespace

QString UtcNowText()
{
    return TextOfStampMs(UtcNowMs());
}

TDateTime UtcNow()
{
    return double(UtcNowMs()) / double(MsPerDay);
}

QString UtcText(TDateTime AUtc)
{
    // Rounded to the nearest millisecond before the text drops the fraction of a second. A double
    // a hair below 12:00:01 would otherwise read 12:00:00.
    return TextOfStampMs(std::llround(AUtc * double(MsPerDay)));
}

// Returns 0 for text that is empty, of another form or out of range, and the callers here take 0
// as "no time known". The time of day may be left out, and so may the seconds: "2024-03-05 6:30"
// is read as 06:30:00.
TDateTime ParseUtcText(const QString &AText)
{
    static const QRegularExpression Form(
        QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2})(?: (\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?)?$"));
    const QRegularExpressionMatch Match = Form.match(AText.trimmed());
    if (!Match.hasMatch())
        return 0;
    const QDate Date(Match.captured(1).toInt(), Match.captured(2).toInt(), Match.captured(3).toInt());
    // A group that took no part in the match is captured as empty text, which toInt turns into 0;
    // a date alone therefore means midnight.
    const int Hour = Match.captured(4).toInt();
    const int Minute = Match.captured(5).toInt();
    const int Second = Match.captured(6).toInt();
    if (!Date.isValid() || Hour > 23 || Minute > 59 || Second > 59)
        return 0;
    // "1900-01-01 06:00" gives 2 days + 21600 / 86400 = 2.25.
    return double(StampEpoch.daysTo(Date)) + double(Hour * 3600 + Minute * 60 + Second) / 86400.0;
}

qint64 StampMsOfUtcText(const QString &AText)
{
    // Rounding takes out the error of the day fraction: 2.25 days become 194400000 ms. Unreadable
    // text gives 0 here too.
    return std::llround(ParseUtcText(AText) * double(MsPerDay));
}

// ---- Entry rules

bool TShareEntry::IsPublisher(const QString &AGuid) const
{
    return PublisherGuid.compare(AGuid, Qt::CaseInsensitive) == 0;
}

// The end of the time in which a downloaded copy is passed on, or 0 without a readable completion
// time. The hours are read at each call, so a changed setting also moves the end for copies
// completed earlier; 6 hours add 0.25 day.
TDateTime TShareEntry::PassOnUntil() const
{
    if (CompletedUtc.isEmpty())
        return 0;
    const TDateTime Completed = ParseUtcText(CompletedUtc);
    if (Completed == 0)
        return 0;
    return Completed + double(PassOnHours()) / 24.0;
}

// The publisher's own file is served without a time limit, a downloaded one only within its
// pass-on time. An unknown completion time makes PassOnUntil 0, which lies before now, so such a
// copy is not served.
bool TShareEntry::CanServe() const
{
    switch (Status) {
    case ssPublished:
        return true;
    case ssComplete:
        return PassOnHours() > 0 && PassOnUntil() > UtcNow();
    default:
        return false;
    }
}

bool TShareEntry::ShownInList(const QString &AViewerGuid) const
{
    if (Status != ssWithdrawn)
        return true;
    if (Hidden)
        return false;
    // A withdrawn file stays in view only for its publisher and for a station whose entry still
    // has a local path.
    if (!IsPublisher(AViewerGuid) && LocalPath.isEmpty())
        return false;
    const TDateTime Withdrawn = ParseUtcText(WithdrawnUtc);
    // Without a readable time there is nothing to count from, so the entry stays in the list.
    if (Withdrawn == 0)
        return true;
    // At least one hour, so a withdrawal can still be seen when passing on is set to 0. Withdrawn
    // at 10:00, the entry is shown until 11:00 with 0 hours and until 14:00 with 4.
    return Withdrawn + double(std::max(PassOnHours(), 1)) / 24.0 > UtcNow();
}

// ---- State files

namespace {
const QByteArray Bom("\xEF\xBB\xBF");
constexpr qint64 StateFileLimit = 4 * 1024 * 1024;  // a .state of 16,384 piece hashes is ~700 KB
constexpr qint64 GoneListLimit = 16 * 1024 * 1024;
constexpr double ClearAfterDays = 7;     // 168 hours
constexpr double GoneKeptDays = 180;     // 4320 hours
const char *const GoneListName = "withdrawn.lst";
constexpr int EarlyExpiryTickMs = 5000;  // how often what waits for its card is looked at

// Lies beside its target. The added ending also keeps a leftover "<id>.card.new" out of the
// "*.card" search in LoadShareState.
QString TempPathOf(const QString &APath)
{
    return APath + ".new";
}

// Ids become parts of file names in the state and network folders, so one holding '/' or '.' must
// not pass. Capital digits fail as well.
bool IsFileIdText(const QString &AId)
{
    static const QRegularExpression Form(QStringLiteral("^[0-9a-f]{32}$"));
    return Form.match(AId).hasMatch();
}

// UTF-8 text of a file, its byte-order mark skipped; false when it cannot be read.
bool ReadText(const QString &APath, qint64 ALimit, QString &AText)
{
    QByteArray Data;
    int Error = 0;
    if (!ReadFileLimited(APath, ALimit, Data, Error))
        return false;
    if (Data.startsWith(Bom))
        Data.remove(0, Bom.size());
    AText = QString::fromUtf8(Data);
    return true;
}

// Lines split at LF, a CR before it dropped.
QStringList TextLines(const QString &AText)
{
    // Text that ends in a line feed yields one empty last line. StateValue and the reader of the
    // gone list both pass over it, as it holds neither '=' nor a blank.
    QStringList Lines = AText.split('\n');
    for (QString &Line : Lines)
        if (Line.endsWith('\r'))
            Line.chop(1);
    return Lines;
}

// The value of the first "name=value" line whose name matches, ignoring case; empty when none.
QString StateValue(const QStringList &ALines, const QString &AName)
{
    for (const QString &Line : ALines) {
        // Only the first '=' separates, so a value may hold more of them: "filekey=ab==" gives
        // "ab==".
        const qsizetype Eq = Line.indexOf('=');
        if (Eq >= 0 && Line.left(Eq).compare(AName, Qt::CaseInsensitive) == 0)
            return Line.mid(Eq + 1);
    }
    return QString();
}

// UTF-8 of AText; the long base64 fields (ASCII) without the worst-case buffer of a UTF-8 encoding.
QByteArray Utf8Field(const QString &AText)
{
    return QtPrivate::isAscii(QStringView(AText)) ? AText.toLatin1() : AText.toUtf8();
}

// Writes the names that ApplyStateFile looks up; a field added to one needs its counterpart in the
// other, or it is lost at the next start.
QByteArray StateFileBytes(const TShareEntry &AEntry)
{
    // Built as bytes: the piece hashes of a large file are most of it, copied once each.
    const std::pair<const char *, QString> Fields[] = {
        {"status=", QString::number(int(AEntry.Status))},
        {"localpath=", AEntry.LocalPath},
        {"filekey=", AEntry.FileKey},
        {"piecehashes=", AEntry.PieceHashes},
        {"withdrawnutc=", AEntry.WithdrawnUtc},
        {"withdrawsig=", AEntry.WithdrawSig},
        {"completedutc=", AEntry.CompletedUtc},
        {"hidden=", AEntry.Hidden ? QStringLiteral("1") : QStringLiteral("0")},
    };
    qsizetype Size = Bom.size();
    // The 2 is for CR and LF. Characters are counted, not bytes, so a path with non-ASCII letters
    // may need more; the array then simply grows.
    for (const auto &[Name, Value] : Fields)
        Size += qsizetype(std::strlen(Name)) + Value.size() + 2;
    QByteArray Bytes;
    Bytes.reserve(Size);
    Bytes += Bom;
    for (const auto &[Name, Value] : Fields) {
        Bytes += Name;
        Bytes += Utf8Field(Value);
        Bytes += "\r\n";
    }
    return Bytes;
}

// Sets the fields that the card does not supply. When the file cannot be read, AEntry stays
// exactly as it was passed in.
void ApplyStateFile(const QString &APath, TShareEntry &AEntry)
{
    QString Text;
    if (!ReadText(APath, StateFileLimit, Text))
        return;
    const QStringList Lines = TextLines(Text);
    bool Ok = false;
    const int Status = StateValue(Lines, "status").toInt(&Ok);
    // A number outside the enum is moved to its nearest end, so 99 becomes ssFailed; text that is
    // no number becomes ssAvailable. This relies on ssAvailable being the lowest and ssFailed the
    // highest value.
    AEntry.Status = TShareStatus(Ok ? std::clamp(Status, int(ssAvailable), int(ssFailed)) : int(ssAvailable));
    AEntry.LocalPath = StateValue(Lines, "localpath");
    AEntry.FileKey = StateValue(Lines, "filekey");
    AEntry.PieceHashes = StateValue(Lines, "piecehashes");
    AEntry.WithdrawnUtc = StateValue(Lines, "withdrawnutc");
    AEntry.WithdrawSig = StateValue(Lines, "withdrawsig");
    AEntry.CompletedUtc = StateValue(Lines, "completedutc");
    AEntry.Hidden = StateValue(Lines, "hidden") == "1";
}

// The path with its folder canonicalised (symbolic links and "..": resolved), the file name
// kept as it stands; empty for an empty path.
QString FolderCanonicalPath(const QString &APath)
{
    if (APath.isEmpty())
        return QString();
    const QFileInfo Info(APath);
    const QString Folder = Info.absolutePath();
    // canonicalFilePath is empty for a path that does not exist. Only the folder is resolved, so
    // the file itself may already be gone, and a missing folder falls back to the cleaned path.
    QString Canonical = QFileInfo(Folder).canonicalFilePath();
    if (Canonical.isEmpty())
        Canonical = QDir::cleanPath(Folder);
    return Canonical + "/" + Info.fileName();
}

// Makes the folder with its parents; throws with the file system's reason.
void MakeFolder(const QString &APath)
{
    std::error_code Error;
    const std::filesystem::path Path(QFile::encodeName(APath).toStdString());
    std::filesystem::create_directories(Path, Error);
    // Looks again at a path that came through without an error, so that anything but a folder
    // there ends in the exception too.
    if (!Error && !std::filesystem::is_directory(Path, Error) && !Error)
        Error = std::make_error_code(std::errc::not_a_directory);
    if (Error)
        throw std::runtime_error(
            QString("Could not create the folder %1: %2").arg(APath, QString::fromStdString(Error.message()))
                .toStdString());
}
}  // namespace

// ---- The file share

TFileShare::TFileShare(TChatEngine &AEngine, const QString &ADataDir) : FEngine(AEngine)
{
    // With a single thread, the jobs given to this pool run one after another.
    FInventorySender.setMaxThreadCount(1);
    const QDir Data(QDir(ADataDir).absolutePath());
    FPublishedDir = QDir::cleanPath(Data.filePath(QLatin1String(PublishedFilesFolder)));
    FNetworkDir = QDir::cleanPath(Data.filePath(QLatin1String(NetworkFilesFolder)));
    FStateDir = QDir::cleanPath(Data.filePath(QLatin1String(FileShareStateFolder)));
    // The folders must exist before LoadShareState reads and writes in them. A failure throws out
    // of the constructor, so no share exists without its three folders.
    MakeFolder(FPublishedDir);
    MakeFolder(FNetworkDir);
    MakeFolder(FStateDir);
    // Only set up here; KeepUntilCardArrives starts it once a withdrawal is waiting, and
    // ExpireEarlyWithdrawals stops it when none is left.
    FEarlyTimer = new QTimer(this);
    FEarlyTimer->setInterval(EarlyExpiryTickMs);
    connect(FEarlyTimer, &QTimer::timeout, this, &TFileShare::ExpireEarlyWithdrawals);
    LoadShareState();
    AddShareWords();
}

QList<TShareEntry> TFileShare::Snapshot() const
{
    // The callers walk copies with the lock released and may therefore call methods that take
    // FLock. An entry can change meanwhile, so whoever writes back must look it up again, as
    // SweepPublishedDir and CheckLocalCopies do.
    std::lock_guard<std::mutex> Guard(FLock);
    return FEntries.values();
}

// On false AEntry is left as it was.
bool TFileShare::TryGetEntry(const QString &AFileId, TShareEntry &AEntry) const
{
    std::lock_guard<std::mutex> Guard(FLock);
    const auto It = FEntries.constFind(AFileId);
    if (It == FEntries.constEnd())
        return false;
    AEntry = It.value();
    return true;
}

// ---- Withdrawals that overtook their card

bool TFileShare::KeepUntilCardArrives(const QString &AFromGuid, const QString &AFileId,
                                      TPendingActions::TApply AApply)
{
    // False tells the caller that nothing was kept and AApply will not be run from here.
    if (!IsFileIdText(AFileId))
        return false;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        if (FGone.contains(AFileId))
            return false;  // its card is refused here
    }
    FEarlyWithdrawals.Keep(AFileId, AFromGuid, QStringLiteral("a withdrawal"), std::move(AApply));
    // Kept on a connection thread: the timer is started on its own.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Looked at again on the share's own thread: by the time this runs, the card may have
            // come and emptied the list, or an earlier call may have started the timer.
            if (!FEarlyWithdrawals.IsEmpty() && !FEarlyTimer->isActive())
                FEarlyTimer->start();
        },
        Qt::QueuedConnection);
    // The card may have been stored on another connection between the look-up and the keep.
    TShareEntry Stored;
    if (TryGetEntry(AFileId, Stored))
        CardStored(AFileId);
    return true;
}

// Call without FLock held: the handlers run on this thread and look the card up, and a std::mutex
// cannot be locked twice by one thread.
void TFileShare::CardStored(const QString &AFileId)
{
    // Each runs its handler again, which finds the card now and checks the signature as ever.
    for (const TPendingActions::TApply &Apply : FEarlyWithdrawals.Take(AFileId))
        Apply();
}

// Runs at each tick of FEarlyTimer and logs one line for each group of dropped withdrawals that
// Expire returns. A sender that is unknown or has no name is shown by its id.
void TFileShare::ExpireEarlyWithdrawals()
{
    for (const TPendingDropped &Dropped : FEarlyWithdrawals.Expire()) {
        TPeerInfo Peer;
        const QString Name =
            FEngine.TryGetPeer(Dropped.Sender, Peer) && !Peer.Name.isEmpty() ? Peer.Name : Dropped.Sender;
        Log((Dropped.MadeRoom ? QStringLiteral("Shared files: %1 withdrawal(s) from %2 were dropped to make room: "
                                               "that station had the most waiting for a file card not here yet.")
                              : QStringLiteral("Shared files: %1 withdrawal(s) from %2 named a file whose card never "
                                               "arrived here and were dropped."))
                .arg(Dropped.Count)
                .arg(Name));
    }
    if (FEarlyWithdrawals.IsEmpty())
        FEarlyTimer->stop();
}

// OnLog is called on the share's own thread only; lines from other threads are queued to it.
// Closing may begin while a line waits, so both conditions are tested again on delivery.
void TFileShare::Log(const QString &ALine)
{
    if (FClosing || !OnLog)
        return;
    if (QThread::currentThread() == thread()) {
        OnLog(ALine);
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, ALine] {
            if (!FClosing && OnLog)
                OnLog(ALine);
        },
        Qt::QueuedConnection);
}

QString TFileShare::PartPath(const QString &AFileId) const
{
    return FNetworkDir + "/" + AFileId + ".part";
}

// True only for a file directly in the folder; one in a subfolder has another parent and does not
// count. Links are resolved on both sides, so a data folder reached through a link still matches.
bool TFileShare::IsInPublishedDir(const QString &APath) const
{
    if (APath.isEmpty())
        return false;
    // Paths compare exactly: Linux file names are case-sensitive.
    const QString Folder = QFileInfo(FolderCanonicalPath(APath)).path();
    QString Published = QFileInfo(FPublishedDir).canonicalFilePath();
    if (Published.isEmpty())
        Published = FPublishedDir;
    return Folder == Published;
}

void TFileShare::SaveShareState(const TShareEntry &AEntry)
{
    // One writer at a time, and it writes the catalogue's current version of the entry (the
    // argument only when the catalogue has none), so a slower writer never puts an older state
    // back on disk. Called without FLock held.
    std::lock_guard<std::mutex> SaveGuard(FSaveLock);
    TShareEntry Entry = AEntry;
    {
        // FSaveLock is taken first and FLock inside it; the opposite order in another thread could
        // leave both waiting for ever. FLock is released before the disk is touched, so look-ups
        // do not wait for the writing.
        std::lock_guard<std::mutex> Guard(FLock);
        const auto It = FEntries.constFind(AEntry.FileId);
        if (It != FEntries.constEnd())
            Entry = It.value();
    }
    QString Why;
    try {
        if (!IsFileIdText(Entry.FileId)) {
            Why = QStringLiteral("its file id is not 32 hexadecimal digits");
        } else {
            const QString Base = FStateDir + "/" + Entry.FileId;
            int Error = 0;
            // The card goes first, and when it fails the .state is not tried. LoadShareState
            // starts from the cards, so a stop between the two writes leaves at worst a new card
            // with an older .state or none.
            if (!WriteFileReplacing(Base + ".card", TempPathOf(Base + ".card"), Bom + SignedCardText(Entry).toUtf8(),
                                    Error) ||
                !WriteFileReplacing(Base + ".state", TempPathOf(Base + ".state"), StateFileBytes(Entry), Error))
                Why = ErrnoText(Error);
        }
    } catch (const std::exception &E) {
        // Nothing is thrown on to the caller: a failed save shows up only as a line in the log.
        Why = QString::fromLocal8Bit(E.what());
    }
    if (!Why.isEmpty())
        Log("Shared files: could not save the state of " + Entry.FileName + ": " + Why);
}

// Rebuilds the catalogue from disk in local variables and puts it in place in one go under FLock.
// Runs in the constructor, so nothing is logged or downloaded here; the counts and the ids to
// resume wait for ResumeInterrupted.
void TFileShare::LoadShareState()
{
    const TDateTime Now = UtcNow();

    QHash<QString, QString> Gone;
    QString GoneText;
    if (ReadText(FStateDir + "/" + GoneListName, GoneListLimit, GoneText)) {
        for (const QString &Line : TextLines(GoneText)) {
            // A line is the id, a blank and the time. The time holds a blank of its own, so only
            // the first one separates.
            const qsizetype Blank = Line.indexOf(' ');
            if (Blank < 0)
                continue;
            const QString Time = Line.mid(Blank + 1);
            const TDateTime At = ParseUtcText(Time);
            // Ids past 180 days, or with an unreadable time, are left out here and disappear from
            // the file when WriteGoneList rewrites it below.
            if (At != 0 && Now - At < GoneKeptDays)
                Gone.insert(Line.left(Blank), Time);
        }
    }

    QHash<QString, TShareEntry> Entries;
    QStringList ResumeIds;
    int Purged = 0;
    const QDir StateDir(FStateDir);
    const QStringList Cards = StateDir.entryList({QStringLiteral("*.card")}, QDir::Files, QDir::Name);
    for (const QString &CardName : Cards) {
        try {
            const QString CardPath = StateDir.filePath(CardName);
            // Takes off the five characters of ".card".
            const QString StatePath = CardPath.chopped(5) + ".state";
            QString CardText;
            TShareEntry Entry;
            if (!ReadText(CardPath, StateFileLimit, CardText) || !ParseCard(CardText, Entry))
                continue;
            ApplyStateFile(StatePath, Entry);  // a card without its .state keeps the defaults
            if (Entry.Status == ssWithdrawn) {
                const TDateTime Withdrawn = ParseUtcText(Entry.WithdrawnUtc);
                // A file withdrawn on 1 March at 12:00 is cleared at the first start after 8 March
                // 12:00. Without a readable time the record is kept. Only the card and its state
                // are deleted here, not the copy at LocalPath; one in PublishedFiles then belongs
                // to no entry and goes in SweepPublishedDir.
                if (Withdrawn != 0 && Now - Withdrawn > ClearAfterDays) {
                    QFile::remove(CardPath);
                    QFile::remove(StatePath);
                    // The id must outlive its card, or the same card could come in again from
                    // another station. The time is that of the withdrawal, so the 180 days count
                    // from there and not from this clean-up.
                    Gone.insert(Entry.FileId, Entry.WithdrawnUtc);
                    ++Purged;
                    continue;
                }
            }
            if (Entry.Status == ssDownloading) {
                // No download can be running this early. The entry goes back to ssAvailable, the
                // status that ResumeInterrupted requires before it starts the download again.
                Entry.Status = ssAvailable;
                ResumeIds << Entry.FileId;
            }
            Entries.insert(Entry.FileId, Entry);
        } catch (const std::exception &) {
            // That card only is skipped.
        }
    }

    {
        std::lock_guard<std::mutex> Guard(FLock);
        FEntries = Entries;
        FGone = Gone;
        FResumeIds = ResumeIds;
    }
    // Called with FLock released, because it takes that lock itself.
    WriteGoneList();
    FPurgedAtStart = Purged;
    SweepPublishedDir();
}

void TFileShare::WriteGoneList()
{
    QHash<QString, QString> Gone;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        Gone = FGone;
    }
    const QString Path = FStateDir + "/" + GoneListName;
    std::lock_guard<std::mutex> SaveGuard(FSaveLock);
    if (Gone.isEmpty()) {
        // An empty list is stored as no file at all, which LoadShareState reads as empty.
        QFile::remove(Path);
        return;
    }
    // The order of a QHash is not fixed; sorting gives the same bytes for the same list.
    QStringList Ids = Gone.keys();
    Ids.sort();
    QByteArray Data = Bom;
    for (const QString &Id : Ids)
        Data += (Id + " " + Gone.value(Id) + "\r\n").toUtf8();
    int Error = 0;
    WriteFileReplacing(Path, TempPathOf(Path), Data, Error);  // a list not written is made at the next start
}

// Deletes what lies in PublishedFiles without an entry that still needs it, then clears LocalPath
// in the withdrawn entries whose copy is gone. Needs the loaded catalogue: with an empty one, Keep
// would be empty and every file would go.
void TFileShare::SweepPublishedDir()
{
    QSet<QString> Keep;
    QList<TShareEntry> SetAside;
    for (const TShareEntry &Entry : Snapshot()) {
        if (!IsInPublishedDir(Entry.LocalPath))
            continue;
        // A withdrawn entry does not protect its copy; it is put aside so that its path can be
        // cleared after the deletion.
        if (Entry.Status == ssWithdrawn)
            SetAside << Entry;
        else
            Keep.insert(FolderCanonicalPath(Entry.LocalPath));
    }

    const QDir Published(FPublishedDir);
    // Hidden and System bring in names with a leading dot and broken links as well. Subfolders are
    // not listed and stay.
    const QStringList Files = Published.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &Name : Files) {
        const QString Path = Published.filePath(Name);
        if (Keep.contains(FolderCanonicalPath(Path)))
            continue;
        if (QFile::remove(Path))
            ++FSweptAtStart;
    }

    for (TShareEntry Entry : SetAside) {
        // The copy could not be removed, so the path stays and the next start tries again.
        if (QFileInfo::exists(Entry.LocalPath))
            continue;
        {
            std::lock_guard<std::mutex> Guard(FLock);
            const auto It = FEntries.find(Entry.FileId);
            // The entry comes from a snapshot; it is changed only if the catalogue still has it
            // with the same path.
            if (It == FEntries.end() || It->LocalPath != Entry.LocalPath)
                continue;
            It->LocalPath.clear();
            Entry = It.value();
        }
        SaveShareState(Entry);
    }
}

// Finishes what LoadShareState left over. Local copies are checked before downloads start, so
// entries reset there are already in order. The counts are zeroed and the ids swapped out, so a
// second call neither reports nor resumes them again.
void TFileShare::ResumeInterrupted()
{
    if (FPurgedAtStart > 0) {
        Log(QString("Shared files: cleared away the records of %1 file(s) withdrawn more than %2 days ago "
                    "(downloaded copies are kept).")
                .arg(FPurgedAtStart)
                .arg(ClearAfterDays));
        FPurgedAtStart = 0;
    }
    CheckLocalCopies();
    if (FSweptAtStart > 0) {
        Log(QString("Shared files: removed %1 copy/copies from PublishedFiles that no longer belong to a file on "
                    "offer.")
                .arg(FSweptAtStart));
        FSweptAtStart = 0;
    }

    QStringList Ids;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        Ids.swap(FResumeIds);
    }
    for (const QString &Id : Ids) {
        TShareEntry Entry;
        // The entry may have been withdrawn or started by other means since it was loaded.
        if (!TryGetEntry(Id, Entry) || Entry.Status != ssAvailable)
            continue;
        Log("Shared file: carrying on with " + Entry.FileName + ", interrupted when Kelvor last closed.");
        StartDownload(Id);
    }
}

// Compares the catalogue with the disk in two passes. A file published here whose copy is missing
// can no longer be served and is withdrawn; a downloaded one merely loses its traces of the copy.
// An empty LocalPath counts as missing in the first pass but is passed over in the second.
void TFileShare::CheckLocalCopies()
{
    const QString MyGuid = FEngine.MyGuid();
    for (const TShareEntry &Entry : Snapshot()) {
        if (!Entry.IsPublisher(MyGuid) || Entry.Status != ssPublished)
            continue;
        if (!Entry.LocalPath.isEmpty() && QFileInfo(Entry.LocalPath).isFile())
            continue;
        Log("Shared file " + Entry.FileName + ": its copy in PublishedFiles is gone - withdrawn on all stations.");
        Withdraw(Entry.FileId);
    }

    // A new snapshot, since Withdraw may have changed entries in the pass above.
    for (const TShareEntry &Seen : Snapshot()) {
        if (Seen.IsPublisher(MyGuid) || Seen.LocalPath.isEmpty() ||
            (Seen.Status != ssComplete && Seen.Status != ssWithdrawn) || QFileInfo::exists(Seen.LocalPath))
            continue;
        TShareEntry Entry;
        {
            std::lock_guard<std::mutex> Guard(FLock);
            const auto It = FEntries.find(Seen.FileId);
            // The disk was looked at without the lock, so path and status are compared again
            // before anything is cleared; an entry that has moved on is left alone.
            if (It == FEntries.end() || It->LocalPath != Seen.LocalPath ||
                (It->Status != ssComplete && It->Status != ssWithdrawn))
                continue;
            // A withdrawn entry keeps its status, since only a complete one may be offered for
            // download again.
            if (It->Status == ssComplete)
                It->Status = ssAvailable;
            // Without a path, ShownInList no longer shows a withdrawn entry to anyone but its
            // publisher.
            It->LocalPath.clear();
            It->PieceHashes.clear();
            It->CompletedUtc.clear();
            It->Progress = 0;
            Entry = It.value();
        }
        SaveShareState(Entry);
        Log("Shared file " + Entry.FileName + ": the downloaded copy was deleted - it can be downloaded again.");
    }
}
