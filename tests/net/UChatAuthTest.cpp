/*
 * Checks how one engine proves to another who sent a command line or a sealed payload, and which
 * reason is given when the proof is refused. Engine makes the AUTH lines and sealed payloads and
 * Other checks them; both live in one process and so share one identity key and one set of
 * temporary keys, which lets a test open by hand what was sealed for the recipient. The Hand
 * helpers build the same forms piece by piece, so that a case can spoil one part and leave the
 * others valid. Accepting a stamp uses it up, so a test that needs a second acceptance has to make
 * a new one. The last test sends the signed lines over a real connection to a small server that
 * plays the measured station.
 */
#include "tests/net/CommandTestKit.h"

#include "net/UCrypto.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <climits>

namespace {

// These texts are compared whole with what the engine reports, so a change of wording there has to
// be made here too. An empty reason stands for acceptance throughout.
const QString WhyNotSigned = QStringLiteral("it is not signed - the sender runs an older Kelvor and must be updated");
const QString WhyMalformedAuth = QStringLiteral("its signature block is malformed");
const QString WhyNotHeard = QStringLiteral("this station has not yet heard the sender announce its identity key");
const QString WhyBadSignature = QStringLiteral("the signature does not match the key on record for the sender");
const QString WhyOtherStation = QStringLiteral("it was signed for a different station - a copy passed on (replay)");
const QString WhyMalformed = QStringLiteral("the message is malformed");
const QString WhyTempKeyGone = QStringLiteral(
    "it was sealed for a temporary key this station no longer has (replaced hourly and destroyed, or from "
    "before a restart) - the sender can simply resend it");
const QString WhyNotDecrypted = QStringLiteral("it could not be decrypted");
const QString WhyNoSignature = QStringLiteral("the signature is missing");
const QString WhyNoStamp =
    QStringLiteral("it has no replay protection - the sender runs an older Kelvor and must be updated");
const QString WhyReplayed = QStringLiteral("it was already received once - a copy played back (replay)");
const QString WhyNoProtection = QStringLiteral("it carries no replay protection");
const QString WhyFarOff = QStringLiteral("it is stamped more than 24 hours from this station's clock - an old "
                                         "recording played back, or a clock that is far off");

constexpr qint64 DayMs = 86400000;

// A field that does not fit shows up as a test failure through EXPECT, because ASSERT cannot be
// used in a function that returns a value.
QByteArray Len16(const QByteArray &ABytes)
{
    QByteArray Out;
    EXPECT_TRUE(PackLen16(ABytes, Out));
    return Out;
}

// Without ASigner the station's own identity key signs. With one, the signature is well formed but
// made by a key that nobody has on record for the sender.
QByteArray Sign(const QByteArray &AData, EVP_PKEY *ASigner)
{
    return ASigner ? SignWith(ASigner, AData) : SignData(AData);
}

// An AUTH line built by hand: any stamp text, signed by this station's key or ASigner.
QString HandAuth(const QString &AStamp, const QString &AHeader, EVP_PKEY *ASigner = nullptr)
{
    // The signature covers the plain stamp text, one line feed and the header, not the base64 form
    // of the stamp that travels in the second field. A checker therefore has to decode the stamp
    // before it can verify anything.
    return "AUTH\t" + EncodeBase64Text(AStamp) + "\t"
        + EncodeBase64Bytes(Sign(AStamp.toUtf8() + '\n' + AHeader.toUtf8(), ASigner));
}

// The inner part of a sealed payload: len16(signature), len16(stamp), content, the signature
// over len16(stamp) and the content (or over ASignedContent when given).
QByteArray HandInner(const QString &AStamp, const QByteArray &AContent, EVP_PKEY *ASigner = nullptr,
                     const QByteArray *ASignedContent = nullptr)
{
    // The stamp is signed together with its length prefix, so the border between stamp and content
    // is covered as well. ASignedContent makes the signature cover one content while the payload
    // carries another, which is how a change after signing is imitated.
    const QByteArray StampField = Len16(AStamp.toUtf8());
    const QByteArray Signature = Sign(StampField + (ASignedContent ? *ASignedContent : AContent), ASigner);
    return Len16(Signature) + StampField + AContent;
}

// Sealed for this process's current temporary key, as a sender does.
QByteArray HandSeal(const QByteArray &AInner)
{
    // A new 32-byte key encrypts the inner part, and that key is itself sealed for the temporary
    // key. The wrapped key goes first behind its length, so the reader knows where the encrypted
    // blob begins.
    const QByteArray Key = RandomBytes(32);
    return Len16(SealToTempKey(CurrentTempPublic(), Key)) + AesGcmEncrypt(AInner, Key);
}

class UChatAuthTest : public TCommandFixture
{
protected:
    // The signature covers this line character for character. The id1 in it is what one case below
    // replaces with id2 to change a single character.
    QString Header() const { return "MSG\t" + A() + "\t\tgroup\tid1\t\t0\tAAAA\tcrc=00000000\tts=1"; }
    // An AMs of 0 means now, so a stamp with the time 0 cannot be made here; the case that needs
    // one calls MakeStamp itself.
    QString StampAB(qint64 AMs = 0) const { return MakeStamp(A(), B(), AMs ? AMs : UtcNowMs(), NewNonce()); }

    // Returns the reason, empty when the line is accepted, and also checks that verdict and reason
    // agree: a refusal without a reason fails the test just as an acceptance with one does.
    QString CheckAtB(const QString &AAuth, const QString &AHeader, const QString &AFrom) const
    {
        QString Why;
        const bool Ok = Other->CheckAuth(AAuth, AHeader, AFrom, Why);
        EXPECT_EQ(Ok, Why.isEmpty()) << Why.toStdString();
        return Why;
    }
    // An empty AFrom stands for A(). AWhy is handed on as the caller left it, so after an earlier
    // refusal the engine has to clear it on success, or the comparison below fails.
    QByteArray OpenAtB(const QByteArray &ASealed, QString &AWhy, const QString &AFrom = QString()) const
    {
        bool Ok = true;
        const QByteArray Content = Other->OpenFromPeerWhy(AFrom.isEmpty() ? A() : AFrom, ASealed, Ok, AWhy);
        EXPECT_EQ(Ok, AWhy.isEmpty()) << AWhy.toStdString();
        // A refused payload must hand out no content at all, not even a part that was already
        // decrypted.
        if (!Ok) {
            EXPECT_TRUE(Content.isEmpty());
        }
        return Content;
    }
};

TEST(UChatAuth, StampsParseOnlyInTheirOneForm)
{
    EXPECT_EQ(MakeStamp("{F}", "{T}", 1234567, "00ff"), QStringLiteral("KLV2|{F}|{T}|1234567|00ff"));

    struct TCase
    {
        QString Text;
        bool Parses;
        qint64 Ms;
    };
    // Only the form is judged here: the exact word KLV2 and five fields between the bars, so four
    // or six fields fail. An unreadable or missing time still parses and leaves 0; refusing such a
    // stamp is up to the check that uses it, as the "time not a number" case further down shows.
    const TCase Cases[] = {
        {"KLV2|{F}|{T}|1234567|00ff", true, 1234567},
        {"KLV2|{F}|{T}|-5|00ff", true, -5},
        {"KLV2|{F}|{T}|soon|00ff", true, 0},  // a time that is no number reads as 0
        {"KLV2|{F}|{T}||", true, 0},
        {"klv2|{F}|{T}|1|00ff", false, 0},
        {"KLV1|{F}|{T}|1|00ff", false, 0},
        {"KLV2|{F}|{T}|1", false, 0},
        {"KLV2|{F}|{T}|1|00ff|more", false, 0},
        {"", false, 0},
    };
    for (const TCase &Case : Cases) {
        // A new stamp for each case, so that the time of the case before cannot pass for a result;
        // a text that does not parse has to leave 0.
        TStamp Stamp;
        EXPECT_EQ(ParseStamp(Case.Text, Stamp), Case.Parses) << Case.Text.toStdString();
        EXPECT_EQ(Stamp.Ms, Case.Ms) << Case.Text.toStdString();
        if (Case.Parses) {
            EXPECT_EQ(Stamp.From, "{F}");
            EXPECT_EQ(Stamp.To, "{T}");
        }
    }
}

TEST_F(UChatAuthTest, AuthLineSignsStampAndHeaderAndIsTakenOnce)
{
    const QString Auth = Engine->AuthLine(B(), Header());
    const QStringList Fields = Auth.split('\t');
    ASSERT_EQ(Fields.size(), 3);
    EXPECT_EQ(Fields[0], "AUTH");
    QString StampText;
    ASSERT_TRUE(DecodeBase64Text(Fields[1], StampText));
    TStamp Stamp;
    ASSERT_TRUE(ParseStamp(StampText, Stamp));
    EXPECT_EQ(Stamp.From, A());
    EXPECT_EQ(Stamp.To, B());
    // A minute of leeway in both directions, since the stamp was made a moment before the clock is
    // read here.
    EXPECT_NEAR(double(Stamp.Ms), double(UtcNowMs()), 60000.0);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(Stamp.Nonce).hasMatch());
    QByteArray Signature;
    ASSERT_TRUE(DecodeBase64Bytes(Fields[2], Signature));
    // The signed text is put together again from the decoded stamp and the header, which proves
    // that both are covered and that a single line feed joins them.
    EXPECT_TRUE(VerifySignature(IdentityPublicBlob(), StampText.toUtf8() + '\n' + Header().toUtf8(), Signature));

    // The first check succeeds and thereby records the stamp. The second gets exactly the same
    // line and header, so nothing but that record can be the cause of its refusal.
    EXPECT_EQ(CheckAtB(Auth, Header(), A()), QString());
    EXPECT_EQ(CheckAtB(Auth, Header(), A()), WhyReplayed);  // the same command delivered twice
}

TEST_F(UChatAuthTest, RefusalsNameTheFirstCheckThatFails)
{
    const QString Third = NewStationGuid();  // a station B never heard of
    const QString Pinned = NewStationGuid();  // one it knows, with the same key as A
    // Because Pinned shares its key with A(), a signature made by Engine verifies for both. Only
    // the sender named inside the stamp can tell them apart, which the case "sender is not the one
    // it claims" relies on.
    Introduce(*Other, Pinned, DataPort());
    const QString H = Header();

    struct TCase
    {
        const char *What;
        // A function and not a finished text, so that the time and the nonce are made when the
        // case runs.
        std::function<QString()> Auth;
        QString Header;
        QString From;
        QString Why;
    };
    // The order of the checks decides the reason. The KLV1 stamp carries the time 1, far more than
    // a day ago, yet it must be called malformed, so the form is judged before the age. In the
    // same way a time of "x" reads as 0 and counts as no protection, not as far off. The short
    // nonce has 15 characters. The last case is accepted: its signature covers the lower-case
    // GUIDs as written, and the comparison of the stations ignores letter case.
    const TCase Cases[] = {
        {"header without AUTH line", [&] { return H; }, H, A(), WhyNotSigned},
        {"two fields", [&] { return Engine->AuthLine(B(), H).section('\t', 0, 1); }, H, A(), WhyNotSigned},
        {"four fields", [&] { return Engine->AuthLine(B(), H) + "\tx"; }, H, A(), WhyNotSigned},
        {"lower-case word", [&] { return "auth" + Engine->AuthLine(B(), H).mid(4); }, H, A(), WhyNotSigned},
        {"stamp not base64", [&] { return "AUTH\t!!!\t" + Engine->AuthLine(B(), H).section('\t', 2); }, H, A(),
         WhyMalformedAuth},
        {"stamp of another form", [&] { return HandAuth("KLV1|" + A() + "|" + B() + "|1|" + NewNonce(), H); }, H,
         A(), WhyMalformedAuth},
        {"unknown sender", [&] { return HandAuth(MakeStamp(Third, B(), UtcNowMs(), NewNonce()), H); }, H, Third,
         WhyNotHeard},
        {"header changed by one character", [&] { return Engine->AuthLine(B(), H); }, QString(H).replace("id1", "id2"),
         A(), WhyBadSignature},
        {"signature not base64", [&] { return Engine->AuthLine(B(), H).section('\t', 0, 1) + "\t#"; }, H, A(),
         WhyBadSignature},
        {"signed with a key that is not pinned", [&] { return HandAuth(StampAB(), H, OtherStationKey()); }, H, A(),
         WhyBadSignature},
        {"made for T, offered to U", [&] { return Engine->AuthLine(Third, H); }, H, A(), WhyOtherStation},
        {"sender is not the one it claims", [&] { return Engine->AuthLine(B(), H); }, H, Pinned, WhyOtherStation},
        {"a day and a second old", [&] { return HandAuth(StampAB(UtcNowMs() - DayMs - 1000), H); }, H, A(),
         WhyFarOff},
        {"short nonce", [&] { return HandAuth(MakeStamp(A(), B(), UtcNowMs(), "0123456789abcde"), H); }, H, A(),
         WhyNoProtection},
        {"time not a number", [&] { return HandAuth(MakeStamp(A(), B(), 0, NewNonce()).replace("|0|", "|x|"), H); },
         H, A(), WhyNoProtection},
        {"letter case of the GUIDs does not count",
         [&] { return HandAuth(MakeStamp(A().toLower(), B().toLower(), UtcNowMs(), NewNonce()), H); }, H, A(),
         QString()},
    };
    for (const TCase &Case : Cases)
        EXPECT_EQ(CheckAtB(Case.Auth(), Case.Header, Case.From), Case.Why) << Case.What;
}

// The wait for a sender not in the peer table belongs to the connection threads: on the main
// thread the check answers at once, for a sender never heard of and for one pinned in an
// earlier run alike.
TEST_F(UChatAuthTest, OnTheMainThreadTheCheckNeverWaitsForTheSender)
{
    const QString Stranger = NewStationGuid();
    const QString MetBefore = NewStationGuid();
    QByteArray Old;
    // Records the key for this GUID without introducing the station to Other, so a key is on
    // record although the peer table has no entry.
    CheckPeerKey(MetBefore, IdentityPublicBlob(), Old);
    const QString H = Header();
    QElapsedTimer Clock;
    Clock.start();
    EXPECT_EQ(CheckAtB(HandAuth(MakeStamp(Stranger, B(), UtcNowMs(), NewNonce()), H), H, Stranger), WhyNotHeard);
    // The key on record is enough to accept the line; the station need not have been heard in this
    // run.
    EXPECT_EQ(CheckAtB(HandAuth(MakeStamp(MetBefore, B(), UtcNowMs(), NewNonce()), H), H, MetBefore), QString());
    // Both checks together must stay below a third of one wait, so a single wait in either of them
    // already fails the test.
    EXPECT_LT(Clock.elapsed(), 1000);  // the wait is 3000 ms
}

TEST_F(UChatAuthTest, SealedPayloadOpensOnceAndOnlyForItsRecipient)
{
    const QByteArray Plain("a text for B alone");
    const QByteArray Sealed = Engine->SealForPeer(B(), Plain);
    ASSERT_FALSE(Sealed.isEmpty());

    // The layout every station reads: len16(wrapped key) | sealed blob of
    // len16(signature) | len16(stamp) | content, signed over len16(stamp) | content.
    int Pos = 0;
    QByteArray Wrapped;
    ASSERT_TRUE(UnpackLen16(Sealed, Pos, Wrapped));
    EXPECT_EQ(quint8(Wrapped.at(0)), 0xFE);
    // Works only because this process holds the temporary key that the payload was sealed for;
    // elsewhere just the recipient could do it.
    const QByteArray Key = OpenFromTempKey(Wrapped);
    ASSERT_EQ(Key.size(), 32);
    // Pos was moved past the wrapped key by UnpackLen16, so the rest is the encrypted blob.
    const QByteArray Inner = AesGcmDecrypt(Sealed.mid(Pos), Key);
    int InnerPos = 0;
    QByteArray Signature, StampBytes;
    ASSERT_TRUE(UnpackLen16(Inner, InnerPos, Signature));
    // Kept before the next unpacking moves InnerPos on: the signed range starts at the length of
    // the stamp, not at the stamp or the content.
    const int SignedFrom = InnerPos;
    ASSERT_TRUE(UnpackLen16(Inner, InnerPos, StampBytes));
    TStamp Stamp;
    ASSERT_TRUE(ParseStamp(QString::fromUtf8(StampBytes), Stamp));
    EXPECT_EQ(Stamp.From, A());
    EXPECT_EQ(Stamp.To, B());
    EXPECT_EQ(Inner.mid(InnerPos), Plain);
    EXPECT_TRUE(VerifySignature(IdentityPublicBlob(), Inner.mid(SignedFrom), Signature));

    // A third station that gets a copy, even one that can unwrap it, refuses it.
    auto Third = MakeEngine();
    // With the sender introduced and the temporary keys shared, the third engine gets through the
    // unwrapping and the signature. Only the recipient named in the stamp is left to stop it.
    Introduce(*Third, A(), DataPort());
    bool Ok = true;
    QString Why;
    EXPECT_TRUE(Third->OpenFromPeerWhy(A(), Sealed, Ok, Why).isEmpty());
    EXPECT_FALSE(Ok);
    EXPECT_EQ(Why, WhyOtherStation);

    // The refusal by the third station must not count as a use of the stamp: the true recipient
    // still opens the payload, once.
    EXPECT_EQ(OpenAtB(Sealed, Why), Plain);
    EXPECT_EQ(OpenAtB(Sealed, Why), QByteArray());
    EXPECT_EQ(Why, WhyReplayed);

    // Each seal is new: another key, another stamp.
    EXPECT_NE(Engine->SealForPeer(B(), Plain).mid(0, 100), Sealed.mid(0, 100));
}

TEST_F(UChatAuthTest, EmptyContentOpensAsEmptyWithOk)
{
    // An empty result can mean a refusal or an empty content, and only Ok tells which. Both
    // outputs start with the wrong value here, so the engine has to set them on success too.
    bool Ok = false;
    QString Why = "untouched";
    EXPECT_TRUE(Other->OpenFromPeerWhy(A(), Engine->SealForPeer(B(), QByteArray()), Ok, Why).isEmpty());
    EXPECT_TRUE(Ok);
    EXPECT_TRUE(Why.isEmpty());

    Ok = false;
    EXPECT_EQ(Other->OpenFromPeer(A(), Engine->SealForPeer(B(), "x"), Ok), QByteArray("x"));
    EXPECT_TRUE(Ok);
}

TEST_F(UChatAuthTest, EachDamagedPartGetsItsOwnRefusal)
{
    const QByteArray Content("content");
    const QString Unknown = NewStationGuid();
    // Changes one bit and keeps the length, so the layout still reads correctly and only the
    // content of the chosen part is damaged.
    auto Flip = [](QByteArray ABytes, qsizetype AAt) {
        ABytes[AAt] = char(ABytes.at(AAt) ^ 0x01);
        return ABytes;
    };
    // One byte cannot hold the two-byte length of the signature.
    const QByteArray Short(1, 'x');
    const QByteArray Tampered("tampered");
    struct TCase
    {
        const char *What;
        std::function<QByteArray()> Sealed;
        QString From;
        QString Why;
    };
    // The offsets start with 2 to step over the length of the wrapped key, so 2 + 40 is byte 40 of
    // that key. Damage anywhere in it gives the same reason as a key that is gone, because the
    // recipient cannot tell the two apart. The bytes FF 00 claim a key of 255 bytes where one
    // follows, so the layout fails first; a claimed length of 0 is valid layout and fails only at
    // the unwrapping.
    const TCase Cases[] = {
        {"nothing", [] { return QByteArray(); }, A(), WhyMalformed},
        {"one byte", [] { return QByteArray(1, '\x05'); }, A(), WhyMalformed},
        {"key length beyond the end", [] { return QByteArray("\xff\x00\xfe", 3); }, A(), WhyMalformed},
        {"empty wrapped key", [] { return QByteArray("\x00\x00", 2) + RandomBytes(64); }, A(), WhyTempKeyGone},
        {"wrapped key: key id", [&] { return Flip(Engine->SealForPeer(B(), Content), 2 + 3); }, A(), WhyTempKeyGone},
        {"wrapped key: one-time key", [&] { return Flip(Engine->SealForPeer(B(), Content), 2 + 40); }, A(),
         WhyTempKeyGone},
        {"wrapped key: its sealed key", [&] { return Flip(Engine->SealForPeer(B(), Content), 2 + 90); }, A(),
         WhyTempKeyGone},
        {"sealed blob: tag", [&] {
             const QByteArray Sealed = Engine->SealForPeer(B(), Content);
             // The encrypted blob comes last in the payload and its tag comes last in the blob, so
             // the final byte belongs to the tag.
             return Flip(Sealed, Sealed.size() - 1);
         }, A(), WhyNotDecrypted},
        {"sealed blob cut off", [&] { return Engine->SealForPeer(B(), Content).chopped(20); }, A(), WhyNotDecrypted},
        {"inner: signature length cut", [&] { return HandSeal(Short); }, A(), WhyNoSignature},
        {"inner: no stamp", [&] { return HandSeal(Len16(SignData("x"))); }, A(), WhyNoStamp},
        {"inner: stamp of another form", [&] { return HandSeal(HandInner("KLV1|" + A() + "|" + B() + "|1|n", Content)); },
         A(), WhyNoStamp},
        {"unknown sender", [&] { return Engine->SealForPeer(B(), Content); }, Unknown, WhyNotHeard},
        {"inner: content changed after signing",
         [&] { return HandSeal(HandInner(StampAB(), Tampered, nullptr, &Content)); }, A(), WhyBadSignature},
        {"inner: signed with a key that is not pinned",
         [&] { return HandSeal(HandInner(StampAB(), Content, OtherStationKey())); }, A(), WhyBadSignature},
        {"inner: stamp for another station",
         [&] { return HandSeal(HandInner(MakeStamp(A(), Unknown, UtcNowMs(), NewNonce()), Content)); }, A(),
         WhyOtherStation},
        {"inner: stamp a day and a second old",
         [&] { return HandSeal(HandInner(StampAB(UtcNowMs() - DayMs - 1000), Content)); }, A(), WhyFarOff},
        {"hand-made and sound", [&] { return HandSeal(HandInner(StampAB(), Content)); }, A(), QString()},
    };
    for (const TCase &Case : Cases) {
        QString Why;
        const QByteArray Opened = OpenAtB(Case.Sealed(), Why, Case.From);
        EXPECT_EQ(Why, Case.Why) << Case.What;
        EXPECT_EQ(Opened, Case.Why.isEmpty() ? Content : QByteArray()) << Case.What;
    }
}

TEST_F(UChatAuthTest, PayloadSealedBeforeTheRecipientRestartedAsksForAResend)
{
    const QByteArray Sealed = Engine->SealForPeer(B(), "sent before the restart");
    ASSERT_FALSE(Sealed.isEmpty());
    FreeTempKeys();  // what a restart does: the temporary keys are gone
    QString Why;
    // New temporary keys are made, so the refusal below comes from a station in working order that
    // lacks just the old key. The tests that run later need them as well.
    ASSERT_TRUE(InitForwardSecrecy(Why)) << Why.toStdString();
    EXPECT_TRUE(OpenAtB(Sealed, Why).isEmpty());
    EXPECT_EQ(Why, WhyTempKeyGone);
}

TEST_F(UChatAuthTest, SealingAndSessionsNeedTheRecipientsKeys)
{
    // Known with both keys: a session key and its wrapped form that this station can open.
    QByteArray Key, Wrapped;
    // The session key comes back in two forms: plain for this side and wrapped for the other.
    // Opening the wrapped form must give the plain one.
    ASSERT_TRUE(Engine->BeginPeerSession(B(), Key, Wrapped));
    EXPECT_EQ(Key.size(), 32);
    EXPECT_EQ(OpenFromTempKey(Wrapped), Key);
    EXPECT_EQ(OpenFromTempKey(Engine->WrapKeyFor(B(), "abc")), QByteArray("abc"));

    TPeerInfo NoTempKey;  // an identity key, but no temporary key to wrap for
    NoTempKey.Guid = NewStationGuid();
    NoTempKey.PublicKeyBlob = IdentityPublicBlob();
    TPeerInfo NoIdentity;  // a temporary key, but no identity key on record or pinned
    NoIdentity.Guid = NewStationGuid();
    NoIdentity.TempKeyBlob = CurrentTempPublic();
    // Placed straight into the peer table, since no usual introduction would leave a station with
    // one of its keys missing.
    TChatEngineTest::PutPeer(*Engine, NoTempKey);
    TChatEngineTest::PutPeer(*Engine, NoIdentity);

    struct TCase
    {
        const char *What;
        QString Guid;
        bool CanWrap;
    };
    // Wrapping needs only the recipient's temporary key, so it works without an identity key.
    // Sealing and sessions need both and refuse all three stations.
    const TCase Cases[] = {
        {"not in the peer table", NewStationGuid(), false},
        {"no temporary key", NoTempKey.Guid, false},
        {"no identity key", NoIdentity.Guid, true},
    };
    for (const TCase &Case : Cases) {
        EXPECT_TRUE(Engine->SealForPeer(Case.Guid, "x").isEmpty()) << Case.What;
        EXPECT_EQ(Engine->WrapKeyFor(Case.Guid, "k").isEmpty(), !Case.CanWrap) << Case.What;
        // Both outputs hold old text before the call, which shows that a refusal empties them; a
        // caller that overlooks the result gets no leftover key.
        Key = Wrapped = "stale";
        EXPECT_FALSE(Engine->BeginPeerSession(Case.Guid, Key, Wrapped)) << Case.What;
        EXPECT_TRUE(Key.isEmpty() && Wrapped.isEmpty()) << Case.What;
    }
}

// The far end of a speed test as a station runs it: the AUTH and SPEEDTEST lines, then
// length-prefixed blocks up to a zero length; the answer comes from the test.
struct TSpeedServer
{
    // Called once the zero length has arrived, with the total of bytes and blocks. An empty text
    // means that no line is sent back.
    std::function<QString(qint64 ABytes, int ABlocks)> Answer;
    QString Auth, Header;
    // Atomic because the connection's handler writes them while the test reads them from its own
    // thread.
    std::atomic<int> Blocks{0};
    std::atomic<bool> BadBlock{false};
    std::atomic<bool> SawEnd{false};
    // Declared last on purpose: members are built in order and destroyed in reverse, so everything
    // the handler writes to exists before the station starts and outlives it.
    TCaptureStation Station{[this](TPeerConnection &AConnection, const QString &AAuth, const QString &AHeader) {
        Auth = AAuth;
        Header = AHeader;
        qint64 Bytes = 0;
        for (;;) {
            // Each block is preceded by its length in four bytes, highest first; the length 0 ends
            // the stream and has no block behind it.
            const quint32 Length = AConnection.ReadUInt32BE();
            if (Length == 0) {
                SawEnd = true;
                break;
            }
            if (Length != 4096)
                BadBlock = true;
            Bytes += AConnection.ReadExactly(Length).size();
            ++Blocks;
        }
        const QString Line = Answer(Bytes, Blocks);
        if (!Line.isEmpty())
            AConnection.WriteLineUncapped(Line);
    }};
};

TEST_F(UChatAuthTest, SpeedTestSendsSignedBlocksAndReadsTheAnswer)
{
    TChatTimings Short;
    Short.SpeedTestMs = 300;
    Short.SpeedAnswerMs = 3000;
    auto Tester = MakeEngine(Short);

    int KBs = -1;
    QString Why;
    // Tester has not been introduced to any station yet, so even B() is unknown to it and no
    // connection is tried.
    EXPECT_FALSE(Tester->MeasureSpeedTo(B(), KBs, Why));
    EXPECT_EQ(Why, "the station is no longer online");

    struct TCase
    {
        const char *What;
        std::function<QString(qint64, int)> Answer;
        bool Ok;
        // -1 stands for any speed of at least 1, for the case whose byte count depends on how fast
        // this computer is.
        int KBs;
        QString Why;
    };
    // The speed is worked out from the answer, not from what the tester sent: 1048576 bytes in
    // 1000 ms are 1024 KB/s, and a further field is ignored. 100 bytes in a second would round to
    // 0 and are raised to 1. The absurd count still fits 64 bits, but a thousand times as much
    // would not, and the result has to stop at INT_MAX. A time of "x" reads as no time and is
    // refused like a count of 0.
    const TCase Cases[] = {
        {"counted bytes", [](qint64 ABytes, int) { return QString("SPEEDOK\t%1\t250").arg(ABytes); }, true, -1, {}},
        {"one MiB in a second", [](qint64, int) { return QString("SPEEDOK\t1048576\t1000\tmore"); }, true, 1024, {}},
        {"a trickle is still 1", [](qint64, int) { return QString("SPEEDOK\t100\t1000"); }, true, 1, {}},
        {"absurd figures", [](qint64, int) { return QString("SPEEDOK\t9000000000000000000\t1"); }, true, INT_MAX, {}},
        {"no bytes", [](qint64, int) { return QString("SPEEDOK\t0\t250"); }, false, 0,
         "too little data got through to measure"},
        {"no time", [](qint64, int) { return QString("SPEEDOK\t5000\tx"); }, false, 0,
         "too little data got through to measure"},
        {"too few fields", [](qint64 ABytes, int) { return QString("SPEEDOK\t%1").arg(ABytes); }, false, 0,
         "the other station did not answer the test (older build?)"},
        {"another word", [](qint64, int) { return QString("HELLO\t1\t1"); }, false, 0,
         "the other station did not answer the test (older build?)"},
        {"no answer", [](qint64, int) { return QString(); }, false, 0,
         "the other station did not answer the test (older build?)"},
    };
    for (const TCase &Case : Cases) {
        TSpeedServer Server;
        // Set before Tester learns the port, so no connection can arrive while Answer is still
        // empty.
        Server.Answer = Case.Answer;
        ASSERT_TRUE(Server.Station.Listening());
        const QString Guid = NewStationGuid();
        Introduce(*Tester, Guid, Server.Station.Port());

        KBs = -1;
        EXPECT_EQ(Tester->MeasureSpeedTo(Guid, KBs, Why), Case.Ok) << Case.What;
        EXPECT_EQ(Why, Case.Why) << Case.What;
        if (Case.Ok) {
            EXPECT_GE(KBs, 1) << Case.What;
            if (Case.KBs >= 0) {
                EXPECT_EQ(KBs, Case.KBs) << Case.What;
            }
        }
        ASSERT_TRUE(Server.Station.WaitForCount(1)) << Case.What;

        // One block alone would not show that sending goes on for the length of the test.
        EXPECT_GT(Server.Blocks.load(), 1) << Case.What;
        EXPECT_FALSE(Server.BadBlock.load()) << Case.What;
        EXPECT_TRUE(Server.SawEnd.load()) << Case.What;
        EXPECT_EQ(Server.Header, "SPEEDTEST\t" + Tester->MyGuid() + "\t\t") << Case.What;
        // The station at Guid takes the AUTH line as the tester's.
        TChatEngine Receiver("Receiver", FStores.filePath("received"), Guid, DataPort());
        // The capturing station only records the lines, so an engine with the same GUID does the
        // checking. It accepts them only if the stamp names that GUID as recipient and the
        // signature covers the SPEEDTEST line as it arrived.
        Introduce(Receiver, Tester->MyGuid(), DataPort());
        QString AuthWhy;
        EXPECT_TRUE(Receiver.CheckAuth(Server.Auth, Server.Header, Tester->MyGuid(), AuthWhy))
            << Case.What << ": " << AuthWhy.toStdString();
    }

    // Nothing listens at the station's port: the connection error is the reason.
    int Closed = 0;
    {
        TCaptureStation Gone;
        // Takes a port number that was in use a moment ago; the station closes at the end of the
        // block, so connecting to it fails.
        Closed = Gone.Port();
    }
    const QString Guid = NewStationGuid();
    Introduce(*Tester, Guid, Closed);
    EXPECT_FALSE(Tester->MeasureSpeedTo(Guid, KBs, Why));
    EXPECT_FALSE(Why.isEmpty());
}

}  // namespace
