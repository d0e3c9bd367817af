// The TCP command server of one started engine in the test's own network namespace. The test
// plays the other station: a second engine object in this process (same identity key and
// temporary keys, another GUID) makes real AUTH lines and sealed payloads, and the test writes
// them on a real TCP connection to the data port. Receipts and connect-back answers leave
// through the engine's send queue to a capture station that stands in for that station.

#include "net/UChatCore.h"

#include "net/UChecksum.h"
#include "net/UCompression.h"
#include "tests/net/CommandTestKit.h"

#include <QRandomGenerator>
#include <QtEndian>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

const QString Crlf = QStringLiteral("\r\n");

bool OnMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// A plain TCP client: what the other station writes, byte for byte.
class TClient
{
public:
    explicit TClient(int APort)
    {
        FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in To{};
        To.sin_family = AF_INET;
        To.sin_port = htons(static_cast<uint16_t>(APort));
        inet_pton(AF_INET, "127.0.0.1", &To.sin_addr);
        FConnected = FFd >= 0 && ::connect(FFd, reinterpret_cast<sockaddr *>(&To), sizeof(To)) == 0;
    }
    ~TClient()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    bool Connected() const { return FConnected; }

    // False once the server closed the connection.
    bool Write(const QByteArray &AData)
    {
        qsizetype Done = 0;
        while (Done < AData.size()) {
            const ssize_t Sent = send(FFd, AData.constData() + Done, size_t(AData.size() - Done), MSG_NOSIGNAL);
            if (Sent < 0 && errno == EINTR)
                continue;
            if (Sent <= 0)
                return false;
            Done += Sent;
        }
        return true;
    }
    void EndWrite() { shutdown(FFd, SHUT_WR); }

    // Reads what the server writes until it closes the connection (true) or AMs pass (false).
    bool ReadUntilClosed(QByteArray &AOut, int AMs)
    {
        QElapsedTimer Clock;
        Clock.start();
        for (;;) {
            const qint64 Left = AMs - Clock.elapsed();
            if (Left <= 0)
                return false;
            pollfd Poll{FFd, POLLIN, 0};
            if (poll(&Poll, 1, int(Left)) <= 0)
                continue;
            char Buffer[65536];
            const ssize_t Got = recv(FFd, Buffer, sizeof(Buffer), 0);
            if (Got < 0 && errno == EINTR)
                continue;
            if (Got <= 0)
                return true;  // closed, or reset because our bytes were left unread
            AOut.append(Buffer, Got);
        }
    }
    // Whether the server has closed within AMs (nothing it wrote is kept).
    bool ClosedWithin(int AMs)
    {
        QByteArray Ignored;
        return ReadUntilClosed(Ignored, AMs);
    }

private:
    int FFd = -1;
    bool FConnected = false;
};

class UChatServer : public TDiscoveryFixture
{
protected:
    void SetUp() override
    {
        TDiscoveryFixture::SetUp();
        if (HasFatalFailure())
            return;
        TChatTimings Timings;
        Timings.CommandReadMs = 1500;
        Timings.SpeedReadMs = 1500;
        Timings.SpeedCountMs = 1000;
        Timings.DropAfterSec = 3600;  // the other stations stay known however long a test runs
        // A sender not listed is waited for this long: enough for one announcing itself a moment
        // ago, and no longer than needed to refuse the commands of one never announced.
        Timings.KeyWaitMs = 1500;
        Engine = MakeEngine(Timings);
        RecordEvents();
        Engine->Start();
        ASSERT_GT(Engine->TcpPort(), 0);

        ASSERT_TRUE(Sink.Listening());
        // The engine knows the other station, whose data port is the capture station, and the
        // other station knows the engine, so it can seal for it.
        Other = std::make_unique<TChatEngine>(QStringLiteral("There"), FStores.filePath("other"), QString(), 0);
        Introduce(*Engine, Other->MyGuid(), Sink.Port(), QStringLiteral("There"));
        Introduce(*Other, Engine->MyGuid(), Engine->TcpPort(), QStringLiteral("Here"));
        ASSERT_TRUE(Known(Other->MyGuid()));
        TPeerInfo Seen;
        ASSERT_TRUE(Other->TryGetPeer(Engine->MyGuid(), Seen));
        Log.clear();
    }

    void TearDown() override
    {
        Engine.reset();  // stops the connection threads and send workers first
        Other.reset();
        TDiscoveryFixture::TearDown();
    }

    // Every command event as "Name|arg|arg...", in the order raised; and the chat messages.
    void RecordEvents()
    {
        auto Note = [this](const QStringList &AItems) {
            OffMainEvents += OnMainThread() ? 0 : 1;
            Events << AItems.join(QLatin1Char('|'));
        };
        Engine->OnChatMessage = [this](const TIncomingChatMsg &AMsg, TMsgDirection ADirection) {
            OffMainEvents += OnMainThread() ? 0 : 1;
            EXPECT_EQ(ADirection, mdIncoming);
            Messages << AMsg;
        };
        Engine->OnEdit = [Note](const QString &G, const QString &F, const QString &M, const QString &T) {
            Note({"Edit", G, F, M, T});
        };
        Engine->OnDelete = [Note](const QString &G, const QString &F, const QString &M) { Note({"Delete", G, F, M}); };
        Engine->OnReact = [Note](const QString &G, const QString &F, const QString &N, const QString &M,
                                 const QString &E) { Note({"React", G, F, N, M, E}); };
        Engine->OnRead = [Note](const QString &G, const QString &F, const QString &M) { Note({"Read", G, F, M}); };
        Engine->OnDelivered = [Note](const QString &G, const QString &F, const QString &M, bool C, qint64 D) {
            Note({"Delivered", G, F, M, C ? "1" : "0", QString::number(D)});
        };
        Engine->OnTyping = [Note](const QString &G, const QString &F, const QString &N) { Note({"Typing", G, F, N}); };
        Engine->OnGroupNew = [Note](const QString &F, const QString &N, const QString &G) {
            Note({"GroupNew", F, N, G});
        };
        Engine->OnGroupAddMember = [Note](const QString &F, const QString &G, const QString &M, const QString &N) {
            Note({"GroupAddMember", F, G, M, N});
        };
        Engine->OnGroupRemoveMember = [Note](const QString &F, const QString &G, const QString &M) {
            Note({"GroupRemoveMember", F, G, M});
        };
        Engine->OnGroupRename = [Note](const QString &F, const QString &O, const QString &N) {
            Note({"GroupRename", F, O, N});
        };
        Engine->OnGroupDelete = [Note](const QString &F, const QString &G) { Note({"GroupDelete", F, G}); };
        Engine->OnGroupRequest = [Note](const QString &F, const QString &N, const QString &G) {
            Note({"GroupRequest", F, N, G});
        };
        Engine->OnGroupHistoryRequest = [Note](const QString &F, const QString &N, const QString &G) {
            Note({"HistRequest", F, N, G});
        };
        Engine->OnColocate = [Note](const QString &F, const QString &N, const QString &I) {
            Note({"Colocate", F, N, I});
        };
        Engine->OnTimeSync = [Note](const QString &F, const QString &N, const QString &Z) {
            Note({"TimeSync", F, N, Z});
        };
        Engine->OnStationList = [Note](const QString &F, const QString &N, const QStringList &A) {
            Note({"Stations", F, N, A.join(QLatin1Char(';'))});
        };
    }

    QString OG() const { return Other->MyGuid(); }

    // A command as the other station sends it: its AUTH line for the engine and the header.
    QByteArray Command(const QStringList &AFields, const TChatEngine *ASigner = nullptr) const
    {
        const QString Header = AFields.join(QLatin1Char('\t'));
        const QString Auth = (ASigner ? ASigner : Other.get())->AuthLine(Engine->MyGuid(), Header);
        EXPECT_FALSE(Auth.isEmpty());
        return (Auth + Crlf + Header + Crlf).toUtf8();
    }
    QString Sealed(const QByteArray &APlain) const
    {
        const QByteArray Bytes = Other->SealForPeer(Engine->MyGuid(), APlain);
        EXPECT_FALSE(Bytes.isEmpty());
        return EncodeBase64Bytes(Bytes);
    }
    QStringList Msg(const QString &AId, const QString &APayload64, bool ACompressed,
                    const QStringList &ATails) const
    {
        return QStringList{"MSG", OG(), "", "Ploeg Noord", AId, "re-1", ACompressed ? "1" : "0", APayload64} + ATails;
    }

    // Writes ABytes on a new connection, ends writing and returns what the server answered
    // once it closed the connection.
    QByteArray Exchange(const QByteArray &ABytes)
    {
        TClient Client(Engine->TcpPort());
        EXPECT_TRUE(Client.Connected());
        Client.Write(ABytes);
        Client.EndWrite();
        QByteArray Answer;
        EXPECT_TRUE(Client.ReadUntilClosed(Answer, 10000)) << "the server kept the connection open";
        return Answer;
    }

    bool Logged(const QString &ALine, int AMs = 3000)
    {
        return WaitFor([&] { return Log.contains(ALine); }, AMs);
    }
    bool LoggedStart(const QString &AStart, int AMs = 3000)
    {
        return WaitFor([&] { return LinesStartingWith(AStart) > 0; }, AMs);
    }
    // The header lines with that command word that reached the other station.
    static QStringList Headers(const TCaptureStation &AStation, const QString &AWord)
    {
        QStringList Found;
        for (const TCapturedCommand &Item : AStation.Items())
            if (Item.Fields().value(0) == AWord)
                Found << Item.Header;
        return Found;
    }
    // The fields of the DELIVERED receipt for message AId that reached the other station.
    QStringList Receipt(const QString &AId, int AMs = 5000)
    {
        QStringList Found;
        WaitFor([&] {
            for (const QString &Header : Headers(Sink, "DELIVERED")) {
                const QStringList Fields = Header.split(QLatin1Char('\t'));
                if (Fields.value(4) == AId)
                    Found = Fields;
            }
            return !Found.isEmpty();
        }, AMs);
        return Found;
    }

    TCaptureStation Sink;
    std::unique_ptr<TChatEngine> Other;
    QStringList Events;
    QList<TIncomingChatMsg> Messages;
    int OffMainEvents = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// MSG

TEST_F(UChatServer, MessageIsOpenedCheckedShownAndAcknowledgedToTheSigner)
{
    const QString Long = QString("Route via de brug, daarna rechtdoor. ").repeated(200);
    const struct
    {
        QString Id;
        QString Text;
        bool Compress;
    } Cases[] = {{"m-plain", QString::fromUtf8("Hallo daar \xE2\x9C\x93"), false}, {"m-zipped", Long, true}};

    for (const auto &Case : Cases) {
        SCOPED_TRACE(Case.Id.toStdString());
        const QByteArray Bytes = Case.Text.toUtf8();
        const QByteArray Payload = Case.Compress ? ZCompress(Bytes) : Bytes;
        const qint64 SentMs = UtcNowMs() - 5000;  // the sender's clock runs five seconds behind
        const int Before = int(Messages.size());
        EXPECT_TRUE(Exchange(Command(Msg(Case.Id, Sealed(Payload), Case.Compress,
                                         {"crc=" + Crc32Hex(Bytes), "ts=" + QString::number(SentMs)})))
                        .isEmpty());

        ASSERT_TRUE(WaitFor([&] { return Messages.size() > Before; }));
        const TIncomingChatMsg &Got = Messages.last();
        EXPECT_EQ(Got.FromGuid, OG());
        EXPECT_EQ(Got.FromName, "There");  // from the peer table: the name field is empty
        EXPECT_EQ(Got.GroupName, "Ploeg Noord");
        EXPECT_EQ(Got.MsgId, Case.Id);
        EXPECT_EQ(Got.ReplyToId, "re-1");
        EXPECT_EQ(Got.Kind, mkText);
        EXPECT_EQ(Got.Body, Case.Text);
        EXPECT_FALSE(Got.IsRelayed);
        EXPECT_TRUE(Got.HasClockDelta);
        EXPECT_GE(Got.SenderClockDeltaMs, 5000);
        EXPECT_LT(Got.SenderClockDeltaMs, 65000);

        const QStringList R = Receipt(Case.Id);
        ASSERT_EQ(R.size(), 7) << R.join('|').toStdString();
        EXPECT_EQ(R.at(0), "DELIVERED");
        EXPECT_EQ(R.at(1), Engine->MyGuid());
        EXPECT_EQ(R.at(2), "");
        EXPECT_EQ(R.at(3), "Ploeg Noord");
        EXPECT_EQ(R.at(5), "1");
        EXPECT_EQ(R.at(6), QString::number(Got.SenderClockDeltaMs));
    }
    EXPECT_EQ(OffMainEvents, 0);

    // The receipt is signed for the station that signed the message.
    for (const TCapturedCommand &Item : Sink.Items()) {
        QString Why;
        EXPECT_TRUE(Other->CheckAuth(Item.Auth, Item.Header, Engine->MyGuid(), Why)) << Why.toStdString();
    }
}

TEST_F(UChatServer, DamagedOrUnverifiableMessageGetsAPlaceholderAndStillAReceipt)
{
    const QByteArray Text = "Om 14:00 bij het depot";
    // A payload wrapped for a temporary key this station never had: the key id is altered.
    QByteArray ForGoneKey = Other->SealForPeer(Engine->MyGuid(), Text);
    ASSERT_GT(ForGoneKey.size(), 4);
    ForGoneKey[3] = char(ForGoneKey.at(3) ^ 0x5A);
    // Eight MiB of zeros compress to about 8 KiB: a bomb that still fits in one line.
    const QByteArray Zeros(8 * 1024 * 1024, '\0');
    const QByteArray Bomb = ZCompress(Zeros);

    const struct
    {
        QString Id;
        QString Payload64;
        bool Compressed;
        QStringList Tails;
        QString Body;
        QString LogStart;
        bool CrcOk;
    } Cases[] = {
        {"m-crc", Sealed(Text), false, {"crc=00000000", "ts=1"}, "[Message corrupted in transit - checksum failed]",
         "Checksum FAILED on a message from There - it was damaged in transit.", false},
        {"m-key", EncodeBase64Bytes(ForGoneKey), false, {"crc=" + Crc32Hex(Text)},
         "[Message failed identity verification - not delivered]",
         "SECURITY: a message claiming to be from There was not delivered: it was sealed for a temporary key", false},
        {"m-bomb", Sealed(Bomb), true, {"crc=" + Crc32Hex(Zeros)}, "[Could not decrypt message]", "", false},
        {"m-noinflate", Sealed(Text), true, {"crc=" + Crc32Hex(Text)}, "[Could not decrypt message]", "", false},
        {"m-bare", Sealed(Text), false, {}, QString::fromUtf8(Text), "", false},
        {"m-lowercrc", Sealed(Text), false, {"crc=" + Crc32Hex(Text).toLower()}, QString::fromUtf8(Text), "", true},
    };

    for (const auto &Case : Cases) {
        SCOPED_TRACE(Case.Id.toStdString());
        const QByteArray Bytes = Command(Msg(Case.Id, Case.Payload64, Case.Compressed, Case.Tails));
        ASSERT_LT(Bytes.size() - Bytes.indexOf('\n'), TPeerConnection::DefaultLineLimit);
        const int Before = int(Messages.size());
        Exchange(Bytes);
        ASSERT_TRUE(WaitFor([&] { return Messages.size() > Before; }));
        EXPECT_EQ(Messages.last().Body, Case.Body);
        if (!Case.LogStart.isEmpty()) {
            EXPECT_TRUE(LoggedStart(Case.LogStart)) << Log.join('\n').toStdString();
        }
        // Without a "ts" tail the clock difference is absent and the receipt carries 0.
        EXPECT_EQ(Messages.last().HasClockDelta, Case.Tails.join(' ').contains("ts="));

        const QStringList R = Receipt(Case.Id);
        ASSERT_EQ(R.size(), 7);
        EXPECT_EQ(R.at(5), Case.CrcOk ? "1" : "0");
        if (!Messages.last().HasClockDelta) {
            EXPECT_EQ(R.at(6), "0");
        }
    }
}

TEST_F(UChatServer, RelayedMessageKeepsTheSignerAsSenderAndAcknowledgesToIt)
{
    // The author of the relayed text is a third known station with a data port of its own.
    TCaptureStation AuthorSink;
    ASSERT_TRUE(AuthorSink.Listening());
    const QString AuthorGuid = NewStationGuid();
    Introduce(*Engine, AuthorGuid, AuthorSink.Port(), QStringLiteral("Carla"));
    ASSERT_TRUE(Known(AuthorGuid));

    const QByteArray Text = "Doorgestuurd bericht";
    Exchange(Command(Msg("m-relay", Sealed(Text), false,
                         {"crc=" + Crc32Hex(Text), "ts=" + QString::number(UtcNowMs()), "og=" + AuthorGuid,
                          "on=" + EncodeBase64Text("Carla K.")})));
    Exchange(Command(Msg("m-relay2", Sealed(Text), false, {"og=" + AuthorGuid, "on=%%%"})));

    ASSERT_TRUE(WaitFor([&] { return Messages.size() == 2; }));
    EXPECT_EQ(Messages.at(0).FromGuid, OG());
    EXPECT_EQ(Messages.at(0).FromName, "There");
    EXPECT_TRUE(Messages.at(0).IsRelayed);
    EXPECT_EQ(Messages.at(0).OrigGuid, AuthorGuid);
    EXPECT_EQ(Messages.at(0).OrigName, "Carla K.");
    EXPECT_EQ(Messages.at(0).Body, QString::fromUtf8(Text));
    EXPECT_EQ(Messages.at(1).OrigName, "There");  // "on" does not decode: the sender's name

    EXPECT_EQ(Receipt("m-relay").size(), 7);
    EXPECT_EQ(Receipt("m-relay2").size(), 7);
    Pump(300);
    EXPECT_EQ(AuthorSink.Count(), 0);
    Engine.reset();  // its send workers go before the author's station
}

TEST_F(UChatServer, ReplayedMessageGetsNeitherEventNorReceipt)
{
    const QByteArray Text = "Eenmalig";
    const QString Payload = Sealed(Text);
    const QStringList Fields = Msg("m-once", Payload, false, {"crc=" + Crc32Hex(Text)});
    const QByteArray Recorded = Command(Fields);
    Exchange(Recorded);
    ASSERT_TRUE(WaitFor([&] { return Messages.size() == 1; }));
    ASSERT_EQ(Receipt("m-once").size(), 7);

    // The same bytes again: the AUTH stamp was used.
    Exchange(Recorded);
    EXPECT_TRUE(Logged("SECURITY: MSG claiming to be from  (127.0.0.1) was ignored: "
                       "it was already received once - a copy played back (replay)."));
    // A fresh AUTH line around the recorded payload: the payload's own stamp was used.
    Exchange(Command(Fields));
    EXPECT_TRUE(Logged("SECURITY: a message claiming to be from There was not delivered: "
                       "it was already received once - a copy played back (replay)."));

    Pump(500);
    EXPECT_EQ(Messages.size(), 1);
    EXPECT_EQ(Headers(Sink, "DELIVERED").size(), 1);
    EXPECT_EQ(Engine->CurrentStage(), wsIdle);
}

// ---------------------------------------------------------------------------------------------
// The AUTH check

TEST_F(UChatServer, RefusedAuthLineIsLoggedAndEndsTheConnection)
{
    TChatEngine Stranger(QStringLiteral("Stranger"), FStores.filePath("stranger"), QString(), 0);
    const QStringList Typing{"TYPING", OG(), "", "g"};
    const QString Header = Typing.join('\t');
    const QString Mallory = EncodeBase64Text("Mallory");
    QByteArray Altered = Command(Typing);
    Altered.replace("\tg\r\n", "\th\r\n");

    const struct
    {
        const char *Name;
        QByteArray Bytes;
        QString Line;
    } Cases[] = {
        {"no AUTH line", (Header + Crlf).toUtf8(),
         "SECURITY: TYPING claiming to be from  (127.0.0.1) was ignored: "
         "it is not signed - the sender runs an older Kelvor and must be updated."},
        {"claimed name", (QStringList{"MSG", OG(), Mallory, "g"}.join('\t') + Crlf).toUtf8(),
         "SECURITY: MSG claiming to be from Mallory (127.0.0.1) was ignored: "
         "it is not signed - the sender runs an older Kelvor and must be updated."},
        {"never announced", Command({"TYPING", Stranger.MyGuid(), "", "g"}, &Stranger),
         "SECURITY: TYPING claiming to be from  (127.0.0.1) was ignored: "
         "this station has not yet heard the sender announce its identity key."},
        {"changed after signing", Altered,
         "SECURITY: TYPING claiming to be from  (127.0.0.1) was ignored: "
         "the signature does not match the key on record for the sender."},
    };
    for (const auto &Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // A good command behind the refused one is never read: the connection is closed.
        TClient Client(Engine->TcpPort());
        ASSERT_TRUE(Client.Connected());
        Client.Write(Case.Bytes);
        EXPECT_TRUE(Client.ClosedWithin(5000));
        Client.Write(Command(Typing));
        EXPECT_TRUE(Logged(Case.Line)) << Log.join('\n').toStdString();
    }
    Pump(300);
    EXPECT_TRUE(Events.isEmpty()) << Events.join('\n').toStdString();
}

// A station that has just found this one announces itself and sends its first command (its list
// of shared files) at once: the command can be read before the announcement is taken. It waits
// for it rather than being refused or answered into the void, whether the station is met for the
// first time or its key was pinned in an earlier run, and its answer can go to the station.
TEST_F(UChatServer, ACommandReadJustBeforeItsSendersAnnouncementWaitsForIt)
{
    for (const bool MetBefore : {false, true}) {
        SCOPED_TRACE(MetBefore ? "met in an earlier run" : "first meeting");
        Events.clear();
        TChatEngine Newcomer(QStringLiteral("Newcomer"), FStores.filePath("newcomer"), QString(), 0);
        if (MetBefore) {
            QByteArray Old;
            CheckPeerKey(Newcomer.MyGuid(), IdentityPublicBlob(), Old);
        }
        TClient Client(Engine->TcpPort());
        ASSERT_TRUE(Client.Connected());
        Client.Write(Command({"TYPING", Newcomer.MyGuid(), "", "g"}, &Newcomer));
        Pump(300);  // read, and waiting for the announcement
        EXPECT_TRUE(Events.isEmpty()) << Events.join('\n').toStdString();
        Introduce(*Engine, Newcomer.MyGuid(), Sink.Port(), QStringLiteral("Newcomer"));
        const QString Typing = "Typing|g|" + Newcomer.MyGuid() + "|Newcomer";
        EXPECT_TRUE(WaitFor([&] { return Events.contains(Typing); }, 5000)) << Events.join('\n').toStdString();
    }
    EXPECT_EQ(LinesStartingWith("SECURITY"), 0) << Log.join('\n').toStdString();
}

// ---------------------------------------------------------------------------------------------
// The small commands

TEST_F(UChatServer, EditAndDeleteMustBeSignedForThatVeryMessage)
{
    const QByteArray EditPrefix = PayloadPrefix("EDIT", "g", "m1").toUtf8();
    const QByteArray DeletePrefix = PayloadPrefix("DELETE", "g", "m1").toUtf8();
    const QString Junk = EncodeBase64Bytes(QByteArray(40, 'x'));
    const QString Different = "it was signed for a different message.";

    const struct
    {
        const char *Name;
        QStringList Fields;
        QString Event;  // empty: a log line beginning with Line instead
        QString Line;
    } Cases[] = {
        {"edit", {"EDIT", OG(), "", "g", "m1", Sealed(EditPrefix + "nieuwe tekst\nregel 2")},
         "Edit|g|" + OG() + "|m1|nieuwe tekst\nregel 2", ""},
        {"edit of another message",
         {"EDIT", OG(), "", "g", "m1", Sealed(PayloadPrefix("EDIT", "g", "m2").toUtf8() + "x")}, "",
         "SECURITY: an edit claiming to be from There was ignored: " + Different},
        {"edit prefix in other letter case", {"EDIT", OG(), "", "g", "m1", Sealed("edit|g|m1\nx")}, "",
         "SECURITY: an edit claiming to be from There was ignored: " + Different},
        {"edit that does not open", {"EDIT", OG(), "", "g", "m1", Junk}, "",
         "SECURITY: an edit claiming to be from There was ignored: "},
        {"delete", {"DELETE", OG(), "", "g", "m1", Sealed(DeletePrefix)}, "Delete|g|" + OG() + "|m1", ""},
        {"delete with more text", {"DELETE", OG(), "", "g", "m1", Sealed(DeletePrefix + "x")}, "",
         "SECURITY: a delete claiming to be from There was ignored: " + Different},
        {"delete of another group", {"DELETE", OG(), "", "h", "m1", Sealed(DeletePrefix)}, "",
         "SECURITY: a delete claiming to be from There was ignored: " + Different},
        {"unsigned delete", {"DELETE", OG(), "", "g", "m1"}, "",
         "SECURITY: an unsigned delete claiming to be from There was ignored (an older Kelvor sends these - it "
         "must be updated)."},
    };
    for (const auto &Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Events.clear();
        Log.clear();
        Exchange(Command(Case.Fields));
        if (!Case.Event.isEmpty()) {
            ASSERT_TRUE(WaitFor([&] { return !Events.isEmpty(); }));
            EXPECT_EQ(Events, QStringList{Case.Event});
        } else {
            EXPECT_TRUE(LoggedStart(Case.Line)) << Log.join('\n').toStdString();
            EXPECT_TRUE(Events.isEmpty());
        }
    }
}

TEST_F(UChatServer, SmallCommandsRaiseTheirEventsInOrderOnOneConnection)
{
    const QString Og = OG();
    const QString Grp = EncodeBase64Text(QString::fromUtf8("Ploeg \xC3\x9C"));
    const QString GrpText = QString::fromUtf8("Ploeg \xC3\x9C");
    const QString Member = "{AAAAAAAA-0000-0000-0000-000000000001}";
    const QPair<QStringList, QString> Cases[] = {
        {{"REACT", Og, "", "g", "m1", EncodeBase64Text(QString::fromUtf8("\xF0\x9F\x91\x8D"))},
         "React|g|" + Og + "|There|m1|" + QString::fromUtf8("\xF0\x9F\x91\x8D")},
        {{"READ", Og, "", "g", "m7"}, "Read|g|" + Og + "|m7"},
        {{"TYPING", Og, "", "g"}, "Typing|g|" + Og + "|There"},
        {{"TYPING", Og, EncodeBase64Text("Kees"), ""}, "Typing||" + Og + "|Kees"},
        {{"GROUPNEW", Og, "", Grp}, "GroupNew|" + Og + "|There|" + GrpText},
        {{"GROUPADDMEMBER", Og, "", Grp, Member, EncodeBase64Text("Mia")},
         "GroupAddMember|" + Og + "|" + GrpText + "|" + Member + "|Mia"},
        {{"GROUPREMOVEMEMBER", Og, "", Grp, Member}, "GroupRemoveMember|" + Og + "|" + GrpText + "|" + Member},
        {{"GROUPRENAME", Og, "", Grp, EncodeBase64Text("Nieuw")}, "GroupRename|" + Og + "|" + GrpText + "|Nieuw"},
        {{"GROUPDELETE", Og, "", Grp}, "GroupDelete|" + Og + "|" + GrpText},
        {{"GROUPREQUEST", Og, "", Grp}, "GroupRequest|" + Og + "|There|" + GrpText},
        {{"HISTREQUEST", Og, "", Grp}, "HistRequest|" + Og + "|There|" + GrpText},
        {{"DELIVERED", Og, "", "g", "m1", "1", "-1234"}, "Delivered|g|" + Og + "|m1|1|-1234"},
        {{"DELIVERED", Og, "", "g", "m2"}, "Delivered|g|" + Og + "|m2|0|0"},
        {{"DELIVERED", Og, "", "g", "m3", "1", "soon"}, "Delivered|g|" + Og + "|m3|1|0"},
        {{"COLOCATE", Og, "", "", "C-9"}, "Colocate|" + Og + "|There|C-9"},
        {{"TIMESYNC", Og, "", ""}, "TimeSync|" + Og + "|There|"},
        {{"TIMESYNC", Og, "", "", "  W. Europe Standard Time "}, "TimeSync|" + Og + "|There|W. Europe Standard Time"},
        {{"STATIONS", Og, "", "", EncodeBase64Text("10.0.0.5,,10.0.0.6")}, "Stations|" + Og + "|There|10.0.0.5;10.0.0.6"},
    };
    QByteArray All;
    QStringList Want;
    for (const auto &[Fields, Event] : Cases) {
        All += Command(Fields);
        Want << Event;
    }
    EXPECT_TRUE(Exchange(All).isEmpty());
    ASSERT_TRUE(WaitFor([&] { return Events.size() >= Want.size(); })) << Events.join('\n').toStdString();
    EXPECT_EQ(Events, Want);
    EXPECT_EQ(OffMainEvents, 0);
    EXPECT_TRUE(WaitFor([&] { return Engine->MyColocationId() == "C-9"; }));
}

TEST_F(UChatServer, MalformedSmallCommandsHaveNoEffectAndTheConnectionGoesOn)
{
    const QString Og = OG();
    const QStringList Dropped[] = {
        {"REACT", Og, "", "g", "m1", "no*base64"},
        {"REACT", Og, "", "g", "m1"},
        {"READ", Og, "", "g"},
        {"GROUPNEW", Og, "", "%%"},
        {"GROUPADDMEMBER", Og, "", EncodeBase64Text("g"), "member"},
        {"GROUPRENAME", Og, "", EncodeBase64Text("g"), "!!"},
        {"STATIONS", Og, "", "", "??"},
        {"COLOCATE", Og, "", ""},
        {"EDIT", Og, "", "g", "m1"},
        {"EDIT", Og, "", "g", "m1", "not base64!"},
        {"MSG", Og, "", "g", "m1", "", "0"},
        {"MSG", Og, "", "g", "m1", "", "0", "not base64!"},
        {"CONNBACK", Og, "", ""},
        {"TYPING", Og, ""},  // three fields: not even checked
    };
    QByteArray All;
    for (const QStringList &Fields : Dropped)
        All += Command(Fields);
    All += Command({"TYPING", Og, "", "marker"});
    Exchange(All);
    ASSERT_TRUE(WaitFor([&] { return !Events.isEmpty(); }));
    Pump(300);
    EXPECT_EQ(Events, QStringList{"Typing|marker|" + Og + "|There"});
    EXPECT_TRUE(Messages.isEmpty());
    EXPECT_EQ(Engine->MyColocationId(), "");
    EXPECT_TRUE(Log.filter("SECURITY").isEmpty()) << Log.join('\n').toStdString();
}

TEST_F(UChatServer, ConnectBackIsAnsweredThroughTheSendQueueAndAnswersAreRecorded)
{
    EXPECT_TRUE(Exchange(Command({"CONNBACK", OG(), "", "", "tok-1"})).isEmpty());  // nothing on this connection
    ASSERT_TRUE(WaitFor([&] { return !Headers(Sink, "CONNBACKOK").isEmpty(); }, 5000));
    EXPECT_EQ(Headers(Sink, "CONNBACKOK"), QStringList{"CONNBACKOK\t" + Engine->MyGuid() + "\t\t\ttok-1"});

    EXPECT_FALSE(Engine->ConnectBackReceived(OG(), "tok-2"));
    Exchange(Command({"CONNBACKOK", OG(), "", "", "tok-2"}));
    EXPECT_TRUE(WaitFor([&] { return Engine->ConnectBackReceived(OG(), "tok-2"); }));
    EXPECT_FALSE(Engine->ConnectBackReceived(OG(), "tok-1"));
    EXPECT_FALSE(Engine->ConnectBackReceived(NewStationGuid(), "tok-2"));
    Exchange(Command({"CONNBACKOK", OG(), "", "", "tok-3"}));
    EXPECT_TRUE(WaitFor([&] { return Engine->ConnectBackReceived(OG(), "tok-3"); }));
    EXPECT_FALSE(Engine->ConnectBackReceived(OG(), "tok-2"));  // the last answer counts
}

TEST_F(UChatServer, ReceiptsGoOnlyToKnownOtherStations)
{
    Engine->SendDelivered(Engine->MyGuid(), "g", "own", true, 1);
    Engine->SendDelivered(NewStationGuid(), "g", "unknown", true, 1);
    Engine->SendDelivered(OG(), QString::fromUtf8("Gr\xC3\xBCn"), "m9", false, -42);
    ASSERT_EQ(Receipt("m9").join('\t'),
              "DELIVERED\t" + Engine->MyGuid() + "\t\t" + QString::fromUtf8("Gr\xC3\xBCn") + "\tm9\t0\t-42");
    Pump(300);
    EXPECT_EQ(Headers(Sink, "DELIVERED").size(), 1);
}

// ---------------------------------------------------------------------------------------------
// Words in no row

TEST_F(UChatServer, AWordInNoRowIsDroppedAndTheConnectionGoesOn)
{
    // Unknown to the engine and to every centre, with data behind it or without; the command
    // after it on the same connection is served, and nothing is answered or logged.
    Exchange(Command({"TASKNEW", OG(), "", "grp", "f4"}) + Command({"NOSUCH", OG(), "", ""}) +
             Command({"TYPING", OG(), "", "marker"}));
    ASSERT_TRUE(WaitFor([&] { return !Events.isEmpty(); }));
    Pump(200);
    EXPECT_EQ(Events, QStringList{"Typing|marker|" + OG() + "|There"});
    EXPECT_TRUE(Log.isEmpty()) << Log.join('\n').toStdString();
}

// ---------------------------------------------------------------------------------------------
// The command table

TEST_F(UChatServer, EveryWordOfTheServerKeepsItsRowAndItsFewestFields)
{
    // The words the server handled, and the fewest header fields each needs, from before its
    // dispatch became a table.
    const QMap<QString, int> Before{
        {"MSG", 8},         {"FILE", 8},         {"FILE2", 8},          {"EDIT", 6},
        {"DELETE", 6},      {"REACT", 6},        {"READ", 5},           {"TYPING", 4},
        {"GROUPNEW", 4},    {"GROUPADDMEMBER", 6}, {"GROUPREMOVEMEMBER", 5}, {"GROUPRENAME", 5},
        {"GROUPDELETE", 4}, {"GROUPREQUEST", 4}, {"HISTREQUEST", 4},    {"DELIVERED", 5},
        {"COLOCATE", 5},    {"TIMESYNC", 4},     {"STATIONS", 5},       {"CONNBACK", 5},
        {"CONNBACKOK", 5},  {"SPEEDTEST", 4},
    };
    EXPECT_EQ(TChatEngineTest::CommandMinFields(), Before);

    // Over the wire: a word of the table one field short or at its minimum is its own row's, and
    // the connection goes on to the next command; a FILE line too short to tell its data apart
    // ends the connection, a short DELETE is refused as unsigned. The data commands at their
    // minimum have tests of their own.
    auto Fields = [this](const QString &AWord, int ACount) {
        QStringList Out{AWord, OG(), "", EncodeBase64Text("g")};
        while (Out.size() < ACount)
            Out << EncodeBase64Text("x");
        return Out.mid(0, ACount);
    };
    const QStringList DataWords{"MSG", "FILE", "FILE2", "SPEEDTEST"};
    const QString Marker = "Typing|marker|" + OG() + "|There";
    for (auto It = Before.cbegin(); It != Before.cend(); ++It) {
        const QString &Word = It.key();
        SCOPED_TRACE(Word.toStdString());
        Events.clear();
        Log.clear();
        QByteArray Bytes;
        if (It.value() > 4)
            Bytes += Command(Fields(Word, It.value() - 1));
        if (!DataWords.contains(Word))
            Bytes += Command(Fields(Word, It.value()));
        Bytes += Command({"TYPING", OG(), "", "marker"});
        Exchange(Bytes);
        if (Word == "FILE" || Word == "FILE2") {
            Pump(300);
            EXPECT_FALSE(Events.contains(Marker)) << "read on after a short file line";
        } else {
            EXPECT_TRUE(WaitFor([&] { return Events.contains(Marker); }));
        }
        if (Word == "DELETE") {
            EXPECT_TRUE(LoggedStart("SECURITY: an unsigned delete claiming to be from There was ignored"));
        }
    }

    // Words are compared exactly: another letter case is not the engine's word, and a centre may
    // take it.
    std::atomic<int> Lower{0};
    ASSERT_TRUE(Engine->AddCommand("typing", 4, [&](const TCommandCall &) { ++Lower; }));
    Events.clear();
    Exchange(Command({"typing", OG(), "", "g"}));
    EXPECT_TRUE(WaitFor([&] { return Lower.load() == 1; }));
    Pump(200);
    EXPECT_TRUE(Events.isEmpty()) << Events.join('\n').toStdString();
}

TEST_F(UChatServer, ACentreAddsItsWordsAsRowsOfTheTable)
{
    std::mutex SeenLock;
    QStringList Seen;
    std::atomic<bool> OnMain{true};
    auto Handler = [&](const TCommandCall &ACall) {
        if (ACall.Parts.value(4) == "boom")
            throw std::runtime_error("centre failed");
        OnMain = OnMainThread();
        const QString Line = ACall.Connection.ReadLine();  // the row reads what follows its header
        ACall.Connection.WriteLine("TASKOK");              // and answers on the connection
        std::lock_guard<std::mutex> Guard(SeenLock);
        Seen << QStringList{ACall.Parts.at(0), ACall.FromGuid, ACall.FromName, ACall.Parts.at(4), Line}.join('|');
    };
    EXPECT_TRUE(Engine->AddCommand("TASKNEW", 5, Handler, true));
    EXPECT_FALSE(Engine->AddCommand("TASKNEW", 5, Handler)) << "added twice";
    EXPECT_FALSE(Engine->AddCommand("MSG", 4, Handler)) << "the engine's own word";
    EXPECT_FALSE(Engine->AddCommand("HELLO", 4, Handler));

    EXPECT_EQ(Exchange(Command({"TASKNEW", OG(), "", "", "t1"}) + "task body\r\n" + Command({"TASKNEW", OG(), "", ""}) +
                       Command({"TYPING", OG(), "", "marker"})),
              "TASKOK\r\n");
    ASSERT_TRUE(WaitFor([&] { return !Events.isEmpty(); }));
    {
        std::lock_guard<std::mutex> Guard(SeenLock);
        EXPECT_EQ(Seen, QStringList{"TASKNEW|" + OG() + "|There|t1|task body"});  // the short one dropped
    }
    EXPECT_FALSE(OnMain.load()) << "rows run on the connection's thread";

    // A failing row that streams ends its connection with a log line: the rest of its data is
    // not a command.
    {
        TClient Client(Engine->TcpPort());
        ASSERT_TRUE(Client.Connected());
        Client.Write(Command({"TASKNEW", OG(), "", "", "boom"}) + Command({"TYPING", OG(), "", "after"}));
        EXPECT_TRUE(Client.ClosedWithin(5000));
        EXPECT_TRUE(Logged("The TASKNEW command from There failed (centre failed); its connection was closed."));
    }

    // A failing row of its header alone had no effect, and the connection goes on.
    ASSERT_TRUE(Engine->AddCommand("TASKDONE", 5, Handler));
    Events.clear();
    Exchange(Command({"TASKDONE", OG(), "", "", "boom"}) + Command({"TYPING", OG(), "", "next"}));
    EXPECT_TRUE(WaitFor([&] { return Events.contains("Typing|next|" + OG() + "|There"); }));
    EXPECT_TRUE(Logged("A TASKDONE command from There had no effect: centre failed."));
}

// ---------------------------------------------------------------------------------------------
// Hostile connections

TEST_F(UChatServer, GarbageAndOverLongLinesEndTheConnectionWithoutHarm)
{
    // Random bytes with line ends and without TABs: none of it reads as a command.
    QRandomGenerator Random(20261214);
    QByteArray Garbage;
    for (int I = 0; I < 200000; ++I) {
        char C = char(Random.bounded(256));
        Garbage += C == '\t' ? ' ' : C;
        if (I % 97 == 0)
            Garbage += '\n';
    }
    Exchange(Garbage);
    Pump(200);
    EXPECT_TRUE(Log.isEmpty()) << Log.join('\n').toStdString();

    // A line over 16,384 bytes: logged once and the connection closed while the sender goes on.
    TClient Client(Engine->TcpPort());
    ASSERT_TRUE(Client.Connected());
    Client.Write(QByteArray(20000, 'A'));
    EXPECT_TRUE(Client.ClosedWithin(5000));
    Client.Write(QByteArray(20000, 'B') + "\n");
    const QString Dropped = "Dropped a command line longer than 16384 bytes from 127.0.0.1.";
    EXPECT_TRUE(Logged(Dropped));
    Pump(200);
    EXPECT_EQ(Log.count(Dropped), 1);
    EXPECT_TRUE(Events.isEmpty());
    EXPECT_TRUE(Messages.isEmpty());

    // The server is still there for the next sender.
    Exchange(Command({"TYPING", OG(), "", "after"}));
    EXPECT_TRUE(WaitFor([&] { return Events.size() == 1; }));
}

TEST_F(UChatServer, SlowOrSilentSenderIsCutOffAfterTheReadTimeout)
{
    // CommandReadMs is 1.5 s here: a whole line must arrive within that, however it trickles.
    const char *Cases[] = {"silent", "trickling", "AUTH line, no header"};
    for (const char *Case : Cases) {
        SCOPED_TRACE(Case);
        TClient Client(Engine->TcpPort());
        ASSERT_TRUE(Client.Connected());
        if (QByteArray(Case).startsWith("AUTH"))
            Client.Write(Command({"TYPING", OG(), "", "g"}).split('\n').first() + "\n");
        QElapsedTimer Clock;
        Clock.start();
        bool Closed = false;
        while (!Closed && Clock.elapsed() < 8000) {
            if (QByteArray(Case) == "trickling")
                Client.Write("x");
            Closed = Client.ClosedWithin(100);
        }
        EXPECT_TRUE(Closed);
        EXPECT_GE(Clock.elapsed(), 1000);
        EXPECT_LT(Clock.elapsed(), 6000);
    }
    EXPECT_TRUE(Events.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// SPEEDTEST

namespace {
QByteArray Be32(quint32 AValue)
{
    QByteArray Out(4, '\0');
    qToBigEndian(AValue, Out.data());
    return Out;
}
QByteArray Block(int ALength)
{
    return Be32(quint32(ALength)) + QByteArray(ALength, char(0x5A));
}
}  // namespace

TEST_F(UChatServer, SpeedTestCountsTheBlocksAfterTheFirst)
{
    // A fresh AUTH line for every connection: a used one is refused as a replay.
    auto Start = [this] { return Command({"SPEEDTEST", OG(), "", ""}); };
    const struct
    {
        const char *Name;
        QByteArray Stream;
        QString Counted;  // empty: no answer
    } Cases[] = {
        {"zero length first", Be32(0), ""},
        {"three blocks", Block(4096) + Block(4096) + Block(4096) + Be32(0), "8192"},
        {"one block", Block(100) + Be32(0), "0"},
        {"block over 4096 ends the loop", Block(4096) + Block(1) + Be32(4097) + Block(4096), "1"},
        {"negative length ends the loop", Block(10) + Block(20) + Be32(0xFFFFFFFF), "20"},
    };
    for (const auto &Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const QString Answer = QString::fromUtf8(Exchange(Start() + Case.Stream));
        if (Case.Counted.isEmpty()) {
            EXPECT_EQ(Answer, "");
            continue;
        }
        const QStringList Fields = Answer.trimmed().split('\t');
        ASSERT_EQ(Fields.size(), 3) << Answer.toStdString();
        EXPECT_EQ(Fields.at(0), "SPEEDOK");
        EXPECT_EQ(Fields.at(1), Case.Counted);
        bool Ok = false;
        EXPECT_GE(Fields.at(2).toLongLong(&Ok), 0);
        EXPECT_TRUE(Ok);
        EXPECT_TRUE(Answer.endsWith("\r\n"));
    }

    // A sender that stops in the middle gets no answer once the read time-out (1.5 s) passes.
    {
        TClient Client(Engine->TcpPort());
        ASSERT_TRUE(Client.Connected());
        Client.Write(Start() + Block(4096) + Block(4096).left(100));
        QByteArray Answer;
        EXPECT_TRUE(Client.ReadUntilClosed(Answer, 8000));
        EXPECT_TRUE(Answer.isEmpty());
    }

    // A sender that never stops gets its answer once the counting time (1 s here) or the byte
    // count (256 MiB) runs out, whichever comes first: a paced sender meets the time, a fast one
    // on loopback usually the count.
    for (const int PauseMs : {2, 0}) {
        SCOPED_TRACE(PauseMs);
        TClient Client(Engine->TcpPort());
        ASSERT_TRUE(Client.Connected());
        std::atomic<bool> Stop{false};
        const QByteArray Opening = Start();
        QElapsedTimer Clock;
        Clock.start();
        std::thread Writer([&] {
            Client.Write(Opening);
            const QByteArray One = Block(4096);
            while (!Stop.load() && Client.Write(One))
                if (PauseMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(PauseMs));
        });
        QByteArray Answer;
        Client.ReadUntilClosed(Answer, 60000);
        const qint64 Took = Clock.elapsed();
        Stop = true;
        Writer.join();
        const QStringList Fields = QString::fromUtf8(Answer).split("\r\n").first().split('\t');
        ASSERT_EQ(Fields.size(), 3) << Answer.left(200).toStdString();
        EXPECT_EQ(Fields.at(0), "SPEEDOK");
        const qint64 Counted = Fields.at(1).toLongLong();
        const qint64 Ms = Fields.at(2).toLongLong();
        EXPECT_GT(Counted, 0);
        EXPECT_TRUE(Ms >= 1000 || Counted > 268435456) << Counted << " bytes in " << Ms << " ms";
        EXPECT_LT(Ms, 6000);
        if (PauseMs > 0) {
            EXPECT_GE(Ms, 1000);
            EXPECT_LT(Took, 8000);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Discovery-fallback lines that do not parse

TEST_F(UChatServer, AMalformedHelloEndsTheConnectionUnanswered)
{
    // What follows it is not read as a command.
    TClient Client(Engine->TcpPort());
    ASSERT_TRUE(Client.Connected());
    Client.Write("HELLO\tsomething\r\n" + Command({"TYPING", OG(), "", "after"}));
    EXPECT_TRUE(Client.ClosedWithin(5000));
    Pump(200);
    EXPECT_TRUE(Log.isEmpty()) << Log.join('\n').toStdString();
    EXPECT_TRUE(Events.isEmpty());
    EXPECT_TRUE(Messages.isEmpty());
}
