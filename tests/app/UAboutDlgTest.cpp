// The About and Technical information windows: the version, the cipher provider and the
// station's fingerprint, the painted header, the label colours of the dialog look, and the text
// window's size buttons and selection.

#include "app/UAboutDlg.h"
#include "app/UTechInfoDlg.h"
#include "app/UTechInfoText.h"

#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "net/UCrypto.h"
#include "net/UIdentity.h"
#include "tests/support/SettingsHome.h"
#include "tests/support/WindowFit.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

namespace {

// The forms take the version as an argument, so the tests can look for this exact text in them.
const QString Version = "v0.1.0 (build 7, 64-bit)";

// Finds a label by its whole text, searching children at every depth; the first match wins. It
// returns null when no label matches, so a caller must check before using the result.
QLabel *LabelWithText(QWidget *AForm, const QString &AText)
{
    for (QLabel *Label : AForm->findChildren<QLabel *>())
        if (Label->text() == AText)
            return Label;
    return nullptr;
}

}  // namespace

using UAboutDlg = TSettingsHome;  // a private home with a user key, for the identity key

TEST_F(UAboutDlg, ShowsVersionEngineAndTheFingerprintOnceAKeyIsLoaded)
{
    // The first half needs a process with no identity loaded; with a key already there the label
    // would show a fingerprint, so the test stops here.
    ASSERT_FALSE(IdentityLoaded());
    {
        // This form is gone before the key is loaded. A second one is built afterwards, so each
        // half checks what a form shows for the state it was built in.
        TAboutForm Form(nullptr, Version);
        EXPECT_EQ(Form.windowTitle(), "About Kelvor Vurorezo Vevu");
        EXPECT_EQ(Form.lblValVersion->text(), Version);
        EXPECT_TRUE(Form.lblValVersion->font().bold());
        EXPECT_EQ(Form.lblValEngine->toolTip(), CryptoDescription());
        EXPECT_EQ(Form.lblValKey->text(), "RSA-2048 signs; ECDH P-256 seals, forward secrecy");
        EXPECT_EQ(Form.lblContact->text(), AboutContactLine());
    }
    QString Why;
    ASSERT_TRUE(LoadOrCreateIdentity(Home.Path() + "/identity.key", Why)) << Why.toStdString();
    TAboutForm Form(nullptr, Version);
    const QString Fingerprint = IdentityFingerprint();
    // Checked on its own, because the next line builds its expected text from the same value and
    // would also accept an empty fingerprint.
    EXPECT_EQ(Fingerprint.size(), 39);
    EXPECT_EQ(Form.lblValKey->text(), "RSA-2048 - " + Fingerprint);
}

TEST_F(UAboutDlg, HeaderFadesAndCarriesTheBuild)
{
    // First, middle and last row of a 96-pixel header, counted from 0. Row 48 lies halfway: green
    // goes from 56 to 33, and 44.5 is expected as 45.
    const QPair<int, QColor> Rows[] = {{0, QColor(31, 56, 100)}, {48, QColor(25, 45, 82)}, {95, QColor(18, 33, 64)}};
    for (const auto &[Row, Want] : Rows)
        EXPECT_EQ(AboutHeaderRowColor(Row, 96), Want) << Row;

    TAboutForm Form(nullptr, Version);
    QImage Image(554, 96, QImage::Format_RGB32);
    // Black is none of the expected colours, so a row the header leaves unpainted fails the
    // comparison.
    Image.fill(Qt::black);
    QPainter Painter(&Image);
    Form.HeaderPaint(Painter, Image.width(), Image.height());
    Painter.end();
    for (const auto &[Row, Want] : Rows)
        EXPECT_EQ(Image.pixelColor(5, Row), Want) << Row;  // left of every text
    // QRect's bottom and right are the last pixels inside the box, hence the inclusive loops:
    // QRect(20, 14, 300, 36) covers x 20 to 319 and y 14 to 49.
    const auto Count = [&](const QRect &ABox, const std::function<bool(QColor)> &AIs) {
        int N = 0;
        for (int Y = ABox.top(); Y <= ABox.bottom(); ++Y)
            for (int X = ABox.left(); X <= ABox.right(); ++X)
                N += AIs(Image.pixelColor(X, Y)) ? 1 : 0;
        return N;
    };
    const auto White = [](QColor C) { return C == QColor(Qt::white); };
    EXPECT_GT(Count(QRect(20, 14, 300, 36), White), 50);  // the product name
    EXPECT_GT(Count(QRect(22, 74, 300, 16), White), 20);  // "Build " and the version
    // The fade starts at blue 100 and darkens, so pixels above 150 come from the text painted over
    // it.
    EXPECT_GT(Count(QRect(22, 56, 300, 14), [](QColor C) { return C.blue() > 150; }), 10);
}

TEST_F(UAboutDlg, LabelsTakeTheDialogColoursOfTheirRole)
{
    // A light scheme: headings in the accent colour; a dark one: in the scheme's text colour.
    const struct
    {
        bool Dark;
        TColor Heading;
    } Schemes[] = {{false, RgbColor(31, 56, 100)}, {true, RgbColor(220, 220, 220)}};
    for (const auto &Scheme : Schemes) {
        // The palette is shared by all dialogs and must be set before the form is built, so each
        // scheme gets a new form.
        SetDialogPalette(Scheme.Dark ? RgbColor(20, 20, 20) : RgbColor(250, 250, 250),
                         Scheme.Dark ? RgbColor(220, 220, 220) : RgbColor(10, 10, 10),
                         RgbColor(128, 128, 128), Scheme.Dark);
        TAboutForm Form(nullptr, Version);
        EXPECT_EQ(Form.palette().color(QPalette::Window), ToQColor(DialogBackColor()));
        const QPair<QString, TColor> Labels[] = {{"Protection", Scheme.Heading},
                                                 {"Includes", Scheme.Heading},
                                                 {"Encryption", DialogMutedColor()},
                                                 {"Direct TCP, port 51501", DialogTextColor()},
                                                 {Version, DialogTextColor()}};
        for (const auto &[Text, Want] : Labels) {
            QLabel *Label = LabelWithText(&Form, Text);
            ASSERT_NE(Label, nullptr) << Text.toStdString();
            EXPECT_EQ(Label->palette().color(QPalette::WindowText), ToQColor(Want))
                << Text.toStdString() << (Scheme.Dark ? " dark" : " light");
            // A label that filled its own background could hide the form's window colour.
            EXPECT_FALSE(Label->autoFillBackground()) << Text.toStdString();
        }
    }
}

TEST_F(UAboutDlg, TechnicalInformationShowsTheDescriptionFromTheTop)
{
    TTechInfoForm Form(nullptr, Version);
    EXPECT_EQ(Form.windowTitle(), "Kelvor Vurorezo Vevu - Technical information");
    EXPECT_TRUE(Form.FMemo->isReadOnly());
    const QString Shown = Form.FMemo->toPlainText();
    // The edit control gives its lines back with a bare line feed, so the source text is converted
    // before comparing.
    EXPECT_EQ(Shown, QString(TechSpecText(Version)).replace("\r\n", "\n"));
    EXPECT_FALSE(Shown.contains('\r'));
    EXPECT_EQ(Form.FMemo->textCursor().position(), 0);

    Form.SelectAllClick();
    // Only lengths are compared: selectedText() marks line ends with U+2029 where toPlainText()
    // has a line feed.
    EXPECT_EQ(Form.FMemo->textCursor().selectedText().size(), Shown.size());

    EXPECT_EQ(Form.FontPoints(), 9);
    // From 9 to 16 is seven points, so twelve clicks of a point or more run past the upper limit
    // and show that the size stops there; the fourteen below do the same for the ten points down
    // to 6.
    for (int I = 0; I < 12; ++I)
        Form.Button1->click();
    EXPECT_EQ(Form.FontPoints(), 16);
    EXPECT_EQ(Form.FMemo->font().pointSize(), 16);
    for (int I = 0; I < 14; ++I)
        Form.Button2->click();
    EXPECT_EQ(Form.FontPoints(), 6);
    EXPECT_EQ(Form.FMemo->font().pointSize(), 6);
}

// The cipher provider's line is whole (it wraps, and what is below moves down), and the window
// fits a 768-high screen.
TEST_F(UAboutDlg, EveryLineIsWholeOnA768HighScreen)
{
    TAboutForm Form(nullptr, Version);
    // Shown first, so that the layout has run and the positions read below are final.
    Form.show();
    EXPECT_EQ(Form.lblValEngine->text(), CryptoDescription());
    const QStringList Faults = WindowFitFaults(&Form);
    EXPECT_TRUE(Faults.isEmpty()) << Faults.join('\n').toStdString();
    EXPECT_LE(Form.height(), 768 - 48);
    // bottom() is the last row inside the label, so strictly less than the next label's y means
    // they don't overlap, even when they touch.
    EXPECT_LT(Form.lblValEngine->geometry().bottom(), Form.lblValKey->y());
    EXPECT_LT(Form.lblContact->geometry().bottom(), Form.height());
}
