// The program's start-up and shutdown, run as the program runs them (a station started from
// the stored settings of a private home): the start-up lines in their order, the data folder of
// the earlier name moved once, the old log file and every line logged before the database was
// open stored in it in order, a clean shutdown, and the same identity after a restart.

#include "tests/support/QtPrinters.h"
#include "tests/support/StationsFixture.h"
#include "tests/support/TempHome.h"

#include "app/StationCore.h"
#include "app/UDatabaseOpen.h"
#include "net/UPeerConnection.h"
#include "chat/UDataStore.h"

#include <QDir>
#include <QFile>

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

TEST(StationCoreDispatch, ACommandNoCentreTakesIsRefusedWithoutATrace)
{
    StationCore Core;
    QStringList Lines;
    Core.OnLog = [&Lines](const QString &ALine) { Lines << ALine; };
    TPeerConnection Connection(-1, "10.0.0.2", 40000, 51501);
    EXPECT_FALSE(Core.EngineExtraCommand(Connection, "NOSUCH", {"NOSUCH", "x"}, "{A}", "Anna"));
    EXPECT_TRUE(Lines.isEmpty());
    // The owner hears what no centre took.
    QString Heard;
    Core.OnExtraCommand = [&Heard](TPeerConnection &, const QString &ACmd, const QStringList &, const QString &,
                                   const QString &) {
        Heard = ACmd;
        return true;
    };
    EXPECT_TRUE(Core.EngineExtraCommand(Connection, "FSCARD", {"FSCARD"}, "{A}", "Anna"));
    EXPECT_EQ(Heard, "FSCARD");
}
