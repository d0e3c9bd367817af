// The gradient frame painted over real panels on images: which rows and columns it covers, its
// colours from the accent at the top to black at the bottom, and the panels too small for it.

#include "ui/UGradientFrame.h"

#include "ui/UModernUIDraw.h"
#include "tests/support/ImagePixels.h"

#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {
constexpr TColor PanelColour = clWhite;

// A white panel of AW x AH pixels whose top contents margin is AThickness, framed in AAccent.
std::unique_ptr<QWidget> FramedPanel(int AW, int AH, int AThickness, TColor AAccent)
{
    auto Panel = std::make_unique<QWidget>();
    Panel->setAutoFillBackground(true);
    QPalette Colours = Panel->palette();
    Colours.setColor(QPalette::Window, ToQColor(PanelColour));
    Panel->setPalette(Colours);
    Panel->setContentsMargins(0, AThickness, 0, 0);
    Panel->resize(AW, AH);
    AttachGradientFrame(Panel.get(), AAccent);
    return Panel;
}

QImage Render(QWidget &APanel)
{
    QImage Image(APanel.size(), QImage::Format_RGB32);
    Image.fill(Qt::magenta);
    APanel.render(&Image);
    return Image;
}
}  // namespace

TEST(UGradientFrame, FadesFromAccentToBlackOverRowsAndSides)
{
    // 61 rows: row 30 is half way, so 45 and 47 halve to 22.5 and 23.5 (halves go to even).
    const TColor Accent = RgbColor(45, 47, 200);
    auto Panel = FramedPanel(100, 61, 3, Accent);
    const QImage Image = Render(*Panel);
    const TColor Half = RgbColor(22, 24, 100);
    struct TCase { int X, Y; TColor Want; };
    const TCase Cases[] = {
        {0, 0, Accent},  {50, 0, Accent},      {99, 0, Accent},        // top row: exactly the accent
        {50, 2, GradientFrameRowColor(Accent, 2, 60)},                  // within the thickness
        {50, 3, PanelColour},                                           // inside the frame
        {0, 30, Half},   {2, 30, Half},        {3, 30, PanelColour},   // left side, 3 wide
        {97, 30, Half},  {99, 30, Half},       {96, 30, PanelColour},  // right side
        {50, 30, PanelColour},
        {50, 57, PanelColour}, {50, 58, GradientFrameRowColor(Accent, 58, 60)},  // bottom band
        {0, 60, clBlack}, {50, 60, clBlack},   {99, 60, clBlack},      // bottom row: black
    };
    for (const TCase &C : Cases)
        EXPECT_EQ(At(Image, C.X, C.Y), C.Want) << C.X << "," << C.Y;
}

TEST(UGradientFrame, ThicknessAndSizeEdges)
{
    const TColor Accent = RgbColor(200, 0, 0);
    // Panels under 4 pixels in either direction get no frame at all.
    for (const QSize Size : {QSize(3, 100), QSize(100, 3)}) {
        auto Panel = FramedPanel(Size.width(), Size.height(), 2, Accent);
        const QImage Image = Render(*Panel);
        for (int Y = 0; Y < Image.height(); ++Y)
            for (int X = 0; X < Image.width(); ++X)
                ASSERT_EQ(At(Image, X, Y), PanelColour) << Size.width() << "x" << Size.height();
    }
    {   // No top margin: a frame one pixel thick.
        auto Panel = FramedPanel(40, 40, 0, Accent);
        const QImage Image = Render(*Panel);
        EXPECT_NE(At(Image, 0, 20), PanelColour);
        EXPECT_EQ(At(Image, 1, 20), PanelColour);
        EXPECT_EQ(At(Image, 20, 1), PanelColour);
        EXPECT_NE(At(Image, 39, 20), PanelColour);
        EXPECT_EQ(At(Image, 38, 20), PanelColour);
    }
    {   // Six rows, three thick: every row lies within the thickness of the top or the bottom.
        auto Panel = FramedPanel(40, 6, 3, Accent);
        const QImage Image = Render(*Panel);
        for (int Y = 0; Y < 6; ++Y)
            EXPECT_EQ(At(Image, 20, Y), GradientFrameRowColor(Accent, Y, 5)) << Y;
        EXPECT_EQ(At(Image, 20, 5), clBlack);
    }
}

TEST(UGradientFrame, SystemColourAccentAndResizedPanel)
{
    auto Panel = FramedPanel(50, 30, 2, clHighlight);
    EXPECT_EQ(At(Render(*Panel), 25, 0), RgbColor(0, 120, 215));  // resolved before fading
    Panel->resize(80, 50);
    const QImage Image = Render(*Panel);
    EXPECT_EQ(At(Image, 79, 0), RgbColor(0, 120, 215));
    EXPECT_EQ(At(Image, 40, 49), clBlack);
    EXPECT_EQ(At(Image, 40, 25), PanelColour);
}
