/*
 * Lets text commands operate the companion link and its bridge, and turns their callbacks into
 * JSON events. HandleLinkCommand acts on the link or bridge if there is one, then answers with
 * StateEvent, which reads everything anew and so shows the state after the command. WireLinkEvents
 * has to run after the bridge has set its own post handler, because it wraps the handler it finds.
 */
#include "tests/support/StationLink.h"

#include "app/StationCore.h"
#include "link/UKelvorLink.h"
#include "link/ULinkBridge.h"
#include "link/ULinkContacts.h"

#include <QJsonArray>

namespace {

QJsonObject PostEvent(const TLinkPost &P)
{
    QJsonObject E{{"event", "linkPost"}, {"kind", P.Kind}, {"text", P.Text}, {"freq", double(P.FreqHz)},
                  {"ms", double(P.TimeMs)}};
    if (P.Kind == QLatin1String("position")) {
        E["id"] = P.ContactId;
        E["ck"] = P.ContactKind;
        E["name"] = P.ContactName;
        E["lat"] = P.Lat;
        E["lon"] = P.Lon;
        E["sim"] = P.Simulated;
    }
    return E;
}

QJsonObject StateEvent(StationCore &ACore)
{
    TKelvorLink *Link = ACore.Link();
    // Without a link the event carries only "running" false; the other keys are absent, not empty.
    QJsonObject E{{"event", "linkState"}, {"running", Link != nullptr}};
    if (!Link)
        return E;
    E["path"] = Link->Path();
    E["state"] = Link->StateText();
    E["enabled"] = Link->Enabled();
    E["connected"] = Link->Connected();
    E["approved"] = Link->ApprovedCount();
    E["asking"] = Link->Asking();
    E["rulesOn"] = EnabledRuleCount(Link->Rules());
    E["room"] = Link->Room();
    E["rules"] = LinkRulesToJson(Link->Rules());
    QJsonArray Contacts;
    for (const TLinkContact &C : LinkContacts().Snapshot())
        Contacts.append(QJsonObject{{"key", C.Key}, {"lat", C.Lat}, {"lon", C.Lon}});
    E["contacts"] = Contacts;
    // The two DF keys appear only when a bridge exists.
    if (TLinkBridge *Bridge = ACore.LinkBridge()) {
        E["dfAsking"] = Bridge->DfAsking();
        E["dfPending"] = Bridge->DfAskPending();
    }
    return E;
}

} // namespace

void WireLinkEvents(StationCore &ACore, const TEmitLinkEvent &AEmit)
{
    TKelvorLink *Link = ACore.Link();
    if (!Link)
        return;
    // The first argument is dropped; the event names the asking program by caption and pid alone.
    Link->OnAsk = [AEmit](const QString &, const QString &ACaption, quint32 APid) {
        AEmit(QJsonObject{{"event", "linkAsk"}, {"caption", ACaption}, {"pid", double(APid)}});
    };
    Link->OnAskGone = [AEmit] { AEmit(QJsonObject{{"event", "linkAskGone"}}); };
    // The link bridge takes the post first (the Speech to text chat, DF question, forwarding).
    Link->OnPost = [Taken = Link->OnPost, AEmit](const TLinkPost &APost) {
        // Taken is a copy of the handler found at wiring time and may be empty, and calling an
        // empty std::function throws. Wiring the same link twice would nest the handlers and emit
        // each post twice.
        if (Taken)
            Taken(APost);
        AEmit(PostEvent(APost));
    };
    if (TLinkBridge *Bridge = ACore.LinkBridge())
        Bridge->OnDfAsk = [AEmit](const QString &AQuestion, const QString &ABand) {
            AEmit(QJsonObject{{"event", "linkDfAsk"}, {"band", ABand}, {"question", AQuestion}});
        };
}

bool HandleLinkCommand(StationCore &ACore, const QString &AWord, const QString &ARest, const TEmitLinkEvent &AEmit)
{
    if (!AWord.startsWith(QLatin1String("link-")))
        return false;
    TKelvorLink *Link = ACore.Link();
    if (AWord == QLatin1String("link-answer")) {
        // Only "yes" approves; any other text, even none, is passed on as a no.
        if (Link)
            Link->Answer(ARest.trimmed() == QLatin1String("yes"));
    } else if (AWord == QLatin1String("link-on") || AWord == QLatin1String("link-off")) {
        if (Link)
            Link->SetEnabled(AWord == QLatin1String("link-on"));
    } else if (AWord == QLatin1String("link-forget")) {
        if (Link)
            Link->ForgetApprovals();
    } else if (AWord == QLatin1String("link-df-answer")) {
        if (TLinkBridge *Bridge = ACore.LinkBridge())
            Bridge->AnswerDfSuggestion(ARest.trimmed() == QLatin1String("yes"));
    } else if (AWord == QLatin1String("link-rules")) {
        if (Link)
            Link->SetRules(LinkRulesFromJson(ARest));
    } else if (AWord != QLatin1String("link-state")) {
        // An unknown word with the "link-" prefix is left to the caller, with no event emitted.
        return false;
    }
    AEmit(StateEvent(ACore));
    return true;
}
