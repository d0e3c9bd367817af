// The local discovery relay, one engine against plain sockets in the test's own network
// namespace: the test plays the holder of the discovery port for an engine that follows, and
// the followers of an engine that holds it. The relay between station processes is tested with
// kelvor-station.

#include "net/UChatCore.h"

#include "tests/net/DiscoveryTestKit.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/WaitFor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <tuple>
#include <vector>

namespace {
const QByteArray Hello("KLVRELAY1\tHELLO");
const QByteArray Ack("KLVRELAY1\tACK");
const QByteArray Marker("\x00\x4B\x4C\x01", 4);

QByteArray RelayDatagram(const QByteArray &AAddress, const QByteArray &AData)
{
    return Marker + QByteArray(1, static_cast<char>(AAddress.size())) + AAddress + AData;
}

QHostAddress Loopback()
{
    return QHostAddress(QHostAddress::LocalHost);
}

// What a test follower got from the holder.
struct TReceived
{
    int Acks = 0;
    QList<QPair<QByteArray, QByteArray>> Relayed;  // sender address, datagram
    QList<QByteArray> Other;
};

TReceived Drain(QUdpSocket &ASocket)
{
    TReceived Got;
    while (ASocket.hasPendingDatagrams()) {
        const QNetworkDatagram D = ASocket.receiveDatagram();
        const QByteArray Data = D.data();
        if (D.senderPort() != DiscoveryPort())
            Got.Other << Data;
        else if (Data == Ack)
            ++Got.Acks;
        else if (Data.startsWith(Marker) && Data.size() > 5 && Data.size() >= 5 + static_cast<quint8>(Data[4]))
            Got.Relayed.append({Data.mid(5, static_cast<quint8>(Data[4])), Data.mid(5 + static_cast<quint8>(Data[4]))});
        else
            Got.Other << Data;
    }
    return Got;
}

// The fixture's engine with relay times shortened, announcing only when a test makes it.
class UChatRelayTest : public TDiscoveryFixture
{
protected:
    void SetUp() override
    {
        TDiscoveryFixture::SetUp();
        if (HasFatalFailure())
            return;
        OldInterval = AnnounceIntervalSec();
        SetAnnounceIntervalSec(600);  // only the announcements a test causes
        TChatTimings Timings;
        Timings.RelayMs = 200;
        Timings.RelayAliveMs = 1000;
        Timings.RelayTakeoverTicks = 3;
        Engine = MakeEngine(Timings);
    }

    void TearDown() override
    {
        if (Engine)
            Engine->Stop();
        TDiscoveryFixture::TearDown();
        SetAnnounceIntervalSec(OldInterval);
    }

    QByteArray ForeignAnnouncement(const QString &AGuid) { return ::ForeignAnnouncement(*Engine, AGuid); }

    int LogCount(const QString &ALine) const { return Log.count(ALine); }

    int OldInterval = 4;
};

TEST(UChatRelay, StartsWithBytesNeedsTheWholeNonEmptyText)
{
    const std::tuple<QByteArray, QString, bool> Cases[] = {
        {"KLVRELAY1\tHELLO", "KLVRELAY1\tHELLO", true},
        {"KLVRELAY1\tHELLO and more", "KLVRELAY1\tHELLO", true},
        {"KLVRELAY1\tHELL", "KLVRELAY1\tHELLO", false},
        {"KLVRELAY1\tACK", "KLVRELAY1\tHELLO", false},
        {"", "KLVRELAY1", false},
        {"anything", "", false},
        {"", "", false},
        {"\xC3\xA9t\xC3\xA9", QString::fromUtf8("\xC3\xA9t"), true},  // compared as UTF-8 bytes
        {"\xC3", QString::fromUtf8("\xC3\xA9"), false},
    };
    for (const auto &[Bytes, Text, Want] : Cases)
        EXPECT_EQ(StartsWithBytes(Bytes, Text), Want) << Bytes.toHex().toStdString() << " / " << Text.toStdString();
}

TEST_F(UChatRelayTest, FollowerWarnsHearsTheHolderAndTakesThePortOver)
{
    REQUIRE_TEST_NETNS();
    const QString HeldLine = QString("Discovery port %1 is held by another program on this computer, not by Kelvor - "
                                     "no other stations will be seen until it is free.")
                                 .arg(DiscoveryPort());
    const QString AgainLine = "Discovery works again through the other Kelvor on this computer.";
    const QString TakeoverLine =
        QString("This Kelvor now holds discovery port %1 for the other Kelvors on this computer.").arg(DiscoveryPort());

    QUdpSocket Holder;
    ASSERT_TRUE(Holder.bind(Loopback(), DiscoveryPort(), QAbstractSocket::DontShareAddress));
    Engine->Start();
    ASSERT_TRUE(Engine->IsFollower());

    // The hello comes at once, from the first free relay port.
    ASSERT_TRUE(WaitFor([&] { return Holder.hasPendingDatagrams(); }, 2000));
    const QNetworkDatagram First = Holder.receiveDatagram();
    EXPECT_EQ(First.data(), Hello);
    EXPECT_TRUE(First.senderAddress().isEqual(Loopback(), QHostAddress::ConvertV4MappedToIPv4));
    const int FollowerPort = First.senderPort();
    ASSERT_GE(FollowerPort, 51520);
    ASSERT_LE(FollowerPort, 51559);

    // Nobody answers: one warning, however many ticks pass.
    ASSERT_TRUE(WaitFor([&] { return LogCount(HeldLine) == 1; }, 3000)) << Log.join('\n').toStdString();
    Pump(500);
    EXPECT_EQ(LogCount(HeldLine), 1);

    // The holder answers every hello from now on; the warning is withdrawn once.
    int Hellos = 0;
    auto Answer = [&] {
        while (Holder.hasPendingDatagrams()) {
            const QNetworkDatagram D = Holder.receiveDatagram();
            if (D.data() == Hello && D.senderPort() == FollowerPort) {
                ++Hellos;
                Holder.writeDatagram(Ack, D.senderAddress(), D.senderPort());
            }
        }
    };
    ASSERT_TRUE(WaitFor([&] { Answer(); return LogCount(AgainLine) == 1; }, 3000)) << Log.join('\n').toStdString();
    EXPECT_GE(Hellos, 1);

    // A relayed announcement reaches the receiver with the address the holder names.
    const QString Heard = NewStationGuid();
    Holder.writeDatagram(RelayDatagram("10.9.8.7", ForeignAnnouncement(Heard)), Loopback(), FollowerPort);
    ASSERT_TRUE(WaitFor([&] { Answer(); return Known(Heard); }, 2000)) << Log.join('\n').toStdString();
    TPeerInfo Peer;
    ASSERT_TRUE(Engine->TryGetPeer(Heard, Peer));
    EXPECT_EQ(Peer.IP, "10.9.8.7");
    EXPECT_NE(Peer.LastBroadcastAt, 0);  // it came by UDP, through the relay

    // Refused: another source port, and datagrams that break the relay form.
    QUdpSocket Stranger;
    ASSERT_TRUE(Stranger.bind(Loopback(), 0));
    const QString FromStranger = NewStationGuid();
    for (int I = 0; I < 2; ++I)
        Stranger.writeDatagram(RelayDatagram("10.9.8.1", ForeignAnnouncement(FromStranger)), Loopback(), FollowerPort);
    const QString NoAddress = NewStationGuid();
    const QString OtherMarker = NewStationGuid();
    const QString NotIPv4 = NewStationGuid();
    const QByteArray Refused[] = {
        Marker + QByteArray(1, '\0') + ForeignAnnouncement(NoAddress),
        QByteArray("\x00\x4B\x4C\x02", 4) + QByteArray(1, 8) + "10.9.8.3" + ForeignAnnouncement(OtherMarker),
        RelayDatagram("nowhere!", ForeignAnnouncement(NotIPv4)),
        Marker + QByteArray(1, char(200)) + "10.9.8.4",  // claims more than it holds
        Marker,
        Marker + QByteArray(1, 1),
        QByteArray(),
    };
    for (const QByteArray &Datagram : Refused)
        Holder.writeDatagram(Datagram, Loopback(), FollowerPort);
    const QString After = NewStationGuid();  // sent last, so the others have been read when it shows
    Holder.writeDatagram(RelayDatagram("10.9.8.9", ForeignAnnouncement(After)), Loopback(), FollowerPort);
    ASSERT_TRUE(WaitFor([&] { Answer(); return Known(After); }, 2000)) << Log.join('\n').toStdString();
    for (const QString &Guid : {FromStranger, NoAddress, OtherMarker, NotIPv4})
        EXPECT_FALSE(Known(Guid)) << Guid.toStdString();
    EXPECT_EQ(LinesStartingWith("Local relay: ignored a datagram from 127.0.0.1:"), 1);  // once, though sent twice
    EXPECT_EQ(LogCount(AgainLine), 1);

    // The holder goes: the follower takes the port within a few ticks.
    Holder.close();
    ASSERT_TRUE(WaitFor([&] { return LogCount(TakeoverLine) == 1; }, 3000)) << Log.join('\n').toStdString();
    EXPECT_FALSE(Engine->IsFollower());
    EXPECT_EQ(Engine->BindState(), nbsOk) << Engine->BindDetail().toStdString();

    // It answers hellos now.
    QUdpSocket Follower;
    ASSERT_TRUE(Follower.bind(Loopback(), 51540, QAbstractSocket::DontShareAddress));
    Follower.writeDatagram(Hello, Loopback(), DiscoveryPort());
    ASSERT_TRUE(WaitFor([&] { return Engine->RelayFollowerCount() == 1; }, 2000));
    Engine->Stop();
    EXPECT_FALSE(Engine->IsFollower());
}

TEST_F(UChatRelayTest, HolderRelaysEveryDatagramToLiveFollowersOnly)
{
    REQUIRE_TEST_NETNS();
    Engine->Start();
    ASSERT_FALSE(Engine->IsFollower());
    EXPECT_EQ(Engine->RelayFollowerCount(), 0);

    // Two followers on relay ports, a station elsewhere (as far as the holder knows), and a local
    // program on a port that is no relay port.
    QUdpSocket F1, F2, Sender, Local;
    ASSERT_TRUE(F1.bind(Loopback(), 51530, QAbstractSocket::DontShareAddress));
    ASSERT_TRUE(F2.bind(Loopback(), 51559, QAbstractSocket::DontShareAddress));
    ASSERT_TRUE(Sender.bind(QHostAddress("127.0.0.2"), 0));
    ASSERT_TRUE(Local.bind(Loopback(), 0));

    TReceived Got1, Got2, GotSender;
    auto Collect = [&] {
        auto Add = [](TReceived &To, const TReceived &From) {
            To.Acks += From.Acks;
            To.Relayed += From.Relayed;
            To.Other += From.Other;
        };
        Add(Got1, Drain(F1));
        Add(Got2, Drain(F2));
        Add(GotSender, Drain(Sender));
    };
    auto RelayedTo = [](const TReceived &AGot, const QByteArray &AData) {
        return AGot.Relayed.count({"127.0.0.2", AData});
    };

    F1.writeDatagram(Hello, Loopback(), DiscoveryPort());
    F2.writeDatagram(Hello, Loopback(), DiscoveryPort());
    ASSERT_TRUE(WaitFor([&] { Collect(); return Got1.Acks == 1 && Got2.Acks == 1; }, 2000));
    EXPECT_EQ(Engine->RelayFollowerCount(), 2);

    // Whatever arrives is passed on, byte for byte, with the sender's address.
    const QByteArray Junk("not a discovery datagram\tat all");
    Sender.writeDatagram(Junk, Loopback(), DiscoveryPort());
    ASSERT_TRUE(WaitFor([&] { Collect(); return RelayedTo(Got1, Junk) && RelayedTo(Got2, Junk); }, 2000));
    EXPECT_EQ(RelayedTo(Got1, Junk), 1);
    EXPECT_TRUE(Got1.Other.isEmpty());

    // A hello from another address, or from a port that is no relay port, is no hello: relayed
    // like anything else, and not answered.
    Sender.writeDatagram(Hello, Loopback(), DiscoveryPort());
    Local.writeDatagram(Hello, Loopback(), DiscoveryPort());
    ASSERT_TRUE(WaitFor([&] { Collect(); return RelayedTo(Got1, Hello) && RelayedTo(Got2, Hello); }, 2000));
    const QPair<QByteArray, QByteArray> FromLocal{"127.0.0.1", Hello};
    ASSERT_TRUE(WaitFor([&] { Collect(); return Got1.Relayed.contains(FromLocal); }, 2000));
    Pump(100);
    Collect();
    const TReceived GotLocal = Drain(Local);
    EXPECT_EQ(GotSender.Acks, 0);
    EXPECT_EQ(GotLocal.Acks, 0);
    EXPECT_EQ(Engine->RelayFollowerCount(), 2);

    // F2 falls silent and drops out after RelayAliveMs; F1 keeps saying hello.
    QElapsedTimer Silent;
    Silent.start();
    while (Silent.elapsed() < 1500) {
        F1.writeDatagram(Hello, Loopback(), DiscoveryPort());
        Pump(200);
    }
    Collect();
    EXPECT_EQ(Engine->RelayFollowerCount(), 1);
    const QByteArray Second("second");
    Sender.writeDatagram(Second, Loopback(), DiscoveryPort());
    ASSERT_TRUE(WaitFor([&] { Collect(); return RelayedTo(Got1, Second); }, 2000));
    Pump(200);
    Collect();
    EXPECT_EQ(RelayedTo(Got2, Second), 0);

    // Its next hello brings it back.
    F2.writeDatagram(Hello, Loopback(), DiscoveryPort());
    ASSERT_TRUE(WaitFor([&] { Collect(); return Got2.Acks == 2; }, 2000));
    EXPECT_EQ(Engine->RelayFollowerCount(), 2);
    const QByteArray Third("third");
    Sender.writeDatagram(Third, Loopback(), DiscoveryPort());
    EXPECT_TRUE(WaitFor([&] { Collect(); return RelayedTo(Got1, Third) && RelayedTo(Got2, Third); }, 2000));
}

TEST_F(UChatRelayTest, WithEveryRelayPortTakenTheEngineIsNeitherHolderNorFollower)
{
    REQUIRE_TEST_NETNS();
    QUdpSocket Holder;
    ASSERT_TRUE(Holder.bind(Loopback(), DiscoveryPort(), QAbstractSocket::DontShareAddress));
    std::vector<std::unique_ptr<QUdpSocket>> Taken;
    for (int Port = 51520; Port < 51560; ++Port) {
        Taken.push_back(std::make_unique<QUdpSocket>());
        ASSERT_TRUE(Taken.back()->bind(Loopback(), Port, QAbstractSocket::DontShareAddress)) << Port;
    }
    Engine->Start();
    EXPECT_FALSE(Engine->IsFollower());
    Pump(700);  // a few relay ticks: no hello goes anywhere
    EXPECT_FALSE(Holder.hasPendingDatagrams());
    EXPECT_NE(Engine->BindState(), nbsOk);

    // A relay port comes free; reopening the listeners makes it a follower on that port.
    Taken[7].reset();
    Engine->SetNetworkAdapter("");
    EXPECT_TRUE(Engine->IsFollower());
    ASSERT_TRUE(WaitFor([&] { return Holder.hasPendingDatagrams(); }, 2000));
    const QNetworkDatagram D = Holder.receiveDatagram();
    EXPECT_EQ(D.data(), Hello);
    EXPECT_EQ(D.senderPort(), 51527);
}
}  // namespace
