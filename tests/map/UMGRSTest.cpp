// MGRS and UTM: the conversions against GeoConvert (GeographicLib) run as a real program on a
// table of positions, and the reference texts that are accepted and refused.

#include "map/UMGRS.h"

#include "tests/support/QtPrinters.h"

#include <QList>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace {
// Runs GeoConvert with the arguments on the input lines and gives its output lines.
bool RunGeoConvert(const QStringList &AArgs, const QStringList &ALines, QStringList &AOutput, QString &AWhy)
{
    const QString Exe = QStandardPaths::findExecutable("GeoConvert");
    QProcess P;
    P.start(Exe, AArgs);
    if (!P.waitForStarted(10000)) {
        AWhy = P.errorString();
        return false;
    }
    P.write((ALines.join('\n') + '\n').toUtf8());
    P.closeWriteChannel();
    if (!P.waitForFinished(30000) || P.exitStatus() != QProcess::NormalExit) {
        AWhy = "GeoConvert did not finish: " + P.errorString();
        return false;
    }
    AOutput = QString::fromUtf8(P.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    if (AOutput.size() != ALines.size()) {
        AWhy = QString("GeoConvert gave %1 lines for %2: %3")
                   .arg(AOutput.size())
                   .arg(ALines.size())
                   .arg(QString::fromUtf8(P.readAllStandardError()));
        return false;
    }
    return true;
}

QString LatLonLine(double ALat, double ALon)
{
    // Fixed decimals: GeoConvert would read the "e" of an exponent as "east".
    return QString::number(ALat, 'f', 10) + ' ' + QString::number(ALon, 'f', 10);
}

// GeoConvert writes "04QFJ2447055823"; ours is "4Q FJ 24470 55823".
QString Compact(const QString &AMgrs)
{
    QString S = AMgrs;
    S.remove(' ');
    return S.startsWith('0') ? S.mid(1) : S;
}

// Metres between two nearby points (flat earth is plenty for a few metres).
double MetresApart(double ALat1, double ALon1, double ALat2, double ALon2)
{
    const double DNorth = (ALat2 - ALat1) * 111320.0;
    const double DEast = (ALon2 - ALon1) * 111320.0 * std::cos(ALat1 * M_PI / 180);
    return std::hypot(DNorth, DEast);
}

struct TPlace {
    const char *What;
    double Lat;
    double Lon;
    // GeoConvert's standard zones have the Norway and Svalbard exceptions and put 180° in zone
    // 1; ours follow the longitude alone. Where they differ GeoConvert is told our zone.
    int OurZone = 0;
};

// Both hemispheres, zone and band edges, the exceptions our zones leave out, and the polar
// areas (empty from FormatMgrs, UPS from GeoConvert).
const TPlace Places[] = {
    {"Netherlands", 52, 5},
    {"Hawaii", 21.3, -157.8},
    {"null island", 0, 0},
    {"Sydney", -33.87, 151.21},
    {"Ushuaia", -54.8, -68.3},
    {"Reykjavik", 64.1, -21.9},
    {"just south of the equator", -0.0000001, 3},
    {"south-east corner of zone 31 at the equator", -0.000001, 5.999999},
    {"first meridian of zone 32", 10, 6},
    {"last metres of zone 31", 10, 5.9999999},
    {"date line west", 40, -180},
    {"date line east", -40, 179.999},
    {"date line at 180", 0, 180, 60},
    {"band C lower edge", -80, 10},
    {"band C", -79.99, -70},
    {"band M upper edge", -8, 20},
    {"band P lower edge", 8, 20},
    {"band W top", 71.9999, 0},
    {"band X lower edge", 72, 0},
    {"Norway, standard zone 32V", 60, 5.3, 31},
    {"Norway, west of 32V", 56.5, 4, 31},
    {"Svalbard, standard zone 33X", 83.9, 10, 32},
    {"Svalbard, standard zone 33X east", 78, 20, 34},
    {"Svalbard, standard zone 31X", 78, 8.5, 32},
    {"84°N, top of band X", 84, 10, 32},
    {"north of band X", 85, 10},
    {"near the north pole", 89.9, -120},
    {"south of band C", -81, 10},
    {"near the south pole", -89, 45},
};

class UMgrsGeoConvert : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("GeoConvert").isEmpty())
            GTEST_SKIP() << "GeoConvert (Debian geographiclib-tools) is not installed";
    }

    // GeoConvert over every place, each place in our zone where the two differ: one run for
    // the places in their standard zones and one for each zone that GeoConvert is told.
    QStringList Convert(const QStringList &AArgs)
    {
        QStringList Result;
        for (int I = 0; I < int(std::size(Places)); ++I)
            Result << QString();
        QMap<int, QList<int>> ByZone;
        for (int I = 0; I < int(std::size(Places)); ++I)
            ByZone[Places[I].OurZone].append(I);
        for (auto Group = ByZone.cbegin(); Group != ByZone.cend(); ++Group) {
            QStringList Args = AArgs;
            if (Group.key())
                Args << "-z" << QString::number(Group.key());
            QStringList Lines;
            for (int I : Group.value())
                Lines << LatLonLine(Places[I].Lat, Places[I].Lon);
            QStringList Out;
            QString Why;
            EXPECT_TRUE(RunGeoConvert(Args, Lines, Out, Why)) << Why;
            for (int K = 0; K < Out.size(); ++K)
                Result[Group.value()[K]] = Out[K].trimmed();
        }
        return Result;
    }
};
}  // namespace

TEST_F(UMgrsGeoConvert, UtmAgreesWithinMillimetres)
{
    const QStringList Utm = Convert({"-u", "-p", "6"});  // "31n 637294.234567 5762926.812345"
    for (int I = 0; I < int(std::size(Places)); ++I) {
        const TPlace &Place = Places[I];
        if (!MgrsBandLetter(Place.Lat))
            continue;  // GeoConvert answers in UPS there
        const QStringList Fields = Utm[I].split(' ', Qt::SkipEmptyParts);
        ASSERT_EQ(Fields.size(), 3) << Place.What << ": " << Utm[I];
        const TUtmPoint P = LatLonToUtm(Place.Lat, Place.Lon);
        const QString Zone = Fields[0].chopped(1);
        EXPECT_EQ(P.Zone, Zone.toInt()) << Place.What;
        EXPECT_EQ(P.Hemisphere, Fields[0].back().toUpper().toLatin1()) << Place.What;
        EXPECT_NEAR(P.Easting, Fields[1].toDouble(), 0.005) << Place.What;
        EXPECT_NEAR(P.Northing, Fields[2].toDouble(), 0.005) << Place.What;

        double Lat = 0, Lon = 0;
        UtmToLatLon(P.Zone, P.Hemisphere, Fields[1].toDouble(), Fields[2].toDouble(), Lat, Lon);
        EXPECT_LT(MetresApart(Place.Lat, Place.Lon, Lat, Lon), 0.005) << Place.What;
    }
}

TEST_F(UMgrsGeoConvert, FormatAgreesAtEveryPrecisionAndRefusesThePolarAreas)
{
    for (int Digits = 1; Digits <= 5; ++Digits) {
        // GeoConvert's precision counts from metres: 0 is five digits, -4 is one.
        const QStringList Theirs = Convert({"-m", "-p", QString::number(Digits - 5)});
        for (int I = 0; I < int(std::size(Places)); ++I) {
            const TPlace &Place = Places[I];
            const QString Ours = FormatMgrs(Place.Lat, Place.Lon, Digits);
            if (!MgrsBandLetter(Place.Lat)) {
                EXPECT_EQ(Ours, "") << Place.What;
                // GeoConvert writes UPS there, whose references start with A, B, Y or Z.
                ASSERT_FALSE(Theirs[I].isEmpty()) << Place.What;
                EXPECT_TRUE(QString("ABYZ").contains(Theirs[I][0])) << Place.What << ": " << Theirs[I];
                continue;
            }
            EXPECT_EQ(Compact(Ours), Compact(Theirs[I])) << Place.What << ", " << Digits << " digits";
            EXPECT_EQ(Ours.count(' '), 3) << Ours;
        }
    }
}

TEST_F(UMgrsGeoConvert, ParseAgreesOnGeoConvertsReferences)
{
    for (int Digits = 1; Digits <= 5; ++Digits) {
        const QStringList Refs = Convert({"-m", "-p", QString::number(Digits - 5)});
        QStringList Corners;
        QString Why;
        // -n: the south-west corner of the cell, as ParseMgrs reads it (GeoConvert's default is
        // the centre).
        ASSERT_TRUE(RunGeoConvert({"-n", "-p", "9"}, Refs, Corners, Why)) << Why;
        for (int I = 0; I < Refs.size(); ++I) {
            const TPlace &Place = Places[I];
            double Lat = 7, Lon = 7;
            const bool Ok = ParseMgrs(Refs[I], Lat, Lon);
            if (!MgrsBandLetter(Place.Lat)) {
                // A polar (UPS) reference starts with a letter: no zone, refused.
                EXPECT_FALSE(Ok) << Refs[I];
                EXPECT_EQ(Lat, 0);
                EXPECT_EQ(Lon, 0);
                continue;
            }
            ASSERT_TRUE(Ok) << Place.What << ": " << Refs[I];
            const QStringList Fields = Corners[I].split(' ', Qt::SkipEmptyParts);
            ASSERT_EQ(Fields.size(), 2) << Corners[I];
            EXPECT_LT(MetresApart(Fields[0].toDouble(), Fields[1].toDouble(), Lat, Lon), 0.005)
                << Place.What << ": " << Refs[I];
        }
    }
}

TEST_F(UMgrsGeoConvert, ParseReadsAReferenceInTheStandardNorwayZone)
{
    // A reference written elsewhere with the Norway exception (32V at 5.3°E) is still a valid
    // UTM position and reads back to the place.
    QStringList Out;
    QString Why;
    ASSERT_TRUE(RunGeoConvert({"-m"}, {LatLonLine(60, 5.3)}, Out, Why)) << Why;
    ASSERT_TRUE(Out.first().startsWith("32V")) << Out.first();
    double Lat = 0, Lon = 0;
    ASSERT_TRUE(ParseMgrs(Out.first(), Lat, Lon));
    EXPECT_LT(MetresApart(60, 5.3, Lat, Lon), 1.5);
}

TEST(UMgrs, FormatGivesTheKnownReferences)
{
    struct TCase {
        double Lat;
        double Lon;
        int Digits;
        QString Want;
    };
    const TCase Cases[] = {
        {52, 5, 5, "31U FT 37294 62926"},
        {21.3, -157.8, 5, "4Q FJ 24470 55823"},
        {0, 0, 5, "31N AA 66021 00000"},
        {52, 5, 4, "31U FT 3729 6292"},
        {52, 5, 1, "31U FT 3 6"},
        {52, 5, 0, "31U FT 3 6"},          // clamped to 1
        {52, 5, 9, "31U FT 37294 62926"},  // clamped to 5
        {84, 10, 5, "32X NU 11669 28195"}, // 84°N is still band X
        {84.0000001, 10, 5, ""},
        {-80.0000001, 10, 5, ""},
        {std::nan(""), 5, 5, ""},
        {52, std::nan(""), 5, ""},
        {52, 180.5, 5, ""},  // no such longitude
        {52, -181, 5, ""},
        {INFINITY, 5, 5, ""},
    };
    for (const TCase &C : Cases)
        EXPECT_EQ(FormatMgrs(C.Lat, C.Lon, C.Digits), C.Want) << C.Lat << " " << C.Lon << " " << C.Digits;
}

TEST(UMgrs, ZonesFollowTheLongitudeAlone)
{
    EXPECT_EQ(LatLonToUtm(0, 180).Zone, 60);
    EXPECT_EQ(LatLonToUtm(0, -180).Zone, 1);
    EXPECT_EQ(LatLonToUtm(60, 5.3).Zone, 31);   // no Norway exception
    EXPECT_EQ(LatLonToUtm(83.9, 10).Zone, 32);  // no Svalbard exception
    EXPECT_EQ(LatLonToUtm(-10, 6).Zone, 32);
    EXPECT_EQ(LatLonToUtm(-10, 5.999999).Zone, 31);
    EXPECT_EQ(LatLonToUtm(0, 0).Hemisphere, 'N');
    EXPECT_EQ(LatLonToUtm(-0.0000001, 0).Hemisphere, 'S');
    EXPECT_EQ(MgrsBandLetter(-80), 'C');
    EXPECT_EQ(MgrsBandLetter(84), 'X');
    EXPECT_EQ(MgrsBandLetter(-8), 'M');
    EXPECT_EQ(MgrsBandLetter(0), 'N');
}

TEST(UMgrs, ParseReadsTheSouthWestCornerOfTheCell)
{
    double Lat = 0, Lon = 0;
    ASSERT_TRUE(ParseMgrs("31U FT 37294 62926", Lat, Lon));
    EXPECT_LT(MetresApart(52, 5, Lat, Lon), 1.0);
    EXPECT_LE(Lat, 52);
    EXPECT_LE(Lon, 5);

    // Southern hemisphere: the northing lands in the band the letter names.
    ASSERT_TRUE(ParseMgrs("56H LH 34368 50948", Lat, Lon));
    EXPECT_NEAR(Lat, -33.87, 0.01);
    EXPECT_NEAR(Lon, 151.21, 0.01);

    // A cell of zone 1 that reaches west of the date line gives a longitude near +180.
    ASSERT_TRUE(ParseMgrs("1T BE 43900 32069", Lat, Lon));
    EXPECT_NEAR(Lat, 40, 0.001);
    EXPECT_GT(Lon, 179.999);
    EXPECT_LE(Lon, 180);
}

TEST(UMgrs, ParseAcceptsLooseWritingAndSplitsTheDigitsInHalves)
{
    double WantLat = 0, WantLon = 0;
    ASSERT_TRUE(ParseMgrs("31U DQ 48251 11932", WantLat, WantLon));
    EXPECT_NEAR(WantLat, 48.85, 0.01);  // Paris
    EXPECT_NEAR(WantLon, 2.29, 0.01);

    const QString Same[] = {"31udq4825111932", " 31u\tdq 48251\r\n11932 ", "31U\nDQ48251 1193 2", "31U DQ 4825111932"};
    for (const QString &Text : Same) {
        double Lat = 0, Lon = 0;
        ASSERT_TRUE(ParseMgrs(Text, Lat, Lon)) << Text;
        EXPECT_DOUBLE_EQ(Lat, WantLat) << Text;
        EXPECT_DOUBLE_EQ(Lon, WantLon) << Text;
    }

    // The blanks are gone before the digits are split: 482 11932 is 4821 and 1932.
    double A = 0, B = 0, C = 0, D = 0;
    ASSERT_TRUE(ParseMgrs("31U DQ 482 11932", A, B));
    ASSERT_TRUE(ParseMgrs("31U DQ 4821 1932", C, D));
    EXPECT_DOUBLE_EQ(A, C);
    EXPECT_DOUBLE_EQ(B, D);

    // One to five digit pairs: the cell's corner moves by less than the cell.
    const QString Coarser[] = {"31U DQ 4 1", "31U DQ 48 11", "31U DQ 482 119", "31U DQ 4825 1193"};
    for (const QString &Text : Coarser) {
        double Lat = 0, Lon = 0;
        ASSERT_TRUE(ParseMgrs(Text, Lat, Lon)) << Text;
        EXPECT_LE(Lat, WantLat) << Text;
        EXPECT_LT(MetresApart(WantLat, WantLon, Lat, Lon), 15000) << Text;
    }
}

TEST(UMgrs, ParseRefusesWhatIsNoReference)
{
    const QString Refused[] = {
        "",
        "31UD",
        "31UDQ",                   // no digits
        "31UDQ482511193211",       // six pairs
        "31UDQ482511193",          // odd number of digits
        "31UDQ48A5111932",         // a letter among the digits
        "31ADQ4825111932", "31BDQ4825111932", "31YDQ4825111932", "31ZDQ4825111932",
        "31IDQ4825111932", "31ODQ4825111932",  // no such band
        "31UIQ4825111932", "31UDO4825111932",  // no such column, no such row
        "31UDW4825111932",         // W is no row letter
        "0UDQ4825111932", "00UDQ4825111932", "61UDQ4825111932",
        "+1UDQ4825111932", "-1UDQ4825111932",
        "31UDQ4825١١٩٣٢",          // digits, but not ASCII ones
        "U31DQ4825111932",
        "52.1, 4.3",
    };
    for (const QString &Text : Refused) {
        double Lat = 7, Lon = 7;
        EXPECT_FALSE(ParseMgrs(Text, Lat, Lon)) << Text;
        EXPECT_EQ(Lat, 0) << Text;
        EXPECT_EQ(Lon, 0) << Text;
    }
}

TEST(UMgrs, EveryBandAndZoneReadsBackWhereItWasWritten)
{
    // Both hemispheres, every band, zones round the world: the row cycle is chosen right.
    for (double Lat = -79.9; Lat < 84; Lat += 2.9) {
        for (double Lon = -179.7; Lon < 180; Lon += 7.3) {
            const QString Text = FormatMgrs(Lat, Lon, 5);
            double BackLat = 0, BackLon = 0;
            ASSERT_TRUE(ParseMgrs(Text, BackLat, BackLon)) << Text;
            ASSERT_LT(MetresApart(Lat, Lon, BackLat, BackLon), 1.5) << Lat << " " << Lon << " " << Text;
        }
    }
}

TEST(UMgrs, LooksLikeMgrsTellsAReferenceFromAPair)
{
    const QPair<QString, bool> Cases[] = {
        {"31U", true}, {"4Q FJ", true}, {" 31u dq", true}, {"4q 1", true},
        {"U31", false}, {"52.1, 4.3", false}, {"31", false}, {"4Q", false}, {"", false},
        {"311", false}, {"31 U", false},
    };
    for (const auto &[Text, Want] : Cases)
        EXPECT_EQ(LooksLikeMgrs(Text), Want) << Text;
}

// A grid over every band, each point in our zone (forced with -z where GeoConvert's standard
// zone differs): the same reference texts at 5 digits.
TEST_F(UMgrsGeoConvert, AGridOfPointsFormatsAsGeoConvertWithTheZoneForced)
{
    QMap<int, QList<QPair<double, double>>> ByZone;
    for (double Lat = -79.5; Lat <= 83.9; Lat += 6.7)
        for (double Lon = -179.7; Lon <= 180; Lon += 11.3)
            ByZone[LatLonToUtm(Lat, Lon).Zone].append({Lat, Lon});
    int Compared = 0;
    for (auto Group = ByZone.cbegin(); Group != ByZone.cend(); ++Group) {
        QStringList Lines, Out;
        for (const auto &[Lat, Lon] : Group.value())
            Lines << LatLonLine(Lat, Lon);
        QString Why;
        ASSERT_TRUE(RunGeoConvert({"-m", "-p", "0", "-z", QString::number(Group.key())}, Lines, Out, Why)) << Why;
        for (int I = 0; I < Lines.size(); ++I) {
            const auto &[Lat, Lon] = Group.value()[I];
            EXPECT_EQ(Compact(FormatMgrs(Lat, Lon, 5)), Compact(Out[I].trimmed())) << Lines[I];
            ++Compared;
        }
    }
    EXPECT_GT(Compared, 700);
}

// GeoConvert reads a reference as the centre of its cell, ParseMgrs as the south-west corner:
// the two lie half a cell apart in easting and in northing, at every precision.
TEST_F(UMgrsGeoConvert, GeoConvertsCellCentreIsHalfACellFromOurCorner)
{
    const QStringList Refs = {"31U FT 37294 62926", "4Q FJ 2447 5582", "56H LH 343 509", "19F DV 12 34", "33X VG 5 5"};
    const int Digits[] = {5, 4, 3, 2, 1};
    QStringList Compacts, Centres;
    for (const QString &Ref : Refs)
        Compacts << Compact(Ref);  // GeoConvert takes a reference without blanks
    QString Why;
    ASSERT_TRUE(RunGeoConvert({"-p", "9"}, Compacts, Centres, Why)) << Why;
    for (int I = 0; I < Refs.size(); ++I) {
        double Lat = 0, Lon = 0;
        ASSERT_TRUE(ParseMgrs(Refs[I], Lat, Lon)) << Refs[I];
        const QStringList Fields = Centres[I].split(' ', Qt::SkipEmptyParts);
        ASSERT_EQ(Fields.size(), 2) << Centres[I];
        const TUtmPoint Corner = LatLonToUtm(Lat, Lon);
        const TUtmPoint Centre = LatLonToUtm(Fields[0].toDouble(), Fields[1].toDouble());
        const double Half = std::pow(10, 5 - Digits[I]) / 2;
        EXPECT_NEAR(Centre.Easting - Corner.Easting, Half, 0.01) << Refs[I];
        EXPECT_NEAR(Centre.Northing - Corner.Northing, Half, 0.01) << Refs[I];
    }
}
