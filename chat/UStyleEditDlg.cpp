/*
 * Lets the user pick a font, a text color and three more colors, and shows each choice at once.
 * The choices live in FChosenFont, FChosenColor and, for the three swatches, in a property on the
 * swatch box itself, so painting, choosing and the getters read the same value. The click handlers
 * reach the standard dialogs through FPickFont and FPickColor and repaint after a change. Save and
 * Cancel only end the dialog with a result code; a caller takes the values from the getters.
 */
#include "chat/UStyleEditDlg.h"

#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"

#include <QColorDialog>
#include <QFontDialog>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace {
const char *const TagProperty = "Tag";

// The form is designed 320 x 284 with its dialog frame and title bar around it (8 pixels each
// side, a caption of 31); Qt sizes the area inside.
constexpr int StyleFormWidth = 320 - 2 * 8;
constexpr int FrameHeight = 31 + 8;
constexpr int StyleButtonHeight = 25;
// The "Choose" buttons' column: right edge, the design's width, and the swatches' right edge
// that a wider button stops short of.
constexpr int ChooseRight = 280;
constexpr int ChooseWidth = 90;
// Equals the swatches' left edge 140 plus their width 40 in AddColorRow; these must change
// together.
constexpr int SwatchRight = 180;
constexpr int ColumnGap = 4;

QLabel *AddLabel(QWidget *AForm, const QString &AText, int ALeft, int ATop, int AWidth)
{
    auto *Label = new QLabel(AText, AForm);
    Label->setTextFormat(Qt::PlainText);  // no buddy: "&" shows as it is
    Label->setGeometry(ALeft, ATop, AWidth, 15);
    return Label;
}

QPushButton *AddButton(QWidget *AForm, const QString &ACaption, int ATop)
{
    auto *Button = new QPushButton(ACaption, AForm);
    Button->setGeometry(ChooseRight - ChooseWidth, ATop, ChooseWidth, 23);
    return Button;
}
}  // namespace

TColor SwatchColor(const QWidget *ASwatch)
{
    return ASwatch ? ASwatch->property(TagProperty).toInt() : clBlack;
}

TStyleEditForm::TStyleEditForm(QWidget *AOwner, const QString &ACurFontName, int ACurFontSize, TColor ACurBubble,
                               TColor ACurBorder, TColor ACurText, TColor ACurBg)
    : QDialog(AOwner), FChosenFont(ACurFontName), FChosenColor(ACurText)
{
    SetDialogFont(this);
    setWindowTitle("Custom Style Editor");
    setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
    FChosenFont.setPointSize(std::max(ACurFontSize, 1));

    // Both pickers keep one contract: they change the argument and return true, or leave it alone
    // and return false. They are members, so another function can take the place of the dialog.
    FPickFont = [this](QFont &AFont) {
        bool Ok = false;
        const QFont Chosen = QFontDialog::getFont(&Ok, AFont, this, "Font");
        if (Ok)
            AFont = Chosen;
        return Ok;
    };
    FPickColor = [this](const QString &ATitle, TColor &AColor) {
        const QColor Chosen = QColorDialog::getColor(ToQColor(AColor), this, ATitle);
        if (Chosen.isValid())
            AColor = RgbColor(Chosen.red(), Chosen.green(), Chosen.blue());
        return Chosen.isValid();
    };

    int Top = 16;
    lblFont = AddLabel(this, "Font, size & color:", 16, Top + 4, 170);
    btnFont = AddButton(this, "Choose Font...", Top);
    connect(btnFont, &QPushButton::clicked, this, [this] { ChooseFontClick(); });
    Top += 32;
    FPbPreview = new TPaintBox(this, [this](QPainter &APainter, int AW, int AH) { PreviewPaint(APainter, AW, AH); });
    FPbPreview->setAccessibleName("Font sample");
    FPbPreview->setGeometry(16, Top, 264, 32);
    Top += 42;
    AddColorRow("Bubble color:", Top, ACurBubble, FPbBubble, btnBubble);
    Top += 32;
    AddColorRow("Bubble border:", Top, ACurBorder, FPbBorder, btnBorder);
    Top += 32;
    AddColorRow("Background:", Top, ACurBg, FPbBg, btnBg);
    Top += 32;

    // A caption wider than the design's buttons in this font widens all four towards the
    // swatches, and the form only when that is not room enough.
    const QList<QPushButton *> Choosers{btnFont, btnBubble, btnBorder, btnBg};
    int Wide = ChooseWidth;
    for (const QPushButton *Button : Choosers)
        Wide = std::max(Wide, Button->sizeHint().width());
    // The buttons grow left as far as x 184; after that the form grows. Wide 94 gives Left 186 and
    // Width 304; Wide 110 gives Left 184 and Width 184 + 110 + 24 = 318, which keeps the design's
    // margin of 24 on the right.
    const int Left = std::max(SwatchRight + ColumnGap, ChooseRight - Wide);
    for (QPushButton *Button : Choosers)
        Button->setGeometry(Left, Button->y(), Wide, Button->height());
    const int Width = std::max(StyleFormWidth, Left + Wide + StyleFormWidth - ChooseRight);
    lblFont->resize(Left - ColumnGap - lblFont->x(), lblFont->height());
    FPbPreview->resize(Left + Wide - FPbPreview->x(), FPbPreview->height());

    // Top is 186 after the rows (16 + 32 + 42 + 3 * 32), so Height is 186 + 98 - 39 = 245, the
    // design's 284 less its frame. Save and Cancel fill the last 50 pixels.
    const int Height = Top + 98 - FrameHeight;
    btnSave = new QPushButton("Save", this);
    btnSave->setGeometry(0, Height - 2 * StyleButtonHeight, Width, StyleButtonHeight);
    connect(btnSave, &QPushButton::clicked, this, [this] { done(mrOk); });
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setGeometry(0, Height - StyleButtonHeight, Width, StyleButtonHeight);
    connect(btnCancel, &QPushButton::clicked, this, &TStyleEditForm::reject);
    setFixedSize(Width, Height);

    // The positions above are in design pixels, so scaling follows them all. Centering comes after
    // scaling because it needs the final size.
    ScaleToMainFormPpi(this);
    if (const QScreen *Screen = screen())
        move(Screen->availableGeometry().center() - rect().center());
}

void TStyleEditForm::AddColorRow(const QString &ACaption, int ATop, TColor AColor, TPaintBox *&ASwatch,
                                 QPushButton *&AButton)
{
    AddLabel(this, ACaption, 16, ATop + 4, 120);
    // ASwatch is a field of the form, so the handler may read it for as long as the box paints.
    ASwatch = new TPaintBox(this, [this, &ASwatch](QPainter &APainter, int AW, int AH) {
        SwatchPaint(ASwatch, APainter, AW, AH);
    });
    ASwatch->setGeometry(140, ATop, 40, 23);
    ASwatch->setProperty(TagProperty, AColor);
    ASwatch->setAccessibleName(ACaption.chopped(1));  // the caption without its colon
    AButton = AddButton(this, "Choose...", ATop);
    TPaintBox *Swatch = ASwatch;
    connect(AButton, &QPushButton::clicked, this, [this, Swatch] { ChooseColorClick(Swatch); });
}

QString TStyleEditForm::GetFontName() const
{
    return FChosenFont.family();
}

int TStyleEditForm::GetFontSize() const
{
    // A size outside 6 to 32 becomes the nearest end: 48 gives 32.
    return std::clamp(FChosenFont.pointSize(), 6, 32);
}

TColor TStyleEditForm::GetTextColor() const
{
    return FChosenColor;
}

TColor TStyleEditForm::GetBubbleColor() const
{
    return SwatchColor(FPbBubble);
}

TColor TStyleEditForm::GetBorderColor() const
{
    return SwatchColor(FPbBorder);
}

TColor TStyleEditForm::GetBgColor() const
{
    return SwatchColor(FPbBg);
}

// Asks two questions in a row: cancelling the font dialog skips the color as well, while
// cancelling the color dialog keeps the new font.
void TStyleEditForm::ChooseFontClick()
{
    QFont Font = FChosenFont;
    if (!FPickFont || !FPickFont(Font))
        return;
    // Sizes are kept in points, whatever unit the dialog answered in.
    const int Points = Font.pointSize() > 0 ? Font.pointSize() : FChosenFont.pointSize();
    // pointSize is -1 for a font set in pixels. The previous size then stays, so FChosenFont keeps
    // a size in points, which GetFontSize and PreviewPaint work from.
    FChosenFont = Font;
    FChosenFont.setPointSize(Points);
    FPbPreview->update();
    TColor Color = FChosenColor;
    if (FPickColor && FPickColor("Text color", Color)) {
        FChosenColor = Color;
        FPbPreview->update();
    }
}

void TStyleEditForm::ChooseColorClick(TPaintBox *ASwatch)
{
    TColor Color = SwatchColor(ASwatch);
    // The accessible name, such as "Bubble color", is also the color dialog's title.
    if (!FPickColor || !FPickColor(ASwatch->accessibleName(), Color))
        return;
    ASwatch->setProperty(TagProperty, Color);
    ASwatch->update();
}

void TStyleEditForm::PreviewPaint(QPainter &APainter, int AW, int AH) const
{
    APainter.fillRect(0, 0, AW, AH, Qt::black);
    const int PPI = FormCurrentPPI(this);
    QFont Font = FChosenFont;
    // Pixels are worked out from the form's own density: 12 points at 96 per inch give 12 * 96 /
    // 72 = 16. The floor of 1 is there because setPixelSize needs a positive size.
    Font.setPixelSize(std::max(MulDivRound(FChosenFont.pointSize(), PPI, 72), 1));
    APainter.setFont(Font);
    APainter.setPen(ToQColor(FChosenColor));
    const int X = UiScale(8, PPI), Y = UiScale(6, PPI);
    const QString Text = FChosenFont.family() + " " + QString::number(FChosenFont.pointSize()) + "pt - Sample";
    APainter.drawText(QRect(X, Y, std::max(AW - X, 0), std::max(AH - Y, 0)),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Text);
}

void TStyleEditForm::SwatchPaint(const TPaintBox *ASwatch, QPainter &APainter, int AW, int AH) const
{
    APainter.fillRect(0, 0, AW, AH, ToQColor(SwatchColor(ASwatch)));
    APainter.setPen(Qt::black);
    APainter.setBrush(Qt::NoBrush);
    // A one-pixel outline reaches one pixel past the size given to drawRect, so the minus 1 keeps
    // the right and bottom lines inside the box.
    APainter.drawRect(0, 0, AW - 1, AH - 1);
}

void TStyleEditForm::reject()
{
    // Esc and the Cancel button both arrive here, so both end with mrCancel in place of QDialog's
    // own Rejected.
    done(mrCancel);
}
