// Projections against PROJ's cs2cs run as a real program (transverse Mercator, RD New, Web
// Mercator), the EPSG table, the tile arithmetic and the tile renderer on synthetic sources.

#include "map/UMapProj.h"
#include "map/UMapSource.h"
#include "tests/support/QtPrinters.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace {

struct TXY {
    double X;
    double Y;
};

// Runs cs2cs from one system to another on the points (in the input order of the source
// system) and gives the converted points.
bool RunCs2cs(const QStringList &AArgs, const std::vector<TXY> &APoints, std::vector<TXY> &AOut, QString &AWhy)
{
    const QString Exe = QStandardPaths::findExecutable("cs2cs");
    if (Exe.isEmpty()) {
        AWhy = "cs2cs is not installed (Debian package proj-bin)";
        return false;
    }
    QProcess P;
    P.start(Exe, QStringList{"-f", "%.12f"} + AArgs);
    if (!P.waitForStarted(10000)) {
        AWhy = P.errorString();
        return false;
    }
    QByteArray In;
    for (const TXY &Pt : APoints)
        In += QByteArray::number(Pt.X, 'f', 12) + ' ' + QByteArray::number(Pt.Y, 'f', 12) + '\n';
    P.write(In);
    P.closeWriteChannel();
    if (!P.waitForFinished(30000) || P.exitStatus() != QProcess::NormalExit) {
        AWhy = "cs2cs did not finish: " + P.errorString();
        return false;
    }
    const QStringList Lines = QString::fromUtf8(P.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    if (Lines.size() != int(APoints.size())) {
        AWhy = QString("cs2cs gave %1 lines for %2: %3")
                   .arg(Lines.size())
                   .arg(APoints.size())
                   .arg(QString::fromUtf8(P.readAllStandardError()));
        return false;
    }
    AOut.clear();
    for (const QString &L : Lines) {
        const QStringList F = L.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
        bool OkX = false, OkY = false;
        const double X = F.value(0).toDouble(&OkX), Y = F.value(1).toDouble(&OkY);
        if (!OkX || !OkY) {
            AWhy = "cs2cs line not understood: " + L;
            return false;
        }
        AOut.push_back({X, Y});
    }
    return true;
}

QStringList TmercArgs(double ACentralMeridian, double AFalseNorthing)
{
    return {"+proj=longlat", "+ellps=WGS84", "+to", "+proj=tmerc", "+algo=poder_engsager",
            QString("+lon_0=%1").arg(ACentralMeridian, 0, 'f', 1), "+k=0.9996", "+x_0=500000",
            QString("+y_0=%1").arg(AFalseNorthing, 0, 'f', 0), "+ellps=WGS84"};
}

// Metres between two nearby WGS84 points.
double MapProjMetresApart(double ALat1, double ALon1, double ALat2, double ALon2)
{
    const double DNorth = (ALat2 - ALat1) * 111320.0;
    const double DEast = NormalizeLon(ALon2 - ALon1) * 111320.0 * std::cos(ALat1 * M_PI / 180);
    return std::hypot(DNorth, DEast);
}

}  // namespace

TEST(MapProjEpsg, KindZoneAndDescription)
{
    struct TCase {
        int Code;
        TEpsgKind Kind;
        int Zone;
        const char *Text;
    };
    const TCase Cases[] = {
        {32600, ekNone, 0, "EPSG:32600"},
        {32601, ekUtmNorth, 1, "UTM 1N (EPSG:32601)"},
        {32632, ekUtmNorth, 32, "UTM 32N (EPSG:32632)"},
        {32660, ekUtmNorth, 60, "UTM 60N (EPSG:32660)"},
        {32661, ekNone, 0, "EPSG:32661"},
        {32700, ekNone, 0, "EPSG:32700"},
        {32701, ekUtmSouth, 1, "UTM 1S (EPSG:32701)"},
        {32760, ekUtmSouth, 60, "UTM 60S (EPSG:32760)"},
        {32761, ekNone, 0, "EPSG:32761"},
        {25827, ekNone, 0, "EPSG:25827"},
        {25828, ekUtmNorth, 28, "ETRS89 UTM 28N (EPSG:25828)"},
        {25832, ekUtmNorth, 32, "ETRS89 UTM 32N (EPSG:25832)"},
        {25838, ekUtmNorth, 38, "ETRS89 UTM 38N (EPSG:25838)"},
        {25839, ekNone, 0, "EPSG:25839"},
        {28992, ekRdNew, 0, "RD New (EPSG:28992)"},
        {4326, ekWgs84, 0, "WGS84 lat/lon (EPSG:4326)"},
        {3785, ekWebMercator, 0, "Web Mercator (EPSG:3785)"},
        {3857, ekWebMercator, 0, "Web Mercator (EPSG:3857)"},
        {102100, ekWebMercator, 0, "Web Mercator (EPSG:102100)"},
        {102113, ekWebMercator, 0, "Web Mercator (EPSG:102113)"},
        {900913, ekWebMercator, 0, "Web Mercator (EPSG:900913)"},
        {2154, ekNone, 0, "EPSG:2154"},
        {0, ekNone, 0, "EPSG:0"},
        {-1, ekNone, 0, "EPSG:-1"},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Code);
        int Zone = -7;
        EXPECT_EQ(EpsgKind(C.Code, Zone), C.Kind);
        EXPECT_EQ(Zone, C.Zone);
        EXPECT_EQ(EpsgDescription(C.Code), QString(C.Text));
        EXPECT_EQ(IsSupportedEpsg(C.Code), C.Kind != ekNone);
        EXPECT_EQ(IsWebMercatorEpsg(C.Code), C.Kind == ekWebMercator);
        EXPECT_EQ(EpsgMetresPerUnit(C.Code), C.Kind == ekWgs84 ? 111319.49 : 1.0);
    }
    EXPECT_EQ(UtmCentralMeridian(1), -177);
    EXPECT_EQ(UtmCentralMeridian(31), 3);
    EXPECT_EQ(UtmCentralMeridian(60), 177);
}

TEST(MapProjEpsg, NormalizeLon)
{
    const double Cases[][2] = {{0, 0},       {180, 180},   {-180, -180}, {181, -179}, {-181, 179},
                               {540, 180},   {-540, -180}, {900, 180},   {725, 5},    {-725, -5},
                               {3605, 5},    {1e6 + 0.25, 1e6 + 0.25 - 2778 * 360.0}};
    for (const auto &C : Cases)
        EXPECT_DOUBLE_EQ(NormalizeLon(C[0]), C[1]) << C[0];
    // Values no whole-turn stepping could ever bring into range end at once.
    const double Huge = NormalizeLon(1e300);
    EXPECT_TRUE(Huge >= -180 && Huge <= 180);
    EXPECT_TRUE(std::isnan(NormalizeLon(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE(std::isinf(NormalizeLon(std::numeric_limits<double>::infinity())));
}

// The fourth-order series against PROJ's exact transverse Mercator (Poder/Engsager) up to 60
// degrees from the central meridian, both hemispheres, both sides of the meridian, and a zone
// whose points cross the antimeridian.
TEST(MapProjTransverseMercator, AgreesWithCs2cs)
{
    const double Lats[] = {-89.5, -80, -60, -45, -20, -1, 0, 0.5, 10, 30, 52, 70, 84, 89.5};
    const double DLons[] = {0, 0.25, 1, 3, 6, 15, 30, 45, 55, 59, 60};
    for (const double CentralMeridian : {3.0, -177.0, 123.0}) {
        for (const double FalseNorthing : {0.0, 10000000.0}) {
            std::vector<TXY> In, Ours;
            for (const double Lat : Lats)
                for (const double D : DLons)
                    for (const double Sign : {1.0, -1.0}) {
                        const double Lon = NormalizeLon(CentralMeridian + Sign * D);
                        double E, N;
                        ASSERT_TRUE(ProjLatLonToUtm(Lat, Lon, CentralMeridian, FalseNorthing, E, N))
                            << Lat << " " << Lon;
                        In.push_back({Lon, Lat});
                        Ours.push_back({E, N});
                    }
            std::vector<TXY> Ref;
            QString Why;
            ASSERT_TRUE(RunCs2cs(TmercArgs(CentralMeridian, FalseNorthing), In, Ref, Why)) << Why;
            double Worst = 0;
            for (std::size_t I = 0; I < In.size(); ++I) {
                const double Apart = std::hypot(Ours[I].X - Ref[I].X, Ours[I].Y - Ref[I].Y);
                Worst = std::max(Worst, Apart);
                EXPECT_LT(Apart, 0.01) << "lat " << In[I].Y << " lon " << In[I].X << " meridian "
                                       << CentralMeridian;
            }
            RecordProperty(QString("worst_m_%1_%2").arg(CentralMeridian).arg(FalseNorthing).toStdString(),
                           QString::number(Worst, 'g', 3).toStdString());

            // The inverse series, from PROJ's grid coordinates, wherever it accepts them.
            for (std::size_t I = 0; I < In.size(); ++I) {
                double Lat, Lon;
                if (!ProjUtmToLatLon(Ref[I].X, Ref[I].Y, CentralMeridian, FalseNorthing, Lat, Lon))
                    continue;
                EXPECT_LT(MapProjMetresApart(Lat, Lon, In[I].Y, In[I].X), 0.01)
                    << "lat " << In[I].Y << " lon " << In[I].X << " meridian " << CentralMeridian;
            }
        }
    }
}

// Forward then inverse. The two fourth-order series undo each other to about 2.4e-11 degrees
// (a few micrometres, the truncation of the latitude series at latitude 63) wherever UTM is
// used, and to 2 mm at 60 degrees from the meridian.
TEST(MapProjTransverseMercator, RoundTrips)
{
    struct TBand {
        double MaxDLon;
        double Tolerance;
    };
    for (const TBand B : {TBand{6, 3e-11}, TBand{30, 5e-11}, TBand{60, 2e-8}}) {
        int Tried = 0;
        for (double Lat = -89.8; Lat <= 89.9; Lat += 0.73)
            for (double D = -B.MaxDLon; D <= B.MaxDLon; D += B.MaxDLon / 8) {
                double E, N, Lat2, Lon2;
                const double FalseNorthing = Lat < 0 ? 10000000 : 0;
                ASSERT_TRUE(ProjLatLonToUtm(Lat, 9 + D, 9, FalseNorthing, E, N));
                // Far from the meridian near the equator the inverse refuses (eta above 1.2).
                if (!ProjUtmToLatLon(E, N, 9, FalseNorthing, Lat2, Lon2))
                    continue;
                ++Tried;
                EXPECT_LT(std::fabs(Lat2 - Lat), B.Tolerance) << Lat << " " << D;
                EXPECT_LT(std::fabs(Lon2 - (9 + D)), B.Tolerance) << Lat << " " << D;
            }
        EXPECT_GT(Tried, 3000);
    }
}

TEST(MapProjTransverseMercator, RangeEdges)
{
    double E = -1, N = -1;
    EXPECT_FALSE(ProjLatLonToUtm(10, 3 + 61, 3, 0, E, N));
    EXPECT_EQ(E, 0);
    EXPECT_EQ(N, 0);
    EXPECT_FALSE(ProjLatLonToUtm(10, 3 - 61, 3, 0, E, N));
    EXPECT_TRUE(ProjLatLonToUtm(10, 3 + 59, 3, 0, E, N));
    EXPECT_TRUE(ProjLatLonToUtm(89.85, 3, 3, 0, E, N));
    EXPECT_FALSE(ProjLatLonToUtm(89.95, 3, 3, 0, E, N));
    EXPECT_FALSE(ProjLatLonToUtm(-89.95, 3, 3, 10000000, E, N));
    // Longitudes are taken by whole turns: 59 degrees east of 177 lies across the antimeridian.
    EXPECT_TRUE(ProjLatLonToUtm(10, -124, 177, 0, E, N));
    EXPECT_GT(E, 500000);

    double Lat = -1, Lon = -1;
    EXPECT_TRUE(ProjUtmToLatLon(500000, 0, 3, 0, Lat, Lon));
    EXPECT_EQ(Lat, 0);
    EXPECT_EQ(Lon, 3);
    EXPECT_TRUE(ProjUtmToLatLon(500000, 10000000, -57, 10000000, Lat, Lon));
    EXPECT_EQ(Lat, 0);
    EXPECT_EQ(Lon, -57);
    // 0.9996 x A is 6 364 902 m: eta above 1.2 and xi above pi/2 + 0.1 are refused.
    const double K = 6364902.17;
    for (const TXY P : {TXY{500000 + 1.21 * K, 1000000}, TXY{500000 - 1.21 * K, 1000000},
                        TXY{500000, (M_PI / 2 + 0.11) * K}, TXY{500000, -(M_PI / 2 + 0.11) * K}}) {
        Lat = Lon = -1;
        EXPECT_FALSE(ProjUtmToLatLon(P.X, P.Y, 3, 0, Lat, Lon)) << P.X << " " << P.Y;
        EXPECT_EQ(Lat, 0);
        EXPECT_EQ(Lon, 0);
    }
    EXPECT_TRUE(ProjUtmToLatLon(500000 + 1.19 * K, 9000000, 3, 0, Lat, Lon));
}

// Five places across the Netherlands, both directions, against cs2cs's RD New to WGS84.
TEST(MapProjRdNew, AgreesWithCs2cs)
{
    const std::vector<TXY> Places = {// latitude, longitude
                                     {52.3731, 4.8924}, {53.2194, 6.5665}, {50.8514, 5.6910},
                                     {51.4425, 3.5736}, {52.2215, 6.8937}};
    std::vector<TXY> Rd;
    QString Why;
    ASSERT_TRUE(RunCs2cs({"EPSG:4326", "EPSG:28992"}, Places, Rd, Why)) << Why;
    std::vector<TXY> Back;
    ASSERT_TRUE(RunCs2cs({"EPSG:28992", "EPSG:4326"}, Rd, Back, Why)) << Why;
    for (std::size_t I = 0; I < Places.size(); ++I) {
        SCOPED_TRACE(I);
        double X, Y, Lat, Lon;
        ASSERT_TRUE(Wgs84ToRd(Places[I].X, Places[I].Y, X, Y));
        EXPECT_LT(std::hypot(X - Rd[I].X, Y - Rd[I].Y), 0.5);
        ASSERT_TRUE(RdToWgs84(Rd[I].X, Rd[I].Y, Lat, Lon));
        EXPECT_LT(MapProjMetresApart(Lat, Lon, Back[I].X, Back[I].Y), 0.5);
        // Through the dispatcher, too.
        ASSERT_TRUE(LatLonToProj(28992, Places[I].X, Places[I].Y, X, Y));
        EXPECT_LT(std::hypot(X - Rd[I].X, Y - Rd[I].Y), 0.5);
    }
}

TEST(MapProjRdNew, ReferencePointAndArea)
{
    double Lat = -1, Lon = -1;
    EXPECT_TRUE(RdToWgs84(155000, 463000, Lat, Lon));
    EXPECT_EQ(Lat, 52.1551744);
    EXPECT_EQ(Lon, 5.38720621);
    double X = -1, Y = -1;
    EXPECT_TRUE(Wgs84ToRd(52.1551744, 5.38720621, X, Y));
    EXPECT_EQ(X, 155000);
    EXPECT_EQ(Y, 463000);

    for (const TXY P : {TXY{48.9, 5}, TXY{56.1, 5}, TXY{52, 0.9}, TXY{52, 9.1}}) {
        X = Y = -1;
        EXPECT_FALSE(Wgs84ToRd(P.X, P.Y, X, Y)) << P.X << " " << P.Y;
        EXPECT_EQ(X, 0);
        EXPECT_EQ(Y, 0);
    }
    EXPECT_TRUE(Wgs84ToRd(49, 1, X, Y));
    EXPECT_TRUE(Wgs84ToRd(56, 9, X, Y));
    // Outside the area the approximation is still written, and refused.
    EXPECT_FALSE(RdToWgs84(155000, 463000 + 600000, Lat, Lon));
    EXPECT_GT(Lat, 56);
    EXPECT_FALSE(ProjToLatLon(28992, 155000, 463000 + 600000, Lat, Lon));
}

TEST(MapProjWebMercator, AgreesWithCs2cs)
{
    std::vector<TXY> Places;  // latitude, longitude
    for (const double Lat : {-85.05, -60.0, -33.3, -0.001, 0.0, 12.5, 45.0, 52.37, 78.9, 85.05})
        for (const double Lon : {-180.0, -122.4, -0.5, 0.0, 4.9, 90.0, 179.99, 180.0})
            Places.push_back({Lat, Lon});
    std::vector<TXY> Ref;
    QString Why;
    ASSERT_TRUE(RunCs2cs({"EPSG:4326", "EPSG:3857"}, Places, Ref, Why)) << Why;
    for (std::size_t I = 0; I < Places.size(); ++I) {
        double X, Y, Lat, Lon;
        ASSERT_TRUE(LatLonToProj(3857, Places[I].X, Places[I].Y, X, Y));
        EXPECT_NEAR(X, Ref[I].X, 1e-6) << Places[I].X << " " << Places[I].Y;
        EXPECT_NEAR(Y, Ref[I].Y, 1e-6) << Places[I].X << " " << Places[I].Y;
        ASSERT_TRUE(ProjToLatLon(900913, Ref[I].X, Ref[I].Y, Lat, Lon));
        EXPECT_NEAR(Lat, Places[I].X, 1e-11);
        EXPECT_NEAR(Lon, Places[I].Y, 1e-11);
    }
    // Latitudes beyond the square world are clamped to its edge.
    double X, YPole, YEdge;
    ASSERT_TRUE(LatLonToProj(3857, 90, 0, X, YPole));
    ASSERT_TRUE(LatLonToProj(3857, 85.0511287798, 0, X, YEdge));
    EXPECT_EQ(YPole, YEdge);
    EXPECT_NEAR(YPole, 20037508.34, 0.01);
    ASSERT_TRUE(LatLonToProj(3857, -90, 0, X, YPole));
    EXPECT_NEAR(YPole, -YEdge, 1e-6);
}

// The dispatch by kind, and what no system converts.
TEST(MapProjDispatch, ByKind)
{
    double X, Y, E, N, Lat, Lon;
    ASSERT_TRUE(LatLonToProj(32631, 52, 4, X, Y));
    ASSERT_TRUE(ProjLatLonToUtm(52, 4, 3, 0, E, N));
    EXPECT_EQ(X, E);
    EXPECT_EQ(Y, N);
    ASSERT_TRUE(LatLonToProj(32731, -33, 19, X, Y));
    ASSERT_TRUE(ProjLatLonToUtm(-33, 19, 3, 10000000, E, N));
    EXPECT_EQ(X, E);
    EXPECT_EQ(Y, N);
    ASSERT_TRUE(LatLonToProj(25832, 50, 8, X, Y));
    ASSERT_TRUE(ProjToLatLon(25832, X, Y, Lat, Lon));
    EXPECT_NEAR(Lat, 50, 1e-10);
    EXPECT_NEAR(Lon, 8, 1e-10);

    ASSERT_TRUE(LatLonToProj(4326, 52.5, 4.25, X, Y));
    EXPECT_EQ(X, 4.25);
    EXPECT_EQ(Y, 52.5);
    ASSERT_TRUE(ProjToLatLon(4326, 4.25, 52.5, Lat, Lon));
    EXPECT_EQ(Lat, 52.5);
    EXPECT_EQ(Lon, 4.25);
    // Metres read as degrees: no latitude within 90.
    Lat = Lon = -1;
    EXPECT_FALSE(ProjToLatLon(4326, 500000, 5800000, Lat, Lon));
    EXPECT_EQ(Lat, 0);
    EXPECT_EQ(Lon, 0);

    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const double Inf = std::numeric_limits<double>::infinity();
    for (const int Code : {2154, 0, 32600}) {
        X = Y = Lat = Lon = -1;
        EXPECT_FALSE(LatLonToProj(Code, 52, 4, X, Y));
        EXPECT_FALSE(ProjToLatLon(Code, 1000, 1000, Lat, Lon));
        EXPECT_EQ(X, 0);
        EXPECT_EQ(Y, 0);
        EXPECT_EQ(Lat, 0);
        EXPECT_EQ(Lon, 0);
    }
    // Numbers from a damaged file that are no numbers: refused, never a hang or a NaN result.
    for (const int Code : {32631, 32731, 28992, 4326, 3857}) {
        SCOPED_TRACE(Code);
        EXPECT_FALSE(LatLonToProj(Code, NaN, 4, X, Y));
        EXPECT_FALSE(LatLonToProj(Code, 52, Inf, X, Y));
        EXPECT_FALSE(ProjToLatLon(Code, NaN, 100, Lat, Lon));
        EXPECT_FALSE(ProjToLatLon(Code, 100, -Inf, Lat, Lon));
    }
    EXPECT_FALSE(ProjLatLonToUtm(NaN, 3, 3, 0, E, N));
    EXPECT_FALSE(ProjUtmToLatLon(NaN, 0, 3, 0, Lat, Lon));
}

TEST(MapProjTiles, GroundResolutionAndWorldPixels)
{
    EXPECT_NEAR(WebMercatorGroundRes(0, 0), 156543.03392804097, 1e-8);
    EXPECT_NEAR(WebMercatorGroundRes(18, 0), 0.5971642834779395, 1e-12);
    EXPECT_NEAR(WebMercatorGroundRes(18, 60), WebMercatorGroundRes(18, 0) / 2, 1e-12);
    EXPECT_NEAR(WebMercatorGroundRes(1, 52), WebMercatorGroundRes(0, 52) / 2, 1e-9);

    double Lat, Lon;
    WorldPixelToLatLon(512, 256, 256, Lat, Lon);
    EXPECT_EQ(Lat, 0);
    EXPECT_EQ(Lon, 0);
    WorldPixelToLatLon(256, 0, 0, Lat, Lon);
    EXPECT_EQ(Lon, -180);
    EXPECT_NEAR(Lat, 85.0511287798066, 1e-12);
    WorldPixelToLatLon(256, 256, 256, Lat, Lon);
    EXPECT_EQ(Lon, 180);
    EXPECT_NEAR(Lat, -85.0511287798066, 1e-12);
}

// Tile corners, taken to Web Mercator metres by cs2cs, lie on the tile grid.
TEST(MapProjTiles, BoundsOnTheGrid)
{
    struct TTile {
        int Z, X, Y;
    };
    const TTile Tiles[] = {{0, 0, 0}, {1, 1, 0}, {5, 16, 10}, {10, 525, 336}, {14, 8424, 5390}, {20, 1, 1048574}};
    std::vector<TXY> Corners;  // latitude, longitude
    for (const TTile &T : Tiles) {
        double W, S, E, N;
        TileBounds(T.Z, T.X, T.Y, W, S, E, N);
        EXPECT_LT(W, E);
        EXPECT_LT(S, N);
        Corners.push_back({N, W});
        Corners.push_back({S, E});
        // Neighbours share their edges exactly.
        double W2, S2, E2, N2;
        TileBounds(T.Z, T.X + 1, T.Y + 1, W2, S2, E2, N2);
        EXPECT_EQ(W2, E);
        EXPECT_EQ(N2, S);
    }
    std::vector<TXY> Metres;
    QString Why;
    ASSERT_TRUE(RunCs2cs({"EPSG:4326", "EPSG:3857"}, Corners, Metres, Why)) << Why;
    const double Half = 20037508.342789244;
    for (std::size_t I = 0; I < std::size(Tiles); ++I) {
        const TTile &T = Tiles[I];
        const double Size = 2 * Half / std::ldexp(1.0, T.Z);
        SCOPED_TRACE(T.Z);
        EXPECT_NEAR(Metres[2 * I].X, -Half + T.X * Size, 1e-6);
        EXPECT_NEAR(Metres[2 * I].Y, Half - T.Y * Size, 1e-6);
        EXPECT_NEAR(Metres[2 * I + 1].X, -Half + (T.X + 1) * Size, 1e-6);
        EXPECT_NEAR(Metres[2 * I + 1].Y, Half - (T.Y + 1) * Size, 1e-6);
    }
}

// The tile source is an interface only.
static_assert(std::is_abstract_v<TMapTileSource>);

namespace {

// A small synthetic raster in a map system: W x H pixels from the top-left corner (OX, OY),
// Res units a pixel, colour a gradient of the pixel position; sampled nearest or bilinear the
// way the GeoTIFF reader samples its levels (pixel centres at +0.5, nearest at the edge).
struct TSynthRaster {
    double OX, OY, Res;
    int W, H;

    static TColor ColorAt(int AX, int AY) { return (AX & 0xFF) | ((AY & 0xFF) << 8) | (((AX + AY) / 4 & 0xFF) << 16); }

    bool Sample(double AMapX, double AMapY, bool ABilinear, TColor &AColor) const
    {
        const double Px = (AMapX - OX) / Res, Py = (OY - AMapY) / Res;
        if (!(Px >= 0 && Px < W && Py >= 0 && Py < H))
            return false;
        const int X0 = int(std::floor(Px - 0.5)), Y0 = int(std::floor(Py - 0.5));
        if (ABilinear && X0 >= 0 && Y0 >= 0 && X0 + 1 < W && Y0 + 1 < H) {
            const double Fx = Px - 0.5 - X0, Fy = Py - 0.5 - Y0;
            AColor = 0;
            for (int Shift = 0; Shift < 24; Shift += 8) {
                auto C = [&](int AX, int AY) { return double((ColorAt(AX, AY) >> Shift) & 0xFF); };
                const double V = C(X0, Y0) * (1 - Fx) * (1 - Fy) + C(X0 + 1, Y0) * Fx * (1 - Fy) +
                                 C(X0, Y0 + 1) * (1 - Fx) * Fy + C(X0 + 1, Y0 + 1) * Fx * Fy;
                AColor |= int(std::clamp(std::nearbyint(V), 0.0, 255.0)) << Shift;
            }
            return true;
        }
        AColor = ColorAt(int(Px), int(Py));
        return true;
    }
};

int ChannelDiff(TColor A, TColor B)
{
    int D = 0;
    for (int Shift = 0; Shift < 24; Shift += 8)
        D = std::max(D, std::abs(((A >> Shift) & 0xFF) - ((B >> Shift) & 0xFF)));
    return D;
}

}  // namespace

TEST(MapRenderTile, NothingToDraw)
{
    const TMapSampleFunc Everywhere = [](double, double, TColor &C) {
        C = 0x123456;
        return true;
    };
    EXPECT_EQ(RenderWebMercatorTile(10, 525, 336, 2154, Everywhere), nullptr);
    EXPECT_EQ(RenderWebMercatorTile(10, 525, 336, 32631, TMapSampleFunc()), nullptr);
    int Calls = 0;
    const TMapSampleFunc Nowhere = [&](double, double, TColor &C) {
        ++Calls;
        C = 0x123456;  // a colour given with false is not used
        return false;
    };
    EXPECT_EQ(RenderWebMercatorTile(10, 525, 336, 32631, Nowhere), nullptr);
    EXPECT_EQ(Calls, 256 * 256);
    EXPECT_NE(RenderWebMercatorTile(10, 525, 336, 32631, Everywhere), nullptr);

    const TMapSampleFunc Throws = [](double, double, TColor &) -> bool { throw std::runtime_error("damaged"); };
    EXPECT_THROW(RenderWebMercatorTile(10, 525, 336, 3857, Throws), std::runtime_error);
}

// In Web Mercator the lattice is exact: every pixel is asked for at its own centre, rows from
// the north, columns from the west, and its colour lands as blue, green, red bytes.
TEST(MapRenderTile, WebMercatorPixelCentres)
{
    const int Z = 12, X = 2103, Y = 1346;
    const double Half = 20037508.342789244;
    const double Res = 2 * Half / std::ldexp(256.0, Z);
    const double Left = -Half + X * 256 * Res, Top = Half - Y * 256 * Res;
    double Worst = 0;
    const TMapSampleFunc Sampler = [&](double AX, double AY, TColor &C) {
        const double Col = (AX - Left) / Res - 0.5, Row = (Top - AY) / Res - 0.5;
        Worst = std::max({Worst, std::fabs(Col - std::nearbyint(Col)), std::fabs(Row - std::nearbyint(Row))});
        C = int(std::nearbyint(Col)) | (int(std::nearbyint(Row)) << 8) | (0x5A << 16);
        return true;
    };
    const auto Tile = RenderWebMercatorTile(Z, X, Y, 3857, Sampler);
    ASSERT_NE(Tile, nullptr);
    EXPECT_LT(Worst, 1e-6);
    for (int R = 0; R < 256; ++R)
        for (int C = 0; C < 256; ++C) {
            const uint8_t *P = Tile->ScanLine(R) + 3 * C;
            ASSERT_EQ(P[0], 0x5A) << R << " " << C;
            ASSERT_EQ(P[1], R) << R << " " << C;
            ASSERT_EQ(P[2], C) << R << " " << C;
        }
}

// A UTM raster that covers part of the tile, nearest and bilinear: the lattice interpolation
// matches projecting each pixel centre on its own, and the uncovered part is no-data grey.
TEST(MapRenderTile, UtmRasterNearestAndBilinear)
{
    // Tile 15/16840/10776 lies near 52.35 N 5.0 E (zone 31); a 3 m raster covering the tile's
    // south-west quarter.
    const int Z = 15, X = 16840, Y = 10776;
    double W, S, E, N;
    TileBounds(Z, X, Y, W, S, E, N);
    double Cx, Cy;
    ASSERT_TRUE(LatLonToProj(32631, (S + N) / 2, (W + E) / 2, Cx, Cy));
    const TSynthRaster Raster{Cx - 1500, Cy, 3.0, 500, 400};

    for (const bool Bilinear : {false, true}) {
        SCOPED_TRACE(Bilinear);
        const auto Tile = RenderWebMercatorTile(Z, X, Y, 32631, [&](double AX, double AY, TColor &C) {
            return Raster.Sample(AX, AY, Bilinear, C);
        });
        ASSERT_NE(Tile, nullptr);
        const double World = std::ldexp(256.0, Z);
        int Same = 0, Near = 0, Grey = 0, GreyExpected = 0;
        for (int R = 0; R < 256; ++R)
            for (int C = 0; C < 256; ++C) {
                double Lat, Lon, MX, MY;
                WorldPixelToLatLon(World, 256.0 * X + C + 0.5, 256.0 * Y + R + 0.5, Lat, Lon);
                ASSERT_TRUE(LatLonToProj(32631, Lat, Lon, MX, MY));
                TColor Expected;
                const bool Has = Raster.Sample(MX, MY, Bilinear, Expected);
                const TColor Got = Tile->Pixel(C, R);
                if (!Has) {
                    ++GreyExpected;
                    Grey += Got == MapNoDataColor;
                    continue;
                }
                Same += Got == Expected;
                Near += ChannelDiff(Got, Expected) <= 1;
            }
        const int Covered = 65536 - GreyExpected;
        ASSERT_GT(Covered, 10000);
        ASSERT_GT(GreyExpected, 10000);
        // Pixels on the raster's edge may fall either way by the lattice's few millimetres.
        EXPECT_GE(Grey, GreyExpected - 256);
        if (Bilinear)
            EXPECT_GE(Near, Covered - 256);
        else
            EXPECT_GE(Same, Covered * 99 / 100);
    }
}

// At the edge of a UTM system's range (60 degrees from the meridian), inside one lattice cell:
// every pixel whose own centre converts is drawn, the rest is grey.
// The map points the lattice gives each pixel stay within 0.125 pixel (the error bound of GDAL's
// approximate transformer) of projecting the pixel centre on its own, in every system, from the
// zooms of whole countries to street level.
TEST(MapRenderTile, LatticeWithinAnEighthOfAPixel)
{
    struct TCase {
        int Epsg;
        double Lat, Lon;
        int MinZoom;  // a tile of it wholly inside the system's valid range
    };
    const TCase Cases[] = {{32631, 52.3, 3.0, 4}, {32631, 60.0, 8.9, 4}, {32631, 0.5, 5.9, 4},
                           {28992, 52.1, 5.3, 8}, {4326, 52.2, 5.05, 4}};
    for (const TCase &C : Cases)
        for (const int Z : {C.MinZoom, 8, 12, 18}) {
            SCOPED_TRACE(testing::Message() << "EPSG:" << C.Epsg << " " << C.Lat << "," << C.Lon << " zoom " << Z);
            const double World = std::ldexp(256.0, Z);
            const int X = int((C.Lon + 180) / 360 * World / 256);
            const int Y = int((1 - std::asinh(std::tan(C.Lat * M_PI / 180)) / M_PI) / 2 * World / 256);
            std::vector<TXY> Got;
            ASSERT_NE(RenderWebMercatorTile(Z, X, Y, C.Epsg,
                                            [&](double AX, double AY, TColor &AColor) {
                                                Got.push_back({AX, AY});
                                                AColor = 0;
                                                return true;
                                            }),
                      nullptr);
            ASSERT_EQ(Got.size(), 65536u);
            double Worst = 0;
            for (int R = 0; R < 256; R += 3)
                for (int Col = 0; Col < 256; Col += 3) {
                    // The exact point, and the pixel's size in map units from its neighbour.
                    TXY Exact, Next;
                    double Lat, Lon;
                    WorldPixelToLatLon(World, 256.0 * X + Col + 0.5, 256.0 * Y + R + 0.5, Lat, Lon);
                    ASSERT_TRUE(LatLonToProj(C.Epsg, Lat, Lon, Exact.X, Exact.Y));
                    WorldPixelToLatLon(World, 256.0 * X + Col + 1.5, 256.0 * Y + R + 0.5, Lat, Lon);
                    ASSERT_TRUE(LatLonToProj(C.Epsg, Lat, Lon, Next.X, Next.Y));
                    const TXY &P = Got[std::size_t(R) * 256 + Col];
                    Worst = std::max(Worst, std::hypot(P.X - Exact.X, P.Y - Exact.Y) /
                                                std::hypot(Next.X - Exact.X, Next.Y - Exact.Y));
                }
            EXPECT_LT(Worst, 0.125);
        }
}

TEST(MapRenderTile, EdgeOfTheValidRange)
{
    // Zone 31 (3 E): 63 E lies 51.2 pixels into tile 6/43/31.
    const int Z = 6, X = 43, Y = 31;
    const auto Tile = RenderWebMercatorTile(Z, X, Y, 32631, [](double, double, TColor &C) {
        C = 0x00FF00;
        return true;
    });
    ASSERT_NE(Tile, nullptr);
    for (int R = 0; R < 256; R += 5)
        for (int C = 0; C < 256; ++C) {
            double Lat, Lon;
            WorldPixelToLatLon(std::ldexp(256.0, Z), 256.0 * X + C + 0.5, 256.0 * Y + R + 0.5, Lat, Lon);
            const bool Converts = std::fabs(Lon - 3) <= 60;
            EXPECT_EQ(Tile->Pixel(C, R), Converts ? 0x00FF00 : MapNoDataColor) << R << " " << C;
        }
    EXPECT_EQ(Tile->Pixel(50, 100), 0x00FF00);
    EXPECT_EQ(Tile->Pixel(51, 100), MapNoDataColor);
}
