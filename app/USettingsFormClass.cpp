// TSettingsForm: the Classification page (the banner, its colour boxes and preview, and the Alarm
// permission).

#include "app/USettingsForm.h"
#include "app/USettingsFormPages.h"

#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>

namespace {

// Shows and stores the classification banner's settings and the permission to send Alarm and FLASH
// messages. The page is built first and then filled from the stored settings, and a change of the
// switch, the text or a colour redraws a sample label straight from the controls. Nothing is
// stored until SaveExtraChoices runs. The colour boxes keep each colour as item data, so their
// entry names are just labels, and the last entry stands for asking the operator. A banner locked
// by policy is shown disabled and is left out when saving.
struct TNamedColor
{
    const char *Name;
    TColor Color;
};
// The table order is the order of the entries in both colour boxes. Each colour should appear
// once, because SelectColor stops at the first entry with a matching value and would never select
// a second one.
const TNamedColor StandardColors[] = {
    {"Black", clBlack}, {"Maroon", RgbColor(128, 0, 0)}, {"Green", RgbColor(0, 128, 0)},
    {"Olive", RgbColor(128, 128, 0)}, {"Navy", RgbColor(0, 0, 128)}, {"Purple", RgbColor(128, 0, 128)},
    {"Teal", RgbColor(0, 128, 128)}, {"Gray", RgbColor(128, 128, 128)}, {"Silver", clSilver},
    {"Red", clRed}, {"Lime", RgbColor(0, 255, 0)}, {"Yellow", RgbColor(255, 255, 0)},
    {"Blue", RgbColor(0, 0, 255)}, {"Fuchsia", RgbColor(255, 0, 255)}, {"Aqua", RgbColor(0, 255, 255)},
    {"White", clWhite}, {"Money Green", RgbColor(192, 220, 192)}, {"Sky Blue", RgbColor(166, 202, 240)},
    {"Cream", RgbColor(255, 251, 240)}, {"Medium Gray", RgbColor(160, 160, 164)},
};
// This marker shares the item data with real colours, so code that reads the data has to test for
// it before using the number as a colour.
constexpr int CustomColorData = -1;  // the "Custom..." entry, which asks for a colour

QIcon ColorSwatch(TColor AColor)
{
    QPixmap Swatch(14, 14);
    Swatch.fill(ToQColor(AColor));
    return QIcon(Swatch);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Classification page

void TSettingsForm::FillColorBox(QComboBox *ABox)
{
    ABox->clear();
    for (const TNamedColor &Named : StandardColors)
        ABox->addItem(ColorSwatch(Named.Color), QString::fromLatin1(Named.Name), Named.Color);
    // Has to stay the last entry: SelectColor takes count() - 1 as its place and inserts new
    // colours in front of it.
    ABox->addItem(QStringLiteral("Custom..."), CustomColorData);
}

// Selects AColor by value and adds an entry when the list lacks it, so the box must have been
// filled by FillColorBox. RgbColor(128, 0, 128) matches "Purple" at index 5. RgbColor(18, 52, 86)
// matches nothing in a fresh box of 21 entries, so "#123456" goes in at index 20 and "Custom..."
// moves to 21. Asking for that colour again finds the added entry instead of inserting a
// duplicate.
void TSettingsForm::SelectColor(QComboBox *ABox, TColor AColor)
{
    const TColor Color = ColorToRGB(AColor);
    for (int I = 0; I < ABox->count(); ++I)
        if (ABox->itemData(I).toInt() == Color && Color != CustomColorData) {
            ABox->setCurrentIndex(I);
            return;
        }
    // A colour of its own: an entry just before "Custom...", named by its value as #RRGGBB.
    const QString Name = ToQColor(Color).name(QColor::HexRgb).toUpper();
    const int At = ABox->count() - 1;
    ABox->insertItem(At, ColorSwatch(Color), Name, Color);
    ABox->setCurrentIndex(At);
}

// Falls back to black both for a box without a current entry and while "Custom..." is current, so
// the marker value never reaches the preview or the stored settings.
TColor TSettingsForm::SelectedColor(const QComboBox *ABox)
{
    const QVariant Data = ABox->currentData();
    return Data.isValid() && Data.toInt() != CustomColorData ? Data.toInt() : clBlack;
}

void TSettingsForm::BuildClassPage()
{
    tsClass = NewPage(pgcSettings, QStringLiteral("Classification"), QStringLiteral("tsClass"), pnlClass);
    TPageRows Rows(pnlClass);
    Rows.Section(QStringLiteral("Classification banner"));
    chkBanner = new TWrapCheckBox(QStringLiteral("Show a classification banner"), pnlClass);
    Rows.Whole(chkBanner);
    edtBanner = new QLineEdit(pnlClass);
    edtBanner->setMinimumWidth(200);
    Rows.Row(QStringLiteral("Text"), edtBanner);
    cbBannerBack = new QComboBox(pnlClass);
    cbBannerFore = new QComboBox(pnlClass);
    for (QComboBox *Box : {cbBannerBack, cbBannerFore}) {
        // Filled before the signals are connected, so adding the entries does not run the handlers
        // below while the preview label does not exist yet.
        FillColorBox(Box);
        Box->setMinimumWidth(160);
        // "Custom..." asks for the colour; cancelling keeps the previous one.
        connect(Box, &QComboBox::activated, this, [this, Box](int AIndex) {
            if (Box->itemData(AIndex).toInt() != CustomColorData)
                return;
            const QColor Chosen = QColorDialog::getColor(Qt::white, this);
            // Blocks the box while SelectColor changes its index, which keeps the
            // currentIndexChanged handler from running; the preview therefore needs its own call
            // afterwards.
            const QSignalBlocker Block(Box);
            SelectColor(Box, Chosen.isValid() ? RgbColor(Chosen.red(), Chosen.green(), Chosen.blue())
                                              : Box->property("LastColor").toInt());
            UpdateBannerPreview();
        });
        // Qt sends this signal before activated, so it also arrives when "Custom..." has just
        // become current. The test keeps that entry from replacing the remembered colour with the
        // black that SelectedColor gives for it.
        connect(Box, &QComboBox::currentIndexChanged, this, [this, Box] {
            if (Box->currentData().toInt() != CustomColorData)
                Box->setProperty("LastColor", SelectedColor(Box));
            UpdateBannerPreview();
        });
    }
    Rows.Row(QStringLiteral("Background colour"), cbBannerBack);
    Rows.Row(QStringLiteral("Text colour"), cbBannerFore);
    cbBannerPos = new QComboBox(pnlClass);
    cbBannerPos->addItems({QStringLiteral("Top"), QStringLiteral("Bottom"), QStringLiteral("Top and bottom")});
    Rows.Row(QStringLiteral("Position"), cbBannerPos);
    pnlBannerPreview = new QLabel(pnlClass);
    pnlBannerPreview->setObjectName(QStringLiteral("pnlBannerPreview"));
    pnlBannerPreview->setAlignment(Qt::AlignCenter);
    // Without this the label would not paint the Window colour that UpdateBannerPreview puts in
    // its palette.
    pnlBannerPreview->setAutoFillBackground(true);
    // Text with markup characters, such as "<b>", is shown as typed rather than interpreted as
    // rich text.
    pnlBannerPreview->setTextFormat(Qt::PlainText);
    pnlBannerPreview->setFixedHeight(22);
    pnlBannerPreview->setMinimumWidth(200);
    QFont Bold = pnlBannerPreview->font();
    Bold.setBold(true);
    pnlBannerPreview->setFont(Bold);
    ClearStyleElements(pnlBannerPreview);
    Rows.Whole(pnlBannerPreview);
    lblBannerLock = NewLabel(pnlClass, QStringLiteral("Set by your administrator"), 2);
    Rows.Whole(lblBannerLock);
    Rows.Note(QStringLiteral(
        "Fill in your organisation's own official marking. It is shown across the main window, also over the map and the "
        "lock screen."));
    Rows.Section(QStringLiteral("Alarm and FLASH messages"));
    chkAlarmSend = new TWrapCheckBox(QStringLiteral("Allow sending Alarm and FLASH messages"), pnlClass);
    Rows.Whole(chkAlarmSend);
    Rows.Finish();
    connect(chkBanner, &QCheckBox::toggled, this, [this] { UpdateBannerPreview(); });
    connect(edtBanner, &QLineEdit::textChanged, this, [this] { UpdateBannerPreview(); });
    // Comes last because it sets controls from both sections of the page, the lock label and the
    // Alarm box included.
    LoadBannerPage();
}

// Reads the banner and the Alarm permission afresh and overwrites what the controls show, so
// unsaved edits on this page are lost.
void TSettingsForm::LoadBannerPage()
{
    const TBannerSettings S = LoadBannerSettings();
    FBannerLocked = S.Locked;
    chkBanner->setChecked(S.Enabled);
    edtBanner->setText(S.Text);
    SelectColor(cbBannerBack, S.Back);
    SelectColor(cbBannerFore, S.Fore);
    // The stored position is the index in the box: 0 top, 1 bottom, 2 both. A value outside that
    // range is pulled to the nearest end, so 7 shows as "Top and bottom".
    cbBannerPos->setCurrentIndex(qBound(0, S.Position, 2));
    lblBannerLock->setVisible(FBannerLocked);
    // The Alarm box is not in this list: a policy that locks the banner leaves that permission to
    // the operator.
    for (QWidget *Control : std::initializer_list<QWidget *>{chkBanner, edtBanner, cbBannerBack, cbBannerFore, cbBannerPos})
        Control->setEnabled(!FBannerLocked);
    chkAlarmSend->setChecked(ReadAlarmSendAllowed());
    // The setters above signal only real changes, so this call makes the preview right even when
    // the loaded values equal those already shown.
    UpdateBannerPreview();
}

void TSettingsForm::UpdateBannerPreview()
{
    // The colour boxes are connected before the preview label is created in BuildClassPage, so a
    // signal in between must find nothing to do.
    if (!pnlBannerPreview)
        return;
    QPalette Pal = pnlBannerPreview->palette();
    Pal.setColor(QPalette::Window, ToQColor(SelectedColor(cbBannerBack)));
    Pal.setColor(QPalette::WindowText, ToQColor(SelectedColor(cbBannerFore)));
    pnlBannerPreview->setPalette(Pal);
    pnlBannerPreview->setText(edtBanner->text());
    pnlBannerPreview->setVisible(chkBanner->isChecked());
}

void TSettingsForm::SaveExtraChoices()
{
    // Written before the lock test, since the permission is stored even when the banner is fixed
    // by policy.
    WriteAlarmSendAllowed(chkAlarmSend->isChecked());
    if (FBannerLocked)
        return;  // a policy fixes the banner: nothing of it is the operator's to save
    TBannerSettings S;
    S.Enabled = chkBanner->isChecked();
    // Spaces at either end are dropped only here; the preview shows the text as typed.
    S.Text = edtBanner->text().trimmed();
    S.Back = SelectedColor(cbBannerBack);
    S.Fore = SelectedColor(cbBannerFore);
    // A box without a selection gives -1, which is stored as 0, the top position.
    S.Position = qMax(0, cbBannerPos->currentIndex());
    S.Locked = false;
    SaveBannerSettings(S);
}
