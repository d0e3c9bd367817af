// The overlay painted offscreen at 96 and 144 pixels per inch: the even-odd fill at 64/255 leaves
// a polygon's hole open, line and casing widths, point dots and haloed labels (only above zoom
// 8, their size scaled), and which features are projected at all (the wider west margin).

#include "map/UGeoPackage.h"

#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct TWkbOut {
    QByteArray Bytes;
    TWkbOut &U32(quint32 AValue)
    {
        char B[4];
        qToLittleEndian(AValue, B);
        Bytes.append(B, 4);
        return *this;
    }
    TWkbOut &Pt(double AX, double AY)
    {
        for (double V : {AX, AY}) {
            char B[8];
            std::memcpy(B, &V, 8);
            Bytes.append(B, 8);
        }
        return *this;
    }
    TWkbOut &Head(quint32 AType)
    {
        Bytes.append(char(1));
        return U32(AType);
    }
};

QByteArray Blob(const TWkbOut &AWkb)
{
    return QByteArray("GP\0\1\xE6\x10\0\0", 8) + AWkb.Bytes;
}

// A GeoPackage in EPSG:4326 with one feature table per entry of ATables (blob and name rows).
QString WriteGpkg(const QTemporaryDir &ADir, const QList<QPair<QString, QList<QPair<QByteArray, QString>>>> &ATables)
{
    const QString File = ADir.filePath("draw.gpkg");
    TSqlDb Db;
    Db.Open(File);
    Db.Exec("CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT, srs_id INTEGER PRIMARY KEY, organization TEXT, "
            "organization_coordsys_id INTEGER, definition TEXT, description TEXT);"
            "INSERT INTO gpkg_spatial_ref_sys VALUES ('WGS 84', 4326, 'EPSG', 4326, 'undefined', NULL);"
            "CREATE TABLE gpkg_contents (table_name TEXT PRIMARY KEY, data_type TEXT, identifier TEXT, srs_id INTEGER);"
            "CREATE TABLE gpkg_geometry_columns (table_name TEXT, column_name TEXT, geometry_type_name TEXT, "
            "srs_id INTEGER, z INTEGER, m INTEGER)");
    for (const auto &T : ATables) {
        Db.Exec("CREATE TABLE " + SqlQuoteIdentifier(T.first) + " (fid INTEGER PRIMARY KEY, geom BLOB, name TEXT)");
        Db.Prepare("INSERT INTO gpkg_contents VALUES (:T, 'features', :T, 4326)").Bind(":T", T.first).Run();
        Db.Prepare("INSERT INTO gpkg_geometry_columns VALUES (:T, 'geom', 'GEOMETRY', 4326, 0, 0)").Bind(":T", T.first).Run();
        for (const auto &Row : T.second)
            Db.Prepare("INSERT INTO " + SqlQuoteIdentifier(T.first) + " (geom, name) VALUES (:G, :N)")
                .BindBlob(":G", Row.first)
                .Bind(":N", Row.second)
                .Run();
    }
    return File;
}

// A linear projector over a 200 x 200 view of longitudes 4.5..6.5 and latitudes 51.5..53.5.
QPointF Linear(double ALat, double ALon)
{
    return QPointF((ALon - 4.5) * 100, (53.5 - ALat) * 100);
}

const QRect View(0, 0, 200, 200);

QImage Paint(const TGpkgVector &AV, int AZoom, int APPI, QColor AGround = Qt::white)
{
    QImage Img(200, 200, QImage::Format_RGB32);
    Img.fill(AGround);
    QPainter P(&Img);
    AV.Draw(P, View, 4.5, 51.5, 6.5, 53.5, Linear, AZoom, APPI);
    return Img;
}

int Count(const QImage &AImg, int AColumn, QRgb AColor)
{
    int N = 0;
    for (int Y = 0; Y < AImg.height(); ++Y)
        N += AImg.pixel(AColumn, Y) == AColor;
    return N;
}

}  // namespace

TEST(GpkgDraw, PolygonHoleStaysOpen)
{
    QTemporaryDir Dir;
    TWkbOut Poly;
    Poly.Head(3).U32(2).U32(5).Pt(5, 52).Pt(6, 52).Pt(6, 53).Pt(5, 53).Pt(5, 52);
    Poly.U32(5).Pt(5.4, 52.4).Pt(5.6, 52.4).Pt(5.6, 52.6).Pt(5.4, 52.6).Pt(5.4, 52.4);
    QString Error;
    auto V = TGpkgVector::Create(WriteGpkg(Dir, {{"areas", {{Blob(Poly), "a"}}}}), Error);
    ASSERT_NE(V, nullptr) << Error.toStdString();
    const QImage Img = Paint(*V, 10, 96);
    // Red $1E1EC8 laid over white at 64/255.
    const QColor Fill = Img.pixelColor(70, 130);
    EXPECT_NEAR(Fill.red(), 191 + 200 * 64 / 255, 2);
    EXPECT_NEAR(Fill.green(), 191 + 30 * 64 / 255, 2);
    EXPECT_NEAR(Fill.blue(), 191 + 30 * 64 / 255, 2);
    EXPECT_EQ(Img.pixel(100, 100), qRgb(255, 255, 255));  // the hole
    EXPECT_EQ(Img.pixel(20, 20), qRgb(255, 255, 255));    // outside
    EXPECT_EQ(Img.pixel(50, 100), qRgb(200, 30, 30));     // the outline
    EXPECT_EQ(Img.pixel(90, 100), qRgb(200, 30, 30));     // the hole's outline
    // A hidden layer paints nothing.
    V->SetVisible(0, false);
    EXPECT_EQ(Paint(*V, 10, 96).pixel(70, 130), qRgb(255, 255, 255));
}

TEST(GpkgDraw, LineWidthsAndLabelsScale)
{
    QTemporaryDir Dir;
    TWkbOut Line;
    Line.Head(2).U32(2).Pt(4.6, 52).Pt(6.4, 52);
    TWkbOut Point;
    Point.Head(1).Pt(5, 53);
    QString Error;
    auto V = TGpkgVector::Create(
        WriteGpkg(Dir, {{"roads", {{Blob(Line), "A1"}}}, {"places", {{Blob(Point), "Amersfoort Centraal"}}}}), Error);
    ASSERT_NE(V, nullptr) << Error.toStdString();
    const QRgb Blue = qRgb(0, 0x50, 0xC8);  // the second layer's $C85000
    const QRgb Red = qRgb(0xC8, 0x1E, 0x1E);
    const QRgb Grey = qRgb(128, 128, 128);
    const QImage At96 = Paint(*V, 10, 96, Grey), At144 = Paint(*V, 10, 144, Grey);
    EXPECT_EQ(Count(At96, 150, Red), 2);
    EXPECT_EQ(Count(At144, 150, Red), 3);
    EXPECT_EQ(Count(At96, 150, qRgb(255, 255, 255)), 2);  // the casing, one pixel each side
    EXPECT_EQ(Count(At144, 150, qRgb(255, 255, 255)), 2);

    // The dot: 2r + 1 pixels across, r = round(3.5 x scale), the white outline 2 pixels wide at
    // 144.
    auto DotWidth = [&](const QImage &AImg) {
        int N = 0;
        for (int X = 30; X < 70; ++X)
            N += AImg.pixel(X, 50) == Blue || AImg.pixel(X, 50) == qRgb(255, 255, 255);
        return N;
    };
    EXPECT_EQ(DotWidth(At96), 2 * 4 + 1);
    EXPECT_GE(DotWidth(At144), 2 * 5 + 1);
    EXPECT_LE(DotWidth(At144), 2 * 5 + 2);

    // The label's ink, dark on a white halo, right of the dot: its height follows the scale.
    auto LabelRows = [&](const QImage &AImg) {
        int Top = -1, Bottom = -1;
        for (int Y = 0; Y < 200; ++Y)
            for (int X = 60; X < 200; ++X)
                if (AImg.pixel(X, Y) == qRgb(0x20, 0x20, 0x20)) {
                    if (Top < 0)
                        Top = Y;
                    Bottom = Y;
                }
        return Top < 0 ? 0 : Bottom - Top + 1;
    };
    const int Rows96 = LabelRows(At96), Rows144 = LabelRows(At144);
    EXPECT_GT(Rows96, 5);
    EXPECT_GT(Rows144, Rows96);
    EXPECT_LE(Rows144, 17);  // within the 16-pixel font
    EXPECT_EQ(LabelRows(Paint(*V, 8, 144, Grey)), 0);  // no labels at zoom 8
}

TEST(GpkgDraw, WestMarginProjectsLabelledFeatures)
{
    QTemporaryDir Dir;
    TWkbOut West, East, Inside;
    West.Head(1).Pt(-15, 0);  // 10 degrees west of the view
    East.Head(1).Pt(15, 0);   // 10 degrees east of it
    Inside.Head(1).Pt(0, 0);
    QString Error;
    auto V = TGpkgVector::Create(
        WriteGpkg(Dir, {{"pts", {{Blob(West), "west"}, {Blob(East), "east"}, {Blob(Inside), "here"}}}}), Error);
    ASSERT_NE(V, nullptr) << Error.toStdString();
    for (int Ppi : {96, 144}) {
        SCOPED_TRACE(Ppi);
        QList<double> Lons;
        // 256 pixels across 10 degrees: the west side reaches 13 margins (about 10.2 degrees at 96).
        const TGpkgProjector Proj = [&](double ALat, double ALon) {
            Lons << ALon;
            return QPointF((ALon + 5) * 25.6, (5 - ALat) * 25.6);
        };
        QImage Img(256, 256, QImage::Format_RGB32);
        Img.fill(Qt::white);
        QPainter P(&Img);
        V->Draw(P, QRect(0, 0, 256, 256), -5, -5, 5, 5, Proj, 9, Ppi);
        EXPECT_TRUE(Lons.contains(-15));
        EXPECT_FALSE(Lons.contains(15));
        EXPECT_TRUE(Lons.contains(0));
    }
}
