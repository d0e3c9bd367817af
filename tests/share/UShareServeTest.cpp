// Serving shared files over real loopback connections: a listener hands every accepted
// connection to the file share as the engine would (the request line read, then HandleCommand
// on the connection's thread), and the test talks on the other end as the requester. Every
// engine of this process shares one identity key and its temporary keys, so the requester
// opens the wrapped file key with its own temporary key.

#include "tests/share/ShareTestKit.h"

#include "net/UCrypto.h"
#include "net/UPeerConnection.h"
#include "net/UTcpListener.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <condition_variable>
#include <mutex>

namespace {

const QString Requester = QStringLiteral("{5A4E0000-0000-4000-8000-0000000000A1}");  // pinned, in the peer table
const QString Unpinned = QStringLiteral("{5A4E0000-0000-4000-8000-0000000000A2}");   // never seen
const QString Unknown = QStringLiteral("{5A4E0000-0000-4000-8000-0000000000A3}");    // pinned, not in the peer table
const QString OtherPublisher = QStringLiteral("{5A4E0000-0000-4000-8000-0000000000B1}");

const QString Clock = QStringLiteral("2024-06-01 12:00:00");

QByteArray RandomContent(int ASize)
{
    QByteArray Bytes(ASize, '\0');
    QRandomGenerator Random(ASize);
    for (char &C : Bytes)
        C = char(Random.bounded(256));
    return Bytes;
}

QByteArray Sha256(const QByteArray &ABytes)
{
    return QCryptographicHash::hash(ABytes, QCryptographicHash::Sha256);
}

// AGuid's signed announcement made by this process's identity, with its current temporary key.
void Introduce(TChatEngine &AEngine, const QString &AGuid)
{
    static qint64 Stamp = 1000;
    QStringList Fields{QStringLiteral("CHATP2P1"), AGuid, EncodeBase64Text(QStringLiteral("Requester")),
                       QStringLiteral("9"), "0", "0", "0", "", "0", "", "", "U", "0A1B2C3D;h=1",
                       EncodeBase64Bytes(IdentityPublicBlob()), EncodeBase64Bytes(CurrentTempPublic()),
                       QString::number(++Stamp)};
    const QString Body = Fields.join(QLatin1Char('\t'));
    const QString Text = Body + QLatin1Char('\t') + EncodeBase64Bytes(SignData(Body.toUtf8()));
    AEngine.HandleDatagram(Text.toUtf8(), QStringLiteral("127.0.0.1"), nullptr, false);
}

struct TFrame
{
    qint32 Index = 0;
    QByteArray Sealed;
};

// The requester's end of one request.
class TRequest
{
public:
    explicit TRequest(int APort)
    {
        QString Why;
        Connection = TPeerConnection::Connect(QStringLiteral("127.0.0.1"), APort, 5000, QString(), Why);
        if (Connection)
            Connection->SetReadTimeout(10000);
    }
    void Send(const QString &ALine) { Connection->WriteLineUncapped(ALine); }
    QStringList Answer() { return Connection->ReadLine(65536).split(QLatin1Char('\t')); }
    TFrame SwarmFrame()
    {
        TFrame F;
        F.Index = qint32(Connection->ReadUInt32BE());
        F.Sealed = Connection->ReadExactly(Connection->ReadUInt32BE());
        return F;
    }
    QByteArray StreamFrame() { return Connection->ReadExactly(Connection->ReadUInt32BE()); }
    // The server closed the connection with nothing more written (not a time-out).
    bool Closed()
    {
        QElapsedTimer Clock;
        Clock.start();
        try {
            return Connection->ReadLine().isEmpty() && Clock.elapsed() < 8000;
        } catch (const EConnectionError &) {
            return false;  // bytes without a line end, then the close
        }
    }
    std::unique_ptr<TPeerConnection> Connection;
};

}  // namespace

class ShareServeTest : public ShareTest
{
protected:
    void SetUp() override
    {
        ShareTest::SetUp();
        SetClock(ParseUtcText(Clock));
        Introduce(*FEngine, Requester);
        QByteArray Old;
        CheckPeerKey(Unknown, IdentityPublicBlob(), Old);
        FListener = std::make_unique<TTcpListener>([this](TPeerConnection &AConnection) { Serve(AConnection); });
        int Error = 0;
        ASSERT_TRUE(FListener->Listen(QStringLiteral("127.0.0.1"), 0, Error)) << Error;
        ASSERT_TRUE(QDir().mkpath(FDir.filePath("files")));
    }

    void TearDown() override
    {
        FListener.reset();
        ShareTest::TearDown();
    }

    // What the engine does with an incoming command once it has checked the sender.
    void Serve(TPeerConnection &AConnection)
    {
        const QStringList Parts = AConnection.ReadLine().split(QLatin1Char('\t'));
        if (Parts.size() >= 2)
            FShare->HandleCommand(AConnection, Parts.at(0), Parts, Parts.at(1), QString());
        std::lock_guard<std::mutex> Guard(FDoneLock);
        ++FDone;
        FDoneChanged.notify_all();
    }

    // Waits until AServed requests have been handled in all.
    bool ServedAll(int AServed)
    {
        std::unique_lock<std::mutex> Guard(FDoneLock);
        return FDoneChanged.wait_for(Guard, std::chrono::seconds(10), [&] { return FDone >= AServed; });
    }

    TRequest Request(const QString &AWord, const QString &AFrom, const QString &AFileId,
                     const QString &AStart = QString())
    {
        TRequest R(FListener->Port());
        QStringList Fields{AWord, AFrom, QString(), QString(), AFileId};
        if (AWord == QLatin1String("FSGET"))
            Fields << AStart;
        if (R.Connection)
            R.Send(Fields.join(QLatin1Char('\t')));
        return R;
    }

    // A catalogue entry for AContent as its state files would hold it (written, then the file
    // share made anew so that it loads them). The copy lies in a folder of the test.
    TShareEntry Entry(const QByteArray &AContent, const QString &APublisher, TShareStatus AStatus,
                      const QStringList &AClients = QStringList(), bool AEveryone = false)
    {
        static int Count = 0;
        TShareEntry E;
        E.FileName = QStringLiteral("file%1.bin").arg(++Count);
        E.Size = AContent.size();
        E.PieceSize = SharePieceSize;
        E.PieceCount = int((E.Size + SharePieceSize - 1) / SharePieceSize);
        QByteArray Hashes;
        for (qint64 At = 0; At < E.Size; At += SharePieceSize)
            Hashes += Sha256(AContent.mid(At, SharePieceSize));
        E.FileHash = QString::fromLatin1(Sha256(AContent).toHex());
        E.PiecesRoot = QString::fromLatin1(Sha256(Hashes).toHex());
        E.PublisherGuid = APublisher;
        E.PublisherName = QStringLiteral("Publisher");
        E.PublishedUtc = QStringLiteral("2024-05-01 08:00:%1").arg(Count % 60, 2, 10, QChar('0'));
        E.Everyone = AEveryone;
        E.Clients = AClients;
        E.FileId = ShareFileId(E.PublisherGuid, E.FileHash, E.PublishedUtc);
        E.Signature = EncodeBase64Bytes(SignData(CardBody(E).toUtf8()));
        E.Status = AStatus;
        E.FileKey = EncodeBase64Bytes(RandomBytes(32));
        E.PieceHashes = EncodeBase64Bytes(Hashes);
        if (AStatus == ssComplete || AStatus == ssPublished) {
            E.LocalPath = FDir.filePath("files/" + E.FileName);
            QFile Copy(E.LocalPath);
            EXPECT_TRUE(Copy.open(QIODevice::WriteOnly));
            Copy.write(AContent);
        }
        if (AStatus == ssComplete)
            E.CompletedUtc = QStringLiteral("2024-06-01 11:00:00");  // an hour before the clock
        return E;
    }

    // Writes the entries' state files and makes the file share anew, which loads them.
    void Load(const QList<TShareEntry> &AEntries)
    {
        for (const TShareEntry &E : AEntries) {
            QFile Card(FShare->StateDir() + "/" + E.FileId + ".card");
            ASSERT_TRUE(Card.open(QIODevice::WriteOnly));
            Card.write("\xEF\xBB\xBF" + SignedCardText(E).toUtf8());
            QFile State(FShare->StateDir() + "/" + E.FileId + ".state");
            ASSERT_TRUE(State.open(QIODevice::WriteOnly));
            State.write("\xEF\xBB\xBF"
                        + QStringLiteral("status=%1\r\nlocalpath=%2\r\nfilekey=%3\r\npiecehashes=%4\r\n"
                                       "withdrawnutc=%5\r\nwithdrawsig=%6\r\ncompletedutc=%7\r\nhidden=0\r\n")
                            .arg(int(E.Status))
                            .arg(E.LocalPath, E.FileKey, E.PieceHashes, E.WithdrawnUtc, E.WithdrawSig, E.CompletedUtc)
                            .toUtf8());
        }
        MakeShare();
        for (const TShareEntry &E : AEntries) {
            TShareEntry Loaded;
            ASSERT_TRUE(FShare->TryGetEntry(E.FileId, Loaded)) << E.FileName.toStdString();
            ASSERT_EQ(Loaded.Status, E.Status) << E.FileName.toStdString();
        }
    }

    // The file key of an FSOK line, opened with this process's temporary key.
    static QByteArray OpenedKey(const QString &AField)
    {
        QByteArray Wrapped;
        EXPECT_TRUE(DecodeBase64Bytes(AField, Wrapped));
        return OpenFromTempKey(Wrapped);
    }

    std::unique_ptr<TTcpListener> FListener;
    std::mutex FDoneLock;
    std::condition_variable FDoneChanged;
    int FDone = 0;
};

TEST(ShareHaveBitmap, BitsLeastSignificantFirst)
{
    auto Bits = [](int ACount, const QList<int> &ASet) {
        QList<bool> Have(ACount, false);
        for (int I : ASet)
            Have[I] = true;
        return Have;
    };
    const struct
    {
        QList<bool> Have;
        QByteArray Bytes;
    } Cases[] = {
        {Bits(9, {0, 8}), QByteArray("\x01\x01", 2)},
        {Bits(3, {0, 1, 2}), QByteArray("\x07", 1)},
        {Bits(16, {7, 15}), QByteArray("\x80\x80", 2)},
        {Bits(10, {}), QByteArray("\x00\x00", 2)},
        {{}, QByteArray()},
    };
    for (const auto &C : Cases) {
        const QString Text = EncodeHaveBitmap(C.Have);
        QByteArray Bytes;
        ASSERT_TRUE(DecodeBase64Bytes(Text, Bytes));
        EXPECT_EQ(Bytes.toHex(), C.Bytes.toHex()) << C.Have.size();
        EXPECT_EQ(DecodeHaveBitmap(Text, int(C.Have.size())), C.Have) << C.Have.size();
    }
    // Too few bytes: the missing pieces are absent; surplus bytes and bits are ignored.
    const QString One = EncodeBase64Bytes(QByteArray("\xFF", 1));
    EXPECT_EQ(DecodeHaveBitmap(One, 10), QList<bool>({true, true, true, true, true, true, true, true, false, false}));
    EXPECT_EQ(DecodeHaveBitmap(EncodeBase64Bytes(QByteArray("\x05\xFF\xFF", 3)), 3), QList<bool>({true, false, true}));
    EXPECT_EQ(DecodeHaveBitmap(QString(), 2), QList<bool>({false, false}));
    EXPECT_EQ(DecodeHaveBitmap(QStringLiteral("not base64!"), 2), QList<bool>({false, false}));
    EXPECT_TRUE(DecodeHaveBitmap(One, 0).isEmpty());
    EXPECT_TRUE(DecodeHaveBitmap(One, -1).isEmpty());
}

TEST(ShareGetLine, IndicesInOrderNonNumbersMinusOne)
{
    const QPair<QString, QList<int>> Cases[] = {
        {"0,1,2,3", {0, 1, 2, 3}},
        {"7", {7}},
        {",,5,,", {5}},
        {"", {}},
        {"x,3,1.5,-2", {-1, 3, -1, -2}},
        {"99999999999", {-1}},  // beyond 32 bits
    };
    for (const auto &[List, Want] : Cases)
        EXPECT_EQ(ParseGetIndices(List), Want) << List.toStdString();
}

// Every refusal, each case failing the check of its row and every later one, so the first
// check in order is the one that answers.
TEST_F(ShareServeTest, RefusalsInOrder)
{
    const QByteArray Content = RandomContent(1000);
    const TShareEntry Mine = Entry(Content, ShareMyGuid, ssPublished, {Requester, Unknown});
    const TShareEntry Private = Entry(Content, ShareMyGuid, ssPublished, {OtherPublisher});
    TShareEntry Withdrawn = Entry(Content, ShareMyGuid, ssWithdrawn);
    Withdrawn.WithdrawnUtc = QStringLiteral("2024-06-01 10:00:00");
    Withdrawn.WithdrawSig = EncodeBase64Bytes(SignData(WithdrawalText(Withdrawn.FileId, Withdrawn.WithdrawnUtc).toUtf8()));
    TShareEntry Stale = Entry(Content, OtherPublisher, ssComplete, {}, true);
    Stale.CompletedUtc = QStringLiteral("2024-06-01 07:00:00");  // five hours: past four hours of passing on
    const TShareEntry Fresh = Entry(Content, OtherPublisher, ssComplete, {}, true);
    const TShareEntry Available = Entry(Content, OtherPublisher, ssAvailable, {}, true);
    TShareEntry Gone = Entry(Content, ShareMyGuid, ssPublished, {}, true);
    QFile::remove(Gone.LocalPath);
    // Damaged state files: hashes that are not base64, or one piece's hashes cut short.
    TShareEntry Garbled = Entry(Content, OtherPublisher, ssComplete, {}, true);
    Garbled.PieceHashes = QStringLiteral("not*base64");
    TShareEntry Short = Entry(Content, OtherPublisher, ssComplete, {}, true);
    Short.PieceHashes = EncodeBase64Bytes(QByteArray(31, 'h'));
    Load({Mine, Private, Withdrawn, Stale, Fresh, Available, Gone, Garbled, Short});

    const QString NoSuchFile = QStringLiteral("0123456789abcdef0123456789abcdef");
    const struct
    {
        QString Word;
        QString From;
        QString FileId;
        bool SharingOff;
        QString Why;
    } Cases[] = {
        {"FSGET2", Unpinned, NoSuchFile, true, "this station is on a satellite link and does not pass files on"},
        {"FSGET2", Unpinned, NoSuchFile, false, "this station does not know that file"},
        {"FSGET2", Unpinned, Withdrawn.FileId, false, "the file has been withdrawn"},
        {"FSGET2", Unpinned, Private.FileId, false, "this file is not shared with you"},
        {"FSGET2", Unpinned, Available.FileId, false, "no identity key known for you yet - try again in a few seconds"},
        {"FSGET2", Unknown, Stale.FileId, false, "this station no longer passes that file on"},
        {"FSGET2", Unknown, Available.FileId, false, "this station does not have that file"},
        {"FSGET2", Unknown, Garbled.FileId, false, "this station does not have that file"},
        {"FSGET2", Unknown, Short.FileId, false, "this station does not have that file"},
        {"FSGET2", Unknown, Mine.FileId, false, "the file is not available right now"},
        {"FSGET", Unpinned, NoSuchFile, true, "this station is on a satellite link and does not pass files on"},
        {"FSGET", Requester, Fresh.FileId, false, "this station does not offer that file"},
        {"FSGET", Unpinned, NoSuchFile, false, "this station does not offer that file"},
        {"FSGET", Unpinned, Withdrawn.FileId, false, "the file has been withdrawn"},
        {"FSGET", Unpinned, Private.FileId, false, "this file is not shared with you"},
        {"FSGET", Unpinned, Gone.FileId, false, "no identity key known for you yet - try again in a few seconds"},
        {"FSGET", Unknown, Mine.FileId, false, "the file is not available right now"},
        {"FSGET", Requester, Gone.FileId, false, "the file is not available right now"},
    };
    int Served = 0;
    for (const auto &C : Cases) {
        SCOPED_TRACE((C.Word + " " + C.Why).toStdString());
        SetSharingOff(C.SharingOff);
        const qint64 UpBefore = FShare->UpBytes();
        TRequest R = Request(C.Word, C.From, C.FileId, QStringLiteral("0"));
        ASSERT_TRUE(R.Connection);
        EXPECT_EQ(R.Answer(), QStringList({"FSNO", C.Why}));
        EXPECT_TRUE(R.Closed());
        ASSERT_TRUE(ServedAll(++Served));
        EXPECT_EQ(FShare->Serving(), 0);
        EXPECT_EQ(FShare->UpBytes(), UpBefore);
    }
    EXPECT_TRUE(Logged("Shared file " + Private.FileName + ": a download by a station outside its audience was refused."));
    // The swarm refuses a stranger without a log line; the whole-file stream logs once.
    EXPECT_EQ(Logs().filter("outside its audience").size(), 1);
}

// The publisher's copy and a download still passed on both serve the swarm: the key opens
// with the requester's temporary key, the hashes and the bitmap describe the file, and every
// piece opens to the file's own bytes.
TEST_F(ShareServeTest, SwarmServesSealedPieces)
{
    const QByteArray Content = RandomContent(100000);
    const TShareEntry Mine = Entry(Content, ShareMyGuid, ssPublished, {Requester});
    const TShareEntry Fresh = Entry(Content, OtherPublisher, ssComplete, {}, true);
    Load({Mine, Fresh});

    int Served = 0;
    for (const TShareEntry &E : {Mine, Fresh}) {
        SCOPED_TRACE(E.FileName.toStdString());
        const qint64 UpBefore = FShare->UpBytes();
        TRequest R = Request("FSGET2", Requester, E.FileId);
        ASSERT_TRUE(R.Connection);
        const QStringList Ok = R.Answer();
        ASSERT_EQ(Ok.size(), 4) << Ok.join(' ').toStdString();
        EXPECT_EQ(Ok.at(0), "FSOK");
        const QByteArray Key = OpenedKey(Ok.at(1));
        QByteArray StoredKey;
        ASSERT_TRUE(DecodeBase64Bytes(E.FileKey, StoredKey));
        EXPECT_EQ(Key, StoredKey);
        QByteArray Hashes;
        ASSERT_TRUE(DecodeBase64Bytes(Ok.at(2), Hashes));
        EXPECT_EQ(QString::fromLatin1(Sha256(Hashes).toHex()), E.PiecesRoot);
        EXPECT_EQ(DecodeHaveBitmap(Ok.at(3), 2), QList<bool>({true, true}));
        EXPECT_EQ(Ok.at(3), EncodeBase64Bytes(QByteArray("\x03", 1)));

        // In the order of the line; the last piece is 34,464 bytes, sealed 29 more.
        qint64 FrameBytes = 0;
        R.Send("GET\t1,0");
        QByteArray Plain[2];
        for (int Want : {1, 0}) {
            const TFrame F = R.SwarmFrame();
            EXPECT_EQ(F.Index, Want);
            EXPECT_EQ(F.Sealed.size(), Want == 1 ? 34493 : 65536 + 29);
            Plain[Want] = AesGcmDecrypt(F.Sealed, Key);
            EXPECT_EQ(Sha256(Plain[Want]), Hashes.mid(Want * 32, 32));
            FrameBytes += 8 + F.Sealed.size();
        }
        EXPECT_EQ(Plain[0] + Plain[1], Content);
        EXPECT_EQ(FShare->Serving(), 1);

        // Out of range and non-numbers: a frame each with L = 0, and the session goes on.
        R.Send("GET\t2,x,-3,,99999999999");
        for (int Want : {2, -1, -3, -1}) {
            const TFrame F = R.SwarmFrame();
            EXPECT_EQ(F.Index, Want);
            EXPECT_TRUE(F.Sealed.isEmpty());
            FrameBytes += 8;
        }
        // An empty list gives no frame: the next frame is the next line's.
        R.Send("GET\t");
        R.Send("GET\t1");
        const TFrame Again = R.SwarmFrame();
        EXPECT_EQ(Again.Index, 1);
        EXPECT_EQ(AesGcmDecrypt(Again.Sealed, Key), Content.mid(65536));
        FrameBytes += 8 + Again.Sealed.size();

        // Lines sent back to back, several groups of pieces each, and BYE before any frame is
        // read: every frame still comes, in the order asked, each opening to its own piece.
        const QList<int> Asked{0, 1, 1, 0, 0, 1, 1, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0};
        R.Send("GET\t0,1,1,0,0,1,1");
        R.Send("GET\t1,0,1,0,1");
        R.Send("GET\t0,0,1,1,0");
        R.Send("BYE");
        for (const int Want : Asked) {
            const TFrame F = R.SwarmFrame();
            ASSERT_EQ(F.Index, Want);
            EXPECT_EQ(AesGcmDecrypt(F.Sealed, Key), Content.mid(Want * 65536, 65536));
            FrameBytes += 8 + F.Sealed.size();
        }
        EXPECT_TRUE(R.Closed());
        ASSERT_TRUE(ServedAll(++Served));
        EXPECT_EQ(FShare->Serving(), 0);
        EXPECT_EQ(FShare->UpBytes() - UpBefore, FrameBytes);
    }
}

// Any line but a GET line ends the session without a frame.
TEST_F(ShareServeTest, OtherLinesEndTheSwarm)
{
    const TShareEntry Mine = Entry(RandomContent(3000), ShareMyGuid, ssPublished, {}, true);
    Load({Mine});
    const QString Lines[] = {"get\t0", "GET", "GET 0", "", "BYE", "HELLO\t0", "GETX\t0"};
    int Served = 0;
    for (const QString &Line : Lines) {
        SCOPED_TRACE(Line.toStdString());
        TRequest R = Request("FSGET2", Requester, Mine.FileId);
        ASSERT_TRUE(R.Connection);
        ASSERT_EQ(R.Answer().value(0), "FSOK");
        R.Send(Line);
        EXPECT_TRUE(R.Closed());
        ASSERT_TRUE(ServedAll(++Served));
        EXPECT_EQ(FShare->Serving(), 0);
    }
    EXPECT_EQ(FShare->UpBytes(), 0);
}

TEST_F(ShareServeTest, SwarmEndsAfterIdleLimit)
{
    const TShareEntry Mine = Entry(RandomContent(3000), ShareMyGuid, ssPublished, {}, true);
    Load({Mine});
    FShare->ServeIdleMs = 300;
    TRequest R = Request("FSGET2", Requester, Mine.FileId);
    ASSERT_TRUE(R.Connection);
    ASSERT_EQ(R.Answer().value(0), "FSOK");
    QElapsedTimer Waited;
    Waited.start();
    EXPECT_TRUE(R.Closed());
    EXPECT_GE(Waited.elapsed(), 250);
    ASSERT_TRUE(ServedAll(1));
    EXPECT_EQ(FShare->Serving(), 0);
}

// A requester that goes away in the middle of a session ends that session only.
TEST_F(ShareServeTest, RequesterGoneEndsTheSession)
{
    const TShareEntry Mine = Entry(RandomContent(200000), ShareMyGuid, ssPublished, {}, true);
    Load({Mine});
    {
        TRequest R = Request("FSGET2", Requester, Mine.FileId);
        ASSERT_TRUE(R.Connection);
        ASSERT_EQ(R.Answer().value(0), "FSOK");
        R.Send("GET\t0,1,2,3");
        R.Send("GET\t0,1,2,3");
    }  // closed without reading a frame
    ASSERT_TRUE(ServedAll(1));
    EXPECT_EQ(FShare->Serving(), 0);

    TRequest Next = Request("FSGET2", Requester, Mine.FileId);
    ASSERT_TRUE(Next.Connection);
    EXPECT_EQ(Next.Answer().value(0), "FSOK");
}

// The publisher's whole-file stream from a start index, clamped to the pieces there are.
TEST_F(ShareServeTest, WholeFileStreamFromStart)
{
    const QByteArray Content = RandomContent(100000);
    const TShareEntry Mine = Entry(Content, ShareMyGuid, ssPublished, {Requester});
    Load({Mine});
    const struct
    {
        QString Start;
        int First;
    } Cases[] = {{"0", 0}, {"1", 1}, {"-5", 0}, {"2", 2}, {"7", 2}, {"abc", 0}};
    int Served = 0;
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Start.toStdString());
        TRequest R = Request("FSGET", Requester, Mine.FileId, C.Start);
        ASSERT_TRUE(R.Connection);
        const QStringList Ok = R.Answer();
        ASSERT_EQ(Ok.size(), 3) << Ok.join(' ').toStdString();
        EXPECT_EQ(Ok.at(0), "FSOK");
        EXPECT_EQ(Ok.at(2), Mine.PieceHashes);
        const QByteArray Key = OpenedKey(Ok.at(1));
        QByteArray Got;
        for (int Index = C.First; Index < 2; ++Index)
            Got += AesGcmDecrypt(R.StreamFrame(), Key);
        EXPECT_EQ(Got, Content.mid(C.First * 65536));
        EXPECT_TRUE(R.Closed());
        ASSERT_TRUE(ServedAll(++Served));
        EXPECT_EQ(FShare->Serving(), 0);
    }
}
