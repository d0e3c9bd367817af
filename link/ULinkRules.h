#pragma once
// Forwarding rules of the companion link: where a text of the companion program may go, which
// posts a rule takes, how the rules are stored, the per-target cap on automatic forwarding, and
// the short texts the link writes about rules, targets and forwarded texts.

#include "link/ULinkPost.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// Where a text may go: a group (by name) or a station (by GUID).
struct TLinkTarget {
    bool IsGroup = true;
    QString Group;  // groups only
    QString Guid;   // stations only
    QString Name;   // the group name, or the station's display name when known
};

enum TLinkRuleKind : unsigned { lrkTranscript = 1u << 0, lrkFinding = 1u << 1, lrkText = 1u << 2 };
using TLinkRuleKinds = unsigned;  // a set of TLinkRuleKind bits

// One automatic forwarding rule.
struct TLinkRule {
    bool Enabled = true;
    TLinkRuleKinds Kinds = 0;
    qint64 FromHz = 0;  // inclusive lower bound; 0 for none
    qint64 ToHz = 0;    // inclusive upper bound; 0 for none
    QString Filter;     // text the post must contain (case-insensitive); empty for any
    TLinkTarget Target;
};
using TLinkRules = QList<TLinkRule>;

constexpr int LinkRulesMax = 20;
constexpr int LinkForwardPerWindow = 30;       // automatic texts per target and window
constexpr quint64 LinkForwardWindowMs = 60000;

// The automatic-forwarding window of one target.
struct TLinkRate {
    quint64 WindowStart = 0;  // tick count; 0 for none
    int Count = 0;
    bool PausedSaid = false;
};

// The rule kind of a post kind; false for kinds no rule takes.
bool LinkRuleKindOf(const QString &APostKind, TLinkRuleKind &AKind);
bool LinkRuleMatches(const TLinkRule &ARule, const TLinkPost &APost);

// The stored form: a compact ASCII JSON array, one object of string values per rule.
QString LinkRulesToJson(const TLinkRules &ARules);
// The valid rules of a stored text, at most LinkRulesMax; none when it is not an array.
TLinkRules LinkRulesFromJson(const QString &AText);

int EnabledRuleCount(const TLinkRules &ARules);
// The targets of the rules that are on: up to three captions joined with ", ", then
// " and %d more".
QString LinkTargetsSummary(const TLinkRules &ARules);
QString LinkTargetKey(const TLinkTarget &ATarget);      // "group:<name>" or "station:<guid>"
QString LinkTargetCaption(const TLinkTarget &ATarget);  // for log lines and the rule list
QString LinkRuleText(const TLinkRule &ARule);            // one line of the rule list

// The prefix of an automatically forwarded text ("[Speech to text 145.500 MHz] ", ...).
QString LinkChatPrefix(const TLinkPost &APost);
// A text forwarded by hand: the note on one line, CR LF, then "[Sonvaro] " + the body.
QString LinkForwardText(const QString &ABody, const QString &ANote);
