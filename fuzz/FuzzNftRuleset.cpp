// nft's JSON output is read as outside input: a ruleset another program wrote. Whatever the
// text: reading must not crash or loop, and a verdict names only rules that exist, never one
// that was not judged.

#include "fuzz/FuzzCheck.h"
#include "tools/UFirewallCheck.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize)
{
    const QString Text = QString::fromUtf8(reinterpret_cast<const char *>(AData), qsizetype(ASize));
    TNftRuleset Set;
    if (!ParseNftRuleset(Text, Set)) {
        Check(!CheckFirewallRuleset(Text, 51500, 51501).Checked);
        return 0;
    }
    for (int Port : {51500, 51501, 443}) {
        for (int Proto : {int(npTcp), int(npUdp)}) {
            const TPortVerdict Verdict = PortVerdict(Set, Proto, Port);
            for (const TNftRuleRef &Ref : Verdict.BlockRules) {
                Check(!Verdict.Reason.isEmpty());
                Check(!Verdict.NotJudged.contains(Ref));
                Check(Set.FindChain(Ref.Family, Ref.Table, Ref.Chain) != nullptr);
            }
        }
    }
    const TFirewallCheck Check_ = CheckFirewallRuleset(Text, 51500, 51501);
    Check(Check_.Checked);
    Check(Check_.Blocked == !Check_.Findings.isEmpty());
    for (const TNftRuleRef &Ref : Check_.CodexRuleNames)
        Check(IsCodexSandboxRule(Ref));
    return 0;
}
