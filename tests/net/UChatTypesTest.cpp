/*
 * Pins down the defaults of the shared records and the results of the helper functions for
 * presence, admin names, coordinates, distances, compass points and the port switch. Enumeration
 * numbers are checked at compile time; at run time, tables pair inputs with exact results, so a
 * new edge case is one more row. Two pieces of process-wide state need care: TDefaultLocale puts
 * Qt's default locale back at the end of its scope, and ResetPortSwitch clears the port settings
 * before each case and after the last. No engine, socket or event loop is involved.
 */
#include "net/UChatTypes.h"

#include "tests/support/QtPrinters.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <cmath>

namespace {
// The ordinals travel on the wire; a reordered enumeration would garble every peer.
static_assert(psOnline == 0 && psAway == 1 && psBusy == 2 && psOffline == 3);
// A failed static_assert stops the build, so a changed number never gets as far as a running test.
// A member inserted in the middle without a value of its own shifts those after it and is caught
// here.
static_assert(piNone == 0 && piVehicle == 1 && piTree == 2 && piBuilding == 3 && piCar == 4);
static_assert(mdIncoming == 0 && mdOutgoing == 1);
static_assert(mkText == 0 && mkFile == 1 && mkGroupRequest == 2 && mkResendPrompt == 3 &&
              mkKeyChange == 4);
static_assert(msSent == 0 && msDelivered == 1 && msRead == 2);
static_assert(wsIdle == 0 && wsCompressing == 1 && wsDecompressing == 2 && wsEncrypting == 3 &&
              wsDecrypting == 4 && wsChecksum == 5 && wsSending == 6 && wsReceiving == 7 &&
              wsChunking == 8);
static_assert(nbsOk == 0 && nbsFallback == 1 && nbsDown == 2);

// Sets the default locale for one test and puts the old one back.
class TDefaultLocale {
public:
    explicit TDefaultLocale(const QLocale &ALocale) { QLocale::setDefault(ALocale); }
    // Runs on every way out of the scope, also when a failed ASSERT returns early, so later tests
    // do not inherit the locale.
    ~TDefaultLocale() { QLocale::setDefault(Saved); }

private:
    // Members are initialised before the constructor body runs, and a default-constructed QLocale
    // takes the current default. Saved therefore holds the old locale by the time setDefault
    // replaces it.
    const QLocale Saved;
};
}  // namespace

TEST(UChatTypes, NewPeerRecordIsEmptyExceptLatency)
{
    // Declared without braces, so the fields hold only what the type itself gives them; empty
    // braces could zero a number that lacks an initialiser and hide the gap.
    const TPeerInfo Peer;
    // No real latency is negative, so an unset value cannot be mistaken for 0 ms.
    EXPECT_EQ(Peer.LatencyMs, -1);
    EXPECT_TRUE(Peer.Guid.isEmpty() && Peer.Name.isEmpty() && Peer.IP.isEmpty());
    EXPECT_EQ(Peer.Port, 0);
    EXPECT_EQ(Peer.LastSeen, 0);
    // A new record reads as online, because psOnline is 0; code that wants another state has to
    // set it.
    EXPECT_EQ(Peer.Status, psOnline);
    EXPECT_FALSE(Peer.IsAdmin || Peer.HasClockOffset || Peer.HasPosition || Peer.CanHello ||
                 Peer.ViaBackup || Peer.CanQuarnOut || Peer.CanDF);
    EXPECT_EQ(Peer.Icon, piNone);
    EXPECT_EQ(Peer.ClockOffsetMs, 0);
    EXPECT_EQ(Peer.Latitude, 0);
    EXPECT_EQ(Peer.Longitude, 0);
    EXPECT_EQ(Peer.LastBroadcastAt, 0);
    EXPECT_TRUE(Peer.PublicKeyBlob.isEmpty() && Peer.TempKeyBlob.isEmpty());
    EXPECT_EQ(Peer.LastAnnounceMs, 0);
    EXPECT_EQ(Peer.BackupPort, 0);

    const TIncomingChatMsg Msg;
    EXPECT_FALSE(Msg.IsRelayed || Msg.HasClockDelta);
    EXPECT_TRUE(Msg.OrigGuid.isEmpty() && Msg.OrigName.isEmpty());
    EXPECT_EQ(TChatMessageRow().Status, msSent);
}

TEST(UChatTypes, PresenceWordsAreExactAndDefaultToOffline)
{
    // Plain ints let the table include numbers the enumeration has no name for, such as 4, 250 and
    // -1; these must read as Offline.
    const struct {
        int Status;
        const char *Text;
    } Words[] = {{0, "Online"}, {1, "Away"}, {2, "Busy"}, {3, "Offline"}, {4, "Offline"},
                 {250, "Offline"}, {-1, "Offline"}};
    for (const auto &W : Words)
        EXPECT_EQ(PresenceText(static_cast<TPresenceStatus>(W.Status)), W.Text) << W.Status;

    // Reading is strict: a different case or a leading blank is not repaired but gives psOffline,
    // unlike the admin rule in the next test.
    const struct {
        const char *Text;
        TPresenceStatus Status;
    } Reads[] = {{"Online", psOnline}, {"Away", psAway},       {"Busy", psBusy},
                 {"Offline", psOffline}, {"online", psOffline}, {"BUSY", psOffline},
                 {" Away", psOffline},   {"", psOffline}};
    for (const auto &R : Reads)
        EXPECT_EQ(PresenceFromText(R.Text), R.Status) << R.Text;
}

TEST(UChatTypes, AdminRuleTrimsAndIgnoresCase)
{
    // The literal starting with "\x01" is split in two because a hex escape swallows every hex
    // digit after it, and the A of Ann is one.
    const struct {
        QString Name;
        bool IsAdmin;
        QString Plain;
    } Cases[] = {
        {"  Bob_Admin \t", true, "Bob"},
        {"Bob_ADMIN", true, "Bob"},
        {"x_admin", true, "x"},
        {"_admin", false, "_admin"},        // the ending alone is no name
        {" _admin ", false, "_admin"},
        {"Bob _admin", true, "Bob"},        // trimmed again after the ending goes
        {"Bob_admins", false, "Bob_admins"},
        {"Bob-admin", false, "Bob-admin"},
        {QString("\x01" "Ann_admin\x1f"), true, "Ann"},  // control characters count as blanks
        {"", false, ""},
    };
    for (const auto &C : Cases) {
        // The two functions must agree: a name that is not an admin's comes back trimmed but with
        // its ending intact, so " _admin " gives "_admin" and not an empty name.
        EXPECT_EQ(IsAdminName(C.Name), C.IsAdmin) << C.Name.toStdString();
        EXPECT_EQ(NameWithoutAdmin(C.Name), C.Plain) << C.Name.toStdString();
    }
}

TEST(UChatTypes, CoordinatesIgnoreTheOperatorsLocale)
{
    // Dutch writes a decimal comma, so a function that followed the default locale would give
    // 52,123457 here and misread a point.
    const TDefaultLocale Dutch(QLocale(QLocale::Dutch, QLocale::Netherlands));
    ASSERT_EQ(QLocale().decimalPoint(), ",");  // otherwise this test proves nothing

    // Six decimals, rounded: 52.1234567 becomes 52.123457 and -179.9999999 carries over to
    // -180.000000. The tiny negative value rounds to zero and must lose its sign, where
    // printf-style formatting would leave -0.000000.
    const struct {
        double Degrees;
        const char *Text;
    } Formats[] = {{-0.5, "-0.500000"},       {52.1234567, "52.123457"}, {0, "0.000000"},
                   {-179.9999999, "-180.000000"}, {1234.5, "1234.500000"},
                   {-1e-9, "0.000000"}};
    for (const auto &F : Formats)
        EXPECT_EQ(FormatCoord(F.Degrees), F.Text) << F.Degrees;

    // Text that is not a finite number in point notation gives 0, so a caller cannot tell bad
    // input from a true 0 by the result alone.
    const struct {
        const char *Text;
        double Degrees;
    } Parses[] = {{"-0.500000", -0.5}, {"52.123457", 52.123457}, {"12,5", 0},   {"1,234.5", 0},
                  {"abc", 0},          {"", 0},                  {"nan", 0},    {"inf", 0},
                  {" 4.5 ", 4.5},      {"7", 7}};
    for (const auto &P : Parses)
        EXPECT_DOUBLE_EQ(ParseCoord(P.Text), P.Degrees) << P.Text;
}

TEST(UChatTypes, DistanceAndBearingOnTheSphere)
{
    // A quarter of a great circle on a sphere of radius 6371000 m, about 10007543 m. A ninetieth
    // of it is one degree, about 111195 m, the distance expected in the one-degree rows.
    const double QuarterMeridian = 6371000.0 * M_PI / 2;
    const struct {
        double Lat1, Lon1, Lat2, Lon2, Meters, Bearing;
    } Cases[] = {
        {52.1, 5.1, 52.1, 5.1, 0, 0},                   // a point to itself
        {0, 0, 0, -1, QuarterMeridian / 90, 270},       // due west: 270, never -90
        {0, 10, 0, 9, QuarterMeridian / 90, 270},
        {0, 0, 0, 1, QuarterMeridian / 90, 90},
        {0, 0, 1, 0, QuarterMeridian / 90, 0},
        {0, 0, -1, 0, QuarterMeridian / 90, 180},
        {0, 0, 90, 0, QuarterMeridian, 0},
        {0, 0, 0, 180, 2 * QuarterMeridian, 90},        // antipodes: the clamp keeps it finite
        {52.0, 4.0, 51.0, 3.0, 130977.1, 212.295},
    };
    for (const auto &C : Cases) {
        const double Meters = DistanceMeters(C.Lat1, C.Lon1, C.Lat2, C.Lon2);
        const double Bearing = BearingDegrees(C.Lat1, C.Lon1, C.Lat2, C.Lon2);
        EXPECT_NEAR(Meters, C.Meters, 1.0) << C.Lat2 << "," << C.Lon2;
        EXPECT_NEAR(Bearing, C.Bearing, 0.1) << C.Lat2 << "," << C.Lon2;
        // The tolerance above would accept a slightly negative bearing as 0, so the range is
        // checked on its own, with 360 excluded.
        EXPECT_GE(Bearing, 0.0);
        EXPECT_LT(Bearing, 360.0);
    }
}

TEST(UChatTypes, DistanceTextUsesTheOperatorsDecimalSeparator)
{
    // The rows sit around the changes of format: whole metres below 1000, two decimals below 10
    // km, one decimal from there on. Since the value before rounding decides, 9999 keeps two
    // decimals and shows as 10.00 km, while 10000 shows as 10.0 km.
    const struct {
        double Meters;
        const char *English;
        const char *Dutch;
    } Cases[] = {
        {0, "0 m", "0 m"},
        {999.4, "999 m", "999 m"},
        {999.6, "1000 m", "1000 m"},  // the unit follows the value before rounding
        {1000, "1.00 km", "1,00 km"},
        {2346, "2.35 km", "2,35 km"},
        {9999, "10.00 km", "10,00 km"},
        {10000, "10.0 km", "10,0 km"},
        {12345678, "12345.7 km", "12345,7 km"},  // no thousands separator
    };
    {
        // Each locale has a block of its own, so the first is undone before the second is set.
        const TDefaultLocale English(QLocale(QLocale::English, QLocale::UnitedStates));
        for (const auto &C : Cases)
            EXPECT_EQ(FormatDistance(C.Meters), C.English) << C.Meters;
    }
    {
        const TDefaultLocale Dutch(QLocale(QLocale::Dutch, QLocale::Netherlands));
        for (const auto &C : Cases)
            EXPECT_EQ(FormatDistance(C.Meters), C.Dutch) << C.Meters;
    }
}

TEST(UChatTypes, CompassPointRoundsTiesToEven)
{
    // A point covers 22.5 degrees, so the bearing is divided by that and rounded, ties to even:
    // 33.75 is 1.5 and goes up to 2, NE, while 56.25 is 2.5 and goes down to 2 as well. 348.75 is
    // 15.5, which becomes 16 and wraps round to N.
    const struct {
        double Bearing;
        const char *Point;
    } Cases[] = {
        {0, "N"},      {11.25, "N"},   {11.26, "NNE"}, {22.5, "NNE"}, {33.75, "NE"},
        {56.25, "NE"}, {78.75, "E"},   {90, "E"},      {180, "S"},    {202.5, "SSW"},
        {270, "W"},    {337.5, "NNW"}, {348.75, "N"},  {355, "N"},    {359.99, "N"},
        {-22.5, "NNW"},  // outside the callers' range, but never outside the table
    };
    // -22.5 gives -1, which must wrap to 15, NNW; the % operator alone would keep it negative and
    // point outside the table.
    for (const auto &C : Cases)
        EXPECT_EQ(CompassPoint(C.Bearing), C.Point) << C.Bearing;
}

TEST(UChatTypes, PortSwitch)
{
    // The data port is the discovery port plus one, so 65534 is the highest number accepted; 65535
    // would leave no valid port for data. The number may follow a colon or an equals sign or be
    // the next parameter, and the switch's name is matched whole, so /portx is passed over.
    const struct {
        QStringList Params;
        int Discovery;
        int Data;
        QString Note;
    } Cases[] = {
        {{}, 51500, 51501, ""},
        {{"/port:51600"}, 51600, 51601,
         "Started with /port 51600: discovery on UDP 51600, data on TCP 51601. Only stations "
         "started the same way will see this one."},
        {{"-PORT", "51600"}, 51600, 51601,
         "Started with /port 51600: discovery on UDP 51600, data on TCP 51601. Only stations "
         "started the same way will see this one."},
        {{"/x", "-Port=1024"}, 1024, 1025,
         "Started with /port 1024: discovery on UDP 1024, data on TCP 1025. Only stations "
         "started the same way will see this one."},
        {{"/port: 65534 "}, 65534, 65535,
         "Started with /port 65534: discovery on UDP 65534, data on TCP 65535. Only stations "
         "started the same way will see this one."},
        {{"/port"}, 51500, 51501,
         "The /port switch was given without a number, so the usual ports are in use."},
        {{"/port:"}, 51500, 51501,
         "The /port switch was given without a number, so the usual ports are in use."},
        {{"/port=abc"}, 51500, 51501,
         "The /port switch was given \"abc\", which is not a number, so the usual ports are in "
         "use."},
        {{"/port=99999999999"}, 51500, 51501,
         "The /port switch was given \"99999999999\", which is not a number, so the usual ports "
         "are in use."},
        {{"/port=65535"}, 51500, 51501,
         "The /port switch was given 65535, which is outside 1024 to 65534, so the usual ports "
         "are in use."},
        {{"/port=80"}, 51500, 51501,
         "The /port switch was given 80, which is outside 1024 to 65534, so the usual ports are "
         "in use."},
        {{"/portx=5"}, 51500, 51501, ""},
        {{"port:51600"}, 51500, 51501, ""},  // a switch needs its "/" or "-"
        {{"/port:51600", "/port:51700"}, 51600, 51601,
         "Started with /port 51600: discovery on UDP 51600, data on TCP 51601. Only stations "
         "started the same way will see this one."},
        {{"/port=abc", "/port=51700"}, 51500, 51501,  // the first switch ends the walk
         "The /port switch was given \"abc\", which is not a number, so the usual ports are in "
         "use."},
    };
    for (const auto &C : Cases) {
        // The outcome of a switch outlasts the call, so each case starts from a reset and cannot
        // show the ports or the note of the one before.
        ResetPortSwitch();
        ApplyPortSwitch(C.Params);
        const std::string Where = C.Params.join(' ').toStdString();
        EXPECT_EQ(DiscoveryPort(), C.Discovery) << Where;
        EXPECT_EQ(DataPort(), C.Data) << Where;
        EXPECT_EQ(PortSwitchNote(), C.Note) << Where;
        // Refused: a switch was given, and the usual ports are in use for want of a port.
        EXPECT_EQ(PortSwitchRefused(), C.Note.contains("so the usual ports are in use")) << Where;
    }
    ResetPortSwitch();
    // Ends on the same ports as no switch at all, so a refusal cannot be told from the port
    // numbers alone.
    ApplyPortSwitch({"/port", "51500"});  // the usual port, asked for by number
    EXPECT_FALSE(PortSwitchRefused());
    // There is no reset in between: a second call has to replace the accepted outcome of the
    // first.
    ApplyPortSwitch({"/port", "abc"});
    EXPECT_TRUE(PortSwitchRefused());
    // Clears the refusal, both ports and the note together, and leaves the usual ports for tests
    // that run later in the same process.
    ResetPortSwitch();
    EXPECT_FALSE(PortSwitchRefused());
    EXPECT_EQ(DiscoveryPort(), 51500);
    EXPECT_EQ(DataPort(), 51501);
    EXPECT_TRUE(PortSwitchNote().isEmpty());
}
