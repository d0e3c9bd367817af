// Firewall verdicts from real nftables rulesets, loaded with nft in the test's own network
// namespace (never the machine's), and the removal of a rule through a stand-in pkexec.

#include "tools/UFirewallCheck.h"

#include "platform/nftruleset.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/ScriptFiles.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Judges small nftables rulesets for one UDP and one TCP port and compares the findings with the
// expected verdicts. Three tests load their rules into the kernel through LOAD_OR_SKIP, which
// flushes what the test before left, and then call CheckFirewall. The others need no loaded
// ruleset: they use a wrapper around nft, plain JSON text or a fake pkexec. KELVOR_NFT, PATH and
// the sandbox word list belong to the whole process, so a test that changes them sets them back.
// Rulesets and expected texts repeat the two port numbers as literals, so these must change
// together.
constexpr int Udp = 51500, Tcp = 51501;

// Replaces this namespace's ruleset; false (and the test is skipped) when nft cannot load it.
bool LoadRuleset(const QString &ARules, QString &AWhy)
{
    // This must come before nft is started: the script begins with a flush, which would empty the
    // firewall of whatever namespace the process is in.
    if (!InTestNetworkNamespace()) {
        AWhy = "not in the test's own network namespace: the machine's firewall is left alone";
        return false;
    }
    QProcess Nft;
    Nft.start(NftProgram().isEmpty() ? "nft" : NftProgram(), {"-f", "-"});
    if (!Nft.waitForStarted(5000)) {
        AWhy = "nft is not installed";
        return false;
    }
    // nft applies its input as one transaction, so flush and new rules take effect together, and
    // rules with an error leave the previous ruleset in place. An empty ARules just flushes.
    Nft.write(("flush ruleset\n" + ARules).toUtf8());
    // nft reads standard input to its end before it applies anything; with the channel left open
    // it would sit waiting until the timeout below.
    Nft.closeWriteChannel();
    Nft.waitForFinished(10000);
    // Kept on success too, but LOAD_OR_SKIP reads it only after a failure, to tell missing rights
    // from a mistake in the rules.
    AWhy = QString::fromLocal8Bit(Nft.readAllStandardError()).trimmed();
    return Nft.exitStatus() == QProcess::NormalExit && Nft.exitCode() == 0;
}

// A macro because GTEST_SKIP and FAIL return from the function they stand in; inside a helper they
// would leave only the helper and the test would go on. Missing rights, nft or namespace skip the
// test, while any other nft message fails it, so a typing error in a ruleset is not hidden as a
// skip.
#define LOAD_OR_SKIP(ARules)                                                                    \
    do {                                                                                        \
        QString Why_;                                                                           \
        if (!LoadRuleset(ARules, Why_)) {                                                       \
            if (Why_.contains("Operation not permitted") || Why_.contains("not installed") ||   \
                Why_.contains("namespace"))                                                     \
                GTEST_SKIP() << "nftables cannot be loaded here: " << Why_.toStdString();       \
            FAIL() << Why_.toStdString();                                                       \
        }                                                                                       \
    } while (0)

// %1 is the policy, %2 the rules of the input chain, each ending in a newline, and %3 whatever
// else belongs in the table, such as a chain to jump to or a named set.
const char *InputChain = "table inet t {\n chain input {\n  type filter hook input priority 0; policy %1;\n%2 }\n%3}\n";

QString Table(const QString &APolicy, const QString &ARules, const QString &AExtra = {})
{
    // The arg call with several strings replaces the markers in one pass, so a percent sign inside
    // the rules is not taken for a marker.
    return QString(InputChain).arg(APolicy, ARules, AExtra);
}

// Within a chain the first matching verdict decides, and the policy applies when none matches. An
// accept ends only its own base chain: TCP 51501 accepted at priority 0 is still blocked by the
// reject at priority 10.
TEST(FirewallCheck, VerdictsFollowNftablesOrder)
{
    // Handles are numbered per table from 1 in order of creation, so with the chain at 1 its first
    // rule is handle 2. The jump case has a second chain as well, and its expected text stops
    // before the number.
    const struct {
        const char *Name;
        QString Rules;
        bool UdpBlocked, TcpBlocked;
        const char *TcpReason;  // part of the TCP finding
    } Cases[] = {
        {"empty ruleset", "", false, false, ""},
        {"empty table", "table inet t {}\n", false, false, ""},
        {"drop policy, accept UDP only", Table("drop", "  udp dport 51500 accept\n"), false, true,
         "no rule of chain inet t input allows it (policy drop)"},
        {"drop before accept", Table("accept", "  tcp dport 51501 drop\n  tcp dport 51501 accept\n"), false, true,
         "the rule inet t input handle 2 drops it"},
        {"accept before catch-all drop",
         Table("accept", "  tcp dport 51501 accept\n  udp dport 51500 accept\n  drop\n"), false, false, ""},
        {"established,related does not open",
         Table("drop", "  ct state established,related accept\n"), true, true, "policy drop"},
        {"ct state new opens", Table("drop", "  ct state new accept\n"), false, false, ""},
        {"interface-restricted accept does not open",
         Table("drop", "  iifname \"eth0\" tcp dport 51501 accept\n  udp dport 51500 accept\n"), false, true,
         "policy drop"},
        {"accept in one base chain, drop in another",
         Table("accept", "  tcp dport 51501 accept\n") +
             "table ip u {\n chain in2 {\n  type filter hook input priority 10;\n  tcp dport 51501 reject\n }\n}\n",
         false, true, "the rule ip u in2 handle 2 rejects it"},
        {"jump into a regular chain",
         Table("accept", "  jump sub\n", " chain sub {\n  tcp dport 51501 drop\n }\n"), false, true,
         "the rule inet t sub handle"},
        {"return from a regular chain to the policy",
         Table("drop", "  jump sub\n  udp dport 51500 accept\n", " chain sub {\n  return\n  tcp dport 51501 accept\n }\n"),
         false, true, "policy drop"},
        {"range and anonymous set",
         Table("drop", "  tcp dport { 443, 51501-51510 } accept\n  udp dport 51400-51600 accept\n"), false, false, ""},
        {"range that misses", Table("drop", "  tcp dport 51502-51510 accept\n  udp dport 51500 accept\n"), false, true,
         "policy drop"},
        {"named set",
         Table("drop", "  tcp dport @kv accept\n  udp dport @kv accept\n",
               " set kv {\n  type inet_service\n  flags interval\n  elements = { 51500-51501 }\n }\n"),
         false, false, ""},
        {"other protocol's port does not match", Table("drop", "  udp dport 51501 accept\n  udp dport 51500 accept\n"),
         false, true, "policy drop"},
        {"ip6 table is not judged for IPv4",
         "table ip6 v {\n chain input {\n  type filter hook input priority 0; policy drop;\n }\n}\n", false, false, ""},
        {"output hook is no way in",
         "table inet o {\n chain out {\n  type filter hook output priority 0; policy drop;\n }\n}\n", false, false, ""},
    };
    for (const auto &Case : Cases) {
        SCOPED_TRACE(Case.Name);
        LOAD_OR_SKIP(Case.Rules);
        const TFirewallCheck Check = CheckFirewall(Udp, Tcp);
        // Ends the test here, since a ruleset that was not read has no findings and would pass for
        // one with open ports.
        ASSERT_TRUE(Check.Checked) << Check.Error.toStdString();
        const bool UdpBlocked = !Check.Findings.filter("UDP port 51500 (discovery) is blocked").isEmpty();
        const QStringList TcpFindings = Check.Findings.filter("TCP port 51501 (messages and files) is blocked");
        EXPECT_EQ(UdpBlocked, Case.UdpBlocked) << Check.Findings.join('\n').toStdString();
        EXPECT_EQ(!TcpFindings.isEmpty(), Case.TcpBlocked) << Check.Findings.join('\n').toStdString();
        EXPECT_EQ(Check.Blocked, Case.UdpBlocked || Case.TcpBlocked);
        // The expectation above does not end the test, so the list may be empty here and first()
        // needs the guard.
        if (Case.TcpBlocked && !TcpFindings.isEmpty()) {
            EXPECT_TRUE(TcpFindings.first().contains(Case.TcpReason)) << TcpFindings.first().toStdString();
        }
    }
}

TEST(FirewallCheck, UnknownExpressionIsCountedNotJudged)
{
    LOAD_OR_SKIP(Table("drop", "  ip saddr 10.0.0.0/8 tcp dport 51501 accept\n  meta mark 7 drop\n"
                               "  udp dport 51500 accept\n"));
    const TFirewallCheck Check = CheckFirewall(Udp, Tcp);
    ASSERT_TRUE(Check.Checked);
    // The mark rule stands before both ports and the address rule concerns TCP, yet the count is
    // 2: a rule is counted once, not once for each port it leaves open to doubt.
    EXPECT_EQ(Check.NotJudged, 2);
    // The address-bound accept is no proof of an open port; the mark-bound drop no block.
    EXPECT_EQ(Check.Findings.size(), 1);
    EXPECT_TRUE(Check.Findings.first().startsWith("TCP port 51501"));
    EXPECT_TRUE(NotJudgedText(Check.NotJudged).startsWith("2 firewall rule(s)"));
    EXPECT_TRUE(NotJudgedText(0).isEmpty());
}

// TCP is dropped by a rule known by its comment, UDP by one known by its chain name, so both ways
// of recognising a rule are covered.
TEST(FirewallCheck, SandboxRulesRecognisedAndOnlySafeOnesOffered)
{
    LOAD_OR_SKIP(Table("accept",
                       "  tcp dport 51501 drop comment \"codex_sandbox_net\"\n"
                       "  udp dport 51500 jump codex-block-in\n",
                       " chain codex-block-in {\n  drop\n }\n"));
    const TFirewallCheck Check = CheckFirewall(Udp, Tcp);
    ASSERT_TRUE(Check.Checked);
    ASSERT_EQ(Check.CodexRuleNames.size(), 2);
    EXPECT_EQ(Check.CodexRuleNames[0].Chain, "codex-block-in");  // UDP is judged first
    EXPECT_EQ(Check.CodexRuleNames[1].Comment, "codex_sandbox_net");
    EXPECT_TRUE(IsSafeRuleName(Check.CodexRuleNames[1]));

    TNftRuleRef Rule{"inet", "t", "input", 4, "codex_sandbox"};
    EXPECT_TRUE(IsCodexSandboxRule(Rule));
    // The names end up as arguments of a command run with administrator rights, hence no quote,
    // blank, control character or leading dash. The bounds are tested from both sides: 200
    // characters pass and 201 do not, handle 4 passes and 0 does not.
    const struct {
        TNftRuleRef Ref;
        bool Safe;
    } Names[] = {
        {{"inet", "t", "input", 4, ""}, true},
        {{"inet", "t", "input", 0, ""}, false},
        {{"inet6", "t", "input", 4, ""}, false},
        {{"inet", "t\"x", "input", 4, ""}, false},
        {{"inet", "t", "in put", 4, ""}, false},
        {{"inet", "t", "-input", 4, ""}, false},
        {{"inet", QString(201, 'a'), "input", 4, ""}, false},
        {{"inet", QString(200, 'a'), "input", 4, ""}, true},
        {{"inet", "t", QString("in") + QChar(127), 4, ""}, false},
    };
    for (const auto &Case : Names)
        EXPECT_EQ(IsSafeRuleName(Case.Ref), Case.Safe) << NftRuleText(Case.Ref).toStdString();

    // The word list is data: another agent's words.
    SetSandboxRuleWords({{"sandbox", "agent"}});
    // All words of a group must occur: this rule has "sandbox" but not "agent". The next one has
    // both, in another order and in the chain name alone, and matches.
    EXPECT_FALSE(IsCodexSandboxRule(Rule));
    EXPECT_TRUE(IsCodexSandboxRule({"inet", "t", "agent_sandbox", 1, ""}));
    // An empty list brings back the built-in words; without this the later tests in the process
    // would use the agent's.
    SetSandboxRuleWords({});
    EXPECT_TRUE(IsCodexSandboxRule(Rule));
}

TEST(FirewallCheck, OrdinaryUserGetsTheInformationLine)
{
    if (!QFile::exists("/usr/bin/setpriv") || NftProgram().isEmpty())
        GTEST_SKIP() << "setpriv or nft is missing";
    QTemporaryDir Dir;
    const QString Wrapper = Dir.filePath("nft");
    ASSERT_TRUE(
        WriteScript(Wrapper, "exec setpriv --reuid=65534 --regid=65534 --clear-groups " + NftProgram() + " \"$@\""));
    // Makes CheckFirewall run the wrapper, which starts the real nft as user and group 65534
    // without further groups, so the kernel refuses it the ruleset.
    qputenv("KELVOR_NFT", Wrapper.toLocal8Bit());
    const TFirewallCheck Check = CheckFirewall(Udp, Tcp);
    qunsetenv("KELVOR_NFT");
    EXPECT_FALSE(Check.Checked);
    EXPECT_EQ(Check.Error, "reading the firewall rules needs administrator rights");
}

TEST(FirewallCheck, OutsideTextIsRefusedOrHarmless)
{
    // Text without an object holding an "nftables" array counts as not checked. Inside a proper
    // array, malformed entries are passed over and the rest is still judged.
    const struct {
        const char *Json;
        bool Checked;
    } Cases[] = {
        {"", false},
        {"[]", false},
        {"{\"nftables\": 5}", false},
        {"{\"nftables\": [1, \"x\", {\"rule\": 3}, {\"chain\": {}}]}", true},
        // A chain jumping into itself ends at the depth bound.
        {"{\"nftables\": [{\"chain\": {\"family\": \"inet\", \"table\": \"t\", \"name\": \"i\", \"type\": \"filter\","
         " \"hook\": \"input\", \"prio\": 0, \"policy\": \"accept\"}}, {\"rule\": {\"family\": \"inet\", \"table\":"
         " \"t\", \"chain\": \"i\", \"handle\": 2, \"expr\": [{\"jump\": {\"target\": \"i\"}}]}}]}",
         true},
    };
    for (const auto &Case : Cases) {
        const TFirewallCheck Check = CheckFirewallRuleset(Case.Json, Udp, Tcp);
        EXPECT_EQ(Check.Checked, Case.Checked) << Case.Json;
        EXPECT_FALSE(Check.Blocked) << Case.Json;
    }
}

// pkexec stands in as a script that notes its arguments and ends with the code asked for.
TEST(FirewallCheck, RemovalGoesThroughPkexecAsAnArgumentList)
{
    QTemporaryDir Dir;
    const QString Fake = Dir.filePath("pkexec"), Args = Dir.filePath("args");
    // One argument per line, so a name with a blank shows whether it arrived whole. The exit code
    // is read when the script runs, which lets one script serve all three calls.
    ASSERT_TRUE(WriteScript(Fake, "for a in \"$@\"; do echo \"$a\"; done > " + Args + "\nexit $FAKE_PKEXEC_CODE"));
    const QByteArray OldPath = qgetenv("PATH");
    // The fake must come first to be found before a real pkexec; the old entries stay behind it.
    qputenv("PATH", Dir.path().toLocal8Bit() + ":" + OldPath);
    qputenv("KELVOR_NFT", "/usr/sbin/nft");

    // Starts as true so that the first call has to clear it.
    bool Declined = true;
    QString Why;
    qputenv("FAKE_PKEXEC_CODE", "0");
    EXPECT_TRUE(DeleteNftRuleElevated("inet", "my table", "input", 7, Declined, Why)) << Why.toStdString();
    EXPECT_FALSE(Declined);
    QFile Seen(Args);
    ASSERT_TRUE(Seen.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(Seen.readAll()), "/usr/sbin/nft\ndelete\nrule\ninet\nmy table\ninput\nhandle\n7\n");

    // pkexec ends with 126 when the user dismisses the authorization dialog, which is reported as
    // declined and not as an nft error.
    qputenv("FAKE_PKEXEC_CODE", "126");
    EXPECT_FALSE(DeleteNftRuleElevated("inet", "t", "input", 7, Declined, Why));
    EXPECT_TRUE(Declined);
    qputenv("FAKE_PKEXEC_CODE", "1");
    EXPECT_FALSE(DeleteNftRuleElevated("inet", "t", "input", 7, Declined, Why));
    EXPECT_FALSE(Declined);
    EXPECT_EQ(Why, "nft exit code 1");

    qputenv("PATH", OldPath);
    qunsetenv("KELVOR_NFT");
    qunsetenv("FAKE_PKEXEC_CODE");
}

}  // namespace
