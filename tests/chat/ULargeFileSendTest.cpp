// The chat-file sender thread. First what it writes, taken off the wire by plain listeners of
// this test registered as stations (sealed to this process's own keys, so the test opens
// everything): the FILE and FILE2 lines, frames, thresholds, chunk counts, skipped compression,
// a key, stamp and signature of its own per recipient; who it names when not everybody, or
// nobody, got the file; cancelling; and HashFile. Then real stations (kelvor-station processes
// in lab hosts 1 and 2, with this program as the sending station in lab host 0): files arrive
// whole as FILE and FILE2, a station killed mid-send leaves the other served, and a cancel
// during the second recipient leaves that station without a partial file.

#include "chat/ULargeFileSend.h"

#include "net/UBandwidth.h"
#include "net/UChatCore.h"
#include "net/UChecksum.h"
#include "net/UCompression.h"
#include "net/UCrypto.h"
#include "net/UForwardSecrecy.h"
#include "net/UIdentity.h"
#include "net/UPeerTrust.h"
#include "tests/net/ChatEngineTest.h"
#include "tests/support/File2Writer.h"
#include "tests/support/InLabStationFixture.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WireCapture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

const QString AlphaGuid = "{A1FA0000-0000-4000-8000-000000000001}";
const QString BravoGuid = "{B2A70000-0000-4000-8000-000000000002}";
const QString CharlieGuid = "{C3A20000-0000-4000-8000-000000000003}";
const QString UnknownGuid = "{0FF11E00-0000-4000-8000-0000000000FF}";

// The transfer settings and the send-rate cap a test changes, put back when it ends.
class TModuleSettings
{
public:
    TModuleSettings() : FChunk(FileChunkSize()), FThreshold(FileStreamThreshold()), FSkip(SkipCompressedTypes()) {}
    ~TModuleSettings()
    {
        SetFileChunkSize(FChunk);
        SetFileStreamThreshold(FThreshold);
        SetSkipCompressedTypes(FSkip);
        SetSendCap(false, 0, 0);
    }

private:
    int FChunk;
    qint64 FThreshold;
    bool FSkip;
};

struct TTestFile
{
    QString Path;
    qint64 Size = 0;
    QString Sha;  // lower case
    QString Crc;  // upper case
};

// A file of test bytes, hashed as it is written.
TTestFile MakeFile(const QString &APath, qint64 ASize, quint64 ASeed, TFileData AData = fdMixed)
{
    QDir().mkpath(QFileInfo(APath).path());
    QFile File(APath);
    EXPECT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate)) << APath.toStdString();
    QCryptographicHash Sha(QCryptographicHash::Sha256);
    quint32 Crc = CrcStart();
    TFileGenerator Bytes(ASeed, ASize, AData);
    for (QByteArray Piece = Bytes.Next(1 << 20); !Piece.isEmpty(); Piece = Bytes.Next(1 << 20)) {
        File.write(Piece);
        Sha.addData(Piece);
        CrcUpdate(Crc, Piece.constData(), Piece.size());
    }
    return {APath, ASize, QString::fromLatin1(Sha.result().toHex()), CrcFinishHex(Crc)};
}

// SHA-256 and CRC of a file on disk, read in pieces.
bool DigestOf(const QString &APath, QString &ASha, QString &ACrc)
{
    QFile File(APath);
    if (!File.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash Sha(QCryptographicHash::Sha256);
    quint32 Crc = CrcStart();
    for (QByteArray Piece = File.read(1 << 20); !Piece.isEmpty(); Piece = File.read(1 << 20)) {
        Sha.addData(Piece);
        CrcUpdate(Crc, Piece.constData(), Piece.size());
    }
    ASha = QString::fromLatin1(Sha.result().toHex());
    ACrc = CrcFinishHex(Crc);
    return true;
}

// Runs a send to its end while the event loop goes on; false when it did not end in time.
bool RunToEnd(TLargeFileSendThread &AThread, int ATimeoutMs = 60000,
              const std::function<void()> &AWhileRunning = nullptr)
{
    AThread.start();
    return WaitFor(
        [&] {
            if (AWhileRunning)
                AWhileRunning();
            return AThread.isFinished();
        },
        ATimeoutMs);
}


// One captured connection: the AUTH line, the header line and the bytes after it.
struct TWire
{
    QString Auth;
    QStringList Fields;
    QByteArray Data;
};

TWire SplitWire(const QByteArray &AStream)
{
    TWire Wire;
    const qsizetype First = AStream.indexOf("\r\n");
    const qsizetype Second = First < 0 ? -1 : AStream.indexOf("\r\n", First + 2);
    if (Second < 0)
        return Wire;
    Wire.Auth = QString::fromUtf8(AStream.left(First));
    Wire.Fields = QString::fromUtf8(AStream.mid(First + 2, Second - First - 2)).split('\t');
    Wire.Data = AStream.mid(Second + 2);
    return Wire;
}

// The AUTH line signs the header line exactly as written, for AToGuid.
void ExpectAuthFor(const TWire &AWire, const QString &AToGuid)
{
    const QStringList Auth = AWire.Auth.split('\t');
    ASSERT_EQ(Auth.size(), 3) << AWire.Auth.toStdString();
    EXPECT_EQ(Auth.at(0), "AUTH");
    QString Stamp;
    QByteArray Signature;
    ASSERT_TRUE(DecodeBase64Text(Auth.at(1), Stamp));
    ASSERT_TRUE(DecodeBase64Bytes(Auth.at(2), Signature));
    TStamp Parsed;
    ASSERT_TRUE(ParseStamp(Stamp, Parsed));
    EXPECT_EQ(Parsed.From, AlphaGuid);
    EXPECT_EQ(Parsed.To, AToGuid);
    EXPECT_TRUE(VerifySignature(IdentityPublicBlob(), Stamp.toUtf8() + '\n' + AWire.Fields.join('\t').toUtf8(),
                                Signature));
}

// What a FILE2 stream carried, opened with this process's keys.
struct TFile2Opened
{
    QString Why;              // empty when the stream opened
    QByteArray Key;
    TStamp Stamp;
    QString WrappedText;
    QString Signature;
    QList<quint32> Lengths;
    QList<quint32> Flags;
    QList<qint64> PlainSizes;  // file bytes of each frame
    QByteArray Content;
};

TFile2Opened OpenFile2(const TWire &AWire)
{
    TFile2Opened Out;
    const QStringList &F = AWire.Fields;
    if (F.size() != 14 || F.at(0) != "FILE2" || !F.at(10).startsWith("wk=") || !F.at(11).startsWith("sha=")
        || !F.at(12).startsWith("ctx=") || !F.at(13).startsWith("sig=")) {
        Out.Why = "not a FILE2 line: " + F.join(" | ");
        return Out;
    }
    Out.WrappedText = F.at(10).mid(3);
    Out.Signature = F.at(13).mid(4);
    QByteArray Wrapped, Signature;
    QString StampText;
    if (!DecodeBase64Bytes(Out.WrappedText, Wrapped) || !DecodeBase64Bytes(Out.Signature, Signature)
        || !DecodeBase64Text(F.at(12).mid(4), StampText) || !ParseStamp(StampText, Out.Stamp)) {
        Out.Why = "a field does not decode";
        return Out;
    }
    Out.Key = OpenFromTempKey(Wrapped);
    if (Out.Key.size() != 32) {
        Out.Why = "the session key does not unwrap";
        return Out;
    }
    if (!VerifySignature(IdentityPublicBlob(),
                         File2SignedBytes(StampText, F.at(4), F.at(7).toLongLong(), F.at(11).mid(4), Out.WrappedText),
                         Signature)) {
        Out.Why = "the signature does not verify";
        return Out;
    }
    const QByteArray &D = AWire.Data;
    qsizetype At = 0;
    for (qint64 I = 0; I < F.at(6).toLongLong(); ++I) {
        if (At + 8 > D.size()) {
            Out.Why = QString("frame %1 is missing").arg(I);
            return Out;
        }
        const quint32 Length = qFromBigEndian<quint32>(D.constData() + At);
        const quint32 Flag = qFromBigEndian<quint32>(D.constData() + At + 4);
        const QByteArray Opened = AesGcmDecrypt(D.mid(At + 8, Length), Out.Key);
        At += 8 + Length;
        if (Opened.isEmpty() || Flag > 1) {
            Out.Why = QString("frame %1 does not open").arg(I);
            return Out;
        }
        const QByteArray Plain = Flag == 1 ? ZDecompress(Opened) : Opened;
        Out.Lengths << Length;
        Out.Flags << Flag;
        Out.PlainSizes << Plain.size();
        Out.Content += Plain;
    }
    if (At != D.size())
        Out.Why = QString("%1 bytes after the last frame").arg(D.size() - At);
    return Out;
}

// A log line that ends in AText: a FILE line, which ends in the path, is then told apart from
// a FILE2 line, which adds a note after it.
TStationProcess::TPredicate LogEndsWith(const QString &AText)
{
    return [AText](const QJsonObject &E) { return IsEvent(E, "log") && E.value("text").toString().endsWith(AText); };
}

QString ShaHex(const QByteArray &ABytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(ABytes, QCryptographicHash::Sha256).toHex());
}

// The sending station: an engine that is never started (so it announces nothing), with the
// process's keys, and stations of the test in its peer table.
class LargeFileSendWire : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { LoadProcessKeys(); }

    void SetUp() override
    {
        REQUIRE_TEST_NETNS();
        ASSERT_TRUE(IdentityLoaded());
        ASSERT_TRUE(FDir.isValid());
        UsePeerStores(FDir.path());
        // The decoders of FILE payloads check the sender's signature against its pin.
        QByteArray Old;
        CheckPeerKey(AlphaGuid, IdentityPublicBlob(), Old);
        Engine = std::make_unique<TChatEngine>("alpha", FDir.filePath("received"), AlphaGuid, 0);
        Engine->OnStatus = [this](const QString &ALine) { Log << ALine; };
    }

    void TearDown() override
    {
        Engine.reset();
        UsePeerStores(QString());
    }

    // A station at APort on loopback that announced this process's keys (none: AKeys false).
    void AddStation(const QString &AGuid, const QString &AName, int APort, bool AKeys = true)
    {
        TChatEngineTest::PutPeer(*Engine, LoopbackPeer(AGuid, AName, APort, AKeys));
    }

    std::unique_ptr<TLargeFileSendThread> NewSend(const QStringList &ATargets, const QString &APath)
    {
        auto Send = std::make_unique<TLargeFileSendThread>(*Engine, ATargets, "ops", "{M1}", APath);
        Send->OnRecipientFailed = [this](const QString &AGuid, const QString &AName, const QString &AWhy) {
            std::lock_guard<std::mutex> Guard(FFailedLock);
            Failed << QStringList{AGuid, AName, AWhy};
        };
        return Send;
    }

    // A FILE payload opened as the station AToGuid would open it.
    QByteArray OpenFilePayload(const QString &AToGuid, const TWire &AWire, bool &AOk)
    {
        TChatEngine Decoder("decoder", FDir.filePath("decoder"), AToGuid, 0);
        const QByteArray Payload = Decoder.OpenFromPeer(AlphaGuid, AWire.Data, AOk);
        return AWire.Fields.value(6) == "1" ? ZDecompress(Payload) : Payload;
    }

    TModuleSettings FSettings;
    QTemporaryDir FDir;
    std::unique_ptr<TChatEngine> Engine;
    QStringList Log;
    std::mutex FFailedLock;
    QList<QStringList> Failed;  // GUID, name, reason per OnRecipientFailed call
};

// ---------------------------------------------------------------------------------------------
// The wire

// Which form a file takes at the stream threshold, how a stream is cut into frames and what
// the flags and lengths say; each stream opens with the recipient's keys into the file's bytes.
TEST_F(LargeFileSendWire, FormsFramesAndFlagsAreAsSpecified)
{
    TWireCapture Station;
    AddStation(BravoGuid, "bravo", Station.Port());
    SetFileChunkSize(65536);
    const struct
    {
        const char *Name;
        qint64 Size;
        qint64 Threshold;
        bool Skip;
        TFileData Data;
        bool Stream;                // FILE2, else FILE
        QList<qint64> PlainSizes;   // FILE2: file bytes of each frame
        int Flags;                  // FILE2: -1 any mix, else every flag; FILE: the compressed flag
    } Cases[] = {
        {"exact.bin", 262144, 262144, true, fdText, false, {}, 1},
        {"over.bin", 262145, 262144, true, fdMixed, true, {65536, 65536, 65536, 65536, 1}, -1},
        {"half.bin", 163840, 65536, true, fdText, true, {65536, 65536, 32768}, 1},
        {"photo.jpg", 200000, 65536, true, fdText, true, {65536, 65536, 65536, 3392}, 0},
        {"photo.jpg", 100000, 262144, true, fdText, false, {}, 0},
        {"photo.jpg", 524288, 65536, false, fdMixed, true, QList<qint64>(8, 65536), -1},
        {"random.bin", 131072, 65536, true, fdRandom, true, {65536, 65536}, 0},
    };
    int Seed = 0;
    for (const auto &C : Cases) {
        SCOPED_TRACE(QString("%1 of %2 bytes, threshold %3, skip %4").arg(C.Name).arg(C.Size).arg(C.Threshold).arg(C.Skip)
                         .toStdString());
        SetFileStreamThreshold(C.Threshold);
        SetSkipCompressedTypes(C.Skip);
        const TTestFile File = MakeFile(FDir.filePath(QString("out/%1").arg(C.Name)), C.Size, ++Seed, C.Data);
        const int Before = int(Station.Streams().size());
        auto Send = NewSend({BravoGuid}, File.Path);
        const qint64 SentAtMs = UtcNowMs();
        ASSERT_TRUE(RunToEnd(*Send));
        EXPECT_TRUE(Send->Success) << Send->ErrorMsg.toStdString();
        EXPECT_EQ(Send->Delivered, QStringList{BravoGuid});
        EXPECT_TRUE(Send->NotDelivered.isEmpty()) << Send->NotDelivered.join("; ").toStdString();
        EXPECT_EQ(Send->RawSize, C.Size);
        EXPECT_EQ(Send->CurrentTargetIndex.load(), 1);
        EXPECT_EQ(Send->SentBytes.load(), Send->TotalBytes.load());
        EXPECT_EQ(Send->SkippedCompression, C.Skip && QString(C.Name).endsWith(".jpg"));
        ASSERT_TRUE(WaitFor([&] { return Station.Streams().size() > Before; }));
        const TWire Wire = SplitWire(Station.Streams().last());
        ExpectAuthFor(Wire, BravoGuid);

        const QStringList &F = Wire.Fields;
        ASSERT_GE(F.size(), 10) << F.join(" | ").toStdString();
        EXPECT_EQ(F.at(0), C.Stream ? "FILE2" : "FILE");
        EXPECT_EQ(F.at(1), AlphaGuid);
        EXPECT_EQ(F.at(2), "");
        EXPECT_EQ(F.at(3), "ops");
        EXPECT_EQ(F.at(4), "{M1}");
        EXPECT_EQ(F.at(5), EncodeBase64Text(C.Name));
        EXPECT_EQ(F.at(8), "crc=" + File.Crc);
        ASSERT_TRUE(F.at(9).startsWith("ts="));
        EXPECT_NEAR(double(F.at(9).mid(3).toLongLong()), double(SentAtMs), 60000.0);
        if (!C.Stream) {
            ASSERT_EQ(F.size(), 10);
            EXPECT_EQ(F.at(6), QString::number(C.Flags));
            EXPECT_EQ(F.at(7), QString::number(Wire.Data.size()));
            EXPECT_EQ(Send->TotalBytes.load(), Wire.Data.size());
            bool Ok = false;
            const QByteArray Content = OpenFilePayload(BravoGuid, Wire, Ok);
            EXPECT_TRUE(Ok);
            EXPECT_EQ(ShaHex(Content), File.Sha);
            continue;
        }
        const TFile2Opened Opened = OpenFile2(Wire);
        ASSERT_EQ(Opened.Why, "");
        EXPECT_EQ(F.at(6), QString::number(C.PlainSizes.size()));
        EXPECT_EQ(F.at(7), QString::number(C.Size));
        EXPECT_EQ(F.at(11), "sha=" + File.Sha);
        EXPECT_EQ(Opened.Stamp.From, AlphaGuid);
        EXPECT_EQ(Opened.Stamp.To, BravoGuid);
        EXPECT_EQ(Opened.Stamp.Nonce.size(), 32);
        EXPECT_EQ(Send->TotalBytes.load(), C.Size);
        EXPECT_EQ(Opened.PlainSizes, C.PlainSizes);
        EXPECT_EQ(ShaHex(Opened.Content), File.Sha);
        for (int I = 0; I < Opened.Flags.size(); ++I) {
            if (C.Flags >= 0) {
                EXPECT_EQ(Opened.Flags.at(I), quint32(C.Flags)) << "frame " << I;
            }
            // A stored chunk is its bytes sealed; a compressed one is shorter than that.
            if (Opened.Flags.at(I) == 0) {
                EXPECT_EQ(Opened.Lengths.at(I), Opened.PlainSizes.at(I) + SealedBlobOverhead) << "frame " << I;
            } else {
                EXPECT_LT(Opened.Lengths.at(I), Opened.PlainSizes.at(I) + SealedBlobOverhead) << "frame " << I;
            }
        }
        if (C.Flags < 0) {
            EXPECT_TRUE(Opened.Flags.contains(0) && Opened.Flags.contains(1))
                << "mixed data: zlib shrinks the text chunks and not the random ones";
        }
    }
    EXPECT_TRUE(Failed.isEmpty());
}

// Each recipient has a connection, a session key, a stamp with its own nonce and a signature of
// its own; each stream opens only with what was made for it.
TEST_F(LargeFileSendWire, TwoRecipientsGetTheirOwnKeyStampAndSignature)
{
    TWireCapture Bravo, Charlie;
    AddStation(BravoGuid, "bravo", Bravo.Port());
    AddStation(CharlieGuid, "charlie", Charlie.Port());
    SetFileChunkSize(65536);
    SetFileStreamThreshold(65536);
    const TTestFile File = MakeFile(FDir.filePath("out/two.bin"), 300000, 7);
    auto Send = NewSend({BravoGuid, CharlieGuid}, File.Path);
    ASSERT_TRUE(RunToEnd(*Send));
    EXPECT_TRUE(Send->Success) << Send->ErrorMsg.toStdString();
    EXPECT_EQ(Send->Delivered, (QStringList{BravoGuid, CharlieGuid}));
    EXPECT_EQ(Send->CurrentTargetIndex.load(), 2);
    ASSERT_TRUE(WaitFor([&] { return Bravo.Streams().size() == 1 && Charlie.Streams().size() == 1; }));

    const TWire ToBravo = SplitWire(Bravo.Streams().first());
    const TWire ToCharlie = SplitWire(Charlie.Streams().first());
    ExpectAuthFor(ToBravo, BravoGuid);
    ExpectAuthFor(ToCharlie, CharlieGuid);
    const TFile2Opened B = OpenFile2(ToBravo);
    const TFile2Opened C = OpenFile2(ToCharlie);
    ASSERT_EQ(B.Why, "");
    ASSERT_EQ(C.Why, "");
    EXPECT_EQ(ShaHex(B.Content), File.Sha);
    EXPECT_EQ(ShaHex(C.Content), File.Sha);
    EXPECT_EQ(B.Stamp.To, BravoGuid);
    EXPECT_EQ(C.Stamp.To, CharlieGuid);
    EXPECT_NE(B.Key, C.Key);
    EXPECT_NE(B.WrappedText, C.WrappedText);
    EXPECT_NE(B.Stamp.Nonce, C.Stamp.Nonce);
    EXPECT_NE(B.Signature, C.Signature);
    // A frame of one stream does not open under the other's key.
    EXPECT_TRUE(AesGcmDecrypt(ToBravo.Data.mid(8, B.Lengths.first()), C.Key).isEmpty());
}

// A compressible file is compressed once: the recipients after the first get the same payloads,
// each sealed under their own key, also where the first stream broke off halfway.
TEST_F(LargeFileSendWire, LaterRecipientsGetTheFirstStreamsPayloadsSealedForThem)
{
    TWireCapture Bravo, Charlie, Delta;
    Bravo.CutAfter(150000);
    AddStation(BravoGuid, "bravo", Bravo.Port());
    AddStation(CharlieGuid, "charlie", Charlie.Port());
    AddStation(UnknownGuid, "delta", Delta.Port());
    SetFileChunkSize(65536);
    SetFileStreamThreshold(65536);
    const TTestFile File = MakeFile(FDir.filePath("out/report.txt"), 1000000, 11);
    auto Send = NewSend({BravoGuid, CharlieGuid, UnknownGuid}, File.Path);
    ASSERT_TRUE(RunToEnd(*Send));
    EXPECT_TRUE(Send->Success) << Send->ErrorMsg.toStdString();
    EXPECT_EQ(Send->Delivered, (QStringList{CharlieGuid, UnknownGuid}));
    ASSERT_EQ(Failed.size(), 1);
    EXPECT_EQ(Failed.first().at(0), BravoGuid);
    ASSERT_TRUE(WaitFor([&] { return Charlie.Streams().size() == 1 && Delta.Streams().size() == 1; }));

    const TFile2Opened C = OpenFile2(SplitWire(Charlie.Streams().first()));
    const TFile2Opened D = OpenFile2(SplitWire(Delta.Streams().first()));
    ASSERT_EQ(C.Why, "");
    ASSERT_EQ(D.Why, "");
    EXPECT_EQ(ShaHex(C.Content), File.Sha);
    EXPECT_EQ(ShaHex(D.Content), File.Sha);
    EXPECT_EQ(C.PlainSizes, D.PlainSizes);
    EXPECT_EQ(C.Flags, D.Flags);
    EXPECT_EQ(C.Lengths, D.Lengths);
    EXPECT_TRUE(C.Flags.contains(0) && C.Flags.contains(1)) << "mixed data: text chunks shrink, random ones not";
    EXPECT_NE(C.Key, D.Key);
}

// Recipients that cannot be served are named with the reason and the others are served; a send
// that reached nobody fails and says why, whichever form it takes. The own station in the list
// is passed over without a word.
TEST_F(LargeFileSendWire, RecipientsNotServedAreNamedAndNobodyServedIsAFailure)
{
    TWireCapture Good;
    AddStation(CharlieGuid, "charlie", Good.Port());
    AddStation(BravoGuid, "keyless", Good.Port(), false);
    int DeafPort = 0;
    {
        TWireCapture Gone;  // a port where nothing listens once it is gone
        DeafPort = Gone.Port();
    }
    const QString DeafGuid = "{DEAF0000-0000-4000-8000-000000000004}";
    AddStation(DeafGuid, "deaf", DeafPort);
    SetFileStreamThreshold(4096);
    SetFileChunkSize(65536);
    const TTestFile Small = MakeFile(FDir.filePath("out/small.txt"), 3000, 1);
    const TTestFile Streamed = MakeFile(FDir.filePath("out/streamed.txt"), 100000, 2);

    for (const TTestFile &File : {Small, Streamed}) {
        SCOPED_TRACE(File.Path.toStdString());
        Failed.clear();
        auto Send = NewSend({AlphaGuid, UnknownGuid, BravoGuid, DeafGuid}, File.Path);
        ASSERT_TRUE(RunToEnd(*Send));
        EXPECT_FALSE(Send->Success);
        EXPECT_TRUE(Send->Delivered.isEmpty());
        EXPECT_EQ(Send->CurrentTargetIndex.load(), 4);
        ASSERT_EQ(Send->NotDelivered.size(), 3) << Send->NotDelivered.join("; ").toStdString();
        EXPECT_EQ(Send->NotDelivered.at(0), "Station 0FF11E00 (offline)");
        EXPECT_EQ(Send->NotDelivered.at(1), "keyless (no identity key known for that station yet)");
        EXPECT_TRUE(Send->NotDelivered.at(2).startsWith("deaf (not reachable: ")) << Send->NotDelivered.at(2).toStdString();
        EXPECT_EQ(Send->ErrorMsg, "No station received the file: " + Send->NotDelivered.join(", "));
        ASSERT_EQ(Failed.size(), 3);
        EXPECT_EQ(Failed.at(0), (QStringList{UnknownGuid, "Station 0FF11E00", "offline"}));
        EXPECT_EQ(Failed.at(1).mid(0, 2), (QStringList{BravoGuid, "keyless"}));
        EXPECT_EQ(Failed.at(2).mid(0, 2), (QStringList{DeafGuid, "deaf"}));

        Failed.clear();
        auto Partly = NewSend({UnknownGuid, CharlieGuid}, File.Path);
        ASSERT_TRUE(RunToEnd(*Partly));
        EXPECT_TRUE(Partly->Success);
        EXPECT_EQ(Partly->ErrorMsg, "");
        EXPECT_EQ(Partly->Delivered, QStringList{CharlieGuid});
        EXPECT_EQ(Partly->NotDelivered, QStringList{"Station 0FF11E00 (offline)"});
        EXPECT_EQ(Failed.size(), 1);

        auto Alone = NewSend({AlphaGuid}, File.Path);
        ASSERT_TRUE(RunToEnd(*Alone));
        EXPECT_FALSE(Alone->Success);
        EXPECT_EQ(Alone->ErrorMsg, "There was no other station to send it to.");
    }
    EXPECT_EQ(Good.Streams().size(), 2) << "charlie was served once per form";

    auto Missing = NewSend({CharlieGuid}, FDir.filePath("out/not-there.bin"));
    ASSERT_TRUE(RunToEnd(*Missing));
    EXPECT_FALSE(Missing->Success);
    EXPECT_TRUE(Missing->ErrorMsg.startsWith("Cannot open file \"")) << Missing->ErrorMsg.toStdString();
}

// Cancel stops a capped send before its next piece, whichever form; the recipient being served
// gets less than announced, later ones nothing, and nobody is reported as failed.
TEST_F(LargeFileSendWire, CancelStopsBeforeTheNextPiece)
{
    TWireCapture Bravo, Charlie;
    AddStation(BravoGuid, "bravo", Bravo.Port());
    AddStation(CharlieGuid, "charlie", Charlie.Port());
    SetFileChunkSize(65536);
    SetSendCap(true, 2048, 100);  // 2 MiB/s: the file takes about a second per recipient
    const TTestFile File = MakeFile(FDir.filePath("out/cancel.zip"), 2 << 20, 3, fdRandom);
    for (const qint64 Threshold : {qint64(16 << 20), qint64(65536)}) {
        SCOPED_TRACE(Threshold);
        SetFileStreamThreshold(Threshold);
        const int BravoBefore = int(Bravo.Streams().size());
        auto Send = NewSend({BravoGuid, CharlieGuid}, File.Path);
        QElapsedTimer Since;
        ASSERT_TRUE(RunToEnd(*Send, 30000, [&] {
            if (!Send->Cancelled.load() && Send->CurrentTargetIndex.load() == 1 && Send->SentBytes.load() > 512 * 1024) {
                Send->Cancelled.store(true);
                Since.start();
            }
        }));
        ASSERT_TRUE(Since.isValid());
        EXPECT_LT(Since.elapsed(), 2000) << "ms from the cancel to the end";
        EXPECT_FALSE(Send->Success);
        EXPECT_EQ(Send->ErrorMsg, "Send cancelled by user");
        EXPECT_TRUE(Send->Delivered.isEmpty());
        EXPECT_TRUE(Failed.isEmpty());
        EXPECT_EQ(Send->CurrentTargetIndex.load(), 1);
        ASSERT_TRUE(WaitFor([&] { return Bravo.Streams().size() > BravoBefore; }));
        EXPECT_LT(SplitWire(Bravo.Streams().last()).Data.size(), File.Size);
    }
    EXPECT_TRUE(Charlie.Streams().isEmpty());
}

// A cancel that comes after the last byte, while the recipient is still closing, cuts nothing:
// the recipient has the file, so the send counts as done.
TEST_F(LargeFileSendWire, CancelAfterTheLastByteCutsNothing)
{
    TWireCapture Bravo;
    Bravo.HoldClose(300);
    AddStation(BravoGuid, "bravo", Bravo.Port());
    const TTestFile File = MakeFile(FDir.filePath("out/late.bin"), 256 << 10, 5, fdRandom);
    for (const qint64 Threshold : {qint64(16 << 20), qint64(65536)}) {
        SCOPED_TRACE(Threshold);
        SetFileStreamThreshold(Threshold);
        const int Before = Bravo.Ended();
        auto Send = NewSend({BravoGuid}, File.Path);
        ASSERT_TRUE(RunToEnd(*Send, 30000, [&] {
            if (!Send->Cancelled.load() && Bravo.Ended() > Before)
                Send->Cancelled.store(true);
        }));
        EXPECT_TRUE(Send->Cancelled.load());
        EXPECT_FALSE(Send->CutShort);
        EXPECT_TRUE(Send->Success) << Send->ErrorMsg.toStdString();
        EXPECT_EQ(Send->Delivered, QStringList{BravoGuid});
    }
}

TEST_F(LargeFileSendWire, HashFileMatchesWholeFileDigests)
{
    SetFileChunkSize(65536);
    for (const qint64 Size : {0, 1, 65535, 65536, 65537, 229376}) {
        SCOPED_TRACE(Size);
        const TTestFile File = MakeFile(FDir.filePath(QString("hash/%1.bin").arg(Size)), Size, quint64(Size) + 11);
        QString Crc, Sha, Why;
        ASSERT_TRUE(HashFile(File.Path, Crc, Sha, Why)) << Why.toStdString();
        EXPECT_EQ(Crc, Size == 0 ? "00000000" : File.Crc);
        EXPECT_EQ(Sha, File.Sha);
        EXPECT_EQ(Why, "");
    }
    QString Crc, Sha, Why;
    EXPECT_FALSE(HashFile(FDir.filePath("hash/none.bin"), Crc, Sha, Why));
    EXPECT_TRUE(Why.startsWith("Cannot open file \"")) << Why.toStdString();
    const TTestFile Big = MakeFile(FDir.filePath("hash/big.bin"), 1 << 20, 5);
    EXPECT_FALSE(HashFile(Big.Path, Crc, Sha, Why, [] { return true; }));
    EXPECT_EQ(Why, "Send cancelled by user");
    EXPECT_EQ(Sha, "");
}

// ---------------------------------------------------------------------------------------------
// Real stations

// bravo and charlie in lab hosts 1 and 2; this program is alpha, its engine started inside
// host 0, and they all see each other.
class LargeFileSendStations : public TInLabStationTest
{
protected:
    static void SetUpTestSuite() { LoadProcessKeys(); }

    void SetUp() override
    {
        TInLabStationTest::SetUp();
        if (HasFatalFailure())
            return;
        NEW_LAB_OR_SKIP(3);
        ASSERT_TRUE(StartBeside({"bravo", "charlie"}, {BravoGuid, CharlieGuid},
                                [](int, TStationSetup &ASetup) { ASetup.Name.clear(); }));  // named as labelled
        Bravo = FBeside[0];
        Charlie = FBeside[1];
        for (TStationProcess *Station : FBeside)
            Station->Send("stage-events off");
        UsePeerStores(FTemp.filePath("alpha"));
        FOldInterval = AnnounceIntervalSec();
        SetAnnounceIntervalSec(2);
        Engine = std::make_unique<TChatEngine>("alpha", FTemp.filePath("alpha/received"), AlphaGuid, DataPort());
        Engine->OnStatus = [this](const QString &ALine) { Log << ALine; };
        Engine->Start();
        ASSERT_TRUE(MeetBeside(*Engine, nullptr, nullptr, 20000)) << Log.join('\n').toStdString();
    }

    void TearDown() override
    {
        if (Engine)
            Engine->Stop();
        Engine.reset();
        TInLabStationTest::TearDown();
        if (FOldInterval > 0)
            SetAnnounceIntervalSec(FOldInterval);
        UsePeerStores(QString());
    }

    QString ReceivedDir(const QString &ALabel) const { return FTemp.filePath(ALabel + "/data/ReceivedFiles"); }
    QStringList ReceivedFiles(const QString &ALabel) const
    {
        return QDir(ReceivedDir(ALabel)).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    // The log line of a file received whole, in its form's words.
    static QString ReceivedLine(const QString &AName, qint64 ASize, const QString &APath, bool AStream)
    {
        return QString("Received file \"%1\" from alpha - %2 bytes saved to %3%4")
            .arg(AName, QString::number(ASize), APath,
                 AStream ? " (stored unencrypted, like any file on this computer)" : "");
    }

    std::unique_ptr<TLargeFileSendThread> NewSend(const QStringList &ATargets, const QString &APath,
                                                  const QString &AMsgId)
    {
        auto Send = std::make_unique<TLargeFileSendThread>(*Engine, ATargets, QString(), AMsgId, APath);
        Send->OnRecipientFailed = [this](const QString &AGuid, const QString &AName, const QString &AWhy) {
            std::lock_guard<std::mutex> Guard(FFailedLock);
            Failed << QStringList{AGuid, AName, AWhy};
        };
        return Send;
    }

    TModuleSettings FSettings;
    int FOldInterval = 0;
    std::unique_ptr<TChatEngine> Engine;
    QStringList Log;
    TStationProcess *Bravo = nullptr;
    TStationProcess *Charlie = nullptr;
    std::mutex FFailedLock;
    QList<QStringList> Failed;
};

// 1 MiB and 5 MiB whole (FILE), and 1, 5 and 20 MiB as streams (FILE2), to both stations: each
// saves the file with the sender's hash and says which form it read.
TEST_F(LargeFileSendStations, FilesArriveWholeAsFileAndFile2)
{
    const struct
    {
        qint64 Size;
        qint64 Threshold;
    } Cases[] = {{1 << 20, 16 << 20}, {5 << 20, 16 << 20}, {1 << 20, 512 << 10}, {5 << 20, 512 << 10},
                 {20 << 20, 16 << 20}};
    int Run = 0;
    for (const auto &C : Cases) {
        const bool Stream = C.Size > C.Threshold;
        const QString Name = QString("case%1-%2.bin").arg(++Run).arg(Stream ? "file2" : "file");
        SCOPED_TRACE(Name.toStdString());
        SetFileStreamThreshold(C.Threshold);
        const TTestFile File = MakeFile(FTemp.filePath("alpha/out/" + Name), C.Size, quint64(Run) * 17);
        const int FromB = Bravo->EventCount(), FromC = Charlie->EventCount();
        auto Send = NewSend({BravoGuid, CharlieGuid}, File.Path, QString("{F%1}").arg(Run));
        ASSERT_TRUE(RunToEnd(*Send, 120000));
        EXPECT_TRUE(Send->Success) << Send->ErrorMsg.toStdString();
        EXPECT_EQ(Send->Delivered, (QStringList{BravoGuid, CharlieGuid}));
        EXPECT_TRUE(Failed.isEmpty());
        for (TStationProcess *Station : {Bravo, Charlie}) {
            const QString Path = QDir(ReceivedDir(Station->Label())).filePath(Name);
            EXPECT_TRUE(Station->WaitFor(LogEndsWith(ReceivedLine(Name, C.Size, Path, Stream)), 30000, nullptr,
                                         Station == Bravo ? FromB : FromC))
                << Station->Label().toStdString() << ":\n" << Station->Logs().join('\n').toStdString();
            QString Sha, Crc;
            EXPECT_TRUE(DigestOf(Path, Sha, Crc));
            EXPECT_EQ(Sha, File.Sha);
            EXPECT_EQ(Crc, File.Crc);
            QFile::remove(Path);
        }
        QFile::remove(File.Path);
    }
}

// The send-rate cap slows a 6 MiB stream to about 1.5 s per station; bravo is killed a third of
// the way in. charlie still gets the whole file, and bravo is named with the reason.
TEST_F(LargeFileSendStations, StationKilledMidSendLeavesTheOtherServed)
{
    SetFileStreamThreshold(1 << 20);
    SetFileChunkSize(262144);
    SetSendCap(true, 4096, 100);
    const TTestFile File = MakeFile(FTemp.filePath("alpha/out/killed.bin"), 6 << 20, 99, fdRandom);
    const int FromC = Charlie->EventCount();
    auto Send = NewSend({BravoGuid, CharlieGuid}, File.Path, "{K1}");
    bool Killed = false;
    ASSERT_TRUE(RunToEnd(*Send, 60000, [&] {
        if (!Killed && Send->CurrentTargetIndex.load() == 1 && Send->SentBytes.load() > (2 << 20)) {
            Killed = true;
            Bravo->Kill();
        }
    }));
    ASSERT_TRUE(Killed);
    EXPECT_TRUE(Send->Success) << Send->ErrorMsg.toStdString();
    EXPECT_EQ(Send->Delivered, QStringList{CharlieGuid});
    ASSERT_EQ(Send->NotDelivered.size(), 1);
    EXPECT_TRUE(Send->NotDelivered.first().startsWith("bravo (the transfer broke off: "))
        << Send->NotDelivered.first().toStdString();
    ASSERT_EQ(Failed.size(), 1);
    EXPECT_EQ(Failed.first().mid(0, 2), (QStringList{BravoGuid, "bravo"}));

    const QString Path = QDir(ReceivedDir("charlie")).filePath("killed.bin");
    EXPECT_TRUE(Charlie->WaitFor(LogEndsWith(ReceivedLine("killed.bin", File.Size, Path, true)), 30000, nullptr, FromC));
    QString Sha, Crc;
    ASSERT_TRUE(DigestOf(Path, Sha, Crc));
    EXPECT_EQ(Sha, File.Sha);
}

// Cancel while charlie, the second recipient, is being served: the send fails at once, bravo has
// the whole file, and charlie drops what it had and keeps no file.
TEST_F(LargeFileSendStations, CancelDuringTheSecondRecipientLeavesItNoFile)
{
    SetFileStreamThreshold(1 << 20);
    SetFileChunkSize(262144);
    SetSendCap(true, 4096, 100);
    const TTestFile File = MakeFile(FTemp.filePath("alpha/out/cancelled.bin"), 6 << 20, 5, fdRandom);
    const int FromB = Bravo->EventCount(), FromC = Charlie->EventCount();
    auto Send = NewSend({BravoGuid, CharlieGuid}, File.Path, "{C1}");
    QElapsedTimer Since;
    ASSERT_TRUE(RunToEnd(*Send, 60000, [&] {
        if (!Send->Cancelled.load() && Send->CurrentTargetIndex.load() == 2 && Send->SentBytes.load() > (1 << 20)) {
            Send->Cancelled.store(true);
            Since.start();
        }
    }));
    ASSERT_TRUE(Since.isValid());
    EXPECT_LT(Since.elapsed(), 2000) << "ms from the cancel to the end";
    EXPECT_FALSE(Send->Success);
    EXPECT_EQ(Send->ErrorMsg, "Send cancelled by user");
    EXPECT_EQ(Send->Delivered, QStringList{BravoGuid});
    EXPECT_TRUE(Failed.isEmpty());

    EXPECT_TRUE(Charlie->WaitFor(LogContains("File \"cancelled.bin\" from alpha FAILED: "), 30000, nullptr, FromC))
        << Charlie->Logs().join('\n').toStdString();
    // The station writes its log line, then removes what it had written.
    EXPECT_TRUE(WaitFor([&] { return ReceivedFiles("charlie").isEmpty(); }, 10000))
        << ReceivedFiles("charlie").join(' ').toStdString();
    EXPECT_EQ(Charlie->CountLogs("Received file"), 0);
    const QString Path = QDir(ReceivedDir("bravo")).filePath("cancelled.bin");
    EXPECT_TRUE(Bravo->WaitFor(LogEndsWith(ReceivedLine("cancelled.bin", File.Size, Path, true)), 30000, nullptr, FromB));
    QString Sha, Crc;
    ASSERT_TRUE(DigestOf(Path, Sha, Crc));
    EXPECT_EQ(Sha, File.Sha);
}

}  // namespace
