// File reception in one process: the name rules, the creation of a new file that never replaces
// or follows an entry that exists, the digest of a file's bytes, and what the FILE2 reader makes
// of streams that a real sender cannot be made to write (a chunk that inflates past the signed
// size, zero chunks, a changed byte, faults deep in a long stream, cancel), fed over a socket
// pair to a reception whose station the test plays. Real stations exchange files in
// tests/net/FileStationsTest.cpp.

#include "net/UChatCore.h"
#include "net/UChatFiles.h"

#include "net/UChecksum.h"
#include "net/UCompression.h"
#include "net/UCrypto.h"
#include "net/UForwardSecrecy.h"
#include "net/UIdentity.h"
#include "net/UPeerTrust.h"
#include "tests/net/DiscoveryTestKit.h"
#include "tests/net/File2Feed.h"
#include "tests/support/File2Writer.h"
#include "tests/support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QTime>

#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

QStringList FilesIn(const QString &ADir)
{
    return QDir(ADir).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}

QByteArray ChatFilesReadAll(const QString &APath)
{
    QFile File(APath);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray("<unreadable>");
}

void Put(const QString &APath, const QByteArray &ABytes)
{
    QFile File(APath);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write(ABytes);
}

QString Sha256Hex(const QByteArray &ABytes)
{
    return QString::fromLatin1(Sha256Bytes(ABytes).toHex());
}

}  // namespace

TEST(UChatFiles, NameRules)
{
    const struct
    {
        QString Field;  // header field 5; "=" marks one that is not base64
        QString Decoded;
        QString Name;
        bool Allowed;
    } Cases[] = {
        {EncodeBase64Text("report.txt"), "report.txt", "report.txt", true},
        {EncodeBase64Text("Ünïcødé ✓ 2.pdf"), "Ünïcødé ✓ 2.pdf", "Ünïcødé ✓ 2.pdf", true},
        {"=not base64=", "received.bin", "received.bin", true},
        {"", "", "received.bin", true},
        {EncodeBase64Text("../../x.txt"), "../../x.txt", "x.txt", true},
        {EncodeBase64Text("..\\..\\Windows\\x.txt"), "..\\..\\Windows\\x.txt", "x.txt", true},
        {EncodeBase64Text("C:x.txt"), "C:x.txt", "x.txt", true},
        {EncodeBase64Text("/etc/passwd"), "/etc/passwd", "passwd", true},
        {EncodeBase64Text("folder/"), "folder/", "received.bin", true},
        {EncodeBase64Text("."), ".", "received.bin", true},
        {EncodeBase64Text(".."), "..", "received.bin", true},
        {EncodeBase64Text("a/.."), "a/..", "received.bin", true},
        {EncodeBase64Text("x:/.."), "x:/..", "received.bin", true},
        {EncodeBase64Text(".hidden"), ".hidden", ".hidden", true},
        {EncodeBase64Text("bad\x01/ok.txt"), "bad\x01/ok.txt", "ok.txt", true},  // only the kept part counts
        {EncodeBase64Text("a<b.txt"), "a<b.txt", "a<b.txt", false},
        {EncodeBase64Text("a>b.txt"), "a>b.txt", "a>b.txt", false},
        {EncodeBase64Text("a|b.txt"), "a|b.txt", "a|b.txt", false},
        {EncodeBase64Text("a\"b.txt"), "a\"b.txt", "a\"b.txt", false},
        {EncodeBase64Text("tab\there.txt"), "tab\there.txt", "tab\there.txt", false},
        {EncodeBase64Text("line\nbreak"), "line\nbreak", "line\nbreak", false},
        {EncodeBase64Text(QString("nul") + QChar(0) + ".txt"), QString("nul") + QChar(0) + ".txt",
         QString("nul") + QChar(0) + ".txt", false},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Decoded.toStdString());
        QString Decoded, Name;
        EXPECT_EQ(ReceivedFileName(C.Field, Decoded, Name), C.Allowed);
        EXPECT_EQ(Decoded, C.Decoded);
        EXPECT_EQ(Name, C.Name);
    }
}

// A file arrives under a temporary name and is then given its own: a name that exists is never
// taken, the time-stamped name comes next, then numbered ones; links are entries like any other,
// whether they point somewhere or nowhere; a name of the temporary form is never given, so the
// start-up clean-up cannot take a received file for a leftover.
TEST(UChatFiles, ReceivedFileNeverReplacesOrFollowsAnEntry)
{
    QTemporaryDir Dir, Outside;
    ASSERT_TRUE(Dir.isValid() && Outside.isValid());
    const QTime At(12, 34, 56, 789);
    const QString Target = Outside.filePath("target");
    const QString TempForm = ".kelvor-receiving-0123456789abcdef.part";
    Put(Dir.filePath("a.txt"), "first");
    Put(Target, "outside");
    ASSERT_EQ(symlink(QFile::encodeName(Target).constData(), QFile::encodeName(Dir.filePath("link.txt")).constData()),
              0);
    ASSERT_EQ(symlink(QFile::encodeName(Outside.filePath("nothing")).constData(),
                      QFile::encodeName(Dir.filePath("dangling")).constData()),
              0);

    const struct
    {
        QString Name;
        QString Want;  // the file's name in Dir
    } Cases[] = {
        {"new.txt", "new.txt"},
        {"a.txt", "a_123456789.txt"},
        {"a.txt", "a_123456789_2.txt"},
        {"a.txt", "a_123456789_3.txt"},
        {"notes", "notes"},
        {"notes", "notes_123456789"},
        {".bashrc", ".bashrc"},
        {".bashrc", "_123456789.bashrc"},
        {"archive.tar.gz", "archive.tar.gz"},
        {"archive.tar.gz", "archive.tar_123456789.gz"},
        {"link.txt", "link_123456789.txt"},
        {"dangling", "dangling_123456789"},
        {TempForm, ".kelvor-receiving-0123456789abcdef_123456789.part"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name.toStdString());
        QString Temp, Path;
        int Error = 0;
        const int Fd = CreateReceivingFile(Dir.path(), Temp, Error);
        ASSERT_GE(Fd, 0) << strerror(Error);
        EXPECT_EQ(QFileInfo(Temp).path(), Dir.path());
        EXPECT_TRUE(IsReceivingFileName(QFileInfo(Temp).fileName())) << Temp.toStdString();
        EXPECT_EQ(write(Fd, "x", 1), 1);
        ASSERT_TRUE(NameReceivedFile(Temp, C.Name, At, Path, Error)) << strerror(Error);
        close(Fd);
        EXPECT_EQ(Path, Dir.filePath(C.Want));
        EXPECT_EQ(ChatFilesReadAll(Path), "x");
        EXPECT_FALSE(QFile::exists(Temp));
    }
    EXPECT_EQ(ChatFilesReadAll(Dir.filePath("a.txt")), "first");
    EXPECT_EQ(ChatFilesReadAll(Target), "outside");
    EXPECT_FALSE(QFile::exists(Outside.filePath("nothing")));
    EXPECT_FALSE(QFile::exists(Dir.filePath(TempForm)));

    QString Temp;
    int Error = 0;
    const int Fd = CreateReceivingFile(Dir.path(), Temp, Error);
    ASSERT_GE(Fd, 0);
    close(Fd);
    for (const QString &Name : {QString(""), QString("."), QString(".."), QString("sub/x.txt")}) {
        SCOPED_TRACE(Name.toStdString());
        QString Path = "stale";
        EXPECT_FALSE(NameReceivedFile(Temp, Name, At, Path, Error));
        EXPECT_EQ(Error, EINVAL);
        EXPECT_TRUE(Path.isEmpty());
        EXPECT_TRUE(QFile::exists(Temp));
    }
    for (const QString &Folder : {QString(), Dir.filePath("missing")}) {
        QString Path = "stale";
        EXPECT_EQ(CreateReceivingFile(Folder, Path, Error), -1);
        EXPECT_EQ(Error, ENOENT);
        EXPECT_TRUE(Path.isEmpty());
    }
}

// The start-up clean-up removes what a reception cut off left, and nothing else: not a file of
// a like name, not a link or folder of the temporary form, not a reception under way.
TEST(UChatFiles, CleanUpRemovesOnlyUnfinishedReceptions)
{
    QTemporaryDir Dir, Outside;
    ASSERT_TRUE(Dir.isValid() && Outside.isValid());
    const QString Leftover1 = ".kelvor-receiving-00000000deadbeef.part";
    const QString Leftover2 = ".kelvor-receiving-0123456789abcdef.part";
    const QStringList Kept = {
        "big.bin",
        "big.bin.part",
        ".kelvor-receiving-0123456789ABCDEF.part",   // upper case: never made
        ".kelvor-receiving-0123456789abcde.part",    // a digit short
        ".kelvor-receiving-0123456789abcdef0.part",  // a digit more
        ".kelvor-receiving-0123456789abcdeg.part",
        "kelvor-receiving-0123456789abcdef.part",
        ".kelvor-receiving-0123456789abcdef.part.txt",
        ".kelvor-receiving-0123456789abcdef_123456789.part",
    };
    for (const QString &Name : Kept + QStringList{Leftover1, Leftover2})
        Put(Dir.filePath(Name), "data");
    const QString Target = Outside.filePath("target");
    Put(Target, "outside");
    const QString Link = ".kelvor-receiving-1111111111111111.part";
    ASSERT_EQ(symlink(QFile::encodeName(Target).constData(), QFile::encodeName(Dir.filePath(Link)).constData()), 0);
    const QString Folder = ".kelvor-receiving-2222222222222222.part";
    ASSERT_TRUE(QDir(Dir.path()).mkdir(Folder));
    QString Live;
    int Error = 0;
    const int Fd = CreateReceivingFile(Dir.path(), Live, Error);
    ASSERT_GE(Fd, 0) << strerror(Error);

    EXPECT_EQ(RemoveUnfinishedReceptions(Dir.path()), 2);
    QStringList Want = Kept + QStringList{Link, QFileInfo(Live).fileName()};
    Want.sort();
    QStringList Got = FilesIn(Dir.path());
    Got.sort();
    EXPECT_EQ(Got, Want);
    EXPECT_TRUE(QFileInfo(Dir.filePath(Folder)).isDir());
    EXPECT_EQ(ChatFilesReadAll(Target), "outside");

    close(Fd);  // the reception ended with its process
    EXPECT_EQ(RemoveUnfinishedReceptions(Dir.path()), 1);
    EXPECT_FALSE(QFile::exists(Live));
    EXPECT_EQ(RemoveUnfinishedReceptions(Dir.filePath("missing")), 0);
    EXPECT_EQ(RemoveUnfinishedReceptions(QString()), 0);
}

TEST(UChatFiles, DigestOfPiecesIsTheDigestOfTheWhole)
{
    QByteArray Data = RandomBytes(200000);
    Data += QByteArray(70000, 'z');
    for (const QByteArray &Bytes : {QByteArray(), QByteArray("123456789"), Data}) {
        for (qsizetype Cut : {qsizetype(0), Bytes.size() / 3, Bytes.size()}) {
            TFileDigest Digest;
            Digest.Add(Bytes.constData(), Cut);
            Digest.Add(Bytes.constData() + Cut, Bytes.size() - Cut);
            EXPECT_EQ(Digest.CrcHex(), Crc32Hex(Bytes));
            EXPECT_EQ(Digest.ShaHex(), Sha256Hex(Bytes));
            EXPECT_EQ(Digest.ShaHex(), Sha256Hex(Bytes));  // asked again after the end
            // The second piece's CRC taken apart, as a worker thread takes it.
            TFileDigest Joined;
            Joined.Add(Bytes.constData(), Cut);
            quint32 Piece = CrcStart();
            CrcUpdate(Piece, Bytes.constData() + Cut, Bytes.size() - Cut);
            Joined.AddWithCrc(Bytes.constData() + Cut, Bytes.size() - Cut, Piece);
            EXPECT_EQ(Joined.CrcHex(), Crc32Hex(Bytes));
            EXPECT_EQ(Joined.ShaHex(), Sha256Hex(Bytes));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// FILE2 streams the station writer cannot be made to send

class UChatFilesStream : public TDiscoveryFixture
{
protected:
    void SetUp() override
    {
        TDiscoveryFixture::SetUp();
        if (HasFatalFailure())
            return;
        Sender = MakeEngine();
        QByteArray Old;
        ASSERT_NE(CheckPeerKey(Sender->MyGuid(), IdentityPublicBlob(), Old), pkcInvalid);
        Received = FStores.filePath("received");
        Files = std::make_unique<TFileReception>(Station());
    }

    // The station the reception serves, played here: the engine's GUID, log and work stages,
    // the received folder, and a record of the chat messages and receipts handed on (from the
    // reception's thread; read once it returned). A receipt notes what the file of the message
    // before it holds on disk as the receipt goes.
    TFileReceptionEnv Station()
    {
        TFileReceptionEnv Env;
        Env.MyGuid = [this] { return Engine->MyGuid(); };
        Env.ReceiveDir = [this] { return Received; };
        Env.Log = [this](const QString &ALine) { TChatEngineTest::DoStatus(*Engine, ALine); };
        Env.Stage = [this](TWorkStage AStage) { Engine->SetStage(AStage); };
        Env.OpenSealed = [](const QString &, const QByteArray &, bool &AOk) {  // FILE is not fed here
            AOk = false;
            return QByteArray();
        };
        Env.Received = [this](const TIncomingChatMsg &AMsg, bool ACrcOk) {
            QMutexLocker Guard(&Lock);
            Messages << AMsg;
            Receipts << TReceipt{AMsg.FromGuid, AMsg.MsgId, ACrcOk, ChatFilesReadAll(AMsg.SavedPath)};
        };
        return Env;
    }

    // The header of a stream of APlain (as chunks with their flags) for this station, with its
    // description as a sender computes it unless ATweak changes it, and the frames.
    struct TStream
    {
        QString Header;
        QByteArray Body;
    };
    TStream Stream(const QString &AName, const QList<QPair<QByteArray, bool>> &AChunks,
                   const std::function<void(TFile2Description &, QByteArray &)> &ATweak = nullptr)
    {
        const QByteArray Key = RandomBytes(32);
        QByteArray Wrapped = SealToTempKey(CurrentTempPublic(), Key);
        TFile2Description File{"ops", "m1", AName, AChunks.size(), 0, {}, {}};
        TFileDigest Digest;
        TStream Out;
        for (const auto &[Plain, Compress] : AChunks) {
            Digest.Add(Plain.constData(), Plain.size());
            File.Size += Plain.size();
            QByteArray Frame = File2Frame(Plain, Key, false);
            if (Compress) {  // sealed whatever its size, so a stream that inflates far is possible
                Frame = File2Frame(ZCompress(Plain), Key, false);
                Frame[7] = 1;
            }
            Out.Body += Frame;
        }
        File.Crc = Digest.CrcHex();
        File.Sha = Digest.ShaHex();
        if (ATweak)
            ATweak(File, Wrapped);
        Out.Header = File2Header(*Sender, Engine->MyGuid(), File, Wrapped, TFileFaults());
        return Out;
    }

    struct TReceipt
    {
        QString ToGuid;
        QString MsgId;
        bool CrcOk = false;
        QByteArray OnDisk;
    };
    // A successful reception's receipt: to the sender, for the message, with the file whole on
    // disk by then.
    void ExpectReceiptOf(const QByteArray &AFile)
    {
        ASSERT_EQ(Receipts.size(), 1);
        EXPECT_EQ(Receipts.at(0).ToGuid, Sender->MyGuid());
        EXPECT_EQ(Receipts.at(0).MsgId, "m1");
        EXPECT_TRUE(Receipts.at(0).CrcOk);
        EXPECT_TRUE(Receipts.at(0).OnDisk == AFile);
    }

    std::unique_ptr<TChatEngine> Sender;
    QString Received;
    QMutex Lock;
    QList<TIncomingChatMsg> Messages;  // Lock
    QList<TReceipt> Receipts;          // Lock
    std::unique_ptr<TFileReception> Files;
};

TEST_F(UChatFilesStream, StreamsThatEndWellOrBadly)
{
    const QByteArray Text = QByteArray("Report: convoy at the bridge.\n").repeated(400);
    const QByteArray Noise = RandomBytes(5000);
    auto WithSize = [](qint64 ASize) { return [ASize](TFile2Description &F, QByteArray &) { F.Size = ASize; }; };
    // The stream with one byte of its body changed (AFlip >= 0) or its body cut to AKeep bytes.
    auto Changed = [](TStream AStream, qsizetype AFlip, qsizetype AKeep) {
        if (AFlip >= 0)
            AStream.Body[AFlip] = char(AStream.Body.at(AFlip) ^ 0x40);
        if (AKeep >= 0)
            AStream.Body.truncate(AKeep);
        return AStream;
    };
    const struct
    {
        const char *Name;
        TStream Stream;
        QString Log;  // the whole line, or its start when it ends in "..."
        QByteArray Saved;  // the file's bytes; "-" for no file
    } Cases[] = {
        {"an empty file", Stream("empty.txt", {}),
         "Received file \"empty.txt\" from Sender - 0 bytes saved to ...", ""},
        {"plain and compressed chunks", Stream("two.txt", {{Noise, false}, {Text, true}}),
         "Received file \"two.txt\" from Sender - 17000 bytes saved to ...", Noise + Text},
        {"zero chunks for a positive size", Stream("none.txt", {}, WithSize(10)),
         "File \"none.txt\" from Sender FAILED: only 0 of 10 bytes arrived.", "-"},
        {"a chunk that inflates past the signed size", Stream("bomb.txt", {{QByteArray(1 << 20, 'a'), true}},
                                                              WithSize(100)),
         "File \"bomb.txt\" from Sender FAILED: it holds more than the 100 bytes it announced.", "-"},
        {"a plain chunk past the signed size", Stream("long.txt", {{Noise, false}, {Noise, false}}, WithSize(5001)),
         "File \"long.txt\" from Sender FAILED: it holds more than the 5001 bytes it announced.", "-"},
        {"bytes other than the signed ones",
         Stream("sha.txt", {{Noise, false}}, [](TFile2Description &F, QByteArray &) { F.Sha = QString(64, 'a'); }),
         "File \"sha.txt\" from Sender FAILED: its SHA-256 does not match the signed one - the file was altered.",
         "-"},
        {"a wrong checksum",
         Stream("crc.txt", {{Noise, false}}, [](TFile2Description &F, QByteArray &) { F.Crc = "0BAD0BAD"; }),
         "File \"crc.txt\" from Sender FAILED: the checksum did not match - the file was corrupted in transit.", "-"},
        {"a changed sealed byte", Changed(Stream("changed.txt", {{Noise, false}}), 100, -1),
         "File \"changed.txt\" from Sender FAILED: a part of it was changed on the way (AES-GCM check failed).", "-"},
        {"a stream that ends early", Changed(Stream("short.txt", {{Noise, false}, {Noise, false}}), -1, 8 + 5000 + 29),
         "File \"short.txt\" from Sender FAILED: the connection dropped (connection closed).", "-"},
        {"a key wrapped for nobody here",
         Stream("key.txt", {{Noise, false}}, [](TFile2Description &, QByteArray &W) { W = RandomBytes(150); }),
         "SECURITY: File \"key.txt\" from Sender FAILED: no usable identity key for this transfer.", "-"},
        {"a short SHA-256",
         Stream("old.txt", {{Noise, false}}, [](TFile2Description &F, QByteArray &) { F.Sha.chop(1); }),
         "SECURITY: File \"old.txt\" from Sender FAILED: it has no replay protection - the sender runs an older "
         "Kelvor and must be updated.",
         "-"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        Log.clear();
        Messages.clear();
        Receipts.clear();
        for (const QString &Old : FilesIn(Received))
            QFile::remove(QDir(Received).filePath(Old));
        ASSERT_TRUE(FeedFile2(*Files, C.Stream.Header, C.Stream.Body));
        ASSERT_EQ(Log.size(), 1) << Log.join('\n').toStdString();
        if (C.Log.endsWith("..."))
            EXPECT_TRUE(Log.at(0).startsWith(C.Log.chopped(3))) << Log.at(0).toStdString();
        else
            EXPECT_EQ(Log.at(0), C.Log);
        EXPECT_FALSE(Files->Active());
        if (C.Saved == "-") {
            EXPECT_TRUE(FilesIn(Received).isEmpty()) << FilesIn(Received).join(' ').toStdString();
            EXPECT_TRUE(Messages.isEmpty());
            EXPECT_TRUE(Receipts.isEmpty());
            continue;
        }
        ASSERT_EQ(Messages.size(), 1);
        EXPECT_EQ(Messages.at(0).Kind, mkFile);
        EXPECT_EQ(Messages.at(0).FromGuid, Sender->MyGuid());
        EXPECT_EQ(Messages.at(0).MsgId, "m1");
        EXPECT_TRUE(Messages.at(0).HasClockDelta);
        EXPECT_TRUE(
            Log.at(0).endsWith(Messages.at(0).SavedPath + " (stored unencrypted, like any file on this computer)"));
        EXPECT_EQ(ChatFilesReadAll(Messages.at(0).SavedPath), C.Saved);
        EXPECT_EQ(Files->Received(), C.Saved.size());
        ExpectReceiptOf(C.Saved);
    }
}

// The same stream twice: the second is a copy and is refused before a chunk is read.
TEST_F(UChatFilesStream, PlayedBackStreamIsRefused)
{
    const TStream Once = Stream("once.txt", {{QByteArray("hello"), false}});
    ASSERT_TRUE(FeedFile2(*Files, Once.Header, Once.Body));
    ASSERT_EQ(Messages.size(), 1);
    Log.clear();
    ASSERT_TRUE(FeedFile2(*Files, Once.Header, Once.Body));
    ASSERT_EQ(Log.size(), 1);
    EXPECT_TRUE(Log.at(0).startsWith("SECURITY: File \"once.txt\" from Sender FAILED: "));
    EXPECT_TRUE(Log.at(0).endsWith("(replay).")) << Log.at(0).toStdString();
    EXPECT_EQ(Messages.size(), 1);
    ExpectReceiptOf("hello");
    EXPECT_EQ(FilesIn(Received), QStringList{"once.txt"});
}

// ---------------------------------------------------------------------------------------------
// Streams of many chunks: the reader is ahead of the file while workers open chunks, yet the
// first failure in the stream is the one reported, nothing after it is written, and nothing
// stays behind.

class UChatFilesPipeline : public UChatFilesStream
{
protected:
    // One chunk a letter, written as a sender writes it unless the letter asks for a fault:
    //   p 64 KiB of noise, plain       z report text, compressed    L 9 MiB inflated from one chunk
    //   P 4 MiB of noise, plain (the small chunks behind it are opened first)
    //   x noise, a sealed byte changed t compressed text cut short  g garbage flagged as compressed
    //   b 2 MiB, B 20 MiB of zeros beyond the signed size           f a length of 0
    //   c the frame cut off, and the stream with it
    // The description is that of the p, P, z, L and x chunks; ASizes gets each chunk's share of the
    // file (0 for the others) and AFile the bytes of the file.
    TStream Spec(const QString &AName, const QByteArray &ASpec, QList<qint64> &ASizes, QByteArray &AFile)
    {
        const QByteArray Key = RandomBytes(32);
        const QByteArray Text = QByteArray("Report: convoy at the bridge.\n").repeated(400);
        TFile2Description File{"ops", "m1", AName, ASpec.size(), 0, {}, {}};
        TFileDigest Digest;
        TStream Out;
        ASizes.clear();
        AFile.clear();
        auto Compressed = [&Key](const QByteArray &AZipped) {
            QByteArray Frame = File2Frame(AZipped, Key, false);
            Frame[7] = 1;
            return Frame;
        };
        for (const char Letter : ASpec) {
            QByteArray Plain;  // the chunk's share of the file
            QByteArray Frame;
            switch (Letter) {
            case 'p':
            case 'x':
            case 'P':
                Plain = RandomBytes(Letter == 'P' ? 4 << 20 : 65536);
                Frame = File2Frame(Plain, Key, false);
                if (Letter == 'x')
                    Frame[8 + 40] = char(Frame.at(8 + 40) ^ 0x01);
                break;
            case 'z':
                Plain = Text;
                Frame = Compressed(ZCompress(Text));
                break;
            case 'L':
                Plain = QByteArray(9 << 20, 'L');
                Frame = Compressed(ZCompress(Plain));
                break;
            case 't': {
                const QByteArray Zipped = ZCompress(Text);
                Frame = Compressed(Zipped.left(Zipped.size() / 2));
                break;
            }
            case 'g':
                Frame = Compressed("not zlib at all");
                break;
            case 'b':
            case 'B':
                Frame = Compressed(ZCompress(QByteArray(Letter == 'b' ? 2 << 20 : 20 << 20, '\0')));
                break;
            case 'f':
                Frame = QByteArray(8, '\0');
                break;
            case 'c':
                Frame = File2Frame(RandomBytes(65536), Key, false).left(8 + 100);
                break;
            }
            Out.Body += Frame;
            ASizes << Plain.size();
            AFile += Plain;
            Digest.Add(Plain.constData(), Plain.size());
            File.Size += Plain.size();
        }
        File.Crc = Digest.CrcHex();
        File.Sha = Digest.ShaHex();
        Out.Header = File2Header(*Sender, Engine->MyGuid(), File, SealToTempKey(CurrentTempPublic(), Key), TFileFaults());
        return Out;
    }

    void ClearReceived()
    {
        for (const QString &Old : FilesIn(Received))
            QFile::remove(QDir(Received).filePath(Old));
    }
};

TEST_F(UChatFilesPipeline, FirstFailureInStreamOrderWins)
{
    const struct
    {
        const char *Name;
        QByteArray Spec;
        QString Why;  // empty: the file arrives whole
    } Cases[] = {
        {"good chunks of every kind, one inflating beyond a worker's room", "pzpLzpppzzppppzpz", ""},
        {"large chunks, overtaken in the workers by the small ones behind them", "PpppzPppppPzppPPp", ""},
        {"a changed chunk that overtakes the large one ahead of it", "pPpxpPp",
         "a part of it was changed on the way (AES-GCM check failed)"},
        {"a changed chunk after good ones, bad framing later", "ppppppppxpppfppp",
         "a part of it was changed on the way (AES-GCM check failed)"},
        {"compressed text cut short, a changed chunk later", "pzpzzppptpxp",
         "the connection dropped (the compressed data ends early)"},
        {"garbage to inflate, a bomb later", "ppzzppppgppB",
         "the connection dropped (the compressed data is damaged (incorrect header check))"},
        {"a bomb beyond a worker's room, a changed chunk later", "pppppppBxpp", "it holds more than"},
        {"a bomb within a worker's room, a changed chunk later", "zzpppppbxpp", "it holds more than"},
        {"bad framing after good ones", "ppppppppppppf", "the stream framing was invalid"},
        {"cut off while workers hold chunks", "pppppppppppppppzpc", "the connection dropped (connection closed)"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        Log.clear();
        Messages.clear();
        Receipts.clear();
        ClearReceived();
        QList<qint64> Sizes;
        QByteArray File;
        const TStream S = Spec("many.bin", C.Spec, Sizes, File);
        ASSERT_TRUE(FeedFile2(*Files, S.Header, S.Body));
        ASSERT_EQ(Log.size(), 1) << Log.join('\n').toStdString();
        EXPECT_FALSE(Files->Active());
        if (C.Why.isEmpty()) {
            ASSERT_EQ(Messages.size(), 1) << Log.at(0).toStdString();
            EXPECT_TRUE(ChatFilesReadAll(Messages.at(0).SavedPath) == File);
            EXPECT_EQ(Files->Received(), File.size());
            ExpectReceiptOf(File);
            continue;
        }
        QString Why = C.Why;
        if (Why == "it holds more than")
            Why = QString("it holds more than the %1 bytes it announced").arg(File.size());
        EXPECT_EQ(Log.at(0), "File \"many.bin\" from Sender FAILED: " + Why + ".");
        EXPECT_TRUE(FilesIn(Received).isEmpty()) << FilesIn(Received).join(' ').toStdString();
        EXPECT_TRUE(Messages.isEmpty());
        EXPECT_TRUE(Receipts.isEmpty());
        // Every chunk before the failing one was written, and nothing after it.
        qint64 Before = 0;
        for (qsizetype I = 0; !QByteArray("xtgbBfc").contains(C.Spec.at(I)); ++I)
            Before += Sizes.at(I);
        EXPECT_EQ(Files->Received(), Before);
    }
}

// Cancel while the stream flows: the reception stops before the next chunk, whichever stage is
// ahead, and keeps no file.
TEST_F(UChatFilesPipeline, CancelMidStream)
{
    QList<qint64> Sizes;
    QByteArray File;
    const TStream S = Spec("cancel.bin", QByteArray(40, 'p'), Sizes, File);
    const qsizetype FirstPart = 10 * (8 + 65536 + SealedBlobOverhead);
    int Fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Fds), 0);
    std::atomic<bool> SawProgress{false};
    std::thread Writer([&] {
        auto Send = [&](qsizetype AFrom, qsizetype ATo) {
            while (AFrom < ATo) {
                const ssize_t Sent = send(Fds[1], S.Body.constData() + AFrom, size_t(ATo - AFrom), MSG_NOSIGNAL);
                if (Sent <= 0)
                    return;
                AFrom += Sent;
            }
        };
        Send(0, FirstPart);
        for (int I = 0; I < 10000 && Files->Received() == 0; ++I)
            usleep(1000);
        SawProgress = Files->Received() > 0;
        Files->SetCancel(true);
        Send(FirstPart, S.Body.size());
        shutdown(Fds[1], SHUT_WR);
    });
    {
        TPeerConnection Connection(Fds[0], QStringLiteral("127.0.0.1"), 0, 0);
        Files->ReceiveChunked(Connection, S.Header.split('\t'), "Sender");
    }
    Writer.join();
    ::close(Fds[1]);
    EXPECT_TRUE(SawProgress);
    ASSERT_EQ(Log.size(), 1) << Log.join('\n').toStdString();
    EXPECT_EQ(Log.at(0), "File \"cancel.bin\" from Sender FAILED: cancelled by you.");
    EXPECT_LT(Files->Received(), File.size());
    EXPECT_FALSE(Files->Active());
    EXPECT_TRUE(FilesIn(Received).isEmpty()) << FilesIn(Received).join(' ').toStdString();
    EXPECT_TRUE(Messages.isEmpty());
    EXPECT_TRUE(Receipts.isEmpty());
}

// The work stages go as the stream goes, chunk after chunk, though the work runs on several
// threads.
TEST_F(UChatFilesPipeline, StagesFollowTheStream)
{
    QList<TWorkStage> Stages;
    Engine->OnStageChanged = [&Stages](TWorkStage AStage) { Stages << AStage; };
    QList<qint64> Sizes;
    QByteArray File;
    const TStream S = Spec("stages.txt", "pzp", Sizes, File);
    // On a thread of its own, as a connection's: the engine queues every stage, in the order set.
    std::thread Connection([&] { FeedFile2(*Files, S.Header, S.Body); });
    const bool Ended = WaitFor([&] { return !Stages.isEmpty() && Stages.last() == wsIdle; }, 10000);
    Connection.join();
    ASSERT_TRUE(Ended);
    const QList<TWorkStage> Want = {wsReceiving, wsDecrypting,   wsReceiving,  wsDecrypting, wsDecompressing,
                                    wsReceiving, wsDecrypting,   wsReceiving,  wsChecksum,   wsIdle};
    EXPECT_EQ(Stages, Want);
    ASSERT_EQ(Messages.size(), 1);
    EXPECT_TRUE(ChatFilesReadAll(Messages.at(0).SavedPath) == File);
}
