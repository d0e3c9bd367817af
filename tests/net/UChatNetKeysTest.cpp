// Network passphrases: keys and ids every station must derive alike, sealed datagrams, the
// network a peer was heard on, the delayed report of refused addresses, and a passphrase that
// could not be read, which must never turn discovery into plain text.

#include "net/UChatCore.h"

#include "net/UCrypto.h"
#include "tests/net/DiscoveryTestKit.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace {

class UChatNetKeys : public TDiscoveryFixture
{
};

const QString WhyPlainToKeyed = "it has no network passphrase, and this station requires one";
const QString WhyKeyedToPlain =
    "it uses a network passphrase and this station has none (Settings > Network passphrase)";
const QString WhyOtherKey = "it uses a different network passphrase";

QString Refusal(const QString &AIP, const QString &AWhy)
{
    return "SECURITY: the station at " + AIP + " is ignored: " + AWhy + ".";
}

}  // namespace

TEST_F(UChatNetKeys, KeysAndIdsAreTheSameOnEveryStation)
{
    // PBKDF2-HMAC-SHA256 with the shared salt and 200,000 rounds; the id from the key's base64.
    const QByteArray Alpha = DeriveNetworkKey("alpha");
    EXPECT_EQ(Alpha.toHex(), "4e00e3fff4a444f445b600596f6b1fc6ebabcea617806671e367399c17c4c729");
    EXPECT_EQ(NetworkIdOf(Alpha), "c1f71d9a33c9");
    EXPECT_EQ(NetworkIdOf(DeriveNetworkKey(" alpha")), "ff1a17687579");

    // Blanks around a passphrase make another network; a repeated one adds none.
    const QStringList Ids = Engine->SetNetworkPassphrases({"alpha", " alpha", "alpha", "   ", "", "beta"});
    ASSERT_EQ(Ids.size(), 6);
    EXPECT_EQ(Ids.mid(0, 5), (QStringList{"c1f71d9a33c9", "ff1a17687579", "", "", ""}));
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{12}$").match(Ids[5]).hasMatch()) << Ids[5].toStdString();
    EXPECT_EQ(Engine->NetworkIds(), (QStringList{"c1f71d9a33c9", "ff1a17687579", Ids[5]}));
    EXPECT_TRUE(Engine->NetworkProtected());

    // One datagram per key, each the marker and a sealed blob that opens under its key only.
    const QList<QByteArray> Wires = Engine->WrapForAllNetworks("CHATPING1\tx\t1\t2");
    ASSERT_EQ(Wires.size(), 3);
    for (int I = 0; I < 3; ++I) {
        EXPECT_TRUE(Wires[I].startsWith(QByteArray("\x00\x4B\x4E\x01\x02", 5)));
        EXPECT_EQ(Wires[I].size(), 4 + SealedBlobOverhead + 15);
        EXPECT_EQ(AesGcmDecrypt(Wires[I].mid(4), DeriveNetworkKey(I == 0 ? "alpha" : I == 1 ? " alpha" : "beta")),
                  "CHATPING1\tx\t1\t2");
    }
    EXPECT_NE(Wires[0].mid(5, 12), Engine->WrapForAllNetworks("CHATPING1\tx\t1\t2")[0].mid(5, 12));  // fresh nonce

    // Blanks only: no keys, discovery in plain text, sealed datagrams of others refused.
    EXPECT_EQ(Engine->SetNetworkPassphrases({" ", "\t"}), (QStringList{"", ""}));
    EXPECT_FALSE(Engine->NetworkProtected());
    EXPECT_TRUE(Engine->NetworkIds().isEmpty());
    EXPECT_EQ(Engine->WrapForAllNetworks("plain"), (QList<QByteArray>{"plain"}));
    EXPECT_EQ(Engine->WrapForNetwork("plain", 3), "plain");
    QString Text;
    int Index = 7;
    QString Why;
    EXPECT_FALSE(Engine->UnwrapDatagram(WrapDatagram("x", Alpha), "127.0.0.9", Text, Index, Why));
    EXPECT_EQ(Why, WhyKeyedToPlain);
    EXPECT_TRUE(Engine->UnwrapDatagram("CHATPING1\tx\t1", "127.0.0.9", Text, Index, Why));
    EXPECT_EQ(Text, "CHATPING1\tx\t1");
    EXPECT_EQ(Index, -1);

    Engine->SetNetworkPassphrase("beta");
    EXPECT_EQ(Engine->NetworkIds(), QStringList{Ids[5]});
    Engine->SetNetworkPassphrase("  ");
    EXPECT_FALSE(Engine->NetworkProtected());
}

TEST_F(UChatNetKeys, TheKeyThatOpensADatagramNamesThePeersNetwork)
{
    const QStringList Ids = Engine->SetNetworkPassphrases({"alpha", "beta"});
    const QByteArray KeyA = DeriveNetworkKey("alpha");
    const QByteArray KeyB = DeriveNetworkKey("beta");

    QString Text;
    int Index = -1;
    QString Why;
    ASSERT_TRUE(Engine->UnwrapDatagram(WrapDatagram("hello", KeyB), "127.0.0.7", Text, Index, Why));
    EXPECT_EQ(Text, "hello");
    EXPECT_EQ(Index, 1);
    EXPECT_EQ(Engine->WrapForNetwork("x", 1).mid(4).size(), 1 + SealedBlobOverhead);
    EXPECT_EQ(AesGcmDecrypt(Engine->WrapForNetwork("x", 1).mid(4), KeyB), "x");
    EXPECT_EQ(AesGcmDecrypt(Engine->WrapForNetwork("x", 9).mid(4), KeyA), "x");  // out of range: the first key
    EXPECT_EQ(AesGcmDecrypt(Engine->WrapForNetwork("x", -1).mid(4), KeyA), "x");

    struct TCase
    {
        const char *What;
        QByteArray Data;
        QString Why;
    };
    QByteArray Tampered = WrapDatagram("hello", KeyB);
    Tampered[Tampered.size() - 1] = char(Tampered.at(Tampered.size() - 1) ^ 1);
    const TCase Refused[] = {
        {"another network's key", WrapDatagram("hello", DeriveNetworkKey("gamma")), WhyOtherKey},
        {"a changed byte", Tampered, WhyOtherKey},
        {"sealed empty text", QByteArray("\x00\x4B\x4E\x01", 4) + AesGcmEncrypt(QByteArray(), KeyA), WhyOtherKey},
        {"plain text", "CHATPING1\tx\t1", WhyPlainToKeyed},
        {"the marker alone", QByteArray("\x00\x4B\x4E\x01", 4), WhyPlainToKeyed},
    };
    for (const TCase &Case : Refused) {
        SCOPED_TRACE(Case.What);
        EXPECT_FALSE(Engine->UnwrapDatagram(Case.Data, "127.0.0.20", Text, Index, Why));
        EXPECT_EQ(Why, Case.Why);
        EXPECT_TRUE(Text.isEmpty());
        EXPECT_EQ(Index, -1);
    }

    // An announcement heard under B, then under A, adds each id once.
    TFakeAnnouncement Ann;
    Feed(WrapDatagram(Ann.Text(), KeyB), "127.0.0.7");
    ASSERT_TRUE(Known(Ann.Guid));
    EXPECT_EQ(Engine->PeerNetworks(Ann.Guid), Ids[1]);
    Ann.Stamp = 2000;
    Feed(WrapDatagram(Ann.Text(), KeyA), "127.0.0.7");
    EXPECT_EQ(Engine->PeerNetworks(Ann.Guid), Ids[1] + ";" + Ids[0]);
    Ann.Stamp = 3000;
    Feed(WrapDatagram(Ann.Text(), KeyB), "127.0.0.7");
    EXPECT_EQ(Engine->PeerNetworks(Ann.Guid), Ids[1] + ";" + Ids[0]);
    EXPECT_EQ(Engine->PeerNetworks(NewStationGuid()), "");

    // New passphrases forget where peers were heard; the peers themselves stay.
    Engine->SetNetworkPassphrases({"alpha", "beta"});
    EXPECT_TRUE(Known(Ann.Guid));
    EXPECT_EQ(Engine->PeerNetworks(Ann.Guid), "");
}

TEST_F(UChatNetKeys, PingIsAnsweredUnderItsOwnNetwork)
{
    Engine->SetNetworkPassphrases({"alpha", "beta"});
    const QByteArray KeyA = DeriveNetworkKey("alpha");
    const QByteArray KeyB = DeriveNetworkKey("beta");
    QUdpSocket Listener;
    ASSERT_TRUE(Listener.bind(QHostAddress::LocalHost, quint16(DiscoveryPort()))) << Listener.errorString().toStdString();
    QUdpSocket Arrived;
    ASSERT_TRUE(Arrived.bind(QHostAddress::LocalHost, 0));

    for (const bool UnderB : {true, false}) {
        SCOPED_TRACE(UnderB ? "under B" : "under A");
        const QString Ping = "CHATPING1\t" + NewStationGuid() + "\t55\t66";
        Feed(WrapDatagram(Ping, UnderB ? KeyB : KeyA), "127.0.0.1", false, &Arrived);
        const QList<QNetworkDatagram> Got = ReceiveFor(Listener, 300);
        ASSERT_EQ(Got.size(), 1);  // one answer, not one per network
        const QByteArray Sealed = Got[0].data();
        ASSERT_TRUE(Sealed.startsWith(QByteArray("\x00\x4B\x4E\x01", 4)));
        EXPECT_TRUE(AesGcmDecrypt(Sealed.mid(4), UnderB ? KeyA : KeyB).isEmpty());
        const QStringList Answer = QString::fromUtf8(AesGcmDecrypt(Sealed.mid(4), UnderB ? KeyB : KeyA)).split('\t');
        ASSERT_EQ(Answer.size(), 5);
        EXPECT_EQ(Answer.mid(0, 4), (QStringList{"CHATPONG1", Engine->MyGuid(), "55", "66"}));
    }

    // A plain ping to a keyed station gets no answer at all.
    Feed("CHATPING1\t{X}\t55\t66", "127.0.0.1", false, &Arrived);
    EXPECT_TRUE(ReceiveFor(Listener, 200).isEmpty());
}

TEST_F(UChatNetKeys, RefusedAddressesAreReportedOnceAfterTheDelay)
{
    Engine->SetNetworkPassphrases({"alpha"});
    const QByteArray Key = DeriveNetworkKey("alpha");
    const QByteArray Plain = "CHATPING1\t{X}\t1\t2";
    const QByteArray OtherNetwork = WrapDatagram("x", DeriveNetworkKey("other"));  // slow: before the clock matters

    // A station without the passphrase: listed at once, reported after ten whole seconds.
    for (int I = 0; I < 3; ++I)
        Feed(Plain, "127.0.0.30");
    Feed(OtherNetwork, "127.0.0.31");
    QStringList Listed = Engine->RefusedNetworkIPs();
    Listed.sort();
    EXPECT_EQ(Listed, (QStringList{"127.0.0.30", "127.0.0.31"}));
    TChatEngineTest::CleanupTick(*Engine);
    TChatEngineTest::AgeNetFailure(*Engine, "127.0.0.30", 9000);  // 9 whole seconds and a little
    TChatEngineTest::CleanupTick(*Engine);
    EXPECT_EQ(LinesStartingWith("SECURITY: the station at"), 0);
    TChatEngineTest::AgeNetFailure(*Engine, "127.0.0.30", 1000);
    TChatEngineTest::AgeNetFailure(*Engine, "127.0.0.31", 10000);
    TChatEngineTest::CleanupTick(*Engine);
    Log.sort();
    EXPECT_EQ(Log, (QStringList{Refusal("127.0.0.30", WhyPlainToKeyed), Refusal("127.0.0.31", WhyOtherKey)}))
        << Log.join('\n').toStdString();

    // It keeps sending: still listed, never reported again.
    Log.clear();
    Feed(Plain, "127.0.0.30");
    TChatEngineTest::AgeNetFailure(*Engine, "127.0.0.30", 60000);
    TChatEngineTest::CleanupTick(*Engine);
    EXPECT_TRUE(Log.isEmpty()) << Log.join('\n').toStdString();
    EXPECT_EQ(Engine->RefusedNetworkIPs().size(), 2);
    EXPECT_TRUE(Engine->RefusedNetworkIPs().contains("127.0.0.30"));

    // An address that delivered one good datagram is never reported: another station on the
    // same computer, or a stray datagram while its operator was changing the passphrase.
    Feed(WrapDatagram("CHATPING1\t{Y}\t1\t2", Key), "127.0.0.40");
    Feed(Plain, "127.0.0.40");
    Feed(Plain, "127.0.0.41");
    Feed(WrapDatagram("CHATPING1\t{Y}\t1\t2", Key), "127.0.0.41");
    for (const QString IP : {"127.0.0.40", "127.0.0.41"})
        TChatEngineTest::AgeNetFailure(*Engine, IP, 60000);
    TChatEngineTest::CleanupTick(*Engine);
    EXPECT_TRUE(Log.isEmpty()) << Log.join('\n').toStdString();
    EXPECT_FALSE(Engine->RefusedNetworkIPs().contains("127.0.0.40"));
    EXPECT_FALSE(Engine->RefusedNetworkIPs().contains("127.0.0.41"));

    // New passphrases: every refusal is reported afresh.
    Engine->SetNetworkPassphrases({"alpha"});
    EXPECT_TRUE(Engine->RefusedNetworkIPs().isEmpty());
    Feed(Plain, "127.0.0.30");
    TChatEngineTest::AgeNetFailure(*Engine, "127.0.0.30", 10000);
    TChatEngineTest::CleanupTick(*Engine);
    EXPECT_EQ(Log, QStringList{Refusal("127.0.0.30", WhyPlainToKeyed)});
}

TEST_F(UChatNetKeys, UnreadablePassphraseSendsNothingInTheClear)
{
    QUdpSocket Listener;
    ASSERT_TRUE(Listener.bind(QHostAddress::LocalHost, quint16(DiscoveryPort()))) << Listener.errorString().toStdString();
    const QString Warning = "SECURITY: 1 network passphrase(s) could not be read on this computer; this station sends "
                            "nothing in the clear until they are entered again (Settings > Network passphrase).";

    // Without keys a station announces in plain text ...
    Engine->AnnounceTo("127.0.0.1");
    ASSERT_EQ(ReceiveFor(Listener, 200).size(), 1);

    // ... but not when its only passphrase could not be read.
    EXPECT_EQ(Engine->SetNetworkPassphrases({}, 1), QStringList());
    EXPECT_EQ(Log, QStringList{Warning});
    Engine->SetNetworkPassphrases({}, 1);
    EXPECT_EQ(Log, QStringList{Warning});  // said once
    EXPECT_TRUE(Engine->WrapForAllNetworks("x").isEmpty());
    EXPECT_TRUE(Engine->WrapForNetwork("x", 0).isEmpty());
    Engine->AnnounceTo("127.0.0.1");
    Engine->BroadcastTick();
    Feed("CHATPING1\t{X}\t1\t2", "127.0.0.1");
    EXPECT_TRUE(ReceiveFor(Listener, 300).isEmpty());
    EXPECT_TRUE(TChatEngineTest::Hello(*Engine).OwnWires().isEmpty());

    // Plain datagrams are refused as by a station with a passphrase.
    QString Text;
    int Index = -1;
    QString Why;
    EXPECT_FALSE(Engine->UnwrapDatagram("CHATPING1\t{X}\t1\t2", "127.0.0.50", Text, Index, Why));
    EXPECT_EQ(Why, WhyPlainToKeyed);
    TFakeAnnouncement Ann;
    Feed(Ann, "127.0.0.50");
    EXPECT_FALSE(Known(Ann.Guid));

    // With one readable and one unreadable passphrase only the sealed copy goes.
    Engine->SetNetworkPassphrases({"alpha"}, 1);
    Engine->AnnounceTo("127.0.0.1");
    const QList<QNetworkDatagram> Got = ReceiveFor(Listener, 300);
    ASSERT_EQ(Got.size(), 1);
    EXPECT_EQ(QString::fromUtf8(AesGcmDecrypt(Got[0].data().mid(4), DeriveNetworkKey("alpha"))).section('\t', 0, 0),
              "CHATP2P1");

    // Entered again: the warning goes, and is given again should it come back.
    Engine->SetNetworkPassphrases({});
    EXPECT_EQ(Engine->WrapForAllNetworks("x"), (QList<QByteArray>{"x"}));
    Log.clear();
    Engine->SetNetworkPassphrases({}, 1);
    EXPECT_EQ(Log, QStringList{Warning});
}
