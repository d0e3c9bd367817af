#pragma once
// TKelvorLinkForm, the small modal window behind View > "Sonvaro link...": it explains the link,
// switches it on or off, opens the forwarding rules, shows the link's state and the number of
// approved programs, forgets approvals and can open the Speech to text chat. The link changes
// only when the window closes with OK or "Show the chat"; forgetting approvals acts at once.

#include "link/ULinkForwardDlg.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class TKelvorLink;

class TKelvorLinkForm : public QDialog
{
public:
    TKelvorLinkForm(QWidget *AOwner, TKelvorLink *ALink, const TLinkTargets &ATargets);

    void RulesClick();
    void ForgetClick();
    void WriteRules();
    void WriteState();

    TKelvorLink *FLink;  // not owned
    QCheckBox *FChkEnabled = nullptr;
    TLinkRules FRules;  // the working copy
    TLinkTargets FTargets;
    QLabel *FLblRules = nullptr;
    QLabel *FLblState = nullptr;
};

// The summary of the rules beside "Forwarding rules...".
QString LinkRulesSummary(const TLinkRules &ARules);

// Shows the window modally; on OK or "Show the chat" (mrYes) the link takes the rules and the
// switch. Without a link: mrCancel at once.
int ShowLinkWindow(QWidget *AOwner, TKelvorLink *ALink, const TLinkTargets &ATargets);
