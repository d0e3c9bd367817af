// Fetching shared files over real loopback connections. The fixture's file share (ShareMyGuid)
// downloads; holders are either real stations (an engine with its own GUID and a file share,
// whose listener checks the AUTH line and hands the request to HandleCommand as the engine
// would) or test-side holders that speak the piece protocol themselves and can lie: tampered
// pieces, a wrong key, half a file, or a stall. Every engine of this process shares one
// identity key and its temporary keys, so all of them open each other's wrapped keys.

#include "tests/share/ShareTestKit.h"

#include "net/UCrypto.h"
#include "net/UPeerConnection.h"
#include "share/UShareDownload.h"
#include "tests/net/CommandTestKit.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WaitFor.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace {

// Fills whole 32-bit words first and then the 0 to 3 bytes left over: 3,146,962 bytes are 786,740
// words and 2 single bytes. The same size and seed give the same content.
QByteArray RandomContent(qint64 ASize, quint32 ASeed)
{
    QByteArray Bytes(ASize, Qt::Uninitialized);
    QRandomGenerator Random(ASeed);
    Random.fillRange(reinterpret_cast<quint32 *>(Bytes.data()), ASize / 4);
    for (qint64 I = ASize / 4 * 4; I < ASize; ++I)
        Bytes[I] = char(Random.bounded(256));
    return Bytes;
}

QByteArray ShareDownloadSha256(const QByteArray &ABytes)
{
    return QCryptographicHash::hash(ABytes, QCryptographicHash::Sha256);
}


// Joins the raw 32-byte digests in piece order. A card's PiecesRoot is the hash of this string,
// and test-side holders send the string itself in their FSOK line.
QByteArray PieceHashesOf(const QByteArray &AContent)
{
    QByteArray Hashes;
    for (qint64 At = 0; At < AContent.size(); At += SharePieceSize)
        Hashes += ShareDownloadSha256(AContent.mid(At, SharePieceSize));
    return Hashes;
}

// A signed card of APublisher for AContent under the name AName (any text: cards come from
// other stations).
TShareEntry CardFor(const QByteArray &AContent, const QString &AName, const QString &APublisher)
{
    // Moves the published minute on with each card, 09:01 for the first, so two cards of the same
    // content and publisher get different ids. The minutes repeat after 60 cards.
    static int Count = 0;
    TShareEntry E;
    E.FileName = AName;
    E.Size = AContent.size();
    E.PieceSize = SharePieceSize;
    E.PieceCount = int((E.Size + SharePieceSize - 1) / SharePieceSize);
    E.FileHash = QString::fromLatin1(ShareDownloadSha256(AContent).toHex());
    E.PiecesRoot = QString::fromLatin1(ShareDownloadSha256(PieceHashesOf(AContent)).toHex());
    E.PublisherGuid = APublisher;
    E.PublisherName = QStringLiteral("Publisher");
    E.PublishedUtc = QStringLiteral("2024-05-01 09:%1:00").arg(++Count % 60, 2, 10, QChar('0'));
    E.Everyone = true;
    // The id must be set before signing because the signed body contains it. The process's one
    // identity key signs for whichever GUID is named as publisher, so the card verifies wherever
    // that GUID is pinned.
    E.FileId = ShareFileId(E.PublisherGuid, E.FileHash, E.PublishedUtc);
    E.Signature = EncodeBase64Bytes(SignData(CardBody(E).toUtf8()));
    return E;
}

bool GiveCard(TFileShare &AShare, const TShareEntry &ACard)
{
    // A connection without a socket: HandleCommand wants one, but taking in a card should neither
    // read from it nor write to it.
    TPeerConnection Unused(-1, QStringLiteral("127.0.0.1"), 0, 0);
    // The layout the commands here share: command, sender's GUID, two empty fields, then the
    // payload from index 4 on.
    const QStringList Parts{QStringLiteral("FSCARD"), ACard.PublisherGuid, QString(), QString(),
                            EncodeBase64Text(SignedCardText(ACard))};
    return AShare.HandleCommand(Unused, Parts.at(0), Parts, ACard.PublisherGuid, QStringLiteral("Publisher"));
}

TShareTimings FastTimings()
{
    TShareTimings T;
    T.LoopMs = 20;
    // Shorter than the 20 seconds WaitStatus allows, so a download that finds no holder fails with
    // its note before the test stops waiting.
    T.GiveUpMs = 8000;
    T.RetryMs = 200;
    T.ConnectMs = 2000;
    T.ReadMs = 8000;
    T.IdleMs = 20;
    return T;
}

// A real station: engine, file share and a listener that does what the engine's command
// server does with a request (check the AUTH line, then offer it to the file share).
struct TStation
{
    // The listener is made last because its callback uses Engine and Share. The callback also
    // holds this pointer, so a station must stay where it was built.
    explicit TStation(const QString &AName)
    {
        Guid = NewStationGuid();
        Engine = std::make_unique<TChatEngine>(AName, Dir.filePath("received"), Guid, 0);
        Engine->SetMyName(AName);
        Share = std::make_unique<TFileShare>(*Engine, Dir.filePath("data"));
        Share->DownloadTimings = FastTimings();
        Share->ServeIdleMs = 3000;
        Listener = std::make_unique<TCaptureStation>(
            [this](TPeerConnection &AConnection, const QString &AAuth, const QString &AHeader) {
                const QStringList Parts = AHeader.split(QLatin1Char('\t'));
                QString Why;
                // The field count is checked first because Parts.at(1), the GUID the sender
                // claims, is needed for the AUTH check. A request that fails either test gets no
                // answer.
                if (Parts.size() < 2 || !Engine->CheckAuth(AAuth, AHeader, Parts.at(1), Why))
                    return;
                // The delay comes after the AUTH check and before the file share sees the request,
                // so the requester has connected but gets nothing yet.
                if (DelayMs > 0)
                    QThread::msleep(DelayMs);
                if (BeforeAnswer)
                    BeforeAnswer();
                Share->HandleCommand(AConnection, Parts.at(0), Parts, Parts.at(1), QString());
            });
    }
    // Takes the station down from the outside in: downloads are told to end, the listener goes so
    // that no request can reach the share, then the share, and last the engine it refers to.
    void Close()
    {
        Share->BeginClose();
        Listener.reset();
        Share.reset();
        Engine.reset();
    }
    // Declared first and so destroyed last, after the objects that keep files in it.
    QTemporaryDir Dir;
    QString Guid;
    // Atomic because a test may set it while connection threads read it.
    std::atomic<int> DelayMs{0};
    std::function<void()> BeforeAnswer;  // on the connection's thread; set before it is asked
    std::unique_ptr<TChatEngine> Engine;
    std::unique_ptr<TFileShare> Share;
    std::unique_ptr<TCaptureStation> Listener;
};

// A test-side holder speaking the swarm protocol with what it is told to do.
struct TFakeHolder
{
    // Content is the whole file even for a holder of a part; Have marks the pieces it admits to
    // and hands out.
    struct TFile
    {
        QByteArray Content;
        QByteArray Key;
        QList<bool> Have;
    };

    explicit TFakeHolder(TChatEngine &AWrapper) : Wrapper(AWrapper)
    {
        Guid = NewStationGuid();
        Listener = std::make_unique<TCaptureStation>(
            [this](TPeerConnection &AConnection, const QString &, const QString &AHeader) {
                // An exception from a connection that breaks off ends that connection alone
                // instead of leaving the listener's callback.
                try {
                    Serve(AConnection, AHeader.split(QLatin1Char('\t')));
                } catch (const std::exception &) {
                }
            });
    }
    ~TFakeHolder()
    {
        // Set before the listener goes, so that a connection held in the stall loop can leave it.
        Stopping = true;
        Listener.reset();
    }

    // Holds the pieces from AFirst up to but not including AEnd; a negative AEnd means up to the
    // last. With 20 pieces, 0 and 10 give pieces 0 to 9, and 10 alone gives 10 to 19.
    void Add(const TShareEntry &ACard, const QByteArray &AContent, const QByteArray &AKey, int AFirst = 0,
             int AEnd = -1)
    {
        TFile File{AContent, AKey, QList<bool>(ACard.PieceCount, false)};
        for (int I = AFirst; I < (AEnd < 0 ? ACard.PieceCount : AEnd); ++I)
            File.Have[I] = true;
        std::lock_guard<std::mutex> Guard(Lock);
        Files.insert(ACard.FileId, File);
    }
    void HaveAll(const QString &AFileId)
    {
        // Serve works on a copy taken when the request arrived, so this shows in later requests
        // and not in a connection already being served. The file must have been added before.
        std::lock_guard<std::mutex> Guard(Lock);
        Files[AFileId].Have.fill(true);
    }

    // Answers one FSGET2 request with the wrapped key, the piece hashes and the bitmap of held
    // pieces, then serves GET lines until another line comes. The AUTH line is not looked at, so a
    // requester need not be introduced to this holder.
    void Serve(TPeerConnection &AConnection, const QStringList &AHeader)
    {
        if (AHeader.value(0) != QLatin1String("FSGET2"))
            return;
        TFile File;
        {
            // The file is copied under the lock and served without it, so a stalled connection
            // blocks neither Add nor HaveAll.
            std::lock_guard<std::mutex> Guard(Lock);
            if (!Files.contains(AHeader.value(4))) {
                AConnection.WriteLineUncapped(QStringLiteral("FSNO\tthis station does not know that file"));
                return;
            }
            File = Files.value(AHeader.value(4));
        }
        // Only the key handed over is wrong; the pieces are still sealed with the real one, so the
        // requester finds out when it tries to open a piece.
        const QByteArray Handed = WrongKey ? RandomBytes(32) : File.Key;
        // The hashes cover the whole content even when few pieces are held, so they still agree
        // with the card's PiecesRoot.
        AConnection.WriteLineUncapped(JoinTabFields({QStringLiteral("FSOK"),
                                                     EncodeBase64Bytes(Wrapper.WrapKeyFor(AHeader.value(1), Handed)),
                                                     EncodeBase64Bytes(PieceHashesOf(File.Content)),
                                                     EncodeHaveBitmap(File.Have)}));
        AConnection.SetReadTimeout(8000);
        for (;;) {
            const QStringList Line = AConnection.ReadLine().split(QLatin1Char('\t'));
            if (Line.size() < 2 || Line.at(0) != QLatin1String("GET"))
                return;
            // Counted before the stall, so a test can tell that a request has arrived although
            // nothing is answered.
            ++Gets;
            while (Stall && !Stopping)
                QThread::msleep(5);
            for (const int Index : ParseGetIndices(Line.at(1))) {
                QByteArray Sealed;
                if (Index >= 0 && Index < File.Have.size() && File.Have.at(Index)) {
                    QByteArray Plain = File.Content.mid(qint64(Index) * SharePieceSize, SharePieceSize);
                    // The change is made before sealing, so the piece decrypts without error and
                    // only its hash gives it away.
                    if (Tamper)
                        Plain[0] = char(Plain.at(0) ^ 0x55);
                    Sealed = AesGcmEncrypt(Plain, File.Key);
                    // Counted before the frame is written, so the number can run slightly ahead of
                    // what the requester has received.
                    ++PiecesSent;
                }
                // Eight bytes of header, the index and then the sealed length, both big-endian. A
                // piece that is not held goes out as length 0 with nothing after it.
                QByteArray Frame(8, '\0');
                PutUInt32BE(Frame, 0, quint32(Index));
                PutUInt32BE(Frame, 4, quint32(Sealed.size()));
                AConnection.WriteUncapped(Frame + Sealed);
            }
        }
    }

    // A reference, so the engine must outlive the holder; TearDown drops the holders before the
    // wrapper.
    TChatEngine &Wrapper;
    QString Guid;
    std::mutex Lock;
    QHash<QString, TFile> Files;
    std::atomic<bool> Tamper{false};
    std::atomic<bool> WrongKey{false};
    std::atomic<bool> Stall{false};
    std::atomic<bool> Stopping{false};
    std::atomic<int> Gets{0};
    std::atomic<int> PiecesSent{0};
    // Declared last so that it is destroyed before the members its callback uses.
    std::unique_ptr<TCaptureStation> Listener;
};

}  // namespace

class ShareDownloadTest : public ShareTest
{
protected:
    void SetUp() override
    {
        REQUIRE_TEST_NETNS();
        ShareTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so without this
        // check the lines below could use a share that was not made.
        if (HasFatalFailure())
            return;
        FShare->DownloadTimings = FastTimings();
        // Wraps keys for whoever asks a test-side holder: it knows the downloaders.
        FWrapper = std::make_unique<TChatEngine>("Wrapper", FDir.filePath("wrapper"), NewStationGuid(), 0);
        // Wrapping a key for a GUID needs that station's public key. The port does not matter, as
        // the wrapper only wraps.
        Introduce(*FWrapper, ShareMyGuid, 1, QStringLiteral("Me"));
    }

    void TearDown() override
    {
        // Everything winds down before anything goes: downloads end, then listeners, then shares.
        if (FShare)
            FShare->BeginClose();
        // Stations may be fetching from one another, so each is told to stop before the first is
        // taken down.
        for (const auto &Station : FStations)
            Station->Share->BeginClose();
        FShare.reset();
        // Releases connections stalled in any holder before the holders are destroyed one by one.
        for (const auto &Fake : FFakes)
            Fake->Stopping = true;
        FFakes.clear();
        for (const auto &Station : FStations)
            Station->Close();
        FStations.clear();
        // Goes after the holders, which keep a reference to it.
        FWrapper.reset();
        ShareTest::TearDown();
    }

    // A new file share over the same folder, as after a restart.
    void Restart()
    {
        MakeShare();
        // The timings belong to the share object, so the new one needs them set again.
        FShare->DownloadTimings = FastTimings();
    }

    // The wrapper learns the new station too, so test-side holders can wrap keys for it. The
    // reference stays good as more stations are added, because the vector holds pointers.
    TStation &AddStation(const QString &AName)
    {
        FStations.push_back(std::make_unique<TStation>(AName));
        TStation &S = *FStations.back();
        Introduce(*FWrapper, S.Guid, 1, AName);
        return S;
    }
    TFakeHolder &AddFake()
    {
        FFakes.push_back(std::make_unique<TFakeHolder>(*FWrapper));
        return *FFakes.back();
    }
    // AEngine may fetch from AGuid at APort (and the holder there wraps keys for AEngine's GUID).
    static void Meet(TChatEngine &AEngine, const QString &AGuid, int APort, const QString &AName)
    {
        Introduce(AEngine, AGuid, APort, AName);
    }
    // The other direction from Meet: the holder needs the requester's key to check its AUTH line
    // and wrap the file key. Port 1 will do, since the holder does not fetch from it.
    void Know(TStation &AHolder, TChatEngine &ARequester)
    {
        Introduce(*AHolder.Engine, ARequester.MyGuid(), 1, QStringLiteral("Requester"));
    }

    // Returns a snapshot, so call it again to see progress. An unknown id fails the test and gives
    // a default entry.
    TShareEntry EntryOf(TFileShare &AShare, const QString &AFileId)
    {
        TShareEntry E;
        EXPECT_TRUE(AShare.TryGetEntry(AFileId, E));
        return E;
    }
    // Waits for exactly this status. A download that ends in another one is not noticed early, and
    // the wait runs its full time.
    bool WaitStatus(TFileShare &AShare, const QString &AFileId, TShareStatus AStatus, int AMs = 20000)
    {
        return WaitFor(
            [&] {
                TShareEntry E;
                return AShare.TryGetEntry(AFileId, E) && E.Status == AStatus;
            },
            AMs);
    }
    // A station's own published file of ASize random bytes: its content and entry.
    TShareEntry PublishAt(TStation &AStation, qint64 ASize, QByteArray &AContent, const QString &AName)
    {
        // The size doubles as the seed, so equal sizes give equal content.
        AContent = RandomContent(ASize, quint32(ASize));
        const QString Path = AStation.Dir.filePath(AName);
        QFile File(Path);
        EXPECT_TRUE(File.open(QIODevice::WriteOnly));
        File.write(AContent);
        // Closed before publishing so that the buffered bytes are in the file when Publish reads
        // it.
        File.close();
        QString Error;
        const QString Id = AStation.Share->Publish(Path, QString(), true, {}, {}, Error);
        EXPECT_FALSE(Id.isEmpty()) << Error.toStdString();
        return EntryOf(*AStation.Share, Id);
    }

    // The swarm request for AFileId as this station makes it, sent to AHolder; null (with the
    // failure) when it cannot connect.
    std::unique_ptr<TPeerConnection> SendSwarmRequest(TStation &AHolder, const QString &AFileId)
    {
        QString Why;
        auto Connection = TPeerConnection::Connect("127.0.0.1", AHolder.Listener->Port(), 3000, QString(), Why);
        if (!Connection) {
            ADD_FAILURE() << Why.toStdString();
            return nullptr;
        }
        Connection->SetReadTimeout(8000);
        const QString Header = JoinTabFields({"FSGET2", ShareMyGuid, QString(), QString(), AFileId});
        // The AUTH line is made for this holder and this header, and goes first because the
        // listener checks it before acting on the header.
        Connection->WriteLineUncapped(FEngine->AuthLine(AHolder.Guid, Header));
        Connection->WriteLineUncapped(Header);
        return Connection;
    }

    std::unique_ptr<TChatEngine> FWrapper;
    std::vector<std::unique_ptr<TStation>> FStations;
    std::vector<std::unique_ptr<TFakeHolder>> FFakes;
};

TEST(ShareSafeName, CardNamesBecomeOneSafeComponent)
{
    // What precedes the last slash, backslash or drive colon is cut off, then control characters
    // and characters such as < > | and the quote become underscores. "dir/.." leaves "..", which
    // names no file, so the fixed name takes its place.
    const QPair<QString, QString> Cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../x", "x"},
        {"a/b", "b"},
        {"a\\b", "b"},
        {"c:evil.exe", "evil.exe"},
        {"dir/..", "received.bin"},
        {"..", "received.bin"},
        {".", "received.bin"},
        {"", "received.bin"},
        {"/", "received.bin"},
        {QStringLiteral("na") + QChar(1) + "me\n.txt", "na_me_.txt"},
        {QStringLiteral("nul") + QChar(0) + "x", "nul_x"},
        {"a<b>|\"c", "a_b___c"},
    };
    for (const auto &[Card, Want] : Cases)
        EXPECT_EQ(SafeShareFileName(Card), Want) << Card.toStdString();
}

TEST_F(ShareDownloadTest, FetchedWholeFromOneHolderThenFromTwo)
{
    TStation &A = AddStation("Alpha");
    TStation &B = AddStation("Bravo");
    QByteArray Content;
    // 48 whole pieces and one of 1,234 bytes, 49 in all, enough to be shared out between two
    // holders.
    const TShareEntry Published = PublishAt(A, 3 * SharePieceSize * 16 + 1234, Content, "survey.bin");
    ASSERT_EQ(Published.Status, ssPublished);

    // B fetches from A alone.
    Meet(*B.Engine, A.Guid, A.Listener->Port(), "Alpha");
    // Both directions are needed: B must know where A listens, and A must recognise B's GUID to
    // accept the request.
    Know(A, *B.Engine);
    ASSERT_TRUE(GiveCard(*B.Share, Published));
    B.Share->StartDownload(Published.FileId);
    ASSERT_TRUE(WaitStatus(*B.Share, Published.FileId, ssComplete)) << EntryOf(*B.Share, Published.FileId).Note.toStdString();
    const TShareEntry AtB = EntryOf(*B.Share, Published.FileId);
    EXPECT_EQ(AtB.LocalPath, B.Share->NetworkDir() + "/survey.bin");
    EXPECT_EQ(ShareDownloadSha256(FileBytes(AtB.LocalPath)), ShareDownloadSha256(Content));
    // The key is the publisher's own, which lets B serve the same sealed file to others in its
    // turn.
    EXPECT_EQ(AtB.FileKey, Published.FileKey);
    EXPECT_EQ(AtB.PieceHashes, Published.PieceHashes);
    EXPECT_EQ(AtB.Progress, 100);
    EXPECT_FALSE(QFile::exists(B.Share->NetworkDir() + "/" + Published.FileId + ".part"));
    // More than the content, because sealing adds bytes to each piece.
    EXPECT_GT(B.Share->DownBytes(), Content.size());

    // This station fetches from both; the publisher's name comes with the completion.
    QStringList Done;
    FShare->OnDownloadDone = [&](const QString &AName, const QString &APath, const QString &AFrom) {
        Done << AName + "|" + APath + "|" + AFrom;
    };
    Meet(*FEngine, A.Guid, A.Listener->Port(), "Alpha");
    Meet(*FEngine, B.Guid, B.Listener->Port(), "Bravo");
    Know(A, *FEngine);
    Know(B, *FEngine);
    // Neither answers before both are asked (or five seconds passed), so both serve pieces.
    struct TGate {
        std::mutex Lock;
        std::condition_variable Asked;
        int Count = 0;
    };
    // Shared ownership because the stations keep these callbacks until TearDown, after the test's
    // local variables are gone.
    const auto Gate = std::make_shared<TGate>();
    const auto WaitForBoth = [Gate] {
        std::unique_lock<std::mutex> Guard(Gate->Lock);
        // The second arrival brings the count to 2 and wakes the first. Later requests find the
        // count already reached and pass straight through.
        ++Gate->Count;
        Gate->Asked.notify_all();
        Gate->Asked.wait_for(Guard, std::chrono::seconds(5), [&Gate] { return Gate->Count >= 2; });
    };
    A.BeforeAnswer = WaitForBoth;
    B.BeforeAnswer = WaitForBoth;
    ASSERT_TRUE(GiveCard(*FShare, Published));
    // A has already served B, so its counter is compared with this starting value, while B has
    // served nobody and can be compared with 0.
    const qint64 UpA = A.Share->UpBytes();
    FShare->StartDownload(Published.FileId);
    ASSERT_TRUE(WaitStatus(*FShare, Published.FileId, ssComplete)) << EntryOf(*FShare, Published.FileId).Note.toStdString();
    const TShareEntry Here = EntryOf(*FShare, Published.FileId);
    EXPECT_EQ(ShareDownloadSha256(FileBytes(Here.LocalPath)), ShareDownloadSha256(Content));
    // A holder counts what it served once its write returned.
    EXPECT_TRUE(WaitFor([&] { return A.Share->UpBytes() > UpA; }));
    EXPECT_TRUE(WaitFor([&] { return B.Share->UpBytes() > 0; }));
    EXPECT_TRUE(WaitFor([&] { return !Done.isEmpty(); }));
    // The name reported is the publisher's, although Bravo supplied pieces too.
    EXPECT_EQ(Done, QStringList{"survey.bin|" + Here.LocalPath + "|Alpha"});
    EXPECT_TRUE(Logged("Shared file downloaded and checked: survey.bin -> " + Here.LocalPath));
    // Stored for the next start, as complete.
    ASSERT_TRUE(WaitFor([&] { return Logged("Shared file downloaded and checked: survey.bin -> " + Here.LocalPath); }));
    const QByteArray State = FileBytes(FShare->StateDir() + "/" + Published.FileId + ".state");
    // A complete entry is stored as status 2; the tests below meet 1 for downloading and 5 for
    // failed.
    EXPECT_TRUE(State.contains("status=2\r\n")) << State.toStdString();
    EXPECT_TRUE(State.contains(("filekey=" + Published.FileKey + "\r\n").toUtf8()));
}

TEST_F(ShareDownloadTest, PartialHolderPassesOnWhatItHas)
{
    // B gets the first half from a holder that has no more, and passes it on.
    TStation &B = AddStation("Bravo");
    TFakeHolder &Half = AddFake();
    // 20 pieces, the last one 100 bytes short.
    const QByteArray Content = RandomContent(20 * SharePieceSize - 100, 7);
    const QByteArray Key = RandomBytes(32);
    const TShareEntry Card = CardFor(Content, "half.bin", Half.Guid);
    Half.Add(Card, Content, Key, 0, 10);
    Meet(*B.Engine, Half.Guid, Half.Listener->Port(), "Half");
    Know(B, *FEngine);
    ASSERT_TRUE(GiveCard(*B.Share, Card));
    B.Share->StartDownload(Card.FileId);
    // 10 of 20 pieces make 50 percent. Nobody B knows has the rest, so the download stays open
    // while B is asked to serve from it.
    ASSERT_TRUE(WaitFor([&] { return EntryOf(*B.Share, Card.FileId).Progress == 50; }, 20000));

    // The swarm request as this station makes it, answered from B's running download.
    auto Connection = SendSwarmRequest(B, Card.FileId);
    ASSERT_TRUE(Connection);
    const QStringList Answer = Connection->ReadLine(4194304).split('\t');
    ASSERT_EQ(Answer.size(), 4) << Answer.join(' ').toStdString();
    EXPECT_EQ(Answer.at(0), "FSOK");
    QByteArray Wrapped;
    ASSERT_TRUE(DecodeBase64Bytes(Answer.at(1), Wrapped));
    // The key was wrapped for this station's GUID and opens here because the process's engines
    // share their temporary keys.
    EXPECT_EQ(OpenFromTempKey(Wrapped), Key);
    QList<bool> FirstHalf(Card.PieceCount, false);
    for (int I = 0; I < 10; ++I)
        FirstHalf[I] = true;
    EXPECT_EQ(DecodeHaveBitmap(Answer.at(3), Card.PieceCount), FirstHalf);
    // One piece B holds and one it lacks, to see both kinds of answer in a single request.
    Connection->WriteLineUncapped("GET\t3,15");
    for (const int Want : {3, 15}) {
        EXPECT_EQ(qint32(Connection->ReadUInt32BE()), Want);
        const QByteArray Sealed = Connection->ReadExactly(Connection->ReadUInt32BE());
        if (Want == 3)
            EXPECT_EQ(AesGcmDecrypt(Sealed, Key), Content.mid(3 * SharePieceSize, SharePieceSize));
        else
            EXPECT_TRUE(Sealed.isEmpty());  // not held yet: L = 0
    }
    // Ends the serving loop at B, so that the count of connections served can fall back to 0.
    Connection->WriteLineUncapped("BYE");
    Connection.reset();
    EXPECT_TRUE(WaitFor([&] { return B.Share->Serving() == 0; }));

    // This station completes from B's half and a holder of the other half.
    TFakeHolder &Rest = AddFake();
    Rest.Add(Card, Content, Key, 10);
    Meet(*FEngine, Half.Guid, 1, "Half");  // the publisher: pinned and known, but not listening
    Meet(*FEngine, B.Guid, B.Listener->Port(), "Bravo");
    Meet(*FEngine, Rest.Guid, Rest.Listener->Port(), "Rest");
    ASSERT_TRUE(GiveCard(*FShare, Card));
    // B has already sent piece 3 by hand above, so the amount is measured from here.
    const qint64 UpB = B.Share->UpBytes();
    FShare->StartDownload(Card.FileId);
    ASSERT_TRUE(WaitStatus(*FShare, Card.FileId, ssComplete)) << EntryOf(*FShare, Card.FileId).Note.toStdString();
    EXPECT_EQ(ShareDownloadSha256(FileBytes(EntryOf(*FShare, Card.FileId).LocalPath)), ShareDownloadSha256(Content));
    // Pieces 0 to 9 can come from B alone, so at least ten pieces' worth of bytes must leave it.
    EXPECT_GE(B.Share->UpBytes() - UpB, 10 * SharePieceSize);
    // Exactly its ten: a larger number would mean that a piece was fetched twice.
    EXPECT_EQ(Rest.PiecesSent.load(), 10);
}

TEST_F(ShareDownloadTest, FarPiecesComeInWhileTheDigestWaitsForNearOnes)
{
    // Claims keep close to the whole-file digest only while it has work at hand: a holder of
    // far pieces is not held back while the holder of the near ones stalls.
    TFakeHolder &Near = AddFake();
    TFakeHolder &Far = AddFake();
    // Near holds pieces 0 to 199 and Far 200 to 399, so the whole-file digest, which runs from the
    // start, can use nothing of Far's until Near answers.
    const int Pieces = 400;
    const QByteArray Content = RandomContent(qint64(Pieces) * SharePieceSize - 77, 13);
    const QByteArray Key = RandomBytes(32);
    const TShareEntry Card = CardFor(Content, "far.bin", Near.Guid);
    Near.Add(Card, Content, Key, 0, Pieces / 2);
    Far.Add(Card, Content, Key, Pieces / 2);
    // Set before the download starts, so that no near piece slips through.
    Near.Stall = true;
    Meet(*FEngine, Near.Guid, Near.Listener->Port(), "Near");
    Meet(*FEngine, Far.Guid, Far.Listener->Port(), "Far");
    ASSERT_TRUE(GiveCard(*FShare, Card));
    FShare->StartDownload(Card.FileId);
    EXPECT_TRUE(WaitFor([&] { return Far.PiecesSent.load() == Pieces / 2; }, 20000)) << Far.PiecesSent.load();
    EXPECT_EQ(Near.PiecesSent.load(), 0);
    Near.Stall = false;
    ASSERT_TRUE(WaitStatus(*FShare, Card.FileId, ssComplete)) << EntryOf(*FShare, Card.FileId).Note.toStdString();
    EXPECT_EQ(ShareDownloadSha256(FileBytes(EntryOf(*FShare, Card.FileId).LocalPath)), ShareDownloadSha256(Content));
    // Each holder sent its 200 pieces once: the claims left waiting on Near were answered and not
    // repeated.
    EXPECT_EQ(Near.PiecesSent.load(), Pieces / 2);
    EXPECT_EQ(Far.PiecesSent.load(), Pieces / 2);
}

TEST_F(ShareDownloadTest, ResumesFromPartFileKeepingVerifiedPieces)
{
    TFakeHolder &Holder = AddFake();
    const QByteArray Content = RandomContent(20 * SharePieceSize, 11);
    const QByteArray Key = RandomBytes(32);
    const TShareEntry Card = CardFor(Content, "resume.bin", Holder.Guid);
    Holder.Add(Card, Content, Key, 0, 10);
    Meet(*FEngine, Holder.Guid, Holder.Listener->Port(), "Holder");
    ASSERT_TRUE(GiveCard(*FShare, Card));
    FShare->StartDownload(Card.FileId);
    ASSERT_TRUE(WaitFor([&] { return EntryOf(*FShare, Card.FileId).Progress == 50; }, 20000));
    const QString StatePath = FShare->StateDir() + "/" + Card.FileId + ".state";
    const QString PartPath = FShare->NetworkDir() + "/" + Card.FileId + ".part";
    // Progress is seen in memory and the key on disk, so this waits for the key to be stored
    // before the share is closed.
    ASSERT_TRUE(WaitFor([&] { return FileBytes(StatePath).contains("filekey=" + EncodeBase64Bytes(Key).toUtf8()); }));

    // The program closes half-way: the entry stays downloading and the .part stays.
    FShare.reset();
    EXPECT_TRUE(FileBytes(StatePath).contains("status=1\r\n"));
    ASSERT_TRUE(QFile::exists(PartPath));
    // The part file has its full length with half the pieces in, so its size says nothing about
    // progress.
    EXPECT_EQ(QFileInfo(PartPath).size(), Content.size());
    {
        QFile Part(PartPath);  // one kept piece spoilt on disk: fetched again
        ASSERT_TRUE(Part.open(QIODevice::ReadWrite));
        // Byte 262,154 lies inside piece 4. ReadWrite leaves the rest of the file as it was, so
        // this one piece alone fails its hash.
        Part.seek(4 * SharePieceSize + 10);
        Part.write("spoilt");
    }

    // Must come before the resumed download asks, because a holder answers from the bitmap it had
    // when the request arrived.
    Holder.HaveAll(Card.FileId);
    // Reset so that the count below covers the resumed run alone.
    Holder.PiecesSent = 0;
    Restart();
    FShare->ResumeInterrupted();
    EXPECT_TRUE(Logged("Shared file: carrying on with resume.bin, interrupted when Kelvor last closed."));
    ASSERT_TRUE(WaitStatus(*FShare, Card.FileId, ssComplete)) << EntryOf(*FShare, Card.FileId).Note.toStdString();
    EXPECT_EQ(ShareDownloadSha256(FileBytes(EntryOf(*FShare, Card.FileId).LocalPath)), ShareDownloadSha256(Content));
    EXPECT_EQ(Holder.PiecesSent.load(), 11);  // the second half and the spoilt piece
}

TEST_F(ShareDownloadTest, RogueHoldersStoreNothingAndOnlyAProvenKeyIsKept)
{
    TStation &A = AddStation("Alpha");
    QByteArray Content;
    const TShareEntry Published = PublishAt(A, 12 * SharePieceSize + 5, Content, "orders.bin");
    QByteArray Key;
    // Both rogues are given the true key, so they differ from an honest holder only in the one
    // thing their flag changes.
    ASSERT_TRUE(DecodeBase64Bytes(Published.FileKey, Key));
    TFakeHolder &Tampering = AddFake();
    Tampering.Tamper = true;
    Tampering.Add(Published, Content, Key);
    TFakeHolder &WrongKey = AddFake();
    WrongKey.WrongKey = true;
    WrongKey.Add(Published, Content, Key);

    // The honest publisher answers late, so both rogues have had their say first.
    A.DelayMs = 400;
    Know(A, *FEngine);
    Meet(*FEngine, A.Guid, A.Listener->Port(), "Alpha");
    Meet(*FEngine, Tampering.Guid, Tampering.Listener->Port(), "Tampering");
    Meet(*FEngine, WrongKey.Guid, WrongKey.Listener->Port(), "WrongKey");
    FShare->DownloadTimings.RetryMs = 60000;  // each station is asked once
    ASSERT_TRUE(GiveCard(*FShare, Published));
    FShare->StartDownload(Published.FileId);
    ASSERT_TRUE(WaitFor([&] { return Tampering.Gets > 0 && WrongKey.Gets > 0; }, 10000));
    // No key is recorded on the strength of an FSOK line alone.
    EXPECT_TRUE(EntryOf(*FShare, Published.FileId).FileKey.isEmpty());
    ASSERT_TRUE(WaitStatus(*FShare, Published.FileId, ssComplete)) << EntryOf(*FShare, Published.FileId).Note.toStdString();
    const TShareEntry Here = EntryOf(*FShare, Published.FileId);
    EXPECT_EQ(ShareDownloadSha256(FileBytes(Here.LocalPath)), ShareDownloadSha256(Content));
    EXPECT_EQ(Here.FileKey, Published.FileKey);
    EXPECT_TRUE(FileBytes(FShare->StateDir() + "/" + Published.FileId + ".state")
                    .contains(("filekey=" + Published.FileKey + "\r\n").toUtf8()));
}

TEST_F(ShareDownloadTest, CardNamesLandInsideNetworkFilesAndReplaceNothing)
{
    TFakeHolder &Holder = AddFake();
    Meet(*FEngine, Holder.Guid, Holder.Listener->Port(), "Holder");
    // Takes the name that "../../x" is reduced to, so the download must pick another: "x" becomes
    // "x (2)".
    const QString Existing = FShare->NetworkDir() + "/x";
    {
        QFile File(Existing);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write("keep");
    }
    const struct
    {
        QString Name;
        QString Landed;
    } Cases[] = {{"../../x", "x (2)"}, {"a/b", "b"}, {"..", "received.bin"}};
    int Seed = 20;
    for (const auto &C : Cases) {
        // A new seed for each case gives different content and so a different file id.
        const QByteArray Content = RandomContent(3 * SharePieceSize + 17, quint32(++Seed));
        const QByteArray Key = RandomBytes(32);
        const TShareEntry Card = CardFor(Content, C.Name, Holder.Guid);
        Holder.Add(Card, Content, Key);
        ASSERT_TRUE(GiveCard(*FShare, Card));
        FShare->StartDownload(Card.FileId);
        ASSERT_TRUE(WaitStatus(*FShare, Card.FileId, ssComplete)) << C.Name.toStdString();
        const TShareEntry Here = EntryOf(*FShare, Card.FileId);
        // The stored path has its links resolved, so the expected folder must be resolved too
        // before they are compared.
        EXPECT_EQ(Here.LocalPath, QFileInfo(FShare->NetworkDir()).canonicalFilePath() + "/" + C.Landed)
            << C.Name.toStdString();
        EXPECT_EQ(ShareDownloadSha256(FileBytes(Here.LocalPath)), ShareDownloadSha256(Content)) << C.Name.toStdString();
    }
    EXPECT_EQ(FileBytes(Existing), "keep");
    // Places above the download folder where the file might have landed if the dots in its name
    // had been followed.
    EXPECT_FALSE(QFile::exists(FDir.filePath("x")));
    EXPECT_FALSE(QFile::exists(FDir.filePath("data/x")));
}

TEST_F(ShareDownloadTest, GivesUpWithoutAHolderAndCanStartAgain)
{
    const QString Publisher = NewStationGuid();
    Introduce(*FWrapper, Publisher, 1, "Away");  // any engine pins it; this station's has no route to it
    const TShareEntry Card = CardFor(RandomContent(100000, 3), "lonely.bin", Publisher);
    ASSERT_TRUE(GiveCard(*FShare, Card));
    FShare->DownloadTimings.GiveUpMs = 300;
    FShare->StartDownload(Card.FileId);
    // The status changes inside StartDownload itself, so no waiting is needed.
    EXPECT_EQ(EntryOf(*FShare, Card.FileId).Status, ssDownloading);
    ASSERT_TRUE(WaitStatus(*FShare, Card.FileId, ssFailed, 5000));
    const QString Why = QStringLiteral("stopped at 0%: no station that has this file is online.");
    EXPECT_EQ(EntryOf(*FShare, Card.FileId).Note, Why);
    EXPECT_TRUE(WaitFor([&] { return Logged("Shared file lonely.bin: " + Why); }));
    EXPECT_TRUE(FileBytes(FShare->StateDir() + "/" + Card.FileId + ".state").contains("status=5\r\n"));

    // A failed download starts again with its note cleared; stopped by the operator it says so.
    ASSERT_TRUE(WaitFor([&] { return !FShare->SwarmActive(); }));
    // Far beyond the 5-second wait below, so that the cancel and not the time limit must be what
    // ends the download.
    FShare->DownloadTimings.GiveUpMs = 60000;
    FShare->StartDownload(Card.FileId);
    EXPECT_EQ(EntryOf(*FShare, Card.FileId).Status, ssDownloading);
    EXPECT_EQ(EntryOf(*FShare, Card.FileId).Note, QString());
    FShare->CancelDownload(Card.FileId);
    ASSERT_TRUE(WaitStatus(*FShare, Card.FileId, ssFailed, 5000));
    // A stop by the operator gives the progress alone, without the reason added when no holder was
    // found.
    EXPECT_EQ(EntryOf(*FShare, Card.FileId).Note, QStringLiteral("stopped at 0%."));

    // With sharing off nothing starts, and the log says why.
    ASSERT_TRUE(WaitFor([&] { return !FShare->SwarmActive(); }));
    SetSharingOff(true);
    FShare->StartDownload(Card.FileId);
    EXPECT_EQ(EntryOf(*FShare, Card.FileId).Status, ssFailed);
    EXPECT_TRUE(Logged("Shared file lonely.bin not fetched: file sharing is off on this station (BGAN satellite "
                       "link, Settings > Network)."));
}

TEST_F(ShareDownloadTest, OneDownloadPerFileStationsCountedOnceCancelAllStops)
{
    TFakeHolder &Holder = AddFake();
    Holder.Stall = true;  // takes GET lines and answers nothing until told
    Meet(*FEngine, Holder.Guid, Holder.Listener->Port(), "Holder");
    QStringList Ids;
    for (int I = 0; I < 2; ++I) {
        const QByteArray Content = RandomContent(5 * SharePieceSize, quint32(40 + I));
        const TShareEntry Card = CardFor(Content, QStringLiteral("stall%1.bin").arg(I), Holder.Guid);
        Holder.Add(Card, Content, RandomBytes(32));
        ASSERT_TRUE(GiveCard(*FShare, Card));
        Ids << Card.FileId;
    }
    FShare->StartDownload(Ids.at(0));
    // A second start of a running download must do nothing; the single log line checked below
    // shows it.
    FShare->StartDownload(Ids.at(0));
    FShare->StartDownload(Ids.at(1));
    EXPECT_EQ(Logs().filter("fetching stall0.bin").size(), 1);
    // Two stalled GET lines, one from each download, so both are under way when the counts are
    // read.
    ASSERT_TRUE(WaitFor([&] { return Holder.Gets >= 2; }, 10000));

    int Downloads = 0, Sources = 0, Uploads = 0;
    qint64 Down = 0, Up = 0;
    FShare->SwarmStatus(Downloads, Sources, Uploads, Down, Up);
    EXPECT_EQ(Downloads, 2);
    // Both downloads use the same holder, and a source is counted by station, not by connection.
    EXPECT_EQ(Sources, 1);
    EXPECT_EQ(Uploads, 0);
    EXPECT_TRUE(FShare->SwarmActive());

    FShare->CancelAllDownloads();
    for (const QString &Id : Ids) {
        ASSERT_TRUE(WaitStatus(*FShare, Id, ssFailed, 5000));
        EXPECT_EQ(EntryOf(*FShare, Id).Note, QStringLiteral("stopped at 0%."));
    }
    EXPECT_TRUE(WaitFor([&] { return !FShare->SwarmActive(); }));
    FShare->SwarmStatus(Downloads, Sources, Uploads, Down, Up);
    EXPECT_EQ(Downloads, 0);
    EXPECT_EQ(Sources, 0);
    // Lets the held connections run on and end.
    Holder.Stall = false;
}

TEST_F(ShareDownloadTest, WithdrawalStopsTheDownloadAndDropsItsPart)
{
    TFakeHolder &Holder = AddFake();
    Holder.Stall = true;
    Meet(*FEngine, Holder.Guid, Holder.Listener->Port(), "Holder");
    const QByteArray Content = RandomContent(4 * SharePieceSize, 50);
    const TShareEntry Card = CardFor(Content, "recalled.bin", Holder.Guid);
    Holder.Add(Card, Content, RandomBytes(32));
    ASSERT_TRUE(GiveCard(*FShare, Card));
    FShare->StartDownload(Card.FileId);
    // The download is now waiting for a piece, so the withdrawal meets it in the middle of a
    // request.
    ASSERT_TRUE(WaitFor([&] { return Holder.Gets >= 1; }, 10000));
    const QString PartPath = FShare->NetworkDir() + "/" + Card.FileId + ".part";
    // The part file is there before the first piece arrives.
    EXPECT_TRUE(QFile::exists(PartPath));

    const QString When = QStringLiteral("2024-05-02 10:00:00");
    TPeerConnection Unused(-1, QStringLiteral("127.0.0.1"), 0, 0);
    // The payload is the file id, the time and the signature over both. The shared identity key
    // signs it, so it verifies as the holder's, which is the card's publisher.
    const QStringList Parts{"FSWITHDRAW", Holder.Guid, QString(), QString(), Card.FileId, When,
                            EncodeBase64Bytes(SignData(WithdrawalText(Card.FileId, When).toUtf8()))};
    FShare->HandleCommand(Unused, Parts.at(0), Parts, Holder.Guid, "Holder");
    ASSERT_TRUE(WaitFor([&] { return !FShare->SwarmActive(); }, 5000));
    const TShareEntry Here = EntryOf(*FShare, Card.FileId);
    // Withdrawn must win over failed: the download stops as a cancelled one does, but may not
    // leave that status or its note behind.
    EXPECT_EQ(Here.Status, ssWithdrawn);
    EXPECT_EQ(Here.Note, QString());
    EXPECT_FALSE(QFile::exists(PartPath));
    Holder.Stall = false;
}

TEST_F(ShareDownloadTest, SwarmActiveWhileOnlyServing)
{
    TStation &A = AddStation("Alpha");
    QByteArray Content;
    const TShareEntry Published = PublishAt(A, 2 * SharePieceSize, Content, "served.bin");
    // Alpha checks the AUTH line of the request sent below, so it must know this station first.
    Know(A, *FEngine);
    EXPECT_FALSE(A.Share->SwarmActive());

    auto Connection = SendSwarmRequest(A, Published.FileId);
    ASSERT_TRUE(Connection);
    ASSERT_EQ(Connection->ReadLine(65536).split('\t').value(0), "FSOK");
    EXPECT_TRUE(WaitFor([&] { return A.Share->SwarmActive(); }));  // counted just after the line
    int Downloads = 0, Sources = 0, Uploads = 0;
    qint64 Down = 0, Up = 0;
    A.Share->SwarmStatus(Downloads, Sources, Uploads, Down, Up);
    // No GET has been sent: an open swarm connection counts as an upload even while no piece is
    // asked for.
    EXPECT_EQ(Uploads, 1);
    EXPECT_EQ(Downloads, 0);
    // Ends the connection properly, after which Alpha must count as idle again.
    Connection->WriteLineUncapped("BYE");
    EXPECT_TRUE(WaitFor([&] { return !A.Share->SwarmActive(); }));
}
