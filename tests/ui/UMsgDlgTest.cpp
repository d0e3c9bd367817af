// The program's message boxes, built offscreen: their sizes, texts and buttons, what each key
// answers in a modal box, their owner and pixel density, and their painting on images in light
// and dark colour schemes. Also the Esc closer of dialogs built in code.

#include "ui/UMsgDlg.h"

#include "ui/UModernUIDraw.h"
#include "tests/support/ImagePixels.h"
#include "tests/support/QtPrinters.h"

#include <QApplication>
#include <QFontMetrics>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLayout>
#include <QMainWindow>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {
constexpr TColor LightBack = RgbColor(240, 240, 240);
constexpr TColor LightText = RgbColor(20, 20, 20);
constexpr TColor DarkBack = RgbColor(0, 0, 0);
constexpr TColor DarkText = RgbColor(0, 255, 0);

// The button whose caption, without its mnemonic mark, is ACaption.
QPushButton *Button(const QWidget &ABox, const QString &ACaption)
{
    for (QPushButton *B : ABox.findChildren<QPushButton *>())
        if (QString(B->text()).remove(u'&') == ACaption)
            return B;
    return nullptr;
}

void SendKey(QWidget *ATarget, Qt::Key AKey, Qt::KeyboardModifiers AShift = Qt::NoModifier)
{
    QKeyEvent Press(QEvent::KeyPress, AKey, AShift);
    QApplication::sendEvent(ATarget, &Press);
    QKeyEvent Release(QEvent::KeyRelease, AKey, AShift);
    QApplication::sendEvent(ATarget, &Release);
}

// Runs AAnswer on the modal box once it is up; a box nobody answers is ended after 5 s.
void MsgDlgWhenModalShows(std::function<void(QWidget *)> AAnswer)
{
    QTimer::singleShot(0, [AAnswer] {
        QWidget *Box = QApplication::activeModalWidget();
        ASSERT_NE(Box, nullptr);
        QPointer<QDialog> Guard = qobject_cast<QDialog *>(Box);
        QTimer::singleShot(5000, [Guard] {
            if (Guard)
                Guard->done(-1);
        });
        AAnswer(Box);
    });
}

class UMsgDlg : public ::testing::Test
{
protected:
    void SetUp() override { SetDialogPalette(LightBack, LightText, RgbColor(120, 120, 120), false); }
    void TearDown() override { SetDialogPalette(FBack, FText, FMuted, FDark); }

    // The body as the box paints it.
    static QImage RenderBody(TAppMsgForm &ABox)
    {
        const QSize Size = ABox.Body()->size();
        QImage Image(Size, QImage::Format_RGB32);
        QPainter Painter(&Image);
        ABox.PaintBody(Painter, Size.width(), Size.height());
        return Image;
    }
    // Lays the box out without showing it.
    static void Layout(TAppMsgForm &ABox)
    {
        ABox.layout()->activate();
    }

private:
    const TColor FBack = DialogBackColor(), FText = DialogTextColor(), FMuted = DialogMutedColor();
    const bool FDark = DialogIsDark();
};
}  // namespace

TEST(UMsgDlgPalette, SystemColoursUntilASchemeIsApplied)
{
    // Runs before the fixture's tests have set any palette.
    EXPECT_EQ(ColorToRGB(DialogBackColor()), ColorToRGB(clWindow));
    EXPECT_EQ(ColorToRGB(DialogTextColor()), ColorToRGB(clWindowText));
    EXPECT_EQ(ColorToRGB(DialogMutedColor()), RgbColor(109, 109, 109));  // the system's grey text
    EXPECT_FALSE(DialogIsDark());
    EXPECT_EQ(DialogAccentColor(), RgbColor(31, 56, 100));
}

TEST_F(UMsgDlg, PaletteAccentAndShades)
{
    SetDialogPalette(DarkBack, DarkText, RgbColor(0, 120, 0), true);
    EXPECT_EQ(DialogBackColor(), DarkBack);
    EXPECT_EQ(DialogMutedColor(), RgbColor(0, 120, 0));
    EXPECT_TRUE(DialogIsDark());
    EXPECT_EQ(DialogAccentColor(), DarkText);

    struct TCase { TColor In; int Amount; TColor Want; };
    const TCase Cases[] = {
        {clWindow, -10, RgbColor(245, 245, 245)},  // a system colour is resolved first
        {RgbColor(250, 5, 128), 10, RgbColor(255, 15, 138)},
        {RgbColor(3, 100, 255), -10, RgbColor(0, 90, 245)},
        {RgbColor(1, 2, 3), 0, RgbColor(1, 2, 3)},
    };
    for (const TCase &C : Cases)
        EXPECT_EQ(ShadeColor(C.In, C.Amount), C.Want) << C.In << " " << C.Amount;
}

TEST_F(UMsgDlg, KindsGiveTitleIconAndColour)
{
    struct TCase { TAppMsgKind Kind; QString Title; QString Glyph; bool Triangle; TColor Colour; };
    const TCase Cases[] = {
        {amkInfo, "Information", "i", false, RgbColor(30, 110, 200)},
        {amkSuccess, "Done", QString(QChar(0x2713)), false, RgbColor(30, 150, 60)},
        {amkWarning, "Please note", "!", true, RgbColor(230, 150, 20)},
        {amkError, "That did not work", QString(QChar(0x2715)), false, RgbColor(200, 45, 45)},
        {amkQuestion, "Confirm", "?", false, RgbColor(30, 110, 200)},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Title.toStdString());
        TAppMsgForm Box(nullptr, "Short.", C.Kind, false);
        Layout(Box);
        EXPECT_EQ(Box.windowTitle(), C.Title);
        EXPECT_EQ(AppMsgGlyph(C.Kind), C.Glyph);
        EXPECT_EQ(AppMsgKindColor(C.Kind), C.Colour);
        const QImage Body = RenderBody(Box);
        // (30, 48) lies in the circle around (52, 48) but left of the triangle; (40, 64) in both.
        EXPECT_EQ(At(Body, 40, 64), C.Colour);
        EXPECT_EQ(At(Body, 30, 48) == C.Colour, !C.Triangle);
        EXPECT_TRUE(AnyPixel(Body, QRect(40, 30, 25, 36), clWhite)) << "the glyph in white";
        EXPECT_TRUE(AnyPixel(Body, QRect(92, 16, 150, 20), C.Colour)) << "the title in the kind colour";
    }
}

TEST_F(UMsgDlg, SizeFollowsTheWrappedText)
{
    TAppMsgForm One(nullptr, "One line.", amkInfo, false);
    Layout(One);
    EXPECT_EQ(One.size(), QSize(490, 178));
    EXPECT_EQ(One.Body()->geometry(), QRect(0, 0, 490, 132));
    QPushButton *Ok = Button(One, "OK");
    ASSERT_NE(Ok, nullptr);
    EXPECT_EQ(Ok->geometry(), QRect(380, 9, 92, 28));
    EXPECT_EQ(Ok->parentWidget()->geometry(), QRect(0, 132, 490, 46));
    EXPECT_TRUE(Ok->isDefault());
    EXPECT_EQ(One.findChildren<QPushButton *>().size(), 1);

    TAppMsgForm Ask(nullptr, "One line?", amkQuestion, true);
    Layout(Ask);
    EXPECT_EQ(Ask.size(), QSize(490, 178));
    ASSERT_NE(Button(Ask, "Yes"), nullptr);
    ASSERT_NE(Button(Ask, "No"), nullptr);
    EXPECT_EQ(Button(Ask, "Yes")->geometry(), QRect(278, 9, 92, 28));
    EXPECT_EQ(Button(Ask, "No")->geometry(), QRect(380, 9, 92, 28));
    // No is the default and has the focus; both carry a mnemonic.
    EXPECT_FALSE(Button(Ask, "Yes")->isDefault());
    EXPECT_TRUE(Button(Ask, "No")->isDefault());
    EXPECT_EQ(Button(Ask, "Yes")->text(), "&Yes");
    EXPECT_EQ(Button(Ask, "No")->text(), "&No");

    // CR LF pairs break lines as LF does; a long paragraph wraps at 380 pixels.
    QString Lines, Paragraph;
    for (int I = 0; I < 12; ++I)
        Lines += QString("Line %1\r\n").arg(I);
    for (int I = 0; I < 80; ++I)
        Paragraph += "wrapped ";
    const TAppMsgForm Tall(nullptr, Lines, amkInfo, false);
    const TAppMsgForm Plain(nullptr, QString(Lines).replace("\r\n", "\n"), amkInfo, false);
    const TAppMsgForm Wide(nullptr, Paragraph, amkInfo, false);
    EXPECT_EQ(Tall.TextHeight(), Plain.TextHeight());
    EXPECT_GT(Tall.TextHeight() + 60, 132) << "twelve lines make the body grow";
    EXPECT_EQ(Tall.size(), QSize(490, Tall.TextHeight() + 60 + 46));
    const QFontMetrics Metrics(One.font());
    ASSERT_GT(Metrics.horizontalAdvance(Paragraph), 3 * 380);
    EXPECT_GE(Wide.TextHeight(), 4 * Metrics.height()) << "wrapped to several lines";
    EXPECT_EQ(Wide.size(), QSize(490, std::max(Wide.TextHeight() + 60, 132) + 46));
}

TEST_F(UMsgDlg, KeysAndCloseGiveTheModalResults)
{
    struct TCase { bool YesNo; Qt::Key Key; int Want; };
    const TCase Cases[] = {
        {false, Qt::Key_Escape, mrOk},  // OK is also the cancel button
        {false, Qt::Key_Return, mrOk},
        {false, Qt::Key_Enter, mrOk},
        {true, Qt::Key_Escape, mrNo},
        {true, Qt::Key_Return, mrNo},  // the safe answer
        {true, Qt::Key_Enter, mrNo},
    };
    for (const TCase &C : Cases) {
        MsgDlgWhenModalShows([C](QWidget *ABox) {
            // Keys go to the focused control and bubble up, as typed.
            SendKey(ABox->focusWidget() ? ABox->focusWidget() : ABox, C.Key);
        });
        EXPECT_EQ(ShowAppMsg("Key test", amkQuestion, C.YesNo), C.Want) << C.YesNo << " " << C.Key;
    }
    for (const bool YesNo : {false, true}) {  // the title bar's close button
        MsgDlgWhenModalShows([](QWidget *ABox) { ABox->close(); });
        EXPECT_EQ(ShowAppMsg("Closed", amkInfo, YesNo), mrCancel) << YesNo;
    }
    MsgDlgWhenModalShows([](QWidget *ABox) { Button(*ABox, "No")->click(); });
    EXPECT_FALSE(AskYesNo("Sure?", amkWarning));
    // Yes is chosen on purpose: its mnemonic, or Tab to it and Return.
    MsgDlgWhenModalShows([](QWidget *ABox) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(ABox));  // a mnemonic works in the active window
        QTest::keyClick(ABox->focusWidget(), Qt::Key_Y, Qt::AltModifier);
    });
    EXPECT_TRUE(AskYesNo("Sure?", amkWarning));
    MsgDlgWhenModalShows([](QWidget *ABox) {
        EXPECT_EQ(ABox->focusWidget(), Button(*ABox, "No"));
        QTest::keyClick(ABox->focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(ABox->focusWidget(), Button(*ABox, "Yes"));
        QTest::keyClick(ABox->focusWidget(), Qt::Key_Return);
    });
    EXPECT_TRUE(AskYesNo("Sure?"));
    MsgDlgWhenModalShows([](QWidget *ABox) { ABox->close(); });
    EXPECT_FALSE(AskYesNo("Sure?"));
    MsgDlgWhenModalShows([](QWidget *ABox) {
        EXPECT_EQ(ABox->windowTitle(), "That did not work");
        Button(*ABox, "Yes")->click();
    });
    EXPECT_TRUE(AskYesNo("Try again?", amkError));
    MsgDlgWhenModalShows([](QWidget *ABox) {
        EXPECT_EQ(ABox->windowTitle(), "Please note");
        SendKey(ABox, Qt::Key_Escape);
    });
    ShowWarning("Note this.");
}

// A question that came up by itself takes no key while the operator goes on typing, nor a click
// in that moment; once the keyboard has been still it answers as any box does.
TEST_F(UMsgDlg, AnUnaskedQuestionIgnoresKeysTypedAsItAppears)
{
    QElapsedTimer Shown;
    MsgDlgWhenModalShows([&Shown](QWidget *ABox) {
        Shown.start();
        auto *Box = static_cast<TAppMsgForm *>(ABox);
        ASSERT_TRUE(QTest::qWaitForWindowActive(ABox));  // where the mnemonic would work
        EXPECT_FALSE(Box->Answerable());
        // Typing goes on for a while: Return, Esc, the mnemonic and a click answer nothing.
        for (int I = 0; I < 6; ++I) {
            for (const Qt::Key Key : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Space})
                SendKey(ABox->focusWidget() ? ABox->focusWidget() : ABox, Key);
            QTest::keyClick(ABox, Qt::Key_Y, Qt::AltModifier);
            QTest::mouseClick(Button(*ABox, "Yes"), Qt::LeftButton);
            QTest::qWait(KeyboardStillMs / 3);
            ASSERT_TRUE(ABox->isVisible()) << "answered by a key typed elsewhere, round " << I;
        }
        // The keyboard is still: the box takes its answer, the default No.
        QTest::qWait(KeyboardStillMs + 200);
        EXPECT_TRUE(Box->Answerable());
        EXPECT_EQ(ABox->focusWidget(), Button(*ABox, "No"));
        SendKey(ABox->focusWidget(), Qt::Key_Return);
    });
    EXPECT_EQ(ShowAppMsg("A program asks to post.", amkQuestion, true, afUnasked), mrNo);
    EXPECT_GE(Shown.elapsed(), 3 * KeyboardStillMs) << "the wait started again with every key";

    // The program takes the question back: it ends without an answer.
    MsgDlgWhenModalShows([](QWidget *ABox) { static_cast<TAppMsgForm *>(ABox)->Withdraw(); });
    EXPECT_EQ(ShowAppMsg("Gone?", amkQuestion, true, afUnasked), mrNone);
}

TEST_F(UMsgDlg, OwnedByTheMainWindowAndScaledToItsDensity)
{
    MsgDlgWhenModalShows([](QWidget *ABox) {
        EXPECT_EQ(ABox->parentWidget(), nullptr) << "no main window yet";
        EXPECT_EQ(ABox->size(), QSize(490, 178));
        SendKey(ABox, Qt::Key_Escape);
    });
    ShowInfo("Before the main window.");

    QMainWindow Main;
    ScaleFormForPPI(&Main, 144);
    MsgDlgWhenModalShows([&Main](QWidget *ABox) {
        EXPECT_EQ(ABox->parentWidget(), &Main);
        SendKey(ABox, Qt::Key_Escape);
    });
    ShowError("With the main window.");

    TAppMsgForm Box(AppMainForm(), "One line.", amkInfo, true);
    Layout(Box);
    EXPECT_EQ(FormCurrentPPI(&Box), 144);
    EXPECT_EQ(Box.size(), QSize(735, 198 + 69));
    EXPECT_EQ(Box.Body()->height(), 198);
    EXPECT_EQ(Button(Box, "Yes")->geometry(), QRect(417, 14, 138, 42));
    EXPECT_EQ(Button(Box, "No")->geometry(), QRect(570, 14, 138, 42));
    EXPECT_EQ(Box.font().pixelSize(), 18);
    // The icon: a circle of radius 39 around (78, 72).
    const QImage Body = RenderBody(Box);
    const TColor Blue = RgbColor(30, 110, 200);
    EXPECT_EQ(At(Body, 78 - 33, 72), Blue);
    EXPECT_NE(At(Body, 78 - 42, 72), Blue);
    EXPECT_NE(At(Body, 52 - 28, 48 - 28), Blue);
}

TEST_F(UMsgDlg, PaintsInTheDialogPalette)
{
    for (const bool Dark : {false, true}) {
        SCOPED_TRACE(Dark ? "dark" : "light");
        const TColor Back = Dark ? DarkBack : LightBack, Text = Dark ? DarkText : LightText;
        SetDialogPalette(Back, Text, RgbColor(120, 120, 120), Dark);
        TAppMsgForm Box(nullptr, "It failed.", amkError, false);
        Layout(Box);
        const QImage Body = RenderBody(Box);
        const int H = Body.height();
        // The background fades from the background +14 at the top to -10 at the bottom.
        EXPECT_EQ(At(Body, 480, 0), ShadeColor(Back, 14));
        EXPECT_EQ(At(Body, 480, H - 1), ShadeColor(Back, -10));
        // Dark: circle and title in the text colour, the cross in the background colour.
        const TColor Kind = Dark ? Text : RgbColor(200, 45, 45);
        EXPECT_EQ(At(Body, 30, 48), Kind);
        EXPECT_TRUE(AnyPixel(Body, QRect(40, 36, 25, 25), Dark ? Back : clWhite));
        EXPECT_TRUE(AnyPixel(Body, QRect(92, 16, 150, 20), Kind));
        EXPECT_TRUE(AnyPixel(Body, QRect(92, 44, 100, 16), Text));
        // The button bar: the background 10 darker.
        QImage Whole(Box.size(), QImage::Format_RGB32);
        Box.render(&Whole);
        EXPECT_EQ(At(Whole, 5, Box.height() - 5), ShadeColor(Back, -10));
    }
}

TEST_F(UMsgDlg, AmpersandsAreShownAsTheyAre)
{
    // With accelerators ten ampersands would show as five.
    const QString Ten(10, u'&');
    TAppMsgForm Box(nullptr, Ten, amkInfo, false);
    Layout(Box);
    const QImage Body = RenderBody(Box);
    const int TenWide = QFontMetrics(Box.font()).horizontalAdvance(Ten);
    int Right = -1;
    for (int X = 92; X < Body.width(); ++X)
        for (int Y = 44; Y < 64; ++Y)
            if (At(Body, X, Y) == LightText)
                Right = X;
    EXPECT_GT(Right, 92 + TenWide * 3 / 4);
    EXPECT_LE(Right, 92 + TenWide);
}

namespace {
// A form whose own key handling takes Esc.
class TEscTakingForm : public QWidget
{
protected:
    void keyPressEvent(QKeyEvent *AEvent) override
    {
        if (AEvent->key() == Qt::Key_Escape) {
            ++Taken;
            AEvent->accept();
        } else {
            QWidget::keyPressEvent(AEvent);
        }
    }

public:
    int Taken = 0;
};

// A dialog that leaves Esc to others.
class TEscIgnoringDialog : public QDialog
{
protected:
    void keyPressEvent(QKeyEvent *AEvent) override { AEvent->ignore(); }
};
}  // namespace

TEST(UMsgDlgEscape, EscClosesFormsThatDoNotTakeItThemselves)
{
    AttachEscapeCloser(nullptr);  // allowed
    QWidget Plain;
    AttachEscapeCloser(&Plain);
    Plain.show();
    SendKey(&Plain, Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_TRUE(Plain.isVisible()) << "Shift+Esc is not Esc";
    SendKey(&Plain, Qt::Key_A);
    EXPECT_TRUE(Plain.isVisible());
    SendKey(&Plain, Qt::Key_Escape);
    EXPECT_FALSE(Plain.isVisible());

    TEscTakingForm Taking;
    AttachEscapeCloser(&Taking);
    Taking.show();
    SendKey(&Taking, Qt::Key_Escape);
    EXPECT_TRUE(Taking.isVisible()) << "the form's own handling took Esc";
    EXPECT_EQ(Taking.Taken, 1);

    TEscIgnoringDialog Dialog;
    AttachEscapeCloser(&Dialog);
    QPushButton *Child = new QPushButton("Child", &Dialog);
    Child->setFocus();
    MsgDlgWhenModalShows([Child](QWidget *) { SendKey(Child, Qt::Key_Escape); });
    EXPECT_EQ(Dialog.exec(), mrCancel) << "a modal form ends with mrCancel, also from a child";
}
