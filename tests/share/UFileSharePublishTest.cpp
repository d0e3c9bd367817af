/*
 * Drives one share object through publishing, withdrawing, hiding and receiving cards and
 * withdrawals, then checks the result from several sides: the catalogue entry, the files on disk,
 * the log lines and the commands captured on their way to other stations. The clock is set by hand
 * in many tests because the publication time, in whole seconds, is part of a FileId. Log lines are
 * compared as whole lists, so FLog.clear() separates the phases of a test and an unexpected extra
 * line fails it. MakeShare() stands for a restart: what is checked after it has come back from the
 * state files.
 */
#include "share/UFileShare.h"

#include "tests/share/ShareWireKit.h"

#include <QDir>
#include <QFileInfo>

namespace {

using PublishTest = ShareWireTest;

// Returns plain names without folders, or an empty list when the folder does not exist. The System
// filter matters because Qt counts a link with a missing target as a system entry; without it such
// a leftover would go unseen.
QStringList FilesIn(const QString &ADir)
{
    return QDir(ADir).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}

// Gives an empty array both for an empty file and for one that cannot be opened. A comparison
// therefore proves something only when one side is known to hold bytes, as the sources made here
// do.
QByteArray FileSharePublishReadAll(const QString &APath)
{
    QFile File(APath);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// Replaces whatever the file held. The file closes when the helper returns, so a MakeShare() right
// after it reads the full content. A failed ASSERT leaves only this helper, not the test that
// called it, which is also why it must return void.
void FileSharePublishWriteBytes(const QString &APath, const QByteArray &ABytes)
{
    QFile File(APath);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate)) << APath.toStdString();
    File.write(ABytes);
}

// The checks run in the order sharing off, file exists, file not empty, file not too big, and the
// first that fails supplies the message. TooBig appears with sharing off and on to show that the
// same file gets a different answer by that order.
TEST_F(PublishTest, RefusalsComeInOrderAndTouchNothing)
{
    SetShareMaxBytes(2 * 1048576);
    const QString Missing = FDir.filePath("source/missing.bin");
    const QString Empty = MakeFile("empty.bin", 0);
    // One byte over the limit: 2097153 against 2097152. The message shows whole megabytes, so both
    // numbers in it read 2 MB.
    const QString TooBig = MakeFile("big.bin", 2 * 1048576 + 1);
    QDir().mkpath(FDir.filePath("source/folder"));

    const struct
    {
        QString Path;
        bool Off;
        QString Want;
    } Cases[] = {
        // Sharing off is refused before anything else, even a file that does not exist.
        {Missing, true, "File sharing is off on this station: BGAN satellite link, Settings > Network."},
        {TooBig, true, "File sharing is off on this station: BGAN satellite link, Settings > Network."},
        {Missing, false, "That file does not exist."},
        {QString(), false, "That file does not exist."},
        {FDir.filePath("source/folder"), false, "That file does not exist."},
        {Empty, false, "That file is empty."},
        {TooBig, false, "That file is 2 MB; the most that can be shared is 2 MB (Settings > Shared Files)."},
    };
    for (const auto &Case : Cases) {
        SetSharingOff(Case.Off);
        // The old text proves that a refusal writes its own message instead of leaving what the
        // caller passed in.
        QString Error = "stale";
        EXPECT_EQ(FShare->Publish(Case.Path, "d", true, {}, {}, Error), QString()) << Case.Path.toStdString();
        EXPECT_EQ(Error, Case.Want) << Case.Path.toStdString();
    }
    // A single check after the loop covers every case, since a copy, state file, entry or log line
    // left by an earlier refusal would still be there.
    EXPECT_EQ(FilesIn(FShare->PublishedDir()), QStringList());
    EXPECT_EQ(FilesIn(FShare->StateDir()), QStringList());
    EXPECT_TRUE(FShare->Snapshot().isEmpty());
    EXPECT_TRUE(Logs().isEmpty());

    // Exactly the largest size passes.
    SetSharingOff(false);
    QString Error;
    EXPECT_FALSE(FShare->Publish(MakeFile("max.bin", 2 * 1048576), "", true, {}, {}, Error).isEmpty())
        << Error.toStdString();
    EXPECT_EQ(Error, QString());
}

TEST_F(PublishTest, PublishedFileIsCopiedHashedSignedAndStored)
{
    SetClock(45414.375);  // 2024-05-02 09:00:00 UTC
    QList<TWorkStage> Stages;
    // Must be set before Publish, which raises the stages. The list is compared exactly, so a
    // repeated stage or one that never returns to idle fails.
    FEngine->OnStageChanged = [&](TWorkStage AStage) { Stages << AStage; };
    const QString Source = MakeFile("survey.dat", 200000);

    QString Error;
    const QString Id = FShare->Publish(Source, "  Survey of the north  ", true, {}, {}, Error);
    ASSERT_FALSE(Id.isEmpty()) << Error.toStdString();
    // 200000 / 1048576 is 0.19, shown as 0.2 MB. No peer was added, hence 0 stations.
    EXPECT_EQ(Logs(),
              QStringList({"Shared file published: survey.dat (0.2 MB), for Everyone - announced to 0 station(s)."}));
    Pump(20);
    EXPECT_EQ(Stages, QList<TWorkStage>({wsChunking, wsIdle}));

    const TShareEntry Got = Entry(Id);
    EXPECT_EQ(Got.FileName, QStringLiteral("survey.dat"));
    // The blanks around the description are trimmed before the card is signed, so they are not in
    // the signed text either.
    EXPECT_EQ(Got.Description, QStringLiteral("Survey of the north"));
    EXPECT_EQ(Got.Size, 200000);
    EXPECT_EQ(Got.PieceSize, 65536);
    // 200000 bytes are three full pieces of 65536 (196608) and a last one of 3392, so the count
    // rounds up to 4.
    EXPECT_EQ(Got.PieceCount, 4);
    EXPECT_EQ(Got.PublisherGuid, ShareMyGuid);
    EXPECT_EQ(Got.PublisherName, QStringLiteral("Me"));
    EXPECT_EQ(Got.PublishedUtc, QStringLiteral("2024-05-02 09:00:00"));
    // The id is derived from publisher, content hash and publication second. The same file
    // published in another second is therefore another entry, and in the same second the same one.
    EXPECT_EQ(Got.FileId, ShareFileId(ShareMyGuid, Got.FileHash, Got.PublishedUtc));
    EXPECT_EQ(Got.FileHash, QString::fromLatin1(Sha256Bytes(FileSharePublishReadAll(Source)).toHex()));
    EXPECT_EQ(Got.Status, ssPublished);
    EXPECT_EQ(Got.LocalPath, FShare->PublishedDir() + "/survey.dat");
    EXPECT_EQ(FileSharePublishReadAll(Got.LocalPath), FileSharePublishReadAll(Source));
    QByteArray Key, Pieces;
    ASSERT_TRUE(DecodeBase64Bytes(Got.FileKey, Key));
    EXPECT_EQ(Key.size(), 32);
    // PieceHashes is the base64 of the raw 32-byte SHA-256 digests in one run, here 4 * 32 = 128
    // bytes. PiecesRoot is the SHA-256 of that run, so a changed, missing or reordered digest no
    // longer matches the root.
    ASSERT_TRUE(DecodeBase64Bytes(Got.PieceHashes, Pieces));
    EXPECT_EQ(Pieces.size(), 4 * 32);
    EXPECT_EQ(QString::fromLatin1(Sha256Bytes(Pieces).toHex()), Got.PiecesRoot);
    bool NoKey = true;
    EXPECT_TRUE(VerifyCard(Got, NoKey));

    // The state files give the same entry back.
    MakeShare();
    const TShareEntry Loaded = Entry(Id);
    // The signed text must come back exactly, or the signature would stop matching after a
    // restart. Status, path, key and piece hashes are fields of the .state file, so they are
    // compared one by one.
    EXPECT_EQ(SignedCardText(Loaded), SignedCardText(Got));
    EXPECT_EQ(Loaded.Status, ssPublished);
    EXPECT_EQ(Loaded.LocalPath, Got.LocalPath);
    EXPECT_EQ(Loaded.FileKey, Got.FileKey);
    EXPECT_EQ(Loaded.PieceHashes, Got.PieceHashes);
}

TEST_F(PublishTest, CardGoesToTheAudienceOnlineOnly)
{
    const QString First = AddPeer();
    const QString Second = AddPeer();
    const QString Source = MakeFile("plan.txt", 1000);

    // One second apart, so the same file gets three FileIds.
    QString Error;
    SetClock(45414.375);
    const QString ForAll = FShare->Publish(Source, "", true, {}, {}, Error);
    ASSERT_FALSE(ForAll.isEmpty()) << Error.toStdString();
    // The clock counts days, so 1 / 86400.0 is one second. Without the step the content, publisher
    // and time would be equal, and Publish would return the first id again.
    SetClock(45414.375 + 1 / 86400.0);
    // Only Second is reached: its GUID matches although given in lower case, the other GUID
    // belongs to no known peer, and neither the group nor the network brings in First.
    const QString ForOne = FShare->Publish(Source, "", false, {"Ops"}, {Second.toLower(), NewStationGuid()}, Error,
                                           {"a1"});
    ASSERT_FALSE(ForOne.isEmpty()) << Error.toStdString();
    SetClock(45414.375 + 2 / 86400.0);
    // Nobody online belongs to "Ops", since no members were set for it. Publishing still succeeds;
    // the file simply has no one to be announced to yet.
    const QString ForNobody = FShare->Publish(Source, "", false, {"Ops"}, {}, Error);
    ASSERT_FALSE(ForNobody.isEmpty()) << Error.toStdString();

    // Three cards in all: two for the file meant for everyone, one for the file naming Second.
    // Sent(First) also returns the lines addressed to Second, so each expected line carries its
    // recipient, and sorting removes the dependence on delivery order.
    QStringList Want{"FSCARD " + First + " " + ForAll, "FSCARD " + Second + " " + ForAll,
                     "FSCARD " + Second + " " + ForOne};
    Want.sort();
    EXPECT_EQ(Sent(First), Want);
    // The audience part counts the clients listed, the last part the stations a card went to: "2
    // client(s)" but "1 station(s)" for the second file. The copies are numbered because the
    // earlier ones still lie in the published folder.
    EXPECT_EQ(Logs(), QStringList({
                          "Shared file published: plan.txt (0.0 MB), for Everyone - announced to 2 station(s).",
                          "Shared file published: plan (2).txt (0.0 MB), for network a1, # Ops, 2 client(s) - "
                          "announced to 1 station(s).",
                          "Shared file published: plan (3).txt (0.0 MB), for # Ops - announced to 0 station(s).",
                      }));

    // The line as the other station reads it: the card verifies there as sent.
    const TCapturedCommand Line = FStation.ItemWithWord("FSCARD");
    const QStringList Fields = Line.Fields();
    ASSERT_EQ(Fields.size(), 5);
    EXPECT_EQ(Fields.at(1), ShareMyGuid);
    EXPECT_EQ(Fields.at(2), QString());
    EXPECT_EQ(Fields.at(3), QString());
    QString Text;
    TShareEntry Card;
    ASSERT_TRUE(DecodeBase64Text(Fields.at(4), Text));
    ASSERT_TRUE(ParseCard(Text, Card));
    // Looked up by the id inside the card, so the check holds whichever of the three announcements
    // was captured. The text must match exactly because the signature is made over it.
    EXPECT_EQ(Text, SignedCardText(Entry(Card.FileId)));
    bool NoKey = true;
    EXPECT_TRUE(VerifyCard(Card, NoKey));
    EXPECT_TRUE(Entry(ForOne).Networks == QStringList{"a1"});
}

// The number goes between the stem and the extension, or at the end where there is no extension:
// "report.txt" becomes "report (2).txt", "notes" becomes "notes (2)". A name with percent signs
// would lose text if it were used as a QString::arg pattern.
TEST_F(PublishTest, SameNameIsNumberedAndNothingIsOverwritten)
{
    const QString Report = MakeFile("report.txt", 5000);
    const QString Notes = MakeFile("notes", 3000);
    const QString Percent = MakeFile("50%2 off%1.txt", 10);  // placeholders stay text
    // A link left at a free-looking name is neither followed nor replaced.
    ASSERT_TRUE(QFile::link(FDir.filePath("elsewhere.bin"), FShare->PublishedDir() + "/link.bin"));
    // The link's target does not exist, and QFile::exists() follows links, so it reports the taken
    // name "link.bin" as free. The copy has to end up as "link (2).bin".
    const QString Link = MakeFile("link.bin", 100);

    QStringList Names;
    int Second = 0;
    for (const QString &Source : {Report, Report, Report, Notes, Notes, Link, Percent, Percent}) {
        SetClock(45414.375 + ++Second / 86400.0);  // a FileId of its own for every copy
        QString Error;
        const QString Id = FShare->Publish(Source, "", true, {}, {}, Error);
        ASSERT_FALSE(Id.isEmpty()) << Error.toStdString();
        const TShareEntry Got = Entry(Id);
        // The entry must carry the numbered name rather than the source's name, so that the
        // catalogue and the file on disk agree.
        EXPECT_EQ(QFileInfo(Got.LocalPath).fileName(), Got.FileName);
        EXPECT_EQ(FileSharePublishReadAll(Got.LocalPath), FileSharePublishReadAll(Source)) << Got.FileName.toStdString();
        Names << Got.FileName;
    }
    EXPECT_EQ(Names, QStringList({"report.txt", "report (2).txt", "report (3).txt", "notes", "notes (2)",
                                  "link (2).bin", "50%2 off%1.txt", "50%2 off%1 (2).txt"}));
    // Writing through the link would have created its target.
    EXPECT_FALSE(QFile::exists(FDir.filePath("elsewhere.bin")));
}

// With the clock standing still, both calls compute the same FileId. While the entry is published,
// the second call succeeds with the first id; once it is withdrawn, the id cannot be offered again
// and the call is refused.
TEST_F(PublishTest, SameFileTwiceInOneSecondKeepsTheFirstPublication)
{
    SetClock(45414.375);
    const QString Source = MakeFile("twice.bin", 1000);
    QString Error;
    const QString Id = FShare->Publish(Source, "", true, {}, {}, Error);
    ASSERT_FALSE(Id.isEmpty()) << Error.toStdString();
    EXPECT_EQ(FShare->Publish(Source, "", true, {}, {}, Error), Id);
    EXPECT_EQ(Error, QString());
    // No "twice (2).bin" may stay behind from the second call, as no entry would point to it.
    EXPECT_EQ(FilesIn(FShare->PublishedDir()), QStringList({"twice.bin"}));
    EXPECT_EQ(Entry(Id).LocalPath, FShare->PublishedDir() + "/twice.bin");

    FShare->Withdraw(Id);
    EXPECT_EQ(FShare->Publish(Source, "", true, {}, {}, Error), QString());
    EXPECT_EQ(Error, QStringLiteral("That file was withdrawn a moment ago; publish it again in a second."));
    // Withdrawing removed the first copy, and the refused call leaves none of its own.
    EXPECT_EQ(FilesIn(FShare->PublishedDir()), QStringList());
    EXPECT_EQ(Entry(Id).Status, ssWithdrawn);
}

TEST_F(PublishTest, WithdrawOnlyOwnFilesAndOnlyOnce)
{
    const QString Peer = AddPeer();
    const QString Other = PinnedStranger();
    const TShareEntry Foreign = SignedCard(Other, "foreign.bin");
    ASSERT_TRUE(SendCard(Foreign, Other));
    QString Error;
    const QString Id = FShare->Publish(MakeFile("mine.bin", 70000), "", true, {}, {}, Error);
    ASSERT_FALSE(Id.isEmpty()) << Error.toStdString();
    const QString Copy = Entry(Id).LocalPath;
    ASSERT_TRUE(QFile::exists(Copy));
    // Counts what the peer has already been sent, so that the later Sent() looks only at commands
    // after this point and skips the card announcement.
    const qsizetype Before = Delivered(Peer).size();
    FLog.clear();

    // Another publisher's file and an unknown id are both ignored without a log line or a command.
    FShare->Withdraw(Foreign.FileId);
    FShare->Withdraw("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(Entry(Foreign.FileId).Status, ssAvailable);
    FShare->Withdraw(Id);
    // The second call finds the entry withdrawn already: one FSWITHDRAW and one log line are
    // expected, not two.
    FShare->Withdraw(Id);

    EXPECT_EQ(Sent(Peer, Before), QStringList({"FSWITHDRAW " + Peer + " " + Id}));
    EXPECT_EQ(Logs(), QStringList({"Shared file withdrawn: mine.bin."}));
    const TShareEntry Got = Entry(Id);
    EXPECT_EQ(Got.Status, ssWithdrawn);
    // The publisher's own copy is deleted and its path cleared. A copy that a station downloaded
    // is treated differently and stays; see ReceivedWithdrawalIsCheckedThenApplied.
    EXPECT_TRUE(Got.LocalPath.isEmpty());
    EXPECT_FALSE(QFile::exists(Copy));
    EXPECT_TRUE(VerifyWithdrawal(ShareMyGuid, Id, Got.WithdrawnUtc, Got.WithdrawSig));
    const QStringList Fields = FStation.ItemWithWord("FSWITHDRAW").Fields();
    // Seven fields: word, sender, two empty ones, file id, withdrawal time and signature. The
    // publisher is not named apart from the sender, so a receiver has to take it from the stored
    // card.
    EXPECT_EQ(Fields, QStringList({"FSWITHDRAW", ShareMyGuid, "", "", Id, Got.WithdrawnUtc, Got.WithdrawSig}));

    // Hiding takes a withdrawn file only, and lasts.
    FShare->HideFromList(Foreign.FileId);
    EXPECT_FALSE(Entry(Foreign.FileId).Hidden);
    FShare->HideFromList(Id);
    EXPECT_TRUE(Entry(Id).Hidden);
    MakeShare();
    EXPECT_TRUE(Entry(Id).Hidden);
    EXPECT_FALSE(Entry(Foreign.FileId).Hidden);
}

TEST_F(PublishTest, ReceivedCardIsStoredOnceAndLoggedOnce)
{
    const QString Publisher = PinnedStranger();
    const QString Relay = PinnedStranger();
    const TShareEntry Card = SignedCard(Publisher, "map.tif", 3 * 1048576);

    // One card from two senders is one entry, as the FileId decides. The log names the publisher
    // written in the card, not the station that delivered it.
    ASSERT_TRUE(SendCard(Card, Publisher));
    ASSERT_TRUE(SendCard(Card, Relay));
    ASSERT_TRUE(SendCard(Card, Publisher));
    QString Newest;
    EXPECT_EQ(Logs(), QStringList({"Shared file available: map.tif (3.0 MB) from Publisher. See Send > Shared on the "
                                   "network."}));
    EXPECT_EQ(FShare->UnseenFiles(Newest), 1);
    EXPECT_EQ(Newest, QStringLiteral("map.tif"));
    const TShareEntry Got = Entry(Card.FileId);
    EXPECT_EQ(Got.Status, ssAvailable);
    EXPECT_EQ(SignedCardText(Got), SignedCardText(Card));
    EXPECT_TRUE(QFile::exists(FShare->StateDir() + "/" + Card.FileId + ".card"));

    // With sharing off the card is still kept, but not counted as new.
    SetSharingOff(true);
    FLog.clear();
    // Sharing off changes the log line and the unseen count, not the storing: the entry exists as
    // available, while the count stays at 1 and the newest name stays "map.tif".
    const TShareEntry Second = SignedCard(Publisher, "second.bin", 1048576);
    ASSERT_TRUE(SendCard(Second, Relay));
    EXPECT_EQ(Logs(), QStringList({"Shared file offered: second.bin (1.0 MB) from Publisher - not fetched here, file "
                                   "sharing is off on this station (BGAN satellite link, Settings > Network)."}));
    EXPECT_EQ(FShare->UnseenFiles(Newest), 1);
    EXPECT_EQ(Newest, QStringLiteral("map.tif"));
    EXPECT_EQ(Entry(Second.FileId).Status, ssAvailable);
    FShare->ClearUnseen();
    EXPECT_EQ(FShare->UnseenFiles(Newest), 0);
    // With nothing unseen the name is emptied, so the caller does not keep showing the earlier
    // one.
    EXPECT_EQ(Newest, QString());
}

TEST_F(PublishTest, CardsThatFailTheirChecksAreDropped)
{
    const QString Publisher = PinnedStranger();
    // A publisher whose key this station never pinned: dropped without a word.
    TShareEntry Unpinned = SignedCard(NewStationGuid(), "unpinned.bin");
    // A true result means that the command word was recognised, not that the card was accepted.
    // The sender here is pinned; what counts is the key of the publisher named in the card.
    ASSERT_TRUE(SendCard(Unpinned, Publisher));
    // A relay that changed the publisher's name: the signature no longer matches.
    const TShareEntry Card = SignedCard(Publisher, "doc.pdf");
    QString Tampered = SignedCardText(Card);
    // The name is stored as base64 inside the signed text, so the replacement has to be encoded
    // too. The card still parses, and only the signature check can catch the change.
    Tampered.replace("publishername=" + EncodeBase64Text("Publisher"), "publishername=" + EncodeBase64Text("Mallory"));
    ASSERT_TRUE(Command({"FSCARD", Publisher, "", "", EncodeBase64Text(Tampered)}, Publisher, "Relay 7"));
    // Not base64, not a card.
    ASSERT_TRUE(Command({"FSCARD", Publisher, "", "", "***"}, Publisher));
    // This one decodes as base64 but does not parse as a card, which exercises the step after the
    // one "***" fails at. Neither leaves a log line.
    ASSERT_TRUE(Command({"FSCARD", Publisher, "", "", EncodeBase64Text("hello")}, Publisher));

    EXPECT_EQ(Logs(), QStringList({"SECURITY: shared file doc.pdf, passed on by Relay 7, carries a signature that does "
                                   "not match its publisher Mallory. It was ignored."}));
    EXPECT_TRUE(FShare->Snapshot().isEmpty());
    EXPECT_EQ(FilesIn(FShare->StateDir()), QStringList());
}

TEST_F(PublishTest, CardOfAClearedAwayFileIsRefused)
{
    SetClock(45414.375);  // 2024-05-02 09:00:00 UTC
    const QString Publisher = PinnedStranger();
    const TShareEntry Cleared = SignedCard(Publisher, "cleared.bin");
    const TShareEntry Fresh = SignedCard(Publisher, "fresh.bin");
    // Each line holds a file id, a space and a UTC time, after a UTF-8 byte order mark. It is
    // written before MakeShare() because the new share has to load it.
    FileSharePublishWriteBytes(FShare->StateDir() + "/withdrawn.lst",
               "\xEF\xBB\xBF" + (Cleared.FileId + " 2024-04-20 10:00:00\r\n").toUtf8());
    MakeShare();

    ASSERT_TRUE(SendCard(Cleared, Publisher));
    ASSERT_TRUE(SendCard(Fresh, Publisher));
    TShareEntry Ignored;
    EXPECT_FALSE(FShare->TryGetEntry(Cleared.FileId, Ignored));
    EXPECT_EQ(Entry(Fresh.FileId).FileName, QStringLiteral("fresh.bin"));
    // The refused card leaves no line of its own, and the fresh one shows that the list blocks
    // only the ids it names.
    EXPECT_EQ(Logs(), QStringList({"Shared file available: fresh.bin (0.1 MB) from Publisher. See Send > Shared on "
                                   "the network."}));
}

TEST_F(PublishTest, OnlyTheFiveWordsAreTakenExactly)
{
    const QString Publisher = PinnedStranger();
    const QString Peer = AddPeer();
    const TShareEntry Card = SignedCard(Publisher, "a.bin");
    // The card is valid, so if a near miss such as "fscard" were handled as FSCARD, its entry
    // would show up in the snapshot below.
    const QString Field = EncodeBase64Text(SignedCardText(Card));

    const struct
    {
        QStringList Parts;
        bool Taken;
    } Cases[] = {
        {{"fscard", Publisher, "", "", Field}, false},
        {{"FsCard", Publisher, "", "", Field}, false},
        {{"FSCARDX", Publisher, "", "", Field}, false},
        {{"MSG", Publisher, "", "", Field}, false},
        {{"FSCARD", Publisher, "", ""}, true},  // too short: taken and ignored
        {{"FSWITHDRAW", Publisher, "", "", Card.FileId, "2024-05-01 10:00:00"}, true},
        {{"FSINV", Peer, "", ""}, true},
        {{"FSGET2", Peer, "", ""}, true},
        {{"FSGET", Peer, "", "", Card.FileId}, true},
    };
    // Taken says only whose command it is: a known word with too few fields, or a request for a
    // file not in the catalogue, is still consumed here, but has no effect and gets no answer.
    for (const auto &Case : Cases)
        EXPECT_EQ(Command(Case.Parts, Case.Parts.at(1)), Case.Taken) << Case.Parts.join(' ').toStdString();
    EXPECT_TRUE(FShare->Snapshot().isEmpty());
    EXPECT_EQ(Sent(Peer), QStringList());
    EXPECT_TRUE(Logs().isEmpty());
}

TEST_F(PublishTest, ReceivedWithdrawalIsCheckedThenApplied)
{
    SetClock(45414.375);  // 2024-05-02 09:00:00 UTC
    const QString Publisher = PinnedStranger();
    const QString When = QStringLiteral("2024-05-02 08:30:00");
    // Four cards, put in the states a download leaves: available with a .part (also what a
    // download running at the last close loads as), failed with a .part, and complete.
    const TShareEntry Available = SignedCard(Publisher, "available.bin");
    const TShareEntry Interrupted = SignedCard(Publisher, "interrupted.bin");
    const TShareEntry Failed = SignedCard(Publisher, "failed.bin");
    const TShareEntry Complete = SignedCard(Publisher, "complete.bin");
    for (const TShareEntry &Card : {Available, Interrupted, Failed, Complete})
        ASSERT_TRUE(SendCard(Card, Publisher));
    const QString CopyPath = FShare->NetworkDir() + "/complete.bin";
    FileSharePublishWriteBytes(CopyPath, "whole file");
    // Overwrites the state the share saved for this card, so it takes effect only at the next
    // MakeShare(). Status 2 loads as complete and 5 as failed, as asserted below. The path is
    // inserted last, so percent signs in it are not taken for placeholders.
    auto WriteState = [&](const TShareEntry &ACard, int AStatus, const QString &ALocal) {
        FileSharePublishWriteBytes(FShare->StateDir() + "/" + ACard.FileId + ".state",
                   "\xEF\xBB\xBF"
                       + QStringLiteral("status=%1\r\nlocalpath=%2\r\nfilekey=\r\npiecehashes=\r\nwithdrawnutc=\r\n"
                                        "withdrawsig=\r\ncompletedutc=2024-05-02 08:00:00\r\nhidden=0\r\n")
                             .arg(AStatus)
                             .arg(ALocal)
                             .toUtf8());
    };
    WriteState(Interrupted, 1, QString());
    WriteState(Failed, 5, QString());
    WriteState(Complete, 2, CopyPath);
    MakeShare();
    ASSERT_EQ(Entry(Failed.FileId).Status, ssFailed);
    ASSERT_EQ(Entry(Complete.FileId).Status, ssComplete);
    // Only the three unfinished downloads get a .part; the complete one has its whole file
    // instead.
    for (const TShareEntry &Card : {Available, Interrupted, Failed})
        FileSharePublishWriteBytes(FShare->NetworkDir() + "/" + Card.FileId + ".part", "half");
    FLog.clear();

    // A time changed on the way, a signature of another file, a file nobody knows.
    SendWithdrawal(Available.FileId, "2024-05-02 08:30:01", WithdrawalSignature(Available.FileId, When), Publisher);
    SendWithdrawal(Available.FileId, When, WithdrawalSignature(Failed.FileId, When), Publisher);
    SendWithdrawal("0123456789abcdef0123456789abcdef", When, WithdrawalSignature(Available.FileId, When), Publisher);
    const QString Refused = "SECURITY: a withdrawal of shared file available.bin did not verify, and was ignored.";
    EXPECT_EQ(Logs(), QStringList({Refused, Refused}));
    // A refused withdrawal must leave the entry and the partial download as they were.
    EXPECT_EQ(Entry(Available.FileId).Status, ssAvailable);
    EXPECT_TRUE(QFile::exists(FShare->NetworkDir() + "/" + Available.FileId + ".part"));

    FLog.clear();
    const QString Relay = PinnedStranger();  // who passes it on does not matter
    for (const TShareEntry &Card : {Available, Interrupted, Failed, Complete})
        SendWithdrawal(Card.FileId, When, WithdrawalSignature(Card.FileId, When), Relay);
    // Applied once: a second copy changes and logs nothing.
    SendWithdrawal(Available.FileId, When, WithdrawalSignature(Available.FileId, When), Publisher);
    // The lines name the publisher, not the relay. Only the complete download gets the extra
    // sentence about its copy.
    EXPECT_EQ(Logs(), QStringList({"Shared file available.bin was withdrawn by Publisher.",
                                   "Shared file interrupted.bin was withdrawn by Publisher.",
                                   "Shared file failed.bin was withdrawn by Publisher.",
                                   "Shared file complete.bin was withdrawn by Publisher. Your downloaded copy is "
                                   "kept."}));
    for (const TShareEntry &Card : {Available, Interrupted, Failed, Complete}) {
        const TShareEntry Got = Entry(Card.FileId);
        EXPECT_EQ(Got.Status, ssWithdrawn) << Card.FileName.toStdString();
        EXPECT_EQ(Got.WithdrawnUtc, When);
        EXPECT_EQ(Got.WithdrawSig, WithdrawalSignature(Card.FileId, When));
        // Pieces of an unfinished download are useless once the file is withdrawn and are removed,
        // while the finished copy below is the user's and stays.
        EXPECT_FALSE(QFile::exists(FShare->NetworkDir() + "/" + Card.FileId + ".part")) << Card.FileName.toStdString();
    }
    EXPECT_EQ(FileSharePublishReadAll(CopyPath), QByteArray("whole file"));
    // The whole file is still on disk, yet the withdrawn status stops this station from passing it
    // on.
    EXPECT_FALSE(Entry(Complete.FileId).CanServe());

    MakeShare();
    EXPECT_EQ(Entry(Complete.FileId).WithdrawSig, WithdrawalSignature(Complete.FileId, When));
    EXPECT_EQ(Entry(Complete.FileId).LocalPath, CopyPath);
}

// Each line comes on a connection of its own, so a withdrawal can reach this station before
// the card it names (a card is re-announced with its withdrawal right behind it): it waits for
// the card and is checked and applied once the card is stored.
TEST_F(PublishTest, AWithdrawalThatOvertookItsCardIsAppliedWhenTheCardArrives)
{
    SetClock(45414.375);  // 2024-05-02 09:00:00 UTC
    const QString Publisher = PinnedStranger();
    const QString Relay = PinnedStranger();
    const QString When = QStringLiteral("2024-05-02 08:30:00");
    const TShareEntry Early = SignedCard(Publisher, "early.bin");
    const TShareEntry Forged = SignedCard(Publisher, "forged.bin");

    SendWithdrawal(Early.FileId, When, WithdrawalSignature(Early.FileId, When), Relay);
    // Carries the signature of the other file. Neither withdrawal can be checked yet, because
    // verifying needs the publisher's GUID, which comes with the card; so both wait and nothing is
    // logged.
    SendWithdrawal(Forged.FileId, When, WithdrawalSignature(Early.FileId, When), Relay);
    TShareEntry Ignored;
    EXPECT_FALSE(FShare->TryGetEntry(Early.FileId, Ignored));
    EXPECT_TRUE(Logs().isEmpty());

    ASSERT_TRUE(SendCard(Early, Publisher));
    ASSERT_TRUE(SendCard(Forged, Publisher));
    // The card is stored and logged first, then its waiting withdrawal is judged. One that fails
    // the check is dropped, and its card stays available.
    EXPECT_EQ(Logs(), QStringList({"Shared file available: early.bin (0.1 MB) from Publisher. See Send > Shared on "
                                   "the network.",
                                   "Shared file early.bin was withdrawn by Publisher.",
                                   "Shared file available: forged.bin (0.1 MB) from Publisher. See Send > Shared on "
                                   "the network.",
                                   "SECURITY: a withdrawal of shared file forged.bin did not verify, and was "
                                   "ignored."}));
    const TShareEntry Got = Entry(Early.FileId);
    EXPECT_EQ(Got.Status, ssWithdrawn);
    EXPECT_EQ(Got.WithdrawnUtc, When);
    EXPECT_EQ(Got.WithdrawSig, WithdrawalSignature(Early.FileId, When));
    EXPECT_EQ(Entry(Forged.FileId).Status, ssAvailable);

    // Stored as withdrawn: a restart keeps it so.
    MakeShare();
    EXPECT_EQ(Entry(Early.FileId).Status, ssWithdrawn);

    // What waits in vain is dropped after a minute, with one line per station; an id no card
    // can have is not kept at all.
    FLog.clear();
    // The lambda keeps its own share of the counter, so the tick source stays valid for as long as
    // the share object holds it, even after this test body ends.
    const auto Tick = std::make_shared<quint64>(1000);
    FShare->SetTickSource([Tick] { return *Tick; });
    const QString Peer = AddPeer();
    const TShareEntry Never = SignedCard(Publisher, "never.bin");
    const TShareEntry Late = SignedCard(Publisher, "late.bin");
    SendWithdrawal(Never.FileId, When, WithdrawalSignature(Never.FileId, When), Peer);
    SendWithdrawal(Late.FileId, When, WithdrawalSignature(Late.FileId, When), Peer);
    SendWithdrawal("../" + Never.FileId, When, WithdrawalSignature(Never.FileId, When), Peer);
    // Three were sent and two are held; the id starting with "../" was turned away on arrival.
    EXPECT_EQ(FShare->EarlyWithdrawalCount(), 2);
    *Tick += 60000;
    // The age is now exactly 60000 ms, which is still kept. One more tick makes it 60001, and both
    // are dropped.
    FShare->ExpireEarlyWithdrawals();
    EXPECT_TRUE(Logs().isEmpty());
    *Tick += 1;
    FShare->ExpireEarlyWithdrawals();
    // The second call has nothing left to drop and must not repeat the log line.
    FShare->ExpireEarlyWithdrawals();
    EXPECT_EQ(Logs(), QStringList({"Shared files: 2 withdrawal(s) from Peer named a file whose card never arrived "
                                   "here and were dropped."}));
    EXPECT_EQ(FShare->EarlyWithdrawalCount(), 0);
    ASSERT_TRUE(SendCard(Late, Publisher));
    // The dropped withdrawal is forgotten, so the card that arrives afterwards is offered like any
    // other.
    EXPECT_EQ(Entry(Late.FileId).Status, ssAvailable);
}

}  // namespace
