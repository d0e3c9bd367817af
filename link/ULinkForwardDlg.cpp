// The forwarding dialogs of the companion link and their small texts.

#include "link/ULinkForwardDlg.h"

#include "ui/UDialogKit.h"
#include "ui/UEmptyListHint.h"
#include "ui/UFormFit.h"
#include "ui/UMsgDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>

#include <cmath>

namespace {

// Built in code, laid out at 96 pixels per inch: the dialog font, a dialog border and the client
// size; EndDialog does the rest once the controls are placed.
void BeginDialog(QDialog *AForm, const QString &ACaption, int AWidth, int AHeight)
{
    AForm->setWindowTitle(ACaption);
    // Takes the "?" button off the title bar and asks for a border that cannot be dragged.
    AForm->setWindowFlags((AForm->windowFlags() & ~Qt::WindowContextHelpButtonHint) |
                          Qt::MSWindowsFixedSizeDialogHint);
    SetDialogFont(AForm);
    AForm->resize(AWidth, AHeight);
}

}  // namespace

// Call it last in a constructor, once the controls stand at their 96 ppi places and hold their
// texts: scaling and fitting work on what is there. The size is fixed only after both, and the
// centring comes last so that it sees the final size.
void EndLinkDialog(QDialog *AForm, QWidget *AOwner)
{
    ApplyDialogPalette(AForm);
    ScaleToMainFormPpi(AForm);
    // Desktop fonts run wider than the layout was measured for: the wrapped texts take the lines
    // they need before the size is fixed.
    FitFormToText(AForm);
    AForm->setFixedSize(AForm->size());
    AttachEscapeCloser(AForm);
    CenterOnOwnerWindow(AForm, AOwner);
}

namespace {


QListWidget *MakeList(QWidget *AOwner, int ALeft, int ATop, int AWidth, int AHeight)
{
    auto *List = new QListWidget(AOwner);
    List->setGeometry(ALeft, ATop, AWidth, AHeight);
    List->setSelectionMode(QAbstractItemView::SingleSelection);
    return List;
}

// The list's current row, counted as a selection only while its item is selected.
int SelectedRow(const QListWidget *AList)
{
    const int Row = AList->currentRow();
    // The range check comes before item(Row), which returns null for a row outside the list.
    if (Row < 0 || Row >= AList->count() || !AList->item(Row)->isSelected())
        return -1;
    return Row;
}

// An index out of range, -1 included, leaves the list with no current row and nothing selected. A
// valid one becomes both current and selected, which is what SelectedRow asks for.
void SelectRow(QListWidget *AList, int ARow)
{
    if (ARow < 0 || ARow >= AList->count()) {
        AList->setCurrentRow(-1);
        AList->clearSelection();
        return;
    }
    AList->setCurrentRow(ARow, QItemSelectionModel::ClearAndSelect);
}

}  // namespace

// A station without a name is shown by its Guid, so the entry never reads as a bare "Station: ".
QString LinkTargetItemText(const TLinkTarget &ATarget)
{
    if (ATarget.IsGroup)
        return QStringLiteral("Group: ") + ATarget.Group;
    return QStringLiteral("Station: ") + (ATarget.Name.isEmpty() ? ATarget.Guid : ATarget.Name);
}

// Zero or less means no limit and gives an empty text, which TryParseMhz reads back as 0. Six
// decimals reach down to 1 Hz, so a stored frequency survives being shown and parsed again.
QString HzToMhzText(qint64 AHz)
{
    if (AHz <= 0)
        return QString();
    // Six decimals at most, trailing zeros and a bare point dropped ("0.######").
    QString Text = QLocale::c().toString(double(AHz) / 1000000.0, 'f', 6);
    // 156800000 Hz goes from "156.800000" to "156.8". The stripping stops at the point, so 100 MHz
    // becomes "100." and then "100", not "1".
    while (Text.endsWith(QLatin1Char('0')))
        Text.chop(1);
    if (Text.endsWith(QLatin1Char('.')))
        Text.chop(1);
    return Text;
}

// Empty text is valid and means no limit: true with AHz 0. On failure AHz is 0 as well, so the
// caller must look at the result and not at the value.
bool TryParseMhz(const QString &AText, qint64 &AHz)
{
    AHz = 0;
    QString Text = AText;
    // Accepts a decimal comma whatever the system's locale: "156,8" is read as 156.8. A thousands
    // separator fails, since "1,234.5" turns into "1.234.5".
    Text.replace(QLatin1Char(','), QLatin1Char('.'));
    Text = Text.trimmed();
    if (Text.isEmpty())
        return true;
    bool Ok = false;
    const double Mhz = QLocale::c().toDouble(Text, &Ok);
    // The upper limit of 1000000 MHz is 10^12 Hz, far inside qint64, so the rounding below cannot
    // overflow. The finite test also turns away infinities and not-a-number.
    if (!Ok || !std::isfinite(Mhz) || Mhz < 0 || Mhz > 1000000)
        return false;
    // Rounds instead of truncating, because a decimal such as 156.8 has no exact double and the
    // product may fall just below the whole Hz. An entry under half a hertz becomes 0 and so
    // counts as empty.
    AHz = qint64(std::llround(Mhz * 1000000.0));
    return true;
}

QString LinkPreviewText(const QString &AText)
{
    QString Text = AText;
    // The pair goes first, so that a CR LF break becomes one space and not two.
    Text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    Text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    Text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // A text of 201 characters becomes 197 plus three dots, so the result never exceeds 200.
    if (Text.size() > 200)
        Text = Text.left(197) + QLatin1String("...");
    return Text;
}

// ---- Forward one text

TLinkForwardForm::TLinkForwardForm(QWidget *AOwner, const QString &APreview, const TLinkTargets &ATargets)
    : QDialog(AOwner)
{
    BeginDialog(this, QStringLiteral("Forward to"), 440, 404);
    MakeDialogLabel(this, 16, 12, 408, 19, QStringLiteral("Send this Sonvaro text, as a message from this station, to:"),
                    false);
    QLabel *Preview = MakeDialogLabel(this, 16, 34, 408, 34, LinkPreviewText(APreview), true);
    Preview->setObjectName(QStringLiteral("lblPreview"));
    FList = MakeList(this, 16, 74, 408, 200);
    FList->setObjectName(QStringLiteral("lstTargets"));
    // Rows follow the order of ATargets without gaps or sorting; ChooseLinkForwardTarget uses the
    // row as an index into the same list.
    for (const TLinkTarget &Target : ATargets)
        FList->addItem(LinkTargetItemText(Target));
    // A sole target is preselected. With several none is, so the operator has to pick one before
    // SendClick accepts.
    SelectRow(FList, ATargets.size() == 1 ? 0 : -1);
    connect(FList, &QListWidget::itemDoubleClicked, this, [this] { ListDblClick(); });
    MakeDialogLabel(this, 16, 284, 408, 19, QStringLiteral("A note in front of it (optional):"), false);
    FNote = MakeDialogEdit(this, 16, 304, 408, QString());
    FNote->setObjectName(QStringLiteral("edtNote"));
    FNote->setMaxLength(LinkNoteMaxLength);
    MakeDialogLabel(this, 16, 334, 408, 19,
                    QStringLiteral("The receivers see it with a \"[Sonvaro]\" prefix, so every Kelvor version shows it."),
                    true);
    FBtnSend = MakeDialogButton(this, 248, 364, 86, QStringLiteral("Send"), mrNone);
    FBtnSend->setDefault(true);
    // Send closes the dialog only through SendClick, which first checks that a target is selected.
    connect(FBtnSend, &QPushButton::clicked, this, [this] { SendClick(); });
    QPushButton *Cancel = MakeDialogButton(this, 338, 364, 86, QStringLiteral("Cancel"), mrCancel);
    Cancel->setAutoDefault(false);
    EndLinkDialog(this, AOwner);
}

void TLinkForwardForm::SendClick()
{
    if (SelectedRow(FList) < 0) {
        ShowWarning(QStringLiteral("Choose a group or a station first."));
        return;
    }
    done(mrOk);
}

// Without a selected row a double click does nothing, while the Send button shows the warning.
void TLinkForwardForm::ListDblClick()
{
    if (SelectedRow(FList) >= 0)
        SendClick();
}

// Clears both results first, so after false they hold an empty target and note and not the
// caller's old values. With no targets it returns false without showing a dialog.
bool ChooseLinkForwardTarget(QWidget *AOwner, const QString &APreview, const TLinkTargets &ATargets,
                             TLinkTarget &ATarget, QString &ANote)
{
    ATarget = TLinkTarget();
    ANote.clear();
    if (ATargets.isEmpty())
        return false;
    TLinkForwardForm Form(AOwner, APreview, ATargets);
    if (Form.exec() != mrOk)
        return false;
    // The form lives on the stack and still exists after exec, so its controls can be read here.
    // The row is checked again before it is used as an index.
    const int Row = SelectedRow(Form.FList);
    if (Row < 0 || Row >= ATargets.size())
        return false;
    ATarget = ATargets.at(Row);
    ANote = Form.FNote->text().trimmed();
    return true;
}

// ---- One rule

TLinkRuleForm::TLinkRuleForm(QWidget *AOwner, const TLinkRule &ARule, const TLinkTargets &ATargets, bool AIsNew)
    : QDialog(AOwner), FRule(ARule), FTargets(ATargets)
{
    BeginDialog(this, AIsNew ? QStringLiteral("New forwarding rule") : QStringLiteral("Forwarding rule"), 460, 372);
    MakeDialogLabel(this, 16, 12, 428, 19, QStringLiteral("Send the matching texts to:"), false);
    FCmbTarget = new QComboBox(this);
    FCmbTarget->setObjectName(QStringLiteral("cmbTarget"));
    FCmbTarget->setGeometry(16, 32, 428, 23);
    FCmbTarget->setEditable(false);
    for (const TLinkTarget &Target : FTargets)
        FCmbTarget->addItem(LinkTargetItemText(Target));
    int Selected = -1;
    // A new rule skips the search, since its target is still empty and would otherwise be added as
    // an unavailable entry.
    if (!AIsNew) {
        const QString Key = LinkTargetKey(FRule.Target);
        for (int I = 0; I < FTargets.size(); ++I)
            if (LinkTargetKey(FTargets.at(I)) == Key)
                Selected = I;  // the last of several
        if (Selected < 0) {
            // The group was left or the station is offline: the rule keeps its target.
            FTargets.append(FRule.Target);
            FCmbTarget->addItem(LinkTargetItemText(FRule.Target) + QStringLiteral("  (not available now)"));
            Selected = FTargets.size() - 1;
        }
    }
    if (Selected < 0 && FCmbTarget->count() == 1)
        Selected = 0;
    // With several targets the operator picks one; the box says so instead of standing blank.
    FCmbTarget->setPlaceholderText(QStringLiteral("Choose a group or a station"));
    // Set in every case, also to -1: QComboBox makes the first item added to an empty box current
    // by itself, which would look like a choice.
    FCmbTarget->setCurrentIndex(Selected);

    MakeDialogLabel(this, 16, 66, 428, 19, QStringLiteral("Which texts:"), false);
    FKinds = MakeList(this, 16, 86, 428, 60);
    FKinds->setObjectName(QStringLiteral("lstKinds"));
    // The order of these rows must match Bits in OkClick, which turns row numbers back into kinds.
    const struct {
        const char *Caption;
        TLinkRuleKind Kind;
    } Kinds[] = {{"Speech to text (transcripts)", lrkTranscript}, {"Findings", lrkFinding}, {"Other texts", lrkText}};
    for (const auto &K : Kinds) {
        auto *Item = new QListWidgetItem(QString::fromLatin1(K.Caption), FKinds);
        Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
        Item->setCheckState((FRule.Kinds & K.Kind) ? Qt::Checked : Qt::Unchecked);
    }

    MakeDialogLabel(this, 16, 158, 428, 19, QStringLiteral("Frequency in MHz (both empty: any frequency):"), false);
    MakeDialogLabel(this, 16, 182, 38, 19, QStringLiteral("From"), false);
    FEdtFrom = MakeDialogEdit(this, 56, 178, 120, HzToMhzText(FRule.FromHz));
    FEdtFrom->setObjectName(QStringLiteral("edtFrom"));
    MakeDialogLabel(this, 190, 182, 24, 19, QStringLiteral("to"), false);
    FEdtTo = MakeDialogEdit(this, 216, 178, 120, HzToMhzText(FRule.ToHz));
    FEdtTo->setObjectName(QStringLiteral("edtTo"));
    MakeDialogLabel(this, 16, 214, 428, 19, QStringLiteral("Only texts containing (empty: any text):"), false);
    // Cut before it goes into the box, so the text starts out within the limit set below for
    // typing.
    FEdtText = MakeDialogEdit(this, 16, 234, 428, FRule.Filter.left(LinkFilterMaxLength));
    FEdtText->setObjectName(QStringLiteral("edtText"));
    FEdtText->setMaxLength(LinkFilterMaxLength);
    MakeDialogLabel(this, 16, 266, 428, 48,
                    QStringLiteral("Not case-sensitive. A text without a frequency never matches a rule with a "
                                   "frequency. Positions and DF suggestions are never forwarded. At most 30 texts a "
                                   "minute go to one target."),
                    true);
    QPushButton *Ok = MakeDialogButton(this, 264, 328, 86, QStringLiteral("OK"), mrNone);
    Ok->setDefault(true);
    connect(Ok, &QPushButton::clicked, this, [this] { OkClick(); });
    QPushButton *Cancel = MakeDialogButton(this, 358, 328, 86, QStringLiteral("Cancel"), mrCancel);
    Cancel->setAutoDefault(false);
    EndLinkDialog(this, AOwner);
}

// Checks everything before it writes to FRule. A failed check shows its warning and returns with
// the dialog open, the entries kept and the rule as it was.
void TLinkRuleForm::OkClick()
{
    const int Target = FCmbTarget->currentIndex();
    if (Target < 0 || Target >= FTargets.size()) {
        ShowWarning(QStringLiteral("Choose where the texts go."));
        return;
    }
    TLinkRuleKinds Kinds = 0;
    const TLinkRuleKind Bits[] = {lrkTranscript, lrkFinding, lrkText};
    for (int I = 0; I < FKinds->count() && I < 3; ++I)
        if (FKinds->item(I)->checkState() == Qt::Checked)
            Kinds |= Bits[I];
    if (Kinds == 0) {
        ShowWarning(QStringLiteral("Tick at least one kind of text."));
        return;
    }
    qint64 From = 0, To = 0;
    if (!TryParseMhz(FEdtFrom->text(), From)) {
        ShowWarning(QStringLiteral("\"From\" is not a frequency. Type MHz, such as 156.8, or leave it empty."));
        return;
    }
    if (!TryParseMhz(FEdtTo->text(), To)) {
        ShowWarning(QStringLiteral("\"To\" is not a frequency. Type MHz, such as 157.2, or leave it empty."));
        return;
    }
    // Turns a reversed range round: 157.2 to 156.8 is stored as 156.8 to 157.2. Both ends must be
    // set, because an empty "To" is 0 and thus below any "From"; swapping then would make a lower
    // limit an upper one.
    if (From > 0 && To > 0 && To < From)
        std::swap(From, To);
    FRule.Kinds = Kinds;
    FRule.FromHz = From;
    FRule.ToHz = To;
    // A filter of blanks only becomes empty, which stands for any text.
    FRule.Filter = FEdtText->text().trimmed();
    // Enabled is not touched here: it keeps the value the rule came in with.
    FRule.Target = FTargets.at(Target);
    done(mrOk);
}

// ARule is written only after OK; on Cancel the caller's rule stays as it was.
bool EditLinkRule(QWidget *AOwner, TLinkRule &ARule, const TLinkTargets &ATargets, bool AIsNew)
{
    TLinkRuleForm Form(AOwner, ARule, ATargets, AIsNew);
    if (Form.exec() != mrOk)
        return false;
    ARule = Form.Rule();
    return true;
}

// ---- The rule list

TLinkRulesForm::TLinkRulesForm(QWidget *AOwner, const TLinkRules &ARules, const TLinkTargets &ATargets)
    : QDialog(AOwner), FRules(ARules), FTargets(ATargets)
{
    // The form works on its own copy of the rules, FRules. Adding, editing, deleting and ticking
    // change that copy alone, and EditLinkRules hands it back on OK, so Cancel drops all of it
    // together.
    BeginDialog(this, QStringLiteral("Sonvaro forwarding rules"), 600, 384);
    MakeDialogLabel(this, 16, 12, 568, 48,
                    QStringLiteral("Each text from Sonvaro that matches a ticked rule is also sent to that rule's "
                                   "group or station, as a normal message from this station. A text matching several "
                                   "rules goes to each target once. At most %1 rules.")
                        .arg(LinkRulesMax),
                    false);
    FList = MakeList(this, 16, 66, 460, 260);
    FList->setObjectName(QStringLiteral("lstRules"));
    // A rule reads to its end, where its target stands: long rules wrap instead of scrolling.
    FList->setWordWrap(true);
    FList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FList->setResizeMode(QListView::Adjust);
    FEmptyHint = new TEmptyListHint(FList, QStringLiteral("No rules yet: texts from Sonvaro stay in Kelvor. Add... makes "
                                                          "a rule that sends the texts you choose to a group or a station."));
    FEmptyHint->setObjectName(QStringLiteral("lblNoRules"));
    connect(FList, &QListWidget::itemClicked, this, [this] { UpdateButtons(); });
    connect(FList, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    // The signal also comes when code changes an item, so FillList holds it off with FFilling.
    // Without that, setting the flags of a new, still unticked item would run ListClickCheck,
    // which would write Enabled = false into the rule before its tick is set.
    connect(FList, &QListWidget::itemChanged, this, [this] {
        if (!FFilling)
            ListClickCheck();
    });
    connect(FList, &QListWidget::itemDoubleClicked, this, [this] {
        if (SelectedRow(FList) >= 0)
            EditClick();
    });
    FBtnAdd = MakeDialogButton(this, 488, 66, 96, QStringLiteral("Add..."), mrNone);
    FBtnEdit = MakeDialogButton(this, 488, 100, 96, QStringLiteral("Edit..."), mrNone);
    FBtnDelete = MakeDialogButton(this, 488, 134, 96, QStringLiteral("Delete"), mrNone);
    // An auto-default button takes over Enter while it has the focus; with this off, Enter stays
    // with OK.
    for (QPushButton *B : {FBtnAdd, FBtnEdit, FBtnDelete})
        B->setAutoDefault(false);
    connect(FBtnAdd, &QPushButton::clicked, this, [this] { AddClick(); });
    connect(FBtnEdit, &QPushButton::clicked, this, [this] { EditClick(); });
    connect(FBtnDelete, &QPushButton::clicked, this, [this] { DeleteClick(); });
    MakeDialogLabel(this, 16, 334, 376, 44,
                    QStringLiteral("Positions and DF suggestions are never forwarded. At most %1 texts a minute go to "
                                   "one target; the rest of that minute stays in Kelvor.")
                        .arg(LinkForwardPerWindow),
                    true);
    QPushButton *Ok = MakeDialogButton(this, 404, 340, 86, QStringLiteral("OK"), mrOk);
    Ok->setDefault(true);
    QPushButton *Cancel = MakeDialogButton(this, 498, 340, 86, QStringLiteral("Cancel"), mrCancel);
    Cancel->setAutoDefault(false);
    // Needs the list and the three buttons to exist, because it ends in UpdateButtons, which also
    // sets their first state.
    FillList();
    EndLinkDialog(this, AOwner);
}

void TLinkRulesForm::FillList()
{
    // Read before the clear, which loses the selection.
    int Index = SelectedRow(FList);
    FFilling = true;
    FList->clear();
    for (const TLinkRule &Rule : FRules) {
        auto *Item = new QListWidgetItem(LinkRuleText(Rule), FList);
        Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
        Item->setCheckState(Rule.Enabled ? Qt::Checked : Qt::Unchecked);
    }
    FFilling = false;
    // After the last of three rules is deleted, index 2 is past the end and becomes 1. With no
    // rules left it becomes -1, and SelectRow then selects nothing.
    if (Index >= FList->count())
        Index = FList->count() - 1;
    SelectRow(FList, Index);
    UpdateButtons();
}

void TLinkRulesForm::UpdateButtons()
{
    FBtnAdd->setEnabled(FRules.size() < LinkRulesMax);
    const bool Selected = SelectedRow(FList) >= 0;
    FBtnEdit->setEnabled(Selected);
    FBtnDelete->setEnabled(Selected);
}

void TLinkRulesForm::ListClickCheck()
{
    for (int I = 0; I < FRules.size() && I < FList->count(); ++I)
        FRules[I].Enabled = FList->item(I)->checkState() == Qt::Checked;
}

void TLinkRulesForm::AddClick()
{
    // The same limit as in UpdateButtons, kept here too so that the list cannot grow past it if
    // the button's state lags behind.
    if (FRules.size() >= LinkRulesMax)
        return;
    if (FTargets.isEmpty()) {
        ShowInfo(QStringLiteral("There is nothing to forward to yet: this station is in no group, and no other "
                                "station is online."));
        return;
    }
    TLinkRule Rule;
    Rule.Enabled = true;
    Rule.Kinds = lrkTranscript | lrkFinding | lrkText;
    // Only a placeholder: the rule form does not look at the target of a new rule, and its OkClick
    // puts the chosen one in.
    Rule.Target = TLinkTarget{false, QString(), QString(), QString()};
    if (!EditLinkRule(this, Rule, FTargets, true))
        return;
    FRules.append(Rule);
    FillList();
    // FillList brings back the row selected before, so the new rule, which is last, is selected
    // afterwards.
    SelectRow(FList, FList->count() - 1);
    UpdateButtons();
}

void TLinkRulesForm::EditClick()
{
    const int Index = SelectedRow(FList);
    if (Index < 0 || Index >= FRules.size())
        return;
    // Edits a copy, so FRules changes only when the rule dialog ends with OK.
    TLinkRule Rule = FRules.at(Index);
    if (!EditLinkRule(this, Rule, FTargets, false))
        return;
    // The list is rebuilt because the row's text is made from the rule; FillList keeps the same
    // row selected.
    FRules[Index] = Rule;
    FillList();
}

void TLinkRulesForm::DeleteClick()
{
    const int Index = SelectedRow(FList);
    if (Index < 0 || Index >= FRules.size())
        return;
    // The question quotes the rule's text, so the operator sees which one goes. A refusal leaves
    // list and rules alone.
    if (!AskYesNo(QStringLiteral("Delete this forwarding rule?\r\n\r\n") + LinkRuleText(FRules.at(Index)),
                  amkQuestion))
        return;
    FRules.removeAt(Index);
    // The index stays, so the rule that followed the deleted one becomes selected, or the new last
    // one when there was none after it.
    FillList();
}

// ARules is replaced as a whole on OK, even when nothing was changed; false leaves it as it was.
bool EditLinkRules(QWidget *AOwner, TLinkRules &ARules, const TLinkTargets &ATargets)
{
    TLinkRulesForm Form(AOwner, ARules, ATargets);
    if (Form.exec() != mrOk)
        return false;
    ARules = Form.FRules;
    return true;
}
