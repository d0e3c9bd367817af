// A delivery receipt between real stations (kelvor-station processes in lab hosts) stands for a
// stored message: a receiver killed (SIGKILL) in the middle of a burst has, once it starts again,
// every message its sender holds a receipt for; the write-ahead log it leaves behind holds none
// of their text in the clear.

#include "tests/support/ConversationStationsFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StationsFixture.h"

#include <QDir>
#include <QFile>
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
