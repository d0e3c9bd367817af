// The emergency wipe's confirmation offscreen: its fixed white and red look in any colour
// scheme, that only "Destroy all data" confirms while Enter and Esc cancel, and the main
// window's start of the wipe with its log lines.

#include "app/UWipeDlg.h"

#include "ui/UAppStyles.h"
#include "ui/UColorSchemes.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "tests/support/ImagePixels.h"
#include "tests/support/WhenModalShows.h"
#include "tests/support/QtPrinters.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {
// Opens the real wipe confirmation offscreen and checks its layout, its colours, its rendered
// buttons and the result of each way to close it. Since a modal dialog blocks its caller,
// WhenWipeFormShows has to be called before the function that opens the dialog; its callback then
// answers from inside. Dialog palette, scheme colours and application look are shared by the whole
// program, so the tests that change them save them first and put them back. Colour reads a
// widget's palette and so tells what was set, while the button test looks at the pixels drawn.
TColor Colour(const QWidget *AWidget, QPalette::ColorRole ARole)
{
    const QColor C = AWidget->palette().color(ARole);
    return RgbColor(C.red(), C.green(), C.blue());
}

// Runs AAnswer on the wipe dialog once it shows modally.
void WhenWipeFormShows(std::function<void(TWipeForm *)> AAnswer)
{
    WhenModalShows([AAnswer](QDialog *ABox) {
        auto *Form = dynamic_cast<TWipeForm *>(ABox);
        // Another kind of dialog gives a null pointer; the failed check then leaves only this
        // callback, and AAnswer is not run.
        ASSERT_NE(Form, nullptr);
        AAnswer(Form);
    });
}
}  // namespace

TEST(UWipeForm, WhiteAndRedWhateverTheScheme)
{
    const TColor Back = DialogBackColor(), Text = DialogTextColor(), Muted = DialogMutedColor();
    const bool Dark = DialogIsDark();
    // A black and green dark palette is in force only while the form is built, so any colour taken
    // from it would show up in the checks below.
    SetDialogPalette(clBlack, RgbColor(0, 255, 0), RgbColor(0, 120, 0), true);
    TWipeForm Form(nullptr);
    // Put back before the first check, so a failing one cannot leave the odd palette behind.
    SetDialogPalette(Back, Text, Muted, Dark);

    EXPECT_EQ(Form.windowTitle(), "Emergency wipe");
    EXPECT_EQ(Form.size(), QSize(520, 330));
    EXPECT_EQ(Colour(&Form, QPalette::Window), clWhite);
    EXPECT_EQ(Colour(Form.pnlButtons, QPalette::Window), clWhite);
    struct TCase { QLabel *Label; QRect Box; TColor Colour; int Pixels; bool Bold; QString Starts; };
    const TCase Cases[] = {
        {Form.lblWarn, {20, 18, 480, 50}, clRed, 19, true, "ALL DATA ON THIS STATION WILL BE DESTROYED"},
        {Form.lblWhat, {20, 78, 480, 150}, clRed, 13, true, "First the keys are destroyed - the database key"},
        {Form.lblNote, {20, 236, 480, 34}, clBlack, 12, false, "Files you sent from elsewhere"},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Starts.toStdString());
        EXPECT_EQ(C.Label->geometry(), C.Box);
        EXPECT_EQ(Colour(C.Label, QPalette::WindowText), C.Colour);
        EXPECT_EQ(C.Label->font().pixelSize(), C.Pixels);
        EXPECT_EQ(C.Label->font().bold(), C.Bold);
        EXPECT_TRUE(C.Label->wordWrap());
        EXPECT_TRUE(C.Label->text().startsWith(C.Starts));
    }
    EXPECT_TRUE(Form.lblWhat->text().endsWith(
        "settings are deleted.\n\nTHIS CANNOT BE UNDONE. Kelvor closes when it is done; the next start is a "
        "brand-new station."));
    // The panel ends at the form's lower edge, 281 + 49 = 330. The button positions below count
    // from the panel, not from the form.
    EXPECT_EQ(Form.pnlButtons->geometry(), QRect(0, 281, 520, 49));
    EXPECT_EQ(Form.btnWipe->geometry(), QRect(20, 10, 180, 30));
    EXPECT_EQ(Form.btnWipe->text(), "&Destroy all data");
    EXPECT_EQ(Form.btnCancel->geometry(), QRect(400, 10, 100, 30));
    // The default button is the one Enter presses, so this has to be Cancel and never the wipe.
    EXPECT_TRUE(Form.btnCancel->isDefault());
    EXPECT_FALSE(Form.btnWipe->isDefault());
}

TEST(UWipeForm, ButtonsKeepTheWhiteLookInEveryScheme)
{
    const TUiPalette Saved = UiColors;
    const bool LookWasInForce = SchemeLookInForce();
    const QPalette SavedPalette = QApplication::palette();
    for (const TColorScheme Scheme : ColorMenuOrder) {
        SCOPED_TRACE(SchemeCaption(Scheme).toStdString());
        SetSchemeUiPalette(Scheme, SchemeColors(Scheme, TCustomStyle()));
        ApplySchemeLook();  // the scheme's own button look is in force around the dialog
        TWipeForm Form(nullptr);
        Form.show();
        // Lets the shown form handle its pending events before its buttons are drawn into images.
        QTest::qWait(10);
        const struct { QPushButton *Button; TColor Edge; } Cases[] = {
            {Form.btnWipe, clRed}, {Form.btnCancel, clBlack}};  // Cancel is the default button
        for (const auto &C : Cases) {
            SCOPED_TRACE(C.Button->text().toStdString());
            const QImage Face = C.Button->grab().toImage();
            const int H = Face.height();
            // The point lies just inside the corner, clear of the edge and the centred caption.
            EXPECT_EQ(At(Face, 4, 4), clWhite) << "the face";
            // Taken halfway down the left side, away from the corners.
            EXPECT_EQ(At(Face, 0, H / 2), C.Edge) << "the edge";
            EXPECT_GE(ContrastRatio(At(Face, 0, H / 2), clWhite), 3.0) << "the edge on the white panel";
            // The darkest pixel stands for the caption's colour, because smoothed letter edges are
            // lighter. The three outer pixels are left out so the edge is not mistaken for text.
            // Starting from white, a missing caption gives a ratio of 1 and fails.
            TColor Darkest = clWhite;
            for (int Y = 3; Y < H - 3; ++Y)
                for (int X = 3; X < Face.width() - 3; ++X)
                    if (Luminance(At(Face, X, Y)) < Luminance(Darkest))
                        Darkest = At(Face, X, Y);
            EXPECT_GE(ContrastRatio(Darkest, clWhite), 4.5) << "the caption";
        }
    }
    // The colours come back first, so that ApplySchemeLook works with the saved ones. If no scheme
    // look was in force, the style sheet is cleared and the old palette set instead.
    UiColors = Saved;
    if (LookWasInForce) {
        ApplySchemeLook();
    } else {
        qApp->setStyleSheet(QString());
        QApplication::setPalette(SavedPalette);
    }
}

TEST(UWipeForm, OnlyDestroyAllDataConfirms)
{
    // Enter goes to the widget that has the focus, as a real key press would, and to the form only
    // if none has it.
    const struct { const char *How; std::function<void(TWipeForm *)> Answer; bool Confirmed; } Cases[] = {
        {"Enter", [](TWipeForm *F) { QTest::keyClick(F->focusWidget() ? F->focusWidget() : F,
                                                     Qt::Key_Return); }, false},
        {"Esc", [](TWipeForm *F) { QTest::keyClick(F, Qt::Key_Escape); }, false},
        {"Cancel", [](TWipeForm *F) { F->btnCancel->click(); }, false},
        {"Destroy", [](TWipeForm *F) { F->btnWipe->click(); }, true},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.How);
        // Starts as false, so the check below also fails if the callback never ran.
        bool CancelHadFocus = false;
        WhenWipeFormShows([&](TWipeForm *AForm) {
            // Read before the answer, which closes the dialog.
            CancelHadFocus = AForm->focusWidget() == AForm->btnCancel;
            C.Answer(AForm);
        });
        EXPECT_EQ(ConfirmWipe(nullptr), C.Confirmed);
        EXPECT_TRUE(CancelHadFocus);
    }
}

TEST(UWipeForm, ConfirmingListsTheFilesAndLogs)
{
    QStringList Log;
    const TStatusEvent ToLog = [&Log](const QString &ALine) { Log << ALine; };
    // The old entry shows both outcomes: cancelling leaves the list alone, confirming replaces it.
    QStringList Files{"left from before"};
    WhenWipeFormShows([](TWipeForm *AForm) { AForm->btnCancel->click(); });
    EXPECT_FALSE(ConfirmEmergencyWipe(nullptr, nullptr, "/tmp/downloads", Files, ToLog));
    EXPECT_EQ(Log, QStringList{"Emergency wipe: cancelled."});
    EXPECT_EQ(Files, QStringList{"left from before"}) << "nothing changes on cancel";

    // Without a message database there are no received files to list; the rest still runs.
    WhenWipeFormShows([](TWipeForm *AForm) { AForm->btnWipe->click(); });
    EXPECT_TRUE(ConfirmEmergencyWipe(nullptr, nullptr, "/tmp/downloads", Files, ToLog));
    // The list is emptied even with no database to fill it, so the old entry cannot be taken for a
    // file to destroy.
    EXPECT_EQ(Files, QStringList());
    // Only the last line is compared, since the log still holds the line from the cancelled run.
    EXPECT_EQ(Log.last(), "EMERGENCY WIPE confirmed - Kelvor closes and destroys all data.");
}
