/*
 * Pins down the exact tab-separated lines the chat engine puts on the wire. The first tests call
 * the pure helpers directly. The fixture tests let Engine, which is station A, send to B, capture
 * what arrives in Station, and check it through Other, which verifies the AUTH line and opens
 * sealed content as B would. Log and Stages show what the engine reported on the way, so a test
 * can also prove that a send was refused or skipped. The last tests drive a TCentreChannel over
 * the same engine, with and without an outbox table.
 */
#include "tests/net/CommandTestKit.h"

#include "net/UCentreChannel.h"
#include "net/UChecksum.h"
#include "net/UCompression.h"
#include "platform/sqldb.h"

#include <QFile>

#include <algorithm>
#include <stdexcept>

namespace {

// Expected fields are built with EncodeBase64Text itself, so the tests pin which fields travel as
// base64, not the encoding.
QString B64(const QString &AText)
{
    return EncodeBase64Text(AText);
}

// Only field 2 is emptied and its tab stays, so later fields keep their positions:
// "CMD\t{G}\tTmFtZQ==" has three fields and so has "CMD\t{G}\t", the last one now empty.
TEST(UChatWriters, SenderNameIsBlankedAndNothingElse)
{
    const QPair<QString, QString> Cases[] = {
        {"CMD\t{G}", "CMD\t{G}"},                         // two fields: unchanged
        {"CMD\t{G}\tTmFtZQ==\tgrp\tx", "CMD\t{G}\t\tgrp\tx"},
        {"CMD\t{G}\tTmFtZQ==", "CMD\t{G}\t"},
        {"CMD\t{G}\t\tgrp", "CMD\t{G}\t\tgrp"},           // already empty
        {"CMD\t{G}\tTmFtZQ==\t\t\t", "CMD\t{G}\t\t\t\t"},  // empty fields at the end stay
        {"", ""},
    };
    for (const auto &[Line, Want] : Cases)
        EXPECT_EQ(BlankSenderName(Line), Want) << Line.toStdString();
    // Four fields give three tabs. The empty one at the end still counts, so it shows as a closing
    // tab.
    EXPECT_EQ(JoinTabFields({"a", "", "b", ""}), "a\t\tb\t");
    EXPECT_EQ(JoinTabFields({}), "");
}

TEST(UChatWriters, TailValuesAreFoundFromFieldEightOn)
{
    // Indexes 4 and 7 hold decoys. In a MSG line those are the message id and the sealed payload,
    // and text there that looks like "crc=" must not be taken for a tail value. The search starts
    // at index 8, so index 9 answers for "crc".
    const QStringList Fields{"MSG", "{G}", "", "grp", "crc=EARLY", "r", "0", "crc=7", "ts=12", "crc=AB12", "crc=LATER",
                             "og={O}", "on=a=b"};
    EXPECT_EQ(TailValue(Fields, "crc"), "AB12");  // index 7 and before do not count; the first wins
    EXPECT_EQ(TailValue(Fields, "ts"), "12");
    // The value runs from the first "=" to the end of the field. A base64 value with "=" padding,
    // as "on" carries, depends on this.
    EXPECT_EQ(TailValue(Fields, "on"), "a=b");
    EXPECT_EQ(TailValue(Fields, "CRC"), "");      // case counts
    EXPECT_EQ(TailValue(Fields, "cr"), "");       // the whole key, then "="
    EXPECT_EQ(TailValue(Fields, "sha"), "");
    // Cutting to eight fields leaves indexes 0 to 7, so there is no tail, and neither decoy is
    // found.
    EXPECT_EQ(TailValue(Fields.mid(0, 8), "crc"), "");
}

TEST(UChatWriters, PayloadTextsAreExact)
{
    // The prefix ends in a line break, which parts it from the new text in an edit. An empty group
    // keeps both its bars, so the parts stay countable.
    EXPECT_EQ(PayloadPrefix("EDIT", "Gruppe Ä", "ab12"), QStringLiteral("EDIT|Gruppe Ä|ab12\n"));
    EXPECT_EQ(PayloadPrefix("DELETE", "", "x"), QStringLiteral("DELETE||x\n"));
    // The size is above the 32-bit range, so a narrowing to int anywhere would change the text.
    // The hex checksum is put into lower case, while the base64 after it keeps its case, and the
    // bars inside the first argument pass unchanged.
    EXPECT_EQ(File2SignedBytes("KLV2|a|b|1|n", "id9", 5000000000LL, "ABCdef", "d3JhcA=="),
              QByteArray("FILE2|KLV2|a|b|1|n|id9|5000000000|abcdef|d3JhcA=="));

    // A tab would split a plain field in two and a line break would end the command line early.
    // Empty fields, an empty list and text outside ASCII are all fine.
    const QPair<QStringList, bool> Cases[] = {
        {{}, true},
        {{"", "Gruppe Ä ✓", "0123abcd"}, true},
        {{"ok", "a\tb"}, false},
        {{"a\rb"}, false},
        {{"ab\n"}, false},
    };
    for (const auto &[Fields, Ok] : Cases)
        EXPECT_EQ(PlainFieldsOk(Fields), Ok) << Fields.join('|').toStdString();
}

class UChatWritersTest : public TCommandFixture
{
protected:
    void SetUp() override
    {
        TCommandFixture::SetUp();
        Engine->OnStageChanged = [this](TWorkStage AStage) { Stages << AStage; };
    }
    // Dropping the clock source here keeps a time frozen by one test out of the next, even when an
    // ASSERT has left the test early.
    void TearDown() override
    {
        SetUtcNowSource({});
        TCommandFixture::TearDown();
    }

    // The one command that arrived, checked as B checks it: its AUTH line is A's.
    TCapturedCommand TakeOne()
    {
        // These are EXPECTs because ASSERT needs a function returning void. If nothing arrived, an
        // empty command is returned, and the callers' ASSERT on the field count stops them before
        // they index into it.
        EXPECT_TRUE(Station.WaitForCount(1));
        const QList<TCapturedCommand> Items = Station.Items();
        EXPECT_EQ(Items.size(), 1);
        if (Items.isEmpty())
            return {};
        ExpectSignedByA(Items.first());
        return Items.first();
    }
    // Checks the AUTH line against the header exactly as it arrived, with A as the expected
    // sender; Why carries the reason for a refusal into the test output.
    void ExpectSignedByA(const TCapturedCommand &AItem)
    {
        QString Why;
        EXPECT_TRUE(Other->CheckAuth(AItem.Auth, AItem.Header, A(), Why)) << Why.toStdString();
    }
    // For sealed content inside a header field, which travels as base64. The data that follows a
    // FILE line is raw and goes straight to OpenBytesAtB.
    QByteArray OpenAtB(const QString &ABase64)
    {
        QByteArray Sealed;
        EXPECT_TRUE(DecodeBase64Bytes(ABase64, Sealed));
        return OpenBytesAtB(Sealed);
    }
    QByteArray OpenBytesAtB(const QByteArray &ASealed)
    {
        bool Ok = false;
        QString Why;
        const QByteArray Content = Other->OpenFromPeerWhy(A(), ASealed, Ok, Why);
        EXPECT_TRUE(Ok) << Why.toStdString();
        return Content;
    }
    // The QFile closes when the function returns, so the bytes are written out before the caller
    // hands the path to the engine.
    QString WriteFile(const QString &AName, const QByteArray &ABytes)
    {
        const QString Path = FStores.filePath(AName);
        QFile File(Path);
        EXPECT_TRUE(File.open(QIODevice::WriteOnly));
        File.write(ABytes);
        return Path;
    }

    // Filled by the hook from SetUp in the order the engine reports. A test that sends several
    // times clears it to look at one send alone.
    QList<TWorkStage> Stages;
    const QString Group = QStringLiteral("Über-Gruppe ✓");  // plain UTF-8 where the field is plain
};

TEST_F(UChatWritersTest, ShortTextGoesUncompressedWithTheCrcOfItsBytes)
{
    // The clock is frozen so that the "ts=" field can be compared exactly.
    const qint64 Now = UtcNowMs();
    SetUtcNowSource([Now] { return Now; });
    Engine->SendText({B()}, Group, "m1", "r0", "abc");
    const TCapturedCommand Item = TakeOne();
    const QStringList F = Item.Fields();
    ASSERT_EQ(F.size(), 10);  // eight fields and two tail fields
    // Field 2, the one BlankSenderName empties, arrives empty. The "0" in field 6 says that the
    // payload is not compressed.
    EXPECT_EQ(F.mid(0, 7), QStringList({"MSG", A(), "", Group, "m1", "r0", "0"}));
    EXPECT_EQ(F[8], "crc=352441C2");  // the standard CRC-32 of "abc"
    EXPECT_EQ(F[9], "ts=" + QString::number(Now));
    EXPECT_EQ(OpenAtB(F[7]), QByteArray("abc"));
    // wsCompressing is reported although this text ends up uncompressed: the stage comes before it
    // is known whether compression is used.
    EXPECT_EQ(Stages, QList<TWorkStage>({wsCompressing, wsChecksum, wsEncrypting, wsSending, wsIdle}));
    EXPECT_TRUE(Log.isEmpty()) << Log.join('\n').toStdString();
}

TEST_F(UChatWritersTest, LongTextIsCompressedAndARelayedOneNamesItsAuthor)
{
    // The sentence has 42 characters, so this is 4200 bytes of pure repetition, sure to shrink.
    const QString Text = QString("Wiederholung ist die Mutter der Weisheit. ").repeated(100);
    // The last two arguments become the extra tail fields after "ts": the GUID goes plain in
    // "og=", the name as base64 in "on=". Without them, as in the test above, the line ends after
    // ten fields.
    Engine->SendText({B()}, Group, "m2", "", Text, true, "{AUTHOR}", "Autorin Ö");
    const QStringList F = TakeOne().Fields();
    ASSERT_EQ(F.size(), 12);
    EXPECT_EQ(F[5], "");
    EXPECT_EQ(F[6], "1");
    EXPECT_TRUE(F[8].startsWith("crc=") && F[9].startsWith("ts="));
    EXPECT_EQ(F[10], "og={AUTHOR}");
    EXPECT_EQ(F[11], "on=" + B64("Autorin Ö"));
    EXPECT_EQ(TailValue(F, "crc"), Crc32Hex(Text.toUtf8()));  // of the text, not the compressed form
    const QByteArray Payload = OpenAtB(F[7]);
    // OpenAtB has already removed the sealing, so this compares the compressed content itself with
    // the text.
    EXPECT_LT(Payload.size(), Text.toUtf8().size());
    EXPECT_EQ(ZDecompress(Payload), Text.toUtf8());
}

TEST_F(UChatWritersTest, FilesAreCompressedUnlessTheirTypeIsCompressedAlready)
{
    // These 5000 bytes would shrink very well, so a flag of "0" can only come from the file's
    // name. "Photo.JPG" shows that the case of the extension does not matter.
    const QByteArray Bytes = QByteArray("0123456789").repeated(500);
    struct TCase
    {
        QString Name;
        QString Flag;
    };
    const TCase Cases[] = {{"archive.zip", "0"}, {"Photo.JPG", "0"}, {"notes.txt", "1"}};
    int Seen = 0;
    for (const TCase &Case : Cases) {
        Stages.clear();
        Engine->SendFile({B()}, Group, "f-" + Case.Name, WriteFile(Case.Name, Bytes));
        // Captured commands pile up over the loop, so the wait is for the running total; only then
        // is the last item the one sent in this round.
        ASSERT_TRUE(Station.WaitForCount(++Seen)) << Case.Name.toStdString();
        const TCapturedCommand Item = Station.Items().last();
        ExpectSignedByA(Item);
        const QStringList F = Item.Fields();
        ASSERT_EQ(F.size(), 10) << Case.Name.toStdString();
        // The file name is sent without its directory and as base64, so the sender's path does not
        // appear.
        EXPECT_EQ(F.mid(0, 7), QStringList({"FILE", A(), "", Group, "f-" + Case.Name, B64(Case.Name), Case.Flag}));
        // The size is that of the sealed bytes that follow the line, whereas the checksum below is
        // that of the original file before compression and sealing.
        EXPECT_EQ(F[7], QString::number(Item.Data.size()));
        EXPECT_EQ(TailValue(F, "crc"), Crc32Hex(Bytes));
        const QByteArray Payload = OpenBytesAtB(Item.Data);
        EXPECT_EQ(Case.Flag == "1" ? ZDecompress(Payload) : Payload, Bytes) << Case.Name.toStdString();
        // A type that is compressed already is not even tried.
        EXPECT_EQ(Stages.contains(wsCompressing), Case.Flag == "1") << Case.Name.toStdString();
        EXPECT_EQ(Stages.last(), wsIdle);
    }

    // An unreadable file is the caller's error, raised before any stage.
    Stages.clear();
    EXPECT_THROW(Engine->SendFile({B()}, Group, "f-none", FStores.filePath("missing.txt")), std::exception);
    EXPECT_TRUE(Stages.isEmpty());
}

TEST_F(UChatWritersTest, EditAndDeleteSealTheirPrefix)
{
    Engine->SendEdit({B()}, Group, "m7", "neuer Text");
    Engine->SendDelete({B()}, Group, "m8");
    // Both commands are awaited first and then looked up by word, so the test does not depend on
    // which arrives first.
    ASSERT_TRUE(Station.WaitForCount(2));
    const QStringList Edit = Station.ItemWithWord("EDIT").Fields();
    const QStringList Delete = Station.ItemWithWord("DELETE").Fields();
    ExpectSignedByA(Station.ItemWithWord("EDIT"));
    ExpectSignedByA(Station.ItemWithWord("DELETE"));
    ASSERT_EQ(Edit.size(), 6);
    ASSERT_EQ(Delete.size(), 6);
    EXPECT_EQ(Edit.mid(0, 5), QStringList({"EDIT", A(), "", Group, "m7"}));
    EXPECT_EQ(Delete.mid(0, 5), QStringList({"DELETE", A(), "", Group, "m8"}));
    // The sealed text repeats the word, group and id of the plain header, which ties the content
    // to the line it came with. A delete has nothing to add, so its sealed text is the prefix
    // alone.
    EXPECT_EQ(QString::fromUtf8(OpenAtB(Edit[5])), "EDIT|" + Group + "|m7\nneuer Text");
    EXPECT_EQ(QString::fromUtf8(OpenAtB(Delete[5])), "DELETE|" + Group + "|m8\n");
    EXPECT_TRUE(Stages.isEmpty());
}

TEST_F(UChatWritersTest, OneLineWritersPutTheirFieldsInOrder)
{
    // A tab like this makes the plain-field writers refuse to send, as
    // PlainFieldsWithTabsOrLineBreaksAreNotSent shows.
    const QString Tabbed = QStringLiteral("mit\tTab");  // harmless where the group travels as base64
    struct TCase
    {
        QString Word;
        std::function<void()> Send;
        QStringList Fields;  // from field 3 on
    };
    const TCase Cases[] = {
        {"REACT", [&] { Engine->SendReact({B()}, Group, "m1", "👍"); }, {Group, "m1", B64("👍")}},
        {"READ", [&] { Engine->SendRead({B()}, Group, "m9"); }, {Group, "m9"}},
        {"TYPING", [&] { Engine->SendTyping({B()}, Group); }, {Group}},
        {"GROUPNEW", [&] { Engine->SendGroupNew({B()}, Tabbed); }, {B64(Tabbed)}},
        {"GROUPADDMEMBER", [&] { Engine->SendGroupAddMember({B()}, Group, "{M}", "Mitglied"); },
         {B64(Group), "{M}", B64("Mitglied")}},
        {"GROUPREMOVEMEMBER", [&] { Engine->SendGroupRemoveMember({B()}, Group, "{M}"); }, {B64(Group), "{M}"}},
        {"GROUPRENAME", [&] { Engine->SendGroupRename({B()}, Group, "Neu"); }, {B64(Group), B64("Neu")}},
        {"GROUPDELETE", [&] { Engine->SendGroupDelete({B()}, Group); }, {B64(Group)}},
        {"GROUPREQUEST", [&] { Engine->SendGroupRequest({B()}, Group); }, {B64(Group)}},
        {"HISTREQUEST", [&] { Engine->SendGroupHistoryRequest({B()}, Group); }, {B64(Group)}},
        {"COLOCATE", [&] { Engine->SendColocate({B()}, "coloc-7"); }, {"", "coloc-7"}},
        {"TIMESYNC", [&] { Engine->SendTimeSync({B()}, "W. Europe Standard Time"); }, {"", "W. Europe Standard Time"}},
        {"STATIONS", [&] { Engine->SendStationList({B()}, {" 10.0.0.5 ", "", "10.0.0.6"}); },
         {"", B64("10.0.0.5,10.0.0.6")}},
    };
    for (const TCase &Case : Cases)
        Case.Send();
    ASSERT_TRUE(Station.WaitForCount(qsizetype(std::size(Cases))));
    for (const TCase &Case : Cases) {
        const TCapturedCommand Item = Station.ItemWithWord(Case.Word);
        ExpectSignedByA(Item);
        // The three leading fields are the same for each of these words, so the table lists only
        // what follows them.
        EXPECT_EQ(Item.Fields(), QStringList({Case.Word, A(), ""}) + Case.Fields) << Case.Word.toStdString();
    }
    EXPECT_TRUE(Log.isEmpty()) << Log.join('\n').toStdString();
    EXPECT_TRUE(Stages.isEmpty());
}

TEST_F(UChatWritersTest, UnknownTargetsAreSkippedAndKeylessOnesLogged)
{
    TPeerInfo Keyless;  // in the peer table, but no identity key known for it
    Keyless.Guid = NewStationGuid();
    Keyless.Name = QStringLiteral("Keyless");
    Keyless.IP = QStringLiteral("127.0.0.1");
    // Sharing the capture station's port means that whatever is sent to this peer is counted along
    // with B's commands.
    Keyless.Port = Station.Port();
    TChatEngineTest::PutPeer(*Engine, Keyless);
    // One GUID the engine has never seen, one peer without a key, and B, which can receive
    // everything.
    const QStringList Targets{NewStationGuid(), Keyless.Guid, B()};

    const QString Path = WriteFile("a.txt", "file");
    Engine->SendText(Targets, Group, "m1", "", "text");
    Engine->SendFile(Targets, Group, "m2", Path);
    Engine->SendEdit(Targets, Group, "m3", "new");
    Engine->SendDelete(Targets, Group, "m4");
    Engine->SendTyping(Targets, Group);  // unsealed: goes to every known target
    // The four sealed commands reach B alone, and TYPING reaches both B and Keyless, which makes 4
    // + 2 = 6.
    ASSERT_TRUE(Station.WaitForCount(6));
    // Leaves time for a seventh command to show up, should one have been sent wrongly.
    Pump(200);
    QStringList Words;
    for (const TCapturedCommand &Item : Station.Items())
        Words << Item.Fields().value(0);
    // Sorted because commands to different destinations may arrive in any order.
    Words.sort();
    EXPECT_EQ(Words, QStringList({"DELETE", "EDIT", "FILE", "MSG", "TYPING", "TYPING"}));
    // One line for each sealed command, all about Keyless. The unknown GUID is passed over without
    // a word in the log.
    EXPECT_EQ(Log, QStringList({"Could not send to Keyless: no identity key known for that station yet.",
                                "Could not send file to Keyless: no identity key known for that station yet.",
                                "Could not send edit to Keyless: no identity key known for that station yet.",
                                "Could not send delete to Keyless: no identity key known for that station yet."}));
}

TEST_F(UChatWritersTest, PlainFieldsWithTabsOrLineBreaksAreNotSent)
{
    const QString Path = WriteFile("b.txt", "file");
    // Each entry spoils exactly one plain field with a tab, CR or LF and leaves the others valid,
    // so each refusal has a single cause. In the two group-member commands it is the member's
    // GUID, since their group travels as base64.
    const std::function<void()> Refused[] = {
        [&] { Engine->SendText({B()}, "a\tb", "m1", "", "text"); },
        [&] { Engine->SendText({B()}, Group, "m1\r\n", "", "text"); },
        [&] { Engine->SendText({B()}, Group, "m1", "r\t", "text"); },
        [&] { Engine->SendText({B()}, Group, "m1", "", "text", true, "{O}\tx", "Name"); },
        [&] { Engine->SendFile({B()}, "a\nb", "m2", Path); },
        [&] { Engine->SendEdit({B()}, "a\tb", "m3", "new"); },
        [&] { Engine->SendDelete({B()}, Group, "m\t4"); },
        [&] { Engine->SendReact({B()}, "a\tb", "m5", "x"); },
        [&] { Engine->SendRead({B()}, Group, "m\n6"); },
        [&] { Engine->SendTyping({B()}, "a\rb"); },
        [&] { Engine->SendGroupAddMember({B()}, Group, "{M}\t", "Name"); },
        [&] { Engine->SendGroupRemoveMember({B()}, Group, "{M}\n"); },
        [&] { Engine->SendColocate({B()}, "c\t1"); },
        [&] { Engine->SendTimeSync({B()}, "Zone\r\n"); },
    };
    for (const auto &Send : Refused)
        Send();
    // One log line per entry: a refusal is reported once, and no entry is dropped silently.
    EXPECT_EQ(LinesStartingWith("Not sent: "), int(std::size(Refused)));
    EXPECT_TRUE(Stages.isEmpty());

    // One destination's items leave in the order queued: when this arrives alone, none of the
    // above was queued.
    Engine->SendTyping({B()}, Group);
    ASSERT_TRUE(Station.WaitForCount(1));
    Pump(200);
    ASSERT_EQ(Station.Count(), 1);
    EXPECT_EQ(Station.Items().first().Fields().value(0), "TYPING");
}

TEST_F(UChatWritersTest, StationListKeepsWithinTheLineLimit)
{
    QStringList Addresses;
    // The second and third numbers together give back I, so no address repeats: 251 gives
    // 10.1.1.151. At ten characters or more each, plus commas, 2000 of them exceed the line limit
    // even before base64 adds a third.
    for (int I = 0; I < 2000; ++I)
        Addresses << QString("10.%1.%2.%3").arg(I / 250).arg(I % 250).arg(100 + I % 100);
    Engine->SendStationList({B()}, Addresses);
    const TCapturedCommand Item = TakeOne();  // the receiver's own 16,384-byte line limit let it in
    const QStringList F = Item.Fields();
    ASSERT_EQ(F.size(), 5);
    QString Joined;
    ASSERT_TRUE(DecodeBase64Text(F[4], Joined));
    const QStringList Sent = Joined.split(',');
    // Guards against a list cut far too short, which would still pass as "the first ones, in
    // order".
    ASSERT_GT(Sent.size(), 100);
    ASSERT_LT(Sent.size(), Addresses.size());
    EXPECT_EQ(Sent, Addresses.mid(0, Sent.size()));  // the first ones, in order
    EXPECT_LE(Item.Header.toUtf8().size(), TPeerConnection::DefaultLineLimit);
    // One address more would not have fitted.
    const QString OneMore = JoinTabFields({"STATIONS", A(), "", "", B64(Joined + "," + Addresses[Sent.size()])});
    EXPECT_GT(OneMore.toUtf8().size(), TPeerConnection::DefaultLineLimit);
    // The log must name exactly the rest: had 900 been sent, it would say 1100 of 2000.
    EXPECT_EQ(Log, QStringList(QString("Station list: %1 of 2000 addresses left out - they do not fit in one "
                                       "command line.")
                                   .arg(2000 - Sent.size())));
}

}  // namespace

// A centre's acknowledgement leaves only when the handler that gave it returned: one that threw
// has not stored what the acknowledgement would confirm, and its sender must send it again.
TEST_F(UChatWritersTest, ACentresAcknowledgementLeavesOnlyWhenItsHandlerReturns)
{
    TSqlDb Db;
    Db.OpenMemory();
    Db.Exec("CREATE TABLE TestOutbox (Mid TEXT PRIMARY KEY, ToGuid TEXT, Cmd TEXT, Json TEXT, LastTry TEXT)");
    QObject Centre;
    // The last two arguments name the outbox table created above and the word that
    // acknowledgements go out under, which Acks counts below.
    TCentreChannel Channel(Engine.get(), Db, &Centre, "TestOutbox", "TESTACK");
    // The acknowledgement is given before the throw, so it has to be held back and then discarded.
    // The exception itself must still reach the caller.
    EXPECT_THROW(Channel.RunAcknowledging([&] {
        Channel.SendAck(B(), "refused-mid");
        throw std::runtime_error("the store failed");
    }),
                 std::runtime_error);
    // A condition that is never true makes WaitFor use up its whole time, which is how these tests
    // show that nothing arrives.
    WaitFor([] { return false; }, 500);  // a line given here would leave on a connection of its own
    Channel.RunAcknowledging([&] { Channel.SendAck(B(), "stored-mid"); });
    const auto Acks = [this] {
        int Count = 0;
        for (const TCapturedCommand &Item : Station.Items())
            Count += Item.Fields().value(0) == "TESTACK";
        return Count;
    };
    ASSERT_TRUE(WaitFor([&] { return Acks() >= 1; }, 10000));
    WaitFor([] { return false; }, 1000);  // nothing more comes
    EXPECT_EQ(Acks(), 1);
    Channel.Close();
}

// A backlog larger than one connection carries is sealed on several threads at once and still
// leaves in the order it was stored, every header behind its own AUTH line, each connection
// carrying a run of the rows that follow one another.
TEST_F(UChatWritersTest, ACentresBacklogSealedOnSeveralThreadsLeavesInItsOrder)
{
    // Guards Connections, which the reader's handler fills while the test thread counts.
    QMutex Lock;
    QList<QList<TCapturedCommand>> Connections;
    // The first AUTH line and header are already read when the handler is called; it reads further
    // pairs until an empty line marks the end. A connection is added to the list only once it is
    // finished, so Arrived does not count lines of one still open.
    TCaptureStation Reader([&](TPeerConnection &AConnection, const QString &AAuth, const QString &AHeader) {
        QList<TCapturedCommand> Lines{{AAuth, AHeader, {}}};
        for (;;) {
            TCapturedCommand Next;
            Next.Auth = AConnection.ReadLine();
            if (Next.Auth.isEmpty())
                break;  // the batch closed its connection
            Next.Header = AConnection.ReadLine();
            Lines << Next;
        }
        QMutexLocker Guard(&Lock);
        Connections << Lines;
    });
    ASSERT_TRUE(Reader.Listening());
    // Points B at Reader instead of the fixture's Station, so that whole connections can be
    // recorded and not just single commands.
    Introduce(*Engine, B(), Reader.Port(), QStringLiteral("There"));
    const auto Arrived = [&] {
        QMutexLocker Guard(&Lock);
        qsizetype Count = 0;
        for (const QList<TCapturedCommand> &Lines : std::as_const(Connections))
            Count += Lines.size();
        return Count;
    };

    TSqlDb Db;
    Db.OpenMemory();
    Db.Exec("CREATE TABLE TestOutbox (Mid TEXT PRIMARY KEY, ToGuid TEXT, Cmd TEXT, Json TEXT, LastTry TEXT)");
    QObject Centre;
    TCentreChannel Channel(Engine.get(), Db, &Centre, "TestOutbox", "TESTACK");
    // Two full batches and a part of a third, hence the three connections expected below.
    constexpr int Rows = 2 * TCentreChannel::BatchLines + 50;
    for (int I = 0; I < Rows; ++I) {
        TJsonValue O = TJsonValue::Object();
        // The row number travels inside the sealed JSON, so the order can be read back from the
        // opened content.
        O.Add("n", TJsonValue::Number(I));
        qint64 Length = 0;
        ASSERT_TRUE(Channel.QueueMessage(B(), "TESTWORD", O, Length));
    }
    ASSERT_TRUE(WaitFor([&] { return Arrived() >= Rows; }, 60000)) << Arrived();
    WaitFor([] { return false; }, 300);  // nothing more comes
    Channel.Close();

    // Copied under the lock so that the slow checks run without holding it.
    QList<QList<TCapturedCommand>> Got;
    {
        QMutexLocker Guard(&Lock);
        Got = Connections;
    }
    EXPECT_EQ(Got.size(), 3);  // BatchLines to a connection
    QList<QList<int>> Runs;
    for (const QList<TCapturedCommand> &Lines : std::as_const(Got)) {
        QList<int> Run;
        for (const TCapturedCommand &Item : Lines) {
            ExpectSignedByA(Item);
            ASSERT_EQ(Item.Fields().value(0), "TESTWORD");
            TJsonValue O;
            ASSERT_TRUE(ReadJson(QString::fromUtf8(OpenAtB(Item.Fields().value(4))), O));
            int N = -1;
            ASSERT_TRUE(O.Find("n") && O.Find("n")->ToInt(N));
            Run << N;
        }
        Runs << Run;
    }
    // Connections may finish in any order, so the runs are sorted, which compares them by their
    // first number. The order inside a run is left as it arrived. With a BatchLines of 100 the
    // runs would start at 0, 100 and 200, and joined they count up without a gap only if each run
    // is itself consecutive.
    std::sort(Runs.begin(), Runs.end());
    QList<int> All;
    for (const QList<int> &Run : std::as_const(Runs))
        All += Run;
    ASSERT_EQ(All.size(), Rows);
    for (int I = 0; I < Rows; ++I)
        ASSERT_EQ(All.at(I), I) << "out of order at " << I;
}

// A channel without an outbox, for words sent and forgotten: a line leaves at once as the
// centre's word, the own GUID, two empty fields and the sealed JSON; nothing is ever queued,
// resent or acknowledged through it.
TEST_F(UChatWritersTest, AChannelWithoutAnOutboxSendsAtOnceAndKeepsNothing)
{
    QObject Centre;
    TCentreChannel Channel(Engine.get(), &Centre);
    ASSERT_TRUE(Channel.SendLine(B(), "TESTWORD", "{\"n\":1}"));
    const TCapturedCommand Item = TakeOne();
    const QStringList F = Item.Fields();
    ASSERT_EQ(F.size(), 5);
    EXPECT_EQ(F.mid(0, 4), (QStringList{"TESTWORD", A(), "", ""}));
    EXPECT_EQ(OpenAtB(F[4]), QByteArray("{\"n\":1}"));

    EXPECT_FALSE(Channel.SendLine("{00000000-0000-4000-8000-0000000000FF}", "TESTWORD", "{}"));  // no such station
    // Without an outbox there is nowhere to keep a row, so queueing must report failure and not
    // fall back to sending at once.
    qint64 Length = -1;
    EXPECT_FALSE(Channel.QueueMessage(B(), "TESTWORD", TJsonValue::Object(), Length));
    // These outbox calls must be harmless here: they neither send nor store, and TakeAck finds
    // nothing to confirm.
    Channel.PeerAppeared(B());
    Channel.ResendDue(0);
    QString Cmd, Json;
    EXPECT_FALSE(Channel.TakeAck(B(), "mid", Cmd, Json));
    EXPECT_EQ(Channel.OutboxCount(), 0);
    WaitFor([] { return false; }, 300);  // nothing more comes
    // Still just the line from the first SendLine, so none of the calls since then has sent
    // anything to B.
    EXPECT_EQ(Station.Items().size(), 1);
    Channel.Close();
    // After Close even B, reached a moment ago, is refused.
    EXPECT_FALSE(Channel.SendLine(B(), "TESTWORD", "{}"));
}
