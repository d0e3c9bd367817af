/*
 * Matches posts against forwarding rules, turns rule lists into JSON text and back, and words
 * rules and targets for the operator. LinkRuleKindOf maps a post kind to its bit for both the
 * matcher and the JSON reader, so a stored kind word means the same as the word in a post. Writer
 * and reader must agree on keys and words, and the reader drops entries that could not work. The
 * functions share no state and work only on their arguments.
 */
#include "link/ULinkRules.h"

#include "link/UKelvorLinkThread.h"
#include "link/ULinkTexts.h"
#include "net/UJson.h"

#include <QLocale>
#include <QStringList>

namespace {

QString Lr(const char *AText)
{
    return QString::fromLatin1(AText);
}

// The words must stay those LinkRuleKindOf accepts, or a saved rule loses that kind when read
// back. Bits lrkTranscript and lrkText together give "transcript,text"; no bits give an empty
// text.
QString KindsText(TLinkRuleKinds AKinds)
{
    QStringList Words;
    if (AKinds & lrkTranscript)
        Words << Lr("transcript");
    if (AKinds & lrkFinding)
        Words << Lr("finding");
    if (AKinds & lrkText)
        Words << Lr("text");
    return Words.join(QLatin1Char(','));
}

// A bound that is not a whole number, or is negative, becomes 0, which means no bound, so a
// damaged value widens the rule instead of dropping it.
qint64 BoundOf(const TJsonValue &AObject, const QString &AKey)
{
    qint64 V = 0;
    if (!LinkIntText(AObject.Str(AKey), V) || V < 0)
        return 0;
    return V;
}

} // namespace

// The comparison is exact, so callers pass the word trimmed and in lower case. On false AKind is
// left unset and must not be read.
bool LinkRuleKindOf(const QString &APostKind, TLinkRuleKind &AKind)
{
    if (APostKind == QLatin1String("transcript"))
        AKind = lrkTranscript;
    else if (APostKind == QLatin1String("finding"))
        AKind = lrkFinding;
    else if (APostKind == QLatin1String("text"))
        AKind = lrkText;
    else
        return false;
    return true;
}

bool LinkRuleMatches(const TLinkRule &ARule, const TLinkPost &APost)
{
    if (!ARule.Enabled)
        return false;
    TLinkRuleKind Kind;
    if (!LinkRuleKindOf(APost.Kind, Kind) || !(ARule.Kinds & Kind))
        return false;
    // A bound of 0 leaves its side open: from 145000000 with no upper bound takes 145000000 and
    // everything above, but not 144999999.
    if (ARule.FromHz > 0 || ARule.ToHz > 0) {
        if (APost.FreqHz <= 0)
            return false;  // a post without frequency never matches a range
        if (ARule.FromHz > 0 && APost.FreqHz < ARule.FromHz)
            return false;
        if (ARule.ToHz > 0 && APost.FreqHz > ARule.ToHz)
            return false;
    }
    if (!ARule.Filter.isEmpty()) {
        const QLocale Locale;
        if (!Locale.toLower(APost.Text).contains(Locale.toLower(ARule.Filter)))
            return false;
    }
    return true;
}

// Numbers and flags are stored as strings because the reader fetches each value with Str and
// parses it itself.
QString LinkRulesToJson(const TLinkRules &ARules)
{
    TJsonValue Array = TJsonValue::Array();
    for (const TLinkRule &R : ARules) {
        TJsonValue O = TJsonValue::Object();
        O.Add(Lr("enabled"), TJsonValue::String(R.Enabled ? Lr("1") : Lr("0")));
        O.Add(Lr("kinds"), TJsonValue::String(KindsText(R.Kinds)));
        O.Add(Lr("fromHz"), TJsonValue::String(QString::number(R.FromHz)));
        O.Add(Lr("toHz"), TJsonValue::String(QString::number(R.ToHz)));
        O.Add(Lr("text"), TJsonValue::String(R.Filter));
        if (R.Target.IsGroup) {
            O.Add(Lr("target"), TJsonValue::String(Lr("group")));
            O.Add(Lr("group"), TJsonValue::String(R.Target.Group));
        } else {
            O.Add(Lr("target"), TJsonValue::String(Lr("station")));
            O.Add(Lr("guid"), TJsonValue::String(R.Target.Guid));
            O.Add(Lr("name"), TJsonValue::String(R.Target.Name));
        }
        Array.Append(O);
    }
    return WriteJson(Array);
}

TLinkRules LinkRulesFromJson(const QString &AText)
{
    TLinkRules Rules;
    TJsonValue Root;
    if (!ReadJson(AText, Root) || !Root.IsArray())
        return Rules;
    for (const TJsonValue &O : Root.Items()) {
        // Counts accepted rules, so skipped entries do not use up the limit.
        if (Rules.size() >= LinkRulesMax)
            break;
        if (!O.IsObject())
            continue;
        TLinkRule R;
        // Only "0" switches a rule off; any other text leaves it on.
        R.Enabled = O.Str(Lr("enabled")).trimmed() != QLatin1String("0");
        for (const QString &Item : O.Str(Lr("kinds")).toLower().split(QLatin1Char(','))) {
            TLinkRuleKind Kind;
            if (LinkRuleKindOf(Item.trimmed(), Kind))
                R.Kinds |= Kind;
        }
        R.FromHz = BoundOf(O, Lr("fromHz"));
        R.ToHz = BoundOf(O, Lr("toHz"));
        R.Filter = O.Str(Lr("text")).trimmed();
        if (O.Str(Lr("target")) == QLatin1String("station")) {
            R.Target.IsGroup = false;
            R.Target.Guid = O.Str(Lr("guid")).trimmed();
            R.Target.Name = O.Str(Lr("name")).trimmed();
            if (R.Target.Guid.isEmpty())
                continue;
        } else {
            R.Target.IsGroup = true;
            R.Target.Group = O.Str(Lr("group")).trimmed();
            R.Target.Name = R.Target.Group;
            if (R.Target.Group.isEmpty())
                continue;
        }
        // Unknown kind words set no bit, and a rule without bits would match no post.
        if (R.Kinds == 0)
            continue;
        Rules.append(R);
    }
    return Rules;
}

int EnabledRuleCount(const TLinkRules &ARules)
{
    int N = 0;
    for (const TLinkRule &R : ARules)
        if (R.Enabled)
            ++N;
    return N;
}

QString LinkTargetsSummary(const TLinkRules &ARules)
{
    QStringList Captions;
    for (const TLinkRule &R : ARules) {
        if (!R.Enabled)
            continue;
        QString C = R.Target.IsGroup ? R.Target.Group : R.Target.Name;
        if (!R.Target.IsGroup && C.isEmpty())
            C = Lr("a station");
        // Rules with the same caption are listed once, so two nameless stations share one "a
        // station".
        if (!Captions.contains(C, Qt::CaseSensitive))
            Captions << C;
    }
    // Five captions A to E give "A, B, C and 2 more".
    if (Captions.size() < 4)
        return Captions.join(QStringLiteral(", "));
    return Captions.mid(0, 3).join(QStringLiteral(", ")) + QString::asprintf(" and %d more", int(Captions.size() - 3));
}

// The GUID is lower-cased so that its spelling cannot split one station into two keys; group names
// keep their case.
QString LinkTargetKey(const TLinkTarget &ATarget)
{
    if (ATarget.IsGroup)
        return Lr("group:") + ATarget.Group;
    return Lr("station:") + ATarget.Guid.toLower();
}

QString LinkTargetCaption(const TLinkTarget &ATarget)
{
    if (ATarget.IsGroup)
        return Lr("group \"") + ATarget.Group + QLatin1Char('"');
    if (!ATarget.Name.isEmpty())
        return Lr("station \"") + ATarget.Name + QLatin1Char('"');
    return Lr("station ") + ATarget.Guid;
}

QString LinkRuleText(const TLinkRule &ARule)
{
    QStringList Words;
    if (ARule.Kinds & lrkTranscript)
        Words << Lr("speech to text");
    if (ARule.Kinds & lrkFinding)
        Words << Lr("findings");
    if (ARule.Kinds & lrkText)
        Words << Lr("other texts");
    // The word "nothing" keeps S from being empty, which the access to its first character below
    // relies on.
    QString S = Words.isEmpty() ? Lr("nothing") : Words.join(QStringLiteral(", "));
    S[0] = S.at(0).toUpper();
    if (ARule.FromHz > 0 && ARule.ToHz > 0)
        S += Lr(" on ") + FormatLinkFreq(ARule.FromHz) + Lr(" - ") + FormatLinkFreq(ARule.ToHz);
    else if (ARule.ToHz > 0)
        S += Lr(" up to ") + FormatLinkFreq(ARule.ToHz);
    else if (ARule.FromHz > 0)
        S += Lr(" from ") + FormatLinkFreq(ARule.FromHz);
    if (!ARule.Filter.isEmpty())
        S += Lr(" containing \"") + ARule.Filter + QLatin1Char('"');
    return S + Lr(" -> ") + LinkTargetCaption(ARule.Target);
}

QString LinkChatPrefix(const TLinkPost &APost)
{
    // Each prefix ends in a blank so the text can follow directly; a kind not handled here gives
    // an empty prefix.
    if (APost.Kind == QLatin1String("transcript"))
        return APost.FreqHz > 0 ? Lr("[Speech to text ") + FormatLinkFreq(APost.FreqHz) + Lr("] ")
                                : Lr("[Speech to text] ");
    if (APost.Kind == QLatin1String("finding"))
        return Lr("[Sonvaro finding] ");
    if (APost.Kind == QLatin1String("text"))
        return Lr("[Sonvaro] ");
    return {};
}

QString LinkForwardText(const QString &ABody, const QString &ANote)
{
    QString Note = CleanLinkText(ANote);
    // Trimming comes after the replacement, so a note of line breaks alone counts as empty and
    // adds no blank first line.
    Note.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    Note = Note.trimmed();
    const QString Text = Lr("[Sonvaro] ") + ABody;
    return Note.isEmpty() ? Text : Note + Lr("\r\n") + Text;
}
