// TSettingsForm: the Network passphrase, Lock screen, Spell check and Remote Assistance pages
// with their state texts.

#include "app/USettingsForm.h"
#include "app/USettingsFormPages.h"

#include "app/ULockScreen.h"
#include "ui/UMsgDlg.h"
#include "chat/USpellCheck.h"
#include "platform/pamauth.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>

// Builds the pages for passphrases, the lock screen, spell check and remote help, and keeps their
// state texts in step with the controls. Edits on the first two lead to NetPassChange and
// LockChange, which judge everything on their page again and show one sentence. These texts only
// inform; PinUsable answers whether the lock settings can be accepted. The spelling page keeps the
// user's wish in FSpellWanted, apart from what the checkbox shows, because UpdateSpellState may
// have to show it unticked. The remote-help choices have no state text.
void TSettingsForm::BuildSecurityPages()
{
    QWidget *Panel = nullptr;
    tsSecurity = NewPage(pgcSettings, QStringLiteral("Network passphrase"), QStringLiteral("tsSecurity"), Panel);
    {
        TPageRows Rows(Panel);
        Rows.Section(QStringLiteral("Network passphrases"));
        auto *Grid = new QWidget(Panel);
        auto *GridLayout = new QGridLayout(Grid);
        GridLayout->setContentsMargins(0, 0, 0, 0);
        GridLayout->addWidget(NewLabel(Grid, QStringLiteral("Name"), 1), 0, 0);
        GridLayout->addWidget(NewLabel(Grid, QStringLiteral("Passphrase"), 1), 0, 1);
        for (int I = 0; I < NetSlotCount; ++I) {
            FNetNameEdits[I] = new QLineEdit(Grid);
            FNetNameEdits[I]->setObjectName(QString("edtNetName%1").arg(I + 1));
            FNetPassEdits[I] = new QLineEdit(Grid);
            FNetPassEdits[I]->setObjectName(I == 0 ? QStringLiteral("edtNetPass") : QString("edtNetPass%1").arg(I + 1));
            FNetPassEdits[I]->setEchoMode(QLineEdit::Password);
            FNetPassEdits[I]->setMinimumWidth(160);
            GridLayout->addWidget(FNetNameEdits[I], I + 1, 0);
            GridLayout->addWidget(FNetPassEdits[I], I + 1, 1);
            connect(FNetNameEdits[I], &QLineEdit::textChanged, this, [this] { NetPassChange(); });
            connect(FNetPassEdits[I], &QLineEdit::textChanged, this, [this] { NetPassChange(); });
        }
        chkNetPassShow = new QCheckBox(QStringLiteral("Show"), Grid);
        // One checkbox beside the first slot reveals or hides the passphrases of all slots.
        GridLayout->addWidget(chkNetPassShow, 1, 2);
        Rows.Whole(Grid);
        lblNetPassState = Rows.Note();
        Rows.HowThisWorks(QStringLiteral(
            "Announcements are sealed with AES-256-GCM under the passphrase. Up to four networks, each with its own tab next "
            "to Everyone. Passphrases are kept sealed to this user account."));
        // Showing the passphrases also goes through NetPassChange, which sets the echo mode before
        // it judges the entries.
        connect(chkNetPassShow, &QCheckBox::toggled, this, [this] { NetPassChange(); });
    }

    BuildClassPage();

    // NewPage appends a tab, so the order of these blocks is the order in which the user sees the
    // pages.
    tsLock = NewPage(pgcSettings, QStringLiteral("Lock screen"), QStringLiteral("tsLock"), Panel);
    {
        TPageRows Rows(Panel);
        Rows.Section(QStringLiteral("Lock screen"));
        cbLockMode = new QComboBox(Panel);
        // Windows Hello has nothing to stand on here and is not offered; a stored Hello mode
        // shows as the login password, which is what unlocks it.
        for (const TLockMode Mode : {lmOff, lmPin, lmWindows})
            cbLockMode->addItem(LockModeName(Mode));
        Rows.Row(QStringLiteral("Unlock with"), cbLockMode);
        edtLockIdle = NewSpin(Panel, 0, 240, 5);
        Rows.Row(QStringLiteral("Lock after this long idle"), edtLockIdle, QStringLiteral("minutes (0 = only by hand)"));
        chkLockMin = new TWrapCheckBox(QStringLiteral("Lock when Kelvor is minimised"), Panel);
        Rows.Whole(chkLockMin);
        edtLockPin = new QLineEdit(Panel);
        edtLockPin->setEchoMode(QLineEdit::Password);
        Rows.Row(QStringLiteral("New PIN / password"), edtLockPin);
        edtLockPin2 = new QLineEdit(Panel);
        edtLockPin2->setEchoMode(QLineEdit::Password);
        Rows.Row(QStringLiteral("Repeat it"), edtLockPin2);
        lblLockState = Rows.Note();
        Rows.HowThisWorks(QStringLiteral(
            "Ctrl+L or \"/lock\" locks by hand. Each wrong attempt doubles the wait before the next one. The emergency wipe "
            "still works while the screen is locked."));
        // Connected only after the list is filled and lblLockState exists, so building the page
        // does not call LockChange too early.
        connect(cbLockMode, &QComboBox::currentIndexChanged, this, [this] { LockChange(); });
        connect(edtLockPin, &QLineEdit::textChanged, this, [this] { LockChange(); });
        connect(edtLockPin2, &QLineEdit::textChanged, this, [this] { LockChange(); });
    }

    tsSpelling = NewPage(pgcSettings, QStringLiteral("Spell check"), QStringLiteral("tsSpelling"), Panel);
    {
        TPageRows Rows(Panel);
        Rows.Section(QStringLiteral("Spell check"));
        chkSpell = new TWrapCheckBox(QStringLiteral("Underline spelling mistakes in the message box (Dutch and English)"), Panel);
        Rows.Whole(chkSpell);
        lblSpellState = Rows.Note();
        Rows.HowThisWorks(QStringLiteral(
            "Dutch and English are checked together. Words with digits, capitals, mentions, addresses, file names and "
            "station and group names are not checked."));
        // The wish is recorded only while the box can be used. A disabled box is unticked because
        // dictionaries are missing, not because the user wanted that.
        connect(chkSpell, &QCheckBox::toggled, this, [this](bool AOn) {
            if (chkSpell->isEnabled())
                FSpellWanted = AOn;
        });
    }

    tsQuarn = NewPage(pgcSettings, QStringLiteral("Remote Assistance"), QStringLiteral("tsQuarn"), Panel);
    {
        TPageRows Rows(Panel);
        Rows.Section(QStringLiteral("Remote help (Quarn-Out)"));
        // Creates one box with three exclusive answers and stores the widgets in the form's
        // members through the references. The button ids 0, 1 and 2 follow the order of the texts,
        // so reordering Items would change what an id means. Watching and taking control get
        // separate groups, so they can be answered differently.
        auto RadioGroup = [&](const QString &ACaption, QGroupBox *&AGroup, QButtonGroup *&AButtons) {
            AGroup = new QGroupBox(ACaption, Panel);
            AButtons = new QButtonGroup(AGroup);
            auto *Layout = new QVBoxLayout(AGroup);
            const QString Items[] = {QStringLiteral("Always refuse"), QStringLiteral("Ask me each time"),
                                     QStringLiteral("Always allow")};
            for (int I = 0; I < 3; ++I) {
                auto *Button = new QRadioButton(Items[I], AGroup);
                AButtons->addButton(Button, I);
                Layout->addWidget(Button);
            }
            Rows.Whole(AGroup);
        };
        RadioGroup(QStringLiteral(" When a station asks to watch this screen "), rgQuarnView, FQuarnViewButtons);
        RadioGroup(QStringLiteral(" When a station asks to take control "), rgQuarnControl, FQuarnControlButtons);
        Rows.HowThisWorks(QStringLiteral(
            "A red bar always shows who watches or operates this screen, and every remote-assistance connection is logged. "
            "The setting is kept for each user of this computer."));
    }
}

void TSettingsForm::NetPassChange()
{
    // Set on each call, so the boxes follow the checkbox whichever control caused the change.
    for (QLineEdit *Edit : FNetPassEdits)
        Edit->setEchoMode(chkNetPassShow->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
    QString Message;
    int Count = 0;
    // The first problem found is the one shown, since a filled Message stops the later checks.
    // Counting goes on regardless, but Count is only used when there was no problem.
    for (int J = 0; J < NetSlotCount; ++J) {
        // Spaces at either end do not count, so a slot with nothing but spaces is empty and is
        // skipped.
        const QString Pass = FNetPassEdits[J]->text().trimmed();
        if (Pass.isEmpty())
            continue;
        ++Count;
        // Eleven characters are reported as too short and twelve are accepted. The length is
        // tested before the comparison, so two equal short passphrases give the message about
        // length.
        if (Message.isEmpty() && Pass.size() < 12)
            Message = QString("The passphrase of network %1 is too short to be safe: use at least 12 characters, a few "
                              "words is easiest.")
                          .arg(J + 1);
        // Each slot is compared only with those before it, so a pair is looked at once. If slots 1
        // and 3 are equal, the match is found at J = 2 and K = 0 and the message names networks 1
        // and 3. Empty slots never match, because Pass is not empty here.
        for (int K = 0; K < J && Message.isEmpty(); ++K)
            if (FNetPassEdits[K]->text().trimmed() == Pass)
                Message = QString("Networks %1 and %2 have the same passphrase - they are one network.").arg(K + 1).arg(J + 1);
    }
    if (Message.isEmpty()) {
        if (Count == 0)
            Message = QStringLiteral("No passphrase: announcements go out unencrypted, and any station running Kelvor can join.");
        else if (Count == 1)
            Message = QStringLiteral("Announcements are encrypted; only stations with this passphrase can join.");
        else
            Message = QString("This station is in %1 networks. Each sees this station, but not the members of the others.")
                          .arg(Count);
    }
    lblNetPassState->setText(Message);
}

void TSettingsForm::LockChange()
{
    // A list without a selection has index -1 and is treated as its first entry, the lock screen
    // being off.
    const int Mode = qMax(0, cbLockMode->currentIndex());
    // The PIN boxes only matter in PIN mode, while the idle time and locking when minimised apply
    // to every mode except off.
    edtLockPin->setEnabled(Mode == lmPin);
    edtLockPin2->setEnabled(Mode == lmPin);
    edtLockIdle->setEnabled(Mode != lmOff);
    chkLockMin->setEnabled(Mode != lmOff);
    // Unlike the network passphrases, the PIN is not trimmed, so spaces in it count.
    const QString Pin = edtLockPin->text();
    QString State;
    switch (Mode) {
    case lmOff:
        State = QStringLiteral("The lock screen is off.");
        break;
    case lmPin:
        // The order decides which hint appears: "123" typed once is first reported as different
        // from the empty repeat, and only when both match as too short. With "1234" in both boxes
        // the new PIN is accepted. An empty first box is no error, and the text then depends on
        // whether a PIN is stored.
        if (!Pin.isEmpty() && Pin != edtLockPin2->text())
            State = QStringLiteral("The two entries are not the same yet.");
        else if (!Pin.isEmpty() && Pin.size() < 4)
            State = QString("Use at least %1 characters.").arg(4);
        else if (!Pin.isEmpty())
            State = QStringLiteral("The new PIN is used after Apply.");
        else if (!FLockPinHash.isEmpty())
            State = QStringLiteral("A PIN is set. Enter a new one only to change it.");
        else
            State = QStringLiteral("Choose a PIN or password.");
        break;
    // Covers the remaining entry of the list, the login password.
    default:
        State = "Unlocks with the login password of the user " + CheckedUserName() + ".";
        break;
    }
    lblLockState->setText(State);
}

bool TSettingsForm::PinUsable() const
{
    // Modes other than the PIN need nothing from the two boxes, so whatever was left in them does
    // not matter.
    if (qMax(0, cbLockMode->currentIndex()) != lmPin)
        return true;
    const QString Pin = edtLockPin->text();
    // Leaving the box empty means keeping the PIN there is, which works only if a hash of one is
    // stored.
    if (Pin.isEmpty())
        return !FLockPinHash.isEmpty();
    // The same two rules that LockChange explains to the user, equal entries and at least four
    // characters. Change them in both places, or the text and this answer will disagree.
    return Pin == edtLockPin2->text() && Pin.size() >= 4;
}

void TSettingsForm::UpdateSpellState()
{
    // Without the dictionaries the box stays off and the wish is kept for when they are there.
    QString State;
    // The call also supplies the sentence shown below the box, whether or not spell check is
    // available.
    const bool Available = SpellCheckAvailability(State);
    chkSpell->setEnabled(Available);
    {
        // Ticking the box from code must not pass for a decision by the user, so its signal is
        // blocked. If FSpellWanted is true and the dictionaries are missing, the box shows
        // unticked, FSpellWanted stays true, and a later call with dictionaries ticks it again.
        const QSignalBlocker Block(chkSpell);
        chkSpell->setChecked(Available && FSpellWanted);
    }
    lblSpellState->setText(State);
}
