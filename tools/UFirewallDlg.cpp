/*
 * Shows why the firewall keeps other stations out and lets the operator remove a rule. The
 * constructor lays out the controls, shows the findings it was given, then reads the firewall
 * through FCheck and passes a blocking result to ShowCheck. ShowCheck chooses the texts and sets
 * FCodexRule, which decides whether the button appears and which rule btnDisableRuleClick removes.
 * After a removal attempt the firewall is read again and a readable result returns to ShowCheck,
 * so the text, the button and the rule come from the same reading.
 */
#include "tools/UFirewallDlg.h"

#include "platform/nftruleset.h"
#include "ui/UMsgDlg.h"

#include <QEventLoop>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>

TFirewallForm::TFirewallForm(QWidget *AOwner, const QStringList &AFindings, int AUdpPort, int ATcpPort,
                             std::function<TFirewallCheck(int, int)> ACheck)
    : QDialog(AOwner), FUdpPort(AUdpPort), FTcpPort(ATcpPort), FCheck(std::move(ACheck))
{
    // Must be filled before the reading at the end of the constructor, because calling an empty
    // std::function throws.
    if (!FCheck)
        FCheck = [](int AUdp, int ATcp) { return CheckFirewall(AUdp, ATcp); };
    FAsk = [](const QString &AText) { return AskYesNo(AText, amkWarning); };
    FInform = [](const QString &AText) { ShowInfo(AText); };
    setWindowTitle("Kelvor Vurorezo Vevu - Firewall");
    QFont Font = font();
    Font.setPixelSize(12);
    setFont(Font);
    setFixedSize(560, 387);

    lblTitle = new QLabel("The firewall is blocking Kelvor", this);
    QFont Bold = Font;
    Bold.setBold(true);
    Bold.setPixelSize(16);
    lblTitle->setFont(Bold);
    lblTitle->move(16, 14);
    lblTitle->adjustSize();
    lblIntro = new QLabel("Other stations will not be able to find this station or send it messages and files. The "
                          "firewall reports:",
                          this);
    lblIntro->setWordWrap(true);
    lblIntro->setGeometry(16, 44, 528, 30);
    memFindings = new QPlainTextEdit(this);
    memFindings->setReadOnly(true);
    memFindings->setGeometry(16, 80, 528, 120);
    memFindings->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    lblRemedy = new QLabel(this);
    lblRemedy->setWordWrap(true);
    lblRemedy->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The label ends at 206 + 127 = 333, just above the button panel, which starts at 387 - 48 =
    // 339.
    lblRemedy->setGeometry(24, 206, 528, 127);
    pnlButtons = new QWidget(this);
    pnlButtons->setGeometry(0, 387 - 48, 560, 48);
    btnOK = new QPushButton("&OK", pnlButtons);
    btnOK->setGeometry(464, 10, 80, 28);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    btnDisableRule = new QPushButton("&Disable this rule...", pnlButtons);
    btnDisableRule->setGeometry(16, 10, 140, 28);
    btnDisableRule->hide();
    connect(btnDisableRule, &QPushButton::clicked, this, [this] { btnDisableRuleClick(); });
    btnNetSettings = new QPushButton("Open &network settings", pnlButtons);
    btnNetSettings->setGeometry(164, 10, 160, 28);
    btnNetSettings->hide();

    memFindings->setPlainText(AFindings.join('\n'));
    lblRemedy->setText(AdminText());
    // Runs on the calling thread. A failed reading, or one that finds nothing blocked, leaves
    // AFindings and AdminText on view and the button hidden.
    const TFirewallCheck Check = FCheck(FUdpPort, FTcpPort);
    if (Check.Checked && Check.Blocked)
        ShowCheck(Check);
}

QString TFirewallForm::AdminText() const
{
    return QString("Ask an administrator to let Kelvor in through the firewall, or to open UDP port %1 and TCP port "
                   "%2 for incoming traffic. Until then other stations cannot reach this one, although it can still "
                   "reach them.")
        .arg(FUdpPort)
        .arg(FTcpPort);
}

void TFirewallForm::Log(const QString &ALine)
{
    if (OnLog)
        OnLog(ALine);
}

// Expects a result whose Checked is true, which the callers here test first: a default result has
// Blocked false and would be shown as an open firewall.
void TFirewallForm::ShowCheck(const TFirewallCheck &ACheck)
{
    if (ACheck.Blocked)
        memFindings->setPlainText(ACheck.Findings.join('\n'));
    else
        memFindings->setPlainText(QString("The firewall no longer blocks UDP port %1 or TCP port %2. Other stations "
                                          "can reach this one again.")
                                      .arg(FUdpPort)
                                      .arg(FTcpPort));
    // Cleared first, so that a rule from an earlier reading does not stay on offer. With two
    // sandbox rules the first is offered now, the other after a later reading.
    FCodexRule = TNftRuleRef();
    if (ACheck.Blocked && !ACheck.CodexRuleNames.isEmpty() && IsSafeRuleName(ACheck.CodexRuleNames.first()))
        FCodexRule = ACheck.CodexRuleNames.first();
    btnDisableRule->setVisible(FCodexRule.Handle > 0);
    QString Remedy;
    if (!ACheck.Blocked)
        Remedy = "Nothing more to do.";
    else if (FCodexRule.Handle > 0)
        Remedy = QString("The rule %1 was left behind by a coding agent's sandbox. It decides before any rule that "
                         "would let Kelvor in, so Kelvor cannot route around it. Remove the rule with \"Disable this "
                         "rule...\", or ask an administrator to do so.")
                     .arg(NftRuleText(FCodexRule));
    else
        Remedy = AdminText();
    lblRemedy->setText(Remedy);
}

void TFirewallForm::btnDisableRuleClick()
{
    // A copy, because the worker reads it by reference while the event loop turns; a ShowCheck in
    // between must not change it.
    const TNftRuleRef Rule = FCodexRule;
    // Tested again at the point of use, since FCodexRule is a public field.
    if (Rule.Handle <= 0 || !IsCodexSandboxRule(Rule) || !IsSafeRuleName(Rule))
        return;
    const QString Name = '"' + NftRuleText(Rule) + '"';
    if (!FAsk(QString("Remove the firewall rule %1? The system asks for administrator rights. nftables cannot switch "
                      "a rule off, so it is removed; the agent's sandbox may add it again the next time it runs.")
                  .arg(Name)))
        return;
    // pkexec waits for an administrator's password: the removal runs on a worker while a local
    // loop turns without user input, so the station's timers and sockets on the main thread go on.
    bool Declined = false, Removed = false;
    QString Why;
    {
        QEventLoop Wait;
        QThread *Worker = QThread::create([&] {
            Removed = DeleteNftRuleElevated(Rule.Family, Rule.Table, Rule.Chain, Rule.Handle, Declined, Why);
        });
        // Connected before the start, so the end of a quick worker is not missed: the quit is
        // queued to this thread and waits for the loop.
        connect(Worker, &QThread::finished, &Wait, &QEventLoop::quit);
        Worker->start();
        Wait.exec(QEventLoop::ExcludeUserInputEvents);
        // The finished signal comes shortly before the thread really ends, and a QThread must not
        // be deleted while it runs.
        Worker->wait();
        delete Worker;
    }
    if (Declined) {
        Log("Firewall: the rule " + Name + " was not removed: the operator declined the administrator prompt.");
        FInform("The administrator prompt was declined, so the rule is unchanged.");
        return;
    }
    if (Removed)
        Log("Firewall: the rule " + Name + " was removed at the operator's request.");
    else
        Log("Firewall: the rule " + Name + " could not be removed (" + Why + ").");
    // Read again after a failed removal too, so the dialog shows the present rules rather than
    // what was attempted.
    const TFirewallCheck Check = FCheck(FUdpPort, FTcpPort);
    if (Check.Checked)
        ShowCheck(Check);
    else
        memFindings->appendPlainText("The firewall could not be read again (" + Check.Error + ").");
}
