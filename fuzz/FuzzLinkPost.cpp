// One message of the companion program: the bytes as the link thread reads them (at most 64 KiB),
// the JSON, the post parser, its checks and, for an accepted position, the contact table. The
// parsed fields keep their bounds whatever arrives, the refusal is one of the known texts, and
// the table keeps its cap across runs.

#include "fuzz/FuzzCheck.h"
#include "link/UKelvorLinkThread.h"
#include "link/ULinkContacts.h"
#include "net/UJson.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// Cleaned: no control but TAB, LF and CR, nothing up to U+0020 at the start, nor at the end
// unless the text was cut after cleaning (ACut).
bool Clean(const QString &AText, bool ACut = false)
{
    for (const QChar C : AText)
        if (C.unicode() < 0x20 && C != '\t' && C != '\n' && C != '\r')
            return false;
    return AText.isEmpty() || (AText.front().unicode() > 0x20 && (ACut || AText.back().unicode() > 0x20));
}

quint64 FakeTick = 1;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size > 65536)
        return 0;
    TJsonValue Msg;
    if (!ReadJson(QString::fromUtf8(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size)), Msg)
        || !Msg.IsObject())
        return 0;
    static const bool Ticked = (LinkContacts().SetTickSource([] { return FakeTick; }), true);
    (void)Ticked;
    FakeTick += 1000;

    const TLinkPost Post = ParseLinkPost(Msg);
    Check(Clean(Post.Text) && Clean(Post.ContactId, true) && Clean(Post.ContactName, true));
    Check(Post.ContactId.size() <= 64 && Post.ContactName.size() <= 64);
    if (Post.Kind == "position") {
        static const QStringList Kinds = {"ship", "aircraft", "aprs", "fixed", "other"};
        Check(Kinds.contains(Post.ContactKind));
    } else {
        Check(Post.ContactKind.isEmpty() && !Post.HasPos && Post.ContactId.isEmpty());
    }
    if (Post.HasPos)
        Check(std::fabs(Post.Lat) <= 90 && std::fabs(Post.Lon) <= 180);
    if (Post.HasCourse)
        Check(Post.Course >= 0 && Post.Course <= 360);
    if (Post.HasSpeed)
        Check(Post.SpeedKn >= 0 && Post.SpeedKn < 5000);
    if (Post.HasAlt)
        Check(Post.AltFt > -2000 && Post.AltFt < 200000);

    static const QStringList Whys = {"", "unknown kind", "a DF suggestion needs a frequency",
                                     "a position needs id, lat and lon", "empty text",
                                     "text longer than 4000 characters"};
    const QString Why = LinkPostProblem(Post, true, 1);
    Check(Whys.contains(Why));
    Check(LinkPostProblem(Post, false, 1) == "not approved by the Kelvor operator");
    Check(LinkPostProblem(Post, true, 21) == "too many posts (at most 20 a second)");
    if (!Why.isEmpty())
        return 0;
    Check(!Post.Text.isEmpty() && Post.Text.size() <= 4000);
    if (Post.Kind == "position") {
        LinkContacts().Update(Post);
        Check(LinkContacts().Count() <= LinkContactsMax);
        TLinkContact Contact;
        const QString Key = Post.ContactKind + ":" + Post.ContactId + (Post.Simulated ? ":T" : "");
        if (LinkContacts().Find(Key, Contact))
            Check(Contact.Trail.size() <= LinkTrailMax && Contact.Lat == Post.Lat && Contact.Lon == Post.Lon);
        else
            Check(LinkContacts().Count() == LinkContactsMax);  // full of live contacts
    }
    return 0;
}
