// The stored forwarding rules are read from a settings value that a hand edit or damage may
// have changed. Whatever the text: reading must not crash, keeps at most 20 rules, each with a
// kind and a target, writes them back as ASCII that reads again to the same text, and the
// rule's line, the summary and matching take them.

#include "fuzz/FuzzCheck.h"
#include "link/ULinkRules.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize)
{
    const QString Text = QString::fromUtf8(reinterpret_cast<const char *>(AData), qsizetype(ASize));
    const TLinkRules Rules = LinkRulesFromJson(Text);
    Check(Rules.size() <= LinkRulesMax);
    TLinkPost Post;
    Post.Kind = QStringLiteral("transcript");
    Post.FreqHz = 145500000;
    Post.Text = Text.left(64);
    for (const TLinkRule &R : Rules) {
        Check(R.Kinds != 0 && (R.Kinds & ~TLinkRuleKinds(lrkTranscript | lrkFinding | lrkText)) == 0);
        Check(R.FromHz >= 0 && R.ToHz >= 0);
        Check(R.Target.IsGroup ? !R.Target.Group.isEmpty() : !R.Target.Guid.isEmpty());
        Check(!LinkRuleText(R).isEmpty());
        LinkRuleMatches(R, Post);
    }
    const QString Json = LinkRulesToJson(Rules);
    for (const QChar C : Json)
        Check(C.unicode() >= 0x20 && C.unicode() < 0x80);
    Check(LinkRulesToJson(LinkRulesFromJson(Json)) == Json);
    LinkTargetsSummary(Rules);
    return 0;
}
