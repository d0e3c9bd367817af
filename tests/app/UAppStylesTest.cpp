// Window styles and scheme menus offscreen: switching the application style (and what a /safe
// start applies), the style and Color menus with their check marks and saving, colouring a
// list and the log; the activity strip painted on images in a light and a dark scheme, its
// paint box's clicks, and the composer's background brush.

#include "app/UActivityStrip.h"
#include "app/UStoredState.h"
#include "ui/UAppStyles.h"

#include "ui/UDialogKit.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "tests/support/ImagePixels.h"
#include "tests/support/SettingsHome.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QSpinBox>
#include <QRadioButton>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>

namespace {

class UAppStyles : public TSettingsHome
{
protected:
    void TearDown() override { TrySetStyle("Windows10 Dark"); }
};

// Stores a chosen style as the main window does.
std::function<void(const QString &)> Saver(bool ASafeMode)
{
    return [ASafeMode](const QString &AName) { SaveAppStyle(AName, ASafeMode); };
}

QStringList Captions(const QMenu &AMenu)
{
    QStringList Texts;
    for (QAction *Item : AMenu.actions())
        Texts << (Item->isSeparator() ? QString("-") : Item->text());
    return Texts;
}

QStringList Checked(const QMenu &AMenu)
{
    QStringList Texts;
    for (QAction *Item : AMenu.actions())
        if (Item->isChecked())
            Texts << Item->text();
    return Texts;
}

// The strip at 96 pixels per inch on a 600 x 28 image, in the scheme's palette.
QImage PaintStrip(TColorScheme AScheme, const TActivityState &AState, QRect &ANewFileRect)
{
    const TSchemeColors Colors = SchemeColors(AScheme, TCustomStyle());
    SetSchemeUiPalette(AScheme, Colors);
    QImage Image(600, 28, QImage::Format_RGB32);
    Image.fill(Qt::magenta);
    QPainter Canvas(&Image);
    PaintActivityStrip(Canvas, Image.rect(), 96, AState, Colors.DimTextColor, Colors.TextColor, ANewFileRect);
    return Image;
}

}  // namespace

TEST_F(UAppStyles, StylesSwitchAndTheSafeStartIsPlain)
{
    ASSERT_TRUE(TrySetStyle(StartStyleName("", false)));
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 100);
    EXPECT_EQ(ActiveStyleName(), "Windows10 Dark");

    ASSERT_TRUE(TrySetStyle(StartStyleName("Windows10 Dark", true)));
    EXPECT_EQ(QApplication::style()->name().toLower(), "windows");
    // The dark palette went with the dark style.
    EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 150);
    EXPECT_EQ(ActiveStyleName(), "Windows");

    EXPECT_FALSE(TrySetStyle("No Such Style"));
    EXPECT_FALSE(TrySetStyle(""));
    EXPECT_EQ(QApplication::style()->name().toLower(), "windows");
    EXPECT_EQ(ActiveStyleName(), "Windows");
}

TEST_F(UAppStyles, StyleMenuChecksSavesAndRefusesUnknownStyles)
{
    ASSERT_TRUE(TrySetStyle("Windows"));
    QMenu Menu;
    Menu.addAction("old item");
    int Clicked = -1;
    const QStringList Names = BuildStyleMenu(&Menu, [&](int AIndex) { Clicked = AIndex; });
    EXPECT_EQ(Names, QStringList({"Windows", "Windows10 Dark"}));
    // The menu shows names that say nothing of another system; the stored names stay.
    EXPECT_EQ(Captions(Menu), QStringList({"Classic", "Dark"}));
    EXPECT_EQ(Checked(Menu), QStringList({"Classic"}));
    Menu.actions()[1]->trigger();
    EXPECT_EQ(Clicked, 1);

    QString Error;
    EXPECT_TRUE(ChooseStyle(&Menu, Names, 1, Saver(false), Error));
    EXPECT_TRUE(Error.isEmpty());
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
    EXPECT_EQ(Checked(Menu), QStringList({"Dark"}));
    EXPECT_EQ(StoredValue("AppStyle").toString(), "Windows10 Dark");

    // Safe mode: applied and checked, not saved.
    EXPECT_TRUE(ChooseStyle(&Menu, Names, 0, Saver(true), Error));
    EXPECT_EQ(Checked(Menu), QStringList({"Classic"}));
    EXPECT_EQ(StoredValue("AppStyle").toString(), "Windows10 Dark");

    EXPECT_FALSE(ChooseStyle(&Menu, Names, 2, Saver(false), Error));  // no such item
    EXPECT_TRUE(Error.isEmpty());

    // A style Qt does not have: the error text, and the style and check mark in force stay.
    const QStringList WithBroken = {"Windows", "Broken"};
    Menu.actions()[1]->setChecked(true);  // what the radio group did on the click
    EXPECT_FALSE(ChooseStyle(&Menu, WithBroken, 1, Saver(false), Error));
    EXPECT_EQ(Error, StyleErrorText("Broken"));
    EXPECT_EQ(Checked(Menu), QStringList({"Classic"}));
    EXPECT_EQ(QApplication::style()->name().toLower(), "windows");
    EXPECT_EQ(StoredValue("AppStyle").toString(), "Windows10 Dark");
}

TEST_F(UAppStyles, ColorMenuListsTheSchemesAndTheEditor)
{
    QMenu Menu;
    TColorScheme Chosen = csMsDosGreen;
    int EditorClicks = 0;
    BuildColorMenu(&Menu, [&](TColorScheme AScheme) { Chosen = AScheme; }, [&] { ++EditorClicks; });
    EXPECT_EQ(Captions(Menu), QStringList({"Color Black and White", "Color terminal amber", "Color terminal green",
                                           "Color terminal red", "Color turquoise", "Color Custom", "Color Chat", "-",
                                           "Custom Style Editor..."}));
    QAction *Red = Menu.findChild<QAction *>("miColorRed");
    ASSERT_NE(Red, nullptr);
    Red->trigger();
    EXPECT_EQ(Chosen, csMsDosRed);
    Menu.findChild<QAction *>("miStyleEditor")->trigger();
    EXPECT_EQ(EditorClicks, 1);

    CheckSchemeItem(&Menu, csMsDosGreen);
    EXPECT_EQ(Checked(Menu), QStringList({"Color terminal green"}));
    CheckSchemeItem(&Menu, csChat);
    EXPECT_EQ(Checked(Menu), QStringList({"Color Chat"}));
}

TEST_F(UAppStyles, ListsTakeTheSchemeAndTheLogStaysGrey)
{
    QListWidget List;
    ColorSchemeList(&List, RgbColor(0, 16, 0), RgbColor(0, 255, 0));
    EXPECT_EQ(List.palette().color(QPalette::Base), QColor(0, 16, 0));
    EXPECT_EQ(List.palette().color(QPalette::Text), QColor(0, 255, 0));
    EXPECT_TRUE(List.autoFillBackground());
    // A later application palette leaves the scheme's colours alone.
    ASSERT_TRUE(TrySetStyle("Windows"));
    EXPECT_EQ(List.palette().color(QPalette::Base), QColor(0, 16, 0));

    QPlainTextEdit Log;
    ColorLogPanel(&Log);
    EXPECT_EQ(Log.palette().color(QPalette::Text), QColor(128, 128, 128));
    ColorSchemeList(nullptr, clBlack, clWhite);
    ColorLogPanel(nullptr);
}

TEST_F(UAppStyles, UnlitPillsAreOffsetFromTheSurface)
{
    const QPair<TColor, TColor> Cases[] = {
        {RgbColor(211, 211, 211), RgbColor(189, 189, 189)},  // light: darker
        {RgbColor(250, 250, 10), RgbColor(228, 228, 0)},     // light, clamped at 0
        {RgbColor(0, 24, 0), RgbColor(22, 46, 22)},          // dark: lighter
        {RgbColor(240, 20, 20), RgbColor(255, 42, 42)},      // dark, clamped at 255
    };
    for (const auto &[Surface, Want] : Cases)
        EXPECT_EQ(ActivityUnlitColor(Surface), Want) << std::hex << Surface;
}

TEST_F(UAppStyles, StripLightsTheStageAndShowsTheNewFileIcon)
{
    for (const TColorScheme Scheme : {csChat, csMsDosGreen}) {
        SCOPED_TRACE(SchemeCaption(Scheme).toStdString());
        TActivityState State;
        State.Stage = wsChunking;
        State.GpsActive = true;
        State.GpsFlashTicks = 3;
        State.NewFileCount = 2;
        State.FlickerOn = true;
        QRect NewFileRect;
        QImage Image = PaintStrip(Scheme, State, NewFileRect);
        const TColor Surface = UiColors.Panel;
        const TColor Unlit = ActivityUnlitColor(Surface);

        QImage Probe(1, 1, QImage::Format_RGB32);
        QPainter Measure(&Probe);
        SetCanvasFont(Measure, 9, fsBold, clBlack);
        const QFontMetrics Metrics(Measure.font());
        const TActivityLayout L = LayoutActivityStrip(Image.rect(), 96, 2, [&](const QString &AText) {
            return Metrics.horizontalAdvance(AText);
        });
        auto TopMiddle = [&](TActivityLight ALight) {
            const QRect &P = L.Pills[ALight];
            return At(Image, P.left() + P.width() / 2, P.top() + 1);
        };
        EXPECT_EQ(At(Image, 2, 2), Surface);
        EXPECT_EQ(TopMiddle(alChunking), RgbColor(0, 192, 0));
        EXPECT_EQ(TopMiddle(alGps), GpsFlashColor);
        for (const TActivityLight Off : {alSwarm, alZlib, alAes, alCrc, alTx, alRx})
            EXPECT_EQ(TopMiddle(Off), Unlit) << ActivityLightLabel(Off).toStdString();
        // Unlit labels in the dim text, lit ones in black.
        EXPECT_TRUE(AnyPixel(Image, L.Pills[alRx].adjusted(4, 4, -4, -4), SchemeColors(Scheme, {}).DimTextColor));
        EXPECT_TRUE(AnyPixel(Image, L.Pills[alChunking].adjusted(4, 4, -4, -4), clBlack));

        // The blinking icon in the swarm colour, its click area larger than the icon.
        EXPECT_EQ(NewFileRect, L.NewFileRect);
        EXPECT_EQ(At(Image, L.NewFileIcon.left() + 2, L.NewFileIcon.bottom() - 2), RgbColor(232, 232, 0));
        // The word ends left of the icon.
        const QRect WordArea(0, 0, L.WordRight, 28);
        EXPECT_TRUE(AnyPixel(Image, WordArea, SchemeColors(Scheme, {}).TextColor));
        EXPECT_FALSE(AnyPixel(Image, QRect(L.WordRight + 1, 0, 6, 28), SchemeColors(Scheme, {}).TextColor));

        // Idle, nothing unseen, icon off: no word, no icon, no stage light.
        State = TActivityState();
        State.NewFileCount = 1;
        Image = PaintStrip(Scheme, State, NewFileRect);
        EXPECT_EQ(TopMiddle(alChunking), Unlit);
        EXPECT_EQ(At(Image, L.NewFileIcon.left() + 2, L.NewFileIcon.bottom() - 2), Unlit);  // blink off
        State.NewFileCount = 0;
        Image = PaintStrip(Scheme, State, NewFileRect);
        EXPECT_TRUE(NewFileRect.isEmpty());
        EXPECT_FALSE(AnyPixel(Image, QRect(0, 0, L.Pills[alSwarm].left(), 28), Unlit));
        EXPECT_FALSE(AnyPixel(Image, QRect(0, 0, L.Pills[alSwarm].left(), 28), SchemeColors(Scheme, {}).TextColor));
    }
}

TEST_F(UAppStyles, PaintBoxHandsPaintingAndPressesToItsOwner)
{
    TActivityPaintBox Box;
    Box.resize(200, 28);
    Box.OnPaint = [](QPainter &ACanvas) { ACanvas.fillRect(0, 0, 10, 10, Qt::red); };
    Qt::MouseButton Button = Qt::NoButton;
    QPoint Pos;
    Box.OnMouseDown = [&](Qt::MouseButton AButton, const QPoint &APos) {
        Button = AButton;
        Pos = APos;
    };
    QImage Image(Box.size(), QImage::Format_RGB32);
    Image.fill(Qt::white);
    Box.render(&Image);
    EXPECT_EQ(At(Image, 5, 5), RgbColor(255, 0, 0));
    QTest::mousePress(&Box, Qt::RightButton, Qt::NoModifier, QPoint(40, 7));
    EXPECT_EQ(Button, Qt::RightButton);
    EXPECT_EQ(Pos, QPoint(40, 7));
}

TEST_F(UAppStyles, ComposerBackgroundIsAtLeastTwoPixelsWide)
{
    for (const int Width : {0, 1, 2, 340}) {
        const QBrush Brush = EditBackgroundBrush(Width, RgbColor(0, 33, 0));
        const QImage Bmp = Brush.textureImage();
        EXPECT_EQ(Bmp.size(), QSize(std::max(Width, 2), 8)) << Width;
        EXPECT_EQ(At(Bmp, Bmp.width() - 1, 7), RgbColor(0, 33, 0));
    }
    QPlainTextEdit Composer;
    ApplyEditBackground(&Composer, EditBackgroundBrush(10, RgbColor(1, 2, 3)));
    EXPECT_EQ(At(Composer.palette().brush(QPalette::Base).textureImage(), 0, 0), RgbColor(1, 2, 3));
    EXPECT_TRUE(Composer.viewport()->autoFillBackground());
}

// The scheme's look reaches every standard widget: the application palette follows the scheme
// (light under csChat, dark under the terminal schemes) and survives a change of window style;
// an unticked check box and radio button show their box and circle on a surface of the
// scheme's own background, as the Settings pages and the Object Library give them.
TEST_F(UAppStyles, SchemeLookColoursStandardWidgetsAndDrawsUntickedBoxes)
{
    for (const TColorScheme Scheme : {csMsDosGreen, csMsDosRed, csChat}) {
        SCOPED_TRACE(SchemeCaption(Scheme).toStdString());
        SetSchemeUiPalette(Scheme, SchemeColors(Scheme, TCustomStyle()));
        ApplySchemeLook();
        ASSERT_TRUE(SchemeLookInForce());
        for (const char *Style : {"Windows", "Windows10 Dark"}) {
            ASSERT_TRUE(TrySetStyle(Style));
            const QPalette App = QApplication::palette();
            EXPECT_EQ(App.color(QPalette::Window), ToQColor(UiColors.Panel)) << Style;
            EXPECT_EQ(App.color(QPalette::ButtonText), ToQColor(UiColors.Text)) << Style;
            EXPECT_EQ(App.color(QPalette::Base), ToQColor(UiColors.Input)) << Style;
            EXPECT_EQ(App.color(QPalette::Window).lightness() > 128, Scheme == csChat) << Style;
        }

        QWidget Page;
        QPalette Own = Page.palette();
        for (const QPalette::ColorRole Role : {QPalette::Window, QPalette::Base, QPalette::Button})
            Own.setColor(Role, ToQColor(UiColors.Back));
        Page.setPalette(Own);
        Page.setAutoFillBackground(true);
        Page.resize(200, 60);
        auto *Check = new QCheckBox("Show removed", &Page);
        auto *Radio = new QRadioButton("By hand", &Page);
        Check->move(4, 4);
        Radio->move(4, 32);
        Page.show();
        QTest::qWait(20);
        const QImage Shot = Page.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QColor Back = ToQColor(UiColors.Back);
        for (QWidget *Box : {static_cast<QWidget *>(Check), static_cast<QWidget *>(Radio)}) {
            // The indicator sits in the left 20 pixels of the control: some pixel there stands
            // out clearly from the surface.
            int Distinct = 0;
            const QRect Area = QRect(Box->pos(), QSize(20, Box->height())).intersected(Shot.rect());
            for (int Y = Area.top(); Y <= Area.bottom(); ++Y)
                for (int X = Area.left(); X <= Area.right(); ++X) {
                    const QColor C = Shot.pixelColor(X, Y);
                    if (std::abs(C.red() - Back.red()) + std::abs(C.green() - Back.green()) +
                            std::abs(C.blue() - Back.blue()) >= 90)
                        ++Distinct;
                }
            EXPECT_GE(Distinct, 12) << Box->metaObject()->className();
        }
    }
}

// The frames of edit, combo and spin boxes reach 3:1 against the surface they sit on in every
// scheme, with the keyboard in the box or not: on the main window's surfaces and on a dialog's
// background, read from the drawn boxes.
TEST_F(UAppStyles, SchemeLookFramesEditAndComboBoxesAtThreeToOne)
{
    const TColor DlgBack = DialogBackColor(), DlgText = DialogTextColor(), DlgMuted = DialogMutedColor();
    const bool DlgDark = DialogIsDark();
    for (const TColorScheme Scheme : ColorMenuOrder) {
        SCOPED_TRACE(SchemeCaption(Scheme).toStdString());
        const TSchemeColors Colors = SchemeColors(Scheme, TCustomStyle());
        SetDialogPalette(Colors.ListBg, Colors.TextColor, SchemeDialogMuted(Colors), SchemeIsDark(Scheme));
        SetSchemeUiPalette(Scheme, Colors);
        ApplySchemeLook();
        const TColor Edge = SchemeEdgeColor(UiColors);

        const struct
        {
            const char *Name;
            TColor Surface;
            bool Dialog;
        } Surfaces[] = {{"Back", UiColors.Back, false},
                        {"Panel", UiColors.Panel, false},
                        {"Input", UiColors.Input, false},
                        {"ChipBack", UiColors.ChipBack, false},
                        {"dialog", DialogBackColor(), true}};
        for (const auto &S : Surfaces) {
            SCOPED_TRACE(S.Name);
            EXPECT_GE(ContrastRatio(Edge, S.Surface), 3.0);
            QDialog Page;
            Page.setFixedSize(220, 150);
            auto *Edit = new QLineEdit("text", &Page);  // takes the keyboard
            auto *Combo = new QComboBox(&Page);
            Combo->addItems({"Routine", "Urgent"});
            auto *Typed = new QComboBox(&Page);
            Typed->setEditable(true);
            auto *Spin = new QSpinBox(&Page);
            const QList<QWidget *> Boxes = {Edit, Combo, Typed, Spin};
            for (int I = 0; I < Boxes.size(); ++I)
                Boxes[I]->setGeometry(10, 8 + I * 34, 160, 24);
            if (S.Dialog) {
                ApplyDialogPalette(&Page);
            } else {
                SetPaletteColor(&Page, QPalette::Window, S.Surface);
                Page.setAutoFillBackground(true);
            }
            Page.show();
            Edit->setFocus();
            QTest::qWait(10);
            const QImage Shot = Page.grab().toImage().convertToFormat(QImage::Format_RGB32);
            for (QWidget *Box : Boxes) {
                SCOPED_TRACE(Box->metaObject()->className());
                const TColor Frame = At(Shot, Box->x(), Box->y() + Box->height() / 2);
                const TColor Outside = At(Shot, Box->x() - 2, Box->y() + Box->height() / 2);
                EXPECT_EQ(Outside, S.Surface);
                EXPECT_GE(ContrastRatio(Frame, Outside), 3.0) << "the frame on its surface";
            }
        }
    }
    SetDialogPalette(DlgBack, DlgText, DlgMuted, DlgDark);
}

// A framed spin box shows its two arrows in every scheme: pixels of the text colour in the top
// and the bottom half of its buttons, and the up arrow dims once the top of the range is reached.
TEST_F(UAppStyles, SchemeLookDrawsTheSpinBoxArrows)
{
    for (const TColorScheme Scheme : ColorMenuOrder) {
        SCOPED_TRACE(SchemeCaption(Scheme).toStdString());
        SetSchemeUiPalette(Scheme, SchemeColors(Scheme, TCustomStyle()));
        ApplySchemeLook();
        QWidget Page;
        Page.resize(140, 40);
        auto *Spin = new QSpinBox(&Page);
        Spin->setRange(1, 10);
        Spin->setValue(5);
        Spin->setGeometry(8, 8, 100, 24);
        Page.show();
        QTest::qWait(10);
        // Pixels of the text colour inside the buttons' column (clear of its edges), above and
        // below the middle.
        const auto Marks = [&](bool ATop) {
            const QImage Shot = Spin->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QColor Text = ToQColor(UiColors.Text);
            int Count = 0;
            for (int Y = ATop ? 3 : Shot.height() / 2; Y < (ATop ? Shot.height() / 2 : Shot.height() - 3); ++Y)
                for (int X = Shot.width() - 12; X < Shot.width() - 3; ++X) {
                    const QColor C = Shot.pixelColor(X, Y);
                    if (std::abs(C.red() - Text.red()) + std::abs(C.green() - Text.green()) +
                            std::abs(C.blue() - Text.blue()) < 40)
                        ++Count;
                }
            return Count;
        };
        EXPECT_GE(Marks(true), 6) << "the up arrow";
        EXPECT_GE(Marks(false), 6) << "the down arrow";
        Spin->setValue(10);
        QTest::qWait(10);
        EXPECT_LT(Marks(true), 3) << "the up arrow at the top of the range";
        EXPECT_GE(Marks(false), 6);
    }
}

// The keyboard's button, check box and radio button are marked in every scheme: a button by a
// ring in the text colour, which the default button's edge is not; a check box or radio button,
// ticked or not, by the selection's colour behind it. With the keyboard on one control at a time,
// the mark is found at that control only.
TEST_F(UAppStyles, SchemeLookMarksTheKeyboardsButtonAndBox)
{
    for (const TColorScheme Scheme : {csMsDosGreen, csMsDosAmber, csChat}) {
        SCOPED_TRACE(SchemeCaption(Scheme).toStdString());
        SetSchemeUiPalette(Scheme, SchemeColors(Scheme, TCustomStyle()));
        ApplySchemeLook();
        ASSERT_TRUE(TrySetStyle("Windows10 Dark"));
        QDialog Page;
        Page.setFixedSize(260, 130);
        auto *Plain = new QPushButton("Start simulator", &Page);
        auto *Default = new QPushButton("New task...", &Page);
        Default->setDefault(true);
        auto *Check = new QCheckBox("Bearings", &Page);
        auto *Ticked = new QCheckBox("Signal dots", &Page);
        Ticked->setChecked(true);
        auto *Radio = new QRadioButton("By hand", &Page);
        Plain->setGeometry(10, 10, 130, 28);
        Default->setGeometry(10, 46, 130, 28);
        Check->setGeometry(150, 12, 100, 22);
        Ticked->setGeometry(150, 48, 100, 22);
        Radio->setGeometry(150, 84, 100, 22);
        Page.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Page));
        const QRgb Ring = ToQColor(UiColors.Text).rgb(), Band = ToQColor(UiColors.Selected).rgb();
        // A button: ring pixels on the inner pixel of its 2-pixel edge (the default button's edge
        // is 1 pixel, in the accent, which some schemes share with the text). A box: pixels of the
        // selection's colour right of its box or circle.
        auto MarkAt = [&](const QImage &AShot, QWidget *AControl) {
            const bool Button = qobject_cast<QPushButton *>(AControl) != nullptr;
            const QRect Area = Button ? AControl->geometry().adjusted(1, 1, -1, -1)
                                      : AControl->geometry().adjusted(16, 0, 0, 0);
            int Count = 0;
            for (int Y = Area.top(); Y <= Area.bottom(); ++Y)
                for (int X = Area.left(); X <= Area.right(); ++X) {
                    const bool Edge = X == Area.left() || X == Area.right() || Y == Area.top() || Y == Area.bottom();
                    if (Button)
                        Count += Edge && AShot.pixel(X, Y) == Ring ? 1 : 0;
                    else
                        Count += AShot.pixel(X, Y) == Band ? 1 : 0;
                }
            return Count;
        };
        const QList<QWidget *> Controls = {Plain, Default, Check, Ticked, Radio};
        for (QWidget *Focused : Controls) {
            SCOPED_TRACE(Focused->metaObject()->className());
            Focused->setFocus(Qt::TabFocusReason);
            QTest::qWait(10);
            ASSERT_TRUE(Focused->hasFocus());
            const QImage Shot = Page.grab().toImage().convertToFormat(QImage::Format_RGB32);
            for (QWidget *Control : Controls) {
                // A band fills most of a box's area; a few pixels of its colour may be letters' edges.
                const bool Button = qobject_cast<QPushButton *>(Control) != nullptr;
                if (Control == Focused)
                    EXPECT_GE(MarkAt(Shot, Control), Button ? 16 : 600) << "no mark on the focused control";
                else
                    EXPECT_LE(MarkAt(Shot, Control), Button ? 0 : 60)
                        << "a mark on " << Control->metaObject()->className();
            }
        }
    }
}
