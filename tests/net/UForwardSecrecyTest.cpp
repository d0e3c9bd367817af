/*
 * Drives the temporary-key module through its life: make a key, seal small payloads to its public
 * half, rotate, open with the older keys still kept, and free everything. A wrapped form names its
 * recipient key by an Id cut from that key's hash and carries a one-time public key beside the
 * sealed blob. The keys belong to the process, not to a test, so the fixture frees them before and
 * after each one. Time comes from a tick the tests move by hand. The known-answer test needs none
 * of that state and works on fixed keys.
 */
#include "net/UForwardSecrecy.h"

#include "net/UCrypto.h"
#include "net/UIdentity.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {
// The module with one fresh key and a tick that only moves when a test moves it.
class UForwardSecrecyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tick source goes in before the first key is made, so that the key's age is counted
        // on the test's own tick.
        SetTempKeyTickSource([this] { return Tick.load(); });
        // InitForwardSecrecy keeps keys that already exist, so without this a test could start
        // with a key left over from earlier.
        FreeTempKeys();
        QString Why;
        ASSERT_TRUE(InitForwardSecrecy(Why)) << Why.toStdString();
        EXPECT_TRUE(Why.isEmpty());
    }
    // The installed source captures this, and gtest destroys the fixture after each test. Left in
    // place, it would read a Tick that no longer exists.
    void TearDown() override
    {
        FreeTempKeys();
        SetTempKeyTickSource({});
    }
    std::atomic<qint64> Tick{5'000'000};
};

QByteArray FromHex(const char *AHex)
{
    return QByteArray::fromHex(AHex);
}

TEST_F(UForwardSecrecyTest, WrappedFormHasTheAgreedLayout)
{
    const QByteArray Public = CurrentTempPublic();
    // 72 is an 8-byte header plus 32 bytes each for X and Y. The header's length field is
    // little-endian, so 20 00 00 00 means 32.
    ASSERT_EQ(Public.size(), 72);
    EXPECT_EQ(Public.left(8), FromHex("45434b3120000000"));  // "ECK1", 32

    const QByteArray Plain = RandomBytes(32);
    const QByteArray Wrapped = SealToTempKey(Public, Plain);
    // Marker, 8-byte Id, length byte L and the one-time public blob of L bytes come first, so the
    // sealed blob starts at 1 + 8 + 1 + 72 = 82.
    ASSERT_EQ(Wrapped.size(), 1 + 8 + 1 + 72 + SealedBlobOverhead + Plain.size());
    EXPECT_EQ(static_cast<unsigned char>(Wrapped[0]), 0xFE);
    // The Id is the start of the hash of the recipient's public blob, so both sides can work it
    // out without exchanging it.
    EXPECT_EQ(Wrapped.mid(1, 8), Sha256Bytes(Public).left(8));
    EXPECT_EQ(static_cast<unsigned char>(Wrapped[9]), 72);
    EXPECT_EQ(Wrapped.mid(10, 8), FromHex("45434b3120000000"));
    EXPECT_EQ(static_cast<unsigned char>(Wrapped[82]), 0x02);  // the sealed blob's format byte
    EXPECT_EQ(OpenFromTempKey(Wrapped), Plain);

    // A fresh one-time key every time.
    EXPECT_NE(SealToTempKey(Public, Plain).mid(10, 72), Wrapped.mid(10, 72));
}

TEST_F(UForwardSecrecyTest, DataOpensAfterTwoRotationsButNotAfterTheThird)
{
    const QByteArray Plain("the message key of one payload...");
    const QByteArray Wrapped = SealToTempKey(CurrentTempPublic(), Plain);
    ASSERT_EQ(OpenFromTempKey(Wrapped), Plain);
    // The module keeps the current key and the two before it. The data is sealed to the first key;
    // rotations 1 and 2 still leave that key in the set, and rotation 3 pushes it out, after which
    // the same bytes open to empty.
    for (int Rotation = 1; Rotation <= 3; ++Rotation) {
        // Without a full key life between calls, RotateTempKey would return false.
        Tick += TempKeyLifeMs;
        ASSERT_TRUE(RotateTempKey());
        EXPECT_EQ(OpenFromTempKey(Wrapped), Rotation < 3 ? Plain : QByteArray()) << Rotation;
    }
    // The newest key works as ever.
    EXPECT_EQ(OpenFromTempKey(SealToTempKey(CurrentTempPublic(), Plain)), Plain);
}

TEST_F(UForwardSecrecyTest, RotationMakesAtMostOneKeyAnHour)
{
    const QByteArray First = CurrentTempPublic();
    Tick += TempKeyLifeMs - 1;
    EXPECT_FALSE(RotateTempKey());
    EXPECT_EQ(CurrentTempPublic(), First);
    // This reaches the key life exactly, and that is enough to rotate. The new key's age then
    // starts at 0, which is why the second call at the same tick is refused.
    Tick += 1;
    EXPECT_TRUE(RotateTempKey());
    const QByteArray Second = CurrentTempPublic();
    EXPECT_NE(Second, First);
    EXPECT_FALSE(RotateTempKey());
    Tick += TempKeyLifeMs - 1;
    EXPECT_FALSE(RotateTempKey());
    EXPECT_EQ(CurrentTempPublic(), Second);

    // Initialising again keeps the keys; after FreeTempKeys nothing rotates or seals.
    QString Why;
    EXPECT_TRUE(InitForwardSecrecy(Why));
    EXPECT_EQ(CurrentTempPublic(), Second);
    FreeTempKeys();
    Tick += 10 * TempKeyLifeMs;
    // Rotation is long overdue by the tick, yet with no current key it does not start a new one.
    EXPECT_FALSE(RotateTempKey());
    EXPECT_TRUE(CurrentTempPublic().isEmpty());
    // Second is still a well-formed public blob, so the refusal comes from the freed module and
    // not from the recipient key.
    EXPECT_TRUE(SealToTempKey(Second, "data").isEmpty());
}

TEST_F(UForwardSecrecyTest, DamagedWrappedFormsOpenToEmpty)
{
    const QByteArray Plain("sixteen byte key");
    const QByteArray Wrapped = SealToTempKey(CurrentTempPublic(), Plain);
    ASSERT_EQ(OpenFromTempKey(Wrapped), Plain);
    const int BlobAt = 10 + 72;

    const auto Flip = [&](int AAt) {
        QByteArray W = Wrapped;
        W[AAt] = static_cast<char>(W[AAt] ^ 0x01);
        return W;
    };
    // Changes only the length byte L, so the split between one-time key and blob moves while the
    // other bytes stay the same.
    const auto WithLength = [&](int AL) {
        QByteArray W = Wrapped;
        W[9] = static_cast<char>(AL);
        return W;
    };
    // Each row spoils one thing in the same good form. Offset 1 + 7 is the last Id byte, 10 + 8 +
    // 5 lies in X, 10 + 8 + 32 + 31 = 81 is the last byte of Y, and BlobAt + 13 = 95 is the first
    // ciphertext byte, after the format byte and 12 of nonce. An L of size - 10 makes the one-time
    // key run to the very end.
    const struct
    {
        const char *What;
        QByteArray Input;
    } Cases[] = {
        {"empty", QByteArray()},
        {"header only", Wrapped.left(9)},
        {"marker changed", Flip(0)},
        {"unknown Id", Flip(1 + 7)},
        {"L leaves no byte for the blob", WithLength(Wrapped.size() - 10)},
        {"L beyond the end", Wrapped.left(10 + 72)},
        {"L too short for a P-256 blob", WithLength(71)},
        {"one-time key header changed", Flip(10)},
        {"one-time key X changed", Flip(10 + 8 + 5)},
        {"one-time key Y changed", Flip(10 + 8 + 32 + 31)},
        {"blob format byte changed", Flip(BlobAt)},
        {"blob nonce changed", Flip(BlobAt + 1)},
        {"ciphertext changed", Flip(BlobAt + 13)},
        {"tag changed", Flip(Wrapped.size() - 1)},
        {"blob cut short", Wrapped.chopped(1)},
        {"sealed for another station", [] {
             // The module has never held this key. The form itself is intact, so it must fail for
             // want of a matching key.
             const TEvpKey Other(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
             return SealToTempKey(EccPublicBlob(Other.get()), "sixteen byte key");
         }()},
    };
    for (const auto &Case : Cases)
        EXPECT_TRUE(OpenFromTempKey(Case.Input).isEmpty()) << Case.What;
}

TEST_F(UForwardSecrecyTest, SealingRefusesWhatCannotBeWrapped)
{
    const QByteArray Public = CurrentTempPublic();
    QByteArray OffCurve = Public;
    // Byte 71 is the last of Y; changing it alone leaves a Y that no longer fits X.
    OffCurve[71] = static_cast<char>(OffCurve[71] ^ 0x01);
    QByteArray PrivateMagic = Public;
    // Turns the magic "ECK1" into "ECK2", the one the private blobs carry, while length and point
    // stay right.
    PrivateMagic[3] = '2';
    const struct
    {
        const char *What;
        QByteArray Recipient;
        QByteArray Plain;
    } Cases[] = {
        {"no recipient key", QByteArray(), "data"},
        {"nothing to wrap", Public, QByteArray()},
        {"point not on the curve", OffCurve, "data"},
        {"not a public P-256 blob", PrivateMagic, "data"},
        {"short blob", Public.left(40), "data"},
    };
    for (const auto &Case : Cases)
        EXPECT_TRUE(SealToTempKey(Case.Recipient, Case.Plain).isEmpty()) << Case.What;
}

// Fixed keys, and the expected key worked out independently (Python's cryptography package):
// a change in the derivation would leave stations unable to open each other's data.
TEST(UForwardSecrecy, DeriveSealKeyKnownAnswer)
{
    const QByteArray Private1 = FromHex(
        "45434b3220000000515c3d6eb9e396b904d3feca7f54fdcd0cc1e997bf375dca515ad0a6c3b4035f4536be3a50f3"
        "18fbf9a5475902a221502bef0d57e08c53b2cc0a56f17d9f93540102030405060708090a0b0c0d0e0f1011121314"
        "15161718191a1b1c1d1e1f20");
    // The first 72 bytes of a private blob are laid out like a public blob, so one changed magic
    // byte is enough to make the public half.
    QByteArray Public1Blob = Private1.left(72);  // X and Y as in the private blob
    Public1Blob[3] = '1';                         // "ECK2" -> "ECK1"
    const QByteArray Private2 = FromHex(
        "45434b322000000060fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb67903fe1008b8"
        "bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299c9afa9d845ba75166b5c215767b1d6934e50c3db"
        "36e89b127b8a622b120f6721");
    QByteArray Public2Blob = Private2.left(72);
    Public2Blob[3] = '1';
    const QByteArray Expected = FromHex("12c8d079d351a7f8996c571949ac385f1aea010fe52a5f6f6dcb524e67552164");

    const TEvpKey Key1 = EccFromPrivateBlob(Private1);
    const TEvpKey Key2 = EccFromPrivateBlob(Private2);
    ASSERT_TRUE(Key1 && Key2);
    // Opening side (key 1 holds the temporary key, key 2 is the sender's one-time key) and
    // sealing side hash the same bytes.
    EXPECT_EQ(DeriveSealKey(Key1.get(), Public2Blob, Public2Blob, Public1Blob).toHex(), Expected.toHex());
    // The last two arguments keep their order on both sides, one-time key and then temporary key.
    // Only the own key and the peer's blob change places, and ECDH gives the same secret either
    // way.
    EXPECT_EQ(DeriveSealKey(Key2.get(), Public1Blob, Public2Blob, Public1Blob).toHex(), Expected.toHex());
    // Same secret, but the two public blobs are swapped, so their order must count in the
    // derivation.
    EXPECT_NE(DeriveSealKey(Key1.get(), Public2Blob, Public1Blob, Public2Blob), Expected);
    EXPECT_TRUE(DeriveSealKey(Key1.get(), Public2Blob.left(71), Public2Blob, Public1Blob).isEmpty());
    EXPECT_TRUE(DeriveSealKey(nullptr, Public2Blob, Public2Blob, Public1Blob).isEmpty());
}
}  // namespace
