// The discovery fallback in one process: the answering side of a started engine, spoken to over
// a real TCP connection with announcements of other stations signed in the test, and the asking
// side's timer, targets and ports, answered by listeners the test holds.

#include "net/UChatCore.h"

#include "net/UHelloRound.h"
#include "net/UPeerConnection.h"
#include "net/UTcpListener.h"
#include "tests/net/DiscoveryTestKit.h"

#include <atomic>
#include <mutex>

namespace {

// A HELLO request line as a station writes it.
QString Request(const QString &AMode, const QString &AGuid, int AWireCount, const QString &ACounter = "777",
                const QString &AStamp = "1700000000000")
{
    return JoinTabFields({"HELLO", AMode, AGuid, ACounter, AStamp, QString::number(AWireCount)});
}

QString Wire(const QByteArray &ADatagram)
{
    return EncodeBase64Bytes(ADatagram);
}

class HelloTest : public TDiscoveryFixture
{
protected:
    THelloFallback &Hello() { return TChatEngineTest::Hello(*Engine); }

    void SetUp() override
    {
        TDiscoveryFixture::SetUp();
        Engine->SetTickSource([this] { return Tick.load(); });
        Engine->Start();
        ASSERT_TRUE(WaitFor([this] { return !Hello().OwnWires().isEmpty(); }));
    }

    // Writes ARequest and AWires on a new connection to the data port; the answer lines, empty
    // when the engine closed the connection without a word. A station that refuses a request
    // at once closes while wire lines are still being written, so the writes stop at the close
    // and the answer is read all the same: what it wrote before closing stays readable ahead of
    // the reset. Every way out but a close (a time-out, say) is a fault of the answering side.
    QStringList Ask(const QString &ARequest, const QStringList &AWires)
    {
        QString Why;
        auto Connection = TPeerConnection::Connect("127.0.0.1", Engine->TcpPort(), 2000, QString(), Why);
        EXPECT_TRUE(Connection) << Why.toStdString();
        if (!Connection)
            return {};
        Connection->SetReadTimeout(3000);
        try {
            Connection->WriteLineUncapped(ARequest);
            for (const QString &W : AWires)
                Connection->WriteLineUncapped(W);
        } catch (const EConnectionError &E) {
            EXPECT_EQ(E.Kind(), cekClosed) << E.what();
        }
        QStringList Lines;
        try {
            const QString First = Connection->ReadLine(65536);
            if (First.isEmpty()) {
                // Unanswered: the engine must have closed, not left the caller waiting.
                Connection->ReadExactly(1);
                ADD_FAILURE() << "more bytes after an empty answer";
                return Lines;
            }
            Lines << First;
            const QStringList Fields = First.split('\t');
            if (Fields.at(0) == "HELLOOK" && Fields.size() >= 6)
                for (int I = 0; I < Fields.at(5).toInt(); ++I)
                    Lines << Connection->ReadLine(65536);
        } catch (const EConnectionError &E) {
            EXPECT_EQ(E.Kind(), cekClosed) << E.what();
        }
        return Lines;
    }

    QString BuildAnnouncementFlags() { return Engine->BuildAnnouncement(false, 0).split('\t').value(12); }

    std::atomic<quint64> Tick{1000000};
};

TEST_F(HelloTest, RequestsThatGoUnanswered)
{
    TFakeAnnouncement Caller;
    Caller.How = "U";
    const QString W = Wire(Caller.Bytes());
    const struct
    {
        const char *What;
        QString Line;
    } Cases[] = {
        {"no wire", Request("F", Caller.Guid, 0)},
        {"nine wires", Request("F", Caller.Guid, 9)},
        {"count not a number", Request("F", Caller.Guid, 1).replace("\t1", "\tx")},
        {"this station's own GUID", Request("F", Engine->MyGuid().toLower(), 1)},
        {"empty GUID", Request("F", QString(), 1)},
        {"five fields", JoinTabFields({"HELLO", "F", Caller.Guid, "1", "2"})},
    };
    for (const auto &Case : Cases) {
        Tick += 5000;  // never too soon
        EXPECT_TRUE(Ask(Case.Line, {W}).isEmpty()) << Case.What;
    }
    Pump(100);
    EXPECT_FALSE(Known(Caller.Guid)) << "a request that goes unanswered reads no wire";
}

TEST_F(HelloTest, AnswersACallerWhoseOwnAnnouncementVerifies)
{
    // A third station heard a moment ago, and one heard too long ago to hand over.
    TFakeAnnouncement Third, Stale;
    Third.Name = "Third";
    Stale.Name = "Stale";
    Feed(Third, "10.9.0.3");
    Feed(Stale, "10.9.0.4");
    TChatEngineTest::SetLastSeen(*Engine, Stale.Guid, TChatEngineTest::Now(*Engine) - 16.0 / 86400);

    TFakeAnnouncement Caller;
    Caller.Name = "Caller";
    Caller.How = "U";
    const QStringList Own = Hello().OwnWires();

    const QStringList Full = Ask(Request("F", Caller.Guid, 1, "4242", "1700000000123"), {Wire(Caller.Bytes())});
    ASSERT_FALSE(Full.isEmpty());
    const QStringList Head = Full.at(0).split('\t');
    ASSERT_EQ(Head.size(), 6) << Full.at(0).toStdString();
    EXPECT_EQ(Head.at(0), "HELLOOK");
    EXPECT_EQ(Head.at(1), Engine->MyGuid());
    EXPECT_EQ(Head.at(2), "4242");
    EXPECT_EQ(Head.at(3), "1700000000123");
    EXPECT_EQ(Head.at(5).toInt(), Own.size() + 1) << "own wires and the third station, not the caller or the stale one";
    for (int I = 0; I < Own.size(); ++I)
        EXPECT_EQ(Full.at(1 + I), "\t" + Own.at(I)) << "own announcements first, with an empty address";
    EXPECT_EQ(Full.last(), "10.9.0.3\t" + Wire(TChatEngineTest::AnnounceCopy(*Engine, Third.Guid)));
    EXPECT_TRUE(Known(Caller.Guid));
    EXPECT_EQ(Peer(Caller.Guid).IP, "127.0.0.1");

    // Short mode: only this station's own announcements. The caller is logged once.
    Tick += 2000;
    Caller.Stamp += 1;
    const QStringList Short = Ask(Request("S", Caller.Guid, 1), {Wire(Caller.Bytes())});
    ASSERT_EQ(Short.size(), Own.size() + 1);
    EXPECT_EQ(Short.at(0).split('\t').at(5).toInt(), Own.size());

    ASSERT_TRUE(WaitFor([this] { return LinesStartingWith("Discovery fallback: Caller (127.0.0.1)") > 0; }));
    Pump(100);
    EXPECT_EQ(Log.filter(QString("Discovery fallback: Caller (127.0.0.1) hears no announcements and asks this "
                                 "station over TCP %1; it gets the station list from here.")
                             .arg(Engine->TcpPort()))
                  .size(),
              1);
    EXPECT_EQ(Log.filter("Discovered Caller (127.0.0.1:51501) through the discovery fallback (TCP)").size(), 1);
}

TEST_F(HelloTest, RefusesCallersWhoseAnnouncementsDoNotSpeakForThem)
{
    // Another station, heard a moment ago: naming its GUID is not enough without its own wire.
    TFakeAnnouncement Heard;
    Feed(Heard, "10.9.0.5");
    ASSERT_TRUE(Known(Heard.Guid));

    TFakeAnnouncement Unsigned;
    Unsigned.Signed = false;
    TFakeAnnouncement OtherKey;
    OtherKey.Guid = Heard.Guid;
    OtherKey.UseOtherKey();  // an impersonator of a pinned station
    OtherKey.Stamp = Heard.Stamp + 1;

    const struct
    {
        const char *What;
        QString Guid;
        QStringList Wires;
    } Cases[] = {
        {"a recently heard GUID with a wire of another station", Heard.Guid, {Wire(TFakeAnnouncement().Bytes())}},
        {"unsigned", Unsigned.Guid, {Wire(Unsigned.Bytes())}},
        {"another key for a pinned GUID", Heard.Guid, {Wire(OtherKey.Bytes())}},
        {"not base64", Unsigned.Guid, {"@@@not base64@@@"}},
        {"sealed for a network this station is not in", Heard.Guid,
         {Wire(WrapDatagram(TFakeAnnouncement().Text(), DeriveNetworkKey("another network")))}},
    };
    for (const auto &Case : Cases) {
        Tick += 5000;
        const QStringList Answer = Ask(Request("F", Case.Guid, int(Case.Wires.size())), Case.Wires);
        ASSERT_EQ(Answer.size(), 1) << Case.What;
        EXPECT_EQ(Answer.at(0), "HELLONO\tnot a station of this network") << Case.What;
    }
}

TEST_F(HelloTest, TheBackupEntranceServesCommandsUntilStop)
{
    ASSERT_EQ(Engine->BackupPort(), 443);
    Pump(100);
    EXPECT_EQ(Log.filter(QString("Backup entrance: also listening on TCP 443. The other stations use it when TCP %1 "
                                 "does not answer, and a station that hears no announcements asks here.")
                             .arg(Engine->TcpPort()))
                  .size(),
              1);
    TFakeAnnouncement Caller;
    Caller.How = "U";
    QString Why;
    auto Connection = TPeerConnection::Connect("127.0.0.1", 443, 2000, QString(), Why);
    ASSERT_TRUE(Connection) << Why.toStdString();
    Connection->SetReadTimeout(3000);
    Connection->WriteLineUncapped(Request("S", Caller.Guid, 1));
    Connection->WriteLineUncapped(Wire(Caller.Bytes()));
    EXPECT_EQ(Connection->ReadLine(65536).left(8), "HELLOOK\t");
    EXPECT_TRUE(BuildAnnouncementFlags().contains(";b=443"));

    Engine->Stop();
    EXPECT_EQ(Engine->BackupPort(), 0);
    EXPECT_FALSE(TPeerConnection::Connect("127.0.0.1", 443, 1000, QString(), Why));
    EXPECT_FALSE(BuildAnnouncementFlags().contains(";b="));
}

TEST_F(HelloTest, ASecondRequestFromOneAddressWithinTwoSecondsIsTooSoon)
{
    TFakeAnnouncement Caller;
    Caller.How = "U";
    ASSERT_EQ(Ask(Request("S", Caller.Guid, 1), {Wire(Caller.Bytes())}).at(0).left(7), "HELLOOK");
    Tick += 1999;
    EXPECT_EQ(Ask(Request("S", Caller.Guid, 1), {Wire(Caller.Bytes())}), QStringList{"HELLONO\ttoo soon"});
    Tick += 1;
    Caller.Stamp += 1;
    EXPECT_EQ(Ask(Request("S", Caller.Guid, 1), {Wire(Caller.Bytes())}).at(0).left(7), "HELLOOK");
}

// The asking side, with the engine's fallback forced on (no silence needed) and its targets
// answered by listeners of the test.
class HelloAskTest : public TDiscoveryFixture
{
protected:
    THelloFallback &Hello() { return TChatEngineTest::Hello(*Engine); }

    // Listed addresses must not be this computer's own: an address on lo is reached locally,
    // yet the adapter list (which leaves loopback out) does not name it.
    static QString ListedAddress()
    {
        static const bool Added = RunTool("ip", {"addr", "add", "10.253.0.7/32", "dev", "lo"}) == 0;
        EXPECT_TRUE(Added);
        return "10.253.0.7";
    }

    void StartEngine(int ARoundMs = 10000)
    {
        TChatTimings Timings;
        Timings.HelloSilenceSec = 0;
        Timings.HelloRoundMs = ARoundMs;
        Timings.HelloTickMs = 60000;  // ticks come from the test
        Engine = MakeEngine(Timings);
        Engine->SetTickSource([this] { return Tick.load(); });
        Engine->Start();
        ASSERT_TRUE(WaitFor([this] { return !Hello().OwnWires().isEmpty(); }));
    }

    // One tick; then waits for the cycle it started to end and hands it in with a further tick.
    void RunCycle()
    {
        Tick += 10000;
        Hello().Tick();
        if (!Hello().RoundRunning())
            return;
        Pump(50);
        for (int I = 0; I < 200 && Hello().RoundRunning(); ++I) {
            Hello().Tick();  // frees a finished cycle, starts no new one yet
            Pump(20);
        }
    }

    std::atomic<quint64> Tick{5000000};
};

TEST_F(HelloAskTest, WithNothingToAskTheFailureIsLoggedOnce)
{
    StartEngine();
    for (int I = 0; I < 3; ++I)
        RunCycle();
    Pump(100);
    EXPECT_TRUE(Engine->DiscoveryFallback());
    EXPECT_EQ(LinesStartingWith("Discovery fallback: there is no address to ask."), 1);
    EXPECT_EQ(LinesStartingWith("DISCOVERY FALLBACK: no announcement from another station has arrived by UDP"), 1);
}

TEST_F(HelloAskTest, APeerIsAskedOnItsBackupEntranceFirstThenOnItsDataPort)
{
    // Listeners on 127.0.0.5, the address the peer announced from: 443 refuses the caller,
    // 51501 notes the request and says nothing.
    std::mutex Lock;
    QList<QPair<int, QString>> Asked;
    auto Recorder = [&](int APort, const QString &AAnswer) {
        return [&, APort, AAnswer](TPeerConnection &AConnection) {
            AConnection.SetReadTimeout(2000);
            const QString Line = AConnection.ReadLine(65536);
            {
                std::lock_guard<std::mutex> Guard(Lock);
                Asked << qMakePair(APort, Line);
            }
            if (!AAnswer.isEmpty())
                AConnection.WriteLineUncapped(AAnswer);
            AConnection.Close();
        };
    };
    TTcpListener Backup(Recorder(443, "HELLONO\tnot a station of this network"));
    TTcpListener Data(Recorder(51501, QString()));
    int Error = 0;
    ASSERT_TRUE(Backup.Listen("127.0.0.5", 443, Error)) << Error;
    ASSERT_TRUE(Data.Listen("127.0.0.5", 51501, Error)) << Error;

    StartEngine();
    TFakeAnnouncement Station;
    Station.Name = "Backup";
    Station.Flags = "0A1B2C3D;h=1;b=443";
    Feed(Station, "127.0.0.5");
    ASSERT_EQ(Peer(Station.Guid).BackupPort, 443);

    RunCycle();
    ASSERT_EQ(Asked.size(), 2);
    EXPECT_EQ(Asked.at(0).first, 443);
    EXPECT_EQ(Asked.at(1).first, 51501);
    const QStringList Fields = Asked.at(0).second.split('\t');
    ASSERT_EQ(Fields.size(), 6);
    EXPECT_EQ(Fields.at(0), "HELLO");
    EXPECT_EQ(Fields.at(1), "F");
    EXPECT_EQ(Fields.at(2), Engine->MyGuid());
    EXPECT_EQ(Fields.at(5).toInt(), Hello().OwnWires().size());
    Pump(100);
    EXPECT_EQ(LinesStartingWith("Discovery fallback: none of the 1 address(es) asked answered, on TCP 443 or on a "
                                "data port."),
              1);
}

TEST_F(HelloAskTest, AnAnswerIsTakenLikeAPingAnswerOnlyWhenItEchoesTheRequest)
{
    // A listed station that answers with its own announcement; the first answer echoes the
    // counter it was sent, the second a made-up one.
    TFakeAnnouncement Station;
    Station.Name = "Answering";
    Station.How = "U";
    Station.Flags = "0A1B2C3D;h=1;b=443";  // once known, it is asked where it says
    std::atomic<int> Round{0};
    TTcpListener Listener([&](TPeerConnection &AConnection) {
        AConnection.SetReadTimeout(2000);
        const QStringList Fields = AConnection.ReadLine(65536).split('\t');
        for (int I = 0; I < Fields.value(5).toInt(); ++I)
            AConnection.ReadLine(65536);
        const QString Counter = Round.fetch_add(1) == 0 ? Fields.value(3) : "1";
        const qint64 Ahead = 90000;  // the station's clock runs 90 s ahead
        AConnection.WriteLineUncapped(JoinTabFields({"HELLOOK", Station.Guid, Counter, Fields.value(4),
                                                     QString::number(UtcNowMs() + Ahead), "1"}));
        AConnection.WriteLineUncapped("\t" + Wire(Station.Bytes()));
        AConnection.Close();
    });
    int Error = 0;
    const QString Address = ListedAddress();
    ASSERT_TRUE(Listener.Listen(Address, 443, Error)) << Error;

    StartEngine();
    Engine->SetFallbackAddresses({" " + Address + " ", Address, "", "127.0.0.1"});
    EXPECT_EQ(Engine->FallbackAddresses(), (QStringList{Address, "127.0.0.1"}));
    RunCycle();
    ASSERT_TRUE(Known(Station.Guid));
    const TPeerInfo First = Peer(Station.Guid);
    EXPECT_EQ(First.IP, Address);
    EXPECT_TRUE(First.HasClockOffset);
    EXPECT_NEAR(double(First.ClockOffsetMs), 90000.0, 5000.0);
    Pump(100);
    EXPECT_EQ(Log.filter("Discovery fallback: the station list comes from Answering (10.253.0.7), TCP 443 (1 "
                         "announcement(s)).")
                  .size(),
              1);

    // An answer that echoes another counter moves nothing.
    Engine->ForgetClockOffsets();
    Station.Stamp += 1;
    RunCycle();
    EXPECT_EQ(Round.load(), 2);
    EXPECT_FALSE(Peer(Station.Guid).HasClockOffset);
}

TEST_F(HelloAskTest, StopEndsARunningCycleAndClosesTheBackupEntrance)
{
    // A target that accepts and never answers.
    TTcpListener Silent([](TPeerConnection &AConnection) {
        AConnection.SetReadTimeout(8000);
        try {
            while (AConnection.Fd() >= 0 && !AConnection.ReadLine(65536).isEmpty()) {
            }
        } catch (...) {
        }
    });
    int Error = 0;
    ASSERT_TRUE(Silent.Listen(ListedAddress(), 443, Error)) << Error;
    StartEngine();
    Engine->SetFallbackAddresses({ListedAddress()});
    Tick += 10000;
    Hello().Tick();
    ASSERT_TRUE(Hello().RoundRunning());
    Pump(200);
    QElapsedTimer Timer;
    Timer.start();
    Engine->Stop();
    EXPECT_LT(Timer.elapsed(), 1500) << "the exchange in progress is cut, not waited out";
    EXPECT_FALSE(Hello().RoundRunning());
    EXPECT_FALSE(Hello().TimerActive());
}

TEST(HelloRequest, Parses)
{
    THelloRequest R;
    ASSERT_TRUE(ParseHelloRequest("HELLO\tF\t{G}\t12\t34\t8", R));
    EXPECT_TRUE(R.Full);
    EXPECT_EQ(R.Guid, "{G}");
    EXPECT_EQ(R.Counter, "12");
    EXPECT_EQ(R.Stamp, "34");
    EXPECT_EQ(R.WireCount, 8);
    ASSERT_TRUE(ParseHelloRequest("HELLO\tS\t{G}\t\t\t1\textra", R));
    EXPECT_FALSE(R.Full);
    for (const char *Bad : {"HELLO\tF\t{G}\t1\t2\t0", "HELLO\tF\t{G}\t1\t2\t9", "HELLO\tF\t\t1\t2\t1",
                            "HELLOOK\tF\t{G}\t1\t2\t1", "HELLO\tF\t{G}\t1\t2", "HELLO\tF\t{G}\t1\t2\t-1", ""})
        EXPECT_FALSE(ParseHelloRequest(Bad, R)) << Bad;
}

}  // namespace
