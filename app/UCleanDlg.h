#pragma once
// The Clean dialog: the parts a station can remove one at a time (UCleanUp), each with a tick
// box, what it holds now and a line of description; a question before anything goes and a short
// report afterwards. It knows nothing of the stores: it asks its owner for the counts (OnFacts)
// and hands it the chosen parts (OnExecute). Also deletes a station list file the operator
// exported. Main thread only; shown modally.

#include "app/UCleanUp.h"

#include <QDialog>
#include <QList>
#include <QStringList>

#include <functional>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

using TCleanFactsEvent = std::function<void(TCleanFacts &AFacts)>;
using TCleanExecuteEvent = std::function<void(TCleanTargets ATargets, QStringList &AReport)>;

// Smaller than 1 MiB and holds "<stations" (read as UTF-8, any case); false on any error.
bool LooksLikeStationList(const QString &AFileName);

class TCleanForm : public QDialog
{
public:
    TCleanForm(QWidget *AOwner, TCleanFactsEvent AOnFacts, TCleanExecuteEvent AOnExecute);

    QCheckBox *Check(TCleanTarget ATarget) const { return FChecks.at(ATarget); }
    QLabel *NameLabel(TCleanTarget ATarget) const { return FNames.at(ATarget); }
    QLabel *DescriptionLabel(TCleanTarget ATarget) const { return FDescriptions.at(ATarget); }
    QPushButton *CleanButton() const { return FBtnClean; }
    QPlainTextEdit *Report() const { return FReport; }
    const TCleanFacts &Facts() const { return FFacts; }

    // Counts everything again and shows it.
    void ReadFacts();
    void SelectAll();
    void SelectNone();
    // The Clean button: asks, removes the ticked parts, shows the report, counts again.
    void CleanClick();
    // After a file was chosen for "Delete a saved list file...": asks and deletes it.
    void DeleteListFile(const QString &AFileName);

    // Draws the header (bin, title and subtitle) on APainter for a header AW x AH pixels.
    void PaintHeader(QPainter &APainter, int AW, int AH) const;

protected:
    void reject() override;  // Esc, Close and the title bar's button

private:
    void AddRow(TCleanTarget ATarget, int &AY);
    void AddSection(const QString &ACaption, int &AY);
    void UpdateCleanButton();
    void ChooseListFile();
    TCleanTargets Chosen() const;

    TCleanFacts FFacts;
    TCleanFactsEvent FOnFacts;
    TCleanExecuteEvent FOnExecute;
    QList<QCheckBox *> FChecks;
    QList<QLabel *> FNames;
    QList<QLabel *> FDescriptions;
    QPushButton *FBtnClean = nullptr;
    QPlainTextEdit *FReport = nullptr;
    int FFileCount = 0;
    qint64 FFileBytes = 0;
    qint64 FLogBytes = 0;
};
