#pragma once
// The modal "New direction finding task" dialog of the DF panel: frequency, bandwidth, mode and
// an optional name, refused with a warning that says what is accepted and shown again with the
// operator's entries until they are valid or the dialog is cancelled. Main thread only.

#include "df/UDfTypes.h"

#include <QDialog>
#include <QString>

class QComboBox;
class QLineEdit;
class TMapForm;

// A bandwidth text in Hertz: blanks ignored, "," as ".", a unit "MHz", "kHz" or "Hz" in any case
// (none: kHz); 10 Hz to 100 MHz. False (AHz 0) for anything else.
bool ParseBandwidth(const QString &AText, qint64 &AHz);

// What a valid dialog hands over.
struct TDfNewTaskEntries
{
    QString Name;  // trimmed, may be empty
    qint64 CentreHz = 0;
    qint64 BandwidthHz = 0;
    TDfDemod Demod = ddFM;
};

class TDfTaskDlg : public QDialog
{
public:
    // Laid out at the density and in the font of ATab, centred on its window.
    explicit TDfTaskDlg(TMapForm *ATab);

    // Shown modally until cancelled (false) or valid (true, AEntries filled).
    bool Run(TDfNewTaskEntries &AEntries);

    QLineEdit *edtFreq = nullptr, *edtBandwidth = nullptr, *edtName = nullptr;
    QComboBox *cmbMode = nullptr;
};

// The dialog of ATab, run; false when cancelled.
bool RunNewDfTaskDialog(TMapForm *ATab, TDfNewTaskEntries &AEntries);
