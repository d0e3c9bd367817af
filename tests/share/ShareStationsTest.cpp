// Shared files between real stations (kelvor-station processes in lab hosts): a card reaches
// its audience and no one else, pieces are served to a raw swarm request as a downloader makes
// it, withdrawals spread and a tampered one is refused, a publisher's empty list marks its files
// gone, a station that was away gets a card from another station, and a station killed while
// publishing starts again with a catalogue that loads.

#include "tests/support/ConversationStationsFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StationsFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

QString ShareGuid(int N)
{
    return QString("{5AA7E000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

class ShareStations : public ConversationStations
{
protected:
    // A file of ASize bytes that differ from piece to piece.
    QString MakeFile(const QString &AName, qint64 ASize)
    {
        const QString Path = FTemp.filePath("files/" + AName);
        QDir().mkpath(FTemp.filePath("files"));
        QFile File(Path);
        EXPECT_TRUE(File.open(QIODevice::WriteOnly));
        QByteArray Data(int(ASize), '\0');
        for (qint64 I = 0; I < ASize; ++I)
            Data[int(I)] = char((I * 7 + I / 65536) & 0xFF);
        File.write(Data);
        return Path;
    }

    // Publishes and gives the FileId (empty, with a failure, when refused).
    static QString Publish(TStationProcess &AStation, const QString &APath, const QString &AAudience)
    {
        QJsonObject Reply;
        if (!Run(AStation, "share-publish " + APath + " " + AAudience, "published", &Reply))
            return QString();
        EXPECT_TRUE(Reply.value("error").toString().isEmpty()) << Reply.value("error").toString().toStdString();
        return Reply.value("fileId").toString();
    }

    // The catalogue entry of AFileId (an empty object when there is none).
    static QJsonObject Entry(TStationProcess &AStation, const QString &AFileId, QJsonObject *AShares = nullptr)
    {
        QJsonObject Reply;
        if (!Run(AStation, "shares", "shares", &Reply))
            return {};
        if (AShares)
            *AShares = Reply;
        for (const QJsonValue &E : Reply.value("entries").toArray())
            if (E.toObject().value("fileId").toString() == AFileId)
                return E.toObject();
        return {};
    }

    static QJsonObject Get(TStationProcess &AStation, const QString &AGuid, const QString &AFileId,
                           const QString &ALines = QString())
    {
        QJsonObject Reply;
        const int From = AStation.EventCount();
        AStation.Send("share-get " + AGuid + " " + AFileId + (ALines.isEmpty() ? "" : " " + ALines));
        EXPECT_TRUE(AStation.WaitFor(EventNamed("shareGet"), 15000, &Reply, From));
        return Reply;
    }

    static bool Logs(TStationProcess &AStation, const QString &ALine, int AFrom)
    {
        return AStation.WaitFor(LogContains(ALine), 15000, nullptr, AFrom);
    }
};

}  // namespace

TEST_F(ShareStations, CardsReachTheirAudiencePiecesAreServedAndWithdrawalsSpread)
{
    NEW_LAB_OR_SKIP(3);
    const QString A = ShareGuid(1), B = ShareGuid(2), C = ShareGuid(3);
    const auto Stations = StartNamedStations({"anna", "bert", "carl"}, {A, B, C});
    ASSERT_EQ(Stations.size(), 3u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1], &Carl = *Stations[2];

    // A file for everyone reaches both others.
    int FromB = Bert.EventCount(), FromC = Carl.EventCount(), FromA = Anna.EventCount();
    const QString Report = Publish(Anna, MakeFile("report.bin", 100000), "everyone");
    ASSERT_EQ(Report.size(), 32);
    EXPECT_TRUE(Logs(Anna, "Shared file published: report.bin (0.1 MB), for Everyone - announced to 2 station(s).",
                     FromA));
    const QString Available = "Shared file available: report.bin (0.1 MB) from Anna. See Send > Shared on the network.";
    EXPECT_TRUE(Logs(Bert, Available, FromB));
    EXPECT_TRUE(Logs(Carl, Available, FromC));
    const QJsonObject AtBert = Entry(Bert, Report);
    EXPECT_EQ(AtBert.value("status").toInt(), 0);
    EXPECT_EQ(AtBert.value("publisherGuid").toString(), A);
    EXPECT_EQ(AtBert.value("size").toInt(), 100000);

    // A file for a group reaches its member only.
    ASSERT_TRUE(Run(Anna, "new-group Ops", "groupOp"));
    ASSERT_TRUE(Run(Anna, "set-members Ops " + B, "groupOp"));
    FromB = Bert.EventCount(), FromC = Carl.EventCount(), FromA = Anna.EventCount();
    const QString Plan = Publish(Anna, MakeFile("plan.txt", 3000), "group:Ops");
    ASSERT_FALSE(Plan.isEmpty());
    EXPECT_TRUE(Logs(Anna, "Shared file published: plan.txt (0.0 MB), for # Ops - announced to 1 station(s).", FromA));
    EXPECT_TRUE(Logs(Bert, "Shared file available: plan.txt (0.0 MB) from Anna. See Send > Shared on the network.",
                     FromB));
    TStationProcess::Pump(1500);
    EXPECT_TRUE(Entry(Carl, Plan).isEmpty()) << "a card reached a station outside the group";

    // Pieces served to a swarm request: both pieces open with the wrapped key and match their
    // hashes, the last one 34,464 + 29 bytes; out of range and not a number get L = 0; a GET
    // in lower case ends the exchange.
    QJsonObject Got = Get(Bert, A, Report, "GET\\t0,1 GET\\t5,x get\\t0");
    EXPECT_EQ(Got.value("answer").toString(), "FSOK");
    EXPECT_EQ(Got.value("fieldCount").toInt(), 4);
    EXPECT_TRUE(Got.value("keyOpened").toBool());
    EXPECT_EQ(Got.value("hashBytes").toInt(), 64);
    EXPECT_EQ(Got.value("bitmap").toString(), "03");
    const QJsonArray Frames = Got.value("frames").toArray();
    ASSERT_EQ(Frames.size(), 4);
    EXPECT_EQ(Frames[0].toObject().value("length").toInt(), 65536 + 29);
    EXPECT_TRUE(Frames[0].toObject().value("ok").toBool());
    EXPECT_EQ(Frames[1].toObject().value("index").toInt(), 1);
    EXPECT_EQ(Frames[1].toObject().value("length").toInt(), 34493);
    EXPECT_TRUE(Frames[1].toObject().value("ok").toBool());
    EXPECT_EQ(Frames[2].toObject().value("index").toInt(), 5);
    EXPECT_EQ(Frames[2].toObject().value("length").toInt(), 0);
    EXPECT_EQ(Frames[3].toObject().value("index").toInt(), -1);
    EXPECT_EQ(Frames[3].toObject().value("length").toInt(), 0);
    EXPECT_TRUE(Got.value("closed").toBool());
    // Outside the audience: refused, and nothing stays served.
    Got = Get(Carl, A, Plan);
    EXPECT_EQ(Got.value("answer").toString(), "FSNO");
    EXPECT_EQ(Got.value("reason").toString(), "this file is not shared with you");
    QJsonObject Shares;
    Entry(Anna, Report, &Shares);
    EXPECT_EQ(Shares.value("serving").toInt(), 0);
    EXPECT_GT(Shares.value("upBytes").toDouble(), 100000);

    // A withdrawal spreads; a tampered one is refused with a security line.
    FromB = Bert.EventCount(), FromC = Carl.EventCount();
    ASSERT_TRUE(Run(Anna, "share-withdraw " + Report, "shareOp"));
    EXPECT_TRUE(Logs(Bert, "Shared file report.bin was withdrawn by Anna.", FromB));
    EXPECT_TRUE(Logs(Carl, "Shared file report.bin was withdrawn by Anna.", FromC));
    EXPECT_EQ(Entry(Carl, Report).value("status").toInt(), 4);
    Got = Get(Bert, A, Report);
    EXPECT_EQ(Got.value("reason").toString(), "the file has been withdrawn");

    const QString Notes = Publish(Anna, MakeFile("notes.txt", 500), "everyone");
    ASSERT_TRUE(Logs(Carl, "Shared file available: notes.txt (0.0 MB) from Anna. See Send > Shared on the network.",
                     FromC));
    FromC = Carl.EventCount();
    ASSERT_TRUE(Run(Bert, "raw " + C + " FSWITHDRAW\\t" + B + "\\t\\t\\t" + Notes + "\\t2026-01-01 00:00:00\\tAAAA"));
    EXPECT_TRUE(Logs(Carl, "SECURITY: a withdrawal of shared file notes.txt did not verify, and was ignored.", FromC));
    EXPECT_EQ(Entry(Carl, Notes).value("status").toInt(), 0);

    // The publisher's empty list: the file is no longer offered.
    FromB = Bert.EventCount();
    ASSERT_TRUE(Run(Anna, "raw " + B + " FSINV\\t" + A + "\\t\\t\\t"));
    EXPECT_TRUE(Logs(Bert, "Shared file notes.txt is no longer offered by Anna (not in its list any more).", FromB));
    const QJsonObject Gone = Entry(Bert, Notes);
    EXPECT_EQ(Gone.value("status").toInt(), 4);
    EXPECT_FALSE(Gone.value("withdrawSig").toBool());
}

TEST_F(ShareStations, AStationThatWasAwayGetsTheCardFromAnother)
{
    NEW_LAB_OR_SKIP(3);
    const QString A = ShareGuid(11), B = ShareGuid(12), C = ShareGuid(13);
    // Stations that leave are dropped after 6 s, not the usual minutes.
    const auto Quick = [](int, TStationSetup &ASetup) {
        ASetup.Timings << QPair<QString, int>{"drop-after-sec", 6} << QPair<QString, int>{"cleanup-ms", 1000};
    };
    const auto Stations = StartNamedStations({"anna", "bert", "carl"}, {A, B, C}, Quick);
    ASSERT_EQ(Stations.size(), 3u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1], &Carl = *Stations[2];
    TStationSetup CarlSetup;
    CarlSetup.Guid = C;
    CarlSetup.Name = "Carl";
    CarlSetup.AnnounceSec = 2;
    Quick(2, CarlSetup);

    // Carl quits (so the keys it pinned are on disk; a killed station may not have written a
    // pin of a moment ago); Anna publishes to Bert alone, then goes too.
    int FromA = Anna.EventCount();
    ASSERT_TRUE(Carl.Terminate());
    ASSERT_TRUE(Anna.WaitFor(PeersLack(C), 20000, nullptr, FromA));
    const int FromB = Bert.EventCount();
    const QString Id = Publish(Anna, MakeFile("map.kml", 70000), "everyone");
    ASSERT_TRUE(Logs(Bert, "Shared file available: map.kml (0.1 MB) from Anna. See Send > Shared on the network.",
                     FromB));
    const int BeforeGone = Bert.EventCount();
    Anna.Kill();
    ASSERT_TRUE(Bert.WaitFor(PeersLack(A), 20000, nullptr, BeforeGone));

    // Carl comes back: Bert passes the card on, and Carl believes it for the key it pinned.
    ASSERT_TRUE(StartStation("carl", CarlSetup, 2, nullptr, &Carl));
    EXPECT_TRUE(Logs(Carl, "Shared file available: map.kml (0.1 MB) from Anna. See Send > Shared on the network.",
                     Carl.RunStart()));
    EXPECT_EQ(Entry(Carl, Id).value("publisherGuid").toString(), A);
}

TEST_F(ShareStations, AStationKilledWhilePublishingStartsWithACatalogueThatLoads)
{
    NEW_LAB_OR_SKIP(1);
    TStationSetup Setup;
    Setup.Guid = ShareGuid(21);
    Setup.Name = "Anna";
    TStationProcess *Anna = StartStation("anna", Setup, 0);
    ASSERT_TRUE(Anna);
    QStringList Paths;
    for (int I = 0; I < 12; ++I)
        Paths << MakeFile(QString("part%1.bin").arg(I), 300000 + I);
    const int From = Anna->EventCount();
    for (const QString &Path : Paths)
        Anna->Send("share-publish " + Path + " everyone");
    ASSERT_TRUE(Anna->WaitFor(EventNamed("published"), 15000, nullptr, From));
    Anna->Kill();

    ASSERT_TRUE(StartStation("anna", Setup, 0, nullptr, Anna));
    QJsonObject Shares;
    Entry(*Anna, QString(), &Shares);
    const QJsonArray Entries = Shares.value("entries").toArray();
    EXPECT_GE(Entries.size(), 1);
    const QDir State(FTemp.filePath("anna/data/FileShare"));
    EXPECT_EQ(State.entryList({"*.card"}, QDir::Files).size(), Entries.size())
        << "a card on disk did not load";
    // A card whose state file was not written yet loads as only seen; every other is on offer
    // with its copy.
    for (const QJsonValue &E : Entries) {
        const int Status = E.toObject().value("status").toInt();
        EXPECT_TRUE(Status == 3 || Status == 0) << Status;
        if (Status == 3) {
            EXPECT_TRUE(QFile::exists(E.toObject().value("localPath").toString()));
        }
    }
}

// A 64 MiB file fetched by two stations from its publisher, whose sending is capped so that the
// fetch takes seconds: one fetcher is killed half-way and, started again, carries on from its
// ".part" file; the other also draws from that station's partial copy; every copy matches.
TEST_F(ShareStations, ALargeFileIsFetchedByTwoStationsAndResumedAfterAKill)
{
    NEW_LAB_OR_SKIP(3);
    const QString A = ShareGuid(31), B = ShareGuid(32), C = ShareGuid(33);
    const auto Tweak = [](int AIndex, TStationSetup &ASetup) {
        if (AIndex == 0) {
            ASetup.CapKBs = 6000;
            ASetup.CapPercent = 100;
        }
    };
    const auto Stations = StartNamedStations({"anna", "bert", "carl"}, {A, B, C}, Tweak);
    ASSERT_EQ(Stations.size(), 3u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1], &Carl = *Stations[2];
    TStationSetup BertSetup;
    BertSetup.Guid = B;
    BertSetup.Name = "Bert";
    BertSetup.AnnounceSec = 2;

    const QString Path = MakeFile("big.bin", 64 * 1048576);
    QFile Original(Path);
    ASSERT_TRUE(Original.open(QIODevice::ReadOnly));
    const QByteArray Digest = QCryptographicHash::hash(Original.readAll(), QCryptographicHash::Sha256);
    int FromB = Bert.EventCount(), FromC = Carl.EventCount();
    const QString Id = Publish(Anna, Path, "everyone");
    ASSERT_EQ(Id.size(), 32);
    ASSERT_TRUE(Logs(Bert, "Shared file available: big.bin (64.0 MB) from Anna. See Send > Shared on the network.",
                     FromB));
    ASSERT_TRUE(Logs(Carl, "Shared file available: big.bin (64.0 MB) from Anna. See Send > Shared on the network.",
                     FromC));

    // Bert fetches and is killed at about half.
    ASSERT_TRUE(Run(Bert, "share-download " + Id, "shareOp"));
    int Progress = 0;
    for (int I = 0; I < 300 && Progress < 45; ++I) {
        TStationProcess::Pump(100);
        Progress = Entry(Bert, Id).value("progress").toInt();
    }
    ASSERT_GE(Progress, 45) << "the fetch did not get half-way";
    Bert.Kill();

    // Started again, Bert carries on from what it had; Carl fetches at the same time.
    ASSERT_TRUE(StartStation("bert", BertSetup, 1, nullptr, &Bert));
    EXPECT_TRUE(Logs(Bert, "Shared file: carrying on with big.bin, interrupted when Kelvor last closed.",
                     Bert.RunStart()));
    int Resumed = 0;
    for (int I = 0; I < 100 && Resumed == 0; ++I) {
        TStationProcess::Pump(50);
        Resumed = Entry(Bert, Id).value("progress").toInt();
    }
    EXPECT_GE(Resumed, Progress - 5) << "the pieces of the .part file were fetched again";
    FromC = Carl.EventCount();
    ASSERT_TRUE(Run(Carl, "share-download " + Id, "shareOp"));

    QJsonObject DoneB, DoneC;
    ASSERT_TRUE(Bert.WaitFor(EventNamed("downloadDone"), 120000, &DoneB, Bert.RunStart()));
    ASSERT_TRUE(Carl.WaitFor(EventNamed("downloadDone"), 120000, &DoneC, FromC));
    for (const QJsonObject &Done : {DoneB, DoneC}) {
        EXPECT_EQ(Done.value("fileName").toString(), "big.bin");
        EXPECT_EQ(Done.value("fromName").toString(), "Anna");
        QFile Copy(Done.value("path").toString());
        ASSERT_TRUE(Copy.open(QIODevice::ReadOnly)) << Done.value("path").toString().toStdString();
        EXPECT_EQ(QCryptographicHash::hash(Copy.readAll(), QCryptographicHash::Sha256), Digest);
    }
    EXPECT_EQ(Entry(Carl, Id).value("status").toInt(), 2);
    // Carl drew from Bert's copy while Bert was still fetching, or once it had it.
    QJsonObject BertShares;
    Entry(Bert, Id, &BertShares);
    EXPECT_GT(BertShares.value("upBytes").toDouble(), 0) << "Carl fetched nothing from Bert";
}
