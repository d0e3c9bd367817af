// The position card drawn offscreen and read back from its PNG file.

#include "chat/UPositionReport.h"

#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
const QRgb PositionCardBackground = qRgb(0xEC, 0xF2, 0xF5);
const QRgb Grid = qRgb(0xCC, 0xD6, 0xDC);
const QRgb Red = qRgb(0xC0, 0x00, 0x00);

// Pixels in the rectangle that are neither background nor grid: something was drawn there.
int InkIn(const QImage &AImage, const QRect &ARect)
{
    int Count = 0;
    for (int Y = ARect.top(); Y <= ARect.bottom(); ++Y)
        for (int X = ARect.left(); X <= ARect.right(); ++X)
            if (AImage.pixel(X, Y) != PositionCardBackground && AImage.pixel(X, Y) != Grid)
                ++Count;
    return Count;
}
}  // namespace

TEST(UPositionCard, DrawsTheCardAsAPng)
{
    QTemporaryDir Dir;
    const QDateTime At(QDate(2024, 3, 5), QTime(13, 7, 9), Qt::UTC);
    const QString Path = Dir.filePath(PositionCardName(52, 5, At.toLocalTime()));
    QString Why;
    ASSERT_TRUE(DrawPositionCard(Path, "Alpha", "31U FT 37294 62926", At, Why)) << Why.toStdString();
    EXPECT_TRUE(Why.isEmpty());

    QImage Card(Path, "PNG");
    ASSERT_FALSE(Card.isNull());
    EXPECT_EQ(Card.size(), QSize(280, 150));
    EXPECT_FALSE(Card.hasAlphaChannel());

    EXPECT_EQ(Card.pixel(5, 5), PositionCardBackground);
    EXPECT_EQ(Card.pixel(275, 145), PositionCardBackground);
    EXPECT_EQ(Card.pixel(20, 5), Grid);   // a vertical grid line
    EXPECT_EQ(Card.pixel(260, 3), Grid);
    EXPECT_EQ(Card.pixel(5, 20), Grid);   // a horizontal one
    EXPECT_EQ(Card.pixel(275, 140), Grid);
    EXPECT_EQ(Card.pixel(44, 96), Red);   // the dot's centre
    EXPECT_EQ(Card.pixel(41, 99), Red);
    EXPECT_EQ(Card.pixel(30, 96), Red);   // cross hairs outside the dot
    EXPECT_EQ(Card.pixel(44, 110), Red);
    EXPECT_EQ(Card.pixel(44, 88), qRgb(255, 255, 255));  // the dot's white rim

    // The texts are there: heading, name, "MGRS", the reference and the time line.
    EXPECT_GT(InkIn(Card, QRect(10, 8, 120, 14)), 20);
    EXPECT_GT(InkIn(Card, QRect(10, 26, 80, 16)), 20);
    EXPECT_GT(InkIn(Card, QRect(76, 74, 60, 16)), 20);
    EXPECT_GT(InkIn(Card, QRect(76, 94, 190, 16)), 50);
    EXPECT_GT(InkIn(Card, QRect(10, 128, 250, 14)), 50);
}

TEST(UPositionCard, AnEmptyReferenceLeavesItsLineBlank)
{
    // Outside the MGRS bands the reference is empty; the card is still made.
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("position_85.000000_10.000000_20240305_140709.png");
    QString Why;
    ASSERT_TRUE(DrawPositionCard(Path, "Alpha", "", QDateTime::currentDateTimeUtc(), Why)) << Why.toStdString();
    const QImage Card(Path, "PNG");
    EXPECT_EQ(InkIn(Card, QRect(76, 94, 190, 16)), 0);
    EXPECT_GT(InkIn(Card, QRect(76, 74, 60, 16)), 20);
}

TEST(UPositionCard, AnUnwritablePathGivesTheReason)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("no-such-folder/card.png");
    QString Why;
    EXPECT_FALSE(DrawPositionCard(Path, "Alpha", "31U FT 37294 62926", QDateTime::currentDateTimeUtc(), Why));
    EXPECT_TRUE(Why.contains(Path)) << Why.toStdString();
    EXPECT_FALSE(QFile::exists(Path));
    EXPECT_TRUE(QDir(Dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}
