// The custom style editor offscreen: what Save and Cancel give back, the choosers it asks, the
// sample that stays black and the swatches, and the clamped font size. The main window's use of
// it (saving and applying the custom scheme) is tested with the main window.

#include "chat/UStyleEditDlg.h"

#include "ui/UMsgDlg.h"
#include "tests/support/ImagePixels.h"
#include "tests/support/WhenModalShows.h"
#include "tests/support/QtPrinters.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

constexpr TColor Green = RgbColor(0, 255, 0);
constexpr TColor Grey = RgbColor(128, 128, 128);
constexpr TColor BorderBlue = RgbColor(0, 0, 255);
constexpr TColor StyleEditDlgYellow = RgbColor(255, 255, 0);

// The custom style of a fresh install.
std::unique_ptr<TStyleEditForm> NewEditor(int AFontSize = 9, TColor ABg = clBlack)
{
    return std::make_unique<TStyleEditForm>(nullptr, "Segoe UI", AFontSize, Grey, BorderBlue, Green, ABg);
}

// Answers the colour chooser from a table by title, recording each question and the colour it
// started with; a title not in the table is cancelled.
struct TColorAnswers
{
    std::map<QString, TColor> Answers;
    std::map<QString, TColor> Asked;

    void Attach(TStyleEditForm &AForm)
    {
        AForm.FPickColor = [this](const QString &ATitle, TColor &AColor) {
            Asked[ATitle] = AColor;
            const auto It = Answers.find(ATitle);
            if (It == Answers.end())
                return false;
            AColor = It->second;
            return true;
        };
    }
};

QFont DejaVu(int APoints)
{
    QFont Font("DejaVu Sans");
    Font.setPointSize(APoints);
    return Font;
}

}  // namespace

TEST(UStyleEditDlg, SaveGivesTheSixChosenValues)
{
    auto Form = NewEditor();
    EXPECT_EQ(Form->windowTitle(), "Custom Style Editor");
    EXPECT_EQ(Form->GetFontName(), "Segoe UI");  // an absent face is kept as it was given
    EXPECT_EQ(Form->GetFontSize(), 9);
    EXPECT_EQ(Form->GetTextColor(), Green);
    EXPECT_EQ(Form->GetBubbleColor(), Grey);
    EXPECT_EQ(Form->GetBorderColor(), BorderBlue);
    EXPECT_EQ(Form->GetBgColor(), clBlack);

    QFont FontAsked;
    Form->FPickFont = [&](QFont &AFont) {
        FontAsked = AFont;
        AFont = DejaVu(14);
        return true;
    };
    TColorAnswers Colours;
    Colours.Answers = {{"Text color", clWhite}, {"Bubble color", StyleEditDlgYellow}, {"Bubble border", clRed},
                       {"Background", RgbColor(10, 20, 30)}};
    Colours.Attach(*Form);

    WhenModalShows([&](QDialog *ABox) {
        ASSERT_EQ(ABox, Form.get());
        for (QPushButton *Button : {Form->btnFont, Form->btnBubble, Form->btnBorder, Form->btnBg})
            Button->click();
        Form->btnSave->click();
    });
    EXPECT_EQ(Form->exec(), mrOk);

    // Each chooser started from the value it replaces.
    EXPECT_EQ(FontAsked.family(), "Segoe UI");
    EXPECT_EQ(FontAsked.pointSize(), 9);
    EXPECT_EQ(Colours.Asked, (std::map<QString, TColor>{{"Text color", Green}, {"Bubble color", Grey},
                                                        {"Bubble border", BorderBlue}, {"Background", clBlack}}));
    EXPECT_EQ(Form->GetFontName(), "DejaVu Sans");
    EXPECT_EQ(Form->GetFontSize(), 14);
    EXPECT_EQ(Form->GetTextColor(), clWhite);
    EXPECT_EQ(Form->GetBubbleColor(), StyleEditDlgYellow);
    EXPECT_EQ(Form->GetBorderColor(), clRed);
    EXPECT_EQ(Form->GetBgColor(), RgbColor(10, 20, 30));
}

TEST(UStyleEditDlg, CancelledChoosersChangeNothingAndEscapeCancels)
{
    auto Form = NewEditor();
    int FontQuestions = 0;
    Form->FPickFont = [&](QFont &AFont) {
        ++FontQuestions;
        AFont = DejaVu(20);  // changed, but not confirmed
        return false;
    };
    TColorAnswers Colours;  // cancels every question
    Colours.Attach(*Form);

    WhenModalShows([&](QDialog *) {
        for (QPushButton *Button : {Form->btnFont, Form->btnBubble, Form->btnBorder, Form->btnBg})
            Button->click();
        QTest::keyClick(Form.get(), Qt::Key_Escape);
    });
    EXPECT_EQ(Form->exec(), mrCancel);
    EXPECT_EQ(FontQuestions, 1);
    EXPECT_EQ(Colours.Asked.count("Text color"), 0u);  // no text colour after a cancelled font
    EXPECT_EQ(Colours.Asked.size(), 3u);
    EXPECT_EQ(Form->GetFontName(), "Segoe UI");
    EXPECT_EQ(Form->GetFontSize(), 9);
    EXPECT_EQ(Form->GetBubbleColor(), Grey);
    EXPECT_EQ(Form->GetBorderColor(), BorderBlue);
    EXPECT_EQ(Form->GetBgColor(), clBlack);

    // A confirmed font with a cancelled text colour keeps the font and the old colour.
    Form->FPickFont = [](QFont &AFont) {
        AFont = DejaVu(11);
        return true;
    };
    Form->btnFont->click();
    EXPECT_EQ(Form->GetFontName(), "DejaVu Sans");
    EXPECT_EQ(Form->GetTextColor(), Green);

    WhenModalShows([&](QDialog *) { Form->btnCancel->click(); });
    EXPECT_EQ(Form->exec(), mrCancel);
}

TEST(UStyleEditDlg, FontSizeIsReportedWithin6To32)
{
    const QPair<int, int> Cases[] = {{-5, 6}, {0, 6}, {5, 6}, {6, 6}, {32, 32}, {33, 32}, {72, 32}};
    for (const auto &[Given, Want] : Cases)
        EXPECT_EQ(NewEditor(Given)->GetFontSize(), Want) << Given;

    // Also a size that comes from the font dialog; the sample names the size as chosen.
    auto Form = NewEditor();
    Form->FPickFont = [](QFont &AFont) {
        AFont = DejaVu(40);
        return true;
    };
    TColorAnswers None;
    None.Attach(*Form);
    Form->btnFont->click();
    EXPECT_EQ(Form->GetFontSize(), 32);
}

TEST(UStyleEditDlg, SampleStaysBlackWhateverTheBackground)
{
    auto Form = NewEditor(20);
    TColorAnswers Colours;
    Colours.Answers = {{"Background", clWhite}, {"Bubble color", StyleEditDlgYellow}};
    Colours.Attach(*Form);
    Form->btnBg->click();
    Form->btnBubble->click();
    ASSERT_EQ(Form->GetBgColor(), clWhite);

    const QImage Sample = Form->FPbPreview->grab().toImage();
    ASSERT_EQ(Sample.size(), QSize(264, 32));
    EXPECT_EQ(At(Sample, 0, 0), clBlack);
    EXPECT_EQ(At(Sample, 263, 31), clBlack);
    EXPECT_EQ(At(Sample, 4, 16), clBlack);  // left of the text's start at 8
    EXPECT_TRUE(AnyPixel(Sample, QRect(8, 6, 256, 26), Green));  // the text, in its colour
    EXPECT_FALSE(AnyPixel(Sample, Sample.rect(), clWhite));

    // The swatch shows its colour inside a black frame.
    const QImage Swatch = Form->FPbBubble->grab().toImage();
    ASSERT_EQ(Swatch.size(), QSize(40, 23));
    EXPECT_EQ(At(Swatch, 20, 11), StyleEditDlgYellow);
    EXPECT_EQ(At(Swatch, 1, 1), StyleEditDlgYellow);
    for (const QPoint Edge : {QPoint(0, 0), QPoint(39, 11), QPoint(20, 22), QPoint(0, 22)})
        EXPECT_EQ(At(Swatch, Edge.x(), Edge.y()), clBlack) << Edge.x() << "," << Edge.y();
}

TEST(UStyleEditDlg, LayoutLabelsAndNamesForScreenReaders)
{
    auto Form = NewEditor();
    // One ampersand shows: the label has no mnemonic.
    EXPECT_EQ(Form->lblFont->text(), "Font, size & color:");
    EXPECT_EQ(Form->lblFont->buddy(), nullptr);
    EXPECT_EQ(Form->FPbPreview->accessibleName(), "Font sample");
    EXPECT_EQ(Form->FPbBubble->accessibleName(), "Bubble color");
    EXPECT_EQ(Form->FPbBorder->accessibleName(), "Bubble border");
    EXPECT_EQ(Form->FPbBg->accessibleName(), "Background");

    // Save above Cancel, both the full width at the bottom, below the last colour row.
    const int W = Form->width(), H = Form->height();
    EXPECT_EQ(Form->btnCancel->geometry(), QRect(0, H - 25, W, 25));
    EXPECT_EQ(Form->btnSave->geometry(), QRect(0, H - 50, W, 25));
    EXPECT_LT(Form->FPbBg->geometry().bottom(), Form->btnSave->y());
    EXPECT_LT(Form->FPbBubble->y(), Form->FPbBorder->y());
    EXPECT_LT(Form->FPbBorder->y(), Form->FPbBg->y());

    // The "Choose" buttons: one column, each caption whole, clear of the swatches and the label,
    // inside the form; the sample as wide as the rows.
    const QRect Column = Form->btnFont->geometry();
    for (const QPushButton *Button : {Form->btnFont, Form->btnBubble, Form->btnBorder, Form->btnBg}) {
        SCOPED_TRACE(Button->text().toStdString());
        EXPECT_GE(Button->width(), Button->sizeHint().width());
        EXPECT_EQ(Button->x(), Column.x());
        EXPECT_EQ(Button->width(), Column.width());
        EXPECT_LE(Button->geometry().right(), W - 16);
    }
    EXPECT_EQ(Form->btnFont->text(), "Choose Font...");
    EXPECT_LT(Form->FPbBg->geometry().right(), Column.x());
    EXPECT_LT(Form->lblFont->geometry().right(), Column.x());
    EXPECT_EQ(Form->FPbPreview->geometry().right(), Column.right());
}
