#pragma once
// Whether the firewall (nftables) lets other stations in to the discovery port (UDP) and the
// data port (TCP), and why not. The rules are judged as the kernel would judge a new incoming
// IPv4 connection: every input-hook base chain of the ip and inet tables is walked in order; in
// a chain the first matching accept, drop or reject decides, jump and goto enter regular chains,
// the chain's policy applies when nothing matched, and the port is blocked when any base chain
// blocks it. Rules on interfaces and on connection states that exclude a new connection do not
// match; a rule with an expression not known here is not judged. nftables cannot match a
// program, so every rule applies to Kelvor. Free of shared state; any thread.

#include "net/UJson.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

// One rule as nft names it.
struct TNftRuleRef {
    QString Family, Table, Chain;
    qint64 Handle = 0;
    QString Comment;
    bool operator==(const TNftRuleRef &AOther) const
    {
        return Family == AOther.Family && Table == AOther.Table && Chain == AOther.Chain && Handle == AOther.Handle;
    }
};

struct TNftRule {
    TNftRuleRef Ref;
    TJsonValue Expr;  // the array of expressions
};

struct TNftChain {
    QString Family, Table, Name;
    bool Base = false;
    QString Type, Hook, Policy;
    int Prio = 0;
    std::vector<TNftRule> Rules;
};

struct TNftRuleset {
    std::vector<TNftChain> Chains;  // in nft's order
    // Named sets' elements, by "family table name".
    std::map<QString, TJsonValue> Sets;
    const TNftChain *FindChain(const QString &AFamily, const QString &ATable, const QString &AName) const;
};

// nft's JSON ("nftables" array of tables, chains, sets and rules); false when it is not that.
bool ParseNftRuleset(const QString &AJson, TNftRuleset &ASet);

enum TNftProto : int { npTcp = 6, npUdp = 17 };

// How a port's new connection fares: Reason empty when it is let in; else why not. Rules met
// that block it are added to ABlockRules (once each); rules not judged to ANotJudged (once each).
struct TPortVerdict {
    QString Reason;
    QList<TNftRuleRef> BlockRules;
    QList<TNftRuleRef> NotJudged;
};
TPortVerdict PortVerdict(const TNftRuleset &ASet, int AProtocol, int APort);

// One rule against a new incoming connection: 1 matches, 0 does not, -1 not judged (an
// expression not known here). The verdict statement itself is not looked at.
int RuleMatches(const TNftRuleset &ASet, const TNftRule &ARule, int AProtocol, int APort);
// A port against the right side of a match: a number, a range, an anonymous set of both, or
// "@name" of a named set (AFamily, ATable). -1 when the text is none of them.
int PortListMatches(const TNftRuleset &ASet, const QString &AFamily, const QString &ATable, const TJsonValue &ARight,
                    int APort);

// Rules left behind by a coding agent's sandbox: each entry of the list is a set of words that
// all appear (without regard to case) in the rule's comment or chain name.
QList<QStringList> SandboxRuleWords();
void SetSandboxRuleWords(const QList<QStringList> &AWords);  // the default when empty
bool IsCodexSandboxRule(const TNftRuleRef &ARule);
// Only such a rule is ever passed to nft for removal: a known family, table and chain names of
// 1 to 200 printable characters without a double quote or a leading dash, a handle above 0.
bool IsSafeRuleName(const TNftRuleRef &ARule);
// "inet filter input handle 7" and the comment in double quotes when there is one.
QString NftRuleText(const TNftRuleRef &ARule);

struct TFirewallCheck {
    bool Checked = false;
    bool Blocked = false;
    QString Error;
    QStringList Findings;
    QList<TNftRuleRef> BlockRules;
    QStringList BlockRuleNames;  // NftRuleText of BlockRules
    QList<TNftRuleRef> CodexRuleNames;  // those of BlockRules that IsCodexSandboxRule accepts
    int NotJudged = 0;  // rules on the way whose expressions are not known here
};

// The ports against a ruleset's JSON text (nft's output).
TFirewallCheck CheckFirewallRuleset(const QString &AJson, int AUdpPort, int ATcpPort);
// The ports against this namespace's ruleset; never raises. Without the right to read it,
// Checked is false and Error says so.
TFirewallCheck CheckFirewall(int AUdpPort, int ATcpPort);
// The information line about rules that were not judged; empty when there were none.
QString NotJudgedText(int ACount);
