// The catalogue side of downloads: starting, stopping and reaping them, recording their
// progress, key, completion and failure in the entries, the count of cards not yet looked at,
// and the swarm activity of the station.

#include "share/UFileShare.h"

#include "net/UChatCore.h"
#include "share/UShareDownload.h"

#include <QSet>
#include <QThread>

#include <vector>

// Shutdown keeps a fixed order: the closing flag, the inventory sender, then the downloads. The
// download objects hold a reference to this object, so they have to be gone before its members are
// destroyed.
TFileShare::~TFileShare()
{
    // After this no log line reaches the main thread and received commands are taken idle.
    FClosing = true;
    FInventorySender.clear();
    FInventorySender.waitForDone();
    std::map<QString, std::unique_ptr<TShareDownload>> Downloads;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        // Every download is told to stop before the first one is freed, so their threads wind down
        // side by side and the waits below overlap instead of adding up.
        for (const auto &Item : FDownloads)
            Item.second->Abort();
        Downloads.swap(FDownloads);
    }
    // Freed without the lock: each waits for its thread, which may still call in here.
    Downloads.clear();
}

// Takes no lock itself: the caller holds FLock. The pointer is borrowed from the map, which stays
// the owner; null means there is no download object for this file.
TShareDownload *TFileShare::DownloadOf(const QString &AFileId) const
{
    const auto It = FDownloads.find(AFileId);
    return It == FDownloads.end() ? nullptr : It->second.get();
}

void TFileShare::ReapFinishedDownloads()
{
    // Declared outside the locked block, so the objects moved into it are destroyed after FLock is
    // released.
    std::vector<std::unique_ptr<TShareDownload>> Finished;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        for (auto It = FDownloads.begin(); It != FDownloads.end();) {
            // A finished download with ServeRefs above zero stays in the map and is left for a
            // later call to collect.
            if (It->second->Finished() && It->second->ServeRefs == 0) {
                Finished.push_back(std::move(It->second));
                // The erase hands back the next position; stepping on from the erased iterator
                // would be undefined.
                It = FDownloads.erase(It);
            } else {
                ++It;
            }
        }
    }
    // Their threads have ended: freeing them waits for nothing.
}

void TFileShare::StartDownload(const QString &AFileId)
{
    // An ended download may still sit in the map under its id. Without this step the count check
    // below would find it and a retry of a failed file would do nothing.
    ReapFinishedDownloads();
    QString Name;
    bool Off = false;
    {
        // The checks, the new status and the download in one hold: a withdrawal arriving
        // meanwhile is never overwritten.
        std::lock_guard<std::mutex> Guard(FLock);
        if (FDownloads.count(AFileId) != 0)
            return;
        const auto It = FEntries.find(AFileId);
        // Other statuses, such as complete, withdrawn or published, are left as they are, without
        // a log line.
        if (It == FEntries.end() || (It->Status != ssAvailable && It->Status != ssFailed))
            return;
        Name = It->FileName;
        // With sharing off the entry keeps its status and note, so the file can still be fetched
        // later; only the log tells why nothing happened.
        Off = SharingOff();
        if (!Off) {
            It->Status = ssDownloading;
            It->Progress = 0;
            It->Note.clear();
            // The constructor runs with FLock held. The mutex is not recursive, so the constructor
            // must not call a method that takes it on this thread.
            FDownloads[AFileId] = std::make_unique<TShareDownload>(*this, FEngine, AFileId);
        }
    }
    if (Off)
        Log(QStringLiteral("Shared file ") + Name + QStringLiteral(" not fetched: file sharing is off on this station (")
            + QStringLiteral("BGAN satellite link, Settings > Network") + QStringLiteral(")."));
    else
        Log(QStringLiteral("Shared file: fetching ") + Name + QStringLiteral(" from the stations that have it..."));
}

// Only asks the download to stop. The entry's status is not touched here, and the object stays in
// the map until it is reaped.
void TFileShare::CancelDownload(const QString &AFileId)
{
    std::lock_guard<std::mutex> Guard(FLock);
    if (TShareDownload *Download = DownloadOf(AFileId))
        Download->Abort();
}

void TFileShare::CancelAllDownloads()
{
    std::lock_guard<std::mutex> Guard(FLock);
    for (const auto &Item : FDownloads)
        Item.second->Abort();
}

int TFileShare::UnseenFiles(QString &ANewestName) const
{
    std::lock_guard<std::mutex> Guard(FLock);
    // Name and count are read in one hold, so they belong to the same moment.
    ANewestName = FUnseenName;
    return FUnseenCount;
}

void TFileShare::ClearUnseen()
{
    std::lock_guard<std::mutex> Guard(FLock);
    FUnseenCount = 0;
    FUnseenName.clear();
}

// Downloads are counted by entry status but sources by running objects, so the two can disagree
// briefly around a start or an end.
void TFileShare::SwarmStatus(int &ADownloads, int &ASources, int &AUploads, qint64 &ADownBytes,
                             qint64 &AUpBytes) const
{
    ADownloads = 0;
    std::vector<TShareDownload *> Downloads;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        for (const TShareEntry &Entry : FEntries)
            if (Entry.Status == ssDownloading)
                ++ADownloads;
        for (const auto &Item : FDownloads)
            Downloads.push_back(Item.second.get());
    }
    // The objects stay alive: only the main thread, which is here, removes them.
    QSet<QString> Stations;
    // A station feeding several downloads counts once, whatever the case of its GUID: sources {A,
    // B} and {b, C} give 3 stations.
    for (TShareDownload *Download : Downloads)
        if (!Download->Finished())
            for (const QString &Guid : Download->SourceGuids())
                Stations.insert(Guid.toUpper());
    ASources = int(Stations.size());
    AUploads = FServing.load();
    ADownBytes = FDownBytes.load();
    AUpBytes = FUpBytes.load();
}

// Looks at the running objects rather than the entry statuses, and answers without the lock when a
// file is being served.
bool TFileShare::SwarmActive() const
{
    if (FServing.load() > 0)
        return true;
    std::lock_guard<std::mutex> Guard(FLock);
    for (const auto &Item : FDownloads)
        if (!Item.second->Finished())
            return true;
    return false;
}

// Changes memory only, with no save, so frequent reports cost no disk write. A report for an entry
// that is gone is dropped.
void TFileShare::UpdateProgress(const QString &AFileId, int AProgress, int ASources)
{
    std::lock_guard<std::mutex> Guard(FLock);
    const auto It = FEntries.find(AFileId);
    if (It == FEntries.end())
        return;
    It->Progress = AProgress;
    It->Sources = ASources;
}

void TFileShare::StoreKeyAndHashes(const QString &AFileId, const QString &AFileKey, const QString &APieceHashes)
{
    TShareEntry Entry;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        const auto It = FEntries.find(AFileId);
        if (It == FEntries.end())
            return;
        It->FileKey = AFileKey;
        It->PieceHashes = APieceHashes;
        // The copy lets the save below run without the lock and still write one consistent state
        // of the entry.
        Entry = *It;
    }
    // From here a running download is on disk as ssDownloading and resumes after a restart.
    SaveShareState(Entry);
}

void TFileShare::DownloadComplete(const QString &AFileId, const QString &ALocalPath, const QString &AFileKey,
                                  const QString &APieceHashes)
{
    TShareEntry Entry;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        const auto It = FEntries.find(AFileId);
        if (It == FEntries.end())
            return;
        It->LocalPath = ALocalPath;
        It->FileKey = AFileKey;
        It->PieceHashes = APieceHashes;
        It->CompletedUtc = UtcNowText();
        It->Sources = 0;
        It->Progress = 100;
        It->Note.clear();
        // A withdrawal can arrive while the last pieces come in. The finished file then keeps its
        // path, but the entry ends as withdrawn instead of complete.
        It->Status = It->WithdrawSig.isEmpty() ? ssComplete : ssWithdrawn;
        Entry = *It;
    }
    SaveShareState(Entry);
    Log(QStringLiteral("Shared file downloaded and checked: %1 -> %2").arg(Entry.FileName, ALocalPath));
    DownloadDone(Entry.FileName, ALocalPath, Entry.PublisherName);
}

void TFileShare::DownloadFailed(const QString &AFileId, const QString &AReason)
{
    TShareEntry Entry;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        const auto It = FEntries.find(AFileId);
        if (It == FEntries.end())
            return;
        // Only a running download turns into a failed one: an entry withdrawn meanwhile stays
        // withdrawn and just receives the note.
        if (It->Status == ssDownloading)
            It->Status = ssFailed;
        It->Note = AReason;
        Entry = *It;
    }
    SaveShareState(Entry);
    Log(QStringLiteral("Shared file %1: %2").arg(Entry.FileName, AReason));
}

void TFileShare::DownloadDone(const QString &AFileName, const QString &APath, const QString &AFromName)
{
    if (FClosing.load() || !OnDownloadDone)
        return;
    // The handler runs later in the thread this object lives in, with its own copies of the
    // strings. Closing may begin between queueing and running, hence the second check inside; Qt
    // drops the call if this object is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, AFileName, APath, AFromName] {
            if (!FClosing.load() && OnDownloadDone)
                OnDownloadDone(AFileName, APath, AFromName);
        },
        Qt::QueuedConnection);
}

// Two passes set the order: the publisher first, then other stations in the audience, and this
// station in neither. With peers X, P (the publisher) and Y (outside the audience), the result is
// P, X.
QList<TPeerInfo> TFileShare::SourceCandidates(const TShareEntry &AEntry) const
{
    QList<TPeerInfo> Peers;
    FEngine.GetPeers(Peers);
    const QString Me = FEngine.MyGuid();
    QList<TPeerInfo> Result;
    for (const TPeerInfo &Peer : Peers)
        if (AEntry.IsPublisher(Peer.Guid) && Peer.Guid.compare(Me, Qt::CaseInsensitive) != 0)
            Result << Peer;
    for (const TPeerInfo &Peer : Peers)
        if (!AEntry.IsPublisher(Peer.Guid) && Peer.Guid.compare(Me, Qt::CaseInsensitive) != 0
            && InAudience(AEntry, Peer.Guid))
            Result << Peer;
    return Result;
}
