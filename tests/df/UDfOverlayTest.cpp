// The DF map layer painted offscreen: colour helpers, sizes at other densities, the probability
// area, the signal dots, the lines of bearing, the fix and the simulation banner, read back as
// pixels. The centre has no engine and no stored settings; fixes come from a solver override.

#include "df/UDfCenter.h"
#include "df/UDfOverlay.h"
#include "df/UDfTypes.h"
#include "net/UChatTypes.h"
#include "tests/df/DfFramePixels.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>

namespace {

constexpr qint64 T0 = 46000LL * 86400000;  // some day in 2025 on the stamp clock
constexpr double Lat0 = 52.0, Lon0 = 5.0;
constexpr int ViewW = 800, ViewH = 600;
const double NaN = std::numeric_limits<double>::quiet_NaN();

QRgb Rgb(const QColor &C)
{
    return C.rgb() | 0xFF000000u;
}

// A plain projection: APxPerDeg pixels per degree both ways, Lat0/Lon0 in the middle.
TDfProject Linear(double APxPerDeg = 4000)
{
    return [APxPerDeg](double ALat, double ALon) {
        return QPointF(ViewW / 2.0 + (ALon - Lon0) * APxPerDeg, ViewH / 2.0 - (ALat - Lat0) * APxPerDeg);
    };
}

TDfOverlayOptions Only(bool ABearings, bool AHeat, bool ALevels, bool AEllipse = true)
{
    TDfOverlayOptions O = DefaultDfOverlayOptions();
    O.ShowBearings = ABearings;
    O.ShowHeat = AHeat;
    O.ShowLevels = ALevels;
    O.ShowEllipse = AEllipse;
    return O;
}

class TDfOverlayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetUtcNowSource([this] { return Now.load(); });
        TDfTimings T;
        T.MeasureMs = T.ShareMs = T.SolveMs = 3600000;  // ticks by hand only
        Centre = std::make_unique<TDfCenter>(nullptr, QString(), T);
        Task = Centre->CreateTask(QStringLiteral("Tx"), 145500000, 12500, ddFM);
        Centre->SetSelectedTaskId(Task);
    }
    void TearDown() override
    {
        Centre->Shutdown();
        Centre.reset();
        SetUtcNowSource({});
    }

    TDfObservation Obs(const QString &AStation, double ALat, double ALon, double ABearing = NaN,
                       double ALevel = NaN)
    {
        TDfObservation O;
        O.TaskId = Task;
        O.StationGuid = AStation;
        O.StationName = AStation;
        O.TimeMs = ++Stamp;
        O.Lat = ALat;
        O.Lon = ALon;
        O.HasBearing = !std::isnan(ABearing);
        O.BearingDeg = O.HasBearing ? ABearing : 0;
        O.BearingSigmaDeg = 3;
        O.HasLevel = !std::isnan(ALevel);
        O.LevelDbm = O.HasLevel ? ALevel : 0;
        return O;
    }
    void Add(const TDfObservation &AObs) { Centre->AddObservation(AObs, false); }

    // Makes AFix the task's fix through one solve.
    void SetFix(TDfFix AFix)
    {
        AFix.ComputedMs = ++Stamp;
        Centre->SolverOverride = [AFix](const QList<TDfObservation> &, qint64) { return AFix; };
        Add(Obs("{FIXER}", NaN, NaN));  // marks the task for solving, drawn nowhere
        Now = Now + 2000;
        Centre->SolveTick();
        ASSERT_TRUE(WaitFor([&] { return Centre->Fix(Task).ComputedMs == AFix.ComputedMs; }));
    }

    static TDfFix ValidFix()
    {
        TDfFix F;
        F.Valid = true;
        F.Lat = Lat0;
        F.Lon = Lon0;
        F.MajorM = 1500;
        F.MinorM = 800;
        F.OrientDeg = 30;
        return F;
    }

    // Both layers (or the under-layer only) on a fresh picture, transparent or white.
    QImage Paint(const TDfOverlayOptions &AOpt, int APpi = 96, bool AWhite = true, const TDfProject &AProject = Linear(),
                 bool AFixInfo = true)
    {
        QImage Img(ViewW, ViewH, QImage::Format_ARGB32_Premultiplied);
        Img.fill(AWhite ? Qt::white : Qt::transparent);
        QPainter P(&Img);
        P.setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
        const TDfSceneRef Scene = Centre->Scene();
        DrawDfLayer(&P, Img.rect(), Scene.get(), AProject, AOpt, APpi);
        if (AFixInfo)
            DrawDfFixInfo(&P, Img.rect(), Scene.get(), AProject, AOpt, APpi);
        return Img;
    }

    std::atomic<qint64> Now{T0};
    qint64 Stamp = T0;
    std::unique_ptr<TDfCenter> Centre;
    QString Task;
};

// Columns of row AY that are not white, as runs: (first column, width).
std::vector<std::pair<int, int>> Runs(const QImage &AImg, int AY)
{
    std::vector<std::pair<int, int>> R;
    for (int X = 0; X < AImg.width(); ++X) {
        if (AImg.pixel(X, AY) == 0xFFFFFFFFu)
            continue;
        if (!R.empty() && R.back().first + R.back().second == X)
            ++R.back().second;
        else
            R.push_back({X, 1});
    }
    return R;
}

int CountColour(const QImage &AImg, QRgb AColour, const QRect &AArea)
{
    int N = 0;
    for (int Y = AArea.top(); Y <= AArea.bottom(); ++Y)
        for (int X = AArea.left(); X <= AArea.right(); ++X)
            N += AImg.pixel(X, Y) == AColour ? 1 : 0;
    return N;
}

bool Banner(const QImage &AImg, int APpi = 96)
{
    const int At = ScalePx(10, APpi);
    return CountColour(AImg, 0xFFFF0000u, QRect(At, At, ScalePx(4, APpi), ScalePx(4, APpi))) > 0;
}

} // namespace

TEST(DfOverlayHelpers, ColoursSizesAndProjection)
{
    struct TByte { double In; int Out; };
    for (const TByte &C : {TByte{NaN, 0}, TByte{-3, 0}, TByte{0, 0}, TByte{0.5, 0}, TByte{1.5, 2}, TByte{2.5, 2},
                           TByte{254.5, 254}, TByte{254.6, 255}, TByte{1e9, 255}})
        EXPECT_EQ(ClampByte(C.In), C.Out) << C.In;

    struct TScale { int N, Ppi, Out; };
    for (const TScale &C : {TScale{3, 96, 3}, TScale{3, 192, 6}, TScale{15, 144, 23}, TScale{1, 144, 2},
                            TScale{3, 1000, 3}, TScale{3, 47, 3}, TScale{3, 48, 2}, TScale{3, 960, 30},
                            TScale{0, 96, 1}, TScale{1, 48, 1}})
        EXPECT_EQ(ScalePx(C.N, C.Ppi), C.Out) << C.N << " at " << C.Ppi;

    struct TRamp { double T; QColor Heat, Level; };
    for (const TRamp &C : {TRamp{0, QColor(255, 235, 60), QColor(0, 60, 255)},
                           TRamp{NaN, QColor(255, 235, 60), QColor(0, 60, 255)},
                           TRamp{-1, QColor(255, 235, 60), QColor(0, 60, 255)},
                           TRamp{0.125, QColor(255, 211, 45), QColor(0, 130, 255)},
                           TRamp{0.5, QColor(255, 140, 0), QColor(0, 190, 0)},
                           TRamp{0.75, QColor(235, 70, 0), QColor(255, 220, 0)},
                           TRamp{1, QColor(215, 0, 0), QColor(230, 0, 0)},
                           TRamp{7, QColor(215, 0, 0), QColor(230, 0, 0)}}) {
        EXPECT_EQ(HeatRamp(C.T), C.Heat) << C.T;
        EXPECT_EQ(LevelRamp(C.T), C.Level) << C.T;
    }

    const QColor Blue(0x00, 0x60, 0xC0), Grey(0xE8, 0xE8, 0xE8);
    EXPECT_EQ(BlendColor(Blue, Grey, 0), Blue);
    EXPECT_EQ(BlendColor(Blue, Grey, NaN), Blue);
    EXPECT_EQ(BlendColor(Blue, Grey, 2), Grey);
    EXPECT_EQ(BlendColor(Blue, Grey, 0.25), QColor(58, 130, 202));

    const TDfProject Raw = [](double ALat, double ALon) { return QPointF(ALon, ALat); };
    EXPECT_EQ(DfProjectPoint(Raw, 2.5, 3.5), QPoint(4, 2));
    EXPECT_EQ(DfProjectPoint(Raw, 5e6, -5e6), QPoint(-1000000, 1000000));
    EXPECT_EQ(DfProjectPoint(Raw, NaN, std::numeric_limits<double>::infinity()), QPoint(-1000000, -1000000));

    const TDfOverlayOptions D = DefaultDfOverlayOptions();
    EXPECT_TRUE(D.ShowBearings && D.ShowHeat && D.ShowLevels && D.ShowEllipse);
    EXPECT_FALSE(D.ShowTruth);
    EXPECT_EQ(D.BearingLengthM, 20000);
}

// The probability picture: a cell of 1 is red at alpha 160, below 0.02 and NaN transparent; it
// follows a new fix, and a grid beyond its limits is skipped.
TEST_F(TDfOverlayTest, ProbabilityArea)
{
    TDfFix F = ValidFix();
    F.MajorM = F.MinorM = 0;  // no ellipse
    F.GridW = 4;
    F.GridH = 1;
    F.Grid = {1.0f, 0.019f, float(NaN), 0.5f};
    F.GridNorth = Lat0 + 0.01;
    F.GridSouth = Lat0 - 0.01;
    F.GridWest = Lon0 - 0.04;
    F.GridEast = Lon0 + 0.04;  // 320 x 80 pixels, 80 a cell
    SetFix(F);
    const auto Area = [this] { return Paint(Only(false, true, false), 96, false, Linear(), false); };
    QImage Img = Area();
    const int Y = ViewH / 2;
    const int X0 = ViewW / 2 - 160;
    EXPECT_EQ(qAlpha(Img.pixel(X0 + 40, Y)), 160);
    EXPECT_EQ(qRed(Img.pixel(X0 + 40, Y)), 215 * 160 / 255);
    EXPECT_EQ(qGreen(Img.pixel(X0 + 40, Y)), 0);
    EXPECT_EQ(Img.pixel(X0 + 120, Y), 0u);
    EXPECT_EQ(Img.pixel(X0 + 200, Y), 0u);
    EXPECT_EQ(qAlpha(Img.pixel(X0 + 280, Y)), 80);
    EXPECT_EQ(Img.pixel(X0 - 5, Y), 0u);
    EXPECT_EQ(Img.pixel(X0 + 40, Y - 45), 0u);

    // A new fix with another grid is drawn anew, not from the picture kept for the last one.
    F.Grid = {0.0f, 0.0f, 0.0f, 1.0f};
    SetFix(F);
    Img = Area();
    EXPECT_EQ(Img.pixel(X0 + 40, Y), 0u);
    EXPECT_EQ(qAlpha(Img.pixel(X0 + 280, Y)), 160);

    // Too few values for the grid, or a grid too small on screen: nothing.
    for (int Case = 0; Case < 2; ++Case) {
        TDfFix G = F;
        if (Case == 0)
            G.GridH = 2;
        else
            G.GridEast = G.GridWest + 0.0004;
        SetFix(G);
        Img = Area();
        EXPECT_EQ(CountColour(Img, 0u, Img.rect()), ViewW * ViewH) << Case;
    }
}

// A task without a fix shows its bearings and dots, but no ellipse, marker or area.
TEST_F(TDfOverlayTest, NoFixNoEllipseMarkerOrArea)
{
    Add(Obs("{A}", Lat0, Lon0, 0, -80));
    QImage Img = Paint(Only(false, true, false), 96, false);
    EXPECT_EQ(CountColour(Img, 0u, Img.rect()), ViewW * ViewH);
    Img = Paint(DefaultDfOverlayOptions());
    EXPECT_EQ(CountColour(Img, 0xFFC80000u, Img.rect()), 0);
    EXPECT_GT(CountColour(Img, Rgb(QColor(0x00, 0x60, 0xC0)), Img.rect()), 50);  // the bearing

    TDfFix F = ValidFix();
    F.GridW = F.GridH = 2;
    F.Grid = {1, 1, 1, 1};
    F.GridNorth = Lat0 + 0.01, F.GridSouth = Lat0 - 0.01, F.GridWest = Lon0 - 0.01, F.GridEast = Lon0 + 0.01;
    SetFix(F);
    Img = Paint(Only(false, true, false), 96, false);
    EXPECT_LT(CountColour(Img, 0u, Img.rect()), ViewW * ViewH - 1000);
    EXPECT_GT(CountColour(Img, 0xFFC80000u, Img.rect()), 100);  // ellipse, marker, label frame
}

// The newest line of a station is thick in the station colour, older ones thin and faded; only
// the newest 60 of a station are drawn.
TEST_F(TDfOverlayTest, BearingsNewestThickOlderFadedAtMostSixty)
{
    // 80 bearings due north from points 8 pixels apart, the newest on the right.
    for (int I = 0; I < 80; ++I)
        Add(Obs("{A}", Lat0 - 0.05, Lon0 - 0.09 + I * 0.002, 0));
    const QImage Img = Paint(Only(true, false, false));
    const auto R = Runs(Img, 100);
    ASSERT_EQ(R.size(), 60u);
    const int FirstX = int(std::lround(ViewW / 2.0 + (-0.09 + 20 * 0.002) * 4000));
    EXPECT_EQ(R.front().first, FirstX);  // the 21st oldest is the first drawn
    EXPECT_EQ(R.back().second, 3);
    for (size_t I = 0; I + 1 < R.size(); ++I)
        EXPECT_EQ(R[I].second, 1) << I;
    const QColor Blue(0x00, 0x60, 0xC0), Grey(0xE8, 0xE8, 0xE8);
    EXPECT_EQ(Img.pixel(R.back().first + 1, 100), Rgb(Blue));
    EXPECT_EQ(Img.pixel(R[58].first, 100), Rgb(BlendColor(Blue, Grey, 0.25 + 0.6 / 60)));
    EXPECT_EQ(Img.pixel(R[0].first, 100), Rgb(BlendColor(Blue, Grey, 0.25 + 0.6 * 59 / 60)));

    // The same lines at 192 dpi: the newest is 6 pixels wide, the others 2.
    const auto R2 = Runs(Paint(Only(true, false, false), 192), 100);
    ASSERT_EQ(R2.size(), 60u);
    EXPECT_EQ(R2.back().second, 6);
    EXPECT_EQ(R2.front().second, 2);
}

// Stations take the palette in the order of their first bearing; the seventh the first colour.
TEST_F(TDfOverlayTest, SeventhStationTakesTheFirstColourAgain)
{
    const QList<QColor> Palette = {QColor(0x00, 0x60, 0xC0), QColor(0x00, 0x70, 0x00), QColor(0x90, 0x00, 0x90),
                                   QColor(0x00, 0x80, 0x80), QColor(0x8C, 0x4A, 0x00), QColor(0x50, 0x50, 0x50)};
    Add(Obs("{LEVEL-ONLY}", Lat0, Lon0, NaN, -70));  // no bearing: no station number
    for (int S = 0; S < 7; ++S)
        Add(Obs(QStringLiteral("{S%1}").arg(S), Lat0 - 0.05, Lon0 - 0.06 + S * 0.02, 0));
    const QImage Img = Paint(Only(true, false, false));
    const auto R = Runs(Img, 100);
    ASSERT_EQ(R.size(), 7u);
    for (int S = 0; S < 7; ++S)
        EXPECT_EQ(Img.pixel(R[S].first + 1, 100), Rgb(Palette[S % 6])) << S;
}

// The length of a line: BearingLengthM, or the settings' range for 0, within 500 m .. 200 km.
TEST_F(TDfOverlayTest, BearingLengthAndItsLimits)
{
    TDfSettings S = Centre->Settings();
    S.MaxRangeKm = 12;
    Centre->ApplySettings(S);
    Add(Obs("{A}", Lat0, Lon0, 0));
    struct TCase { double Opt, ExpectM; };
    for (const TCase &C : {TCase{0, 12000}, TCase{-5, 12000}, TCase{NaN, 12000}, TCase{100, 500},
                           TCase{3000, 3000}, TCase{1e9, 200000}}) {
        TDfOverlayOptions O = Only(true, false, false);
        O.BearingLengthM = C.Opt;
        // 250 pixels for the expected length.
        const double PxPerDeg = 250 / (C.ExpectM / 111195.0);
        const QImage Img = Paint(O, 96, true, Linear(PxPerDeg));
        int Top = ViewH;
        for (int Y = 0; Y < ViewH; ++Y)
            if (Img.pixel(ViewW / 2, Y) != 0xFFFFFFFFu) {
                Top = Y;
                break;
            }
        EXPECT_NEAR(ViewH / 2 - Top, 250, 3) << C.Opt;
    }
}

// Signal dots: equal levels all take the ramp's first colour; a point that is not a number is
// drawn nowhere.
TEST_F(TDfOverlayTest, DotsOfEqualLevelsAndPointsThatAreNotNumbers)
{
    for (int I = 0; I < 3; ++I)
        Add(Obs("{A}", Lat0, Lon0 - 0.02 + I * 0.02, 90, -75));
    const QImage Before = Paint(Only(true, false, true));
    const QRgb First = Rgb(LevelRamp(0));
    for (int I = 0; I < 3; ++I)
        EXPECT_EQ(Before.pixel(ViewW / 2 - 80 + I * 80, ViewH / 2 + 2), First) << I;
    EXPECT_EQ(CountColour(Before, Rgb(LevelRamp(1)), Before.rect()), 0);

    // Lines after the others' (later stations), dots before them (older, so the newest dot stays).
    Add(Obs("{B}", NaN, Lon0, 0));
    Add(Obs("{C}", Lat0 + 1000, Lon0 + 1e12, 0));
    for (TDfObservation O : {Obs("{D}", Lat0, NaN, NaN, -75), Obs("{E}", NaN, NaN, NaN, -75),
                             Obs("{F}", -1e300, 1e300, NaN, -75)}) {
        O.TimeMs = T0 - 100;
        Add(O);
    }
    EXPECT_EQ(Paint(Only(true, false, true)), Before);
}

// The fix marker and every length double at 192 dpi; 1000 counts as 96.
TEST_F(TDfOverlayTest, LengthsFollowTheDensity)
{
    SetFix(ValidFix());
    const TDfOverlayOptions O = Only(false, false, false, false);
    struct TCase { int Ppi, Arm; };
    for (const TCase &C : {TCase{96, 15}, TCase{192, 30}, TCase{1000, 15}, TCase{20, 15}, TCase{144, 23}}) {
        const QImage Img = Paint(O, C.Ppi);
        const auto R = Runs(Img, ViewH / 2);
        ASSERT_FALSE(R.empty()) << C.Ppi;
        EXPECT_EQ(R.front().first, ViewW / 2 - C.Arm) << C.Ppi;
        EXPECT_EQ(Img.pixel(ViewW / 2 - C.Arm, ViewH / 2), 0xFFC80000u) << C.Ppi;
    }
}

// The ellipse lies around the fix with its axes: 1500 m along 30 degrees, 800 m across.
TEST_F(TDfOverlayTest, EllipseAroundTheFix)
{
    TDfFix F = ValidFix();
    F.OrientDeg = 0;
    SetFix(F);
    const double PxPerM = 4000 / 111195.0;
    const QImage Img = Paint(Only(false, false, false));
    const int X = ViewW / 2, Y = ViewH / 2;
    // Due north: the red ring at the major axis; due west, beyond the marker, at the minor axis
    // (in degrees of longitude, as the plain projection draws them).
    const int North = int(std::lround(1500 * PxPerM));
    const int West = int(std::lround(800 * PxPerM / std::cos(Lat0 * M_PI / 180)));
    EXPECT_GT(CountColour(Img, 0xFFC80000u, QRect(X - 1, Y - North - 2, 3, 5)), 0);
    EXPECT_GT(CountColour(Img, 0xFFC80000u, QRect(X - West - 2, Y - 1, 5, 3)), 0);
    EXPECT_EQ(CountColour(Img, 0xFFC80000u, QRect(X - 1, Y - North + 8, 3, North - 40)), 0);
}

// The banner: while simulating, also without a task; for an old simulated task after the
// simulator stopped; never for real measurements.
TEST_F(TDfOverlayTest, SimulationBanner)
{
    Add(Obs("{A}", Lat0, Lon0, 0));
    EXPECT_FALSE(Banner(Paint(DefaultDfOverlayOptions())));

    Centre->SetSelectedTaskId(QString());
    Centre->StartSimulation(Lat0, Lon0);
    EXPECT_TRUE(Banner(Paint(DefaultDfOverlayOptions())));
    EXPECT_TRUE(Banner(Paint(DefaultDfOverlayOptions(), 192), 192));
    Centre->StopSimulation();
    EXPECT_FALSE(Banner(Paint(DefaultDfOverlayOptions())));

    Centre->SetSelectedTaskId(Task);
    TDfObservation Sim = Obs("{B}", Lat0, Lon0, 10);
    Sim.Simulated = true;
    Add(Sim);
    EXPECT_TRUE(Banner(Paint(DefaultDfOverlayOptions())));
}

// The painter comes back as it was, also when the projection throws; nothing escapes.
// A target's label goes right of its marker, else left, below or above: the first place clear
// of the labels and boxes already on the map.
TEST(DfOverlayHelpers, TargetLabelsKeepClearOfWhatIsThere)
{
    const QPoint At(200, 200);
    const QSize Size(80, 16);
    const QRect Right(212, 191, 80, 16), Left(108, 191, 80, 16), Below(160, 212, 80, 16), Above(160, 172, 80, 16);
    struct TCase
    {
        const char *What;
        QList<QRect> Taken;
        QRect Want;
    } Cases[] = {
        {"nothing there", {}, Right},
        {"a station's label on the right", {QRect(215, 195, 60, 14)}, Left},
        {"right and left taken", {QRect(215, 195, 60, 14), QRect(100, 190, 60, 14)}, Below},
        {"only above is free", {QRect(215, 195, 60, 14), QRect(100, 190, 60, 14), QRect(190, 215, 20, 10)}, Above},
        {"everywhere taken", {QRect(0, 0, 400, 400)}, Right},
        {"something far away", {QRect(350, 350, 10, 10)}, Right},
    };
    for (const TCase &C : Cases)
        EXPECT_EQ(DfLabelPlace(At, 8, Size, C.Taken, 4, 9), C.Want) << C.What;
}

// The box of the fix's label as drawn: its red frame, away from the red marker around AFix (its
// arms and rings reach 18 pixels at 96 pixels per inch).
QRect FixLabelBox(const QImage &AImg, const QPoint &AFix)
{
    return ColourBox(AImg, qRgb(0xC8, 0x00, 0x00), AFix, 18);
}

// With the bounds of the picture a label stays inside it: the places beside the marker are tried
// whole first, then moved in from the edge; the names already on the map are kept clear of.
TEST(DfOverlayHelpers, LabelsInsideBoundsMoveInFromTheEdge)
{
    const QSize Size(80, 16);
    const QRect View(0, 0, 400, 300);
    struct TCase
    {
        const char *What;
        QPoint At;
        QList<QRect> Taken;
        QRect Want;
    } Cases[] = {
        {"room on the right", {200, 150}, {}, QRect(212, 141, 80, 16)},
        {"at the right edge: left of it", {380, 150}, {}, QRect(288, 141, 80, 16)},
        {"at the top edge: below it", {200, 2}, {}, QRect(160, 14, 80, 16)},
        {"in the bottom right corner: left, moved up clear of its marker", {395, 298}, {QRect(387, 290, 17, 17)},
         QRect(303, 284, 80, 16)},
        {"right edge, left taken: below, moved in", {380, 150}, {QRect(280, 140, 60, 20)}, QRect(320, 162, 80, 16)},
        {"everywhere taken: right, moved in", {380, 150}, {View}, QRect(320, 141, 80, 16)},
        {"nothing free: the place that covers least", {380, 150}, {QRect(280, 130, 120, 40), QRect(300, 175, 10, 3)},
         QRect(320, 162, 80, 16)},
    };
    for (const TCase &C : Cases) {
        const QRect Got = DfLabelPlace(C.At, 8, Size, C.Taken, 4, 9, View);
        EXPECT_EQ(Got, C.Want) << C.What;
        EXPECT_TRUE(View.contains(Got)) << C.What;
    }
}

// The fix's label stays whole inside the map at every edge and keeps clear of the names drawn
// before it; a fix out of sight keeps its label beside it.
TEST_F(TDfOverlayTest, TheFixLabelStaysInsideAndClearOfNames)
{
    Add(Obs("{A}", Lat0, Lon0, 0));
    const auto At = [](int AX, int AY) {
        TDfFix F = ValidFix();
        F.Lon = Lon0 + (AX - ViewW / 2.0) / 4000;
        F.Lat = Lat0 - (AY - ViewH / 2.0) / 4000;
        return F;
    };
    const QRect View(0, 0, ViewW, ViewH);
    struct TCase
    {
        const char *What;
        QPoint Fix;
        QList<QRect> Taken;
    } Cases[] = {
        {"in the middle", {400, 300}, {}},
        {"at the right edge", {790, 300}, {}},
        {"at the top edge", {400, 4}, {}},
        {"in the bottom right corner", {795, 596}, {}},
        {"a contact's label on the right", {400, 300}, {QRect(425, 270, 150, 40)}},
        {"at the right edge, a label on the left", {790, 300}, {QRect(560, 280, 200, 30)}},
    };
    for (const TCase &C : Cases) {
        SetFix(At(C.Fix.x(), C.Fix.y()));
        QImage Img(ViewW, ViewH, QImage::Format_ARGB32_Premultiplied);
        Img.fill(Qt::white);
        {
            QPainter P(&Img);
            P.setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
            DrawDfFixInfo(&P, Img.rect(), Centre->Scene().get(), Linear(), Only(false, false, false, false), 96, C.Taken);
        }
        const QRect Label = FixLabelBox(Img, C.Fix);
        ASSERT_FALSE(Label.isEmpty()) << C.What;
        EXPECT_TRUE(View.contains(Label)) << C.What;
        for (const QRect &T : C.Taken)
            EXPECT_FALSE(Label.intersects(T)) << C.What;
    }
    // Where nothing is in the way the label sits right of the marker, as always.
    SetFix(At(400, 300));
    EXPECT_EQ(FixLabelBox(Paint(Only(false, false, false, false)), {400, 300}).left(), 400 + 15 + 4);
}

// In a map too narrow for the label's first line its error goes on a line of its own, and a
// name too long for the map is cut short: the label stays whole inside the map.
TEST_F(TDfOverlayTest, TheFixLabelFitsANarrowMap)
{
    struct TCase
    {
        const char *What;
        QString Name;
        int Width;
    } Cases[] = {
        {"a short name", "Tx", 200},
        {"a long name", QString(60, QLatin1Char('W')), 300},
    };
    for (const TCase &C : Cases) {
        Task = Centre->CreateTask(C.Name, 145500000, 12500, ddFM);
        Centre->SetSelectedTaskId(Task);
        TDfFix F = ValidFix();
        F.Lon = Lon0 + (C.Width - 40 - ViewW / 2.0) / 4000;  // 40 pixels in from the right edge
        SetFix(F);
        const QRect View(0, 0, C.Width, ViewH);
        QImage Img(ViewW, ViewH, QImage::Format_ARGB32_Premultiplied);
        Img.fill(Qt::white);
        {
            QPainter P(&Img);
            P.setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
            DrawDfFixInfo(&P, View, Centre->Scene().get(), Linear(), Only(false, false, false, false), 96);
        }
        const QRect Label = FixLabelBox(Img, {C.Width - 40, ViewH / 2});
        ASSERT_FALSE(Label.isEmpty()) << C.What;
        EXPECT_TRUE(View.contains(Label)) << C.What << ": " << Label.x() << " to " << Label.right();
    }
}

TEST_F(TDfOverlayTest, PainterStateKeptAndFaultsStayInside)
{
    Add(Obs("{A}", Lat0, Lon0, 0, -70));
    SetFix(ValidFix());
    QImage Img(ViewW, ViewH, QImage::Format_ARGB32_Premultiplied);
    Img.fill(Qt::white);
    QPainter P(&Img);
    const QPen Pen(QColor(1, 2, 3), 7, Qt::DashLine);
    const QBrush Brush(QColor(4, 5, 6), Qt::Dense3Pattern);
    const QFont Font(QStringLiteral("DejaVu Sans"), 21, QFont::Light);
    P.setPen(Pen);
    P.setBrush(Brush);
    P.setFont(Font);
    int Calls = 0;
    const TDfProject Throws = [&Calls](double, double) -> QPointF {
        if (++Calls > 3)
            throw std::runtime_error("broken projection");
        return QPointF(10, 10);
    };
    const TDfSceneRef Scene = Centre->Scene();
    for (const TDfProject &Project : {Linear(), Throws}) {
        EXPECT_NO_THROW(DrawDfLayer(&P, Img.rect(), Scene.get(), Project, DefaultDfOverlayOptions(), 96));
        EXPECT_NO_THROW(DrawDfFixInfo(&P, Img.rect(), Scene.get(), Project, DefaultDfOverlayOptions(), 96));
        EXPECT_EQ(P.pen(), Pen);
        EXPECT_EQ(P.brush(), Brush);
        EXPECT_EQ(P.font(), Font);
    }
    EXPECT_GT(Calls, 3);
    // Missing painter, scene or projection: nothing happens.
    DrawDfLayer(nullptr, Img.rect(), Scene.get(), Linear(), DefaultDfOverlayOptions(), 96);
    DrawDfFixInfo(&P, Img.rect(), nullptr, Linear(), DefaultDfOverlayOptions(), 96);
    DrawDfFixInfo(&P, Img.rect(), Scene.get(), TDfProject(), DefaultDfOverlayOptions(), 96);
}
