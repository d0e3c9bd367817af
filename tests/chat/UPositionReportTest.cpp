// Position reports: the card's file name, the positions read back from stored rows, and the
// latitude/longitude pair. The card itself is drawn in the app tests, which have a display.

#include "chat/UPositionReport.h"

#include "map/UMGRS.h"

#include <QDate>
#include <QDateTime>
#include <QTemporaryDir>
#include <QTime>

#include <gtest/gtest.h>

namespace {
TChatMessageRow TextRow(const QString &ABody)
{
    TChatMessageRow Row;
    Row.Kind = mkText;
    Row.Body = ABody;
    return Row;
}

TChatMessageRow FileRow(const QString &AFileName)
{
    TChatMessageRow Row;
    Row.Kind = mkFile;
    Row.FileName = AFileName;
    return Row;
}
}  // namespace

TEST(UPositionReport, CardNameCarriesThePositionAndReadsBack)
{
    const QDateTime At(QDate(2024, 3, 5), QTime(14, 7, 9));
    const QString Name = PositionCardName(-33.9, 18.4, At);
    EXPECT_EQ(Name.toStdString(), "position_-33.900000_18.400000_20240305_140709.png");

    double Lat = 0, Lon = 0;
    ASSERT_TRUE(TryGetMessagePosition(FileRow(Name), Lat, Lon));
    EXPECT_DOUBLE_EQ(Lat, -33.9);
    EXPECT_DOUBLE_EQ(Lon, 18.4);

    // Any letter case, and no time part needed.
    ASSERT_TRUE(TryGetMessagePosition(FileRow("Position_1_2.png"), Lat, Lon));
    EXPECT_DOUBLE_EQ(Lat, 1);
    EXPECT_DOUBLE_EQ(Lon, 2);
}

TEST(UPositionReport, RowsThatCarryAPositionAndRowsThatDoNot)
{
    double MgrsLat = 0, MgrsLon = 0;
    ASSERT_TRUE(ParseMgrs("31U FT 37294 62926", MgrsLat, MgrsLon));

    struct TCase {
        TChatMessageRow Row;
        bool Want;
        double Lat;
        double Lon;
    };
    TChatMessageRow Request = TextRow("My position: 52.1, 4.3");
    Request.Kind = mkGroupRequest;
    const TCase Cases[] = {
        {TextRow("My position: 52.1, 4.3"), true, 52.1, 4.3},
        {TextRow("my position: 52.1,4.3"), true, 52.1, 4.3},   // prefix in any letter case
        {TextRow("MY POSITION:  -1.5 , -70 "), true, -1.5, -70},
        {TextRow("My position: 31U FT 37294 62926"), true, MgrsLat, MgrsLon},
        {TextRow("My position: 31u ft 37294 62926\r\n"), true, MgrsLat, MgrsLon},
        {TextRow("My position: 95, 4"), false, 0, 0},            // latitude out of range
        {TextRow("My position: 52.1, 180.5"), false, 0, 0},
        {TextRow("My position: "), false, 0, 0},                 // polar: no MGRS text
        {TextRow("My position: 31U"), false, 0, 0},              // looks like MGRS, is not
        {TextRow("My position: 52.1"), false, 0, 0},
        {TextRow("My position:52.1, 4.3"), false, 0, 0},         // the prefix has its blank
        {TextRow("Meet at 52.1, 4.3"), false, 0, 0},
        {TextRow("position_1_2.png"), false, 0, 0},              // a text, not a card
        {FileRow("photo_1_2.png"), false, 0, 0},
        {FileRow("position_1.png"), false, 0, 0},
        {FileRow("position_x_2.png"), false, 0, 0},
        {FileRow("position_91_2_20240305_140709.png"), false, 0, 0},
        {Request, false, 0, 0},
    };
    for (const TCase &C : Cases) {
        const std::string Label = (C.Row.Kind == mkFile ? C.Row.FileName : C.Row.Body).toStdString();
        double Lat = 7, Lon = 7;
        EXPECT_EQ(TryGetMessagePosition(C.Row, Lat, Lon), C.Want) << Label;
        EXPECT_DOUBLE_EQ(Lat, C.Lat) << Label;
        EXPECT_DOUBLE_EQ(Lon, C.Lon) << Label;
    }
}

TEST(UPositionReport, LatLonPairIsTwoDecimalsWithinTheirRanges)
{
    struct TCase {
        QString Lat;
        QString Lon;
        bool Want;
    };
    const TCase Cases[] = {
        {" 52.1 ", "\t4.3", true},
        {"90", "180", true},
        {"-90", "-180", true},
        {"90.000001", "0", false},
        {"0", "-180.000001", false},
        {"52,1", "4", false},   // a comma is no decimal separator here
        {"1,000", "4", false},
        {"", "4", false},
        {"52.1", "east", false},
        {"nan", "0", false},
        {"0", "inf", false},
    };
    for (const TCase &C : Cases) {
        double Lat = 7, Lon = 7;
        EXPECT_EQ(ParseLatLonPair(C.Lat, C.Lon, Lat, Lon), C.Want) << C.Lat.toStdString() << " " << C.Lon.toStdString();
        if (!C.Want) {
            EXPECT_EQ(Lat, 0);
            EXPECT_EQ(Lon, 0);
        }
    }
}

TEST(UPositionReport, CardNeedsAGuiApplication)
{
    // This program runs on a QCoreApplication, as a headless station does.
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("card.png");
    QString Why;
    EXPECT_FALSE(DrawPositionCard(Path, "Alpha", "31U FT 37294 62926", QDateTime::currentDateTimeUtc(), Why));
    EXPECT_EQ(Why.toStdString(), "no display to draw text on");
    EXPECT_FALSE(QFile::exists(Path));
}
