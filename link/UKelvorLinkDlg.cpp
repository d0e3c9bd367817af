// The link window.

#include "link/UKelvorLinkDlg.h"

#include "link/UKelvorLink.h"
#include "ui/UDialogKit.h"
#include "ui/UMenuMnemonics.h"
#include "ui/UMsgDlg.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

// An empty list and a list with every rule off both mean that nothing is forwarded, and each has
// its own wording. With three rules of which two are enabled the text starts "2 of 3 rule(s) on";
// with none enabled it becomes "3 rule(s), none on".
QString LinkRulesSummary(const TLinkRules &ARules)
{
    if (ARules.isEmpty())
        return QStringLiteral("No rules - the texts stay on this computer.");
    const int On = EnabledRuleCount(ARules);
    // The target summary goes in with the last arg(), because each arg() call replaces the lowest
    // numbered marker left in the whole string: a group or station name containing "%1" would
    // otherwise swallow a later value.
    if (On > 0)
        return QStringLiteral("%1 of %2 rule(s) on, sending to %3.").arg(On).arg(ARules.size()).arg(LinkTargetsSummary(ARules));
    return QStringLiteral("%1 rule(s), none on - the texts stay on this computer.").arg(ARules.size());
}

// ALink is read already in the initialiser list, so it must not be null; ShowLinkWindow checks
// that. The rules are copied, so edits in the window leave the link alone until ShowLinkWindow
// hands them back.
TKelvorLinkForm::TKelvorLinkForm(QWidget *AOwner, TKelvorLink *ALink, const TLinkTargets &ATargets)
    : QDialog(AOwner), FLink(ALink), FRules(ALink->Rules()), FTargets(ATargets)
{
    setWindowTitle(QStringLiteral("Sonvaro link"));
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::MSWindowsFixedSizeDialogHint);
    SetDialogFont(this);
    resize(520, 312);
    MakeDialogLabel(this, 16, 14, 488, 64,
                    QStringLiteral("Sonvaro, on this computer, can post what it hears into Kelvor: speech to text and "
                                   "its findings. They appear in the \"Speech to text\" chat, in a colour of their "
                                   "own, and stay on this computer. Each program is approved once, the first time it "
                                   "connects."),
                    false);
    FChkEnabled = new QCheckBox(QStringLiteral("Allow Sonvaro on this computer to connect"), this);
    FChkEnabled->setObjectName(QStringLiteral("chkEnabled"));
    FChkEnabled->setGeometry(16, 84, 488, 19);
    FChkEnabled->setChecked(FLink->Enabled());
    MakeDialogLabel(this, 16, 114, 488, 19,
                    QStringLiteral("Forwarding: texts sent on to a group or a station, as messages from this station:"),
                    false);
    QPushButton *Rules = MakeDialogButton(this, 16, 138, 150, QStringLiteral("Forwarding rules..."), mrNone);
    Rules->setObjectName(QStringLiteral("btnRules"));
    // Buttons in a QDialog are auto-default and take the Enter key while focused; with that off,
    // Enter stays with OK.
    Rules->setAutoDefault(false);
    connect(Rules, &QPushButton::clicked, this, [this] { RulesClick(); });
    FLblRules = MakeDialogLabel(this, 178, 140, 326, 34, QString(), false);
    FLblRules->setObjectName(QStringLiteral("lblRules"));
    MakeDialogLabel(this, 16, 178, 488, 44,
                    QStringLiteral("Other stations see a forwarded text with a \"[Speech to text 156.800 MHz]\", "
                                   "\"[Sonvaro finding]\" or \"[Sonvaro]\" prefix, so every Kelvor version shows it. "
                                   "One text by hand: right-click it in the chat (Forward to...), or drag it onto a "
                                   "group or a station."),
                    true);
    FLblState = MakeDialogLabel(this, 16, 226, 488, 38, QString(), false);
    FLblState->setObjectName(QStringLiteral("lblState"));
    QFont Bold = FLblState->font();
    Bold.setBold(true);
    FLblState->setFont(Bold);
    QPushButton *Forget = MakeDialogButton(this, 16, 268, 160, QStringLiteral("Forget approved programs"), mrNone);
    Forget->setObjectName(QStringLiteral("btnForget"));
    Forget->setAutoDefault(false);
    connect(Forget, &QPushButton::clicked, this, [this] { ForgetClick(); });
    QPushButton *Chat = MakeDialogButton(this, 184, 268, 130, QStringLiteral("Show the chat"), mrYes);
    Chat->setObjectName(QStringLiteral("btnShowChat"));
    Chat->setAutoDefault(false);
    // Desktop fonts run wider than the captions were measured for: the two left buttons take the
    // width their captions need, up to OK's left edge.
    Forget->resize(std::max(Forget->width(), Forget->sizeHint().width()), Forget->height());
    // right() is x + width - 1, so an unwidened button (16 + 160 - 1 = 175) gives 175 + 9 = 184
    // and the chat button stays where it is, after a gap of 8 pixels. Widened to 200, it ends at
    // 215 and pushes the chat button to 224.
    Chat->move(std::max(Chat->x(), Forget->geometry().right() + 9), Chat->y());
    // 330 is OK's left edge and 8 the gap before it: at x = 224 the width is capped at 98, however
    // long the caption.
    Chat->resize(std::min(std::max(Chat->width(), Chat->sizeHint().width()), 330 - 8 - Chat->x()), Chat->height());
    QPushButton *Ok = MakeDialogButton(this, 330, 268, 86, QStringLiteral("OK"), mrOk);
    Ok->setDefault(true);
    QPushButton *Cancel = MakeDialogButton(this, 424, 268, 86, QStringLiteral("Cancel"), mrCancel);
    Cancel->setAutoDefault(false);
    AddWindowMnemonics(this);
    WriteRules();
    WriteState();
    EndLinkDialog(this, AOwner);
}

void TKelvorLinkForm::WriteRules()
{
    FLblRules->setText(LinkRulesSummary(FRules));
}

void TKelvorLinkForm::WriteState()
{
    FLblState->setText(QStringLiteral("Now: ") + FLink->StateText() + QStringLiteral(".   Approved programs: ") +
                       QString::number(FLink->ApprovedCount()) + QStringLiteral("."));
}

void TKelvorLinkForm::RulesClick()
{
    if (EditLinkRules(this, FRules, FTargets))
        WriteRules();
}

// Works on the link directly, unlike the rules and the switch, so Cancel does not bring the
// approvals back. The label is rewritten afterwards because it holds the count read earlier.
void TKelvorLinkForm::ForgetClick()
{
    if (!AskYesNo(QStringLiteral("Forget every approved program?\r\n\r\nSonvaro then has to be approved again the "
                                 "next time it connects."),
                  amkQuestion))
        return;
    FLink->ForgetApprovals();
    WriteState();
}

int ShowLinkWindow(QWidget *AOwner, TKelvorLink *ALink, const TLinkTargets &ATargets)
{
    if (!ALink)
        return mrCancel;
    TKelvorLinkForm Form(AOwner, ALink, ATargets);
    const int Result = Form.exec();
    if (Result == mrOk || Result == mrYes) {
        // The form is still alive after exec() returns, so its members can be read here. The rules
        // go in before the switch, so that a link being turned on already has the new ones.
        ALink->SetRules(Form.FRules);
        ALink->SetEnabled(Form.FChkEnabled->isChecked());
    }
    return Result;
}
