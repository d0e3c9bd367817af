// The "Send to" audience dialog, the passphrase and name prompt, and the small text helpers of
// the Object Library tab.

#include "mapobjects/UObjLibraryDlg.h"

#include "ui/UMenuMnemonics.h"
#include "ui/UMsgDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

// ---- Text helpers

QString CountText(int ACount, const QString &ASingular, const QString &APlural)
{
    // Only 1 takes the singular, so zero reads "0 stations".
    return ACount == 1 ? "1 " + ASingular : QString::number(ACount) + " " + APlural;
}

QString CapitalizeFirst(const QString &AText)
{
    QString S = AText.trimmed();
    // Only the letters a to z are raised; a text that starts with an accented letter, a digit or a
    // sign is just trimmed.
    if (!S.isEmpty() && S.at(0) >= QChar('a') && S.at(0) <= QChar('z'))
        S[0] = S.at(0).toUpper();
    return S;
}

QString SafeFileName(const QString &AText)
{
    static const QString Bad = QStringLiteral("\\/:*?\"<>|");
    // " a/b. . " is trimmed to "a/b. .", becomes "a_b. .", and loses its full stops and the blank
    // between them to end as "a_b".
    QString S = AText.trimmed();
    for (QChar &C : S)
        if (C.unicode() < 32 || Bad.contains(C))
            C = QChar('_');
    // Trailing full stops go, also those that blanks separate (". . ." leaves nothing).
    while (S.endsWith(QChar('.'))) {
        S.chop(1);
        S = S.trimmed();
    }
    return S.isEmpty() ? QStringLiteral("mission") : S;
}

// Drops the rows in which name and value are both blank. A row with only one of them stays, names
// are trimmed, values keep their blanks, and the order is unchanged.
TObjFields CleanFields(const TObjFields &AFields)
{
    TObjFields Out;
    for (const TObjField &F : AFields) {
        if (F.Name.trimmed().isEmpty() && F.Value.trimmed().isEmpty())
            continue;
        Out.append({F.Name.trimmed(), F.Value});
    }
    return Out;
}

// Tells whether two items differ in anything that counts as an edit: blanks around name and
// category, the letter case of the symbol id and blank field rows do not count, while the order of
// the fields and blanks in their values do.
bool SameLibItem(const TLibItem &A, const TLibItem &B)
{
    if (A.Name.trimmed() != B.Name.trimmed() || A.Category.trimmed() != B.Category.trimmed() ||
        A.SymbolId.compare(B.SymbolId, Qt::CaseInsensitive) != 0 || A.Affiliation != B.Affiliation)
        return false;
    const TObjFields FA = CleanFields(A.Fields), FB = CleanFields(B.Fields);
    // Equal sizes are also what lets the loop below index both lists with one counter.
    if (FA.size() != FB.size())
        return false;
    for (qsizetype I = 0; I < FA.size(); ++I)
        if (FA.at(I).Name != FB.at(I).Name || FA.at(I).Value != FB.at(I).Value)
            return false;
    return true;
}

// ---- Common set-up of the two dialogs

namespace {

void DialogSetUp(QDialog *AForm, const QString &ACaption)
{
    SetDialogFont(AForm);
    AForm->setWindowTitle(ACaption);
    // This replaces the whole set of window flags, so the dialog has a title and a close button
    // but no minimise or maximise button. Changing the flags hides a visible window, so it belongs
    // before exec.
    AForm->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint);
    AForm->setModal(true);
    ClearStyleElements(AForm);
    AForm->setAutoFillBackground(true);
    SetPaletteColor(AForm, QPalette::Window, DialogBackColor());
}

void ColourControl(QWidget *AControl)
{
    ClearStyleElements(AControl);
    SetPaletteColor(AControl, QPalette::Base, DialogBackColor());
    SetPaletteColor(AControl, QPalette::Text, DialogTextColor());
}

QLabel *DialogLabel(QWidget *AParent, const QString &AText, const QRect &ABox, bool AWrap, TColor AColor)
{
    QLabel *L = PlainLabel(AText, AParent, ABox);
    ClearStyleElements(L);
    L->setAutoFillBackground(false);
    L->setWordWrap(AWrap);
    L->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetPaletteColor(L, QPalette::WindowText, AColor);
    return L;
}

// Both buttons end the dialog through done, and the callers compare the result of exec with mrOk,
// treating anything else as cancelled. The right edge, 334 + 90 = 424, lines up with the controls
// above, which span 16 to 424.
std::pair<QPushButton *, QPushButton *> OkCancel(QDialog *AForm, int ATop)
{
    auto *Ok = new QPushButton("OK", AForm);
    Ok->setObjectName("btnOk");
    Ok->setGeometry(236, ATop, 90, 28);
    Ok->setDefault(true);
    QObject::connect(Ok, &QPushButton::clicked, AForm, [AForm] { AForm->done(mrOk); });
    auto *Cancel = new QPushButton("Cancel", AForm);
    Cancel->setObjectName("btnCancel");
    Cancel->setGeometry(334, ATop, 90, 28);
    QObject::connect(Cancel, &QPushButton::clicked, AForm, [AForm] { AForm->done(mrCancel); });
    ClearStyleElements(Ok);
    ClearStyleElements(Cancel);
    return {Ok, Cancel};
}

}  // namespace

// ---- Audience dialog

TAudienceDlg::TAudienceDlg(QWidget *AOwner, const QString &ATitle, const QList<TObjAudienceOption> &AOptions,
                           const QList<TObjAudienceStation> &AStations)
    : QDialog(AOwner ? AOwner : AppMainForm()), FOptions(AOptions), FStations(AStations)
{
    DialogSetUp(this, "Send to");
    setFixedSize(440, 470);

    // The title names the list below it and takes the operator there by a letter; an "&" of the
    // caller's text (an object's name) stays a character.
    QString Title = ATitle;
    FLblTitle = DialogLabel(this, Title.replace(u'&', QStringLiteral("&&")), QRect(16, 12, 408, 34), true,
                            DialogTextColor());
    FLblTitle->setObjectName("lblTitle");

    FLst = new QListWidget(this);
    FLst->setObjectName("lstOptions");
    FLst->setGeometry(16, 52, 408, 150);
    ColourControl(FLst);
    for (const TObjAudienceOption &O : FOptions)
        FLst->addItem(O.Caption + "  -  " + CountText(int(O.Guids.size()), "station", "stations"));
    // This row, when there is one, has the index FOptions.size(), which is how it is recognised
    // later. With no options at all it is row 0.
    if (!FStations.isEmpty())
        FLst->addItem("Hand-picked stations");
    // The slot uses FLblPick and FClb, which are created further down, so no row may be made
    // current before they exist.
    connect(FLst, &QListWidget::currentRowChanged, this, [this] { ListClick(); });

    FLblPick = DialogLabel(this, "Stations (offline ones get it when they come online)", QRect(16, 212, 408, 17),
                           false, DialogMutedColor());
    FLblPick->adjustSize();

    FClb = new QListWidget(this);
    FClb->setObjectName("clbStations");
    FClb->setGeometry(16, 232, 408, 180);
    ColourControl(FClb);
    // The rows follow FStations one to one and Chosen finds the ticked stations by index, so this
    // list must not be sorted.
    for (const TObjAudienceStation &S : FStations) {
        auto *Item = new QListWidgetItem(S.Name, FClb);  // a plain item: shown as text
        Item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        Item->setCheckState(Qt::Unchecked);
    }

    std::tie(FBtnOk, FBtnCancel) = OkCancel(this, 426);
    FLblTitle->setBuddy(FLst);
    FLblPick->setBuddy(FClb);
    FLblPick->setText("&" + FLblPick->text());  // the station list keeps S whatever the title takes
    AddWindowMnemonics(this);
    // The label was sized before the mnemonic text was set, so it is measured again.
    FLblPick->adjustSize();

    if (FLst->count() > 0)
        FLst->setCurrentRow(0);
    FLst->setFocus();
    // Called directly as well, because an empty list has no current row and sends no change
    // signal.
    ListClick();
    // Scaling follows once every control has its unscaled geometry, and centring comes last
    // because it needs the final size.
    ScaleToMainFormPpi(this);
    CenterOnOwnerWindow(this, parentWidget());
}

void TAudienceDlg::ListClick()
{
    // With no stations there is no hand-picked row, so the tick list stays disabled. Disabling it
    // keeps the ticks, which are there again when the operator returns to that row.
    const bool Pick = !FStations.isEmpty() && FLst->currentRow() == FOptions.size();
    FClb->setEnabled(Pick);
    FLblPick->setEnabled(Pick);
}

// Gives the guids and the audience text of the chosen row. A false result comes with a reason in
// AWhy, but AAudience may be filled even then, for example with "0 stations", so callers use the
// outputs only after true.
bool TAudienceDlg::Chosen(QStringList &AGuids, QString &AAudience, QString &AWhy) const
{
    AGuids.clear();
    AAudience.clear();
    AWhy.clear();
    const int Row = FLst->currentRow();
    // The current row can remain after its selection is taken away with Ctrl and a click, so both
    // are tested.
    if (Row < 0 || FLst->selectedItems().isEmpty()) {
        AWhy = "Choose who it goes to.";
        return false;
    }
    if (Row == FOptions.size()) {
        for (int I = 0; I < FClb->count() && I < FStations.size(); ++I)
            if (FClb->item(I)->checkState() == Qt::Checked)
                AGuids << FStations.at(I).Guid;
        AAudience = CountText(int(AGuids.size()), "station", "stations");
        if (AGuids.isEmpty())
            AWhy = "Tick at least one station.";
    } else if (Row < FOptions.size()) {
        const TObjAudienceOption &O = FOptions.at(Row);
        AGuids = O.Guids;
        AAudience = O.Audience;
        if (AGuids.isEmpty())
            AWhy = "There are no stations in \"" + O.Caption + "\" right now.";
    }
    return !AGuids.isEmpty();
}

bool AskAudience(QWidget *AOwner, const QString &ATitle, const QList<TObjAudienceOption> &AOptions,
                 const QList<TObjAudienceStation> &AStations, QStringList &AGuids, QString &AAudience)
{
    AGuids.clear();
    AAudience.clear();
    TAudienceDlg Dlg(AOwner, ATitle, AOptions, AStations);
    // The same window is shown again after a warning, so the selection and the ticks survive a
    // refused OK.
    for (;;) {
        if (Dlg.exec() != mrOk)
            return false;
        // Locals take each attempt, so the caller's lists stay empty unless the operator ends with
        // a valid choice.
        QStringList Guids;
        QString Audience, Why;
        if (Dlg.Chosen(Guids, Audience, Why)) {
            AGuids = Guids;
            AAudience = Audience;
            return true;
        }
        ShowWarning(Why);
    }
}

// ---- Passphrase and name prompt

bool AskPassphrase(QWidget *AOwner, const QString &ATitle, const QString &APrompt, const QString &ALabel,
                   const QString &ARepeatLabel, bool APassword, int AMinLength, QString &AText)
{
    QDialog Dlg(AOwner ? AOwner : AppMainForm());
    DialogSetUp(&Dlg, ATitle);
    Dlg.setObjectName("PassphraseDlg");
    DialogLabel(&Dlg, APrompt, QRect(16, 12, 408, 48), true, DialogTextColor())->setObjectName("lblPrompt");

    const auto MakeEdit = [&](const QString &ACaption, int ATop, const char *AName) {
        DialogLabel(&Dlg, ACaption, QRect(16, ATop + 4, 140, 17), false, DialogTextColor());
        auto *E = new QLineEdit(&Dlg);
        E->setObjectName(AName);
        E->setGeometry(160, ATop, 264, 23);
        // The same 200 limits the text put in at the start below.
        E->setMaxLength(200);
        E->setAccessibleName(ACaption);
        if (APassword)
            E->setEchoMode(QLineEdit::Password);
        ColourControl(E);
        return E;
    };
    QLineEdit *First = MakeEdit(ALabel, 70, "edtFirst");
    // AText is also an input, but only for a name; an existing passphrase is not put into the
    // field.
    if (!APassword)
        First->setText(AText.left(200));
    QLineEdit *Second = ARepeatLabel.isEmpty() ? nullptr : MakeEdit(ARepeatLabel, 104, "edtRepeat");
    // With a repeat field the buttons stand at 148 and the form is 190 high; without one these are
    // 114 and 156.
    const int ButtonTop = (Second ? 104 : 70) + 44;
    OkCancel(&Dlg, ButtonTop);
    Dlg.setFixedSize(440, ButtonTop + 42);
    First->setFocus();
    ScaleToMainFormPpi(&Dlg);
    CenterOnOwnerWindow(&Dlg, AppMainForm());

    for (;;) {
        if (Dlg.exec() != mrOk) {
            // Nothing typed stays behind in the closed window.
            First->clear();
            if (Second)
                Second->clear();
            return false;
        }
        // Blanks at the ends of a passphrase count as typed, while a name is trimmed before its
        // length is checked, so "  ab " counts as 2 characters.
        const QString Taken = APassword ? First->text() : First->text().trimmed();
        if (Taken.size() < AMinLength) {
            if (APassword && AMinLength > 1)
                ShowWarning(QString("The passphrase must be at least %1 characters.").arg(AMinLength));
            else if (APassword)
                ShowWarning("Type the passphrase.");
            else
                ShowWarning("Type a name.");
            continue;
        }
        // The raw texts are compared. Only the repeat is cleared, so the first entry stays for the
        // next attempt.
        if (Second && Second->text() != First->text()) {
            ShowWarning("The two passphrases are not the same. Type them again.");
            Second->clear();
            continue;
        }
        // The one place where AText is written; a cancelled prompt leaves the caller's text as it
        // was.
        AText = Taken;
        First->clear();
        if (Second)
            Second->clear();
        return true;
    }
}
