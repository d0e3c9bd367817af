// Groups between real stations (kelvor-station processes in lab hosts): a group and its members
// reach every station, only the stored owner changes a station's copy, leaving is written into
// the group, names that would read as rooms or that another group has are refused on both sides,
// and a late member gets the day's messages once, under their authors.

#include "tests/support/ConversationStationsFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StationsFixture.h"
#include "tests/support/WaitFor.h"

#include <QFile>
#include <QJsonArray>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// Pads N in decimal to twelve digits, so GroupGuid(31) ends in 000000000031. Within a test
// ascending numbers give ascending GUIDs, which the expected member lists such as {A, B} depend
// on, since the station returns them sorted.
QString GroupGuid(int N)
{
    return QString("{C0C0A000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

// These three reasons are compared whole as an operator's warning, and also appended to the log
// lines expected when another station's command is ignored. One changed word therefore fails both
// kinds of check.
const QString TooLong = "A group name can be at most 25 characters.";
const QString RoomLike = "A group name cannot begin with \"#\": other stations would take it for a room.";
const QString WithControl = "A group name cannot hold control characters such as tabs or line breaks.";

// Helpers that turn station commands into comparable values. The tests share one pattern: take a
// station's EventCount first, run the command, then wait for events from that count on, so an
// event that comes before the wait begins is still found and an older one is not taken for it.
class GroupStations : public ConversationStations
{
protected:
    // Runs a group operation; its step ("done", "quiet", "info", "warning") and what to show.
    static QString Op(TStationProcess &AStation, const QString &ACommand, QString *AText = nullptr,
                      QString *AGroup = nullptr)
    {
        QJsonObject Reply;
        // "failed" is none of the steps the tests expect, so an unanswered command fails the
        // comparison at the call. AText and AGroup are then left as they were, possibly holding an
        // earlier answer.
        if (!Run(AStation, ACommand, "groupOp", &Reply))
            return "failed";
        if (AText)
            *AText = Reply.value("text").toString();
        if (AGroup)
            *AGroup = Reply.value("group").toString();
        return Reply.value("step").toString();
    }

    // The stored groups, by name.
    static QHash<QString, QJsonObject> Groups(TStationProcess &AStation)
    {
        QJsonObject Reply;
        // Keyed by name, so looking up a group that is not there yields an empty object. Its owner
        // is then an empty string and its member list is empty, which fails the comparisons with
        // real GUIDs.
        QHash<QString, QJsonObject> Found;
        if (Run(AStation, "groups", "groups", &Reply))
            for (const QJsonValue &Group : Reply.value("groups").toArray())
                Found.insert(Group.toObject().value("name").toString(), Group.toObject());
        return Found;
    }

    static QStringList Members(const QJsonObject &AGroup)
    {
        QStringList Guids;
        for (const QJsonValue &Member : AGroup.value("members").toArray())
            Guids << Member.toObject().value("guid").toString();
        return Guids;  // sorted by the station
    }

    static QStringList SortedNames(const QHash<QString, QJsonObject> &AGroups)
    {
        // QHash gives its keys in no fixed order, so they are sorted before comparing. The sort
        // goes by character code, capitals before small letters: "Ops", "Padded", "Two", then the
        // name made of x's.
        QStringList Names = AGroups.keys();
        Names.sort();
        return Names;
    }

    // A received command's event about the group (or from the station, for "from").
    static TStationProcess::TPredicate EventOf(const char *AEvent, const QString &AField, const QString &AValue)
    {
        // The field and value are captured as copies, so the predicate may outlive the temporaries
        // passed in. AEvent is kept only as a pointer, so pass a string literal or something that
        // lives as long as the predicate.
        return [AEvent, AField, AValue](const QJsonObject &E) {
            return IsEvent(E, AEvent) && E.value(AField).toString() == AValue;
        };
    }

    // Answers the question about today's messages of a group this station was added to.
    static bool AnswerHistoryQuestion(TStationProcess &AStation, const QString &AGroup, bool AYes, int AFrom)
    {
        // AFrom must be a count taken before the step that adds the station. The question reads
        // the same each time for one group, so an older count could find a question that was
        // already answered.
        QJsonObject Question;
        const QString Text =
            "You have been added to group \"" + AGroup + "\". Download today's messages for this group?";
        if (!AStation.WaitFor(
                [Text](const QJsonObject &E) {
                    // Comparing the whole text ties the answer to this group, so a question about
                    // another group is passed over.
                    return IsEvent(E, "question") && E["kind"] == "groupHistory" && E["text"] == Text;
                },
                10000, &Question, AFrom)) {
            ADD_FAILURE() << "no question about " << AGroup.toStdString();
            return false;
        }
        // The answer names the question by the id in its event. With id 4 and AYes false the
        // command becomes "answer 4 no".
        return Run(AStation, QString("answer %1 %2").arg(Question.value("id").toInt()).arg(AYes ? "yes" : "no"),
                   "answered");
    }

    // The stored rows of a conversation whose body is ABody.
    static int RowsWithBody(TStationProcess &AStation, const QString &AKey, const QString &ABody)
    {
        // The rows are held in a local so that begin and end belong to the same container; calling
        // History twice would give iterators of two different ones.
        const auto Rows = History(AStation, AKey);
        return int(std::count_if(Rows.begin(), Rows.end(),
                                 [&ABody](const QJsonObject &ARow) { return ARow.value("body").toString() == ABody; }));
    }

    static int CountEvents(const TStationProcess &AStation, const TStationProcess::TPredicate &APred, int AFrom)
    {
        // Counts only what has been received so far and does not wait. The start is clamped to the
        // list's size, so a count beyond the end gives 0 instead of an iterator past it.
        const QList<QJsonObject> &Events = AStation.Events();
        return int(std::count_if(Events.begin() + std::min<qsizetype>(AFrom, Events.size()), Events.end(), APred));
    }
};

}  // namespace

// One group's life from creation to deletion. Each stage starts from the membership the previous
// one left, so {A} becomes {A, B}, {A}, {A, B} again and then nothing; a stage cannot be moved or
// dropped without changing the later expectations.
TEST_F(GroupStations, AGroupReachesEveryoneAndOnlyItsOwnerChangesIt)
{
    NEW_LAB_OR_SKIP(3);
    const QString A = GroupGuid(31), B = GroupGuid(32), C = GroupGuid(33);
    const auto Stations = StartNamedStations({"anna", "bert", "carl"}, {A, B, C});
    ASSERT_EQ(Stations.size(), 3u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1], &Carl = *Stations[2];

    // Created: every station keeps it under its owner, with the owner as the first member.
    int FromB = Bert.EventCount(), FromC = Carl.EventCount();
    ASSERT_EQ(Op(Anna, "new-group Ops"), "done");
    ASSERT_TRUE(Bert.WaitFor(EventOf("groupNew", "group", "Ops"), 10000, nullptr, FromB));
    ASSERT_TRUE(Carl.WaitFor(EventOf("groupNew", "group", "Ops"), 10000, nullptr, FromC));
    for (TStationProcess *Station : {&Anna, &Bert, &Carl}) {
        const QJsonObject Ops = Groups(*Station).value("Ops");
        EXPECT_EQ(Ops.value("ownerGuid").toString(), A) << Station->Label().toStdString();
        EXPECT_EQ(Ops.value("ownerName").toString(), "Anna");
        EXPECT_EQ(Members(Ops), QStringList({A}));
    }
    // The groupNew event has already been seen, so a short wait is enough for the log line that
    // goes with it.
    EXPECT_TRUE(Bert.WaitFor(LogContains("New group available: \"Ops\" (created by Anna)"), 1000, nullptr, FromB));

    // Bert picked: everyone learns it; Bert is asked about the day's messages.
    FromB = Bert.EventCount();
    FromC = Carl.EventCount();
    // Only Bert is named, yet the lists expected below are {A, B}: the owner stays a member
    // without being listed.
    ASSERT_EQ(Op(Anna, "set-members Ops " + B), "done");
    ASSERT_TRUE(AnswerHistoryQuestion(Bert, "Ops", false, FromB));
    EXPECT_TRUE(Bert.WaitFor(EventOf("openGroupChat", "group", "Ops"), 10000, nullptr, FromB));
    // A zero timeout looks only at events already received. It comes after Bert's chat has opened,
    // and shows that his "no" had led to no request for the day's messages at Anna by then.
    EXPECT_FALSE(Anna.WaitFor(EventNamed("groupHistoryRequest"), 0));
    ASSERT_TRUE(Carl.WaitFor(EventOf("groupAddMember", "member", B), 10000, nullptr, FromC));
    EXPECT_EQ(Members(Groups(Carl).value("Ops")), QStringList({A, B}));
    EXPECT_EQ(Members(Groups(Bert).value("Ops")), QStringList({A, B}));

    // Bert, a member but not the owner, renames, adds and deletes at Carl: nothing changes.
    FromC = Carl.EventCount();
    // These commands are addressed by GUID to Carl's station and bypass the operator's own
    // commands such as rename-group, so it is Carl's side that has to refuse them. GroupGuid(39)
    // belongs to no station in this test.
    ASSERT_TRUE(Run(Bert, "group-rename " + C + " Ops Hijacked"));
    ASSERT_TRUE(Run(Bert, "group-add " + C + " Ops " + GroupGuid(39) + " Mallory"));
    ASSERT_TRUE(Run(Bert, "group-delete " + C + " Ops"));
    // All three commands must be seen at Carl before his groups are read. Otherwise an unchanged
    // copy could just mean that they had not arrived yet.
    ASSERT_TRUE(Carl.WaitFor(EventOf("groupRename", "from", B), 10000, nullptr, FromC));
    ASSERT_TRUE(Carl.WaitFor(EventOf("groupAddMember", "from", B), 10000, nullptr, FromC));
    ASSERT_TRUE(Carl.WaitFor(EventOf("groupDelete", "from", B), 10000, nullptr, FromC));
    auto CarlsGroups = Groups(Carl);
    EXPECT_EQ(SortedNames(CarlsGroups), QStringList({"Ops"}));
    EXPECT_EQ(CarlsGroups.value("Ops").value("ownerGuid").toString(), A);
    EXPECT_EQ(Members(CarlsGroups.value("Ops")), QStringList({A, B}));

    // Bert leaves: the others write it into the group; Carl, not looking, gets a tab for it.
    const int FromA = Anna.EventCount();
    FromB = Bert.EventCount();
    FromC = Carl.EventCount();
    ASSERT_EQ(Op(Bert, "leave-group Ops"), "done");
    // The deleted flag tells leaving from deletion: the group is closed at Bert's station, but his
    // copy of it stays, as the member check further down confirms.
    EXPECT_TRUE(Bert.WaitFor(
        [](const QJsonObject &E) { return IsEvent(E, "groupClosed") && E["group"] == "Ops" && E["deleted"] == false; },
        1000, nullptr, FromB));
    EXPECT_TRUE(Bert.WaitFor(LogContains("You left group \"Ops\""), 1000, nullptr, FromB));
    ASSERT_TRUE(Anna.WaitFor(EventOf("groupRemoveMember", "member", B), 10000, nullptr, FromA));
    ASSERT_TRUE(Carl.WaitFor(EventOf("groupRemoveMember", "member", B), 10000, nullptr, FromC));
    EXPECT_TRUE(Carl.WaitFor(
        [](const QJsonObject &E) { return IsEvent(E, "unread") && E["key"] == "group:Ops" && E["tab"] == "# Ops"; },
        1000, nullptr, FromC));
    for (TStationProcess *Station : {&Anna, &Carl}) {
        // Exactly one row is expected, so a notice written twice fails as well as a missing one.
        EXPECT_EQ(RowsWithBody(*Station, "group:Ops", "Bert has left the group."), 1) << Station->Label().toStdString();
        EXPECT_EQ(Members(Groups(*Station).value("Ops")), QStringList({A}));
    }
    // Bert keeps the group as an outsider; leaving twice and the owner leaving are refused.
    EXPECT_EQ(Members(Groups(Bert).value("Ops")), QStringList({A}));
    QString Text;
    // Text is reused from call to call; each answered command overwrites it, so it holds the
    // reason for the latest refusal.
    EXPECT_EQ(Op(Bert, "leave-group Ops", &Text), "warning");
    EXPECT_EQ(Text, "You are not a member of this group.");
    EXPECT_EQ(Op(Anna, "leave-group Ops", &Text), "warning");
    EXPECT_EQ(Text, "You created this group - use Delete Group instead of Leave Group.");

    // Bert asks for access again; Anna allows it from the request row.
    FromB = Bert.EventCount();
    const int FromA2 = Anna.EventCount();
    EXPECT_EQ(Op(Bert, "request-access Ops", &Text), "done");
    EXPECT_EQ(Text, "Access request sent to the group owner (Anna). They need to be online right now to receive it.");
    ASSERT_TRUE(Anna.WaitFor(EventOf("groupRequest", "from", B), 10000, nullptr, FromA2));
    QString RequestId;
    // The request's id is known at Anna only from the row written into the group's conversation.
    // The pending status picks out the request that still waits for a decision.
    for (const QJsonObject &Row : History(Anna, "group:Ops"))
        if (Row.value("kind").toString() == "GROUPREQ" && Row.value("reqStatus").toString() == "pending")
            RequestId = Row.value("msgId").toString();
    // Stop here when no row was found, since the next command would otherwise be sent without an
    // id.
    ASSERT_FALSE(RequestId.isEmpty());
    EXPECT_EQ(Op(Anna, "allow-request group:Ops " + RequestId), "done");
    // Being let in raises the same question as being picked by the owner. FromB was taken after
    // the first round, so the question already answered is not matched again.
    ASSERT_TRUE(AnswerHistoryQuestion(Bert, "Ops", false, FromB));
    EXPECT_EQ(Members(Groups(Bert).value("Ops")), QStringList({A, B}));
    EXPECT_EQ(History(Anna, "group:Ops").value(RequestId).value("reqStatus").toString(), "allowed");

    // The owner deletes it: gone everywhere, with the warning for the member.
    FromB = Bert.EventCount();
    FromC = Carl.EventCount();
    EXPECT_EQ(Op(Anna, "delete-group Ops"), "done");
    ASSERT_TRUE(Bert.WaitFor(EventOf("groupDelete", "from", A), 10000, nullptr, FromB));
    ASSERT_TRUE(Carl.WaitFor(EventOf("groupDelete", "from", A), 10000, nullptr, FromC));
    // Bert is warned because the allowed request made him a member again; Carl, who never was one,
    // only loses the group.
    EXPECT_TRUE(Bert.WaitFor(
        EventOf("warning", "text", "You have been removed from group \"Ops\" because the owner deleted it."), 1000,
        nullptr, FromB));
    // Carl's groupDelete has already been seen, so the zero timeout checks the events up to that
    // point without delaying the test.
    EXPECT_FALSE(Carl.WaitFor(EventNamed("warning"), 0, nullptr, FromC));  // not a member
    for (TStationProcess *Station : {&Anna, &Bert, &Carl})
        EXPECT_TRUE(Groups(*Station).isEmpty()) << Station->Label().toStdString();
    EXPECT_EQ(RowsWithBody(Carl, "group:Ops", "Bert has left the group."), 1);  // the messages stay
}

TEST_F(GroupStations, NamesThatReadAsRoomsOrThatAnotherGroupHasAreRefused)
{
    NEW_LAB_OR_SKIP(2);
    const QString A = GroupGuid(41), B = GroupGuid(42);
    const auto Stations = StartNamedStations({"anna", "bert"}, {A, B});
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1];
    // The two sides of the length limit: 25 characters are accepted, 26 refused. Different letters
    // keep the two names apart in lists and logs.
    const QString Name25(25, 'x'), Name26(26, 'y');

    // Typed by the operator.
    int FromB = Bert.EventCount();
    struct TCase {
        QString Typed;
        const char *Step;
        QString Text;
        QString Group;
    };
    // Typed is what goes into the command, Group the name the station reads from it: backslash and
    // t become one tab, backslash and s a blank. The name is reported back for refused cases too.
    const TCase Cases[] = {
        {Name25, "done", "", Name25},
        {Name26, "warning", TooLong, Name26},
        {"#everyone#", "warning", RoomLike, "#everyone#"},
        {"Bad\\tName", "warning", WithControl, "Bad\tName"},
        {"\\s\\sPadded\\s", "done", "", "Padded"},  // blanks around it are trimmed
    };
    for (const TCase &Case : Cases) {
        // Declared inside the loop so that each case starts with empty strings and cannot pass on
        // the answer of the one before.
        QString Text, Group;
        EXPECT_EQ(Op(Anna, "new-group " + Case.Typed, &Text, &Group), Case.Step) << Case.Typed.toStdString();
        EXPECT_EQ(Text, Case.Text) << Case.Typed.toStdString();
        EXPECT_EQ(Group, Case.Group) << Case.Typed.toStdString();
    }
    ASSERT_TRUE(Bert.WaitFor(EventOf("groupNew", "group", "Padded"), 10000, nullptr, FromB));

    // Announced raw by another station: ignored, with a line in the log.
    for (const QString &Raw : {QString("#everyone#"), QString("Bad\\tName"), Name26})
        ASSERT_TRUE(Run(Anna, "group-new " + B + " " + Raw));
    // The middle of the expected log line, between the quoted name and the reason. The tab in
    // "Bad\tName" is expected as "?" in the log.
    const QString Ignored = "announced by Anna was ignored. ";
    EXPECT_TRUE(Bert.WaitFor(LogContains("The group \"#everyone#\" " + Ignored + RoomLike), 10000, nullptr, FromB));
    EXPECT_TRUE(Bert.WaitFor(LogContains("The group \"Bad?Name\" " + Ignored + WithControl), 10000, nullptr, FromB));
    EXPECT_TRUE(Bert.WaitFor(LogContains("The group \"" + Name26 + "\" " + Ignored + TooLong), 10000, nullptr, FromB));
    // The whole list is compared, so it shows both that the two accepted names arrived and that
    // none of the refused ones was stored.
    EXPECT_EQ(SortedNames(Groups(Bert)), QStringList({"Padded", Name25}));

    // A rename onto a name stored here: refused by the owner's own station and by the receiver.
    const int FromA = Anna.EventCount();
    FromB = Bert.EventCount();
    ASSERT_EQ(Op(Bert, "new-group Two"), "done");
    ASSERT_EQ(Op(Anna, "new-group Ops"), "done");
    // Each station must know the other's group before the renames. Without "Two" at Anna and "Ops"
    // at Bert there would be no clash to refuse.
    ASSERT_TRUE(Anna.WaitFor(EventOf("groupNew", "group", "Two"), 10000, nullptr, FromA));
    ASSERT_TRUE(Bert.WaitFor(EventOf("groupNew", "group", "Ops"), 10000, nullptr, FromB));
    QString Text;
    EXPECT_EQ(Op(Anna, "rename-group Ops Two", &Text), "warning");
    EXPECT_EQ(Text, "A group with that name already exists.");
    EXPECT_EQ(Op(Anna, "rename-group Ops #net:x", &Text), "warning");
    EXPECT_EQ(Text, RoomLike);
    // Renaming a group to its own name is neither a clash nor a change, hence "quiet" instead of a
    // warning or "done".
    EXPECT_EQ(Op(Anna, "rename-group Ops Ops"), "quiet");
    // Sent straight to Bert's station, past the check that has just refused the same rename at
    // Anna's, so the receiver has to find the clash itself.
    ASSERT_TRUE(Run(Anna, "group-rename " + B + " Ops Two"));
    ASSERT_TRUE(Run(Anna, "group-rename " + B + " Ops #everyone#"));
    EXPECT_TRUE(Bert.WaitFor(LogContains("Group \"Ops\" was not renamed to \"Two\" as Anna asked: a group of that name "
                                         "is stored here already. Every group stays as it was."),
                             10000, nullptr, FromB));
    EXPECT_TRUE(Bert.WaitFor(
        LogContains("Renaming group \"Ops\" to \"#everyone#\" (asked by Anna) was ignored. " + RoomLike), 10000,
        nullptr, FromB));
    auto BertsGroups = Groups(Bert);
    EXPECT_EQ(SortedNames(BertsGroups), QStringList({"Ops", "Padded", "Two", Name25}));
    // The owners are checked besides the names: a rename that had replaced Bert's "Two" with
    // Anna's group would show here.
    EXPECT_EQ(BertsGroups.value("Ops").value("ownerGuid").toString(), A);
    EXPECT_EQ(BertsGroups.value("Two").value("ownerGuid").toString(), B);

    // A free name goes through, at both.
    FromB = Bert.EventCount();
    QString Group;
    // The typed name reads as " Ops 2": the leading blank is trimmed, the inner one kept.
    EXPECT_EQ(Op(Anna, "rename-group Ops \\sOps\\s2", nullptr, &Group), "done");
    EXPECT_EQ(Group, "Ops 2");
    ASSERT_TRUE(Bert.WaitFor(
        [](const QJsonObject &E) { return IsEvent(E, "groupRenamed") && E["oldGroup"] == "Ops" && E["newGroup"] == "Ops 2"; },
        10000, nullptr, FromB));
    // The earlier hash is a snapshot, so it has to be fetched again after the rename.
    BertsGroups = Groups(Bert);
    EXPECT_FALSE(BertsGroups.contains("Ops"));
    EXPECT_EQ(BertsGroups.value("Ops 2").value("ownerGuid").toString(), A);
    EXPECT_TRUE(Bert.WaitFor(LogContains("Group renamed: \"Ops\" -> \"Ops 2\""), 1000, nullptr, FromB));
}

TEST_F(GroupStations, ALateMemberGetsTheDaysMessagesOnceUnderTheirAuthors)
{
    NEW_LAB_OR_SKIP(3);
    const QString A = GroupGuid(51), B = GroupGuid(52), C = GroupGuid(53);
    const auto Stations = StartNamedStations({"anna", "bert", "carl"}, {A, B, C});
    ASSERT_EQ(Stations.size(), 3u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1], &Carl = *Stations[2];

    // Anna's group with Bert; both write, Anna sends a small and a large file.
    int FromB = Bert.EventCount(), FromC = Carl.EventCount();
    ASSERT_EQ(Op(Anna, "new-group Ops"), "done");
    ASSERT_EQ(Op(Anna, "set-members Ops " + B), "done");
    ASSERT_TRUE(AnswerHistoryQuestion(Bert, "Ops", false, FromB));
    ASSERT_TRUE(Carl.WaitFor(EventOf("groupAddMember", "member", B), 10000, nullptr, FromC));
    int FromA = Anna.EventCount();
    QJsonObject Sent;
    ASSERT_TRUE(Run(Bert, "send group:Ops from\\sBert", "sendText", &Sent));
    const QString FromBert = Sent.value("msgId").toString();
    // Anna must hold Bert's text before Carl joins, because it is her station that later passes
    // the day's messages on to him.
    ASSERT_TRUE(Arrived(Anna, "chat", FromBert, FromA));
    ASSERT_TRUE(Run(Anna, "send group:Ops from\\sAnna", "sendText", &Sent));
    const QString FromAnna = Sent.value("msgId").toString();
    ASSERT_TRUE(Run(Anna, "transfer progress=1", "transfer"));
    const QString Small = FTemp.filePath("small.bin"), Big = FTemp.filePath("big.bin");
    // The sizes lie on either side of the 1 MB limit for the day's messages: 262144 bytes are
    // passed on, 2097152 bytes are logged as "2.0 MB" and left out. Each file is closed at the end
    // of its turn, before it is sent.
    for (const auto &[Path, Size] : {std::pair{Small, 256 * 1024}, std::pair{Big, 2 * 1048576}}) {
        QFile File(Path);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly) && File.write(QByteArray(Size, 'k')) == Size);
    }
    FromA = Anna.EventCount();
    ASSERT_TRUE(Run(Anna, "send-file group:Ops " + Small, "sendFile", &Sent));
    EXPECT_EQ(Sent.value("step").toString(), "engine");
    ASSERT_TRUE(Run(Anna, "send-file group:Ops " + Big, "sendFile", &Sent));
    EXPECT_EQ(Sent.value("step").toString(), "thread");
    // Waits from the count taken before both sends, so a completion that came in before the second
    // reply is found too.
    ASSERT_TRUE(Anna.WaitFor([](const QJsonObject &E) { return IsEvent(E, "fileSendDone") && E["ok"] == true; }, 30000,
                             nullptr, FromA));
    QString SmallId;
    for (const QJsonObject &Row : History(Anna, "group:Ops"))
        if (Row.value("fileName").toString() == "small.bin")
            SmallId = Row.value("msgId").toString();
    ASSERT_FALSE(SmallId.isEmpty());

    // Carl joins late and asks: the day's texts and the small file arrive under their authors;
    // the large file stays behind with a line in the owner's log.
    FromA = Anna.EventCount();
    FromC = Carl.EventCount();
    // Bert, already a member, is named again next to Carl; the GUIDs are separated by a comma.
    ASSERT_EQ(Op(Anna, "set-members Ops " + B + "," + C), "done");
    ASSERT_TRUE(AnswerHistoryQuestion(Carl, "Ops", true, FromC));
    ASSERT_TRUE(Anna.WaitFor(LogContains("Carl requested today's messages for group \"Ops\""), 10000, nullptr, FromA));
    EXPECT_TRUE(Anna.WaitFor(LogContains("Today's file \"big.bin\" of group \"Ops\" (2.0 MB) was not sent to Carl: "
                                         "files larger than 1 MB are not sent with the day's messages."),
                             1000, nullptr, FromA));
    for (const QString &Id : {FromBert, FromAnna, SmallId})
        ASSERT_TRUE(Arrived(Carl, "chat", Id, FromC)) << Id.toStdString();
    int Count = 0;
    auto Rows = History(Carl, "group:Ops", &Count);
    // Three rows are the two texts and small.bin, so the count also shows that the large file left
    // no row.
    EXPECT_EQ(Count, 3);
    // The text reached Carl through Anna's station but is stored under Bert, its author.
    EXPECT_EQ(Rows.value(FromBert).value("peerGuid").toString(), B);
    EXPECT_EQ(Rows.value(FromBert).value("peerName").toString(), "Bert");
    EXPECT_EQ(Rows.value(FromBert).value("body").toString(), "from Bert");
    EXPECT_EQ(Rows.value(FromAnna).value("peerGuid").toString(), A);
    EXPECT_EQ(Rows.value(SmallId).value("peerGuid").toString(), A);
    EXPECT_EQ(Rows.value(SmallId).value("kind").toString(), "FILE");

    // Asked again: the same ids are dropped, nothing is stored twice.
    FromC = Carl.EventCount();
    ASSERT_TRUE(Run(Carl, "hist-request " + A + " Ops"));
    const auto Duplicate = LogContains("Message from Anna already received earlier - duplicate ignored.");
    // One duplicate line is expected for each of the two texts and the small file. Polling the
    // count waits for all three, where waiting for a matching event would end at the first.
    EXPECT_TRUE(WaitFor([&] { return CountEvents(Carl, Duplicate, FromC) == 3; }, 10000));
    History(Carl, "group:Ops", &Count);
    EXPECT_EQ(Count, 3);

    // Outside that exchange a named author stays the signer's claim: from a member who is not
    // the owner, and from the owner of a group whose day was not asked for.
    FromC = Carl.EventCount();
    // Bert sends this message while naming Anna as its author. Carl must store it under Bert, the
    // station it really came from.
    ASSERT_TRUE(Run(Bert, "msg-ex " + C + " Ops r1 - " + A + " Anna words\\sput\\sin\\sAnna's\\smouth"));
    ASSERT_TRUE(Arrived(Carl, "chat", "r1", FromC));
    EXPECT_EQ(History(Carl, "group:Ops").value("r1").value("peerGuid").toString(), B);
    EXPECT_TRUE(Carl.WaitFor(LogContains("A message from Bert named another author (Anna); it is kept as a message of "
                                         "Bert."),
                             1000, nullptr, FromC));
    ASSERT_EQ(Op(Anna, "new-group Side"), "done");
    ASSERT_EQ(Op(Anna, "set-members Side " + C), "done");
    // Answering "no" means that Carl never asks for the day of "Side". Anna owns that group, yet
    // the author she names for r2 is not accepted and the row stays under her own GUID: owning the
    // group is not enough without the request.
    ASSERT_TRUE(AnswerHistoryQuestion(Carl, "Side", false, FromC));
    ASSERT_TRUE(Run(Anna, "msg-ex " + C + " Side r2 - " + B + " Bert said\\sso"));
    ASSERT_TRUE(Arrived(Carl, "chat", "r2", FromC));
    EXPECT_EQ(History(Carl, "group:Side").value("r2").value("peerGuid").toString(), A);
}
