/*
 * Checks how a file share loads its catalogue from disk, tidies it at the start and writes changes
 * back. The loading tests lay out card and state files in the FileShare folder, call MakeShare to
 * build a share over them, then compare its entries, its log lines and the bytes left on disk. The
 * order matters: files must be in place before MakeShare, and where ages count the clock must be
 * set before it too, since old withdrawals are cleared during that call. ResumeInterrupted then
 * does the work left for after the start, and CheckLocalCopies looks for deleted copies. The last
 * two tests call the time functions and the entry rules directly, without files.
 */
#include "share/UFileShare.h"

#include "tests/share/ShareTestKit.h"
#include "tests/share/ShareStateFiles.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// A publisher other than ShareMyGuid, which CardEntry uses by default. Cards under this id stand
// for files offered by another station, so their copies count as downloads and not as own offers.
const QString FileShareStateOtherGuid = QStringLiteral("{0B0B0000-0000-4000-8000-0000000000B2}");
// The fixed moment that Now() and HoursAgo() count from. SetClock gives the share the same moment,
// so ages such as 6 or 8 days come out the same on every run.
const QString NowText = QStringLiteral("2025-03-10 12:00:00");

// A file that cannot be opened gives a marker instead of empty bytes, so a comparison can tell a
// missing file from an empty one.
QByteArray ReadAll(const QString &APath)
{
    QFile In(APath);
    if (!In.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return In.readAll();
}

// A card whose id fits its fields; AMark tells the cards of one test apart.
TShareEntry CardEntry(int AMark, const QString &AName, const QString &APublisher = ShareMyGuid)
{
    TShareEntry Entry;
    Entry.FileName = AName;
    // 100000 bytes in pieces of 65536 make one full piece and a shorter second one, hence the
    // PieceCount of 2. Change one of the three and the card may no longer fit together and be
    // skipped at load.
    Entry.Size = 100000;
    Entry.PieceSize = SharePieceSize;
    Entry.PieceCount = 2;
    // Pads the mark with zeros to the 64 digits of a hash: mark 1 becomes 63 zeros and a 1. Two
    // marks therefore give two hashes, and so two ids.
    Entry.FileHash = QString("%1").arg(AMark, 64, 10, QChar('0'));
    Entry.PiecesRoot = QString(64, 'c');
    Entry.PublisherGuid = APublisher;
    Entry.PublisherName = QStringLiteral("Publisher");
    Entry.PublishedUtc = QStringLiteral("2025-03-01 08:30:15");
    Entry.Everyone = true;
    Entry.Signature = QStringLiteral("c2ln");
    // Must come last, because the id is worked out from the publisher, the hash and the publishing
    // time set above. A test that changes one of these afterwards has a card whose id no longer
    // fits.
    Entry.FileId = ShareFileId(Entry.PublisherGuid, Entry.FileHash, Entry.PublishedUtc);
    return Entry;
}

}  // namespace

// Names the files of an entry the way the share does, by its id with .card or .state, and adds
// helpers to place them before a start and to read entries back after it.
class ShareStateTest : public ShareTest
{
protected:
    QString StateDir() const { return DataDir() + "/FileShare"; }
    QString CardPath(const QString &AId) const { return StateDir() + "/" + AId + ".card"; }
    QString StatePath(const QString &AId) const { return StateDir() + "/" + AId + ".state"; }

    // The card's file and, unless AState is null, its state file, as a station left them.
    void Store(const TShareEntry &AEntry, const QByteArray &AState = QByteArray())
    {
        TouchFile(CardPath(AEntry.FileId), Bom + SignedCardText(AEntry).toUtf8());
        // Null and empty differ here: QByteArray() leaves the state file out altogether, while an
        // empty but non-null array would write an empty file.
        if (!AState.isNull())
            TouchFile(StatePath(AEntry.FileId), AState);
    }

    // Returns the path so that the call can stand inside StateBytes. The content is four bytes
    // whatever size the card gives, so these tests rely on a copy being judged by its presence,
    // not its length.
    QString MakeFile(const QString &APath)
    {
        TouchFile(APath, "copy");
        return APath;
    }

    // Uses EXPECT because the ASSERT macros only work in functions returning void. After a miss
    // the test goes on with a default entry, so later checks on it may fail as well.
    TShareEntry Entry(const QString &AId)
    {
        TShareEntry Out;
        EXPECT_TRUE(FShare->TryGetEntry(AId, Out)) << AId.toStdString();
        return Out;
    }

    TDateTime Now() const { return ParseUtcText(NowText); }
    // Times are counted in days, so hours are divided by 24: HoursAgo(6) is Now() - 0.25. It
    // counts from NowText even after a test has moved the share's clock.
    QString HoursAgo(double AHours) const { return UtcText(Now() - AHours / 24.0); }
};

// Pins the format of both files. Stations already hold files like these, so a change that breaks
// this test also changes how existing catalogues are read or written.
TEST_F(ShareStateTest, GoldenFilesReadAndWrittenByteForByte)
{
    SetClock(Now());
    // The card's lines end in LF with none after the signature, whereas the state file below uses
    // CRLF throughout. Both begin with a BOM, and the byte comparison further down covers all of
    // this.
    const QByteArray Card = Bom + QByteArray("kelvor-share-card=1\n"
                                             "id=b5ace7a2c56c3d460e33760b9131ed15\n"
                                             "name=TWFwIMOpLnBkZg==\n"
                                             "desc=\n"
                                             "size=100000\n"
                                             "piecesize=65536\n"
                                             "pieces=2\n"
                                             "filehash=abababababababababababababababababababababababababababababababab\n"
                                             "piecesroot=cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd\n"
                                             "publisher={5A4E0000-0000-4000-8000-000000000001}\n"
                                             "publishername=TWU=\n"
                                             "published=2025-03-01 08:30:15\n"
                                             "everyone=1\n"
                                             "groups=\n"
                                             "clients=\n"
                                             "signature=c2lnbmF0dXJl");
    const QString Id = QStringLiteral("b5ace7a2c56c3d460e33760b9131ed15");
    // Withdrawn yesterday, its copy in PublishedFiles gone since: the start clears the path and
    // writes both files anew.
    const QString Gone = FShare->PublishedDir() + "/gone.bin";
    // %1 takes the local path, so the same text serves as the input with a path, as the expected
    // output with an empty one, and as the input of the second load.
    const QString StateText = "status=4\r\nlocalpath=%1\r\nfilekey=S2V5\r\npiecehashes=UGll\r\n"
                              "withdrawnutc=2025-03-09 12:00:00\r\nwithdrawsig=U2ln\r\n"
                              "completedutc=2025-03-08 01:02:03\r\nhidden=1\r\n";
    TouchFile(CardPath(Id), Card);
    TouchFile(StatePath(Id), Bom + StateText.arg(Gone).toUtf8());
    MakeShare();

    const TShareEntry Loaded = Entry(Id);
    EXPECT_EQ(Loaded.FileName, QStringLiteral("Map é.pdf"));
    EXPECT_EQ(Loaded.Description, QString());
    EXPECT_EQ(Loaded.Size, 100000);
    EXPECT_TRUE(Loaded.Everyone);
    EXPECT_EQ(Loaded.Signature, "c2lnbmF0dXJl");
    EXPECT_EQ(Loaded.Status, ssWithdrawn);
    EXPECT_EQ(Loaded.LocalPath, QString());
    EXPECT_EQ(Loaded.FileKey, "S2V5");
    EXPECT_EQ(Loaded.PieceHashes, "UGll");
    EXPECT_EQ(Loaded.WithdrawnUtc, "2025-03-09 12:00:00");
    EXPECT_EQ(Loaded.WithdrawSig, "U2ln");
    EXPECT_EQ(Loaded.CompletedUtc, "2025-03-08 01:02:03");
    EXPECT_TRUE(Loaded.Hidden);

    EXPECT_EQ(ReadAll(CardPath(Id)), Card);
    EXPECT_EQ(ReadAll(StatePath(Id)), Bom + StateText.arg(QString()).toUtf8());
    // Saving goes through temporary files ending in .new; none may be left once the save is done.
    EXPECT_FALSE(QFileInfo::exists(CardPath(Id) + ".new"));
    EXPECT_FALSE(QFileInfo::exists(StatePath(Id) + ".new"));

    // What was written loads again as it was, its local path read back as it stands.
    const QString Copy = MakeFile(FDir.filePath("Map é.pdf"));
    TouchFile(StatePath(Id), Bom + StateText.arg(Copy).toUtf8());
    MakeShare();
    EXPECT_EQ(Entry(Id).LocalPath, Copy);
}

// Numbers outside the known range go to its nearer end: 9 loads as ssFailed (5) and -3 as
// ssAvailable (0). Text that is no number also gives ssAvailable, key names match in either case,
// and the first of two equal keys wins.
TEST_F(ShareStateTest, StatusValuesAsTheyLoad)
{
    struct TCase
    {
        const char *What;
        QByteArray State;
        TShareStatus Want;
    };
    const TCase Cases[] = {
        {"no state file", QByteArray(), ssAvailable},
        {"status 2", StateBytes(2), ssComplete},
        {"status 5", StateBytes(5), ssFailed},
        {"status 9", StateBytes(9), ssFailed},
        {"status -3", StateBytes(-3), ssAvailable},
        {"a status that is no number", QByteArray("status=abc\r\nhidden=yes\r\n"), ssAvailable},
        {"names in capitals, no BOM, LF only", QByteArray("STATUS=3\nLocalPath=/x\n"), ssPublished},
        {"the first of two status lines", QByteArray("status=2\r\nstatus=5\r\n"), ssComplete},
    };
    QStringList Ids;
    int Mark = 0;
    for (const TCase &Case : Cases) {
        const TShareEntry Card = CardEntry(++Mark, Case.What);
        Store(Card, Case.State);
        Ids << Card.FileId;
    }
    // Skipped at load with its state: an invalid card, and a card with a made-up id.
    TShareEntry Invalid = CardEntry(++Mark, "invalid");
    // Two pieces are enough for 100000 bytes, so a count of 3 contradicts the size and the card is
    // refused.
    Invalid.PieceCount = 3;
    Store(Invalid, StateBytes(3));
    TShareEntry Renamed = CardEntry(++Mark, "renamed");
    Renamed.FileId = "../../x";
    // Written by hand under a plain name, because Store would build the path from the id and
    // "../../x" would lead out of the state folder.
    TouchFile(StateDir() + "/renamed.card", SignedCardText(Renamed).toUtf8());
    MakeShare();

    // Only the cards of the table may be there; the two bad ones must not add to the count.
    EXPECT_EQ(FShare->Snapshot().size(), std::size(Cases));
    for (int I = 0; I < int(std::size(Cases)); ++I) {
        SCOPED_TRACE(Cases[I].What);
        const TShareEntry Loaded = Entry(Ids[I]);
        EXPECT_EQ(Loaded.Status, Cases[I].Want);
        EXPECT_FALSE(Loaded.Hidden);
    }
    EXPECT_EQ(Entry(Ids[0]).LocalPath, QString());
    EXPECT_EQ(Entry(Ids[6]).LocalPath, "/x");
}

// Withdrawn records stay for 7 days and are then deleted, leaving id and withdrawal time in
// withdrawn.lst, where they stay for 180 days. The ages used lie just either side of these limits:
// 8 and 6 days, 181 and 179 days.
TEST_F(ShareStateTest, OldWithdrawalsAreClearedAndRemembered)
{
    SetClock(Now());
    const TShareEntry Old = CardEntry(1, "old.txt", FileShareStateOtherGuid);
    const TShareEntry Recent = CardEntry(2, "recent.txt", FileShareStateOtherGuid);
    Store(Old, StateBytes(ssWithdrawn, MakeFile(FDir.filePath("old.txt")), HoursAgo(8 * 24)));
    Store(Recent, StateBytes(ssWithdrawn, MakeFile(FDir.filePath("recent.txt")), HoursAgo(6 * 24)));
    const QString Kept179 = QString(32, '0');
    // Of these four lines only the one of 179 days may survive: the first is too old, the third
    // has no blank between id and time, and the last has a time that cannot be read.
    TouchFile(StateDir() + "/withdrawn.lst", Bom + QString(QString(32, 'a') + " " + HoursAgo(181 * 24) + "\r\n" +
                                                          Kept179 + " " + HoursAgo(179 * 24) + "\r\n" +
                                                          "noblank\r\n" + QString(32, 'b') + " not a time\r\n")
                                                          .toUtf8());
    MakeShare();

    EXPECT_FALSE(QFileInfo::exists(CardPath(Old.FileId)));
    EXPECT_FALSE(QFileInfo::exists(StatePath(Old.FileId)));
    TShareEntry Dummy;
    EXPECT_FALSE(FShare->TryGetEntry(Old.FileId, Dummy));
    EXPECT_TRUE(QFileInfo::exists(FDir.filePath("old.txt")));  // downloaded copies are kept
    EXPECT_EQ(Entry(Recent.FileId).Status, ssWithdrawn);
    // The newly cleared id follows the line that was kept. It carries the time of the withdrawal,
    // 8 days ago, not the time of the clearing, so its 180 days run from the withdrawal.
    EXPECT_EQ(ReadAll(StateDir() + "/withdrawn.lst"),
              Bom + QString(Kept179 + " " + HoursAgo(179 * 24) + "\r\n" + Old.FileId + " " + HoursAgo(8 * 24) +
                            "\r\n")
                        .toUtf8());

    const QString Line = QStringLiteral("Shared files: cleared away the records of 1 file(s) withdrawn more than 7 "
                                        "days ago (downloaded copies are kept).");
    // Clearing happens during MakeShare but is reported by the first ResumeInterrupted. The second
    // call checks that the line is not repeated.
    EXPECT_FALSE(Logged(Line));
    FShare->ResumeInterrupted();
    FShare->ResumeInterrupted();
    EXPECT_EQ(Logs().count(Line), 1);

    // 180 days on, the list has nothing left and goes.
    ASSERT_TRUE(QFile::remove(CardPath(Recent.FileId)));
    // The two remaining lines are now 361 and 190 days old, both past the limit, and an empty list
    // is deleted rather than written.
    SetClock(Now() + 182);
    MakeShare();
    EXPECT_FALSE(QFileInfo::exists(StateDir() + "/withdrawn.lst"));
}

// Only the copy of a file still on offer may stay in PublishedFiles. The four removed are the
// withdrawn copy, stray.txt, the hidden file and KEPT.BIN; folders are left alone.
TEST_F(ShareStateTest, StrayCopiesInPublishedFilesAreSwept)
{
    SetClock(Now());
    const QString Published = FShare->PublishedDir();
    TShareEntry Offer = CardEntry(1, "kept.bin");
    Store(Offer, StateBytes(ssPublished, MakeFile(Published + "/kept.bin")));
    TShareEntry Withdrawn = CardEntry(2, "withdrawn.bin");
    Store(Withdrawn, StateBytes(ssWithdrawn, MakeFile(Published + "/withdrawn.bin"), "2025-03-09 12:00:00"));
    MakeFile(Published + "/stray.txt");
    MakeFile(Published + "/.hidden stray");
    // Needs a file system that tells upper from lower case; elsewhere this would be the same file
    // as kept.bin.
    MakeFile(Published + "/KEPT.BIN");  // names compare exactly
    ASSERT_TRUE(QDir(Published).mkdir("a folder"));
    MakeShare();

    EXPECT_EQ(QDir(Published).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList({"a folder", "kept.bin"}));
    EXPECT_EQ(Entry(Withdrawn.FileId).LocalPath, QString());  // its copy went with the sweep
    FShare->ResumeInterrupted();
    EXPECT_TRUE(Logged("Shared files: removed 4 copy/copies from PublishedFiles that no longer belong to a file on "
                       "offer."));
    EXPECT_EQ(Entry(Offer.FileId).Status, ssPublished);

    // Nothing stray at the next start: no line.
    FLog.clear();
    MakeShare();
    FShare->ResumeInterrupted();
    EXPECT_TRUE(Logs().filter("removed").isEmpty());
}

// A download cut off by closing loads as ssAvailable, but the share remembers it and
// ResumeInterrupted starts it again. An entry that was merely available is not started.
TEST_F(ShareStateTest, InterruptedDownloadIsTakenUpAgain)
{
    const TShareEntry Running = CardEntry(1, "running.iso", FileShareStateOtherGuid);
    const TShareEntry Idle = CardEntry(2, "idle.iso", FileShareStateOtherGuid);
    Store(Running, StateBytes(ssDownloading));
    Store(Idle, StateBytes(ssAvailable));
    MakeShare();

    EXPECT_EQ(Entry(Running.FileId).Status, ssAvailable);
    FShare->ResumeInterrupted();
    EXPECT_EQ(Logs(), QStringList({"Shared file: carrying on with running.iso, interrupted when Kelvor last closed.",
                                   "Shared file: fetching running.iso from the stations that have it..."}));
    EXPECT_EQ(Entry(Running.FileId).Status, ssDownloading);  // started again
    EXPECT_EQ(Entry(Idle.FileId).Status, ssAvailable);
    EXPECT_EQ(ReadAll(StatePath(Running.FileId)), StateBytes(ssDownloading));  // not rewritten by the load

    // Taken once: a second call starts nothing more.
    FLog.clear();
    FShare->ResumeInterrupted();
    EXPECT_TRUE(Logs().isEmpty());
}

// Losing a finished copy puts the entry back to ssAvailable and clears path, piece hashes and
// completion time, but keeps the file key. A withdrawn entry loses only its path and stays
// withdrawn.
TEST_F(ShareStateTest, DeletedDownloadedCopiesAreNoticed)
{
    SetClock(Now());
    const TShareEntry Done = CardEntry(1, "done.pdf", FileShareStateOtherGuid);
    const TShareEntry Gone = CardEntry(2, "withdrawn.pdf", FileShareStateOtherGuid);
    const TShareEntry Still = CardEntry(3, "still.pdf", FileShareStateOtherGuid);
    const QString DonePath = MakeFile(FDir.filePath("done.pdf"));
    const QString GonePath = MakeFile(FDir.filePath("withdrawn.pdf"));
    Store(Done, StateBytes(ssComplete, DonePath, QString(), HoursAgo(1)));
    Store(Gone, StateBytes(ssWithdrawn, GonePath, HoursAgo(1), HoursAgo(2)));
    Store(Still, StateBytes(ssComplete, MakeFile(FDir.filePath("still.pdf")), QString(), HoursAgo(1)));
    MakeShare();
    // Deleted after the load, so it is CheckLocalCopies that has to notice.
    ASSERT_TRUE(QFile::remove(DonePath));
    ASSERT_TRUE(QFile::remove(GonePath));

    FShare->CheckLocalCopies();
    const TShareEntry After = Entry(Done.FileId);
    EXPECT_EQ(After.Status, ssAvailable);
    EXPECT_EQ(After.LocalPath, QString());
    EXPECT_EQ(After.PieceHashes, QString());
    EXPECT_EQ(After.CompletedUtc, QString());
    EXPECT_EQ(After.FileKey, "S2V5");
    EXPECT_EQ(Entry(Gone.FileId).Status, ssWithdrawn);
    EXPECT_EQ(Entry(Gone.FileId).LocalPath, QString());
    EXPECT_EQ(Entry(Still.FileId).Status, ssComplete);
    QStringList Lines = Logs();
    Lines.sort();  // the catalogue has no fixed order
    EXPECT_EQ(Lines, QStringList({"Shared file done.pdf: the downloaded copy was deleted - it can be downloaded again.",
                                  "Shared file withdrawn.pdf: the downloaded copy was deleted - it can be downloaded "
                                  "again."}));
    // The change must reach the disk as well, or the next start would load the entry as complete
    // again.
    EXPECT_EQ(ReadAll(StatePath(Done.FileId)),
              Bom + QByteArray("status=0\r\nlocalpath=\r\nfilekey=S2V5\r\npiecehashes=\r\nwithdrawnutc=\r\n"
                               "withdrawsig=\r\ncompletedutc=\r\nhidden=0\r\n"));

    FLog.clear();
    FShare->CheckLocalCopies();  // once only
    EXPECT_TRUE(Logs().isEmpty());
}

// The load leaves the offer published although its copy is gone; ResumeInterrupted withdraws it.
// The withdrawal is signed over id and time, so the check needs the very WithdrawnUtc stored in
// the entry.
TEST_F(ShareStateTest, OwnOfferWhoseCopyWasDeletedIsWithdrawnAtStart)
{
    const TShareEntry Offer = CardEntry(1, "offer.bin");
    const QString Copy = MakeFile(FShare->PublishedDir() + "/offer.bin");
    Store(Offer, StateBytes(ssPublished, Copy));
    ASSERT_TRUE(QFile::remove(Copy));
    MakeShare();
    EXPECT_EQ(Entry(Offer.FileId).Status, ssPublished);

    FShare->ResumeInterrupted();
    EXPECT_TRUE(Logged("Shared file offer.bin: its copy in PublishedFiles is gone - withdrawn on all stations."));
    const TShareEntry After = Entry(Offer.FileId);
    EXPECT_EQ(After.Status, ssWithdrawn);
    EXPECT_TRUE(VerifyWithdrawal(ShareMyGuid, After.FileId, After.WithdrawnUtc, After.WithdrawSig));
}

TEST_F(ShareStateTest, StateThatCannotBeWrittenIsLoggedAndKeptInMemory)
{
    const TShareEntry Done = CardEntry(1, "done.pdf", FileShareStateOtherGuid);
    const QString DonePath = MakeFile(FDir.filePath("done.pdf"));
    Store(Done, StateBytes(ssComplete, DonePath));
    MakeShare();
    ASSERT_TRUE(QFile::remove(StatePath(Done.FileId)));
    // A folder of that name makes the save fail with the system's own message, which the expected
    // log line quotes in its POSIX wording.
    ASSERT_TRUE(QDir().mkdir(StatePath(Done.FileId)));  // a folder where the file belongs
    ASSERT_TRUE(QFile::remove(DonePath));

    FShare->CheckLocalCopies();
    EXPECT_TRUE(Logged("Shared files: could not save the state of done.pdf: Is a directory"));
    // A failed save does not undo the change: the running share goes by what it found, even though
    // the disk does not show it.
    EXPECT_EQ(Entry(Done.FileId).Status, ssAvailable);
}

TEST_F(ShareStateTest, WritersOfOneEntryTakeTurns)
{
    SetClock(Now());
    const TShareEntry Gone = CardEntry(1, "gone.pdf", FileShareStateOtherGuid);
    Store(Gone, StateBytes(ssWithdrawn, QString(), HoursAgo(1)));
    MakeShare();

    // Each call saves the same two files; writers that overlapped would trip over each
    // other's temporary files and log a failure.
    std::vector<std::thread> Threads;
    for (int T = 0; T < 8; ++T)
        Threads.emplace_back([this, &Gone] {
            for (int I = 0; I < 40; ++I)
                FShare->HideFromList(Gone.FileId);
        });
    for (std::thread &Thread : Threads)
        Thread.join();
    EXPECT_TRUE(Logs().filter("could not save").isEmpty()) << Logs().join("\n").toStdString();
    // Loads from disk once more, so the last two checks prove that the files themselves came
    // through whole and not just the entry in memory.
    MakeShare();
    EXPECT_TRUE(Entry(Gone.FileId).Hidden);
    EXPECT_EQ(Entry(Gone.FileId).Status, ssWithdrawn);
}

TEST_F(ShareStateTest, LinesFromOtherThreadsArriveQueuedAndNotAfterClose)
{
    const TShareEntry Done = CardEntry(1, "done.pdf", FileShareStateOtherGuid);
    const QString DonePath = MakeFile(FDir.filePath("done.pdf"));
    Store(Done, StateBytes(ssComplete, DonePath));
    // Shares its copy with the first entry, so deleting one file yields two log lines.
    Store(CardEntry(2, "second.pdf", FileShareStateOtherGuid), StateBytes(ssComplete, DonePath));
    MakeShare();
    ASSERT_TRUE(QFile::remove(DonePath));

    // Joining first means that the check has finished and its lines are queued before FLog is
    // looked at.
    std::thread([this] { FShare->CheckLocalCopies(); }).join();
    {
        QMutexLocker Guard(&FLogLock);
        EXPECT_TRUE(FLog.isEmpty());  // queued, not called on the other thread
    }
    // The queued lines have been delivered by the time Logs() returns, on the test's own thread.
    EXPECT_EQ(Logs().size(), 2);

    FLog.clear();
    // The first two entries became ssAvailable above and have nothing more to report. This third
    // one, whose copy is already gone, gives the other thread a fresh line to queue.
    Store(CardEntry(3, "third.pdf", FileShareStateOtherGuid), StateBytes(ssComplete, DonePath));
    MakeShare();
    std::thread([this] { FShare->CheckLocalCopies(); }).join();
    FShare.reset();  // the queued line dies with the share
    EXPECT_TRUE(Logs().isEmpty());
}

TEST_F(ShareStateTest, FolderThatCannotBeMadeFailsConstruction)
{
    // With a plain file at this path, the PublishedFiles folder cannot be made beneath it, and the
    // constructor must throw, naming both the path and the system's reason.
    TouchFile(FDir.filePath("blocked"), "a file, not a folder");
    try {
        TFileShare Share(*FEngine, FDir.filePath("blocked"));
        FAIL() << "constructed over a file";
    } catch (const std::runtime_error &E) {
        const QString What = QString::fromLocal8Bit(E.what());
        EXPECT_TRUE(What.contains("blocked/PublishedFiles")) << E.what();
        EXPECT_TRUE(What.contains("Not a directory")) << E.what();
    }
}

// Texts are cut to the whole second, not rounded, and parsing accepts one exact form. Anything
// else gives 0, including a day that does not exist, a T between date and time, and hour 24.
TEST_F(ShareStateTest, TimeTexts)
{
    SetClock(Now() + 1.5 / 86400.0);  // half a second past a whole one: the text keeps the second
    EXPECT_EQ(UtcNowText(), "2025-03-10 12:00:01");
    // The tolerance is in days; 1e-9 is just under a tenth of a millisecond.
    EXPECT_NEAR(UtcNow(), Now() + 1.5 / 86400.0, 1e-9);
    EXPECT_EQ(UtcText(Now()), NowText);
    EXPECT_EQ(UtcText(ParseUtcText("2024-02-29 23:59:59")), "2024-02-29 23:59:59");
    // Day 0 is 1899-12-30, so one day and six hours later is 1 + 6/24 = 1.25.
    EXPECT_DOUBLE_EQ(ParseUtcText("1899-12-31 06:00:00"), 1.25);
    for (const char *Bad : {"", "2025-02-30 10:00:00", "2025-03-10T12:00:00", "2025/03/10 12:00:00",
                            "2025-03-10 24:00:00", "10-03-2025 12:00:00", "soon"})
        EXPECT_EQ(ParseUtcText(Bad), 0) << Bad;
}

// A published file is served without a time limit, a completed one only until its pass-on hours
// have run out, counted from CompletedUtc; with no readable time it is not served. Entries that
// are not withdrawn stay listed. A withdrawn one shows for a limited time, and only to its
// publisher or where a copy exists, unless it is hidden.
TEST_F(ShareStateTest, ServingAndListingRules)
{
    SetClock(Now());
    struct TCase
    {
        const char *What;
        TShareStatus Status;
        QString Time;  // CompletedUtc for ssComplete, WithdrawnUtc for ssWithdrawn
        int PassOn;
        bool Hidden;
        QString LocalPath;
        QString Viewer;
        bool Serves;
        bool Shown;
    };
    const QString Other = FileShareStateOtherGuid;
    const QString Me = ShareMyGuid.toLower();  // the publisher, in other case
    // With pass-on 0 a withdrawn row still shows after 30 minutes but not after 2 hours, so the
    // listing time does not shrink to nothing with the setting. With 4 hours it shows after 3 and
    // is gone after 5. A withdrawal time that cannot be read keeps the row listed.
    const TCase Cases[] = {
        {"published", ssPublished, QString(), 0, false, "/p", Other, true, true},
        {"completed 3 h ago, 4 h pass-on", ssComplete, HoursAgo(3), 4, false, "/c", Other, true, true},
        {"completed 5 h ago, 4 h pass-on", ssComplete, HoursAgo(5), 4, false, "/c", Other, false, true},
        {"completed just now, pass-on 0", ssComplete, HoursAgo(0.01), 0, false, "/c", Other, false, true},
        {"completed, no time", ssComplete, QString(), 4, false, "/c", Other, false, true},
        {"completed, bad time", ssComplete, "yesterday", 4, false, "/c", Other, false, true},
        {"available", ssAvailable, QString(), 4, false, QString(), Other, false, true},
        {"downloading", ssDownloading, QString(), 4, false, QString(), Other, false, true},
        {"failed", ssFailed, QString(), 4, false, QString(), Other, false, true},
        {"withdrawn 30 min ago, pass-on 0, publisher", ssWithdrawn, HoursAgo(0.5), 0, false, QString(), Me, false,
         true},
        {"withdrawn 30 min ago, pass-on 0, no copy", ssWithdrawn, HoursAgo(0.5), 0, false, QString(), Other, false,
         false},
        {"withdrawn 30 min ago, pass-on 0, a copy", ssWithdrawn, HoursAgo(0.5), 0, false, "/c", Other, false, true},
        {"withdrawn 2 h ago, pass-on 0", ssWithdrawn, HoursAgo(2), 0, false, QString(), Me, false, false},
        {"withdrawn 3 h ago, pass-on 4", ssWithdrawn, HoursAgo(3), 4, false, "/c", Other, false, true},
        {"withdrawn 5 h ago, pass-on 4", ssWithdrawn, HoursAgo(5), 4, false, "/c", Other, false, false},
        {"withdrawn, hidden", ssWithdrawn, HoursAgo(0.5), 4, true, "/c", Me, false, false},
        {"withdrawn, bad time", ssWithdrawn, "bad", 4, false, QString(), Me, false, true},
    };
    for (const TCase &Case : Cases) {
        SCOPED_TRACE(Case.What);
        SetPassOnHours(Case.PassOn);
        // Hides the fixture's Entry() within the loop. The record is never stored or loaded; the
        // rules work from its fields, the clock and the pass-on setting.
        TShareEntry Entry = CardEntry(1, "f");
        Entry.Status = Case.Status;
        (Case.Status == ssWithdrawn ? Entry.WithdrawnUtc : Entry.CompletedUtc) = Case.Time;
        Entry.Hidden = Case.Hidden;
        Entry.LocalPath = Case.LocalPath;
        EXPECT_EQ(Entry.CanServe(), Case.Serves);
        EXPECT_EQ(Entry.ShownInList(Case.Viewer), Case.Shown);
    }

    SetPassOnHours(4);
    TShareEntry Entry = CardEntry(1, "f");
    EXPECT_TRUE(Entry.IsPublisher(ShareMyGuid.toLower()));
    EXPECT_FALSE(Entry.IsPublisher(FileShareStateOtherGuid));
    // Without a completion time there is no end to work out, and the result is 0. With 08:00 and a
    // pass-on of 4 hours it is 12:00, which is Now().
    EXPECT_EQ(Entry.PassOnUntil(), 0);
    Entry.CompletedUtc = "2025-03-10 08:00:00";
    EXPECT_NEAR(Entry.PassOnUntil(), Now(), 1e-9);
}
