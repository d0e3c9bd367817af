// Symbol drawing, checked pixel by pixel on offscreen images: frame geometry, fill, widths,
// dashes, ghost colours, the halo of control measures, echelon room, text shrinking, the macro
// nesting limit and the fitting into a rectangle.

#include "mapobjects/UMilDraw.h"

#include "ui/UModernUI.h"

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The anchor of the symbol in every picture, so that (0, 0) of the Part lands mid-image.
constexpr int Ox = 200, Oy = 200;

QImage Blank(QColor ABack = Qt::white)
{
    QImage I(400, 400, QImage::Format_RGB32);
    I.fill(ABack);
    return I;
}

QImage Symbol(const QString &AId, TMilAffiliation AAff, TMilEchelon AEch = meNone, bool APlanned = false,
              bool AGhost = false, double ASize = 100, QColor ABack = Qt::white)
{
    QImage I = Blank(ABack);
    QPainter P(&I);
    DrawMilSymbol(&P, Ox, Oy, MilSymbolEntry(AId), AAff, AEch, APlanned, AGhost, ASize);
    return I;
}

QColor Px(const QImage &AImg, int AX, int AY) { return AImg.pixelColor(Ox + AX, Oy + AY); }

int CountColumn(const QImage &AImg, int AX, int AY1, int AY2, QColor AColor)
{
    int N = 0;
    for (int Y = AY1; Y <= AY2; ++Y)
        N += Px(AImg, AX, Y) == AColor;
    return N;
}

// Colours seen along a row, as the number of runs of AColor (1 for a solid line).
int RunsInRow(const QImage &AImg, int AY, int AX1, int AX2, QColor AColor)
{
    int Runs = 0;
    bool In = false;
    for (int X = AX1; X <= AX2; ++X) {
        const bool Is = Px(AImg, X, AY) == AColor;
        Runs += Is && !In;
        In = Is;
    }
    return Runs;
}

const QColor Black(0, 0, 0), White(255, 255, 255);

}  // namespace

TEST(MilDraw, FriendInfantryFillDiagonalsFrameAndHitRect)
{
    const QImage I = Symbol("infantry", maFriend);
    const QColor Blue(128, 224, 255);
    for (QPoint P : {QPoint(0, -30), QPoint(-60, 0), QPoint(60, 0), QPoint(0, 30), QPoint(-70, -20), QPoint(70, 20)})
        EXPECT_EQ(Px(I, P.x(), P.y()), Blue) << P.x() << "," << P.y();
    // Both diagonals run corner to corner.
    for (QPoint P : {QPoint(0, 0), QPoint(-60, 40), QPoint(60, -40), QPoint(-60, -40), QPoint(60, 40), QPoint(-72, 48),
                     QPoint(72, -48), QPoint(-72, -48), QPoint(72, 48)})
        EXPECT_EQ(Px(I, P.x(), P.y()), Black) << P.x() << "," << P.y();
    // The frame line is 4 pixels wide on every side, with the fill inside and white outside.
    EXPECT_EQ(CountColumn(I, -30, -60, -40, Black), 4);
    EXPECT_EQ(CountColumn(I, 30, 40, 60, Black), 4);
    int Left = 0;
    for (int X = -85; X <= -65; ++X)
        Left += Px(I, X, 20) == Black;
    EXPECT_EQ(Left, 4);
    EXPECT_EQ(Px(I, -30, -54), White);
    EXPECT_EQ(Px(I, -30, -47), Blue);
    EXPECT_EQ(RunsInRow(I, -50, -70, 70, Black), 1);

    const QRect R = MilObjectRect(0, 0, "infantry", maFriend, 100);
    EXPECT_EQ(R.x(), -79);
    EXPECT_EQ(R.y(), -84);
    EXPECT_EQ(R.x() + R.width(), 80);
    EXPECT_EQ(R.y() + R.height(), 55);
}

TEST(MilDraw, HostileReconRisingDiagonalOnly)
{
    const QImage I = Symbol("recon", maHostile);
    const QColor Red(255, 128, 128);
    for (QPoint P : {QPoint(-34, 34), QPoint(-20, 20), QPoint(0, 0), QPoint(20, -20), QPoint(34, -34)})
        EXPECT_EQ(Px(I, P.x(), P.y()), Black) << P.x() << "," << P.y();
    // The diagonal stops at (36, -36): beyond its cap the fill shows, and the other diagonal
    // is not drawn.
    EXPECT_EQ(Px(I, 20, 20), Red);
    EXPECT_EQ(Px(I, -20, -20), Red);
    EXPECT_EQ(Px(I, -44, 20), Red);
}

TEST(MilDraw, PlannedAndGhostAreDashedAndGhostIsPaler)
{
    const QImage Solid = Symbol("infantry", maFriend);
    const QImage Planned = Symbol("infantry", maFriend, meNone, true);
    const QImage Ghost = Symbol("infantry", maFriend, meNone, false, true);
    EXPECT_EQ(RunsInRow(Solid, -50, -70, 70, Black), 1);
    // Width 4: dashes of 12 (16 with the caps) every 24 pixels.
    EXPECT_GE(RunsInRow(Planned, -50, -70, 70, Black), 5);
    EXPECT_GE(RunsInRow(Ghost, -50, -70, 70, Black), 5);
    // Planned keeps the colours; ghost: 40 % of the fill and 60 % white, a grey icon.
    EXPECT_EQ(Px(Planned, 0, -30), QColor(128, 224, 255));
    EXPECT_EQ(Px(Planned, 0, 0), Black);
    EXPECT_EQ(Px(Ghost, 0, -30), QColor(204, 243, 255));
    EXPECT_EQ(Px(Ghost, 0, 0), QColor(110, 110, 110));
    EXPECT_EQ(MilLighten(QColor(200, 0, 0), 0.5), QColor(228, 128, 128));  // 127.5 rounds to even
}

TEST(MilDraw, ControlMeasuresHaveAWhiteHaloAndNoFrameOrEchelon)
{
    const QColor Grey(90, 90, 90);
    for (int A = 0; A < 4; ++A) {
        const auto Aff = static_cast<TMilAffiliation>(A);
        const QColor Line = MilColor(MilAffiliationLineColor(Aff));
        // Waypoint: a circle of radius 14 icon units (17.5 px at 1.25) and a disc.
        const QImage I = Symbol("waypoint", Aff, meBattalion, true, false, 100, Grey);
        EXPECT_EQ(Px(I, 0, 0), Line) << A;
        EXPECT_EQ(Px(I, 0, -18), Line) << A;  // on the circle: line width 5
        EXPECT_EQ(Px(I, 0, -22), White) << A;  // the halo, 2 px further out
        EXPECT_EQ(Px(I, 0, -26), Grey) << A;
        // No frame, no fill, no echelon mark, no black anywhere.
        EXPECT_EQ(Px(I, -75, -50), Grey);
        EXPECT_EQ(Px(I, 0, -80), Grey);
        bool AnyBlack = false;
        for (int Y = 0; Y < I.height(); ++Y)
            for (int X = 0; X < I.width(); ++X)
                AnyBlack = AnyBlack || I.pixelColor(X, Y) == Black;
        EXPECT_FALSE(AnyBlack) << A;
        // A ghost control measure is lightened half-way to white.
        const QImage G = Symbol("waypoint", Aff, meNone, false, true, 100, Grey);
        EXPECT_EQ(Px(G, 0, 0), MilLighten(Line, 0.5)) << A;
    }
    EXPECT_EQ(Symbol("waypoint", maFriend, meNone, true), Symbol("waypoint", maFriend, meNone, false));
}

namespace {

QImage MilDrawObjectOn(QColor ABack, bool ADraft, bool ASelected, double ASize, const QString &ACaption)
{
    QImage I = Blank(ABack);
    QPainter P(&I);
    DrawMilObject(&P, Ox, Oy, "tank", maFriend, meNone, false, false, ADraft, ASelected, ASize, ACaption);
    return I;
}

// Letter pixels of AInk (in AArea) that touch a neighbour which is neither AInk nor at least
// 4.5:1 against it: how much of the text stands straight on whatever lies under it.
int MilDrawUnreadablePixels(const QImage &AImg, const QRect &AArea, QColor AInk, int &ALetters)
{
    const TColor Ink = RgbColor(AInk.red(), AInk.green(), AInk.blue());
    int Bad = 0;
    ALetters = 0;
    for (int Y = AArea.top(); Y <= AArea.bottom(); ++Y)
        for (int X = AArea.left(); X <= AArea.right(); ++X) {
            if (AImg.pixelColor(X, Y) != AInk)
                continue;
            ++ALetters;
            for (int Dy = -1; Dy <= 1; ++Dy)
                for (int Dx = -1; Dx <= 1; ++Dx) {
                    const QColor N = AImg.pixelColor(X + Dx, Y + Dy);
                    if (N != AInk && ContrastRatio(Ink, RgbColor(N.red(), N.green(), N.blue())) < 4.5) {
                        ++Bad;
                        Dx = Dy = 2;
                    }
                }
        }
    return Bad;
}

}  // namespace

// A caption (black) and the draft mark (orange) read on any map: every letter pixel is ringed by
// its halo, white around the black caption and black around the orange word, on a dark, a grey,
// a dark green and a light map, at both symbol sizes of the layer, selected or not. Neither text
// is crossed by the selection frame or the draft mark: the caption starts right of both, the word
// lies below the frame.
TEST(MilDraw, CaptionAndDraftMarkReadOnEveryMapClearOfTheFrame)
{
    const QColor Orange(255, 140, 0), Frame(255, 160, 0);
    for (const QColor Back : {QColor(32, 32, 32), QColor(128, 128, 128), QColor(16, 40, 16), QColor(236, 236, 228)})
        for (const double Size : {34.0, 26.0})
            for (const bool Selected : {false, true}) {
                SCOPED_TRACE(QString("%1 size %2%3").arg(Back.name()).arg(Size).arg(Selected ? " selected" : "").toStdString());
                const QImage With = MilDrawObjectOn(Back, true, Selected, Size, "Forward post");
                const QImage Without = MilDrawObjectOn(Back, true, Selected, Size, QString());
                // The caption: what the text changed, right of the symbol.
                QRect Caption;
                for (int Y = 0; Y < With.height(); ++Y)
                    for (int X = 0; X < With.width(); ++X)
                        if (With.pixel(X, Y) != Without.pixel(X, Y))
                            Caption |= QRect(X, Y, 1, 1);
                ASSERT_FALSE(Caption.isEmpty());
                int Letters = 0;
                EXPECT_EQ(MilDrawUnreadablePixels(With, Caption, Qt::black, Letters), 0);
                EXPECT_GT(Letters, 40);
                // Nothing of the frame or the dashed mark within the caption.
                for (int Y = Caption.top(); Y <= Caption.bottom(); ++Y)
                    for (int X = Caption.left(); X <= Caption.right(); ++X)
                        ASSERT_TRUE(With.pixelColor(X, Y) != Frame && Without.pixelColor(X, Y) == Back)
                            << "caption over the frame at " << X << "," << Y;

                // The word: orange below the dashed mark's bottom row.
                const QRect R = MilObjectRect(Ox, Oy, "tank", maFriend, Size);
                const int MarkBottom = R.bottom() + 5;
                const QRect Below(R.left() - 10, MarkBottom + 1, R.width() + 20, 40);
                EXPECT_EQ(MilDrawUnreadablePixels(With, Below, Orange, Letters), 0);
                EXPECT_GT(Letters, 15);
                int WordTop = INT_MAX, FrameBottom = -1;
                for (int Y = Below.top(); Y <= Below.bottom(); ++Y)
                    for (int X = Below.left(); X <= Below.right(); ++X) {
                        if (With.pixelColor(X, Y) == Orange)
                            WordTop = std::min(WordTop, Y);
                        if (With.pixelColor(X, Y) == Frame)
                            FrameBottom = std::max(FrameBottom, Y);
                    }
                EXPECT_EQ(FrameBottom >= 0, Selected);
                EXPECT_GE(WordTop, FrameBottom + 2);  // its halo clear of the frame too
            }
}

TEST(MilDraw, EchelonOnlyOnUnitsAndOnlyUnitsGetTheRoom)
{
    auto Object = [](const QString &AId, TMilEchelon AEch) {
        QImage I = Blank();
        QPainter P(&I);
        DrawMilObject(&P, Ox, Oy, AId, maFriend, AEch, false, false, false, true, 100, QString());
        return I;
    };
    EXPECT_EQ(Object("tank", meBattalion), Object("tank", meNone));
    EXPECT_NE(Object("infantry", meBattalion), Object("infantry", meNone));
    // Company: one bar from t - 6 to t - 26 above the friend box top (-50).
    const QImage U = Symbol("infantry", maFriend, meCompany);
    EXPECT_EQ(Px(U, 0, -60), Black);
    EXPECT_EQ(Px(U, 0, -70), Black);
    EXPECT_EQ(Px(U, 10, -65), White);
    const QRect Tank = MilObjectRect(0, 0, "tank", maFriend, 100);
    EXPECT_EQ(Tank.y(), -54);
    EXPECT_EQ(MilObjectRect(0, 0, "infantry", maFriend, 100).y(), -84);
}

TEST(MilDraw, TextShrinksToFivePixelsAndIsStillDrawn)
{
    auto InkHeight = [](const QString &AProgram) {
        QImage I = Blank();
        QPainter P(&I);
        TMilDrawContext C;
        C.Canvas = &P;
        C.X = Ox;
        C.Y = Oy;
        DrawMilIcon(C, AProgram, 0);
        P.end();
        int Top = 1000, Bottom = -1, Left = 1000, Right = -1;
        for (int Y = 0; Y < I.height(); ++Y)
            for (int X = 0; X < I.width(); ++X)
                if (I.pixelColor(X, Y) != White) {
                    Top = std::min(Top, Y);
                    Bottom = std::max(Bottom, Y);
                    Left = std::min(Left, X);
                    Right = std::max(Right, X);
                }
        return std::pair(Bottom - Top + 1, Right - Left + 1);
    };
    const auto Big = InkHeight("T 0 0 40 400 EW");
    const auto Small = InkHeight("T 0 0 40 1 EWEWEW");
    EXPECT_GT(Big.first, 20);
    EXPECT_GT(Small.first, 0);
    EXPECT_LE(Small.first, 6);
    EXPECT_GT(Small.second, 10);  // too wide, drawn anyway
}

TEST(MilDraw, MacroCallingItselfStopsAtDepthThree)
{
    QImage I = Blank();
    QPainter P(&I);
    TMilDrawContext C;
    C.Canvas = &P;
    C.X = Ox;
    C.Y = Oy;
    C.Macros = [](const QString &AName) {
        return AName == QLatin1String("self") ? QStringLiteral("D 0 0 2 M self 10 0") : QString();
    };
    DrawMilIcon(C, "M self 0 0 M nosuch 0 0 Q 1 2", 0);
    P.end();
    EXPECT_EQ(Px(I, 0, 0), Black);
    EXPECT_EQ(Px(I, 10, 0), Black);
    EXPECT_EQ(Px(I, 20, 0), Black);
    EXPECT_EQ(Px(I, 30, 0), White);
    EXPECT_EQ(C.OffsetX, 0);  // the offset comes back after the macro
}

TEST(MilDraw, ArcsAndShapesOfTheLanguage)
{
    auto Run = [](const QString &AProgram) {
        QImage I = Blank();
        QPainter P(&I);
        TMilDrawContext C;
        C.Canvas = &P;
        C.X = Ox;
        C.Y = Oy;
        C.LineWidth = 2;
        DrawMilIcon(C, AProgram, 0);
        return I;
    };
    // Counter-clockwise from 0 to 90 degrees: the upper right quarter only.
    const QImage Q = Run("A 0 0 40 0 90");
    EXPECT_EQ(Px(Q, 28, -28), Black);
    EXPECT_EQ(Px(Q, -40, 0), White);
    EXPECT_EQ(Px(Q, 0, 40), White);
    // From 90 to 0 wraps round: three quarters.
    const QImage W = Run("A 0 0 40 90 0");
    EXPECT_EQ(Px(W, 28, -28), White);
    EXPECT_EQ(Px(W, -40, 0), Black);
    EXPECT_EQ(Px(W, 0, 40), Black);
    // Equal ends: the whole circle.
    const QImage Full = Run("A 0 0 40 45 45");
    EXPECT_EQ(Px(Full, -40, 0), Black);
    EXPECT_EQ(Px(Full, 0, 40), Black);
    EXPECT_EQ(Px(Full, 28, -28), Black);
    // Too few points draw nothing; a negative count counts as 0; words that are no numbers read 0.
    EXPECT_EQ(Run("P 1 5 5 F 2 0 0 9 9 O -3 1 1"), Blank());
    EXPECT_EQ(Run("L x 0 30 0"), Run("L 0 0 30 0"));
}

TEST(MilDraw, FittingIntoARectangle)
{
    double Size = 0;
    int X = 0, Y = 0;
    EXPECT_FALSE(MilSymbolInRectPlace(QRect(0, 0, 3, 50), "infantry", maFriend, Size, X, Y));
    QImage I = Blank();
    {
        QPainter P(&I);
        DrawMilSymbolInRect(&P, QRect(10, 10, 3, 50), "infantry", maFriend);
        DrawMilSymbolInRect(nullptr, QRect(10, 10, 30, 50), "infantry", maFriend);
    }
    EXPECT_EQ(I, Blank());
    ASSERT_TRUE(MilSymbolInRectPlace(QRect(0, 0, 20, 20), "infantry", maFriend, Size, X, Y));
    EXPECT_DOUBLE_EQ(Size, 1800.0 / 156);
    EXPECT_EQ(X, 10);
    EXPECT_EQ(Y, 10);
    ASSERT_TRUE(MilSymbolInRectPlace(QRect(0, 0, 10, 10), "infantry", maFriend, Size, X, Y));
    EXPECT_DOUBLE_EQ(Size, 8);
    // An air frame is centred on its box, not on its anchor.
    ASSERT_TRUE(MilSymbolInRectPlace(QRect(0, 0, 100, 100), "helicopter", maHostile, Size, X, Y));
    EXPECT_EQ(Y, 50 - MilRound((-62 + 35) / 2.0 * Size / 100));
}

TEST(MilDraw, UnknownSymbolDrawsThePlaceholder)
{
    const TMilEntry E = MilSymbolEntry("no_such_symbol");
    EXPECT_EQ(E.Def.Kind, mkEquipment);
    EXPECT_EQ(E.Icon, "T 0 0 40 60 ?");
    const QImage I = Symbol("no_such_symbol", maFriend);
    EXPECT_EQ(Px(I, -60, 0), QColor(128, 224, 255));  // equipment frame of a friend
}

TEST(MilDraw, SymbolSheetToolPrintsEverySymbolAndAffiliation)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    QProcess P;
    P.start(KELVOR_SYMBOLS_BIN, {Dir.filePath("sheet.png"), "34"});
    ASSERT_TRUE(P.waitForFinished(60000));
    EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
    const QList<QByteArray> Lines = P.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(Lines.size(), MilSymbolCount() * 4);
    // At 34 pixels -75 x 0.34 = -25.5 rounds to even (-26), grown by 1.
    EXPECT_EQ(Lines[0], R"({"id":"infantry","aff":"friend","sidc":"10031000001211000000","rect":[-27,-28,28,19]})");
    EXPECT_EQ(Lines.last(), R"({"id":"waypoint","aff":"unknown","sidc":"10012500001301000000","rect":[-21,-19,22,20]})");
    EXPECT_FALSE(QImage(Dir.filePath("sheet.png")).isNull());
    P.start(KELVOR_SYMBOLS_BIN, {Dir.filePath("x.png"), "big"});
    ASSERT_TRUE(P.waitForFinished(60000));
    EXPECT_EQ(P.exitCode(), 2);
}
