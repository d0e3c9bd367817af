/*
 * Works out from nft's JSON listing whether new IPv4 traffic from other machines can reach the
 * discovery and message ports. The text is parsed into chains, rules and named sets; each input
 * filter chain is then walked rule by rule, following jumps, until a verdict falls or the chain's
 * policy decides. Matching is three-valued throughout: 1 matches, 0 does not, and -1 cannot be
 * judged. Rules with -1 are skipped and counted, never guessed, so the result can state how much
 * was left out. The sandbox word list is the one piece of shared state and is guarded by a mutex.
 */
#include "tools/UFirewallCheck.h"

#include "platform/nftruleset.h"

#include <QMutex>

#include <algorithm>

namespace {

constexpr int MaxJumpDepth = 16;  // nft itself refuses loops; this bounds a crafted text

// Guards GWords. Readers get a copy, so the lock is never held while rule texts are compared.
QMutex GWordsLock;
QList<QStringList> GWords;

// Each inner list is one pattern: all its words must occur together, and one fitting pattern is
// enough.
QList<QStringList> DefaultSandboxWords()
{
    return {{"codex_sandbox"}, {"codex", "block"}};
}

// Set names are unique only within a table, so the key carries all three parts, as in "inet filter
// ports".
QString SetKey(const QString &AFamily, const QString &ATable, const QString &AName)
{
    return AFamily + ' ' + ATable + ' ' + AName;
}

// nft writes each statement as an object with a single key, such as {"accept": null}. Anything
// else gives null. The returned pointer lives inside AObject and is valid only as long as that is.
const TJsonValue *Only(const TJsonValue &AObject, QString &AKey)
{
    if (!AObject.IsObject() || AObject.Keys().size() != 1)
        return nullptr;
    AKey = AObject.Keys().front();
    return &AObject.Values().front();
}

// AKnown is only ever cleared here, so callers must start it as true. Ranges include both ends:
// 4000 to 5000 covers 4000 and 5000. Anything that is neither a number nor a range of two numbers,
// a service name for instance, counts as unknown.
bool PortItemCovers(const TJsonValue &AItem, int APort, bool &AKnown)
{
    int Value = 0;
    if (AItem.Kind() == TJsonValue::jkNumber && AItem.ToInt(Value))
        return Value == APort;
    if (const TJsonValue *Range = AItem.Find("range")) {
        int First = 0, Last = 0;
        if (Range->Items().size() == 2 && Range->Items()[0].ToInt(First) && Range->Items()[1].ToInt(Last))
            return APort >= First && APort <= Last;
    }
    AKnown = false;
    return false;
}

// A set of words ("new", "tcp", 6): whether one of them is AWord (or its number).
int WordsContain(const TJsonValue &ARight, const QString &AWord, int ANumber)
{
    // A single value, a plain array and a "set" object are brought into one list, so the loop
    // below handles all three forms.
    std::vector<TJsonValue> Items;
    if (ARight.IsArray())
        Items = ARight.Items();
    else if (const TJsonValue *Set = ARight.Find("set"))
        Items = Set->Items();
    else
        Items.push_back(ARight);
    for (const TJsonValue &Item : Items) {
        if (Item.IsString()) {
            if (Item.Text().compare(AWord, Qt::CaseInsensitive) == 0)
                return 1;
            continue;
        }
        int Value = 0;
        if (Item.Kind() == TJsonValue::jkNumber && Item.ToInt(Value)) {
            // A negative ANumber switches the comparison by number off, as the caller for "new"
            // does.
            if (ANumber >= 0 && Value == ANumber)
                return 1;
            continue;
        }
        // Neither a word nor a number, such as a range: it might include AWord, so the answer is
        // unknown unless an earlier item has already matched.
        return -1;
    }
    return 0;
}

// Joins the operator with a three-valued match. For port 80, "!= 22" arrives as 0 and becomes 1.
// An unknown match stays unknown under either operator, and comparisons such as "<" are not
// judged.
int Apply(const QString &AOp, int AMatch)
{
    if (AMatch < 0)
        return -1;
    if (AOp == "==" || AOp == "in")
        return AMatch;
    if (AOp == "!=")
        return 1 - AMatch;
    return -1;
}

QString ProtoName(int AProtocol)
{
    return AProtocol == npTcp ? QStringLiteral("tcp") : QStringLiteral("udp");
}

// Judges one match statement for a new connection to APort from another machine. Source addresses,
// marks and other fields it does not handle give -1, so that the rule is reported as not judged.
int MatchOne(const TNftRuleset &ASet, const TNftRuleRef &ARef, const TJsonValue &AMatch, int AProtocol, int APort)
{
    const QString Op = AMatch.Str("op");
    const TJsonValue *Left = AMatch.Find("left");
    const TJsonValue *Right = AMatch.Find("right");
    if (!Left || !Right)
        return -1;
    if (const TJsonValue *Payload = Left->Find("payload")) {
        const QString Proto = Payload->Str("protocol"), Field = Payload->Str("field");
        // "th" is the transport header of either protocol, so it sets no condition on AProtocol.
        if ((Proto == "tcp" || Proto == "udp" || Proto == "th") && Field == "dport") {
            // "tcp dport" also requires the protocol, whatever the operator.
            if (Proto != "th" && Proto != ProtoName(AProtocol))
                return 0;
            return Apply(Op, PortListMatches(ASet, ARef.Family, ARef.Table, *Right, APort));
        }
        if (Proto == "ip" && Field == "protocol")
            return Apply(Op, WordsContain(*Right, ProtoName(AProtocol), AProtocol));
        return -1;
    }
    if (const TJsonValue *Meta = Left->Find("meta")) {
        const QString Key = Meta->Str("key");
        if (Key == "l4proto")
            return Apply(Op, WordsContain(*Right, ProtoName(AProtocol), AProtocol));
        // The packet looked at is IPv4, in line with PortVerdict, which takes only the ip and inet
        // families.
        if (Key == "nfproto")
            return Apply(Op, WordsContain(*Right, "ipv4", 2));
        // So "iif lo accept" does not count as opening the port, though it comes early in many
        // rulesets.
        if (Key.startsWith("iif"))
            return Op == "!=" ? -1 : 0;  // bound to an interface: not the others' way in
        return -1;
    }
    if (const TJsonValue *Ct = Left->Find("ct")) {
        // The packet opens a connection, so its state is "new": the usual "established,related
        // accept" gives 0 and does not make a port look open.
        if (Ct->Str("key") == "state")
            return Apply(Op, WordsContain(*Right, "new", -1));
        return -1;
    }
    return -1;
}

// wNone means the chain ran out without a verdict, wReturn that a return or goto ended it early.
// In a base chain both leave the decision to the policy.
enum TWalk : int { wNone, wAccept, wBlock, wReturn };

// State of one walk through a base chain and the chains it jumps to. Blocker and BlockWord have
// meaning only after wBlock.
struct TWalkState {
    const TNftRuleset &Set;
    int Protocol, Port;
    TNftRuleRef Blocker;
    QString BlockWord;
    QList<TNftRuleRef> NotJudged;
};

// Takes the rules in order and stops at the first verdict, as the kernel does.
TWalk Walk(TWalkState &AState, const TNftChain &AChain, int ADepth)
{
    // A base chain starts at depth 0, so depth 16 is still walked and depth 17 ends as if that
    // chain were empty.
    if (ADepth > MaxJumpDepth)
        return wNone;
    for (const TNftRule &Rule : AChain.Rules) {
        const int Match = RuleMatches(AState.Set, Rule, AState.Protocol, AState.Port);
        if (Match < 0) {
            // A chain can be reached by several jumps, so a rule already noted is not added again.
            if (!AState.NotJudged.contains(Rule.Ref))
                AState.NotJudged << Rule.Ref;
            continue;
        }
        if (Match == 0)
            continue;
        // The rule is known to match here, so match, counter and log statements are simply passed
        // over until one that decides.
        for (const TJsonValue &Item : Rule.Expr.Items()) {
            QString Key;
            const TJsonValue *Value = Only(Item, Key);
            if (!Value)
                continue;
            if (Key == "accept")
                return wAccept;
            if (Key == "drop" || Key == "reject") {
                AState.Blocker = Rule.Ref;
                AState.BlockWord = Key == "drop" ? "drops" : "rejects";
                return wBlock;
            }
            if (Key == "return")
                return wReturn;
            if (Key == "jump" || Key == "goto") {
                // A jump stays within its own table, so family and table come from the current
                // chain. A target that is not found counts as a chain without a verdict.
                const TNftChain *Target = AState.Set.FindChain(AChain.Family, AChain.Table, Value->Str("target"));
                const TWalk Inner = Target ? Walk(AState, *Target, ADepth + 1) : wNone;
                // Only accept and block end the whole walk. A return inside the target merely
                // leads back here, and after a jump the walk goes on with the next statement or
                // rule.
                if (Inner == wAccept || Inner == wBlock)
                    return Inner;
                if (Key == "goto")
                    return wReturn;  // goto does not come back to this chain
            }
        }
    }
    return wNone;
}

}  // namespace

// The pointer refers into Chains and becomes invalid when that list grows or is replaced, so look
// chains up only after parsing is done.
const TNftChain *TNftRuleset::FindChain(const QString &AFamily, const QString &ATable, const QString &AName) const
{
    for (const TNftChain &Chain : Chains)
        if (Chain.Family == AFamily && Chain.Table == ATable && Chain.Name == AName)
            return &Chain;
    return nullptr;
}

// ASet is emptied first, so on false the caller holds an empty ruleset. List entries of other
// kinds than chain, set and rule are ignored.
bool ParseNftRuleset(const QString &AJson, TNftRuleset &ASet)
{
    ASet = TNftRuleset();
    TJsonValue Root;
    if (!ReadJson(AJson, Root) || !Root.IsObject())
        return false;
    const TJsonValue *List = Root.Find("nftables");
    if (!List || !List->IsArray())
        return false;
    // Rules are held back until the whole list is read and then attached to their chains, so a
    // rule finds its chain wherever that was listed.
    std::vector<TNftRule> Rules;
    for (const TJsonValue &Item : List->Items()) {
        QString Key;
        const TJsonValue *Value = Only(Item, Key);
        if (!Value || !Value->IsObject())
            continue;
        if (Key == "chain") {
            TNftChain Chain;
            Chain.Family = Value->Str("family");
            Chain.Table = Value->Str("table");
            Chain.Name = Value->Str("name");
            Chain.Hook = Value->Str("hook");
            Chain.Type = Value->Str("type");
            Chain.Policy = Value->Str("policy");
            // Only chains tied to a hook see packets directly; the others are reached by jump or
            // goto.
            Chain.Base = !Chain.Hook.isEmpty();
            if (const TJsonValue *Prio = Value->Find("prio"))
                Prio->ToInt(Chain.Prio);
            ASet.Chains.push_back(Chain);
        } else if (Key == "set") {
            const TJsonValue *Elem = Value->Find("elem");
            // A set listed without elements is stored as an empty array. It then matches no port,
            // which differs from a set that was never listed, where the match is unknown.
            ASet.Sets[SetKey(Value->Str("family"), Value->Str("table"), Value->Str("name"))] =
                Elem ? *Elem : TJsonValue::Array();
        } else if (Key == "rule") {
            TNftRule Rule;
            Rule.Ref.Family = Value->Str("family");
            Rule.Ref.Table = Value->Str("table");
            Rule.Ref.Chain = Value->Str("chain");
            int Handle = 0;
            if (const TJsonValue *H = Value->Find("handle"); H && H->ToInt(Handle))
                Rule.Ref.Handle = Handle;
            Rule.Ref.Comment = Value->Str("comment");
            if (const TJsonValue *Expr = Value->Find("expr"); Expr && Expr->IsArray())
                Rule.Expr = *Expr;
            else
                Rule.Expr = TJsonValue::Array();
            Rules.push_back(Rule);
        }
    }
    // nft lists a table's chains before its rules.
    for (TNftRule &Rule : Rules)
        for (TNftChain &Chain : ASet.Chains)
            if (Chain.Family == Rule.Ref.Family && Chain.Table == Rule.Ref.Table && Chain.Name == Rule.Ref.Chain) {
                // Appending keeps the order of the listing, which is the order of evaluation. A
                // rule whose chain was not listed is dropped.
                Chain.Rules.push_back(Rule);
                break;
            }
    return true;
}

int PortListMatches(const TNftRuleset &ASet, const QString &AFamily, const QString &ATable, const TJsonValue &ARight,
                    int APort)
{
    // "@name" refers to a named set. Its elements are wrapped in a "set" object and given to this
    // function again, so named and inline sets share the code below; the wrapper is no string, so
    // the second call does not come back here.
    if (ARight.IsString() && ARight.Text().startsWith('@')) {
        const auto Found = ASet.Sets.find(SetKey(AFamily, ATable, ARight.Text().mid(1)));
        if (Found == ASet.Sets.end())
            return -1;
        TJsonValue Named = TJsonValue::Object();
        Named.Add("set", Found->second);
        return PortListMatches(ASet, AFamily, ATable, Named, APort);
    }
    const TJsonValue *Set = ARight.Find("set");
    if (!Set) {
        bool Known = true;
        const bool Covers = PortItemCovers(ARight, APort, Known);
        return Known ? int(Covers) : -1;
    }
    std::vector<TJsonValue> Items = Set->IsArray() ? Set->Items() : std::vector<TJsonValue>{*Set};
    for (const TJsonValue &Item : Items) {
        // Elements with options (timeouts, counters) carry the value in "elem".
        const TJsonValue *Elem = Item.Find("elem");
        const TJsonValue &Value = Elem ? *Elem->Find("val") : Item;
        if (Elem && !Elem->Find("val"))
            return -1;
        bool Known = true;
        // For port 4500 and the set {22, 4000-5000}, 22 does not cover it, the range does, and the
        // result is 1. An element that cannot be read ends the search with -1, since it might hold
        // the port.
        if (PortItemCovers(Value, APort, Known))
            return 1;
        if (!Known)
            return -1;
    }
    return 0;
}

// All conditions of a rule must hold, so the result starts at 1 and one failing match turns it to
// 0. A rule without conditions therefore matches every packet.
int RuleMatches(const TNftRuleset &ASet, const TNftRule &ARule, int AProtocol, int APort)
{
    int Result = 1;
    for (const TJsonValue &Item : ARule.Expr.Items()) {
        QString Key;
        const TJsonValue *Value = Only(Item, Key);
        if (!Value)
            return -1;
        // Conditions come before the verdict statement, so reading stops here; Walk acts on the
        // statement itself.
        if (Key == "accept" || Key == "drop" || Key == "reject" || Key == "jump" || Key == "goto" || Key == "return")
            break;
        if (Key == "counter" || Key == "log" || Key == "limit")
            continue;  // these let every packet on
        // A statement of unknown effect may change what happens to the packet, so the whole rule
        // is left unjudged.
        if (Key != "match")
            return -1;
        const int Match = MatchOne(ASet, ARule.Ref, *Value, AProtocol, APort);
        if (Match < 0)
            return -1;  // not judged, even after a part that does not match
        if (Match == 0)
            Result = 0;
    }
    return Result;
}

// An accept ends only its own base chain, and the packet must still pass the others on the hook.
// Hence every chain is walked, and one that blocks is enough for a Reason. An empty Reason means
// no block was found.
TPortVerdict PortVerdict(const TNftRuleset &ASet, int AProtocol, int APort)
{
    TPortVerdict Verdict;
    std::vector<const TNftChain *> Bases;
    for (const TNftChain &Chain : ASet.Chains)
        if (Chain.Base && Chain.Hook == "input" && Chain.Type == "filter" &&
            (Chain.Family == "ip" || Chain.Family == "inet"))
            Bases.push_back(&Chain);
    // Lower priority numbers run first; chains of equal priority keep the order of the listing.
    std::stable_sort(Bases.begin(), Bases.end(), [](auto *A, auto *B) { return A->Prio < B->Prio; });
    for (const TNftChain *Chain : Bases) {
        TWalkState State{ASet, AProtocol, APort, {}, {}, {}};
        TWalk Result = Walk(State, *Chain, 0);
        for (const TNftRuleRef &Ref : State.NotJudged)
            if (!Verdict.NotJudged.contains(Ref))
                Verdict.NotJudged << Ref;
        QString Reason;
        if (Result == wBlock) {
            Reason = "the rule " + NftRuleText(State.Blocker) + ' ' + State.BlockWord + " it";
            if (!Verdict.BlockRules.contains(State.Blocker))
                Verdict.BlockRules << State.Blocker;
        } else if (Result != wAccept && Chain->Policy == "drop") {
            // The policy counts only when no rule decided. Such a block has no rule to name, so
            // BlockRules stays as it is.
            Reason = QString("no rule of chain %1 %2 %3 allows it (policy drop)")
                         .arg(Chain->Family, Chain->Table, Chain->Name);
        }
        // The first chain that blocks gives the reason, as the packet would not get past it.
        // Blocking rules of later chains are still collected above.
        if (Verdict.Reason.isEmpty())
            Verdict.Reason = Reason;
    }
    return Verdict;
}

QList<QStringList> SandboxRuleWords()
{
    QMutexLocker Lock(&GWordsLock);
    return GWords.isEmpty() ? DefaultSandboxWords() : GWords;
}

// An empty list brings the built-in words back.
void SetSandboxRuleWords(const QList<QStringList> &AWords)
{
    QMutexLocker Lock(&GWordsLock);
    GWords = AWords;
}

bool IsCodexSandboxRule(const TNftRuleRef &ARule)
{
    for (const QString &Text : {ARule.Comment, ARule.Chain}) {
        const QString Lower = Text.toLower();
        for (const QStringList &Words : SandboxRuleWords()) {
            // An empty pattern would fit every rule, so it starts as false. All words must occur
            // in the same text: one in the comment and another in the chain name do not add up.
            bool All = !Words.isEmpty();
            for (const QString &Word : Words)
                All = All && Lower.contains(Word.toLower());
            if (All)
                return true;
        }
    }
    return false;
}

bool IsSafeRuleName(const TNftRuleRef &ARule)
{
    static const QStringList Families{"ip", "ip6", "inet", "arp", "bridge", "netdev"};
    auto SafeName = [](const QString &AName) {
        // Refuses names that would not stay one plain word in a command: empty or longer than 200
        // characters, starting with '-' like an option, or holding blanks, control characters or a
        // double quote. The handle must be positive as well.
        if (AName.isEmpty() || AName.size() > 200 || AName.startsWith('-'))
            return false;
        for (QChar Ch : AName)
            if (Ch.unicode() <= 32 || Ch == '"' || Ch.unicode() == 127)
                return false;
        return true;
    };
    return Families.contains(ARule.Family) && SafeName(ARule.Table) && SafeName(ARule.Chain) && ARule.Handle > 0;
}

// Gives, for example: inet filter input handle 7 ("my comment"). The bracketed part is left out
// when there is no comment.
QString NftRuleText(const TNftRuleRef &ARule)
{
    QString Text = QString("%1 %2 %3 handle %4").arg(ARule.Family, ARule.Table, ARule.Chain).arg(ARule.Handle);
    if (!ARule.Comment.isEmpty())
        Text += " (\"" + ARule.Comment + "\")";
    return Text;
}

TFirewallCheck CheckFirewallRuleset(const QString &AJson, int AUdpPort, int ATcpPort)
{
    TFirewallCheck Result;
    TNftRuleset Set;
    if (!ParseNftRuleset(AJson, Set)) {
        Result.Error = QStringLiteral("nft's output could not be read");
        return Result;
    }
    QList<TNftRuleRef> NotJudged;
    // Merges one port's verdict into the result. A rule that concerns both ports is listed, and
    // counted as not judged, only once.
    auto Judge = [&](int AProto, int APort, const QString &AFormat) {
        const TPortVerdict Verdict = PortVerdict(Set, AProto, APort);
        for (const TNftRuleRef &Ref : Verdict.NotJudged)
            if (!NotJudged.contains(Ref))
                NotJudged << Ref;
        for (const TNftRuleRef &Ref : Verdict.BlockRules)
            if (!Result.BlockRules.contains(Ref))
                Result.BlockRules << Ref;
        if (!Verdict.Reason.isEmpty())
            Result.Findings << AFormat.arg(APort).arg(Verdict.Reason);
    };
    Judge(npUdp, AUdpPort, "UDP port %1 (discovery) is blocked for incoming traffic by the nftables ruleset: %2.");
    Judge(npTcp, ATcpPort,
          "TCP port %1 (messages and files) is blocked for incoming traffic by the nftables ruleset: %2.");
    Result.Checked = true;
    // Taken from the findings and not from BlockRules, because a drop policy blocks without any
    // rule.
    Result.Blocked = !Result.Findings.isEmpty();
    Result.NotJudged = NotJudged.size();
    for (const TNftRuleRef &Ref : Result.BlockRules) {
        Result.BlockRuleNames << NftRuleText(Ref);
        if (IsCodexSandboxRule(Ref))
            Result.CodexRuleNames << Ref;
    }
    return Result;
}

TFirewallCheck CheckFirewall(int AUdpPort, int ATcpPort)
{
    QByteArray Json;
    QString Why;
    // A ruleset that could not be read yields only the error, without a finding, so callers must
    // not take missing findings for open ports.
    if (!ReadNftRuleset(Json, Why)) {
        TFirewallCheck Result;
        Result.Error = Why;
        return Result;
    }
    return CheckFirewallRuleset(QString::fromUtf8(Json), AUdpPort, ATcpPort);
}

QString NotJudgedText(int ACount)
{
    // Nothing left out gives an empty string, so no note appears.
    if (ACount <= 0)
        return {};
    return QString("%1 firewall rule(s) on the way use matches Kelvor does not judge (addresses, marks and "
                   "the like); they were left out of the verdicts above.")
        .arg(ACount);
}
