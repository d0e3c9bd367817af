// Polls between real stations (kelvor-station processes in lab hosts): votes in the Everyone
// room, a moved vote and the tally alike on every station; the author's "Close poll" stops
// later votes everywhere; a poll past its closing time on a station's (moved) clock refuses
// votes there; votes for letters beyond the answers and closings by others change nothing.

#include "chat/UChatExtras.h"
#include "tests/support/ConversationStationsFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StationsFixture.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

namespace {

QString PollGuid(int N)
{
    return QString("{B0770000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

const QString PollRoom = "broadcast:all";

class PollStations : public ConversationStations
{
protected:
    // Asks a poll in the room; its message id once every other station has it.
    static QString AskPoll(TStationProcess &AAuthor, const std::vector<TStationProcess *> &AOthers, int ACloseMinutes,
                           const QString &AQuestionAndAnswers)
    {
        std::vector<int> From;
        for (TStationProcess *Other : AOthers)
            From.push_back(Other->EventCount());
        QJsonObject Reply;
        if (!Run(AAuthor, QString("poll %1 %2 %3").arg(PollRoom).arg(ACloseMinutes).arg(AQuestionAndAnswers), "poll",
                 &Reply) ||
            !Reply.value("ok").toBool())
            return QString();
        const QString MsgId = Reply.value("msgId").toString();
        for (size_t I = 0; I < AOthers.size(); ++I)
            if (!Arrived(*AOthers[I], "chat", MsgId, From[I]))
                return QString();
        return MsgId;
    }

    struct TAnswer {
        bool Ok = false;
        QString Reason;
    };
    static TAnswer Command(TStationProcess &AStation, const QString &ACommand, const char *AEvent)
    {
        QJsonObject Reply;
        if (!Run(AStation, ACommand, AEvent, &Reply))
            return {false, "no answer"};
        return {Reply.value("ok").toBool(), Reply.value("reason").toString()};
    }
    static TAnswer Vote(TStationProcess &AStation, const QString &AMsgId, int AIndex)
    {
        return Command(AStation, QString("vote %1 %2 %3").arg(PollRoom, AMsgId).arg(AIndex), "vote");
    }
    static TAnswer Close(TStationProcess &AStation, const QString &AMsgId)
    {
        return Command(AStation, "close-poll " + PollRoom + " " + AMsgId, "closePoll");
    }

    // The poll as this station counts it: "A=n B=n ...", the voters per letter, "closed".
    static QString Tally(TStationProcess &AStation, const QString &AMsgId, const QString &AAuthor)
    {
        const QJsonObject Row = History(AStation, PollRoom).value(AMsgId);
        TPollInfo Poll;
        if (!ParsePollText(Row.value("body").toString(), Poll))
            return "no poll";
        const TPollTally T = TallyPoll(Poll, Row.value("reactions").toString(), AAuthor, QString());
        QStringList Parts;
        for (int I = 0; I < Poll.Options.size(); ++I) {
            // Voters in GUID order: each station lists them in the order its reactions came.
            QStringList Voters = T.Voters.at(I).split(',', Qt::SkipEmptyParts);
            Voters.sort();
            Parts << QString("%1=%2[%3]").arg(QChar(u'A' + I)).arg(T.Counts.at(I)).arg(Voters.join(','));
        }
        if (T.ClosedByCreator)
            Parts << "closed";
        return Parts.join(' ');
    }

    static bool AllTally(const std::vector<TStationProcess *> &AStations, const QString &AMsgId,
                         const QString &AAuthor, const QString &AExpected)
    {
        return WaitFor(
            [&] {
                for (TStationProcess *Station : AStations)
                    if (Tally(*Station, AMsgId, AAuthor) != AExpected)
                        return false;
                return true;
            },
            8000);
    }

    // A reserved reaction sent by hand to the stations, as a station that ignores the rules
    // would; returns once every target has received it.
    static void RawReact(TStationProcess &AFrom, const std::vector<TStationProcess *> &ATo, const QStringList &AToGuids,
                         const QString &AFromGuid, const QString &AMsgId, const QString &ACode)
    {
        std::vector<int> From;
        for (TStationProcess *To : ATo)
            From.push_back(To->EventCount());
        ASSERT_TRUE(Run(AFrom, "react " + AToGuids.join(',') + " #everyone# " + AMsgId + " " + ACode));
        for (size_t I = 0; I < ATo.size(); ++I)
            ASSERT_TRUE(ATo[I]->WaitFor(
                [&](const QJsonObject &E) {
                    return IsEvent(E, "react") && E["from"] == AFromGuid && E["msgId"] == AMsgId && E["emoji"] == ACode;
                },
                10000, nullptr, From[I]));
    }
};

}  // namespace

TEST_F(PollStations, VotesMovedVotesAndTheAuthorsCloseTallyAlikeEverywhere)
{
    NEW_LAB_OR_SKIP(3);
    const QString A = PollGuid(1), B = PollGuid(2), C = PollGuid(3);
    const auto Stations = StartNamedStations({"anna", "bert", "carl"}, {A, B, C});
    ASSERT_EQ(Stations.size(), 3u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1], &Carl = *Stations[2];

    const QString Poll = AskPoll(Anna, {&Bert, &Carl}, 0, "Where do we meet?|North gate|Harbour|Depot");
    ASSERT_FALSE(Poll.isEmpty());
    EXPECT_EQ(Tally(Carl, Poll, A), "A=0[] B=0[] C=0[]");

    // Everyone votes; Bert then moves his vote; his own choice again sends nothing.
    EXPECT_TRUE(Vote(Bert, Poll, 0).Ok);
    EXPECT_TRUE(Vote(Carl, Poll, 1).Ok);
    EXPECT_TRUE(Vote(Anna, Poll, 1).Ok);
    ASSERT_TRUE(AllTally(Stations, Poll, A, QString("A=1[%1] B=2[%2,%3] C=0[]").arg(B, A, C)))
        << Tally(Anna, Poll, A).toStdString() << " / " << Tally(Bert, Poll, A).toStdString() << " / "
        << Tally(Carl, Poll, A).toStdString();
    const int FromA = Anna.EventCount();
    EXPECT_TRUE(Vote(Bert, Poll, 2).Ok);
    const TAnswer Again = Vote(Bert, Poll, 2);
    EXPECT_FALSE(Again.Ok);
    EXPECT_EQ(Again.Reason, "");
    EXPECT_TRUE(AllTally(Stations, Poll, A, QString("A=0[] B=2[%1,%2] C=1[%3]").arg(A, C, B)))
        << Tally(Anna, Poll, A).toStdString() << " / " << Tally(Carl, Poll, A).toStdString();
    int BertsVotes = 0;  // the move reached Anna, the repeat did not
    for (int I = FromA; I < Anna.EventCount(); ++I)
        BertsVotes += IsEvent(Anna.Events().at(I), "react") && Anna.Events().at(I)["from"] == B;
    EXPECT_EQ(BertsVotes, 1);

    // Only the author closes: Bert's try does nothing, Anna's reaches everyone.
    EXPECT_FALSE(Close(Bert, Poll).Ok);
    EXPECT_TRUE(Close(Anna, Poll).Ok);
    EXPECT_FALSE(Close(Anna, Poll).Ok);  // closed already
    ASSERT_TRUE(WaitFor(
        [&] {
            for (TStationProcess *Station : Stations)
                if (!Tally(*Station, Poll, A).endsWith(" closed"))
                    return false;
            return true;
        },
        8000));
    const QString Closed = Tally(Anna, Poll, A);

    // Later votes are refused with the reason, and one sent past the rules is stored nowhere.
    const TAnswer Late = Vote(Carl, Poll, 0);
    EXPECT_FALSE(Late.Ok);
    EXPECT_EQ(Late.Reason, "This poll is closed.");
    RawReact(Carl, {&Anna, &Bert}, {A, B}, C, Poll, "Vote A");
    for (TStationProcess *Station : Stations)
        EXPECT_EQ(Tally(*Station, Poll, A), Closed);
}

TEST_F(PollStations, APollPastItsClosingTimeOnAStationsClockRefusesVotesThere)
{
    NEW_LAB_OR_SKIP(3);
    const QString A = PollGuid(11), B = PollGuid(12), C = PollGuid(13);
    const auto Stations = StartNamedStations({"anna", "bert", "carl"}, {A, B, C});
    ASSERT_EQ(Stations.size(), 3u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1], &Carl = *Stations[2];

    const QString Poll = AskPoll(Anna, {&Bert, &Carl}, 15, "Lunch?|Yes|No");
    ASSERT_FALSE(Poll.isEmpty());
    TPollInfo Info;
    ASSERT_TRUE(ParsePollText(History(Carl, PollRoom).value(Poll).value("body").toString(), Info));
    EXPECT_TRUE(Info.HasClose);
    EXPECT_TRUE(Vote(Bert, Poll, 0).Ok);
    ASSERT_TRUE(AllTally(Stations, Poll, A, QString("A=1[%1] B=0[]").arg(B)));

    // Carl's clock runs 20 minutes ahead: the poll is closed for him, open for the others.
    ASSERT_TRUE(Run(Carl, "clock-shift 20", "clock"));
    const TAnswer Refused = Vote(Carl, Poll, 1);
    EXPECT_FALSE(Refused.Ok);
    EXPECT_EQ(Refused.Reason, "This poll is closed.");

    // Bert moves his vote: Anna counts it, Carl (closed by his clock) keeps what he had.
    const int FromC = Carl.EventCount();
    EXPECT_TRUE(Vote(Bert, Poll, 1).Ok);
    ASSERT_TRUE(Arrived(Carl, "react", Poll, FromC));
    EXPECT_TRUE(WaitFor([&] { return Tally(Anna, Poll, A) == QString("A=0[] B=1[%1]").arg(B); }, 8000));
    EXPECT_EQ(Tally(Carl, Poll, A), QString("A=1[%1] B=0[]").arg(B));
}

TEST_F(PollStations, VotesBeyondTheAnswersAndClosingsByOthersChangeNothing)
{
    NEW_LAB_OR_SKIP(3);
    const QString A = PollGuid(21), B = PollGuid(22), C = PollGuid(23);
    const auto Stations = StartNamedStations({"anna", "bert", "carl"}, {A, B, C});
    ASSERT_EQ(Stations.size(), 3u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1], &Carl = *Stations[2];

    const QString Poll = AskPoll(Anna, {&Bert, &Carl}, 0, "Radio check at?|0800|1200");
    ASSERT_FALSE(Poll.isEmpty());

    // The command refuses an index beyond the answers without a word and sends nothing.
    for (int Index : {2, 5, -1}) {
        const TAnswer Out = Vote(Bert, Poll, Index);
        EXPECT_FALSE(Out.Ok) << Index;
        EXPECT_EQ(Out.Reason, "") << Index;
    }
    // Sent by hand, "Vote C" and "Vote F" on a two-answer poll and Bert's "Poll closed" on
    // Anna's poll are stored nowhere; a text that is no poll takes no vote either.
    RawReact(Bert, {&Anna, &Carl}, {A, C}, B, Poll, "Vote C");
    RawReact(Bert, {&Anna, &Carl}, {A, C}, B, Poll, "Vote F");
    RawReact(Bert, {&Anna, &Carl}, {A, C}, B, Poll, "Poll closed");
    for (TStationProcess *Station : {&Anna, &Carl})
        EXPECT_EQ(History(*Station, PollRoom).value(Poll).value("reactions").toString(), "");
    EXPECT_TRUE(Vote(Carl, Poll, 1).Ok);  // still open
    ASSERT_TRUE(AllTally({&Anna, &Carl}, Poll, A, QString("A=0[] B=1[%1]").arg(C)));

    QJsonObject Sent;
    ASSERT_TRUE(Run(Anna, "send " + PollRoom + " Poll: not really", "sendText", &Sent));
    const TAnswer NoPoll = Vote(Anna, Sent.value("msgId").toString(), 0);
    EXPECT_FALSE(NoPoll.Ok);
    EXPECT_EQ(NoPoll.Reason, "");
}
