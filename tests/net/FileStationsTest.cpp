// Chat files between real stations (kelvor-station processes in lab hosts on one bridge, real
// sockets): a 64 MB stream arrives whole while the receiver holds about one chunk of it; a
// cancelled stream, a stream with a forged or misdirected description and a stream with a
// broken frame leave no file; a single-shot file keeps its CRC and never replaces a file that
// is there. The sending station makes the file's bytes from a seed as it writes them (its
// file1 and file2 commands); the test hashes what arrived on disk itself.

#include "tests/support/QtPrinters.h"
#include "tests/support/StationsFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// AddressSanitizer keeps freed memory in quarantine: a station's resident memory says nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool UnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UnderAddressSanitizer = true;
#else
constexpr bool UnderAddressSanitizer = false;
#endif
#else
constexpr bool UnderAddressSanitizer = false;
#endif

QString FileGuid(int N)
{
    return QString("{F11E0000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

TStationProcess::TPredicate FileEventFor(const QString &AEvent, const QString &AMsgId)
{
    return [AEvent, AMsgId](const QJsonObject &E) {
        return E.value("event").toString() == AEvent && E.value("msgId").toString() == AMsgId;
    };
}

// SHA-256 (lower-case hex) and CRC-32 (upper-case hex) of a file, read in pieces.
bool HashFile(const QString &APath, QString &ASha, QString &ACrc)
{
    QFile File(APath);
    if (!File.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash Sha(QCryptographicHash::Sha256);
    uLong Crc = crc32(0, nullptr, 0);
    for (QByteArray Piece = File.read(1 << 20); !Piece.isEmpty(); Piece = File.read(1 << 20)) {
        Sha.addData(Piece);
        Crc = crc32(Crc, reinterpret_cast<const Bytef *>(Piece.constData()), uInt(Piece.size()));
    }
    ASha = QString::fromLatin1(Sha.result().toHex());
    ACrc = QString("%1").arg(Crc, 8, 16, QChar('0')).toUpper();
    return true;
}

QByteArray ReadAll(const QString &APath)
{
    QFile File(APath);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray("<unreadable>");
}

bool WriteFile(const QString &APath, const QByteArray &ABytes)
{
    QFile File(APath);
    return File.open(QIODevice::WriteOnly | QIODevice::Truncate) && File.write(ABytes) == ABytes.size();
}

class FileStations : public TStationsTest
{
protected:
    // alpha (host 0) sends to bravo (host 1); they see each other, without stage events.
    bool StartPair(const std::function<void(int, TStationSetup &)> &ATweak = nullptr)
    {
        const auto Stations = StartStationsThatSeeEachOther({"alpha", "bravo"}, {FileGuid(1), FileGuid(2)}, ATweak);
        if (Stations.size() != 2)
            return false;
        A = Stations[0];
        B = Stations[1];
        A->Send("stage-events off");
        B->Send("stage-events off");
        return true;
    }

    // Runs a file1 or file2 command on alpha and waits until its writer is done.
    QJsonObject Send(const QString &ACommand, int ATimeoutMs = 60000)
    {
        QJsonObject Done;
        const int From = A->EventCount();
        A->Send(ACommand);
        if (!A->WaitFor([](const QJsonObject &E) { return IsEvent(E, "fileSent") || IsEvent(E, "error"); }, ATimeoutMs,
                        &Done, From))
            ADD_FAILURE() << "no fileSent event for: " << ACommand.toStdString();
        EXPECT_TRUE(IsEvent(Done, "fileSent")) << Done.value("text").toString().toStdString();
        return Done;
    }

    // A "memory" figure of a station, in kB.
    static double Memory(TStationProcess &AStation, const char *AKey)
    {
        QJsonObject Reply;
        EXPECT_TRUE(AStation.Ask("memory", "memory", Reply));
        return Reply.value(AKey).toDouble();
    }

    // bravo again, on its own data folder, after it ended.
    bool RestartBravo()
    {
        TStationSetup Setup;
        Setup.Guid = FileGuid(2);
        Setup.AnnounceSec = 2;
        Setup.Timings = {{"ping-ms", 2000}, {"cleanup-ms", 1000}};
        return StartStation("bravo", Setup, 1, nullptr, B) != nullptr;
    }

    QString Received() const { return FTemp.filePath("bravo/data/ReceivedFiles"); }
    QStringList ReceivedFiles() const
    {
        return QDir(Received()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    TStationProcess *A = nullptr;
    TStationProcess *B = nullptr;
};

// 64 MB of 64 KiB blocks, random or report text, sent in 1 MiB chunks: the file on disk has the
// sender's SHA-256 and CRC, the receipt confirms the CRC, and the receiver's peak resident
// memory grows by a few chunks at most, not by the file.
TEST_F(FileStations, LargeStreamArrivesWholeWhileTheReceiverHoldsAboutOneChunk)
{
    NEW_LAB_OR_SKIP(2);
    ASSERT_TRUE(StartPair());
    const qint64 Size = 64 * 1024 * 1024;
    const double PeakBefore = Memory(*B, "VmHWM");
    ASSERT_GT(PeakBefore, 0);
    const int FromA = A->EventCount();
    const int FromB = B->EventCount();
    const QJsonObject Sent = Send(QString("file2 %1 ops big %2 7 name=mixed.bin").arg(FileGuid(2)).arg(Size), 180000);
    ASSERT_TRUE(Sent.value("ok").toBool()) << Sent.value("reason").toString().toStdString();
    EXPECT_EQ(Sent.value("chunks").toInt(), 64);
    // Mixed: zlib shrank the text blocks and not the random ones.
    EXPECT_LT(Sent.value("wireBytes").toDouble(), Size * 0.8);
    EXPECT_GT(Sent.value("wireBytes").toDouble(), Size * 0.3);

    QJsonObject Chat;
    ASSERT_TRUE(B->WaitFor(FileEventFor("chat", "big"), 120000, &Chat, FromB));
    const QString Path = QDir(Received()).filePath("mixed.bin");
    EXPECT_EQ(Chat.value("kind").toInt(), 1);
    EXPECT_EQ(Chat.value("fileName").toString(), "mixed.bin");
    EXPECT_EQ(Chat.value("savedPath").toString(), Path);
    EXPECT_EQ(Chat.value("body").toString(), "");
    EXPECT_EQ(QFileInfo(Path).size(), Size);
    QString Sha, Crc;
    ASSERT_TRUE(HashFile(Path, Sha, Crc));
    EXPECT_EQ(Sha, Sent.value("sha").toString());
    EXPECT_EQ(Crc, Sent.value("crc").toString());
    EXPECT_EQ(B->CountLogs(QString("Received file \"mixed.bin\" from alpha - %1 bytes saved to %2 (stored unencrypted, "
                                   "like any file on this computer)")
                               .arg(QString::number(Size), Path)),
              1);
    QJsonObject Receipt;
    ASSERT_TRUE(A->WaitFor(FileEventFor("delivered", "big"), 10000, &Receipt, FromA));
    EXPECT_TRUE(Receipt.value("crcOk").toBool());

    const double Growth = Memory(*B, "VmHWM") - PeakBefore;
    if (!UnderAddressSanitizer) {
        EXPECT_LT(Growth, 24 * 1024) << "kB: the receiver must hold a chunk at a time, not the file";
    }
    QJsonObject Progress;
    ASSERT_TRUE(B->Ask("incoming", "incoming", Progress));
    EXPECT_FALSE(Progress.value("active").toBool());
    EXPECT_EQ(Progress.value("received").toDouble(), double(Size));
    EXPECT_EQ(Progress.value("total").toDouble(), double(Size));
}

// The receiver cancels a stream that the send-rate cap slows to 4 MB/s: it stops before the next
// chunk, deletes what it wrote, and the next stream is received as usual.
TEST_F(FileStations, CancelledStreamLeavesNoFile)
{
    NEW_LAB_OR_SKIP(2);
    ASSERT_TRUE(StartPair([](int AIndex, TStationSetup &ASetup) {
        if (AIndex == 0) {
            ASetup.CapKBs = 4096;
            ASetup.CapPercent = 100;
        }
    }));
    const int FromB = B->EventCount();
    const int FromA = A->EventCount();
    A->Send(QString("file2 %1 ops c1 %2 3 data=random name=cancel.zip chunk=262144").arg(FileGuid(2)).arg(32 << 20));
    QJsonObject Progress;
    bool Midway = false;
    for (int I = 0; I < 200 && !Midway; ++I) {
        ASSERT_TRUE(B->Ask("incoming", "incoming", Progress));
        Midway = Progress.value("active").toBool() && Progress.value("fileName") == "cancel.zip" &&
                 Progress.value("received").toDouble() > 0;
        if (!Midway)
            TStationProcess::Pump(50);
    }
    ASSERT_TRUE(Midway) << "the stream never got under way";
    ASSERT_TRUE(B->Ask("cancel-incoming", "incoming", Progress));
    EXPECT_TRUE(Progress.value("cancel").toBool());
    EXPECT_LT(Progress.value("received").toDouble(), double(32 << 20));

    ASSERT_TRUE(
        B->WaitFor(LogContains("File \"cancel.zip\" from alpha FAILED: cancelled by you."), 10000, nullptr, FromB));
    QJsonObject Sent;
    ASSERT_TRUE(A->WaitFor(EventNamed("fileSent"), 30000, &Sent, FromA));
    EXPECT_FALSE(Sent.value("ok").toBool()) << "the receiver closed the connection";
    EXPECT_TRUE(ReceivedFiles().isEmpty()) << ReceivedFiles().join(' ').toStdString();
    EXPECT_EQ(B->CountLogs("Received file"), 0);

    // The cancel was for that reception only.
    const QJsonObject Next = Send(QString("file2 %1 ops c2 300000 4 name=after.bin chunk=65536").arg(FileGuid(2)));
    EXPECT_TRUE(Next.value("ok").toBool());
    QJsonObject Chat;
    ASSERT_TRUE(B->WaitFor(FileEventFor("chat", "c2"), 20000, &Chat, FromB));
    EXPECT_EQ(ReceivedFiles(), QStringList{"after.bin"});
    EXPECT_FALSE(B->WaitFor(FileEventFor("chat", "c1"), 0, nullptr, FromB));
}

// A receiver killed midway through a stream that the send-rate cap slows to 4 MB/s: while it
// arrives, the file is not under its name; after the restart nothing of it is left, the clean-up
// says so.
TEST_F(FileStations, KilledReceptionLeavesNothingAfterTheRestart)
{
    NEW_LAB_OR_SKIP(2);
    ASSERT_TRUE(StartPair([](int AIndex, TStationSetup &ASetup) {
        if (AIndex == 0) {
            ASetup.CapKBs = 4096;
            ASetup.CapPercent = 100;
        }
    }));
    A->Send(QString("file2 %1 ops k1 %2 9 data=random name=big.bin chunk=262144").arg(FileGuid(2)).arg(48 << 20));
    QJsonObject Progress;
    bool Midway = false;
    for (int I = 0; I < 300 && !Midway; ++I) {
        ASSERT_TRUE(B->Ask("incoming", "incoming", Progress));
        Midway = Progress.value("active").toBool() && Progress.value("fileName") == "big.bin" &&
                 Progress.value("received").toDouble() >= 2 << 20;
        if (!Midway)
            TStationProcess::Pump(50);
    }
    ASSERT_TRUE(Midway) << "the stream never got under way";
    EXPECT_LT(Progress.value("received").toDouble(), double(48 << 20));
    EXPECT_FALSE(QFile::exists(QDir(Received()).filePath("big.bin"))) << "a part of the file under its own name";
    EXPECT_EQ(ReceivedFiles().size(), 1) << ReceivedFiles().join(' ').toStdString();
    B->Kill();
    ASSERT_FALSE(ReceivedFiles().isEmpty()) << "the kill left the unfinished file behind";

    ASSERT_TRUE(RestartBravo());
    EXPECT_TRUE(B->WaitFor(LogContains(QString("Received files: removed 1 unfinished file(s) left in %1 by a "
                                               "reception that was cut off.")
                                           .arg(Received())),
                           5000, nullptr, B->RunStart()))
        << B->Logs().join('\n').toStdString();
    EXPECT_TRUE(ReceivedFiles().isEmpty()) << ReceivedFiles().join(' ').toStdString();
    EXPECT_EQ(B->CountLogs("Received file \""), 0);
}

// A description the receiver cannot trust ends the connection before a chunk is read: the
// SECURITY line, no progress, no file, no message.
TEST_F(FileStations, ForgedOrMisdirectedDescriptionReadsNoChunk)
{
    NEW_LAB_OR_SKIP(2);
    ASSERT_TRUE(StartPair());
    const struct
    {
        const char *Name;
        QString Options;
        QString Why;
    } Cases[] = {
        {"forged signature", "forge-sig", "it failed identity verification"},
        {"stamp for another station", "stamp-to=" + FileGuid(3),
         "it was signed for a different station - a copy passed on (replay)"},
    };
    int I = 0;
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        const QString File = QString("forged%1.bin").arg(++I);
        const int FromB = B->EventCount();
        Send(QString("file2 %1 ops f%2 3000000 5 name=%3 %4").arg(FileGuid(2)).arg(I).arg(File, C.Options));
        EXPECT_TRUE(B->WaitFor(LogContains("SECURITY: File \"" + File + "\" from alpha FAILED: " + C.Why + "."), 10000,
                               nullptr, FromB));
        QJsonObject Progress;
        ASSERT_TRUE(B->Ask("incoming", "incoming", Progress));
        EXPECT_NE(Progress.value("fileName").toString(), File) << "the reception never began";
        EXPECT_TRUE(ReceivedFiles().isEmpty()) << ReceivedFiles().join(' ').toStdString();
        EXPECT_FALSE(B->WaitFor(EventNamed("chat"), 0, nullptr, FromB));
    }
}

// A chunk length of 0, -1 or one past 9 MiB, after a good first chunk: "the stream framing was
// invalid", and the part already written is deleted.
TEST_F(FileStations, BadChunkLengthDeletesThePartialFile)
{
    NEW_LAB_OR_SKIP(2);
    ASSERT_TRUE(StartPair());
    for (const char *Length : {"0", "-1", "9437185"}) {
        SCOPED_TRACE(Length);
        const int FromB = B->EventCount();
        const QJsonObject Sent =
            Send(QString("file2 %1 ops b1 300000 6 name=framing.bin chunk=65536 bad-len=%2@2").arg(FileGuid(2), Length));
        EXPECT_TRUE(B->WaitFor(LogContains("File \"framing.bin\" from alpha FAILED: the stream framing was invalid."),
                               10000, nullptr, FromB));
        QJsonObject Progress;
        ASSERT_TRUE(B->Ask("incoming", "incoming", Progress));
        EXPECT_EQ(Progress.value("received").toDouble(), 2 * 65536) << "two chunks were written before";
        EXPECT_TRUE(ReceivedFiles().isEmpty()) << ReceivedFiles().join(' ').toStdString();
    }
    EXPECT_EQ(B->CountLogs("Received file"), 0);
}

// The engine's own writer (SendFile): the file arrives with its CRC confirmed, compressed or
// not; a second file of a name that exists gets the time-stamped name and the first one stays
// as it was.
TEST_F(FileStations, SingleShotFileKeepsItsCrcAndNeverReplacesAFile)
{
    NEW_LAB_OR_SKIP(2);
    ASSERT_TRUE(StartPair());
    ASSERT_TRUE(QDir().mkpath(FTemp.filePath("out")));
    QByteArray Random(300000, '\0');
    for (int I = 0; I < Random.size(); ++I)
        Random[I] = char((I * 2654435761u) >> 13);
    const struct
    {
        QString Name;
        QByteArray First;
        QByteArray Second;
        QString Renamed;  // pattern of the second file's name
    } Cases[] = {
        {"report.txt", QByteArray("Convoy at the bridge, all quiet.\n").repeated(5000),
         QByteArray("Second report, other text.\n").repeated(3000), "^report_\\d{9}(_\\d+)?\\.txt$"},
        {"photos.zip", Random, Random.mid(1000), "^photos_\\d{9}(_\\d+)?\\.zip$"},
    };
    int Id = 0;
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name.toStdString());
        const QString Source = FTemp.filePath("out/" + C.Name);
        const QString Kept = QDir(Received()).filePath(C.Name);
        QString Again;
        for (const bool First : {true, false}) {
            const QByteArray &Bytes = First ? C.First : C.Second;
            ASSERT_TRUE(WriteFile(Source, Bytes));
            const QString MsgId = QString("s%1").arg(++Id);
            const int FromA = A->EventCount();
            const int FromB = B->EventCount();
            QJsonObject Reply;
            ASSERT_TRUE(A->Ask(QString("file %1 ops %2 %3").arg(FileGuid(2), MsgId, TStationProcess::Arg(Source)), "sent",
                               Reply));
            QJsonObject Chat;
            ASSERT_TRUE(B->WaitFor(FileEventFor("chat", MsgId), 20000, &Chat, FromB));
            const QString Saved = Chat.value("savedPath").toString();
            EXPECT_EQ(Chat.value("kind").toInt(), 1);
            EXPECT_EQ(Chat.value("fileName").toString(), C.Name);
            EXPECT_EQ(ReadAll(Saved), Bytes);
            EXPECT_TRUE(B->WaitFor(LogContains(QString("Received file \"%1\" from alpha - %2 bytes saved to %3")
                                                   .arg(C.Name, QString::number(Bytes.size()), Saved)),
                                   2000, nullptr, FromB));
            QJsonObject Receipt;
            ASSERT_TRUE(A->WaitFor(FileEventFor("delivered", MsgId), 10000, &Receipt, FromA));
            EXPECT_TRUE(Receipt.value("crcOk").toBool());
            if (First)
                EXPECT_EQ(Saved, Kept);
            else
                Again = Saved;
        }
        EXPECT_EQ(QFileInfo(Again).path(), Received());
        EXPECT_TRUE(QRegularExpression(C.Renamed).match(QFileInfo(Again).fileName()).hasMatch())
            << Again.toStdString();
        EXPECT_EQ(ReadAll(Kept), C.First) << "the file that was there is untouched";
    }
}

// Single-shot files the engine's writer never sends: an announced length beyond what one piece
// may hold, a name with a character no file name may have, a name with folder parts, a sender
// that stops midway, and a payload with no content.
TEST_F(FileStations, SingleShotRefusalsAndNames)
{
    NEW_LAB_OR_SKIP(2);
    ASSERT_TRUE(StartPair());
    const struct
    {
        const char *Name;
        QString Command;   // after "file1 GUID ops MSGID"
        QString Log;       // the start of the receiver's line
        QString Saved;     // the file it saved, or empty for none
    } Cases[] = {
        {"announced beyond one piece", "1000 1 name=huge.bin announce=100000000000",
         "File \"huge.bin\" from alpha FAILED: it announces 100000000000 bytes, more than the 16842752 a file sent in "
         "one piece may have.",
         ""},
        {"a character no file name may have", "1000 2 name=a|b.txt",
         "File \"a|b.txt\" from alpha FAILED: its name holds a character that is not allowed in a file name.", ""},
        {"folder parts", "5000 3 name=../../x.txt data=text",
         "Received file \"x.txt\" from alpha - 5000 bytes saved to ",
         "x.txt"},
        {"the sender stops midway", "200000 4 name=cut.zip data=random cut-after=131072",
         "File \"cut.zip\" from alpha FAILED: the connection dropped (connection closed) (131072 of ", ""},
        {"no content", "0 5 name=empty.txt",
         "File \"empty.txt\" from alpha FAILED: it could not be decrypted (damaged in transit).", ""},
    };
    int Id = 0;
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        const QString MsgId = QString("x%1").arg(++Id);
        const int FromB = B->EventCount();
        Send(QString("file1 %1 ops %2 %3").arg(FileGuid(2), MsgId, C.Command));
        EXPECT_TRUE(B->WaitFor(LogContains(C.Log), 10000, nullptr, FromB)) << B->Logs().join('\n').toStdString();
        if (C.Saved.isEmpty()) {
            EXPECT_FALSE(B->WaitFor(FileEventFor("chat", MsgId), 300, nullptr, FromB));
            EXPECT_TRUE(ReceivedFiles().isEmpty()) << ReceivedFiles().join(' ').toStdString();
            continue;
        }
        QJsonObject Chat;
        ASSERT_TRUE(B->WaitFor(FileEventFor("chat", MsgId), 10000, &Chat, FromB));
        EXPECT_EQ(Chat.value("fileName").toString(), "../../x.txt");
        EXPECT_EQ(Chat.value("savedPath").toString(), QDir(Received()).filePath(C.Saved));
        EXPECT_EQ(ReceivedFiles(), QStringList{C.Saved});
        QFile::remove(QDir(Received()).filePath(C.Saved));
    }
}

}  // namespace
