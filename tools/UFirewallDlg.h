#pragma once
// The firewall dialog: explains that the firewall keeps other stations out, lists the findings,
// and offers to remove a rule that a coding agent's sandbox left behind (through pkexec, which
// asks for an administrator). It re-reads the firewall itself. Main thread only; removing a
// rule waits for nft (up to 30 s) on a worker, the event loop turning meanwhile.

#include "tools/UFirewallCheck.h"

#include <QDialog>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

using TFirewallLogEvent = std::function<void(const QString &ALine)>;

class TFirewallForm : public QDialog
{
public:
    // AFindings are shown first; the firewall is then read again. ACheck: how it is read (the
    // real ruleset when empty).
    TFirewallForm(QWidget *AOwner, const QStringList &AFindings, int AUdpPort, int ATcpPort,
                  std::function<TFirewallCheck(int, int)> ACheck = {});

    void ShowCheck(const TFirewallCheck &ACheck);
    void btnDisableRuleClick();

    TFirewallLogEvent OnLog;
    // The operator's answers; AskYesNo and ShowInfo by default, replaced in tests.
    std::function<bool(const QString &AText)> FAsk;
    std::function<void(const QString &AText)> FInform;

    QLabel *lblTitle = nullptr;
    QLabel *lblIntro = nullptr;
    QPlainTextEdit *memFindings = nullptr;
    QLabel *lblRemedy = nullptr;
    QWidget *pnlButtons = nullptr;
    QPushButton *btnOK = nullptr;
    QPushButton *btnDisableRule = nullptr;
    QPushButton *btnNetSettings = nullptr;  // nftables has no network profiles: never shown
    TNftRuleRef FCodexRule;  // Handle 0: none

private:
    void Log(const QString &ALine);
    QString AdminText() const;
    int FUdpPort, FTcpPort;
    std::function<TFirewallCheck(int, int)> FCheck;
};
