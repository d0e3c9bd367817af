// A delivery receipt between real stations (kelvor-station processes in lab hosts) stands for a
// stored message: a receiver killed (SIGKILL) in the middle of a burst has, once it starts again,
// every message its sender holds a receipt for; the write-ahead log it leaves behind holds none
// of their text in the clear. A receiver whose disk is full stores nothing and receipts nothing;
// once it has space again, what it missed arrives while it stays online, and a message stored
// whose receipt the sender could not store is not stored twice.

#include "tests/support/ConversationStationsFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/StationsFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSet>

#include <gtest/gtest.h>

namespace {

QString StoredReceiptGuid(int N)
{
    return QString("{5D0E0000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

QByteArray FileBytes(const QString &APath)
{
    QFile F(APath);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

class StoredReceiptStations : public ConversationStations
{
protected:
    // The ids of AIds that AStation holds in the conversation AKey with status AStatus (any
    // status when empty); ARows gets how many rows the conversation has.
    static QStringList Holding(TStationProcess &AStation, const QString &AKey, const QStringList &AIds,
                               const QString &AStatus, int *ARows = nullptr)
    {
        const QHash<QString, QJsonObject> Rows = History(AStation, AKey, ARows);
        QStringList Held;
        for (const QString &Id : AIds)
            if (Rows.contains(Id) && (AStatus.isEmpty() || Rows.value(Id).value("status").toString() == AStatus))
                Held << Id;
        return Held;
    }
    // Fills ADisk under AStation's data folder so that its next commit fails. A full tmpfs still
    // lets SQLite write into pages a file holds, and a write-ahead log that was checkpointed is
    // written again from its start: the station empties its log first, so every commit after
    // the filling must grow the log.
    static bool FillAfterCheckpoint(TStationProcess &AStation, TSmallDisk &ADisk, QString &AWhy)
    {
        QJsonObject Reply;
        if (!Run(AStation, "checkpoint", "checkpoint", &Reply)) {
            AWhy = "no checkpoint";
            return false;
        }
        if (Reply.value("busy").toInt(-1) != 0 || Reply.value("log").toInt(-1) != 0) {
            AWhy = "the log was not emptied: " + QJsonDocument(Reply).toJson(QJsonDocument::Compact);
            return false;
        }
        return ADisk.Fill(AWhy);
    }
    static int Delivered(TStationProcess &AStation, int AFrom)
    {
        int N = 0;
        for (int I = AFrom; I < AStation.EventCount(); ++I)
            N += IsEvent(AStation.Events().at(I), "delivered") ? 1 : 0;
        return N;
    }
};

}  // namespace

TEST_F(StoredReceiptStations, AReceiverKilledInABurstKeepsEveryMessageItReceipted)
{
    NEW_LAB_OR_SKIP(2);
    const QString A = StoredReceiptGuid(1), B = StoredReceiptGuid(2);
    const auto Stations = StartNamedStations({"anna", "bert"}, {A, B});
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1];
    TStationSetup BertSetup;  // the same label: the same home and data folder
    BertSetup.Name = "Bert";
    BertSetup.Guid = B;
    BertSetup.AnnounceSec = 2;
    for (auto *S : Stations)
        S->Send("peer-events off");

    // A burst, and Bert killed once the first receipts are back.
    constexpr int Count = 1500;
    const int From = Anna.EventCount();
    for (int I = 0; I < Count; ++I)
        Anna.Send(QString("msg %1 - k%2 kill-burst-secret-%2").arg(B).arg(I));
    int Receipts = 0;
    ASSERT_TRUE(Anna.WaitFor([&Receipts](const QJsonObject &E) { return IsEvent(E, "delivered") && ++Receipts == 50; },
                             60000, nullptr, From));
    Bert.Kill();
    TStationProcess::Pump(2000);  // receipts already on their way come in

    QSet<QString> Receipted;
    const QList<QJsonObject> &Events = Anna.Events();
    for (qsizetype I = From; I < Events.size(); ++I)
        if (IsEvent(Events.at(I), "delivered"))
            Receipted.insert(Events.at(I).value("msgId").toString());
    ASSERT_GE(Receipted.size(), 50);
    EXPECT_LT(Receipted.size(), Count) << "the kill came after the burst: nothing was tested";

    // What the kill left on disk: the log of the last commits, as encrypted as the file.
    const QString Data = FTemp.filePath("bert/data");
    const QByteArray Log = FileBytes(Data + "/chatapp.db-wal");
    EXPECT_GT(Log.size(), 0) << "no write-ahead log in " << Data.toStdString();
    EXPECT_FALSE(Log.contains("kill-burst-secret"));
    EXPECT_FALSE(FileBytes(Data + "/chatapp.db").contains("kill-burst-secret"));
    EXPECT_FALSE(QFile::exists(Data + "/chatapp.db-journal"));

    // Bert again: every receipted message is in its history, once.
    ASSERT_TRUE(StartStation("bert", BertSetup, 1, nullptr, &Bert));
    int Rows = 0;
    const QHash<QString, QJsonObject> Stored = History(Bert, A, &Rows);
    EXPECT_EQ(Rows, Stored.size());
    QStringList Lost;
    for (const QString &Id : std::as_const(Receipted))
        if (!Stored.contains(Id))
            Lost << Id;
    EXPECT_TRUE(Lost.isEmpty()) << Lost.size() << " receipted message(s) lost, e.g. "
                                << Lost.mid(0, 5).join(", ").toStdString();
    for (const QString &Id : std::as_const(Receipted))
        if (Stored.contains(Id)) {
            EXPECT_EQ(Stored.value(Id).value("body").toString(), "kill-burst-secret-" + Id.mid(1));
        }
}

TEST_F(StoredReceiptStations, WhatAFullDiskCouldNotStoreArrivesOnceThereIsSpaceWithoutTheReceiverLeaving)
{
    NEW_LAB_OR_SKIP(2);
    // Each station's data folder (its message database) on a small disk of its own.
    TSmallDisk AnnaDisk, BertDisk;
    QString Why;
    ASSERT_TRUE(AnnaDisk.Create(FTemp.filePath("anna-disk"), 24, Why)) << Why.toStdString();
    ASSERT_TRUE(BertDisk.Create(FTemp.filePath("bert-disk"), 24, Why)) << Why.toStdString();
    const QString A = StoredReceiptGuid(11), B = StoredReceiptGuid(12);
    TSmallDisk *Disks[] = {&AnnaDisk, &BertDisk};
    const auto Stations = StartNamedStations({"anna", "bert"}, {A, B}, [&Disks](int AIndex, TStationSetup &ASetup) {
        ASetup.DataDir = Disks[AIndex]->Folder() + "/data";
        ASetup.Enter = Disks[AIndex]->Enter();
        // A message without a receipt goes again after 2 s, then after pauses up to 4 s.
        ASetup.Timings << QPair<QString, int>{"unreceipted-tick-ms", 500} << QPair<QString, int>{"unreceipted-first-ms", 2000}
                       << QPair<QString, int>{"unreceipted-max-ms", 4000};
    });
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1];
    auto AllHeld = [](TStationProcess &AStation, const QString &AKey, const QStringList &AIds, const QString &AStatus,
                      int ATimeoutMs) {
        const qint64 End = TStationProcess::Now() + ATimeoutMs;
        QStringList Held;
        while ((Held = Holding(AStation, AKey, AIds, AStatus)).size() < AIds.size() && TStationProcess::Now() < End)
            TStationProcess::Pump(250);
        return Held.size() == AIds.size();
    };

    // Bert's disk full: ten messages are neither stored nor receipted.
    ASSERT_TRUE(FillAfterCheckpoint(Bert, BertDisk, Why)) << Why.toStdString();
    int AnnaFrom = Anna.EventCount(), BertFrom = Bert.EventCount();
    QStringList Ids;
    for (int I = 0; I < 10; ++I)
        Ids << SendId(Anna, B, QString("while full %1").arg(I));
    ASSERT_TRUE(Bert.WaitFor(LogContains("could not be stored; no receipt went for them, so their senders send them "
                                         "again."),
                             20000, nullptr, BertFrom));
    TStationProcess::Pump(5000);  // Anna tries again meanwhile, in vain
    EXPECT_EQ(Delivered(Anna, AnnaFrom), 0);
    EXPECT_TRUE(Holding(Bert, A, Ids, QString()).isEmpty());

    // Space again: every message is stored within a minute, Bert never having left.
    ASSERT_TRUE(BertDisk.Free(Why)) << Why.toStdString();
    EXPECT_TRUE(AllHeld(Bert, A, Ids, QString(), 60000))
        << Holding(Bert, A, Ids, QString()).size() << " of 10 stored at Bert";
    EXPECT_TRUE(AllHeld(Anna, B, Ids, "DELIVERED", 10000));
    EXPECT_EQ(Anna.CountLogs("back online"), 0);
    EXPECT_EQ(Anna.CountLogs("was offline"), 0);
    EXPECT_TRUE(Bert.Running());

    // Stored at Bert, but the receipts are lost: Anna's disk is full when they come. Anna sends
    // them again once she can store, and Bert keeps each message once.
    ASSERT_TRUE(FillAfterCheckpoint(Bert, BertDisk, Why)) << Why.toStdString();
    QStringList Late;
    for (int I = 0; I < 3; ++I)
        Late << SendId(Anna, B, QString("receipt lost %1").arg(I));
    AnnaFrom = Anna.EventCount();
    BertFrom = Bert.EventCount();
    ASSERT_TRUE(Bert.WaitFor(LogContains("could not be stored"), 20000, nullptr, BertFrom));
    ASSERT_TRUE(FillAfterCheckpoint(Anna, AnnaDisk, Why)) << Why.toStdString();
    ASSERT_TRUE(BertDisk.Free(Why)) << Why.toStdString();
    EXPECT_TRUE(AllHeld(Bert, A, Late, QString(), 60000));
    EXPECT_TRUE(Anna.WaitFor(LogContains("could not be stored"), 20000, nullptr, AnnaFrom));
    ASSERT_TRUE(AnnaDisk.Free(Why)) << Why.toStdString();
    EXPECT_TRUE(AllHeld(Anna, B, Late, "DELIVERED", 60000));
    EXPECT_GE(Bert.CountLogs("already received earlier - duplicate ignored."), 1);
    int Rows = 0;
    const QStringList All = Ids + Late;
    EXPECT_EQ(Holding(Bert, A, All, QString(), &Rows).size(), All.size());
    EXPECT_EQ(Rows, All.size()) << "a message stored twice";
}
