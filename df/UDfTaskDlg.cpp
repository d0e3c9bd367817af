// The new direction finding task dialog and its bandwidth reading.

#include "df/UDfTaskDlg.h"

#include "map/UMapDlg.h"
#include "net/UChatTypes.h"
#include "ui/UDialogKit.h"
#include "ui/UMenuMnemonics.h"
#include "ui/UMsgDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>

#include <algorithm>
#include <cmath>

// Works backwards from the unit: blanks go first, so "12,5 kHz" becomes "12.5khz", the ending sets
// the factor and is cut off, and 12.5 times 1000 gives 12500. AHz is set to 0 at the start and
// only changed on success.
bool ParseBandwidth(const QString &AText, qint64 &AHz)
{
    AHz = 0;
    QString Text = AText.trimmed();
    Text.remove(QLatin1Char(' '));
    Text.remove(QLatin1Char('\t'));
    Text = Text.toLower().replace(QLatin1Char(','), QLatin1Char('.'));
    double Mul = 1000;  // a bare number is kHz
    // "mhz" and "khz" are tested before "hz" because both end in it. With "hz" first, "12.5khz"
    // would leave "12.5k", which is no number, and be refused.
    if (Text.endsWith(QLatin1String("mhz"))) {
        Mul = 1e6;
        Text.chop(3);
    } else if (Text.endsWith(QLatin1String("khz"))) {
        Mul = 1e3;
        Text.chop(3);
    } else if (Text.endsWith(QLatin1String("hz"))) {
        Mul = 1;
        Text.chop(2);
    }
    // A unit without a number, such as "kHz", leaves nothing here.
    if (Text.isEmpty())
        return false;
    bool Ok = false;
    const double Value = QLocale::c().toDouble(Text, &Ok);  // a point, whatever the locale
    if (!Ok || !std::isfinite(Value))
        return false;
    const double Hz = Value * Mul;
    // Tested before rounding, so 9.9 Hz is refused although it would round to 10. A product that
    // overflows to infinity fails the upper bound, and llround gets only values that fit.
    if (!(Hz >= 10 && Hz <= 100000000))
        return false;
    AHz = qint64(std::llround(Hz));
    return true;
}

TDfTaskDlg::TDfTaskDlg(TMapForm *ATab) : QDialog(ATab)
{
    setWindowTitle(QStringLiteral("New direction finding task"));
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::MSWindowsFixedSizeDialogHint);
    // The dialog font at the tab's density: the hint's three lines fit its 48 pixels.
    setFont(DialogFont(ATab->Scaled(12), false));
    // Positions below are design pixels, turned into screen pixels by S only at the moment they
    // are used.
    auto S = [ATab](int APx) { return ATab->Scaled(APx); };
    // Wide enough that a window manager's title bar shows the whole title beside its buttons.
    const int M = 12, LabelW = 90, FieldW = 290;
    int Y = M;
    // Places one caption and field and moves Y down by 30 design pixels, 23 for the field and 7 as
    // a gap. The four rows start at 12, 42, 72 and 102, which leaves the hint at 132.
    auto Row = [&](const QString &ACaption, QWidget *AField) {
        QLabel *L = MakeDialogLabel(this, S(M), S(Y + 3), S(LabelW - 4), S(20), ACaption, false);
        L->setWordWrap(false);
        L->setBuddy(AField);
        AField->setGeometry(S(M + LabelW), S(Y), S(FieldW), S(23));
        Y += 30;
    };
    edtFreq = new QLineEdit(this);
    edtFreq->setPlaceholderText(QStringLiteral("e.g. 156.800 MHz"));
    Row(QStringLiteral("Frequency:"), edtFreq);
    edtBandwidth = new QLineEdit(QStringLiteral("12.5 kHz"), this);
    Row(QStringLiteral("Bandwidth:"), edtBandwidth);
    cmbMode = new QComboBox(this);
    // The items stand in the order of the enumerators, so an item's index is its ordinal. The
    // preselection below and the cast in Run both rest on this.
    for (TDfDemod D : {ddAM, ddFM, ddUSB, ddLSB, ddCW})
        cmbMode->addItem(DemodText(D));
    cmbMode->setCurrentIndex(int(ddFM));
    Row(QStringLiteral("Mode:"), cmbMode);
    edtName = new QLineEdit(this);
    edtName->setMaxLength(60);
    edtName->setPlaceholderText(QStringLiteral("optional, e.g. \"Repeater north\""));
    Row(QStringLiteral("Name:"), edtName);
    QLabel *Hint = MakeDialogLabel(this, S(M), S(Y), S(LabelW + FieldW), S(48),
                    QStringLiteral("The task goes to every direction finding station that is online now, and to "
                                   "the others as soon as they come online. Their bearings come back here and are "
                                   "combined into a fix."),
                    true);
    // Linux fonts run wider than the 48 pixels were made for: the hint takes the lines it needs.
    const int HintH = std::max(S(48), Hint->heightForWidth(S(LabelW + FieldW)));
    Hint->setFixedHeight(HintH);
    // Already in screen pixels, since HintH is measured: it must not go through S again.
    const int ButtonY = S(Y) + HintH + S(8);
    QPushButton *Cancel = MakeDialogButton(this, 0, 0, 0, QStringLiteral("Cancel"), mrCancel);
    Cancel->setGeometry(S(M + LabelW + FieldW - 88), ButtonY, S(88), S(26));
    // An auto-default button takes over Enter while it has the focus. With this off, Enter stays
    // with "Start task".
    Cancel->setAutoDefault(false);
    QPushButton *Start = MakeDialogButton(this, 0, 0, 0, QStringLiteral("Start task"), mrOk);
    // 96 is the width of 88 plus a gap of 8: Start begins at 208, Cancel at 304, and Cancel ends
    // at 392 with the fields.
    Start->setGeometry(S(M + LabelW + FieldW - 88 - 96), ButtonY, S(88), S(26));
    Start->setDefault(true);
    setFixedSize(S(2 * M + LabelW + FieldW), ButtonY + S(26 + M));
    AddWindowMnemonics(this);
    ApplyDialogPalette(this);
    AttachEscapeCloser(this);
    CenterOnOwnerWindow(this, ATab->window());
    edtFreq->setFocus();
}

// Each round of the loop shows the same dialog object again, which is why the entries survive a
// refusal. AEntries is written only after both numbers have passed, so a cancelled dialog leaves
// it untouched.
bool TDfTaskDlg::Run(TDfNewTaskEntries &AEntries)
{
    for (;;) {
        if (exec() != mrOk)
            return false;
        const QString FreqText = edtFreq->text().trimmed();
        qint64 Hz = 0;
        if (!ParseFrequency(FreqText, Hz)) {
            ShowWarning(QStringLiteral("\"") + FreqText + QStringLiteral("\" is not a frequency between ") +
                        FormatFrequency(DfFrequencyRange.LowHz) + QStringLiteral(" and ") +
                        FormatFrequency(DfFrequencyRange.HighHz) +
                        QStringLiteral(".\n\nA plain number is MHz, for example 156.800."));
            // Set before the next exec, so the dialog comes back with the cursor in the refused
            // field.
            edtFreq->setFocus();
            continue;
        }
        const QString BwText = edtBandwidth->text().trimmed();
        qint64 Bw = 0;
        if (!ParseBandwidth(BwText, Bw)) {
            ShowWarning(QStringLiteral("\"") + BwText +
                        QStringLiteral("\" is not a bandwidth between 10 Hz and 100 MHz.\n\nA plain number is kHz, "
                                       "for example 12.5."));
            edtBandwidth->setFocus();
            continue;
        }
        AEntries.Name = edtName->text().trimmed();
        AEntries.CentreHz = Hz;
        AEntries.BandwidthHz = Bw;
        // The index is -1 when nothing is selected; max turns that into 0, which is ddAM.
        AEntries.Demod = TDfDemod(std::max(0, cmbMode->currentIndex()));
        return true;
    }
}

bool RunNewDfTaskDialog(TMapForm *ATab, TDfNewTaskEntries &AEntries)
{
    // Lives on the stack although ATab is its parent: its destructor takes it off the parent's
    // list of children when this function returns.
    TDfTaskDlg Dlg(ATab);
    return Dlg.Run(AEntries);
}
