// Station lists between real stations: a STATIONS list is merged only from the admin station the
// operator confirmed, and only its dotted IPv4 entries; everything else is logged and dropped.

#include "tests/support/ConversationStationsFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StationsFixture.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

QString ListGuid(int N)
{
    return QString("{5A710000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

class StationListStations : public ConversationStations
{
protected:
    // Sends a list from AFrom to ATo and waits for ATo's "stations" event; its merged list.
    static QStringList SendList(TStationProcess &AFrom, TStationProcess &ATo, const QString &AToGuid,
                                const QString &AAddresses)
    {
        const int From = ATo.EventCount();
        if (!Run(AFrom, "stations " + AToGuid + " " + AAddresses))
            return {"<not sent>"};
        QJsonObject Event;
        if (!ATo.WaitFor(EventNamed("stations"), 10000, &Event, From)) {
            ADD_FAILURE() << "no stations event";
            return {"<not received>"};
        }
        QStringList Remote;
        for (const QJsonValue &V : Event.value("remote").toArray())
            Remote << V.toString();
        return Remote;
    }
};

}  // namespace

TEST_F(StationListStations, OnlyTheConfirmedAdminsIPv4EntriesAreMerged)
{
    NEW_LAB_OR_SKIP(4);
    const QString A = ListGuid(1), B = ListGuid(2), C = ListGuid(3), D = ListGuid(4);
    const auto Stations = StartStationsThatSeeEachOther({"hq", "bert", "cara", "ops"}, {A, B, C, D},
                                                        [](int AIndex, TStationSetup &ASetup) {
                                                            const char *Names[] = {"HQ_admin", "Bert", "Cara",
                                                                                   "Ops_office"};
                                                            ASetup.Name = Names[AIndex];
                                                        });
    ASSERT_EQ(Stations.size(), 4u);
    TStationProcess &Hq = *Stations[0], &Bert = *Stations[1], &Cara = *Stations[2], &Ops = *Stations[3];
    const QString Drop = "ignored: that station does not hold the admin role here.";

    // Bert has not confirmed HQ_admin yet: its name alone carries no role.
    QJsonObject Asks;
    ASSERT_TRUE(Bert.WaitFor(
        [](const QJsonObject &E) { return IsEvent(E, "question") && E.value("kind").toString() == "admin"
                                          && E.value("text").toString().startsWith("HQ_admin"); },
        15000, &Asks, Bert.RunStart()));
    int From = Bert.EventCount();
    EXPECT_EQ(SendList(Hq, Bert, B, "10.9.9.1"), QStringList());
    EXPECT_TRUE(Bert.WaitFor(LogContains("Station list from HQ_admin " + Drop), 2000, nullptr, From));

    // An office station (its role bound, as the first one seen) and a plain station never send lists.
    From = Bert.EventCount();
    EXPECT_EQ(SendList(Ops, Bert, B, "10.9.9.2"), QStringList());
    EXPECT_TRUE(Bert.WaitFor(LogContains("Station list from Ops_office " + Drop), 2000, nullptr, From));
    From = Bert.EventCount();
    EXPECT_EQ(SendList(Cara, Bert, B, "10.9.9.3"), QStringList());
    EXPECT_TRUE(Bert.WaitFor(LogContains("Station list from Cara " + Drop), 2000, nullptr, From));

    // Confirmed: new IPv4 addresses are merged; Bert's own address and Cara's, heard by
    // broadcast, are left out; host names and broken entries are dropped and counted.
    ASSERT_TRUE(Run(Bert, QString("answer %1 yes").arg(Asks.value("id").toInt()), "answered"));
    From = Bert.EventCount();
    const QString List = QStringList{"10.9.9.1", FLab->HostAddress(1), FLab->HostAddress(2), "hq.example.org",
                                     "10.9.9.300", " 10.9.9.4 "}
                             .join(',');
    EXPECT_EQ(SendList(Hq, Bert, B, TStationProcess::Arg(List)), QStringList({"10.9.9.1", "10.9.9.4"}));
    EXPECT_TRUE(Bert.WaitFor(
        LogContains("Station list from HQ_admin: 2 entr(ies) were not a valid IPv4 address and were ignored."), 2000,
        nullptr, From));
    EXPECT_TRUE(Bert.WaitFor(LogContains("Station list from HQ_admin: 2 address(es) added, 2 in total."), 2000,
                             nullptr, From));

    // The same list again brings nothing new.
    From = Bert.EventCount();
    EXPECT_EQ(SendList(Hq, Bert, B, "10.9.9.4,10.9.9.1"), QStringList({"10.9.9.1", "10.9.9.4"}));
    EXPECT_TRUE(Bert.WaitFor(LogContains("Station list from HQ_admin: nothing new."), 2000, nullptr, From));
}
