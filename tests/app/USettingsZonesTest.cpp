// Time zones by Windows key: every listed key runs as a zone of this computer, keys compare
// without regard to case, equal rules make the same zone, and the zone list and its state text
// follow the computer's zone (given by the test, never changed on the machine).

#include "app/USettingsDlg.h"

#include <QTimeZone>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// The computer's zone as the test says, for the length of a test.
class TZoneSourceScope
{
public:
    // The lambda keeps its own copy of the name, so the scope may be built from a temporary.
    explicit TZoneSourceScope(const QByteArray &AIana) { SetSystemZoneSource([AIana] { return AIana; }); }
    // Clears the source instead of bringing back an earlier one, so after nested scopes the first
    // to end already returns to the computer's own zone.
    ~TZoneSourceScope() { SetSystemZoneSource(nullptr); }
};

}  // namespace

TEST(USettingsZones, EveryListedKeyRunsAsAnAvailableZone)
{
    const QList<TZoneInfo> Zones = WindowsTimeZones();
    ASSERT_GT(Zones.size(), 50) << "the system's time-zone database gave few zones";
    QStringList Keys;
    for (int I = 0; I < Zones.size(); ++I) {
        const TZoneInfo &Zone = Zones.at(I);
        Keys << Zone.Key;
        const QByteArray Iana = IanaZoneOfKey(Zone.Key);
        const QTimeZone Tz(Iana);
        ASSERT_TRUE(Tz.isValid()) << Zone.Key.toStdString();
        // Bias counts minutes west of UTC, the opposite sign of Qt's seconds east: Berlin's 3600 s
        // gives -60. The standard offset is used, so the result does not change with summer time.
        EXPECT_EQ(Zone.Bias, -Tz.standardTimeOffset(QDateTime::currentDateTimeUtc()) / 60) << Zone.Key.toStdString();
        // The size is checked first because the next line reads four bytes from the start of
        // Rules.
        ASSERT_GE(Zone.Rules.size(), 4);
        // The rules begin with the bias as a little-endian 32-bit number, which has to agree with
        // the separate Bias field.
        EXPECT_EQ(qFromLittleEndian<qint32>(Zone.Rules.constData()), Zone.Bias) << Zone.Key.toStdString();
        EXPECT_TRUE(Zone.Display.contains(Zone.Key)) << Zone.Display.toStdString();
        if (I > 0) {
            const TZoneInfo &Before = Zones.at(I - 1);
            // The list runs from west to east, so Bias falls: Pacific time with 480 stands before
            // Berlin with -60. Zones with the same bias are ordered by display name without regard
            // to case.
            EXPECT_TRUE(Before.Bias > Zone.Bias ||
                        (Before.Bias == Zone.Bias && Before.Display.compare(Zone.Display, Qt::CaseInsensitive) <= 0))
                << Before.Key.toStdString() << " before " << Zone.Key.toStdString();
        }
    }
    for (const char *Key : {"UTC", "W. Europe Standard Time", "GMT Standard Time", "Pacific Standard Time",
                            "Tokyo Standard Time", "India Standard Time"})
        EXPECT_TRUE(Keys.contains(Key)) << Key;
    EXPECT_EQ(IanaZoneOfKey("W. Europe Standard Time"), "Europe/Berlin");
    EXPECT_EQ(IanaZoneOfKey("India Standard Time"), "Asia/Kolkata");  // the table's old name links here
    // removeDuplicates returns how many entries it took out, so 0 means that each key is listed
    // once.
    EXPECT_EQ(Keys.removeDuplicates(), 0);
}

TEST(USettingsZones, KeysCompareWithoutCaseAndByTheirRules)
{
    TZoneInfo Zone;
    // The lookup accepts any letter case but hands back the key in the list's own spelling.
    ASSERT_TRUE(FindTimeZone("utc", Zone));
    EXPECT_EQ(Zone.Key, "UTC");
    EXPECT_TRUE(SameTimeZone("utc", "UTC"));

    // Known keys are compared by their rules, so two different names can be the same zone. A key
    // that is not in the list has no rules and matches only its own name.
    const struct
    {
        const char *A;
        const char *B;
        bool Same;
    } Cases[] = {
        {"W. Europe Standard Time", "Romance Standard Time", true},  // Berlin and Paris keep one clock
        {"W. Europe Standard Time", "GMT Standard Time", false},
        {"GMT Standard Time", "UTC", false},                         // London has summer time
        {"Pacific Standard Time", "Mountain Standard Time", false},
        {"Mars Standard Time", "UTC", false},
        {"Mars Standard Time", "MARS STANDARD TIME", true},          // by name only
        {"Mars Standard Time", "Venus Standard Time", false},
    };
    for (const auto &Case : Cases)
        EXPECT_EQ(SameTimeZone(Case.A, Case.B), Case.Same) << Case.A << " / " << Case.B;

    // For an unknown key the lookup fails, the display name falls back to the key itself and the
    // IANA name is empty.
    EXPECT_FALSE(FindTimeZone("Mars Standard Time", Zone));
    EXPECT_EQ(TimeZoneDisplayName("Mars Standard Time"), "Mars Standard Time");
    EXPECT_TRUE(IanaZoneOfKey("Mars Standard Time").isEmpty());

    // These minutes count east of UTC, unlike Bias. The sign applies to the whole offset: -210 is
    // 3 hours 30 minutes west and gives "UTC-03:30", with no second minus before the minutes.
    const QPair<int, const char *> Offsets[] = {{120, "UTC+02:00"}, {-210, "UTC-03:30"}, {0, "UTC+00:00"},
                                                {330, "UTC+05:30"}, {-720, "UTC-12:00"}};
    for (const auto &[Minutes, Want] : Offsets)
        EXPECT_EQ(FormatUtcOffset(Minutes), Want);
}

TEST(USettingsZones, CurrentZoneComesFromTheComputersZone)
{
    {
        TZoneSourceScope Scope("Europe/Amsterdam");
        // Several IANA zones lead to one Windows key: Amsterdam gives this key, while the key
        // itself leads back to Berlin.
        EXPECT_EQ(CurrentTimeZoneKey(), "W. Europe Standard Time");
        QString Name;
        bool Ok = false;
        const int East = CurrentUtcBias(Name, Ok);
        EXPECT_TRUE(Ok);
        // The offset includes summer time, so both values are right, depending on the day the test
        // runs.
        EXPECT_TRUE(East == 60 || East == 120) << East;
        EXPECT_FALSE(Name.isEmpty());
    }
    // Older and alternative IANA names have to reach the same key as the current ones, as
    // Asia/Calcutta and Asia/Kolkata do.
    const QPair<const char *, const char *> Names[] = {
        {"Etc/UTC", "UTC"}, {"UTC", "UTC"}, {"Asia/Kolkata", "India Standard Time"},
        {"Asia/Calcutta", "India Standard Time"}, {"America/Los_Angeles", "Pacific Standard Time"}};
    for (const auto &[Iana, Key] : Names) {
        TZoneSourceScope Scope(Iana);
        EXPECT_EQ(CurrentTimeZoneKey(), Key) << Iana;
    }
    {
        // Name and Ok start with the opposite of what is expected, so the checks fail if the call
        // leaves them untouched.
        TZoneSourceScope Scope("Nowhere/Zone");
        QString Name = "x";
        bool Ok = true;
        EXPECT_EQ(CurrentUtcBias(Name, Ok), 0);
        EXPECT_FALSE(Ok);
        EXPECT_TRUE(Name.isEmpty());
        EXPECT_TRUE(CurrentTimeZoneKey().isEmpty());
    }
}

TEST(USettingsZones, ZoneListSelectsAndShowsTheState)
{
    TZoneList List;
    // SelectedZoneKey falls back to UTC when no entry is selected, here even before the list is
    // filled.
    EXPECT_EQ(List.SelectedZoneKey(), "UTC");  // nothing selected
    List.FillZoneList();
    ASSERT_EQ(List.Items().size(), WindowsTimeZones().size());
    // SelectZone returns the entry's index, which is valid for ZoneKeys and Items alike.
    const int Utc = List.SelectZone("utc");
    EXPECT_EQ(List.ZoneKeys().at(Utc), "UTC");
    EXPECT_EQ(List.SelectedZoneKey(), "UTC");

    // A stored zone this computer does not know stays selectable as a last entry.
    const int Count = int(List.Items().size());
    // The added entry goes to the end, so its index equals the number of entries before the call.
    EXPECT_EQ(List.SelectZone("Mars Standard Time"), Count);
    EXPECT_EQ(List.Items().last(), "Mars Standard Time");
    EXPECT_EQ(List.SelectedZoneKey(), "Mars Standard Time");
    EXPECT_EQ(List.SelectZone("mars standard time"), Count);  // not added twice
    // An index beyond the list counts as no selection and gives UTC again.
    List.SetSelectedIndex(Count + 5);
    EXPECT_EQ(List.SelectedZoneKey(), "UTC");

    TZoneSourceScope Scope("Europe/Paris");
    List.SelectZone("W. Europe Standard Time");  // another key with the same rules
    // The text names the computer's own zone, not the selected one; the verdict compares rules, so
    // Paris satisfies the W. Europe key.
    EXPECT_TRUE(List.ZoneStateText(true).startsWith("This computer runs (UTC+01:00) Romance Standard Time"))
        << List.ZoneStateText(true).toStdString();
    EXPECT_TRUE(List.ZoneStateText(true).endsWith(" - that is the expected zone."));
    List.SelectZone("UTC");
    EXPECT_TRUE(List.ZoneStateText(true).endsWith(" - NOT the expected zone. Kelvor will warn about this in the log."));
    // With false the text still names the zone but passes no judgement on it.
    EXPECT_TRUE(List.ZoneStateText(false).endsWith(". Not checked."));
    // Takes the place of the Paris source until the end of the test.
    TZoneSourceScope None("");
    EXPECT_EQ(List.ZoneStateText(true), "The system would not say which time zone this computer is on.");
}
