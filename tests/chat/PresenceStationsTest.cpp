// Presence between real stations (kelvor-station processes in lab hosts, the conversations' wall
// clock moved forward with clock-shift rather than waited for): missed messages go again
// automatically after a short absence and on the operator's word after a long one, keeping their
// priority and polls; a station that returns with a new identity key waits for the operator and a
// refusal holds after a restart; two stations with one identifier are asked about it; two
// stations on one computer are asked once whether they sit together.

#include "tests/support/ConversationStationsFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StationsFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

QString PresenceGuid(int N)
{
    return QString("{C0C0B000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

class PresenceStations : public ConversationStations
{
protected:
    // The event of AStation from AFrom on that satisfies APred, waited for.
    static QJsonObject Next(TStationProcess &AStation, const TStationProcess::TPredicate &APred, int AFrom,
                            int ATimeoutMs = 20000)
    {
        QJsonObject Found;
        if (!AStation.WaitFor(APred, ATimeoutMs, &Found, AFrom))
            ADD_FAILURE() << AStation.Label().toStdString() << ": the awaited event did not come";
        return Found;
    }
    static TStationProcess::TPredicate ChatWithId(const QString &AMsgId)
    {
        return [AMsgId](const QJsonObject &E) { return IsEvent(E, "chat") && E["msgId"] == AMsgId; };
    }
    static TStationProcess::TPredicate Question(const char *AKind)
    {
        return [AKind](const QJsonObject &E) { return IsEvent(E, "question") && E["kind"] == AKind; };
    }
    static int CountEvents(TStationProcess &AStation, const TStationProcess::TPredicate &APred, int AFrom)
    {
        int N = 0;
        for (int I = AFrom; I < AStation.EventCount(); ++I)
            N += APred(AStation.Events().at(I)) ? 1 : 0;
        return N;
    }
    // The key-change rows of the conversation, in display order.
    static QList<QJsonObject> KeyRows(TStationProcess &AStation, const QString &AKey)
    {
        QJsonObject Reply;
        QList<QJsonObject> Rows;
        if (!Run(AStation, "history " + AKey, "history", &Reply))
            return Rows;
        for (const QJsonValue &Row : Reply.value("rows").toArray())
            if (Row.toObject().value("kind") == "KEYCHANGE")
                Rows << Row.toObject();
        return Rows;
    }
};

const QRegularExpression ResentNote("^\\[Resent - originally sent \\d\\d:\\d\\d\\]\r\n");

}  // namespace

TEST_F(PresenceStations, MissedMessagesGoAgainByThemselvesOrOnTheOperatorsWord)
{
    NEW_LAB_OR_SKIP(2);
    const QString A = PresenceGuid(1), B = PresenceGuid(2);
    auto Tweak = [](int AIndex, TStationSetup &ASetup) {
        ASetup.Name = AIndex == 0 ? "anna" : "bert";
        ASetup.Timings << QPair<QString, int>{"drop-after-sec", 6};
    };
    const auto Stations = StartStationsThatSeeEachOther({"anna", "bert"}, {A, B}, Tweak);
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1];
    TStationSetup BertSetup;
    BertSetup.Guid = B;
    BertSetup.AnnounceSec = 2;
    BertSetup.Timings = {{"ping-ms", 2000}, {"cleanup-ms", 1000}};
    Tweak(1, BertSetup);
    auto GoAway = [&] {
        const int From = Anna.EventCount();
        Bert.Kill();
        return Anna.WaitFor(PeersLack(B), 20000, nullptr, From);
    };
    auto ComeBack = [&] { return StartStation("bert", BertSetup, 1, nullptr, &Bert) != nullptr; };

    // Away 4 minutes: both texts go again 8 s after Bert is back, each with the note.
    ASSERT_TRUE(GoAway());
    const QString T1 = SendId(Anna, B, "first missed"), T2 = SendId(Anna, B, "second missed");
    ASSERT_TRUE(Run(Anna, "clock-shift 4", "clock"));
    int From = Anna.EventCount();
    ASSERT_TRUE(ComeBack());
    const QJsonObject Auto = Next(Anna,
                                  LogContains("bert was offline for less than 5 minute(s) and missed 2 message(s) - "
                                              "resending them automatically in a few seconds."),
                                  From);
    const QJsonObject Done = Next(Anna, LogContains("Resent 2 missed message(s) to bert."), From);
    // A log line is stamped once it is stored, which on a loaded machine can lag the scheduling
    // of the resend by some hundred milliseconds; an immediate resend would still be far below.
    const double Delay = Done["at"].toDouble() - Auto["at"].toDouble();
    EXPECT_GE(Delay, 7000);
    EXPECT_LE(Delay, 12000);
    for (const auto &[Id, Text] : {std::pair{T1, QString("first missed")}, std::pair{T2, QString("second missed")}}) {
        const QString Body = Next(Bert, ChatWithId(Id), Bert.RunStart()).value("body").toString();
        EXPECT_TRUE(ResentNote.match(Body).hasMatch()) << Body.toStdString();
        EXPECT_TRUE(Body.endsWith("]\r\n" + Text)) << Body.toStdString();
    }
    // Each receipt comes on a connection of its own: the second may arrive first.
    for (const QString &Id : {T1, T2})
        EXPECT_TRUE(Anna.WaitFor(
            [&](const QJsonObject &E) { return IsEvent(E, "delivered") && E["msgId"] == Id; }, 10000, nullptr, From));
    EXPECT_EQ(History(Anna, B).value(T1).value("status").toString(), "DELIVERED");

    // Away 6 minutes: an offer in the chat, which gets a tab; an Alarm and a poll go on the word.
    ASSERT_TRUE(GoAway());
    const QString Poll = "Poll: Lunch?\r\nA) now\r\nB) later\r\n(Answer with the letter)\r\n[poll:1;anon=0;close=0]";
    const QString A1 = SendId(Anna, B, "[ALARM] fire in hall 2"), P1 = SendId(Anna, B, Poll);
    ASSERT_TRUE(Run(Anna, "clock-shift 6", "clock"));
    From = Anna.EventCount();
    ASSERT_TRUE(ComeBack());
    Next(Anna, LogContains("bert is back online but missed 2 message(s) - resend offered in the chat."), From);
    EXPECT_TRUE(Anna.WaitFor([&](const QJsonObject &E) { return IsEvent(E, "unread") && E["key"] == B && E["tab"] == "bert"; },
                             1000, nullptr, From));
    QJsonObject History;
    ASSERT_TRUE(Run(Anna, "history " + B, "history", &History));
    const QJsonObject Prompt = History.value("prompt").toObject();
    EXPECT_EQ(Prompt.value("promptText").toString(), "bert is back online but missed 2 message(s). Resend them?");
    EXPECT_EQ(Prompt.value("promptButtons").toArray(), (QJsonArray{"[ Resend ]", "[ Dismiss ]"}));
    EXPECT_TRUE(Prompt.value("promptOpen").toBool());
    EXPECT_EQ(Prompt.value("kind").toString(), "RESENDPROMPT");

    const int FromBert = Bert.EventCount();
    QJsonObject Resend;
    ASSERT_TRUE(Run(Anna, "resend " + B, "resend", &Resend));
    EXPECT_FALSE(Resend.value("prompt").toBool());
    Next(Anna, LogContains("Resent 2 missed message(s) to bert."), From);
    const QString Alarm = Next(Bert, ChatWithId(A1), FromBert).value("body").toString();
    EXPECT_TRUE(Alarm.startsWith("[ALARM] [Resent - originally sent ")) << Alarm.toStdString();
    EXPECT_TRUE(Bert.WaitFor([&](const QJsonObject &E) { return IsEvent(E, "alarm") && E["msgId"] == A1; }, 5000,
                             nullptr, FromBert))
        << "the resent Alarm did not raise the alarm";
    EXPECT_EQ(Next(Bert, ChatWithId(P1), FromBert).value("body").toString(), Poll);
    ASSERT_TRUE(Run(Anna, "history " + B, "history", &History));
    EXPECT_TRUE(History.value("prompt").isNull());
    EXPECT_EQ(Anna.CountLogs("resending them automatically"), 1) << "a long absence resent by itself";
    // Both receipted before Bert goes again (a receipt leaves once the message is stored).
    for (const QString &Id : {A1, P1})
        EXPECT_TRUE(Anna.WaitFor([&](const QJsonObject &E) { return IsEvent(E, "delivered") && E["msgId"] == Id; },
                                 10000, nullptr, From));

    // A file above the progress threshold is not resent: named in the log, counted in the box.
    ASSERT_TRUE(GoAway());
    const QString Big = FTemp.filePath("big.bin");
    {
        QFile File(Big);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly) && File.resize(3 * 1048576));
    }
    QJsonObject Sent;
    ASSERT_TRUE(Run(Anna, "transfer progress=4", "transfer"));
    ASSERT_TRUE(Run(Anna, "send-file " + B + " " + TStationProcess::Arg(Big), "sendFile", &Sent));
    EXPECT_EQ(Sent.value("step").toString(), "engine");
    ASSERT_TRUE(Run(Anna, "transfer progress=2", "transfer"));
    ASSERT_TRUE(Run(Anna, "clock-shift 6", "clock"));
    From = Anna.EventCount();
    ASSERT_TRUE(ComeBack());
    Next(Anna, LogContains("bert is back online but missed 1 message(s)"), From);
    ASSERT_TRUE(Run(Anna, "dismiss-resend " + B, "resend", &Resend));
    EXPECT_FALSE(Resend.value("prompt").toBool());
    EXPECT_TRUE(Anna.WaitFor(LogContains("Resend to bert dismissed."), 1000, nullptr, From));
    ASSERT_TRUE(Run(Anna, "resend " + B, "resend"));
    EXPECT_TRUE(Anna.WaitFor(LogContains("Not resent (missing or large file, send it again by hand): big.bin"), 1000,
                             nullptr, From));
    EXPECT_TRUE(Anna.WaitFor(LogContains("Resent 0 missed message(s) to bert."), 1000, nullptr, From));
    const QJsonObject Warning = Next(Anna, EventNamed("warning"), From, 1000);
    EXPECT_TRUE(Warning.value("text").toString().startsWith("1 file(s) were not resent: ")) << Warning.value("text").toString().toStdString();
}

TEST_F(PresenceStations, ANewIdentityKeyWaitsForTheOperatorAndARefusalHolds)
{
    NEW_LAB_OR_SKIP(2);
    const QString A = PresenceGuid(11), B = PresenceGuid(12);
    // Bert under a key Anna has not accepted is a station she does not list: she refuses its
    // messages after a short wait, not the one a station met a moment ago gets.
    const QPair<QString, int> ShortKeyWait{"key-wait-ms", 200};
    const auto Stations = StartStationsThatSeeEachOther({"anna", "bert"}, {A, B},
                                                        [&](int AIndex, TStationSetup &ASetup) {
        ASetup.Name = AIndex == 0 ? "anna" : "bert";
        ASetup.Timings.append(ShortKeyWait);
    });
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1];
    TStationSetup AnnaSetup, BertSetup;
    for (TStationSetup *S : {&AnnaSetup, &BertSetup}) {
        S->AnnounceSec = 2;
        S->Timings = {{"ping-ms", 2000}, {"cleanup-ms", 1000}, ShortKeyWait};
    }
    AnnaSetup.Guid = A;
    BertSetup.Guid = B;
    int Install = 1;
    // Bert reinstalled: a new data folder, so a new identity key. Bert sees Anna again before it returns.
    auto Reinstall = [&] {
        Bert.Kill();
        BertSetup.DataDir = FTemp.filePath(QString("bert/data-%1").arg(++Install));
        QJsonObject Ready;
        if (!StartStation("bert", BertSetup, 1, &Ready, &Bert) ||
            !Bert.WaitFor(PeersHold({{A, 0}}), 15000, nullptr, Bert.RunStart()))
            return QString();
        return Ready.value("fingerprint").toString();
    };
    // Bert writes to Anna; true when it arrived, false when Anna refused it with a SECURITY line.
    auto Delivers = [&](const QString &AMsgId) {
        const int From = Anna.EventCount();
        if (!Run(Bert, "msg " + A + " - " + AMsgId + " hello"))
            return true;
        QJsonObject Seen;
        Anna.WaitFor([&](const QJsonObject &E) {
            return (IsEvent(E, "chat") && E["msgId"] == AMsgId) ||
                   (IsEvent(E, "log") && E["text"].toString().startsWith("SECURITY: MSG claiming to be from") &&
                    E["text"].toString().contains("the signature does not match the key on record"));
        }, 10000, &Seen, From);
        EXPECT_FALSE(Seen.isEmpty()) << "neither taken nor refused: " << AMsgId.toStdString();
        return IsEvent(Seen, "chat");
    };

    int From = Anna.EventCount();
    const QString Key2 = Reinstall();
    ASSERT_FALSE(Key2.isEmpty());
    Next(Anna, EventNamed("identityChanged"), From);
    EXPECT_TRUE(Anna.WaitFor([&](const QJsonObject &E) { return IsEvent(E, "unread") && E["key"] == B && E["tab"] == "bert"; },
                             2000, nullptr, From));
    QList<QJsonObject> Rows = KeyRows(Anna, B);
    ASSERT_EQ(Rows.size(), 1);
    const QString Body = Rows[0].value("body").toString();
    EXPECT_TRUE(Body.startsWith("SECURITY: bert is now using a different identity key.\r\n")) << Body.toStdString();
    EXPECT_TRUE(Body.contains("Its messages are not accepted until the new key is accepted here."));
    EXPECT_TRUE(Body.endsWith("\r\nNew key: " + Key2)) << Body.toStdString();
    EXPECT_EQ(Rows[0].value("reqStatus").toString(), "pending");
    EXPECT_TRUE(Rows[0].value("promptOpen").toBool());
    EXPECT_EQ(Rows[0].value("promptButtons").toArray(), (QJsonArray{"[ Accept ]", "[ Refuse ]"}));
    EXPECT_FALSE(Delivers("m1"));
    // Further announcements with that key add no row.
    TStationProcess::Pump(5000);
    EXPECT_EQ(KeyRows(Anna, B).size(), 1);
    EXPECT_EQ(CountEvents(Anna, EventNamed("identityChanged"), From), 1);

    // A newer key: a row of its own, and the older row closes.
    From = Anna.EventCount();
    const QString Key3 = Reinstall();
    Next(Anna, EventNamed("identityChanged"), From);
    Rows = KeyRows(Anna, B);
    ASSERT_EQ(Rows.size(), 2);
    EXPECT_FALSE(Rows[0].value("promptOpen").toBool());
    EXPECT_TRUE(Rows[1].value("promptOpen").toBool());
    EXPECT_TRUE(Rows[1].value("body").toString().endsWith("New key: " + Key3));
    QJsonObject Answer;
    ASSERT_TRUE(Run(Anna, "accept-change " + B + " " + Rows[0].value("msgId").toString(), "keyChange", &Answer));
    EXPECT_FALSE(Answer.value("ok").toBool()) << "a closed row was answered";

    // Refused: held across Anna's restart, no row added, Bert's messages still refused.
    ASSERT_TRUE(Run(Anna, "refuse-change " + B + " " + Rows[1].value("msgId").toString(), "keyChange", &Answer));
    EXPECT_TRUE(Answer.value("ok").toBool()) << Answer.value("reason").toString().toStdString();
    EXPECT_TRUE(Anna.WaitFor(LogContains("Identity key change for bert: REFUSED by the operator. Messages signed with key " +
                                         Key3 + " are not accepted, also after a restart."),
                             1000, nullptr, From));
    Rows = KeyRows(Anna, B);
    ASSERT_EQ(Rows.size(), 2);
    EXPECT_EQ(Rows[1].value("reqStatus").toString(), "refused");
    EXPECT_EQ(Rows[1].value("promptResult").toString(), "Refused: messages signed with this key are not accepted.");
    EXPECT_FALSE(Delivers("m2"));
    Anna.Kill();
    ASSERT_TRUE(StartStation("anna", AnnaSetup, 0, nullptr, &Anna));
    TStationProcess::Pump(6000);  // three of Bert's announcements
    EXPECT_EQ(CountEvents(Anna, EventNamed("identityChanged"), Anna.RunStart()), 0);
    EXPECT_EQ(KeyRows(Anna, B).size(), 2);
    EXPECT_FALSE(Delivers("m3"));

    // Accepted: Bert's messages are taken again once its announcement brings the key in.
    From = Anna.EventCount();
    const QString Key4 = Reinstall();
    Next(Anna, EventNamed("identityChanged"), From);
    Rows = KeyRows(Anna, B);
    ASSERT_EQ(Rows.size(), 3);
    EXPECT_FALSE(Delivers("m4"));
    ASSERT_TRUE(Run(Anna, "accept-change " + B + " " + Rows[2].value("msgId").toString(), "keyChange", &Answer));
    EXPECT_TRUE(Answer.value("ok").toBool()) << Answer.value("reason").toString().toStdString();
    EXPECT_EQ(KeyRows(Anna, B).value(2).value("promptResult").toString(), "Accepted by the operator.");
    ASSERT_TRUE(Anna.WaitFor(
        [&](const QJsonObject &E) {
            return IsEvent(E, "peers") && TStationProcess::FindPeer(E["peers"].toArray(), B)["fingerprint"] == Key4;
        },
        10000, nullptr, From));
    EXPECT_TRUE(Delivers("m5"));
}

TEST_F(PresenceStations, TwoStationsWithOneIdentifierAreAskedAndYesServesTheNextStart)
{
    NEW_LAB_OR_SKIP(2);
    TStationSetup Copy;
    Copy.Stored = true;  // its identifier comes from the settings, where the answer writes
    Copy.AnnounceSec = 2;
    Copy.Name = "copy";
    QJsonObject Ready;
    TStationProcess *Imaged = StartStation("copy", Copy, 0, &Ready);
    ASSERT_TRUE(Imaged);
    const QString Shared = Ready.value("guid").toString();
    TStationSetup Original;
    Original.Guid = Shared;
    Original.AnnounceSec = 2;
    TStationProcess *Other = StartStation("original", Original, 1);
    ASSERT_TRUE(Other);

    const QJsonObject Asked = Next(*Imaged, Question("identityClash"), Imaged->RunStart());
    EXPECT_TRUE(Asked.value("text").toString().contains("It is answering at " + FLab->HostAddress(1) + "."));
    EXPECT_TRUE(Imaged->WaitFor(LogContains("IDENTITY CLASH with the station at " + FLab->HostAddress(1) +
                                            " - both are using the same station identifier."),
                                1000, nullptr, Imaged->RunStart()));
    const QJsonObject OtherAsked = Next(*Other, Question("identityClash"), Other->RunStart());
    ASSERT_TRUE(Run(*Other, "answer " + QString::number(OtherAsked["id"].toInt()) + " no", "answered"));
    EXPECT_TRUE(Other->WaitFor(LogContains("Identity clash: the operator chose to keep the current identity."), 1000));

    int From = Imaged->EventCount();
    ASSERT_TRUE(Run(*Imaged, "answer " + QString::number(Asked["id"].toInt()) + " yes", "answered"));
    EXPECT_TRUE(Imaged->WaitFor(
        LogContains("Identity clash: a new station identifier was written. It takes effect at the next start."), 1000,
        nullptr, From));
    EXPECT_TRUE(Next(*Imaged, EventNamed("info"), From, 1000).value("text").toString().startsWith(
        "A new identity has been saved."));
    QJsonObject Status;
    ASSERT_TRUE(Run(*Imaged, "status", "status", &Status));
    EXPECT_EQ(Status.value("guid").toString(), Shared) << "the running station changed its identifier";

    // The next start announces the new identifier, and the two see each other.
    Imaged->Kill();
    QJsonObject Again;
    ASSERT_TRUE(StartStation("copy", Copy, 0, &Again, Imaged));
    const QString Fresh = Again.value("guid").toString();
    EXPECT_NE(Fresh, Shared);
    EXPECT_EQ(Fresh.size(), 38);
    EXPECT_TRUE(Other->WaitFor(PeersHold({{Fresh, 0}}), 15000, nullptr, Other->RunStart()));
    EXPECT_TRUE(Imaged->WaitFor(PeersHold({{Shared, 0}}), 15000, nullptr, Imaged->RunStart()));
}

TEST_F(PresenceStations, StationsOnOneComputerAreAskedOnceAndYesSeatsThemTogether)
{
    NEW_LAB_OR_SKIP(1);
    const QString A = PresenceGuid(21), B = PresenceGuid(22);
    TStationSetup Setup;
    Setup.AnnounceSec = 2;
    Setup.Remotes = {FLab->HostAddress(0)};
    Setup.Guid = A;
    Setup.Name = "anna";
    TStationSetup AnnaSetup = Setup;
    TStationProcess *Anna = StartStation("anna", Setup, 0);
    ASSERT_TRUE(Anna);
    Setup.Guid = B;
    Setup.Name = "bert";
    TStationProcess *Bert = StartStation("bert", Setup, 0);
    ASSERT_TRUE(Bert);
    ASSERT_TRUE(Anna->WaitFor(PeersHold({{B, 0}}), 15000));
    ASSERT_TRUE(Bert->WaitFor(PeersHold({{A, 0}}), 15000));

    const QJsonObject AnnaAsked = Next(*Anna, Question("sameComputer"), Anna->RunStart());
    EXPECT_TRUE(AnnaAsked.value("text").toString().startsWith(
        "bert is running on this same computer (another user's session, for example over a remote desktop)."));
    const QJsonObject BertAsked = Next(*Bert, Question("sameComputer"), Bert->RunStart());
    TStationProcess::Pump(5000);  // more changes of the station list while the question is open
    EXPECT_EQ(CountEvents(*Anna, Question("sameComputer"), Anna->RunStart()), 1);

    ASSERT_TRUE(Run(*Anna, "answer " + QString::number(AnnaAsked["id"].toInt()) + " yes", "answered"));
    EXPECT_TRUE(Anna->WaitFor(LogContains("Marked as sitting together with bert (same computer)."), 1000));
    // Bert's operator answers once Anna's mark has arrived (answered at the same moment, each
    // side would start a grouping of its own).
    ASSERT_TRUE(Bert->WaitFor(LogContains("anna marked you as sitting together."), 10000, nullptr, Bert->RunStart()));
    ASSERT_TRUE(Run(*Bert, "answer " + QString::number(BertAsked["id"].toInt()) + " yes", "answered"));
    QJsonObject AnnaStatus, BertStatus;
    ASSERT_TRUE(Run(*Anna, "status", "status", &AnnaStatus));
    const QString Id = AnnaStatus.value("colocationId").toString();
    EXPECT_EQ(Id.size(), 38);
    ASSERT_TRUE(Run(*Bert, "status", "status", &BertStatus));
    EXPECT_EQ(BertStatus.value("colocationId").toString(), Id);
    EXPECT_TRUE(Bert->WaitFor(
        [&](const QJsonObject &E) {
            return IsEvent(E, "peers") && TStationProcess::FindPeer(E["peers"].toArray(), A)["colocationId"] == Id;
        },
        10000));

    // Not asked again, also after a restart.
    Anna->Kill();
    ASSERT_TRUE(StartStation("anna", AnnaSetup, 0, nullptr, Anna));
    ASSERT_TRUE(Anna->WaitFor(PeersHold({{B, 0}}), 15000, nullptr, Anna->RunStart()));
    TStationProcess::Pump(4000);
    EXPECT_EQ(CountEvents(*Anna, Question("sameComputer"), Anna->RunStart()), 0);
}
