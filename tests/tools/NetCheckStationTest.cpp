// The network check and the firewall check of kelvor-station processes in lab hosts: A finds B
// and C connected and connecting back with one speed test; with an nftables rule in B's host
// dropping its data port, B's own firewall check names the rule and A's check no longer reaches
// that port.

#include "tests/support/QtPrinters.h"
#include "tests/support/StationsFixture.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Steers station processes by text commands and judges them by the events they emit. RunCheck
// sends one check and gathers its report lines; the test calls it on Anna before and after a rule
// is put into Bert's host, so the first run is the baseline for the last. In between, Bert has to
// name that rule himself, in his firewall event and in his own report. Host numbers follow the
// order of the start list: 1 is Bert, 2 is Carl.
class NetCheckStations : public TStationsTest
{
};

// Gives the texts of the "netcheck" events in order, or an empty list when no "netcheckDone" comes
// within 90 s. Callers have to read an empty list as a failed run, not as a silent one.
QStringList RunCheck(TStationProcess &AStation)
{
    // Noted before the command goes out: both the wait and the loop start here, so lines and the
    // end event of an earlier run on the same station cannot be taken for this one.
    const int From = AStation.EventCount();
    AStation.Send("netcheck");
    if (!AStation.WaitFor(EventNamed("netcheckDone"), 90000, nullptr, From))
        return {};
    QStringList Lines;
    for (int I = From; I < AStation.EventCount(); ++I)
        if (IsEvent(AStation.Events()[I], "netcheck"))
            Lines << AStation.Events()[I].value("text").toString();
    return Lines;
}

TEST_F(NetCheckStations, ConnectBackAndABlockedDataPort)
{
    NEW_LAB_OR_SKIP(3);
    const QString A = "{4E7C0000-0000-4000-8000-000000000001}", B = "{4E7C0000-0000-4000-8000-000000000002}",
                  C = "{4E7C0000-0000-4000-8000-000000000003}";
    const auto Stations = StartStationsThatSeeEachOther({"anna", "bert", "carl"}, {A, B, C},
                                                        [](int AIndex, TStationSetup &S) {
                                                            S.Name = QStringList{"Anna", "Bert", "Carl"}[AIndex];
                                                        });
    ASSERT_EQ(Stations.size(), 3u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1];
    const QString BertIP = FLab->HostAddress(1), CarlIP = FLab->HostAddress(2);

    QStringList Lines = RunCheck(Anna);
    ASSERT_FALSE(Lines.isEmpty()) << "no netcheckDone";
    const QString All = Lines.join('\n');
    // The names already hold the opening bracket and the address, so they are escaped before they
    // enter the pattern; unescaped, the bracket would open a group and the dots would match any
    // character.
    for (const QString &Name : {QString("Bert (") + BertIP, QString("Carl (") + CarlIP})
        EXPECT_EQ(Lines.filter(QRegularExpression("^NETCHECK \\[OK\\] " + QRegularExpression::escape(Name) +
                                                  "\\): connected in \\d+ ms, ping .*, and it connected back"))
                      .size(),
                  1)
            << All.toStdString();
    EXPECT_FALSE(Lines.filter("NETCHECK [--] 2 of 2 station(s) could be connected to; 2 connected back.").isEmpty())
        << All.toStdString();
    // One measurement although two stations answered: the speed test picks a single partner.
    EXPECT_EQ(Lines.filter("NETCHECK Measuring the link to ").size(), 1);
    EXPECT_EQ(Lines.filter("NETCHECK [--] Speed to ").size(), 1) << All.toStdString();

    // Bert's host drops new connections to his data port.
    QString Out;
    ASSERT_EQ(FLab->RunInHost(1, "nft", {"add", "table", "inet", "kv"}, &Out), 0) << Out.toStdString();
    // nft needs the table before the chain and the chain before the rule. The accept policy leaves
    // other traffic alone, so the drop rule yields exactly one finding below.
    ASSERT_EQ(FLab->RunInHost(1, "nft", {"add", "chain", "inet", "kv", "input",
                                         "{ type filter hook input priority 0; policy accept; }"}, &Out), 0)
        << Out.toStdString();
    // The inner quotes are part of the argument, since nft parses its words as rule text and
    // expects a quoted string as the comment.
    ASSERT_EQ(FLab->RunInHost(1, "nft", {"add", "rule", "inet", "kv", "input", "tcp", "dport", "51501", "drop",
                                         "comment", "\"lab block\""}, &Out), 0)
        << Out.toStdString();

    QJsonObject Firewall;
    const int From = Bert.EventCount();
    Bert.Send("firewall");
    ASSERT_TRUE(Bert.WaitFor(EventNamed("firewall"), 15000, &Firewall, From));
    EXPECT_TRUE(Firewall.value("checked").toBool());
    EXPECT_TRUE(Firewall.value("blocked").toBool());
    const QJsonArray Findings = Firewall.value("findings").toArray();
    ASSERT_EQ(Findings.size(), 1);
    EXPECT_TRUE(Findings[0].toString().startsWith("TCP port 51501 (messages and files) is blocked"));
    // Handles count up within the table: the chain took 1, the rule 2. Anything else added to the
    // table before the rule would change this number.
    EXPECT_TRUE(Findings[0].toString().contains("the rule inet kv input handle 2 (\"lab block\") drops it"))
        << Findings[0].toString().toStdString();

    const QStringList BertLines = RunCheck(Bert);
    EXPECT_FALSE(BertLines.filter("NETCHECK [!!] TCP port 51501 (messages and files) is blocked").isEmpty())
        << BertLines.join('\n').toStdString();

    Lines = RunCheck(Anna);
    const QString Again = Lines.join('\n');
    // Either report is right: Bert is not reached at all, or he is reached by his backup entrance
    // with the data port named as silent.
    const bool Refused = !Lines.filter("NETCHECK [!!] Bert (" + BertIP + "): cannot connect to its data port 51501").isEmpty();
    const bool Backup = !Lines.filter("NETCHECK [!!] Bert (" + BertIP + "): its data port 51501 does not answer; it is "
                                      "reached on its backup entrance")
                             .isEmpty();
    EXPECT_TRUE(Refused || Backup) << Again.toStdString();
    EXPECT_FALSE(Lines.filter(QRegularExpression("^NETCHECK \\[OK\\] Carl \\(")).isEmpty()) << Again.toStdString();
}

}  // namespace
