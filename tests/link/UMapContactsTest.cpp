// The contacts layer of the map tab offscreen: the switch and its count, the prune timer, the
// symbols and labels painted into an image, the hit test and hover text, and the stored switch.
// With KELVOR_SCREENSHOT_DIR set, the map tab with contacts is saved there as map-contacts.png.

#include "link/UMapContacts.h"

#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "platform/USettingsStore.h"
#include "link/ULinkContacts.h"
#include "map/UMapDlg.h"
#include "tests/support/TempHome.h"

#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString CaptionNone = "Sonvaro contacts (ships, aircraft, APRS)";
const QRgb Paper = qRgb(250, 250, 250);

// The map tab around the contact table, on a tick count the test moves by hand.
class MapContacts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LinkContacts().Clear();
        LinkContacts().SetTickSource([this] { return FNow; });
    }
    void TearDown() override
    {
        LinkContacts().Clear();
        LinkContacts().SetTickSource(nullptr);
    }

    // A tab with an 800 x 600 view centred on Rotterdam's harbour at zoom 12.
    std::unique_ptr<TMapForm> NewForm()
    {
        auto F = std::make_unique<TMapForm>(nullptr, nullptr, QList<TPeerInfo>(), false, 0, 0, false);
        F->AddLayer(new TMapContactsLayer(F.get()));  // as the window registers it
        F->ViewWidget()->resize(800, 600);
        F->ShowView(12, 51.9, 4.3);
        return F;
    }

    static TMapContactsLayer *Layer(const TMapForm &AForm) { return AForm.FindLayer<TMapContactsLayer>(); }

    // A position post for the contact that lands on view pixel (AX, AY) of AForm.
    static TLinkPost PostAt(const TMapForm &AForm, const QString &AKind, const QString &AId, int AX, int AY)
    {
        TLinkPost P;
        P.Kind = "position";
        P.ContactKind = AKind;
        P.ContactId = AId;
        P.HasPos = true;
        AForm.ScreenToLatLon(AX, AY, P.Lat, P.Lon);
        return P;
    }

    // The view painted with the contacts layer only.
    static QImage PaintContacts(TMapForm &AForm)
    {
        QImage Img(AForm.ViewWidget()->size(), QImage::Format_RGB32);
        Img.fill(Paper);
        QPainter Cv(&Img);
        Layer(AForm)->DrawContacts(Cv, QRect(QPoint(0, 0), AForm.ViewWidget()->size()));
        return Img;
    }

    quint64 FNow = 7000000;
};

// The box around everything painted on a plain image.
QRect PaintedBox(const QImage &AImg)
{
    QRect Box;
    for (int Y = 0; Y < AImg.height(); ++Y)
        for (int X = 0; X < AImg.width(); ++X)
            if (AImg.pixel(X, Y) != Paper)
                Box |= QRect(X, Y, 1, 1);
    return Box;
}

QImage IconImage(const QString &AKind, bool AHasCourse, double ACourse, double AScale)
{
    QImage Img(100, 100, QImage::Format_RGB32);
    Img.fill(Paper);
    TLinkContact C;
    C.Kind = AKind;
    C.HasCourse = AHasCourse;
    C.Course = ACourse;
    QPainter Cv(&Img);
    DrawContactIcon(Cv, 50, 50, C, AScale, ContactKindColor(AKind));
    return Img;
}

} // namespace

TEST_F(MapContacts, SwitchCaptionFollowsTheCount)
{
    auto F = NewForm();
    TMapContactsLayer *L = Layer(*F);
    ASSERT_NE(L->FSrChk, nullptr);
    EXPECT_EQ(L->FSrChk->parentWidget(), F->SidePanel());
    EXPECT_TRUE(L->FSrChk->isChecked());
    EXPECT_TRUE(L->FSrShow);
    EXPECT_TRUE(L->FSrChk->toolTip().contains("never sent to other stations"));
    EXPECT_EQ(L->FSrChk->text(), CaptionNone);
    EXPECT_EQ(L->FSrCount, 0);
    ASSERT_NE(L->FSrTimer, nullptr);
    EXPECT_EQ(L->FSrTimer->interval(), 2000);
    EXPECT_TRUE(L->FSrTimer->isActive());

    for (int I = 0; I < 3; ++I)
        LinkContacts().Update(PostAt(*F, "ship", QString::number(I), 100 + 50 * I, 100));
    L->UpdateContactCount();
    EXPECT_EQ(L->FSrChk->text(), "Sonvaro contacts (3)");

    // The caption is written only when the count changes.
    L->FSrChk->setText("untouched");
    L->UpdateContactCount();
    EXPECT_EQ(L->FSrChk->text(), "untouched");
    LinkContacts().Clear();
    L->UpdateContactCount();
    EXPECT_EQ(L->FSrChk->text(), CaptionNone);
}

TEST_F(MapContacts, TimerPrunesExpiredContactsAndDropsTheCount)
{
    auto F = NewForm();
    TMapContactsLayer *L = Layer(*F);
    TLinkPost Plane = PostAt(*F, "aircraft", "4840D6", 300, 300);  // 120 s to live
    TLinkPost Ship = PostAt(*F, "ship", "244123456", 400, 300);    // 30 minutes
    LinkContacts().Update(Plane);
    LinkContacts().Update(Ship);
    L->ContactsTick();
    EXPECT_EQ(L->FSrChk->text(), "Sonvaro contacts (2)");
    EXPECT_EQ(L->FSrVersion, LinkContacts().Version());
    EXPECT_EQ(PaintContacts(*F).isNull(), false);
    EXPECT_EQ(L->FSrKeys.size(), 2);

    FNow += 120001;
    F->MapMouseDown(Qt::LeftButton, Qt::NoModifier, 2, 2);  // nothing while the map is panned
    ASSERT_TRUE(F->Dragging());
    L->ContactsTick();
    EXPECT_EQ(LinkContacts().Count(), 2);
    F->MapMouseUp(Qt::LeftButton, Qt::NoModifier, 2, 2);
    L->ContactsTick();
    EXPECT_EQ(LinkContacts().Count(), 1);
    EXPECT_EQ(L->FSrChk->text(), "Sonvaro contacts (1)");
    EXPECT_EQ(L->FSrVersion, LinkContacts().Version());
    PaintContacts(*F);
    EXPECT_EQ(L->FSrKeys, QStringList{"ship:244123456"});

    // All gone: nothing drawn and the hit lists emptied.
    FNow += 1800001;
    L->ContactsTick();
    EXPECT_EQ(L->FSrChk->text(), CaptionNone);
    const QImage Img = PaintContacts(*F);
    EXPECT_TRUE(PaintedBox(Img).isNull());
    EXPECT_TRUE(L->FSrKeys.isEmpty());
    EXPECT_TRUE(L->FSrX.isEmpty());
    EXPECT_TRUE(L->FSrY.isEmpty());
}

TEST(MapContactIcons, ShapesAndSizes)
{
    struct {
        const char *Kind;
        bool HasCourse;
        double Course, Scale;
        QRect Box;
    } const Cases[] = {
        // The ship's bow (0, -10) turned by 90 degrees points east: 10 pixels right of the position.
        {"ship", true, 90, 1.0, QRect(QPoint(42, 45), QPoint(60, 55))},
        {"ship", true, 0, 1.0, QRect(QPoint(45, 40), QPoint(55, 58))},
        {"aircraft", true, 0, 1.0, QRect(QPoint(40, 39), QPoint(60, 61))},
        {"aprs", true, 180, 1.0, QRect(QPoint(44, 43), QPoint(56, 59))},
        // Without a course a circle of radius 5, at 144 pixels per inch 8 (7.5 to even).
        {"aircraft", false, 0, 1.0, QRect(QPoint(45, 45), QPoint(55, 55))},
        {"aircraft", false, 0, 1.5, QRect(QPoint(42, 42), QPoint(58, 58))},
        // A fixed station is a square whatever its course: half side 4, at 144 ppi 6.
        {"fixed", true, 45, 1.0, QRect(QPoint(46, 46), QPoint(54, 54))},
        {"fixed", false, 0, 1.5, QRect(QPoint(44, 44), QPoint(56, 56))},
    };
    for (const auto &C : Cases) {
        const QImage Img = IconImage(C.Kind, C.HasCourse, C.Course, C.Scale);
        EXPECT_EQ(PaintedBox(Img), C.Box) << C.Kind << " course " << C.Course << " scale " << C.Scale;
    }

    // The ship at 90 degrees: filled east of the position, nothing north of it.
    const QImage East = IconImage("ship", true, 90, 1.0);
    EXPECT_EQ(East.pixel(55, 50), ToQColor(ContactKindColor("ship")).rgb());
    EXPECT_EQ(East.pixel(50, 43), Paper);
}

TEST_F(MapContacts, LabelsTrailsAndTheTrainingColour)
{
    auto F = NewForm();
    TMapContactsLayer *L = Layer(*F);
    F->ShowView(18, F->CentreLat(), F->CentreLon());
    QImage Probe(1, 1, QImage::Format_RGB32);
    TLinkPost Real = PostAt(*F, "ship", "244123456", 200, 300);
    Real.ContactName = "EVA";
    TLinkPost Sim = PostAt(*F, "ship", "244999999", 500, 300);
    Sim.ContactName = "DRILL";
    Sim.Simulated = true;
    LinkContacts().Update(Real);
    LinkContacts().Update(Sim);
    // The real ship sailed east along y = 300 from x = 100; the APRS station came from the far
    // south, millions of pixels below the view at this zoom.
    TLinkPost Trail = PostAt(*F, "aprs", "PA3XYZ-9", 300, 450);
    Trail.Lat = -85;
    LinkContacts().Update(Trail);
    LinkContacts().Update(PostAt(*F, "aprs", "PA3XYZ-9", 300, 450));
    for (int X = 100; X <= 200; X += 50)
        LinkContacts().Update(PostAt(*F, "ship", "244123456", X, 300));

    const QImage Img = PaintContacts(*F);
    const int TextH = QPainter(&Probe).fontMetrics().height();
    // Left of the text inside each label box: white for the real ship, pale yellow in training.
    EXPECT_EQ(Img.pixel(200 + 10 - 1, 300 - TextH / 2 - 8 + TextH / 2), qRgb(255, 255, 255));
    EXPECT_EQ(Img.pixel(500 + 10 - 1, 300 - TextH / 2 - 8 + TextH / 2), qRgb(0xFF, 0xE1, 0x5A));
    // The grey frame of the label box.
    EXPECT_EQ(Img.pixel(200 + 10 - 2, 300 - TextH / 2 - 8 + TextH / 2), qRgb(0xA0, 0xA0, 0xA0));
    // The trail in the ship's colour behind it; the symbol covers the trail's last point.
    EXPECT_EQ(Img.pixel(130, 300), ToQColor(ContactKindColor("ship")).rgb());
    EXPECT_EQ(Img.pixel(200, 300), ToQColor(ContactKindColor("ship")).rgb());
    // The far point is clamped, not lost: the APRS trail leaves its symbol straight down.
    EXPECT_EQ(Img.pixel(300, 450 + 5 + 3), ToQColor(ContactKindColor("aprs")).rgb());
    EXPECT_EQ(L->FSrKeys, (QStringList{"aprs:PA3XYZ-9", "ship:244123456", "ship:244999999:T"}));
    EXPECT_EQ(L->FSrX, (QList<int>{300, 200, 500}));
    EXPECT_EQ(L->FSrY, (QList<int>{450, 300, 300}));
}

TEST_F(MapContacts, SizesFollowThePixelDensity)
{
    auto F = NewForm();
    TMapContactsLayer *L = Layer(*F);
    ScaleFormForPPI(F.get(), 144);
    F->ViewWidget()->resize(800, 600);
    TLinkPost Fixed = PostAt(*F, "fixed", "002442000", 100, 100);
    Fixed.HasCourse = true;
    Fixed.Course = 30;
    LinkContacts().Update(Fixed);
    LinkContacts().Update(PostAt(*F, "aircraft", "4840D6", 300, 100));
    const QImage Img = PaintContacts(*F);
    // The square's half side is 6 and the circle's radius 8: the boxes' left halves, up to the labels.
    EXPECT_EQ(PaintedBox(Img.copy(0, 0, 106, 200)), QRect(QPoint(94, 94), QPoint(105, 106)));
    EXPECT_EQ(PaintedBox(Img.copy(200, 0, 108, 200)).translated(200, 0), QRect(QPoint(292, 92), QPoint(307, 108)));
    // The hit radius is 12 scaled pixels: 18.
    EXPECT_EQ(L->ContactAt(100 + 18, 100 - 18), "fixed:002442000");
    EXPECT_EQ(L->ContactAt(100 + 19, 100), "");
}

TEST_F(MapContacts, NearerContactIsHovered)
{
    auto F = NewForm();
    TMapContactsLayer *L = Layer(*F);
    // From the mouse at (400, 300): A is 5 + 3 = 8 pixels away, B 5 + 0 = 5, C 12 + 12, on the edge.
    LinkContacts().Update(PostAt(*F, "ship", "A", 405, 303));
    LinkContacts().Update(PostAt(*F, "ship", "B", 395, 300));
    LinkContacts().Update(PostAt(*F, "ship", "C", 412, 288));
    // Two at equal distance from (202, 200).
    LinkContacts().Update(PostAt(*F, "ship", "F", 200, 200));
    LinkContacts().Update(PostAt(*F, "ship", "G", 204, 200));
    // Far outside the view: neither drawn nor hit.
    LinkContacts().Update(PostAt(*F, "ship", "E", -61, 300));
    PaintContacts(*F);
    EXPECT_EQ(L->FSrKeys, (QStringList{"ship:A", "ship:B", "ship:C", "ship:F", "ship:G"}));
    EXPECT_EQ(L->ContactAt(400, 300), "ship:B");
    EXPECT_EQ(L->ContactAt(400, 288), "ship:C");  // 12 + 0 against B's 5 + 12 and A's 5 + 15
    EXPECT_EQ(L->ContactAt(400 + 25, 300), "");   // C 13 + 12 is beyond the radius on one axis
    EXPECT_EQ(L->ContactAt(-61, 300), "");
    EXPECT_EQ(L->ContactAt(202, 200), "ship:F");  // equal sums: the first one drawn
}

TEST_F(MapContacts, HidingTheLayerIsStoredAndEndsTheHoverText)
{
    TTempHome Home;
    auto F = NewForm();
    TMapContactsLayer *L = Layer(*F);
    LinkContacts().Update(PostAt(*F, "ship", "244123456", 400, 300));
    PaintContacts(*F);
    EXPECT_TRUE(L->ContactHintAt(401, 301).startsWith("Sonvaro: Ship 244123456\n"));

    L->FSrChk->click();
    EXPECT_FALSE(L->FSrShow);
    EXPECT_TRUE(L->FSrKeys.isEmpty());
    EXPECT_EQ(L->ContactHintAt(401, 301), "");
    EXPECT_EQ(L->ContactAt(401, 301), "");
    {
        TRegKey Key;
        QString Why;
        int Stored = -1;
        ASSERT_TRUE(Key.OpenUser(KelvorKey, false, Why)) << Why.toStdString();
        ASSERT_TRUE(Key.ReadInteger("ShowSonvaroContacts", Stored));
        EXPECT_EQ(Stored, 0);
    }
    // A new tab starts hidden; ticking the box again stores 1.
    auto G = NewForm();
    TMapContactsLayer *LG = Layer(*G);
    EXPECT_FALSE(LG->FSrShow);
    EXPECT_FALSE(LG->FSrChk->isChecked());
    LG->FSrChk->click();
    EXPECT_TRUE(LG->FSrShow);
    TRegKey Key;
    QString Why;
    int Stored = -1;
    ASSERT_TRUE(Key.OpenUser(KelvorKey, false, Why));
    ASSERT_TRUE(Key.ReadInteger("ShowSonvaroContacts", Stored));
    EXPECT_EQ(Stored, 1);
}

TEST_F(MapContacts, AnUnreadableSettingKeepsTheLayerShown)
{
    TTempHome Home;
    {
        TRegKey Key;
        QString Why;
        ASSERT_TRUE(Key.OpenUser(KelvorKey, true, Why));
        Key.WriteString("ShowSonvaroContacts", "perhaps");
        ASSERT_TRUE(Key.Flush(Why));
    }
    auto F = NewForm();
    TMapContactsLayer *L = Layer(*F);
    EXPECT_TRUE(L->FSrShow);
    EXPECT_TRUE(L->FSrChk->isChecked());
}

TEST_F(MapContacts, HoverTextIsHintSafePlainText)
{
    auto F = NewForm();
    TMapContactsLayer *L = Layer(*F);
    TLinkPost P = PostAt(*F, "aprs", "PA3XYZ-9", 400, 300);
    P.ContactName = "<b>Mast</b>|ops";
    P.FreqHz = 144800000;
    LinkContacts().Update(P);
    FNow += 3000;
    PaintContacts(*F);
    double Lat = 0, Lon = 0;
    F->ScreenToLatLon(400, 300, Lat, Lon);
    EXPECT_EQ(L->ContactHintAt(400, 300),
              QString("Sonvaro: APRS station PA3XYZ-9 (<b>Mast</b>/ops)\n%1\nHeard on 144.800 MHz\n"
                      "Last report 3 s ago")
                  .arg(QString::asprintf("%.5f, %.5f", Lat, Lon)));
    EXPECT_EQ(L->ContactHintAt(400, 340), "");
}

// The map tab as the operator sees it, with a ship, an aircraft, a fixed station, an APRS
// station and a training contact. The real painting of the tab draws the layer.
TEST_F(MapContacts, ScreenshotMapTabWithContacts)
{
    const QString Dir = qEnvironmentVariable("KELVOR_SCREENSHOT_DIR");
    ASSERT_FALSE(Dir.isEmpty()) << "no picture folder (scripts/screenshots)";
    auto F = NewForm();
    TMapContactsLayer *L = Layer(*F);
    F->resize(1100, 700);
    F->show();
    QTest::qWait(300);
    const int W = F->ViewWidget()->width(), H = F->ViewWidget()->height();

    TLinkPost Ship = PostAt(*F, "ship", "244123456", W / 2 - 150, H / 2 + 60);
    Ship.ContactName = "EVA";
    Ship.HasCourse = true;
    Ship.Course = 90;
    for (int I = 6; I >= 0; --I) {
        TLinkPost Step = PostAt(*F, "ship", "244123456", W / 2 - 150 - 20 * I, H / 2 + 60 + 4 * I);
        Step.ContactName = "EVA";
        Step.HasCourse = true;
        Step.Course = 75;
        LinkContacts().Update(Step);
    }
    TLinkPost Plane = PostAt(*F, "aircraft", "4840D6", W / 2 + 80, H / 2 - 120);
    Plane.ContactName = "KLM1234";
    Plane.HasCourse = true;
    Plane.Course = 225;
    Plane.HasAlt = true;
    Plane.AltFt = 35000;
    LinkContacts().Update(Plane);
    TLinkPost Low = PostAt(*F, "aircraft", "PH-ABC", W / 2 + 160, H / 2 + 20);
    Low.HasAlt = true;
    Low.AltFt = 2500;
    LinkContacts().Update(Low);
    LinkContacts().Update(PostAt(*F, "fixed", "002442000", W / 2 - 40, H / 2 + 150));
    TLinkPost Aprs = PostAt(*F, "aprs", "PA3XYZ-9", W / 2 - 220, H / 2 - 90);
    Aprs.HasCourse = true;
    Aprs.Course = 300;
    LinkContacts().Update(Aprs);
    TLinkPost Drill = PostAt(*F, "ship", "244999999", W / 2 + 40, H / 2 + 90);
    Drill.ContactName = "DRILL";
    Drill.HasCourse = true;
    Drill.Course = 200;
    Drill.Simulated = true;
    LinkContacts().Update(Drill);

    L->ContactsTick();
    F->ViewWidget()->update();
    QTest::qWait(300);
    QDir().mkpath(Dir);
    EXPECT_TRUE(F->grab().save(QDir(Dir).filePath("map-contacts.png")));
    // The layer alone, as DrawContacts paints it on a light map.
    EXPECT_TRUE(PaintContacts(*F).save(QDir(Dir).filePath("map-contacts-layer.png")));
    EXPECT_EQ(L->FSrChk->text(), "Sonvaro contacts (6)");
}
