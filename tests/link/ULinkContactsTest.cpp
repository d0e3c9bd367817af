// The contact table of the companion link: keys, time to live on a tick source of the test's
// own, the trail, the size limit, and the label and hover texts.

#include "link/ULinkContacts.h"
#include "link/ULinkTexts.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

// Builds posts by hand, feeds them to a contact table through Update and reads the outcome back
// through Find, Snapshot, Count and Version. Time moves only when a test adds to its clock, so
// expiry is checked to the millisecond without waiting. Position supplies the id and position
// without which a post is ignored; tests set further fields on its result where they matter. The
// label test and part of the hint test skip the table and fill a contact directly.
TLinkPost Position(const QString &AKind, const QString &AId, double ALat, double ALon)
{
    TLinkPost P;
    P.Kind = "position";
    P.ContactKind = AKind;
    P.ContactId = AId;
    // Without this flag the table ignores the post, whatever Lat and Lon hold.
    P.HasPos = true;
    P.Lat = ALat;
    P.Lon = ALon;
    return P;
}

// A table on a tick count the test moves by hand.
struct TFakeClock {
    quint64 Now = 5000000;
    TLinkTickSource Source()
    {
        // Captures the clock's address, not its count, so a table sees each later change to Now.
        // The clock must therefore outlive the table and stay where it is; each test declares it
        // first.
        return [this] { return Now; };
    }
};

} // namespace

TEST(LinkContacts, KeysSimulatedTwinsAndIgnoredPosts)
{
    TFakeClock Clock;
    TLinkContacts T(Clock.Source());
    TLinkPost Real = Position("ship", "244123456", 52.1, 4.3);
    TLinkPost Sim = Real;
    // Only this flag differs, yet the table holds two entries: the simulated one gets ":T" after
    // its key, so a training contact never overwrites the real one with the same id.
    Sim.Simulated = true;
    T.Update(Real);
    T.Update(Sim);
    EXPECT_EQ(T.Count(), 2);

    TLinkContact C;
    ASSERT_TRUE(T.Find("ship:244123456", C));
    EXPECT_FALSE(C.Simulated);
    ASSERT_TRUE(T.Find("ship:244123456:T", C));
    EXPECT_TRUE(C.Simulated);
    EXPECT_EQ(LinkContactLabel(C), "244123456 TRAINING");

    // C still holds the simulated twin from the Find before. The empty key and trail show that a
    // failed Find resets the contact instead of leaving old data in it.
    EXPECT_FALSE(T.Find("ship:nobody", C));
    EXPECT_TRUE(C.Key.isEmpty());
    EXPECT_TRUE(C.Trail.isEmpty());

    // No position or no id: nothing changes, not even the version.
    const int V = T.Version();
    TLinkPost NoPos = Position("ship", "1", 1, 1);
    NoPos.HasPos = false;
    T.Update(NoPos);
    T.Update(Position("ship", "", 1, 1));
    EXPECT_EQ(T.Count(), 2);
    EXPECT_EQ(T.Version(), V);
}

TEST(LinkContacts, TimeToLiveFromThePostOrTheKind)
{
    // A post's own time counts from 30 to 86400 seconds, both included. Outside that range it is
    // not clamped but replaced by the kind's default: 29 gives a ship 1800000 ms, not 30000, and
    // 86401 gives 1800000 as well.
    struct {
        const char *Kind;
        qint32 TtlSec;
        qint64 TtlMs;
    } const Cases[] = {
        {"ship", 0, 1800000},       {"ship", 29, 1800000},       {"ship", 30, 30000},
        {"ship", 86400, 86400000},  {"ship", 86401, 1800000},    {"ship", -60, 1800000},
        {"aircraft", 0, 120000},    {"aprs", 0, 3600000},        {"fixed", 0, 1800000},
        {"other", 0, 1800000},      {"aircraft", 600, 600000},
    };
    for (const auto &Case : Cases) {
        TFakeClock Clock;
        TLinkContacts T(Clock.Source());
        TLinkPost P = Position(Case.Kind, "X", 1, 2);
        P.TtlSec = Case.TtlSec;
        T.Update(P);
        TLinkContact C;
        ASSERT_TRUE(T.Find(QString(Case.Kind) + ":X", C));
        EXPECT_EQ(C.TtlMs, Case.TtlMs) << Case.Kind << " ttl " << Case.TtlSec;

        // Alive exactly at the end of its time to live, gone one millisecond later.
        Clock.Now += quint64(Case.TtlMs);
        EXPECT_FALSE(T.Prune()) << Case.Kind << " ttl " << Case.TtlSec;
        EXPECT_EQ(T.Count(), 1);
        Clock.Now += 1;
        // Read after the first Prune, so the step of one below belongs to the removal alone.
        const int V = T.Version();
        EXPECT_TRUE(T.Prune());
        EXPECT_EQ(T.Count(), 0);
        EXPECT_EQ(T.Version(), V + 1);
    }
}

TEST(LinkContacts, NewReportsRestartTheTimeToLiveAndSnapshotPrunes)
{
    TFakeClock Clock;
    TLinkContacts T(Clock.Source());
    T.Update(Position("aircraft", "A1", 52, 5));
    T.Update(Position("ship", "S1", 52, 4));
    Clock.Now += 100000;
    T.Update(Position("aircraft", "A1", 52, 5));  // refreshed after 100 s
    Clock.Now += 100000;                          // 200 s since the first report
    // At 200 s the aircraft would be past its 120 s if the second report had not restarted the
    // count; it is now 100 s old. The ship was never refreshed but has 1800 s.
    const QList<TLinkContact> Snap = T.Snapshot();
    ASSERT_EQ(Snap.size(), 2);
    EXPECT_EQ(Snap[0].Key, "aircraft:A1");
    EXPECT_EQ(Snap[1].Key, "ship:S1");

    Clock.Now += 20001;  // 120.001 s since the refresh
    // Snapshot itself drops the expired aircraft: Count falls to 1 below without a call to Prune.
    EXPECT_EQ(T.Snapshot().size(), 1);
    EXPECT_EQ(T.Count(), 1);

    // A report stamped after the tick count now is not dropped.
    TLinkContacts Late([] { return quint64(10); });
    Late.SetTickSource([] { return quint64(1000000); });
    Late.Update(Position("aircraft", "A2", 1, 1));
    // Time now runs backwards, from 1000000 to 10. A plain unsigned subtraction of the two would
    // wrap to a huge age and drop the contact at once.
    Late.SetTickSource([] { return quint64(10); });
    EXPECT_FALSE(Late.Prune());
    EXPECT_EQ(Late.Count(), 1);
}

TEST(LinkContacts, TrailGrowsOnMovesAndKeepsTheLastThirty)
{
    TFakeClock Clock;
    TLinkContacts T(Clock.Source());
    T.Update(Position("ship", "S", 50, 4));
    T.Update(Position("ship", "S", 50, 4));  // same place: no new point
    TLinkContact C;
    ASSERT_TRUE(T.Find("ship:S", C));
    EXPECT_EQ(C.Trail.size(), 1);

    // The starting point and 31 moves make 32 points. The limit of 30 drops the two oldest, the
    // start and I = 1, so the trail begins at I = 2.
    for (int I = 1; I <= 31; ++I)
        T.Update(Position("ship", "S", 50 + I * 0.001, 4));
    ASSERT_TRUE(T.Find("ship:S", C));
    ASSERT_EQ(C.Trail.size(), 30);
    EXPECT_DOUBLE_EQ(C.Trail.first().Lat, 50 + 2 * 0.001);  // oldest kept
    EXPECT_DOUBLE_EQ(C.Trail.last().Lat, 50 + 31 * 0.001);
    EXPECT_DOUBLE_EQ(C.Lat, 50 + 31 * 0.001);
}

TEST(LinkContacts, VersionCountsEveryChange)
{
    TFakeClock Clock;
    TLinkContacts T(Clock.Source());
    const int V0 = T.Version();
    T.Update(Position("ship", "S", 1, 1));
    T.Update(Position("ship", "S", 1, 1));  // a refresh in place is a change too
    EXPECT_EQ(T.Version(), V0 + 2);
    T.Snapshot();  // nothing pruned
    EXPECT_EQ(T.Version(), V0 + 2);
    // The version goes on counting from V0 + 2 instead of starting over, so a caller that compares
    // versions notices the emptied table.
    T.Clear();
    EXPECT_EQ(T.Count(), 0);
    EXPECT_EQ(T.Version(), V0 + 3);
}

TEST(LinkContacts, TheFiveThousandAndFirstWaitsForRoom)
{
    TFakeClock Clock;
    TLinkContacts T(Clock.Source());
    for (int I = 0; I < 5000; ++I) {
        TLinkPost P = Position("aircraft", QString::number(I), 1, 1);
        // Only contact 0 has the short time, so moving the clock by 30001 ms later expires exactly
        // one entry and frees exactly one place.
        P.TtlSec = I == 0 ? 30 : 3600;
        T.Update(P);
    }
    ASSERT_EQ(T.Count(), 5000);
    // With the table full, a new key is turned away and no living contact is pushed out for it.
    T.Update(Position("ship", "new", 1, 1));
    EXPECT_EQ(T.Count(), 5000);
    TLinkContact C;
    EXPECT_FALSE(T.Find("ship:new", C));

    // Known contacts are still refreshed.
    TLinkPost Named = Position("aircraft", "7", 2, 2);
    Named.ContactName = "KLM7";
    T.Update(Named);
    ASSERT_TRUE(T.Find("aircraft:7", C));
    EXPECT_EQ(C.Name, "KLM7");

    // Once one has expired, the newcomer takes its place.
    Clock.Now += 30001;
    // Nothing calls Prune or Snapshot after the clock moves: Update itself clears out expired
    // contacts before it gives up on a newcomer.
    T.Update(Position("ship", "new", 1, 1));
    EXPECT_EQ(T.Count(), 5000);
    EXPECT_TRUE(T.Find("ship:new", C));
    EXPECT_FALSE(T.Find("aircraft:0", C));
}

TEST(LinkContacts, LabelForms)
{
    // From 10000 ft an aircraft's altitude is written as a flight level in hundreds of feet, so
    // 35000 becomes FL350. The choice is made before rounding: 9999.5 is still below the limit and
    // reads "10000 ft", not FL100. Without a name the id takes its place.
    struct {
        const char *Kind, *Id, *Name;
        bool HasAlt;
        double AltFt;
        bool Simulated;
        const char *Label;
    } const Cases[] = {
        {"aircraft", "4840D6", "KLM1234", true, 35000, false, "KLM1234 FL350"},
        {"aircraft", "4840D6", "KLM1234", true, 10000, false, "KLM1234 FL100"},
        {"aircraft", "4840D6", "KLM1234", true, 9000, false, "KLM1234 9000 ft"},
        {"aircraft", "4840D6", "KLM1234", true, 9999.5, false, "KLM1234 10000 ft"},  // halves to even
        {"aircraft", "4840D6", "KLM1234", true, 10050, false, "KLM1234 FL100"},      // 100.5 to even
        {"aircraft", "4840D6", "KLM1234", true, 10150, false, "KLM1234 FL102"},      // 101.5 to even
        {"aircraft", "4840D6", "", true, 2500, false, "4840D6 2500 ft"},
        {"aircraft", "4840D6", "", false, 0, false, "4840D6"},
        {"aircraft", "4840D6", "KLM1234", true, 35000, true, "KLM1234 FL350 TRAINING"},
        {"ship", "244123456", "EVA", true, 35000, false, "EVA"},  // ships show no altitude
        {"ship", "244123456", "EVA", false, 0, true, "EVA TRAINING"},
    };
    for (const auto &Case : Cases) {
        TLinkContact C;
        C.Kind = Case.Kind;
        C.Id = Case.Id;
        C.Name = Case.Name;
        C.HasAlt = Case.HasAlt;
        C.AltFt = Case.AltFt;
        C.Simulated = Case.Simulated;
        EXPECT_EQ(LinkContactLabel(C), Case.Label) << Case.Label;
    }
}

TEST(LinkContacts, LaterPostWithoutNameKeepsTheName)
{
    TFakeClock Clock;
    TLinkContacts T(Clock.Source());
    TLinkPost P = Position("ship", "244123456", 52, 4);
    P.ContactName = "EVA";
    T.Update(P);
    // This post has an empty name, which counts as not given rather than as cleared; otherwise the
    // label would fall back to the id.
    T.Update(Position("ship", "244123456", 52.01, 4));
    TLinkContact C;
    ASSERT_TRUE(T.Find("ship:244123456", C));
    EXPECT_EQ(LinkContactLabel(C), "EVA");
}

TEST(LinkContacts, HintLines)
{
    TFakeClock Clock;
    TLinkContacts T(Clock.Source());
    TLinkPost P = Position("aircraft", "4840D6", 52.3086, 4.763889);
    P.ContactName = "KLM1234";
    P.HasSpeed = true;
    P.SpeedKn = 251.27;
    P.HasCourse = true;
    P.Course = 359.6;  // rounds to 360, written as 000
    P.HasAlt = true;
    P.AltFt = 3500.4;
    P.FreqHz = 1090000000;
    P.TimeMs = 1781000000000;
    P.Simulated = true;
    T.Update(P);
    // 12.999 s is shown as 12 s: the age is cut to whole seconds, not rounded.
    Clock.Now += 12999;
    TLinkContact C;
    ASSERT_TRUE(T.Find("aircraft:4840D6:T", C));
    // The hint shows local time, so the expected text is worked out the same way and holds in any
    // time zone.
    const QString Heard = QDateTime::fromMSecsSinceEpoch(P.TimeMs).toLocalTime().toString("hh:mm:ss");
    EXPECT_EQ(LinkContactHint(C, T.NowTick()),
              "TRAINING (simulated or played back) - Sonvaro: Aircraft 4840D6 (KLM1234)\n"
              "52.30860, 4.76389, 251.3 kn, 000 deg, 3500 ft\n"
              "Heard on 1090.000 MHz\n"
              "Last report 12 s ago (" + Heard + ")");

    // The least: kind caption and id, the position, the age; no frequency or time line parts.
    struct {
        const char *Kind, *Caption;
    } const Kinds[] = {{"ship", "Ship"}, {"aprs", "APRS station"}, {"fixed", "Fixed AIS station"}, {"other", "Contact"}};
    for (const auto &K : Kinds) {
        TLinkContact Plain;
        Plain.Kind = K.Kind;
        Plain.Id = "PA3XYZ-9";
        Plain.Lat = -33.9;
        Plain.Lon = 18.4;
        Plain.HasCourse = true;
        Plain.Course = 7.4;
        // The hint takes the current tick as an argument, so no clock is needed: 61000 - 1000 =
        // 60000 ms, or 60 s.
        Plain.LastTick = 1000;
        EXPECT_EQ(LinkContactHint(Plain, 61000), QString("Sonvaro: %1 PA3XYZ-9\n-33.90000, 18.40000, 007 deg\n"
                                                         "Last report 60 s ago").arg(K.Caption));
    }
}

TEST(LinkContacts, FrequencyTexts)
{
    // Zero and negative values count as no frequency and give an empty text.
    EXPECT_EQ(FormatLinkFreq(0), "");
    EXPECT_EQ(FormatLinkFreq(-5), "");
    // The unit changes at exactly 1000000 Hz; one hertz less is still written in kHz. Both forms
    // carry three decimals.
    EXPECT_EQ(FormatLinkFreq(999999), "999.999 kHz");
    EXPECT_EQ(FormatLinkFreq(1000000), "1.000 MHz");
    EXPECT_EQ(FormatLinkFreq(162025000), "162.025 MHz");
}

TEST(LinkContacts, OneTableForTheProcess)
{
    // Compares addresses, not contents: each call must return the same object, or one caller would
    // miss the contacts another has stored.
    EXPECT_EQ(&LinkContacts(), &LinkContacts());
}
