// Notices, shown offscreen: their layout and texts, the stack in the corner of the work area
// (at most four, gaps closed), the fade and display times counted tick by tick and on a
// shortened real clock, the pause under the pointer, clicks and the close cross, the main
// window's notice with its object id, the painted frame and logo, and the status panel widths.

#include "app/UNoticePopup.h"

#include "ui/UGradientFrame.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "tests/support/ImagePixels.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/WaitFor.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {
constexpr TColor Back = RgbColor(10, 20, 30);
constexpr TColor Badge = RgbColor(40, 80, 160);
constexpr TColor Text = RgbColor(230, 230, 230);
constexpr TColor Dim = RgbColor(120, 120, 120);
constexpr TColor Accent = RgbColor(0, 200, 100);
constexpr TColor Logo = RgbColor(250, 250, 0);
const TNoticeColors Colours{Back, Badge, Text, Dim, Accent, Logo};
const QRect WorkArea(0, 0, 1280, 1000);

// The frame's colour on row ARow of a notice 104 pixels high.
TColor GradientFrameRowColorAt(int ARow)
{
    return GradientFrameRowColor(Accent, ARow, 103);
}

void ProcessDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class UNoticePopup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NoticeTiming() = TNoticeTiming();
        // The pointer is far from every notice unless a test puts it on one.
        NoticeTiming().PointerPos = [this](QPoint &APos) {
            APos = FPointer;
            return true;
        };
    }
    void TearDown() override
    {
        CloseAllNotices();
        NoticeTiming() = TNoticeTiming();
    }

    TNoticePopupForm *Show(const QString &ATitle, bool AAlert = false,
                           std::function<void()> AOnOpen = nullptr)
    {
        return ShowNoticePopup(ATitle, "Text of " + ATitle, AAlert, Colours, WorkArea, AOnOpen);
    }
    // Ticks until the notice has faded in; the number of ticks.
    static int FadeIn(TNoticePopupForm *ANotice)
    {
        int Ticks = 0;
        while (ANotice->Fading() == 1 && Ticks < 100) {
            ANotice->Tick();
            ++Ticks;
        }
        return Ticks;
    }

    QPoint FPointer{-1000, -1000};
};

TEST_F(UNoticePopup, LaysOutItsPartsAndTextsAt96Dpi)
{
    TNoticePopupForm *N = Show("New task");
    EXPECT_EQ(N->size(), QSize(380, 104));
    const Qt::WindowFlags Flags = N->windowFlags();
    EXPECT_TRUE(Flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(Flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(Flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_EQ(N->windowType(), Qt::Tool);  // no taskbar button
    EXPECT_TRUE(N->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(N->parentWidget(), nullptr);
    EXPECT_EQ(N->windowTitle(), "Kelvor");

    const struct
    {
        QWidget *Part;
        QRect Box;
    } Parts[] = {
        {N->pbLogo(), QRect(16, 22, 60, 60)},   {N->lblApp(), QRect(92, 12, 250, 15)},
        {N->lblClose(), QRect(350, 6, 22, 22)}, {N->lblTitle(), QRect(92, 30, 272, 20)},
        {N->lblText(), QRect(92, 54, 272, 40)},
    };
    for (const auto &[Part, Box] : Parts)
        EXPECT_EQ(Part->geometry(), Box);
    EXPECT_EQ(N->lblClose()->toolTip(), "Close");
    EXPECT_EQ(N->lblTitle()->font().pixelSize(), 15);
    EXPECT_TRUE(N->lblTitle()->font().bold());
    EXPECT_EQ(N->lblText()->font().pixelSize(), 12);
    EXPECT_EQ(N->lblApp()->font().pixelSize(), 11);
    EXPECT_EQ(N->Title(), "New task");
    EXPECT_EQ(N->Text(), "Text of New task");

    // Just shown: invisible, fading in, with the full display time and the thin frame.
    EXPECT_TRUE(N->isVisible());
    EXPECT_EQ(N->AlphaBlendValue(), 0);
    EXPECT_EQ(N->Fading(), 1);
    EXPECT_TRUE(N->TimerActive());
    EXPECT_EQ(N->LeftMs(), 8000);
    EXPECT_EQ(N->FrameWidth(), 2);
    EXPECT_EQ(N->contentsMargins().top(), 2);

    TNoticePopupForm *A = Show("Alarm", true);
    EXPECT_TRUE(A->Alert());
    EXPECT_EQ(A->LeftMs(), 15000);
    EXPECT_EQ(A->FrameWidth(), 3);
}

TEST_F(UNoticePopup, LongTitleEndsInAnEllipsisAndTextWrapsInTwoLines)
{
    TNoticePopupForm *N = ShowNoticePopup(
        "Object Library version 12 received from a station with a very long display name", 
        "This computer runs (UTC+01:00) Amsterdam, Berlin, but Kelvor expects (UTC) Coordinated "
        "Universal Time.",
        false, Colours, WorkArea, nullptr);
    const QString Shown = N->ShownTitle();
    EXPECT_TRUE(Shown.endsWith(QChar(0x2026))) << Shown.toStdString();
    EXPECT_LE(QFontMetrics(N->lblTitle()->font()).horizontalAdvance(Shown), 272);

    // Three lines' worth of text: the two that fit the label are drawn, each within its width.
    const QStringList Lines = N->ShownTextLines();
    const QFontMetrics Metrics(N->lblText()->font());
    ASSERT_EQ(Lines.size(), 2) << Lines.join('|').toStdString();
    EXPECT_TRUE(Lines[0].startsWith("This computer runs")) << Lines[0].toStdString();
    for (const QString &Line : Lines)
        EXPECT_LE(Metrics.horizontalAdvance(Line), 272) << Line.toStdString();
    EXPECT_LE(Metrics.lineSpacing() + Metrics.height(), 40);

    TNoticePopupForm *Short = Show("Alarm");
    EXPECT_EQ(Short->ShownTitle(), "Alarm");
    EXPECT_EQ(Short->ShownTextLines(), QStringList{"Text of Alarm"});
}

TEST_F(UNoticePopup, StacksNewestAtTheBottomAndAFifthPushesTheOldestOut)
{
    QList<QPointer<TNoticePopupForm>> Shown;
    for (int I = 0; I < 4; ++I)
        Shown << Show(QString("Notice %1").arg(I));
    auto ExpectStack = [](const QList<TNoticePopupForm *> &AOldestFirst) {
        ASSERT_EQ(OpenNotices(), AOldestFirst);
        // Right-aligned 10 pixels from the work area's right edge; the newest 10 pixels above
        // its bottom, each older one 10 pixels above the next.
        int Bottom = WorkArea.bottom() + 1 - 10;
        for (auto It = AOldestFirst.crbegin(); It != AOldestFirst.crend(); ++It) {
            EXPECT_EQ((*It)->geometry(), QRect(1280 - 10 - 380, Bottom - 104, 380, 104))
                << (*It)->Title().toStdString();
            Bottom -= 104 + 10;
        }
    };
    ExpectStack({Shown[0], Shown[1], Shown[2], Shown[3]});

    Shown << Show("Notice 4");
    EXPECT_TRUE(Shown[0].isNull()) << "the oldest is freed at once, without fading";
    ExpectStack({Shown[1], Shown[2], Shown[3], Shown[4]});

    // Releasing one in the middle closes the gap; the newest stays at the bottom.
    Shown[2]->NoticeClick();
    EXPECT_FALSE(Shown[2]->isVisible());
    ExpectStack({Shown[1], Shown[3], Shown[4]});
    ProcessDeletes();
    EXPECT_TRUE(Shown[2].isNull());
    ExpectStack({Shown[1], Shown[3], Shown[4]});

    // Deleting one directly does the same.
    delete Shown[3].data();
    ExpectStack({Shown[1], Shown[4]});

    CloseAllNotices();
    EXPECT_TRUE(OpenNotices().isEmpty());
    EXPECT_TRUE(Shown[1].isNull());
    EXPECT_TRUE(Shown[4].isNull());
}

TEST_F(UNoticePopup, StacksInTheWorkAreaOfTheGivenMonitor)
{
    // A second monitor to the right of the first, with a taskbar at its bottom.
    const QRect Second(1920, 0, 1280, 984);
    TNoticePopupForm *N = ShowNoticePopup("Alarm", "x", true, Colours, Second, nullptr);
    EXPECT_EQ(NoticeWorkArea(), Second);
    EXPECT_EQ(N->geometry(), QRect(1920 + 1280 - 10 - 380, 984 - 10 - 104, 380, 104));

    // Without a monitor: the primary screen's work area.
    QScreen *Primary = QGuiApplication::primaryScreen();
    ASSERT_NE(Primary, nullptr);
    TNoticePopupForm *P = ShowNoticePopup("Alarm", "x", false, Colours, static_cast<QScreen *>(nullptr), nullptr);
    const QRect Area = Primary->availableGeometry();
    EXPECT_EQ(NoticeWorkArea(), Area);
    EXPECT_EQ(P->geometry().bottomRight(), Area.bottomRight() - QPoint(10, 10));
}

TEST_F(UNoticePopup, FadesInShowsForItsTimeAndFadesOutTickByTick)
{
    const struct
    {
        bool Alert;
        int ShowTicks;  // display time / 30 ms, rounded up
    } Cases[] = {{false, 267}, {true, 500}};
    for (const auto &[Alert, ShowTicks] : Cases) {
        SCOPED_TRACE(Alert ? "alert" : "notice");
        QPointer<TNoticePopupForm> N = Show("Timed", Alert);

        QList<int> Alphas;
        while (N->Fading() == 1) {
            N->Tick();
            Alphas << N->AlphaBlendValue();
        }
        EXPECT_EQ(Alphas, QList<int>({35, 70, 105, 140, 175, 210, 245}));

        int Ticks = 0;
        while (N->Fading() == 0 && Ticks < 1000) {
            N->Tick();
            ++Ticks;
        }
        EXPECT_EQ(Ticks, ShowTicks);
        EXPECT_LE(N->LeftMs(), 0);
        EXPECT_EQ(N->AlphaBlendValue(), 245);

        Alphas.clear();
        while (N && !N->Released()) {
            N->Tick();
            Alphas << N->AlphaBlendValue();
        }
        EXPECT_EQ(Alphas, QList<int>({210, 175, 140, 105, 70, 35, 35}));
        EXPECT_FALSE(N->TimerActive());
        EXPECT_FALSE(OpenNotices().contains(N.data()));
        ProcessDeletes();
        EXPECT_TRUE(N.isNull());
    }
}

TEST_F(UNoticePopup, PointerOnTheNoticePausesItsDisplayTime)
{
    TNoticePopupForm *N = Show("Hover");
    FadeIn(N);
    N->Tick();
    EXPECT_EQ(N->LeftMs(), 8000 - 30);

    FPointer = N->geometry().center();
    for (int I = 0; I < 500; ++I)
        N->Tick();
    EXPECT_EQ(N->LeftMs(), 8000 - 30);
    EXPECT_EQ(N->Fading(), 0);

    // Just outside its right edge the time goes on.
    FPointer = QPoint(N->geometry().right() + 1, N->geometry().center().y());
    N->Tick();
    EXPECT_EQ(N->LeftMs(), 8000 - 60);

    // An unknown pointer position does not hold the notice either.
    NoticeTiming().PointerPos = [](QPoint &) { return false; };
    N->Tick();
    EXPECT_EQ(N->LeftMs(), 8000 - 90);
}

TEST_F(UNoticePopup, NoticesExpireOnTheirOwnOnAShortenedClock)
{
    // Every tick counts its 30 ms off after 1 real ms: 8 s pass in about a quarter second.
    NoticeTiming().TickInterval = 1;
    QPointer<TNoticePopupForm> First = Show("First");
    QPointer<TNoticePopupForm> Alert = Show("Alert", true);
    EXPECT_TRUE(First->TimerActive());

    EXPECT_TRUE(WaitFor([&] { return First.isNull(); }, 10000));
    // The alert stays almost twice as long and has moved nowhere: it was the newest already.
    ASSERT_FALSE(Alert.isNull());
    EXPECT_EQ(OpenNotices(), QList<TNoticePopupForm *>{Alert.data()});
    EXPECT_EQ(Alert->geometry().bottom(), WorkArea.bottom() - 10);
    EXPECT_TRUE(WaitFor([&] { return Alert.isNull(); }, 10000));
    EXPECT_TRUE(OpenNotices().isEmpty());

    // A pointer resting on a notice keeps it on the faster clock too.
    QPointer<TNoticePopupForm> Held = Show("Held");
    FPointer = Held->geometry().center();
    Pump(600);
    ASSERT_FALSE(Held.isNull());
    EXPECT_EQ(Held->Fading(), 0);
    EXPECT_EQ(Held->LeftMs(), 8000);
    FPointer = QPoint(-1000, -1000);
    EXPECT_TRUE(WaitFor([&] { return Held.isNull(); }, 10000));
}

TEST_F(UNoticePopup, ClickReleasesTheNoticeThenOpensAndTheCrossOnlyFadesOut)
{
    int Opened = 0;
    QPointer<TNoticePopupForm> N;
    N = Show("Click", false, [&] {
        ++Opened;
        // Already out of the stack, so a notice opened from here cannot free it.
        EXPECT_FALSE(OpenNotices().contains(N.data()));
        for (int I = 0; I < 5; ++I)
            Show(QString("From the click %1").arg(I));
    });
    QTest::mouseClick(N->lblTitle(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(Opened, 1);
    ASSERT_FALSE(N.isNull());
    EXPECT_TRUE(N->Released());
    EXPECT_FALSE(N->TimerActive());
    QTest::mouseClick(N.data(), Qt::LeftButton, {}, QPoint(5, 5));  // released: runs no more
    EXPECT_EQ(Opened, 1);
    ProcessDeletes();
    EXPECT_TRUE(N.isNull());
    CloseAllNotices();

    // Every part but the cross opens the notice.
    for (int Part = 0; Part < 5; ++Part) {
        int Runs = 0;
        TNoticePopupForm *P = Show("Part", false, [&] { ++Runs; });
        QWidget *Target[] = {P, P->pbLogo(), P->lblApp(), P->lblTitle(), P->lblText()};
        QTest::mouseClick(Target[Part], Qt::LeftButton, {}, QPoint(3, 3));
        EXPECT_EQ(Runs, 1) << "part " << Part;
    }

    int Runs = 0;
    TNoticePopupForm *C = Show("Cross", false, [&] { ++Runs; });
    FadeIn(C);
    QTest::mouseClick(C->lblClose(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(Runs, 0);
    EXPECT_EQ(C->Fading(), -1);
    EXPECT_FALSE(C->Released());
    EXPECT_GT(C->LeftMs(), 0);
}

TEST_F(UNoticePopup, MainWindowNoticeTakesTheObjectIdAndOpensItOnlyWhenUnlocked)
{
    auto Main = std::make_unique<QMainWindow>();
    bool Closing = false, Locked = false;
    int Restored = 0;
    QStringList ShownObjects;
    TNoticeHost Host;
    Host.MainWindow = Main.get();
    Host.Closing = [&] { return Closing; };
    Host.RestoreMainWindow = [&] { ++Restored; };
    Host.IsLocked = [&] { return Locked; };
    Host.ShowObjectOnMap = [&](const QString &AObjId) { ShownObjects << AObjId; };

    QString ObjId = "obj-1";
    TNoticePopupForm *N = ShowMainWindowNotice(Host, ObjId, "Map object", "A proposal", false, Colours);
    ASSERT_NE(N, nullptr);
    EXPECT_TRUE(ObjId.isEmpty()) << "the id belongs to this notice only";
    EXPECT_EQ(NoticeWorkArea(), Main->screen()->availableGeometry());
    N->NoticeClick();
    EXPECT_EQ(Restored, 1);
    EXPECT_EQ(ShownObjects, QStringList{"obj-1"});

    // Locked: the click only restores the window; the id is not kept for later.
    ObjId = "obj-2";
    N = ShowMainWindowNotice(Host, ObjId, "Map object", "A proposal", false, Colours);
    Locked = true;
    N->NoticeClick();
    EXPECT_EQ(Restored, 2);
    EXPECT_EQ(ShownObjects, QStringList{"obj-1"});
    Locked = false;
    N = ShowMainWindowNotice(Host, ObjId, "Next", "No object", false, Colours);
    N->NoticeClick();
    EXPECT_EQ(Restored, 3);
    EXPECT_EQ(ShownObjects, QStringList{"obj-1"});

    // Closing: nothing is shown and the id is still taken; a click during closing does nothing.
    Closing = true;
    ObjId = "obj-3";
    EXPECT_EQ(ShowMainWindowNotice(Host, ObjId, "Late", "x", true, Colours), nullptr);
    EXPECT_TRUE(ObjId.isEmpty());
    EXPECT_TRUE(OpenNotices().isEmpty());
    Closing = false;
    ObjId = "obj-4";
    N = ShowMainWindowNotice(Host, ObjId, "Early", "x", false, Colours);
    Closing = true;
    N->NoticeClick();
    EXPECT_EQ(Restored, 3);

    // A notice that outlives its main window does nothing when clicked.
    Closing = false;
    ObjId = "obj-5";
    N = ShowMainWindowNotice(Host, ObjId, "Orphan", "x", false, Colours);
    Main.reset();
    N->NoticeClick();
    EXPECT_EQ(Restored, 3);
    EXPECT_EQ(ShownObjects, QStringList{"obj-1"});
}

TEST_F(UNoticePopup, PaintsBackgroundGradientFrameAndLogoTile)
{
    for (const bool Alert : {false, true}) {
        SCOPED_TRACE(Alert ? "alert" : "notice");
        TNoticePopupForm *N = Show("Paint", Alert);
        const QImage Image = N->grab().toImage();
        ASSERT_EQ(Image.size(), QSize(380, 104));
        const int W = Alert ? 3 : 2;
        // Accent at the top row, black at the bottom, the middle rows only at the edges.
        EXPECT_EQ(At(Image, 190, 0), Accent);
        EXPECT_EQ(At(Image, 190, W - 1), At(Image, 0, W - 1));
        EXPECT_EQ(At(Image, 190, 103), clBlack);
        EXPECT_EQ(At(Image, 0, 52), GradientFrameRowColorAt(52));
        EXPECT_EQ(At(Image, W - 1, 52), GradientFrameRowColorAt(52));
        EXPECT_EQ(At(Image, W, 52), Back);
        EXPECT_EQ(At(Image, 379 - W, 52), Back);
        EXPECT_EQ(At(Image, 379 - W + 1, 52), GradientFrameRowColorAt(52));
        // The logo tile: its badge colour inside, outlined in the accent.
        EXPECT_EQ(At(Image, 16 + 5, 22 + 30), Badge);
        EXPECT_EQ(At(Image, 16 + 30, 22), Accent);
        bool LetterDrawn = false;
        for (int Y = 22 + 15; Y < 22 + 45 && !LetterDrawn; ++Y)
            for (int X = 16 + 15; X < 16 + 45; ++X)
                LetterDrawn = LetterDrawn || At(Image, X, Y) == Logo;
        EXPECT_TRUE(LetterDrawn);
    }
}

TEST_F(UNoticePopup, ScalesToTheMainWindowsDensity)
{
    auto Main = std::make_unique<QMainWindow>();
    ScaleFormForPPI(Main.get(), 144);
    TNoticePopupForm *Normal = Show("Scaled");
    TNoticePopupForm *Alert = Show("Scaled alert", true);
    EXPECT_EQ(Normal->size(), QSize(570, 156));
    EXPECT_EQ(Normal->lblTitle()->geometry(), QRect(138, 45, 408, 30));
    EXPECT_EQ(Normal->FrameWidth(), 3);
    EXPECT_EQ(Alert->FrameWidth(), 5);  // 4.5 rounds up
    // Margins of 15 pixels at 144 pixels per inch.
    EXPECT_EQ(Alert->geometry().bottomRight(), QPoint(1279 - 15, 999 - 15));
    EXPECT_EQ(Normal->geometry().bottom(), Alert->geometry().top() - 15 - 1);
}

TEST(UNoticeLayout, StatusPanelFourTakesTheRestAndFiveItsText)
{
    const struct
    {
        int ClientWidth, Before, Text5, Swarm, PPI;
        int Want4, Want5;
    } Cases[] = {
        {1200, 680, 180, 120, 96, 320, 200},  // the designed widths
        {900, 680, 180, 120, 96, 120, 200},   // never below 120
        {900, 680, 180, 0, 96, 120, 200},
        {1200, 680, 180, 400, 96, 400, 200},  // never below what the swarm text needs
        {1200, 697, 180, 120, 96, 303, 200},  // a size grip of 17
        {1800, 1020, 270, 0, 144, 480, 300},  // 20 and 120 scaled to 30 and 180
        {1000, 1020, 270, 0, 144, 180, 300},
    };
    for (const auto &C : Cases) {
        const TStatusTailWidths W = StatusTailWidths(C.ClientWidth, C.Before, C.Text5, C.Swarm, C.PPI);
        EXPECT_EQ(W.Panel4, C.Want4) << C.ClientWidth << " " << C.PPI;
        EXPECT_EQ(W.Panel5, C.Want5) << C.ClientWidth << " " << C.PPI;
    }
}

TEST(UNoticeLayout, SchemeColoursGiveTheChatSchemeItsGreenLogo)
{
    const TColor List = RgbColor(1, 2, 3), Bubble = RgbColor(4, 5, 6), Txt = RgbColor(7, 8, 9),
                 DimText = RgbColor(10, 11, 12), Active = RgbColor(0, 192, 0);
    const TNoticeColors Chat = NoticeSchemeColors(List, Bubble, Txt, DimText, Active, true);
    EXPECT_EQ(Chat.Back, List);
    EXPECT_EQ(Chat.Badge, Bubble);
    EXPECT_EQ(Chat.Text, Txt);
    EXPECT_EQ(Chat.DimText, DimText);
    EXPECT_EQ(Chat.Accent, Active);
    EXPECT_EQ(Chat.Logo, RgbColor(6, 158, 56));
    EXPECT_EQ(NoticeSchemeColors(List, Bubble, Txt, DimText, Txt, false).Logo, Txt);
}
}  // namespace
