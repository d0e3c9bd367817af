// Commands between real stations (kelvor-station processes in lab hosts on one bridge, real
// sockets): every chat command arrives as its event with its fields and every message gets its
// receipt; commands played back, altered, unsigned or meant for another station are refused
// with the receiver's own log line; the speed test measures a link; and the send-rate cap holds
// its rate across two send workers. The test writes crafted commands itself over TCP from a
// socket in the sender's lab host.

#include "tests/support/QtPrinters.h"
#include "tests/support/StationsFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString CommandGuid(int N)
{
    return QString("{C0DE0000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

QString Arg(const QString &AText)
{
    return TStationProcess::Arg(AText);
}

// A JSON value as text, for readable failure messages.
std::string Json(const QJsonValue &AValue)
{
    return QJsonDocument(QJsonArray{AValue}).toJson(QJsonDocument::Compact).toStdString();
}

// Text that zlib shrinks only a little, so a message of it stays large on the wire.
QString NoisyText(int AChars, quint32 ASeed)
{
    static const QString Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.,";
    QRandomGenerator Random(ASeed);
    QString Text;
    for (int I = 0; I < AChars; ++I)
        Text += Alphabet.at(int(Random.bounded(quint32(Alphabet.size()))));
    return Text;
}

TStationProcess::TPredicate EventFor(const QString &AEvent, const QString &AMsgId)
{
    return [AEvent, AMsgId](const QJsonObject &E) {
        return E.value("event").toString() == AEvent && E.value("msgId").toString() == AMsgId;
    };
}

int CountEvents(const TStationProcess &AStation, const TStationProcess::TPredicate &APred)
{
    int N = 0;
    for (int I = AStation.RunStart(); I < AStation.EventCount(); ++I)
        N += APred(AStation.Events().at(I));
    return N;
}

class CommandStations : public TStationsTest
{
protected:
    // Writes ALines, each ended by CR LF, on a new TCP connection from lab host AFromHost to
    // AToIP:APort, closes its sending side and waits (up to 5 s) for the station to close.
    bool WriteCommand(int AFromHost, const QString &AToIP, int APort, const QStringList &ALines)
    {
        const int Fd = FLab->SocketInHost(AFromHost, SOCK_STREAM);
        if (Fd < 0) {
            ADD_FAILURE() << "no socket in lab host " << AFromHost << ": " << strerror(errno);
            return false;
        }
        sockaddr_in To{};
        To.sin_family = AF_INET;
        To.sin_port = htons(quint16(APort));
        inet_pton(AF_INET, AToIP.toLatin1().constData(), &To.sin_addr);
        const timeval Wait{5, 0};
        setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Wait, sizeof Wait);
        setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &Wait, sizeof Wait);
        bool Ok = ::connect(Fd, reinterpret_cast<sockaddr *>(&To), sizeof To) == 0;
        if (!Ok)
            ADD_FAILURE() << "connect to " << AToIP.toStdString() << ":" << APort << ": " << strerror(errno);
        QByteArray Bytes;
        for (const QString &Line : ALines)
            Bytes += Line.toUtf8() + "\r\n";
        for (qsizetype Done = 0; Ok && Done < Bytes.size();) {
            const ssize_t N = ::send(Fd, Bytes.constData() + Done, size_t(Bytes.size() - Done), MSG_NOSIGNAL);
            Ok = N > 0;
            Done += N;
        }
        if (Ok) {
            ::shutdown(Fd, SHUT_WR);
            char Sink[256];
            while (::recv(Fd, Sink, sizeof Sink, 0) > 0) {
            }
        }
        ::close(Fd);
        return Ok;
    }

    // Runs a chat command on AStation; false, with the station's error, when it was not taken.
    static bool Run(TStationProcess &AStation, const QString &ACommand)
    {
        QJsonObject Reply;
        const int From = AStation.EventCount();
        AStation.Send(ACommand);
        if (!AStation.WaitFor([](const QJsonObject &E) { return IsEvent(E, "sent") || IsEvent(E, "error"); }, 10000,
                              &Reply, From) ||
            !IsEvent(Reply, "sent")) {
            ADD_FAILURE() << ACommand.left(80).toStdString() << ": " << Reply.value("text").toString().toStdString();
            return false;
        }
        return true;
    }

    // The AUTH line and header of a "made" answer to ACommand.
    static bool Made(TStationProcess &AStation, const QString &ACommand, QString &AAuth, QString &AHeader)
    {
        QJsonObject Reply;
        if (!AStation.Ask(ACommand, "made", Reply) || !Reply.value("ok").toBool()) {
            ADD_FAILURE() << ACommand.left(80).toStdString() << ": " << Reply.value("reason").toString().toStdString();
            return false;
        }
        AAuth = Reply.value("auth").toString();
        AHeader = Reply.value("header").toString();
        return true;
    }
};

// Each command the engine writes reaches the other station as its event, with every field as
// sent; every MSG, and nothing else, comes back as a receipt with the CRC confirmed and a small
// clock difference.
TEST_F(CommandStations, EveryCommandArrivesWithItsFields)
{
    NEW_LAB_OR_SKIP(2);
    const auto Stations = StartStationsThatSeeEachOther({"alpha", "bravo"}, {CommandGuid(1), CommandGuid(2)});
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &A = *Stations[0];
    TStationProcess &B = *Stations[1];
    A.Send("stage-events off");
    B.Send("stage-events off");
    const QString ToB = CommandGuid(2);
    const QString Long = QString("Convoy at the bridge, all quiet. ").repeated(300);  // compressed on the wire

    struct TCase
    {
        const char *Name;
        QString Command;
        const char *Event;
        QJsonObject Want;
    };
    auto With = [](QJsonObject AFields) {
        AFields.insert("from", CommandGuid(1));
        return AFields;
    };
    const TCase Cases[] = {
        {"plain message", "msg " + ToB + " ops m1 Hello, bravo", "chat",
         With({{"fromName", "alpha"}, {"group", "ops"}, {"msgId", "m1"}, {"replyTo", ""}, {"body", "Hello, bravo"},
               {"kind", 0}, {"relayed", false}, {"origGuid", ""}})},
        {"no group, lines, non-ASCII", "msg " + ToB + " - m2 " + Arg("Zeile 1\nZeile 2 — ünïcødé ✓ 👍"), "chat",
         With({{"group", ""}, {"msgId", "m2"}, {"body", "Zeile 1\nZeile 2 — ünïcødé ✓ 👍"}})},
        {"long text, compressed", "msg " + ToB + " ops m3 " + Arg(Long), "chat",
         With({{"msgId", "m3"}, {"body", Long}})},
        {"reply with a relayed author",
         "msg-ex " + ToB + " ops m4 m1 " + CommandGuid(9) + " " + Arg("Charlie Nine") + " passed on", "chat",
         With({{"msgId", "m4"}, {"replyTo", "m1"}, {"body", "passed on"}, {"relayed", true}, {"origGuid", CommandGuid(9)},
               {"origName", "Charlie Nine"}})},
        {"non-ASCII group", "msg " + ToB + " " + Arg("Gruppe Süd") + " m5 hi", "chat",
         With({{"group", "Gruppe Süd"}, {"msgId", "m5"}, {"body", "hi"}})},
        {"edit", "edit " + ToB + " ops m1 " + Arg("Hello again, bravo"), "edit",
         With({{"group", "ops"}, {"msgId", "m1"}, {"text", "Hello again, bravo"}})},
        {"delete", "delete " + ToB + " ops m2", "delete", With({{"group", "ops"}, {"msgId", "m2"}})},
        {"react", "react " + ToB + " ops m1 👍", "react",
         With({{"fromName", "alpha"}, {"group", "ops"}, {"msgId", "m1"}, {"emoji", "👍"}})},
        {"read", "read " + ToB + " " + Arg("Gruppe Süd") + " m5", "read",
         With({{"group", "Gruppe Süd"}, {"msgId", "m5"}})},
        {"typing", "typing " + ToB + " ops", "typing", With({{"fromName", "alpha"}, {"group", "ops"}})},
        {"group new", "group-new " + ToB + " " + Arg("Team Süd"), "groupNew",
         With({{"fromName", "alpha"}, {"group", "Team Süd"}})},
        {"group add member", "group-add " + ToB + " Team " + CommandGuid(9) + " Charlie Nine", "groupAddMember",
         With({{"group", "Team"}, {"member", CommandGuid(9)}, {"memberName", "Charlie Nine"}})},
        {"group remove member", "group-remove " + ToB + " Team " + CommandGuid(9), "groupRemoveMember",
         With({{"group", "Team"}, {"member", CommandGuid(9)}})},
        {"group rename", "group-rename " + ToB + " Team " + Arg("Squad 2"), "groupRename",
         With({{"oldGroup", "Team"}, {"newGroup", "Squad 2"}})},
        {"group delete", "group-delete " + ToB + " Team", "groupDelete", With({{"group", "Team"}})},
        {"group request", "group-request " + ToB + " Team", "groupRequest",
         With({{"fromName", "alpha"}, {"group", "Team"}})},
        {"history request", "hist-request " + ToB + " Team", "groupHistoryRequest",
         With({{"fromName", "alpha"}, {"group", "Team"}})},
        {"colocate", "colocate " + ToB + " tent-7", "colocate", With({{"fromName", "alpha"}, {"id", "tent-7"}})},
        {"time sync", "timesync " + ToB + " " + Arg("W. Europe Standard Time"), "timesync",
         With({{"fromName", "alpha"}, {"zone", "W. Europe Standard Time"}})},
        {"station list", "stations " + ToB + " " + Arg(" 10.0.0.5 ,,10.0.0.6"), "stations",
         With({{"fromName", "alpha"}, {"addresses", QJsonArray{"10.0.0.5", "10.0.0.6"}}})},
    };
    int Messages = 0;
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Name);
        const int FromA = A.EventCount();
        const int FromB = B.EventCount();
        ASSERT_TRUE(Run(A, C.Command));
        const QString MsgId = C.Want.value("msgId").toString();
        const bool IsMessage = QLatin1String(C.Event) == "chat";
        QJsonObject Got;
        ASSERT_TRUE(B.WaitFor(IsMessage ? EventFor("chat", MsgId) : EventNamed(C.Event), 10000, &Got, FromB))
            << "no " << C.Event << " event arrived";
        for (auto I = C.Want.begin(); I != C.Want.end(); ++I)
            EXPECT_EQ(Json(Got.value(I.key())), Json(I.value())) << I.key().toStdString();
        if (!IsMessage)
            continue;
        ++Messages;
        EXPECT_TRUE(Got.value("hasClockDelta").toBool());
        EXPECT_LT(qAbs(Got.value("clockDeltaMs").toDouble()), 5000);
        QJsonObject Receipt;
        ASSERT_TRUE(A.WaitFor(EventFor("delivered", MsgId), 10000, &Receipt, FromA)) << "no receipt";
        EXPECT_EQ(Receipt.value("from").toString(), CommandGuid(2));
        EXPECT_EQ(Receipt.value("group").toString(), Got.value("group").toString());
        EXPECT_TRUE(Receipt.value("crcOk").toBool());
        EXPECT_LT(qAbs(Receipt.value("deltaMs").toDouble()), 5000);
    }

    // The colocation id was taken: bravo announces it.
    EXPECT_TRUE(A.WaitFor(
        [](const QJsonObject &E) {
            return IsEvent(E, "peers") &&
                   TStationProcess::FindPeer(E.value("peers").toArray(), CommandGuid(2)).value("colocationId") == "tent-7";
        },
        8000, nullptr, A.RunStart()));
    A.Pump(1000);
    EXPECT_EQ(CountEvents(A, EventNamed("delivered")), Messages) << "a receipt for every message and nothing else";
    EXPECT_EQ(CountEvents(B, EventNamed("delivered")), 0);
}

// Commands that did not come as the sender wrote them get the receiver's refusal line: a copy
// played back, an altered header, a header without its AUTH line, a command signed for another
// station. They raise no event and send no receipt. A payload sealed for another station or
// with a wrong checksum is delivered as its placeholder with a receipt that says so.
TEST_F(CommandStations, PlayedBackAlteredOrMisdirectedCommandsAreRefused)
{
    NEW_LAB_OR_SKIP(3);
    const auto Stations = StartStationsThatSeeEachOther({"alpha", "bravo", "charlie"}, {CommandGuid(1), CommandGuid(2), CommandGuid(3)});
    ASSERT_EQ(Stations.size(), 3u);
    TStationProcess &A = *Stations[0];
    TStationProcess &B = *Stations[1];
    const QString BIP = FLab->HostAddress(1);
    const QString AIP = FLab->HostAddress(0);
    const int Port = 51501;

    // Written once: taken, with a receipt. Written again: the copy is refused.
    QString Auth, Header;
    ASSERT_TRUE(Made(A, "make-msg " + CommandGuid(2) + " ops r1 " + Arg("first and only"), Auth, Header));
    int FromA = A.EventCount();
    int FromB = B.EventCount();
    ASSERT_TRUE(WriteCommand(0, BIP, Port, {Auth, Header}));
    QJsonObject Got;
    ASSERT_TRUE(B.WaitFor(EventFor("chat", "r1"), 10000, &Got, FromB));
    EXPECT_EQ(Got.value("body").toString(), "first and only");
    EXPECT_EQ(Got.value("from").toString(), CommandGuid(1));
    ASSERT_TRUE(A.WaitFor(EventFor("delivered", "r1"), 10000, &Got, FromA));
    EXPECT_TRUE(Got.value("crcOk").toBool());
    ASSERT_TRUE(WriteCommand(0, BIP, Port, {Auth, Header}));
    EXPECT_TRUE(B.WaitFor(LogContains("SECURITY: MSG claiming to be from "), 10000, &Got, FromB));
    EXPECT_TRUE(Got.value("text").toString().endsWith(
        "(" + AIP + ") was ignored: it was already received once - a copy played back (replay)."))
        << Got.value("text").toString().toStdString();

    // Refused at the AUTH check.
    QString AuthForC, HeaderForC, AuthR3, HeaderR3;
    ASSERT_TRUE(Made(A, "make-msg " + CommandGuid(3) + " ops r2 for charlie", AuthForC, HeaderForC));
    ASSERT_TRUE(Made(A, "make-msg " + CommandGuid(2) + " ops r3 altered", AuthR3, HeaderR3));
    QString Altered = HeaderR3;
    Altered.replace("\tr3\t", "\tr4\t");
    ASSERT_NE(Altered, HeaderR3);
    struct TRefusal
    {
        const char *Name;
        QStringList Lines;
        QString Why;
    };
    const TRefusal Refusals[] = {
        {"altered header", {AuthR3, Altered}, "the signature does not match the key on record for the sender"},
        {"no AUTH line", {HeaderR3}, "it is not signed - the sender runs an older Kelvor and must be updated"},
        {"signed for another station", {AuthForC, HeaderForC},
         "it was signed for a different station - a copy passed on (replay)"},
    };
    for (const TRefusal &R : Refusals) {
        SCOPED_TRACE(R.Name);
        FromB = B.EventCount();
        ASSERT_TRUE(WriteCommand(0, BIP, Port, R.Lines));
        EXPECT_TRUE(B.WaitFor(LogContains("(" + AIP + ") was ignored: " + R.Why + "."), 10000, nullptr, FromB));
    }

    // Past the AUTH check, the content does not hold: placeholder, log line, and a receipt
    // that reports the failed check.
    QString AuthForB;
    ASSERT_TRUE(Made(A, "make-auth " + CommandGuid(2) + " " + Arg(HeaderForC), AuthForB, HeaderForC));
    QString WrongCrc, Ignored;
    ASSERT_TRUE(Made(A, "make-msg " + CommandGuid(2) + " ops r5 checked", Ignored, WrongCrc));
    const int CrcAt = WrongCrc.indexOf("\tcrc=");
    ASSERT_GT(CrcAt, 0);
    WrongCrc.replace(CrcAt + 5, 8, "00000000");
    QString AuthWrongCrc;
    ASSERT_TRUE(Made(A, "make-auth " + CommandGuid(2) + " " + Arg(WrongCrc), AuthWrongCrc, WrongCrc));
    struct TPlaceholder
    {
        const char *Name;
        QStringList Lines;
        QString MsgId;
        QString Body;
        QString Log;
    };
    const TPlaceholder Placeholders[] = {
        {"payload sealed for another station", {AuthForB, HeaderForC}, "r2",
         "[Message failed identity verification - not delivered]",
         "SECURITY: a message claiming to be from alpha was not delivered: it was sealed for a temporary key this "
         "station no longer has"},
        {"wrong checksum", {AuthWrongCrc, WrongCrc}, "r5", "[Message corrupted in transit - checksum failed]",
         "Checksum FAILED on a message from alpha - it was damaged in transit."},
    };
    for (const TPlaceholder &P : Placeholders) {
        SCOPED_TRACE(P.Name);
        FromA = A.EventCount();
        FromB = B.EventCount();
        ASSERT_TRUE(WriteCommand(0, BIP, Port, P.Lines));
        ASSERT_TRUE(B.WaitFor(EventFor("chat", P.MsgId), 10000, &Got, FromB));
        EXPECT_EQ(Got.value("body").toString(), P.Body);
        EXPECT_TRUE(B.WaitFor(LogContains(P.Log), 2000, nullptr, FromB));
        ASSERT_TRUE(A.WaitFor(EventFor("delivered", P.MsgId), 10000, &Got, FromA));
        EXPECT_FALSE(Got.value("crcOk").toBool());
    }

    // A header line beyond the 16,384-byte limit ends the connection unread; the next message
    // gets through.
    FromB = B.EventCount();
    ASSERT_TRUE(Run(A, "msg " + CommandGuid(2) + " ops big " + NoisyText(20000, 7)));
    ASSERT_TRUE(Run(A, "msg " + CommandGuid(2) + " ops after small"));
    ASSERT_TRUE(B.WaitFor(EventFor("chat", "after"), 10000, nullptr, FromB));

    // Nothing more arrives for the refused commands.
    A.Pump(1500);
    EXPECT_EQ(CountEvents(B, EventFor("chat", "r1")), 1) << "the played-back copy was taken";
    EXPECT_EQ(CountEvents(A, EventFor("delivered", "r1")), 1) << "the played-back copy got a receipt";
    for (const char *Refused : {"r3", "r4", "big"}) {
        EXPECT_EQ(CountEvents(B, EventFor("chat", Refused)), 0) << Refused;
        EXPECT_EQ(CountEvents(A, EventFor("delivered", Refused)), 0) << Refused;
    }
    EXPECT_EQ(CountEvents(*Stations[2], EventNamed("chat")), 0);
}

// The speed test measures a real link and says why when the station is unknown. It writes for
// 200 ms: the other station counts at most 256 MiB, which the lab's link carries in well under a
// second.
// At the full test length: a veth link fills the other side's 256 MiB count long before the
// four seconds are up, and the sender must stop there rather than run into its command reader.
TEST_F(CommandStations, SpeedTestMeasuresTheLink)
{
    NEW_LAB_OR_SKIP(2);
    const auto Stations = StartStationsThatSeeEachOther({"alpha", "bravo"}, {CommandGuid(1), CommandGuid(2)});
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &A = *Stations[0];
    const int From = A.EventCount();
    A.Send("speedtest " + CommandGuid(2));
    A.Send("speedtest " + CommandGuid(99));
    struct TCase
    {
        QString Target;
        bool Ok;
    };
    for (const TCase &C : {TCase{CommandGuid(2), true}, TCase{CommandGuid(99), false}}) {
        QJsonObject Speed;
        ASSERT_TRUE(A.WaitFor(
            [&C](const QJsonObject &E) { return IsEvent(E, "speed") && E.value("guid") == C.Target; }, 40000, &Speed,
            From));
        EXPECT_EQ(Speed.value("ok").toBool(), C.Ok) << Speed.value("reason").toString().toStdString();
        if (C.Ok)
            EXPECT_GT(Speed.value("kbs").toInt(), 1000) << "a veth link carries far more than 1 MB/s";
        else
            EXPECT_EQ(Speed.value("reason").toString(), "the station is no longer online");
    }
}

// A station capped at 32 KB/s that sends large messages to two stations at once (two send
// workers) sends them at the cap in sum, within 10 %, and both destinations finish together.
TEST_F(CommandStations, SendRateCapHoldsAcrossTwoWriters)
{
    NEW_LAB_OR_SKIP(3);
    const int Cap = 32 * 1024;
    const auto Stations = StartStationsThatSeeEachOther({"alpha", "bravo", "charlie"}, {CommandGuid(1), CommandGuid(2), CommandGuid(3)},
                                                         [](int AIndex, TStationSetup &ASetup) {
                                                             if (AIndex == 0) {
                                                                 ASetup.CapKBs = 32;
                                                                 ASetup.CapPercent = 100;
                                                             }
                                                         });
    ASSERT_EQ(Stations.size(), 3u);
    TStationProcess &A = *Stations[0];
    QJsonObject Status;
    ASSERT_TRUE(A.Ask("status", "status", Status));
    ASSERT_EQ(Status.value("sendRate").toInt(), Cap);
    for (TStationProcess *S : Stations)
        S->Send("stage-events off");

    // One text for every message, so every message is the same number of bytes on the wire.
    const QString Text = NoisyText(9000, 11);
    QString Auth, Header;
    ASSERT_TRUE(Made(A, "make-msg " + CommandGuid(2) + " ops c00 " + Text, Auth, Header));
    const qint64 PerMessage = Auth.toUtf8().size() + 2 + Header.toUtf8().size() + 2;
    ASSERT_LT(Header.toUtf8().size(), 16000);
    const int PerDestination = 12;
    const qint64 Total = 2 * PerDestination * PerMessage;

    const int FromA = A.EventCount();
    for (int I = 0; I < PerDestination; ++I)
        for (int Dest : {2, 3})
            A.Send(QString("msg %1 ops c%2 %3").arg(CommandGuid(Dest)).arg(I, 2, 10, QChar('0')).arg(Text));
    QJsonObject First;
    ASSERT_TRUE(A.WaitFor(EventNamed("sent"), 10000, &First, FromA));
    const double Start = First.value("at").toDouble();

    double LastAt[2] = {0, 0};
    for (int D = 0; D < 2; ++D) {
        TStationProcess &To = *Stations[size_t(D + 1)];
        const QString LastId = QString("c%1").arg(PerDestination - 1, 2, 10, QChar('0'));
        QJsonObject Last;
        ASSERT_TRUE(To.WaitFor(EventFor("chat", LastId), 60000, &Last, To.RunStart())) << "destination " << D;
        LastAt[D] = Last.value("at").toDouble();
        EXPECT_EQ(CountEvents(To, EventNamed("chat")), PerDestination) << "destination " << D;
    }
    const double Seconds = (qMax(LastAt[0], LastAt[1]) - Start) / 1000.0;
    // The bucket may hold a quarter of a second's bytes when the first message leaves.
    const double Fastest = double(Total - Cap / 4) / Cap;
    const double Slowest = double(Total) / Cap;
    EXPECT_GE(Seconds, Fastest * 0.9) << Total << " bytes";
    EXPECT_LE(Seconds, Slowest * 1.1) << Total << " bytes";
    // Shared: neither destination was served first.
    EXPECT_GE((qMin(LastAt[0], LastAt[1]) - Start) / 1000.0, Seconds * 0.8);
}

}  // namespace
