/*
 * Checks the text form of a share card, the rules a card must meet to be parsed, when its
 * signature counts as the publisher's, and the hashes a card is built from. Most card tests take
 * an unsigned entry from SignedEntry, edit it, sign it, turn it into text and parse it back, since
 * the signature is checked over text rebuilt from the parsed values and not over the text
 * received. Withdrawals and file ids are checked with the same keys and sample values. The last
 * two tests hash real files, one at rest and one still growing under a second thread, and compare
 * the results with independently known hashes.
 */
#include "share/UFileShare.h"

#include "tests/share/ShareTestKit.h"

#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

// A publisher GUID for which this station holds no pinned key; the tests below count on that.
const QString OtherGuid = QStringLiteral("{0B0B0000-0000-4000-8000-0000000000B2}");

// The card of a file of ASize bytes, published by this process's station, with a valid id and
// the station's signature.
TShareEntry SignedEntry(qint64 ASize)
{
    TShareEntry Entry;
    Entry.FileName = QStringLiteral("Map é.pdf");
    Entry.Description = QStringLiteral("Route for Tuesday");
    Entry.Size = ASize;
    Entry.PieceSize = SharePieceSize;
    // Rounds up, so a last short piece counts: 65,537 bytes give (65537 + 65535) / 65536 = 2
    // pieces, and 0 bytes give 0.
    Entry.PieceCount = qint32((ASize + SharePieceSize - 1) / SharePieceSize);
    // No file stands behind these hashes; the card tests need just 64 hex digits in each field.
    Entry.FileHash = QString(64, 'a');
    Entry.PiecesRoot = QString(64, 'b');
    Entry.PublisherGuid = ShareMyGuid;
    Entry.PublisherName = QStringLiteral("Me");
    Entry.PublishedUtc = QStringLiteral("2025-03-01 08:30:15");
    // The id is derived from the three fields set above, so a test that changes one of them must
    // work it out again or the card no longer parses.
    Entry.FileId = ShareFileId(Entry.PublisherGuid, Entry.FileHash, Entry.PublishedUtc);
    return Entry;
}

// The signature covers CardBody, which leaves the Signature field out. Sign after the last edit,
// or the signature belongs to the older values.
void Sign(TShareEntry &AEntry)
{
    AEntry.Signature = EncodeBase64Bytes(SignData(CardBody(AEntry).toUtf8()));
}

QString ReplaceLine(QString AText, const QString &AFrom, const QString &ATo)
{
    // Without this check a pattern that no longer matches would leave the card unedited, and the
    // case would test the wrong text. Callers put a line break before "size=" so that it cannot
    // match inside "piecesize=".
    EXPECT_TRUE(AText.contains(AFrom)) << AFrom.toStdString();
    return AText.replace(AFrom, ATo);
}

QString WriteBytes(const QString &APath, const QByteArray &ABytes)
{
    // The file is closed when Out goes out of scope, so the bytes are written out by the time the
    // caller uses the returned path.
    QFile Out(APath);
    EXPECT_TRUE(Out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    Out.write(ABytes);
    return APath;
}

}  // namespace

using ShareCardTest = ShareTest;

TEST_F(ShareCardTest, CardTextIsExactlyTheSignedForm)
{
    TShareEntry Entry = SignedEntry(100000);
    // The two hashes differ so that swapping the filehash and piecesroot lines would show.
    Entry.FileHash = QString("ab").repeated(32);
    Entry.PiecesRoot = QString("cd").repeated(32);
    Entry.FileId = ShareFileId(Entry.PublisherGuid, Entry.FileHash, Entry.PublishedUtc);
    // Each group name is encoded on its own and the results are joined with commas, which Base64
    // does not use, so a name may hold spaces or commas.
    Entry.Groups = QStringList{"Alpha", "Bravo team"};
    Entry.Clients = QStringList{"{11111111-1111-4111-8111-111111111111}", "{22222222-2222-4222-8222-222222222222}"};
    Entry.Networks = QStringList{"a1", "b2"};
    // The text need not be a real signature: SignedCardText appends it as it stands and ParseCard
    // does not check it against a key.
    Entry.Signature = QStringLiteral("c2lnbmF0dXJl");
    EXPECT_EQ(Entry.FileId, "b5ace7a2c56c3d460e33760b9131ed15");  // worked out with Python's hashlib
    // The order of the lines and the lack of a final line break are part of the signed bytes.
    // Changing either in CardBody would make signatures already given out fail.
    const QString Want = QStringLiteral(
        "kelvor-share-card=1\n"
        "id=b5ace7a2c56c3d460e33760b9131ed15\n"
        "name=TWFwIMOpLnBkZg==\n"
        "desc=Um91dGUgZm9yIFR1ZXNkYXk=\n"
        "size=100000\n"
        "piecesize=65536\n"
        "pieces=2\n"
        "filehash=abababababababababababababababababababababababababababababababab\n"
        "piecesroot=cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd\n"
        "publisher={5A4E0000-0000-4000-8000-000000000001}\n"
        "publishername=TWU=\n"
        "published=2025-03-01 08:30:15\n"
        "everyone=0\n"
        "groups=QWxwaGE=,QnJhdm8gdGVhbQ==\n"
        "clients={11111111-1111-4111-8111-111111111111},{22222222-2222-4222-8222-222222222222}\n"
        "networks=a1,b2");
    EXPECT_EQ(CardBody(Entry), Want);
    EXPECT_EQ(SignedCardText(Entry), Want + "\nsignature=c2lnbmF0dXJl");

    // Parsed back field for field; CR LF line ends read like LF.
    TShareEntry Back;
    ASSERT_TRUE(ParseCard(QString(SignedCardText(Entry)).replace("\n", "\r\n"), Back));
    EXPECT_EQ(Back.FileName, Entry.FileName);
    EXPECT_EQ(Back.Description, Entry.Description);
    EXPECT_EQ(Back.Size, 100000);
    EXPECT_EQ(Back.PieceCount, 2);
    EXPECT_EQ(Back.Groups, Entry.Groups);
    EXPECT_EQ(Back.Clients, Entry.Clients);
    EXPECT_EQ(Back.Networks, Entry.Networks);
    EXPECT_EQ(Back.Signature, Entry.Signature);
    // The card text has no status line; a freshly parsed card starts as available.
    EXPECT_EQ(Back.Status, ssAvailable);
    // Verification depends on this round trip: the body rebuilt from parsed values must equal the
    // signed one byte for byte.
    EXPECT_EQ(CardBody(Back), Want);
}

// Each case edits a signed card of 65,537 bytes: whether it parses, and whether what parsed
// verifies against the publisher's pinned key.
TEST_F(ShareCardTest, ParseAndVerifyCases)
{
    // Card is a function, so the text is built inside the case's trace and a failed ReplaceLine
    // names its case. Verifies is read only when Valid is true.
    struct TCase
    {
        const char *What;
        std::function<QString()> Card;
        bool Valid;
        bool Verifies;
    };
    // The edit comes before signing, so the signature matches the edited fields and a refusal by
    // ParseCard must come from the fields themselves.
    const auto Signed = [](qint64 ASize, const std::function<void(TShareEntry &)> &AEdit = nullptr) {
        TShareEntry Entry = SignedEntry(ASize);
        if (AEdit)
            AEdit(Entry);
        Sign(Entry);
        return SignedCardText(Entry);
    };
    // A card whose publisher signed its text with AFrom written as ATo: the signed bytes are
    // no longer the ones the parsed values rebuild.
    const auto SignedAsWritten = [](const QString &AFrom, const QString &ATo) {
        const QString Body = ReplaceLine(CardBody(SignedEntry(65537)), AFrom, ATo);
        return Body + "\nsignature=" + EncodeBase64Bytes(SignData(Body.toUtf8()));
    };
    // Valid concerns the field rules, Verifies the signed bytes. If "size=065537" was signed, it
    // parses to 65537 and is rebuilt as "size=65537", so the signature fails. If the zero was
    // added after signing, the rebuilt line is the signed one and it verifies.
    const TCase Cases[] = {
        {"a card of 65,537 bytes", [&] { return Signed(65537); }, true, true},
        {"1 GiB exactly", [&] { return Signed(ShareMaxCardSize); }, true, true},
        {"one byte over 1 GiB", [&] { return Signed(ShareMaxCardSize + 1); }, false, false},
        {"size 0", [&] { return Signed(0); }, false, false},
        {"65,537 bytes in 1 piece", [&] { return Signed(65537, [](TShareEntry &E) { E.PieceCount = 1; }); }, false, false},
        {"65,537 bytes in 3 pieces", [&] { return Signed(65537, [](TShareEntry &E) { E.PieceCount = 3; }); }, false, false},
        {"no description", [&] { return Signed(65537, [](TShareEntry &E) { E.Description.clear(); }); }, true, true},
        {"networks", [&] { return Signed(65537, [](TShareEntry &E) { E.Networks = {"a1", "b2"}; }); }, true, true},
        {"a leading zero on the size", [&] { return SignedAsWritten("\nsize=65537\n", "\nsize=065537\n"); }, true,
         false},
        {"a plus sign on the size", [&] { return SignedAsWritten("\nsize=65537\n", "\nsize=+65537\n"); }, true,
         false},
        {"a leading zero added on the way: the same values",
         [&] { return ReplaceLine(Signed(65537), "\nsize=65537\n", "\nsize=065537\n"); }, true, true},
        {"the networks line removed",
         [&] {
             // The card still parses, with no networks, but the rebuilt body then lacks a line
             // that was signed.
             return ReplaceLine(Signed(65537, [](TShareEntry &E) { E.Networks = {"a1"}; }), "\nnetworks=a1", "");
         },
         true, false},
        {"another version on the first line",
         [&] { return SignedAsWritten("kelvor-share-card=1", "kelvor-share-card=2"); }, true, false},
        {"the first line missing", [&] { return SignedAsWritten("kelvor-share-card=1\n", ""); }, true, false},
        {"empty list items", [&] { return SignedAsWritten("\nclients=", "\nclients=,"); }, true, false},
        {"a name changed on the way",
         [&] { return ReplaceLine(Signed(65537), "\nname=TWFwIMOpLnBkZg==\n", "\nname=TWFwLnBkZg==\n"); }, true,
         false},
        {"everyone switched on on the way",
         [&] { return ReplaceLine(Signed(65537), "\neveryone=0\n", "\neveryone=1\n"); }, true, false},
        {"an id that is not the one its fields give",
         [&] { return Signed(65537, [](TShareEntry &E) { E.FileId = QString(32, 'f'); }); }, false, false},
        {"an id that names a path", [&] { return Signed(65537, [](TShareEntry &E) { E.FileId = "../x"; }); }, false,
         false},
        {"an id in upper case",
         [&] { return Signed(65537, [](TShareEntry &E) { E.FileId = E.FileId.toUpper(); }); }, false, false},
        {"a piece size of 1",
         [&] {
             return Signed(65537, [](TShareEntry &E) {
                 // The count agrees with the size, 65,537 pieces of one byte, so the piece size
                 // itself is what gets the card refused.
                 E.PieceSize = 1;
                 E.PieceCount = 65537;
             });
         },
         false, false},
        {"no signature", [&] { return ReplaceLine(Signed(65537), "\nsignature=", "\nsig="); }, false, false},
        {"no name", [&] { return Signed(65537, [](TShareEntry &E) { E.FileName.clear(); }); }, false, false},
        {"a size that is no number",
         [&] { return ReplaceLine(Signed(65537), "\nsize=65537\n", "\nsize=lots\n"); }, false, false},
    };
    for (const TCase &Case : Cases) {
        SCOPED_TRACE(Case.What);
        TShareEntry Entry;
        EXPECT_EQ(ParseCard(Case.Card(), Entry), Case.Valid);
        if (!Case.Valid)
            continue;
        // Starts as true so that the check below proves VerifyCard cleared it: a false result here
        // means a signature that does not match, not a missing key.
        bool NoKey = true;
        EXPECT_EQ(VerifyCard(Entry, NoKey), Case.Verifies);
        EXPECT_FALSE(NoKey);
    }
}

TEST_F(ShareCardTest, ParsedValuesOfTheEdgeCases)
{
    TShareEntry Entry = SignedEntry(65537);
    Entry.Description.clear();
    Sign(Entry);
    const QString Text = SignedCardText(Entry);
    // An empty description keeps its line while empty networks have none. Both forms are signed,
    // so neither may change.
    EXPECT_TRUE(Text.contains("\ndesc=\n"));
    EXPECT_FALSE(Text.contains("networks="));  // none for a card without networks
    // The signature ends the text without a line break, which is why the lines appended further
    // down begin with their own.
    EXPECT_FALSE(Text.endsWith('\n'));

    TShareEntry Back;
    ASSERT_TRUE(ParseCard(QString(Text).replace("\nsize=65537\n", "\nsize=065537\n"), Back));
    EXPECT_EQ(Back.Size, 65537);  // the same number, yet the rebuilt line differs
    EXPECT_EQ(Back.PieceCount, 2);

    // A key met twice keeps the later value; lines without "=" or starting with it are skipped.
    ASSERT_TRUE(ParseCard(Text + "\n=odd\nnoise\nsignature=bGF0ZXI=", Back));
    EXPECT_EQ(Back.Signature, "bGF0ZXI=");

    // Empty list items are dropped.
    ASSERT_TRUE(ParseCard(QString(Text).replace("\nclients=\n", "\nclients=,{A},,{B},\n"), Back));
    EXPECT_EQ(Back.Clients, QStringList({"{A}", "{B}"}));
}

TEST_F(ShareCardTest, CardOfAPublisherWithoutPinnedKeyIsNotBelieved)
{
    TShareEntry Entry = SignedEntry(65537);
    Entry.PublisherGuid = OtherGuid;  // signed by this station's key, but nobody pinned it for OtherGuid
    // The id covers the publisher's GUID; left as it was, ParseCard would refuse the card and
    // VerifyCard would not be reached.
    Entry.FileId = ShareFileId(Entry.PublisherGuid, Entry.FileHash, Entry.PublishedUtc);
    Sign(Entry);
    TShareEntry Back;
    ASSERT_TRUE(ParseCard(SignedCardText(Entry), Back));
    // Starts as false, the opposite of the answer expected, so true can only come from VerifyCard.
    bool NoKey = false;
    EXPECT_FALSE(VerifyCard(Back, NoKey));
    EXPECT_TRUE(NoKey);
}

TEST_F(ShareCardTest, WithdrawalVerifiesOnlyAsSigned)
{
    const QString Id = SignedEntry(65537).FileId;
    const QString At = QStringLiteral("2025-03-02 10:00:00");
    EXPECT_EQ(WithdrawalText(Id, At), "withdraw|" + Id + "|" + At);
    // The signature covers the id and the time together, so neither can be exchanged without
    // breaking it.
    const QString Sig = EncodeBase64Bytes(SignData(WithdrawalText(Id, At).toUtf8()));
    EXPECT_TRUE(VerifyWithdrawal(ShareMyGuid, Id, At, Sig));
    EXPECT_FALSE(VerifyWithdrawal(ShareMyGuid, Id, "2025-03-02 10:00:01", Sig));  // time altered on the way
    EXPECT_FALSE(VerifyWithdrawal(ShareMyGuid, QString(32, '0'), At, Sig));
    EXPECT_FALSE(VerifyWithdrawal(OtherGuid, Id, At, Sig));  // no pinned key
    // Text that does not decode, and no text at all, must be an ordinary refusal.
    EXPECT_FALSE(VerifyWithdrawal(ShareMyGuid, Id, At, "not base64!"));
    EXPECT_FALSE(VerifyWithdrawal(ShareMyGuid, Id, At, QString()));
}

TEST_F(ShareCardTest, FileIdIsTheHashOfPublisherHashAndTime)
{
    const QString Id = ShareFileId(ShareMyGuid, QString("ab").repeated(32), "2025-03-01 08:30:15");
    EXPECT_EQ(Id, "b5ace7a2c56c3d460e33760b9131ed15");
    // One second's difference gives another id, so the same file published again gets a card of
    // its own.
    EXPECT_NE(ShareFileId(ShareMyGuid, QString("ab").repeated(32), "2025-03-01 08:30:16"), Id);
}

// Whole-file and piece hashes against hashes of the bytes made here, around the piece and the
// read-block borders.
TEST_F(ShareCardTest, PieceHashesMatchTheBytes)
{
    // Sizes just below, at and above one piece give 1, 1 and 2 pieces. 4 MiB is exactly 64 pieces,
    // and the last size makes 66, the final one 7 bytes long.
    const qint64 Sizes[] = {0, 1, 65535, 65536, 65537, 100000, 4 * 1024 * 1024, 4 * 1024 * 1024 + 65536 + 7};
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator Random(17);
    for (const qint64 Size : Sizes) {
        SCOPED_TRACE(Size);
        QByteArray Bytes(Size, Qt::Uninitialized);
        for (qint64 I = 0; I < Size; ++I)
            Bytes[I] = char(Random.generate());
        const QString Path = WriteBytes(FDir.filePath("hashed.bin"), Bytes);

        TPieceHashes Hashes;
        QString Why;
        ASSERT_TRUE(HashFilePieces(Path, Hashes, Why)) << Why.toStdString();
        EXPECT_TRUE(Why.isEmpty());
        EXPECT_EQ(Hashes.Size, Size);
        EXPECT_EQ(Hashes.FileHash, QString::fromLatin1(Sha256Bytes(Bytes).toHex()));
        const qint64 Count = (Size + SharePieceSize - 1) / SharePieceSize;
        // Pieces holds raw 32-byte digests end to end, not hex: 65,537 bytes give 64 bytes of
        // hashes.
        ASSERT_EQ(Hashes.Pieces.size(), Count * 32);
        QByteArray Want;
        // The last slice is cut at the end of the data, so a short piece is hashed at its real
        // length without padding.
        for (qint64 I = 0; I < Count; ++I)
            Want += Sha256Bytes(Bytes.mid(I * SharePieceSize, SharePieceSize));
        EXPECT_EQ(Hashes.Pieces, Want);
        // The root is one hash over the joined raw digests, not a tree of hashes.
        EXPECT_EQ(Hashes.PiecesRoot, QString::fromLatin1(Sha256Bytes(Want).toHex()));
    }
    // The expected values above come from Sha256Bytes itself, so this well-known digest of empty
    // input checks that function on its own.
    EXPECT_EQ(QString::fromLatin1(Sha256Bytes(QByteArray()).toHex()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    TPieceHashes Hashes;
    QString Why;
    EXPECT_FALSE(HashFilePieces(FDir.filePath("missing.bin"), Hashes, Why));
    EXPECT_EQ(Why, "No such file or directory");
}

// Hashing that follows a file another thread is still writing (as publishing hashes its copy)
// reads only what is in, waits for the rest, and fails when the writer fails.
TEST_F(ShareCardTest, PieceHashesFollowAFileBeingWritten)
{
    // 144 whole pieces and one of 12,345 bytes.
    const qint64 Size = 9 * 1024 * 1024 + 12345;
    QRandomGenerator Random(23);
    QByteArray Bytes(Size, Qt::Uninitialized);
    for (qint64 I = 0; I < Size; ++I)
        Bytes[I] = char(Random.generate());
    TPieceHashes Whole;
    QString Why;
    ASSERT_TRUE(HashFilePieces(WriteBytes(FDir.filePath("whole.bin"), Bytes), Whole, Why)) << Why.toStdString();

    // The writer stops after AStopAt bytes, ending well or not; steps of odd lengths that cut
    // pieces and read blocks, with pauses so that the reader catches up with it.
    const auto Follow = [&](qint64 AStopAt, bool AEndsWell, TPieceHashes &AOut, QString &AWhy) {
        const QString Path = FDir.filePath("growing.bin");
        QFile::remove(Path);
        QFile Out(Path);
        // The file is created before the writer thread starts, so the reader always finds
        // something to open.
        EXPECT_TRUE(Out.open(QIODevice::WriteOnly));
        TGrowingFile Growing;
        std::thread Writer([&] {
            // The first two steps fill one piece exactly, 1 + 65535 = 65536; the third ends at
            // 765,537, in the middle of a piece.
            const qint64 Steps[] = {1, 65535, 700001, 3 * 1024 * 1024, 5};
            qint64 Done = 0;
            for (int I = 0; Done < AStopAt; ++I) {
                const qint64 Step = std::min(Steps[I % 5], AStopAt - Done);
                Out.write(Bytes.constData() + Done, Step);
                // QFile buffers its writes. Announcing bytes before flushing them would send the
                // reader after data that is not in the file yet.
                Out.flush();
                Growing.Grow(Step);
                Done += Step;
                if (I % 3 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            Out.close();
            // Tells the reader that no more will come. It must be called for a failed writer too,
            // or the reader would go on waiting.
            Growing.End(AEndsWell);
        });
        const bool Ok = HashFilePieces(Path, AOut, AWhy, &Growing);
        // The writer uses Out and Growing, which die with this call, and destroying a thread that
        // was not joined ends the program.
        Writer.join();
        return Ok;
    };
    TPieceHashes Followed;
    ASSERT_TRUE(Follow(Size, true, Followed, Why)) << Why.toStdString();
    EXPECT_EQ(Followed.Size, Size);
    EXPECT_EQ(Followed.FileHash, Whole.FileHash);
    EXPECT_EQ(Followed.Pieces, Whole.Pieces);
    EXPECT_EQ(Followed.PiecesRoot, Whole.PiecesRoot);

    TPieceHashes Broken;
    // The bytes written before the failure are readable, yet hashing must fail, because they are
    // not the whole file.
    EXPECT_FALSE(Follow(5 * 1024 * 1024 + 3, false, Broken, Why));
    EXPECT_FALSE(Why.isEmpty());
}
