/*
 * Checks what the engine's send workers put on the wire, over loopback TCP. A recorder plays the
 * far station: items go in through the engine's send calls, or straight into one worker, and come
 * out as an AUTH line, a header line and raw data, filed once the sender closes. What cannot be
 * delivered is judged by the log lines, whose exact text and number matter. Tests let a
 * destination die and come back by closing and reopening a listener on the same port. The send cap
 * and the bandwidth clock are set through free functions outside the engine, so they are put back
 * after each test.
 */
#include "net/USendWorker.h"

#include "net/UBandwidth.h"
#include "net/UPeerConnection.h"
#include "net/UTcpListener.h"
#include "tests/net/ChatEngineTest.h"
#include "tests/net/DiscoveryTestKit.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {
// A TCP listener that records what every connection carries: the first line, the second line
// and every byte after them until the sender closes.
class TRecorder
{
public:
    struct TItem
    {
        QString Auth;
        QString Header;
        QByteArray Data;
    };

    TRecorder() : FListener([this](TPeerConnection &AConnection) { Serve(AConnection); }) {}

    // Port 0 lets the system pick a free port, which Port() then tells. A given port is used to
    // bring a dead destination back.
    bool Listen(int APort = 0, const QString &AIP = QStringLiteral("127.0.0.1"))
    {
        int Error = 0;
        return FListener.Listen(AIP, APort, Error);
    }
    int Port() const { return FListener.Port(); }
    void Close() { FListener.Close(); }  // waits for the connections being served

    // Counts a connection as soon as it is served, even if it never carries a command, so 0 means
    // that nobody tried to connect.
    int Connections() const
    {
        QMutexLocker Guard(&FLock);
        return FConnections;
    }
    QList<TItem> Items() const
    {
        QMutexLocker Guard(&FLock);
        return FItems;
    }
    // Satisfied by ACount items or more. A test that needs an exact number pumps a little longer
    // and then compares the size.
    bool WaitForItems(int ACount, int AMs = 10000) const
    {
        return WaitFor([&] { return Items().size() >= ACount; }, AMs);
    }

private:
    void Serve(TPeerConnection &AConnection)
    {
        {
            QMutexLocker Guard(&FLock);
            ++FConnections;
        }
        AConnection.SetReadTimeout(10000);
        TItem Item;
        try {
            Item.Auth = AConnection.ReadLine();
            if (Item.Auth.isEmpty())
                return;  // connected and closed without a command
            Item.Header = AConnection.ReadLine();
            // The loop has no exit of its own: the read that fails once the sender has closed ends
            // it through the exception. Reading single bytes keeps everything that came before the
            // close, whatever its length.
            for (;;)
                Item.Data += AConnection.ReadExactly(1);
        } catch (const EConnectionError &) {
            // the sender closed: the item is complete
        }
        QMutexLocker Guard(&FLock);
        FItems << Item;
    }

    // Guards the count and the items, which the serving side writes while the test reads them.
    mutable QMutex FLock;
    int FConnections = 0;
    QList<TItem> FItems;
    TTcpListener FListener;  // last: stopped before the records go
};

// A port on AIP on which nothing listens (it did a moment ago).
int ClosedPort(const QString &AIP = QStringLiteral("127.0.0.1"))
{
    // The port is read before the listener is destroyed on return, which leaves a number that was
    // free a moment ago. 0 means that listening failed, so a caller should check for it.
    TTcpListener Listener([](TPeerConnection &) {});
    int Error = 0;
    return Listener.Listen(AIP, 0, Error) ? Listener.Port() : 0;
}

// The form in which SendWorkerKeys names a worker: one per address and port.
QString Key(int APort)
{
    return QStringLiteral("127.0.0.1:%1").arg(APort);
}

class USendWorkerTest : public TDiscoveryFixture
{
protected:
    void SetUp() override
    {
        TDiscoveryFixture::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be asked
        // for here before an engine is made.
        if (HasFatalFailure())
            return;
        // A dead period of 1.5 seconds is long enough to see that nothing is tried for 400 ms, and
        // short enough to sit out.
        Remake(1500);
    }
    void TearDown() override
    {
        // Put back before the engine goes, so that no cap or test clock reaches the next test.
        SetSendCap(false, 0, 0);
        SetBandwidthClock(nullptr, nullptr);
        TDiscoveryFixture::TearDown();
    }

    // Replaces the engine, the old one being destroyed first. Call it before PutStation, which
    // puts its station into the engine of that moment.
    void Remake(int ADeadMs)
    {
        Engine.reset();
        TChatTimings Timings;
        Timings.SendDeadMs = ADeadMs;
        Timings.SendConnectMs = 2000;
        Engine = MakeEngine(Timings);
    }

    // Puts a station on the loopback address straight into the peer table, without an
    // announcement. A backup port of 0 stands for a station without a backup entrance.
    TPeerInfo PutStation(const QString &AName, int APort, int ABackupPort = 0)
    {
        TPeerInfo Station;
        Station.Guid = NewStationGuid();
        Station.Name = AName;
        Station.IP = QStringLiteral("127.0.0.1");
        Station.Port = APort;
        Station.BackupPort = ABackupPort;
        TChatEngineTest::PutPeer(*Engine, Station);
        return Station;
    }

    // A command as the writers build it, the sender's name in field 2.
    QString Command(const QString &AField4) const
    {
        // Counted from 0, field 4 is the mark by which the tests tell items apart: Command("2")
        // arrives with "2" there.
        return JoinTabFields({QStringLiteral("CMD"), Engine->MyGuid(), EncodeBase64Text(QStringLiteral("Here")),
                              QString(), AField4});
    }

    // Checks that the AUTH line belongs to this header and recipient. Its second field is a Base64
    // stamp of five parts split by '|', with the sender's GUID in part 1 and the recipient's in
    // part 2; the third is the signature over stamp, line feed and header. As the header arrives
    // without the sender's name, the name has to be taken out before signing. A failed ASSERT
    // leaves only this helper.
    void ExpectSignedFor(const TRecorder::TItem &AItem, const QString &AToGuid) const
    {
        const QStringList Fields = AItem.Auth.split('\t');
        ASSERT_EQ(Fields.size(), 3) << AItem.Auth.toStdString();
        EXPECT_EQ(Fields[0], "AUTH");
        const QByteArray Stamp = QByteArray::fromBase64(Fields[1].toLatin1());
        const QStringList Parts = QString::fromUtf8(Stamp).split('|');
        ASSERT_EQ(Parts.size(), 5);
        EXPECT_EQ(Parts[1], Engine->MyGuid());
        EXPECT_EQ(Parts[2], AToGuid);
        // The signature covers the header exactly as it arrived.
        EXPECT_TRUE(VerifySignature(IdentityPublicBlob(), Stamp + '\n' + AItem.Header.toUtf8(),
                                    QByteArray::fromBase64(Fields[2].toLatin1())));
    }

    int LinesEqualTo(const QString &ALine) const { return int(Log.count(ALine)); }
};
}  // namespace

TEST_F(USendWorkerTest, DeliversAuthHeaderAndDataOnFreshConnections)
{
    TRecorder Far;
    ASSERT_TRUE(Far.Listen());
    const TPeerInfo Station = PutStation("Far", Far.Port());
    // The pattern runs through all 256 byte values, so the data also holds zeros and line ends:
    // byte 237 is 237 * 13 + 1 = 3082, which is 10 modulo 256, a line feed. Data treated as text
    // would not arrive intact.
    QByteArray Data(3000, '\0');
    for (int I = 0; I < Data.size(); ++I)
        Data[I] = char(I * 13 + 1);
    const QByteArray NoData;

    ASSERT_TRUE(Engine->QueueSend(Station.Guid, Station.IP, Station.Port, Command("1"), &Data));
    ASSERT_TRUE(Engine->QueueSend(Station.Guid, Station.IP, Station.Port, Command("2"), &NoData));
    // A station that is not in the peer table gets nothing and no log line.
    Engine->SendRawTo({NewStationGuid(), Station.Guid}, Command("3"));
    ASSERT_TRUE(Far.WaitForItems(3));
    // Gives a fourth item, wrongly sent for the unknown station, time to show up before the exact
    // counts.
    Pump(200);

    QList<TRecorder::TItem> Items = Far.Items();
    ASSERT_EQ(Items.size(), 3);
    EXPECT_EQ(Far.Connections(), 3);  // one connection per item
    // Connections may finish in another order than they were queued. The headers differ only in
    // their last field, so sorting them puts command I + 1 at index I.
    std::sort(Items.begin(), Items.end(),
              [](const TRecorder::TItem &A, const TRecorder::TItem &B) { return A.Header < B.Header; });
    for (int I = 0; I < 3; ++I) {
        SCOPED_TRACE(I);
        const QStringList Fields = Items[I].Header.split('\t');
        ASSERT_EQ(Fields.size(), 5);
        EXPECT_EQ(Fields[0], "CMD");
        EXPECT_EQ(Fields[2], "");  // the sender's name never leaves
        EXPECT_EQ(Fields[4], QString::number(I + 1));
        ExpectSignedFor(Items[I], Station.Guid);
    }
    EXPECT_EQ(Items[0].Data, Data);
    EXPECT_TRUE(Items[1].Data.isEmpty());  // empty data: the two lines and nothing after
    EXPECT_TRUE(Items[2].Data.isEmpty());
    // QueueSend and SendRawTo went through the same worker, since address and port are the same.
    EXPECT_EQ(TChatEngineTest::SendWorkerKeys(*Engine), QStringList{Key(Far.Port())});
    EXPECT_TRUE(Log.isEmpty()) << Log.join('\n').toStdString();
}

TEST_F(USendWorkerTest, EachAddressAndPortHasAWorkerOfItsOwn)
{
    TRecorder A, B, C;
    ASSERT_TRUE(A.Listen() && B.Listen() && C.Listen());
    const TPeerInfo SA = PutStation("A", A.Port());
    const TPeerInfo SB = PutStation("B", B.Port());
    const TPeerInfo SC = PutStation("C", C.Port());
    Engine->SendToTargets({SA.Guid, SB.Guid, SC.Guid}, Command("x"));
    Engine->SendRawTo({SA.Guid}, Command("y"));

    ASSERT_TRUE(A.WaitForItems(2));
    ASSERT_TRUE(B.WaitForItems(1));
    ASSERT_TRUE(C.WaitForItems(1));
    // The stations share one address and differ only in the port, which is enough for three
    // workers. The list is sorted as text because the comparison depends on the order.
    QStringList Want{Key(A.Port()), Key(B.Port()), Key(C.Port())};
    Want.sort();
    EXPECT_EQ(TChatEngineTest::SendWorkerKeys(*Engine), Want);
}

TEST_F(USendWorkerTest, ARefusedDestinationIsDeadForAWhileAndItsDropsAreLoggedOnce)
{
    const int Port = ClosedPort();
    ASSERT_GT(Port, 0);
    const QString Nobody = NewStationGuid();  // not in the peer table: the worker's own port
    ASSERT_TRUE(Engine->QueueSend(Nobody, "127.0.0.1", Port, Command("0")));
    const QString Failed = QStringLiteral("Send failed to 127.0.0.1: Connection refused");
    // The failure line shows that the dead period has begun, so what is queued from here on is
    // dropped and not tried.
    ASSERT_TRUE(WaitFor([&] { return LinesEqualTo(Failed) == 1; }));

    // The destination answers now, but the worker does not try it during the dead period.
    TRecorder Late;
    ASSERT_TRUE(Late.Listen(Port));
    for (int I = 1; I <= 3; ++I)
        Engine->QueueSend(Nobody, "127.0.0.1", Port, Command(QString::number(I)));
    Pump(400);
    EXPECT_EQ(Late.Connections(), 0);

    const QString Dropped = QStringLiteral("Send to 127.0.0.1: 3 item(s) dropped while it did not answer.");
    // Nothing is queued while this waits: the worker reports its drops by itself, in one line for
    // all three.
    ASSERT_TRUE(WaitFor([&] { return LinesEqualTo(Dropped) == 1; }, 5000)) << Log.join('\n').toStdString();
    Engine->QueueSend(Nobody, "127.0.0.1", Port, Command("4"));
    ASSERT_TRUE(Late.WaitForItems(1));
    Pump(300);
    // Only the item queued after the dead period arrives; the dropped ones are not sent later.
    EXPECT_EQ(Late.Items().size(), 1);
    EXPECT_EQ(Late.Items().at(0).Header.split('\t').value(4), "4");
    EXPECT_EQ(LinesEqualTo(Failed), 1);
    EXPECT_EQ(LinesEqualTo(Dropped), 1);
    EXPECT_EQ(LinesStartingWith("Send"), 2) << Log.join('\n').toStdString();
}

TEST_F(USendWorkerTest, AStationDiscoveredAnewIsTriedAgainAtOnce)
{
    // With a dead period of a minute, a delivery within seconds can only come from the new
    // discovery.
    Remake(60000);
    const QString IP = QStringLiteral("127.0.0.7");
    const int Port = ClosedPort(IP);
    ASSERT_GT(Port, 0);
    TFakeAnnouncement Ann;
    Ann.Port = QString::number(Port);
    Engine->QueueSend(Ann.Guid, IP, Port, Command("0"));
    ASSERT_TRUE(WaitFor([&] { return LinesStartingWith("Send failed to 127.0.0.7: ") == 1; }));

    TRecorder Back;
    ASSERT_TRUE(Back.Listen(Port, IP));
    Engine->QueueSend(Ann.Guid, IP, Port, Command("1"));  // dropped: dead for a minute
    Pump(400);
    EXPECT_EQ(Back.Connections(), 0);

    Feed(Ann, IP);
    ASSERT_TRUE(Known(Ann.Guid));
    // Waiting for this line makes sure the worker has left its dead period. An item queued sooner
    // might still be dropped with "1".
    ASSERT_TRUE(WaitFor(
        [&] { return LinesEqualTo("Send to 127.0.0.7: 1 item(s) dropped while it did not answer.") == 1; }));
    Engine->QueueSend(Ann.Guid, IP, Port, Command("2"));
    ASSERT_TRUE(Back.WaitForItems(1, 5000));
    EXPECT_EQ(Back.Items().at(0).Header.split('\t').value(4), "2");
}

TEST_F(USendWorkerTest, AFullQueueDropsWithALogLineAndStoppingFinishesTheItemBeingWritten)
{
    // The send-rate cap holds the worker inside its first item until the gate opens.
    std::mutex GateLock;
    std::condition_variable GateChanged;
    bool GateOpen = false;
    std::atomic<bool> Held{false};
    // The test's clock stands still, and the wait that the cap asks for becomes a wait for the
    // gate. Held tells the test that the worker has got there.
    SetBandwidthClock([] { return quint64(0); },
                      [&](qint64) {
                          Held.store(true);
                          std::unique_lock<std::mutex> Guard(GateLock);
                          GateChanged.wait(Guard, [&] { return GateOpen; });
                      });
    SetSendCap(true, 0, 100);

    TRecorder Far;
    ASSERT_TRUE(Far.Listen());
    // A worker made directly, not through the engine's queueing, so that the test alone decides
    // what is in its queue. The AUTH line below is therefore plain text that nobody verifies.
    auto Worker = std::make_unique<TSendWorker>(TChatEngineTest::SendWorkerEnv(*Engine), "127.0.0.1", Far.Port());
    const auto OpenGate = [&] {
        // The cap is lifted first, so the released worker does not run into another wait. The flag
        // is set under the lock so that the wake-up cannot be missed. Running this twice does no
        // harm, and the normal path does so.
        SetSendCap(false, 0, 0);
        {
            std::lock_guard<std::mutex> Guard(GateLock);
            GateOpen = true;
        }
        GateChanged.notify_all();
    };
    // Opens the gate before the worker is freed, also when an assertion leaves early.
    struct TOnExit
    {
        std::function<void()> Run;
        // Declared after Worker and so destroyed before it. The other way round, freeing the
        // worker would wait forever for an item held at the gate.
        ~TOnExit() { Run(); }
    } OpenOnExit{OpenGate};
    TOutgoingItem Item;
    Item.Auth = QStringLiteral("AUTH\tstamp\tsignature");
    Item.Header = QStringLiteral("CMD\tguid\t\t\tfirst");
    Worker->Enqueue(Item);
    // The first item must have left the queue before it is filled; otherwise it would take up a
    // place and the count below would be off by one.
    ASSERT_TRUE(WaitFor([&] { return Held.load(); }));

    Item.Header = QStringLiteral("CMD\tguid\t\t\tqueued");
    for (int I = 0; I < TSendWorker::QueueDepth; ++I)
        Worker->Enqueue(Item);
    Pump(100);
    const QString Full = QStringLiteral("Send queue to 127.0.0.1 is full - message dropped.");
    // Exactly QueueDepth items fit without a word; the next one is dropped and logged.
    EXPECT_EQ(LinesEqualTo(Full), 0);
    Worker->Enqueue(Item);
    ASSERT_TRUE(WaitFor([&] { return LinesEqualTo(Full) == 1; }));

    // Told to stop while still held: with the gate opened first, the worker could go on to the
    // queued items.
    Worker->Terminate();
    OpenGate();
    Worker.reset();  // waits for the item being written; the 5000 queued are dropped
    // The clock functions refer to locals of this test, so they are removed once the worker that
    // calls them is gone.
    SetBandwidthClock(nullptr, nullptr);
    // Closing waits for the connection being served, so the record is complete when it is counted.
    Far.Close();
    ASSERT_EQ(Far.Items().size(), 1);
    EXPECT_EQ(Far.Items().at(0).Auth, Item.Auth);
    EXPECT_EQ(Far.Items().at(0).Header, "CMD\tguid\t\t\tfirst");
    EXPECT_EQ(Far.Connections(), 1);
}

TEST_F(USendWorkerTest, ConnectToPeerFallsBackToTheBackupEntranceAndRemembersIt)
{
    TRecorder Own, Backup;
    const int OwnPort = ClosedPort();
    ASSERT_TRUE(Backup.Listen());
    const TPeerInfo Station = PutStation("Far", OwnPort, Backup.Port());
    const QString ViaBackup = QStringLiteral("Port: Far does not answer on its own TCP %1; it is reached on its "
                                             "backup entrance, TCP %2, instead.")
                                  .arg(OwnPort)
                                  .arg(Backup.Port());
    const QString OwnAgain = QStringLiteral("Port: Far answers on its own TCP %1 again.").arg(OwnPort);

    // Through the send worker: both items get through on the backup entrance, one log line.
    Engine->SendRawTo({Station.Guid}, Command("1"));
    Engine->SendRawTo({Station.Guid}, Command("2"));
    ASSERT_TRUE(Backup.WaitForItems(2));
    ASSERT_TRUE(WaitFor([&] { return LinesEqualTo(ViaBackup) == 1; }));
    // Peer() reads the table afresh. Station is a copy from before the sends and does not show
    // what was noted since.
    EXPECT_TRUE(Peer(Station.Guid).ViaBackup);
    ExpectSignedFor(Backup.Items().at(0), Station.Guid);

    // The backup entrance is tried first now, even with the own port open again.
    ASSERT_TRUE(Own.Listen(OwnPort));
    QString Why;
    EXPECT_TRUE(Engine->ConnectToPeer(Peer(Station.Guid), 2000, Why));
    // The two items made two connections and this call the third.
    ASSERT_TRUE(WaitFor([&] { return Backup.Connections() == 3; }));
    EXPECT_EQ(Own.Connections(), 0);

    // Until the backup entrance fails and the own port answers.
    Backup.Close();
    // The remembered entrance is tried first and refuses, then the own port answers, which clears
    // the note and logs the return once.
    EXPECT_TRUE(Engine->ConnectToPeer(Peer(Station.Guid), 2000, Why));
    ASSERT_TRUE(WaitFor([&] { return Own.Connections() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return LinesEqualTo(OwnAgain) == 1; }));
    EXPECT_FALSE(Peer(Station.Guid).ViaBackup);
    EXPECT_EQ(LinesEqualTo(ViaBackup), 1);

    // Neither answers: the last error, and nothing is noted.
    Own.Close();
    EXPECT_FALSE(Engine->ConnectToPeer(Peer(Station.Guid), 2000, Why));
    EXPECT_EQ(Why, "Connection refused");
    // A station without a backup entrance, and one that is not in the peer table.
    TPeerInfo Lone = PutStation("Lone", ClosedPort());
    EXPECT_FALSE(Engine->ConnectToPeer(Lone, 2000, Why));
    EXPECT_EQ(Why, "Connection refused");
    // Neither port of this station answers, and with its GUID unknown there is no table entry in
    // which to note anything.
    TPeerInfo Stranger = Lone;
    Stranger.Guid = NewStationGuid();
    Stranger.BackupPort = ClosedPort();
    EXPECT_FALSE(Engine->ConnectToPeer(Stranger, 2000, Why));
    Pump(200);
    // Two lines in the whole test, one for each change of entrance; the failed attempts added
    // none.
    EXPECT_EQ(LinesStartingWith("Port: "), 2) << Log.join('\n').toStdString();
}
