// The program's start-up and shutdown, run as the program runs them (a station started from
// the stored settings of a private home): the start-up lines in their order, the data folder of
// the earlier name moved once, the old log file and every line logged before the database was
// open stored in it in order, a clean shutdown, and the same identity after a restart.

#include "tests/support/QtPrinters.h"
#include "tests/support/StationsFixture.h"
#include "tests/support/TempHome.h"

#include "app/StationCore.h"
#include "app/UDatabaseOpen.h"
#include "chat/UDataStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

class StationStart : public TStationsTest
{
protected:
    // The log lines of the current run of AStation, in order.
    static QStringList RunLogs(TStationProcess &AStation) { return AStation.Logs(); }

    // The log table of the home's database, read with the home's own keys: "[ts] text".
    static QStringList StoredLog(const QString &AHome)
    {
        TScopedEnv Home("HOME", AHome.toLocal8Bit());
        TScopedEnv Config("XDG_CONFIG_HOME", (AHome + "/.config").toLocal8Bit());
        const QString DataDir = AHome + "/.local/share/Kelvor";
        TDatabaseOpening Opening = OpenDatabase(DataDir + "/chatapp.db", DataDir, [](const QString &) {});
        EXPECT_FALSE(Opening.Store->InMemory()) << Opening.State.toStdString();
        QStringList Lines;
        Opening.Store->GetLogLines(Lines);
        return Lines;
    }

    // The index of the first line of ALines beginning with each of APrefixes, in that order;
    // fails the test when one is missing or out of order.
    static void ExpectInOrder(const QStringList &ALines, const QStringList &APrefixes)
    {
        int From = 0;
        for (const QString &Prefix : APrefixes) {
            int Found = -1;
            for (int I = From; I < ALines.size(); ++I)
                if (ALines.at(I).startsWith(Prefix)) {
                    Found = I;
                    break;
                }
            ASSERT_GE(Found, 0) << "missing or out of order: " << Prefix.toStdString() << "\n"
                                << ALines.join("\n").toStdString();
            From = Found + 1;
        }
    }
};

TEST_F(StationStart, StartsAndClosesInOrderAndKeepsItsLogInTheDatabase)
{
    const QString Home = FTemp.filePath("home");
    const QString Old = Home + "/.local/share/Ulvenor";
    const QString New = Home + "/.local/share/Kelvor";
    ASSERT_TRUE(QDir().mkpath(Old));
    {
        QFile Log(Old + "/chatlog.txt");
        ASSERT_TRUE(Log.open(QIODevice::WriteOnly));
        Log.write("[2024-03-05 07:08:09] from the earlier program\n");
    }

    TStationSetup Setup;
    Setup.Stored = true;
    Setup.Home = Home;
    QJsonObject First;
    TStationProcess *Station = StartStation("program", Setup, -1, &First);
    ASSERT_TRUE(Station);
    int Code = -1;
    ASSERT_TRUE(Station->Terminate(15000, &Code));
    EXPECT_EQ(Code, 0);

    const QStringList Lines = RunLogs(*Station);
    ExpectInOrder(Lines, {"=== Kelvor starting ===",
                          "Data folder moved from " + Old + " to " + New + ".",
                          "Log: kept in the encrypted message database.",
                          "Computer name: ",
                          "Local IP address: ",
                          "Identity fingerprint: ",
                          "Forward secrecy: temporary ECDH P-256 key made",
                          "Log: the old plain-text log file was moved into the encrypted database and deleted.",
                          "SQL database: " + New + "/chatapp.db (AES-256, key protected by ",
                          "Listening on every adapter: TCP 51501, discovery UDP 51500",
                          "Identity: ",
                          "Listening on TCP port 51501, discovery UDP port 51500",
                          "Encryption engine: ",
                          "=== Kelvor closing ==="});
    EXPECT_FALSE(QDir(Old).exists());
    EXPECT_FALSE(QFile::exists(New + "/chatlog.txt"));

    // The database holds the old file's line first, then every line of the run in the order it
    // was logged, the ones from before the database opened included.
    const QStringList Stored = StoredLog(Home);
    ASSERT_FALSE(Stored.isEmpty());
    EXPECT_EQ(Stored.at(0), "[2024-03-05 07:08:09] from the earlier program");
    QStringList StoredTexts;
    for (int I = 1; I < Stored.size(); ++I)
        StoredTexts << Stored.at(I).mid(22);  // "[yyyy-mm-dd hh:nn:ss] "
    EXPECT_EQ(StoredTexts, Lines);

    // A restart finds the folder and the identity as they were and moves nothing.
    const QString Guid = First.value("guid").toString();
    ASSERT_FALSE(Guid.isEmpty());
    QJsonObject Ready;
    ASSERT_TRUE(StartStation("program", Setup, -1, &Ready, Station));
    EXPECT_EQ(Ready.value("guid").toString(), Guid);
    EXPECT_EQ(Station->CountLogs("Data folder moved"), 0);
    EXPECT_EQ(Station->CountLogs("Log: the old plain-text log file"), 0);
    ASSERT_TRUE(Station->Terminate(15000, &Code));
    EXPECT_EQ(Code, 0);
}

}  // namespace

// The centres' words are rows of the engine's dispatch table: one field short of each row, a
// command is taken and dropped without a trace, and so is a word no row has, among them remote
// assistance's words in other letters.
TEST_F(StationStart, ShortCentreCommandsAndWordsOfNoRowLeaveNoTrace)
{
    NEW_LAB_OR_SKIP(2);
    const QString A = "{57A77000-0000-4000-8000-000000000001}", B = "{57A77000-0000-4000-8000-000000000002}";
    const auto Stations = StartStationsThatSeeEachOther({"anna", "bert"}, {A, B}, [](int AIndex, TStationSetup &S) {
        S.Name = AIndex == 0 ? "Anna" : "Bert";
    });
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1];
    const auto Raw = [&Bert, &A](const QString &AHeader) {
        QJsonObject Reply;
        return Bert.Ask("raw " + A + " " + TStationProcess::Arg(AHeader), "sent", Reply);
    };

    const int FromA = Anna.EventCount();
    // The fewest fields of each row, less one.
    const QList<QPair<QString, int>> Rows = {
        {"FSCARD", 5}, {"FSWITHDRAW", 7}, {"FSINV", 5},   {"FSGET2", 5},     {"FSGET", 6},      {"TASK", 5},
        {"TASKSTATUS", 5}, {"TASKWITHDRAW", 5}, {"TASKACK", 5}, {"OBJLIB", 5}, {"OBJPUT", 5}, {"OBJDEL", 5},
        {"OBJPROP", 5}, {"OBJPROPANS", 5}, {"OBJACK", 5}};
    QStringList Words;
    for (const auto &[Word, Fields] : Rows) {
        QStringList Header{Word, B, "", ""};
        while (Header.size() < Fields - 1)
            Header << "x";
        ASSERT_TRUE(Raw(Header.join('\t'))) << Word.toStdString();
        Words << Word;
    }
    const QStringList NoRow{"NOSUCH", "rcview", "RcInvite"};
    for (const QString &Word : NoRow)
        ASSERT_TRUE(Raw(Word + "\t" + B + "\t\tops\tx\tcontrol"));
    // Sent last, it is heard after everything before it was served.
    ASSERT_TRUE(Raw("TYPING\t" + B + "\t\tmarker"));
    ASSERT_TRUE(Anna.WaitFor(
        [](const QJsonObject &E) { return IsEvent(E, "typing") && E.value("group").toString() == "marker"; }, 15000,
        nullptr, FromA));
    TStationProcess::Pump(1500);  // the short commands have had their time

    for (int I = FromA; I < Anna.EventCount(); ++I) {
        const QJsonObject &E = Anna.Events().at(I);
        EXPECT_FALSE(IsEvent(E, "raAsk") || IsEvent(E, "raInvited")) << "remote assistance took another word";
        if (!IsEvent(E, "log"))
            continue;
        for (const QString &Word : Words + NoRow) {
            EXPECT_FALSE(E.value("text").toString().contains(Word)) << E.value("text").toString().toStdString();
        }
    }
}
