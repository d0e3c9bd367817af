// The audience rule: the known stations, the stations each choice names (in the order the
// "Send to" lists and the centres rely on), the names recipients are sent under, and this
// station left out however its GUID is written.

#include "chat/UAudience.h"

#include "tests/support/QtPrinters.h"

#include <QHash>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace {
const QString Me = "{ME-0001}";

TPeerInfo Peer(const QString &AGuid, const QString &AName, const QString &ANetworks, bool AIsAdmin = false)
{
    TPeerInfo P;
    P.Guid = AGuid;
    P.Name = AName;
    P.Networks = ANetworks;
    P.IsAdmin = AIsAdmin;
    return P;
}

// The list in its own order (not sorted), with this station's GUID in other case among it, as a
// second copy of this station on the network announces it.
const QList<TPeerInfo> Peers = {Peer("{P03}", "Cora", "n1", true), Peer("{P01}", "Anna", "n1;n2"),
                                Peer("{me-0001}", "Echo", "n1;n2"), Peer("{P02}", "Bert", "n2", true)};
const QHash<QString, QString> Contacts = {
    {"{P01}", "anna-old"}, {"{P09}", "Gus"}, {"{P08}", " "}, {Me, "me"}};
const QHash<QString, QHash<QString, QString>> Groups = {
    {"Ops", {{Me, "me"}, {"{P01}", "anna-stored"}, {"{P07}", "Olga"}}}, {"Empty", {}}};

TAudience MakeAudience(const QStringList &ANetIds = {"n1", "n2"}, const QStringList &ANetNames = {"North", "South"})
{
    TAudience A(Me, Peers, Contacts);
    A.SetNetworks(ANetIds, ANetNames);
    A.SetGroupMembers([](const QString &AGroup) { return Groups.value(AGroup); });
    // Cora calls herself an admin, but only Bert was confirmed by the operator.
    A.SetConfirmedAdmin([](const TPeerInfo &APeer) { return APeer.IsAdmin && APeer.Guid == "{P02}"; });
    return A;
}
}  // namespace

TEST(UAudience, KnownStationsTakeCurrentNamesAndLeaveThisStationOut)
{
    const QHash<QString, QString> Want = {
        {"{P01}", "Anna"}, {"{P02}", "Bert"}, {"{P03}", "Cora"}, {"{P08}", " "}, {"{P09}", "Gus"}};
    EXPECT_EQ(KnownStations(Contacts, Peers, Me), Want);
    EXPECT_EQ(MakeAudience().Known(), Want);
    EXPECT_TRUE(KnownStations({}, {}, Me).isEmpty());
}

TEST(UAudience, EachChoiceNamesItsStations)
{
    const TAudience A = MakeAudience();
    struct TCase {
        TAudienceChoice Choice;
        QString Caption, Audience;
        QStringList Guids;
    };
    const TCase Cases[] = {
        {{akEveryone, {}}, "Everyone", "Everyone", {"{P01}", "{P02}", "{P03}", "{P08}", "{P09}"}},
        // Networks keep the list's order: Cora before Anna.
        {{akNetwork, "n1"}, "Network: North", "North", {"{P03}", "{P01}"}},
        {{akNetwork, "n2"}, "Network: South", "South", {"{P01}", "{P02}"}},
        {{akNetwork, "n3"}, "Network: network n3", "network n3", {}},
        // A group's stored members, sorted, also one never seen; this station is not one.
        {{akGroup, "Ops"}, "#Ops", "#Ops", {"{P01}", "{P07}"}},
        {{akGroup, "Empty"}, "#Empty", "#Empty", {}},
        {{akGroup, "Gone"}, "#Gone", "#Gone", {}},
        {{akAdmins, {}}, "Admins", "Admins", {"{P02}"}},
        {{akStation, "{P09}"}, "Gus", "Gus", {"{P09}"}},
        {{akStation, "{P08}"}, "{P08}", "{P08}", {"{P08}"}},  // a blank name: the GUID
        {{akStation, "{P99}"}, "{P99}", "{P99}", {}},           // not known
        {{akStation, Me}, Me, Me, {}},
    };
    for (const TCase &C : Cases) {
        const TAudienceOption O = A.Option(C.Choice);
        SCOPED_TRACE(C.Caption.toStdString());
        EXPECT_EQ(O.Caption, C.Caption);
        EXPECT_EQ(O.Audience, C.Audience);
        EXPECT_EQ(O.Guids, C.Guids);
    }
}

TEST(UAudience, RecipientsCarryTheNameOfTheLastChoice)
{
    const TAudience A = MakeAudience();
    using TMap = std::map<QString, QString>;
    const QPair<QList<TAudienceChoice>, TMap> Cases[] = {
        {{}, {}},
        {{{akEveryone, {}}},
         {{"{P01}", "Anna"}, {"{P02}", "Bert"}, {"{P03}", "Cora"}, {"{P08}", " "}, {"{P09}", "Gus"}}},
        // A group member goes under its stored name, unless a later choice names it again.
        {{{akGroup, "Ops"}}, {{"{P01}", "anna-stored"}, {"{P07}", "Olga"}}},
        {{{akGroup, "Ops"}, {akStation, "{P01}"}}, {{"{P01}", "Anna"}, {"{P07}", "Olga"}}},
        {{{akStation, "{P01}"}, {akGroup, "Ops"}}, {{"{P01}", "anna-stored"}, {"{P07}", "Olga"}}},
        {{{akAdmins, {}}, {akNetwork, "n1"}}, {{"{P01}", "Anna"}, {"{P02}", "Bert"}, {"{P03}", "Cora"}}},
        {{{akStation, Me}, {akStation, "{P99}"}}, {}},
    };
    for (const auto &[Choices, Want] : Cases) {
        const TMap Got = A.Recipients(Choices);
        EXPECT_EQ(Got.size(), Want.size()) << Choices.size() << " choice(s)";
        for (const auto &[Guid, Name] : Want) {
            const auto It = Got.find(Guid);
            ASSERT_NE(It, Got.end()) << Guid.toStdString();
            EXPECT_EQ(It->second, Name) << Guid.toStdString();
        }
    }
}

TEST(UAudience, NetworksAreChoicesOnlyForTwoOrMore)
{
    const TAudience Two = MakeAudience();
    EXPECT_EQ(Two.NetworkChoices(), QStringList({"n1", "n2"}));
    EXPECT_EQ(Two.NetworkOfName("South"), "n2");
    EXPECT_EQ(Two.NetworkOfName("West"), QString());
    EXPECT_EQ(Two.NetworkName("n1"), "North");
    const TAudience One = MakeAudience({"n1"}, {"North"});
    EXPECT_TRUE(One.NetworkChoices().isEmpty());
    // A network named by id still resolves: the test station and the rooms name networks so.
    EXPECT_EQ(One.Option({akNetwork, "n2"}).Guids, QStringList({"{P01}", "{P02}"}));
}

TEST(UAudience, WithoutReadersNobodyIsAGroupMemberOrAdmin)
{
    const TAudience Bare(Me, Peers, Contacts);
    EXPECT_TRUE(Bare.Option({akGroup, "Ops"}).Guids.isEmpty());
    EXPECT_TRUE(Bare.Option({akAdmins, {}}).Guids.isEmpty());
    // A failed read reaches the caller, which logs it in its own words and keeps what it had.
    TAudience Failing(Me, Peers, Contacts);
    Failing.SetGroupMembers([](const QString &) -> QHash<QString, QString> { throw std::runtime_error("locked"); });
    EXPECT_THROW(Failing.Option({akGroup, "Ops"}), std::runtime_error);
    EXPECT_EQ(Failing.Option({akEveryone, {}}).Guids.size(), 5);
}

TEST(UAudience, StationListRulesKeepTheListsOrder)
{
    EXPECT_EQ(NetworkStations(Peers, QString()), QStringList({"{P03}", "{P01}", "{me-0001}", "{P02}"}));
    EXPECT_EQ(NetworkStations(Peers, "n2"), QStringList({"{P01}", "{me-0001}", "{P02}"}));
    EXPECT_TRUE(NetworkStations(Peers, "n").isEmpty());  // an id is matched whole
    const auto Named = [](const TPeerInfo &APeer) { return APeer.IsAdmin; };
    EXPECT_EQ(ConfirmedAdminStations(Peers, Named), QStringList({"{P03}", "{P02}"}));
    EXPECT_TRUE(ConfirmedAdminStations(Peers, nullptr).isEmpty());
}
