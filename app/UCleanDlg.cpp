/*
 * Lets the user tick stored parts and preferences of this station and have them removed. The owner
 * does the real work through two callbacks: FOnFacts reports what exists, which sets each row's
 * caption and whether it can be ticked, and FOnExecute removes the chosen set and fills a report.
 * After each run the facts are read again, so the rows show what is left. The one thing deleted
 * here directly is a list file the user picks. The constructor lays everything out in unscaled
 * units and scales the finished form once.
 */
#include "app/UCleanDlg.h"

#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "net/UChatCore.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <exception>

namespace {
constexpr int ClientWidth = 640;
constexpr qint64 ListFileLimit = 1048576;

// The order of the rows: the stored parts, then the preferences.
const TCleanTarget StoredRows[] = {ctGroups, ctChats, ctContacts, ctFiles, ctLog, ctStations, ctTasks};
// Each target needs a row in one of these two lists: one left out would keep null entries in
// FChecks and FNames, which ReadFacts uses for every target.
const TCleanTarget PreferenceRows[] = {ctAppearance, ctSettings, ctIdentity};

// A name label: a click on it ticks or unticks its row's box.
class TRowLabel : public QLabel
{
public:
    TRowLabel(QWidget *AParent, QCheckBox *ABox) : QLabel(AParent), FBox(ABox) {}

protected:
    void mouseReleaseEvent(QMouseEvent *AEvent) override
    {
        // click() rather than setChecked(), because it also emits clicked, which updates the Clean
        // button.
        if (AEvent->button() == Qt::LeftButton && FBox->isEnabled())
            FBox->click();
        QLabel::mouseReleaseEvent(AEvent);
    }

private:
    QCheckBox *FBox;
};

// A small muted line of text, 8 points, cut with an ellipsis once the form has its final size.
QLabel *NoteLabel(QWidget *AParent, const QString &AText, const QRect &ABox)
{
    auto *Label = new QLabel(AParent);
    Label->setGeometry(ABox);
    Label->setFont(DialogFont(11, false));
    // The label stays empty for now: the whole text waits in this property until the constructor
    // has scaled the form and knows the width to cut it to.
    Label->setProperty("FullText", AText);
    SetPaletteColor(Label, QPalette::WindowText, DialogMutedColor());
    return Label;
}

// Restores the cursor in its destructor, so an exception cannot leave the wait cursor on. Qt
// stacks override cursors, so each one set must be taken off once.
class TWaitCursor
{
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};
}  // namespace

bool LooksLikeStationList(const QString &AFileName)
{
    QFile File(AFileName);
    // A file of 1 MiB or more is not read at all and counts as no station list, as does one that
    // cannot be opened.
    if (File.size() >= ListFileLimit || !File.open(QIODevice::ReadOnly))
        return false;
    // A plain search for the tag in any letter case, not an XML parse.
    return QString::fromUtf8(File.read(ListFileLimit)).toLower().contains("<stations");
}

TCleanForm::TCleanForm(QWidget *AOwner, TCleanFactsEvent AOnFacts, TCleanExecuteEvent AOnExecute)
    : QDialog(AOwner), FOnFacts(std::move(AOnFacts)), FOnExecute(std::move(AOnExecute))
{
    SetDialogFont(this);
    setWindowTitle("Clean");
    setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
    SetPaletteColor(this, QPalette::Window, DialogBackColor());
    SetPaletteColor(this, QPalette::WindowText, DialogTextColor());
    ClearStyleElements(this);

    auto *Header = new TPaintBox(this, [this](QPainter &APainter, int AW, int AH) { PaintHeader(APainter, AW, AH); });
    Header->setGeometry(0, 0, ClientWidth, 84);

    // Filled with nulls first, so that AddRow can store each row under its target's number
    // although the rows are added in display order.
    for (int T = 0; T < CleanTargetCount; ++T) {
        FChecks << nullptr;
        FNames << nullptr;
        FDescriptions << nullptr;
    }
    // Y is the top of the next item, and AddSection and AddRow move it on by 20 and 38. The seven
    // stored rows end at 94 + 20 + 7 * 38 = 380.
    int Y = 94;
    AddSection("Chats, files and the network list", Y);
    for (TCleanTarget Target : StoredRows)
        AddRow(Target, Y);
    Y += 8;
    AddSection("Preferences held for this computer", Y);
    for (TCleanTarget Target : PreferenceRows)
        AddRow(Target, Y);

    Y += 10;
    auto *DeleteList = new QPushButton("Delete a saved list file...", this);
    DeleteList->setGeometry(16, Y, 186, 25);
    connect(DeleteList, &QPushButton::clicked, this, &TCleanForm::ChooseListFile);
    NoteLabel(this, "A station list XML you exported. You choose the file.",
              QRect(212, Y + 5, ClientWidth - 228, 15));

    Y += 34;
    FReport = new QPlainTextEdit(this);
    FReport->setObjectName("FReport");
    FReport->setGeometry(16, Y, ClientWidth - 32, 76);
    FReport->setReadOnly(true);
    FReport->setFocusPolicy(Qt::ClickFocus);  // no tab stop
    FReport->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    FReport->setFont(CodeFont(12));  // 9 points
    SetPaletteColor(FReport, QPalette::Base, DialogBackColor());
    SetPaletteColor(FReport, QPalette::Text, DialogTextColor());
    FReport->setPlainText("Tick what should go, then press Clean.");

    Y += 86;
    // A caption wider than its button in the font and look at hand widens it.
    auto AddButton = [this, Y](const QString &ACaption, int ALeft, int AWidth) {
        auto *Button = new QPushButton(ACaption, this);
        Button->setGeometry(ALeft, Y, std::max(AWidth, Button->sizeHint().width()), 28);
        Button->setAutoDefault(false);
        return Button;
    };
    QPushButton *All = AddButton("Select all", 16, 86);
    connect(All, &QPushButton::clicked, this, &TCleanForm::SelectAll);
    // right() is the last pixel inside the button: at its normal width "Select all" ends at 16 +
    // 86 - 1 = 101, and 101 + 9 = 110 leaves a gap of 8. A wider "Select all" pushes this button
    // along.
    connect(AddButton("Select none", std::max(110, All->geometry().right() + 9), 86), &QPushButton::clicked, this,
            &TCleanForm::SelectNone);
    FBtnClean = AddButton("Clean", ClientWidth - 214, 100);
    FBtnClean->setEnabled(false);
    connect(FBtnClean, &QPushButton::clicked, this, &TCleanForm::CleanClick);
    QPushButton *Close = AddButton("Close", ClientWidth - 106, 90);
    connect(Close, &QPushButton::clicked, this, &TCleanForm::reject);

    // With seven and three rows Y is 652 here, which makes the form 696 high before scaling.
    setFixedSize(ClientWidth, Y + 44);
    // Must come after the rows and FBtnClean are made, since it uses them all.
    ReadFacts();
    ScaleToMainFormPpi(this);
    // Cut only now, because scaling changes both font and width. Labels without the property, such
    // as the row names, are left alone.
    for (QLabel *Label : findChildren<QLabel *>())
        if (const QString Full = Label->property("FullText").toString(); !Full.isEmpty())
            Label->setText(QFontMetrics(Label->font()).elidedText(Full, Qt::ElideRight, Label->width()));
}

void TCleanForm::reject()
{
    // Esc and the window's close button arrive here too, so each way of closing the dialog gives
    // mrCancel.
    done(mrCancel);
}

void TCleanForm::AddSection(const QString &ACaption, int &AY)
{
    auto *Label = new QLabel(ACaption, this);
    QFont Bold = font();
    Bold.setBold(true);
    Label->setFont(Bold);
    SetPaletteColor(Label, QPalette::WindowText, DialogAccentColor());
    Label->adjustSize();
    Label->move(16, AY);
    AY += 20;
}

void TCleanForm::AddRow(TCleanTarget ATarget, int &AY)
{
    auto *Box = new QCheckBox(this);
    Box->setGeometry(16, AY, 17, 17);
    SetPaletteColor(Box, QPalette::Window, DialogBackColor());
    // clicked is not emitted when code calls setChecked, so SelectAll, SelectNone and ReadFacts
    // call UpdateCleanButton themselves.
    connect(Box, &QCheckBox::clicked, this, &TCleanForm::UpdateCleanButton);
    auto *Name = new TRowLabel(this, Box);
    Name->move(35, AY + 1);
    const TColor Warn = DialogIsDark() ? DialogTextColor() : RgbColor(208, 48, 48);
    QLabel *Description = NoteLabel(this, CleanTargetDescription(ATarget), QRect(35, AY + 17, ClientWidth - 51, 15));
    if (ATarget == ctIdentity)
        SetPaletteColor(Description, QPalette::WindowText, Warn);
    FChecks[ATarget] = Box;
    FNames[ATarget] = Name;
    FDescriptions[ATarget] = Description;
    AY += 38;
}

void TCleanForm::ReadFacts()
{
    // Starts from a fresh record, so a fact the owner does not set falls back to its default
    // instead of keeping the last reading.
    FFacts = TCleanFacts();
    if (FOnFacts)
        FOnFacts(FFacts);
    // The count must be known before the loop, which uses it for both the caption and the enabled
    // state.
    CountDownloadFiles(FFacts.DownloadDir, FFileCount, FFileBytes);
    FLogBytes = FFacts.LogBytes;
    for (int T = 0; T < CleanTargetCount; ++T) {
        const auto Target = TCleanTarget(T);
        const QString Fact = CleanFactText(Target, FFacts, FFileCount, FFileBytes);
        const bool Enabled = CleanTargetEnabled(Target, FFacts, FFileCount);
        QLabel *Name = FNames.at(T);
        Name->setText(Fact.isEmpty() ? CleanTargetName(Target) : CleanTargetName(Target) + "   -   " + Fact);
        Name->adjustSize();
        SetPaletteColor(Name, QPalette::WindowText, Enabled ? DialogTextColor() : DialogMutedColor());
        FChecks.at(T)->setEnabled(Enabled);
        // A part that can no longer be cleaned loses its tick, so it does not come back ticked if
        // a later reading enables it.
        if (!Enabled)
            FChecks.at(T)->setChecked(false);
    }
    UpdateCleanButton();
}

TCleanTargets TCleanForm::Chosen() const
{
    TCleanTargets Targets = 0;
    // Each ticked row adds its bit: with only chats and log ticked the result is CleanBit(ctChats)
    // | CleanBit(ctLog), and with nothing ticked it is 0.
    for (int T = 0; T < CleanTargetCount; ++T)
        if (FChecks.at(T)->isEnabled() && FChecks.at(T)->isChecked())
            Targets |= CleanBit(TCleanTarget(T));
    return Targets;
}

void TCleanForm::UpdateCleanButton()
{
    FBtnClean->setEnabled(Chosen() != 0);
}

void TCleanForm::SelectAll()
{
    for (QCheckBox *Box : std::as_const(FChecks))
        if (Box->isEnabled())
            Box->setChecked(true);
    UpdateCleanButton();
}

void TCleanForm::SelectNone()
{
    for (QCheckBox *Box : std::as_const(FChecks))
        Box->setChecked(false);
    UpdateCleanButton();
}

void TCleanForm::CleanClick()
{
    // Taken once, so the set named in the question is exactly the set handed to FOnExecute.
    const TCleanTargets Targets = Chosen();
    if (Targets == 0 || !FOnExecute)
        return;
    if (!AskYesNo(CleanQuestion(Targets), amkWarning))
        return;
    QStringList Report;
    {
        TWaitCursor Wait;
        try {
            FOnExecute(Targets, Report);
        } catch (...) {
            // Report lives outside the try block, so lines added before the failure are still
            // shown, with the reason after them.
            Report << "Clean: stopped - " + ExceptionText(std::current_exception());
        }
    }
    if (Report.isEmpty())
        Report << "Nothing was removed.";
    FReport->setPlainText(Report.join('\n'));
    // Done after a failure as well, since some parts may already be gone. The ticks are cleared so
    // that a second press cannot repeat the run unnoticed.
    SelectNone();
    ReadFacts();
}

void TCleanForm::ChooseListFile()
{
    QFileDialog Dialog(this, "Choose a saved station list to delete");
    Dialog.setNameFilters({"Station list (*.xml)", "All files (*)"});
    Dialog.setDefaultSuffix("xml");
    Dialog.setFileMode(QFileDialog::ExistingFile);
    if (Dialog.exec() == QDialog::Accepted && !Dialog.selectedFiles().isEmpty())
        DeleteListFile(Dialog.selectedFiles().constFirst());
}

void TCleanForm::DeleteListFile(const QString &AFileName)
{
    QString Question = "Delete this file?\r\n\r\n" + AFileName;
    // The check only adds a warning to the question; the user may still delete a file of another
    // kind.
    if (!LooksLikeStationList(AFileName))
        Question += "\r\n\r\nIt does not look like a Kelvor station list.";
    if (!AskYesNo(Question, amkWarning))
        return;
    QFile File(AFileName);
    // Appended, so the report of an earlier clean stays readable above it, whereas CleanClick
    // replaces the whole text.
    if (File.remove())
        FReport->appendPlainText("Deleted " + AFileName);
    else
        FReport->appendPlainText("Could not delete " + AFileName + "\n" + File.errorString());
}

// Draws a bin, the title and a subtitle around the middle of the header. The offsets go through S
// because painted shapes are not child widgets with a geometry of their own. Unscaled, with a
// height of 84, Cy is 42, so the handle lies at 26, the lid at 31 and the bottom of the bin at 60.
void TCleanForm::PaintHeader(QPainter &APainter, int AW, int AH) const
{
    const int PPI = FormCurrentPPI(this);
    auto S = [PPI](int AN) { return UiScale(AN, PPI); };
    APainter.fillRect(0, 0, AW, AH, ToQColor(DialogBackColor()));
    const int Cx = S(40), Cy = AH / 2;
    const QColor Accent = ToQColor(DialogAccentColor());
    APainter.save();
    APainter.setRenderHint(QPainter::Antialiasing, true);
    APainter.setPen(QPen(Accent, S(2), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    APainter.drawLine(Cx - S(6), Cy - S(16), Cx + S(6), Cy - S(16));   // handle
    APainter.drawLine(Cx - S(16), Cy - S(11), Cx + S(16), Cy - S(11)); // lid
    APainter.drawPolyline(QPolygon({QPoint(Cx - S(13), Cy - S(6)), QPoint(Cx - S(10), Cy + S(18)),
                                    QPoint(Cx + S(10), Cy + S(18)), QPoint(Cx + S(13), Cy - S(6))}));
    APainter.restore();
    APainter.setPen(QPen(Accent, S(1)));  // thin ribs stay sharp
    for (int K : {-6, 0, 6})
        APainter.drawLine(Cx + S(K), Cy - S(2), Cx + S(K), Cy + S(13));

    APainter.setFont(DialogFont(S(17), true));
    APainter.setPen(ToQColor(DialogTextColor()));
    // The title's box is 24 high from Cy - 22 and so ends at Cy + 2, where the subtitle's box
    // begins; a change to one needs the other moved.
    APainter.drawText(QRect(S(74), Cy - S(22), AW, S(24)), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, "Clean");
    APainter.setFont(DialogFont(S(12), false));
    APainter.setPen(ToQColor(DialogMutedColor()));
    APainter.drawText(QRect(S(74), Cy + S(2), AW, S(18)), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      "Remove what this station has stored, one part at a time");
}
