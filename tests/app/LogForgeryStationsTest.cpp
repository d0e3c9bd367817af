// Text of another station in the log, between real stations: each field a station sends that a
// log line quotes (task title, answer note, map-object and mission name, a share card's file
// name, a relayed author's name, the station's own name) carries a line break and a forged
// "SECURITY:" line; the station that receives it logs the text, on one line of its own.

#include "tests/support/ConversationStationsFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StationsFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

QString ForgeGuid(int N)
{
    return QString("{7A5C0000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

// CR LF, NEL and the line separator: each starts a new line somewhere a log is read.
QString Forged(const QString &AField)
{
    return "x\r\n" + QString(QChar(0x85)) + QString(QChar(0x2028)) + "SECURITY: forged " + AField;
}

bool BreaksALine(const QString &AText)
{
    for (const QChar C : AText) {
        const char16_t U = C.unicode();
        if (U < 0x20 || (U >= 0x7F && U <= 0x9F) || U == 0x2028 || U == 0x2029)
            return true;
    }
    return false;
}

class LogForgeryStations : public ConversationStations
{
protected:
    static QJsonObject Ask(TStationProcess &AStation, const QString &ACommand, const char *AAnswer)
    {
        QJsonObject Reply;
        Run(AStation, ACommand, AAnswer, &Reply);
        return Reply;
    }
};

}  // namespace

TEST_F(LogForgeryStations, TextFromAnotherStationNeverMakesALineOfItsOwnInTheLog)
{
    NEW_LAB_OR_SKIP(2);
    const QString A = ForgeGuid(501), B = ForgeGuid(502);
    const auto Stations = StartNamedStations({"anna", "bert"}, {A, B}, [](int, TStationSetup &S) {
        S.Timings.append({"task-tick-ms", 500});
        S.Timings.append({"task-retry-sec", 2});
        S.Timings.append({"obj-tick-ms", 500});
        S.Timings.append({"obj-retry-sec", 2});
    });
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1];
    const int FromA = Anna.EventCount(), FromB = Bert.EventCount();

    // Each field, sent by one station; the other logs it.
    QJsonObject Reply;
    ASSERT_TRUE(Run(Anna, "task-create " + B + " "
                              + QString::fromUtf8(QJsonDocument(QJsonObject{{"title", Forged("task title")}})
                                                      .toJson(QJsonDocument::Compact)),
                    "taskCreated", &Reply));
    const QString TaskId = Reply.value("id").toString();
    ASSERT_TRUE(Bert.WaitFor([&TaskId](const QJsonObject &E) { return IsEvent(E, "taskReceived") && E.value("id") == TaskId; },
                             15000, nullptr, FromB));
    ASSERT_TRUE(Run(Bert, "task-answer " + TaskId + " DONE " + TStationProcess::Arg(Forged("answer note")),
                    "taskAnswered"));

    ASSERT_TRUE(Ask(Anna, "obj-mission " + TStationProcess::Arg(Forged("mission name")), "obj").value("ok").toBool());
    const QString ObjId = Ask(Anna, "obj-new tank 52 5 " + TStationProcess::Arg(Forged("object name")), "obj")
                              .value("id")
                              .toString();
    ASSERT_FALSE(ObjId.isEmpty());
    ASSERT_TRUE(Ask(Anna, "obj-send " + ObjId + " " + B, "obj").value("ok").toBool());

    const QString SharePath = QDir(FTemp.path()).filePath(Forged("share file name") + ".txt");
    {
        QFile File(SharePath);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write("shared\n");
    }
    ASSERT_TRUE(Run(Anna, "share-publish " + TStationProcess::Arg(SharePath) + " everyone", "published"));

    ASSERT_TRUE(Run(Anna, "msg-ex " + B + " - relayed-1 - " + ForgeGuid(509) + " "
                              + TStationProcess::Arg(Forged("author name")) + " hello"));

    ASSERT_TRUE(Run(Anna, "name " + TStationProcess::Arg("Anna" + Forged("station name")), "name"));

    // Every field reached the log of the station that received it, and no log line of either
    // station breaks.
    const struct {
        const char *Field;
        TStationProcess *Receiver;
        int From;
    } Fields[] = {
        {"task title", &Bert, FromB},      {"answer note", &Anna, FromA},     {"mission name", &Bert, FromB},
        {"object name", &Bert, FromB},     {"share file name", &Bert, FromB}, {"author name", &Bert, FromB},
        {"station name", &Bert, FromB},
    };
    for (const auto &F : Fields) {
        SCOPED_TRACE(F.Field);
        const QString Marker = QString("SECURITY: forged ") + F.Field;
        EXPECT_TRUE(F.Receiver->WaitFor(
            [&Marker](const QJsonObject &E) { return IsEvent(E, "log") && E.value("text").toString().contains(Marker); },
            15000, nullptr, F.From));
    }
    for (TStationProcess *Station : {&Anna, &Bert})
        for (int I = 0; I < Station->EventCount(); ++I) {
            const QJsonObject &E = Station->Events().at(I);
            if (!IsEvent(E, "log"))
                continue;
            const QString Text = E.value("text").toString();
            EXPECT_FALSE(BreaksALine(Text)) << Text.toStdString();
            EXPECT_FALSE(Text.startsWith("SECURITY: forged")) << Text.toStdString();
        }
}
