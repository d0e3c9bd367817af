/*
 * Checks the AES-256-GCM, PBKDF2, random and digest helpers against published answers and against
 * each other. A sealed blob is a format byte, a 12-byte nonce, the ciphertext and a 16-byte tag,
 * and several tests rely on those offsets. Encryption reports a wrong key or nonce length by
 * throwing ECryptoError, while decryption answers a wrong key, a wrong key length or a damaged
 * blob with an empty array.
 */
#include "net/UCrypto.h"

#include <QCryptographicHash>
#include <QSet>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/evp.h>

TEST(UCrypto, SelfTestPassesAndDescriptionSaysSo)
{
    InitCrypto();
    EXPECT_TRUE(CryptoAvailable());
    EXPECT_TRUE(CryptoDescription().startsWith("AES-256-GCM, OpenSSL")) << CryptoDescription().toStdString();
}

TEST(UCrypto, PublishedVectorOpensAndAFlippedBitFails)
{
    // GCM Test Case 14 laid out as a sealed blob: format byte, zero nonce, ciphertext, tag.
    QByteArray Blob;
    Blob.append('\x02');
    Blob.append(QByteArray(12, '\0'));
    Blob.append(QByteArray::fromHex("cea7403d4d606b6e074ec5d3baf39d18"));
    Blob.append(QByteArray::fromHex("d0d1c8a799996bf0265b98b5d48ab919"));
    const QByteArray Key(32, '\0');
    EXPECT_EQ(AesGcmDecrypt(Blob, Key), QByteArray(16, '\0'));

    // Byte 0 is left to the format check below. The blob is 1 + 12 + 16 + 16 = 45 bytes, so 44
    // positions with two bits each give 88 damaged copies.
    for (int Byte = 1; Byte < Blob.size(); ++Byte) {  // nonce, ciphertext and tag
        for (int Bit : {0, 7}) {
            QByteArray Bad = Blob;
            Bad[Byte] = char(Bad[Byte] ^ (1 << Bit));
            EXPECT_TRUE(AesGcmDecrypt(Bad, Key).isEmpty()) << "byte " << Byte << " bit " << Bit;
        }
    }
    // Nonce, ciphertext and tag are still good here, so only the format byte can cause the
    // refusal.
    QByteArray WrongFormat = Blob;
    WrongFormat[0] = '\x01';
    EXPECT_TRUE(AesGcmDecrypt(WrongFormat, Key).isEmpty());
    EXPECT_TRUE(AesGcmDecrypt(Blob, QByteArray(32, '\x01')).isEmpty());
}

TEST(UCrypto, SealedBlobLayout)
{
    const QByteArray Key = RandomBytes(32);
    for (int Size : {0, 1, 16, 1000}) {
        const QByteArray Plain = RandomBytes(Size);
        const QByteArray Blob = AesGcmEncrypt(Plain, Key);
        // 29 is 1 format byte + 12 nonce + 16 tag. GCM does not pad, so 1000 bytes become exactly
        // 1029.
        EXPECT_EQ(Blob.size(), Size + 29);
        EXPECT_EQ(Blob[0], '\x02');
        // Size 0 is left out because decryption gives an empty array both for an empty plaintext
        // and for a failure, so the comparison would prove nothing.
        if (Size > 0) {
            EXPECT_EQ(AesGcmDecrypt(Blob, Key), Plain);
        }
    }
    // Fresh nonce: the same plaintext twice gives two different blobs.
    EXPECT_NE(AesGcmEncrypt("same", Key), AesGcmEncrypt("same", Key));
    // Too short to be a blob; a 29-byte blob (empty plaintext) reads as failure.
    EXPECT_TRUE(AesGcmDecrypt(QByteArray(28, '\x02'), Key).isEmpty());
    EXPECT_TRUE(AesGcmDecrypt(AesGcmEncrypt({}, Key), Key).isEmpty());
}

// With the caller's nonce: the published vector again (zero nonce), the nonce in its place, and
// a nonce of any other length refused.
TEST(UCrypto, EncryptWithAGivenNonce)
{
    const QByteArray Blob = AesGcmEncryptWithNonce(QByteArray(16, '\0'), QByteArray(32, '\0'), QByteArray(12, '\0'));
    EXPECT_EQ(Blob.toHex(), "02" "000000000000000000000000" "cea7403d4d606b6e074ec5d3baf39d18"
                            "d0d1c8a799996bf0265b98b5d48ab919");
    const QByteArray Key = RandomBytes(32), Nonce = RandomBytes(12);
    const QByteArray Mine = AesGcmEncryptWithNonce("plain", Key, Nonce);
    EXPECT_EQ(Mine.mid(1, 12), Nonce);
    EXPECT_EQ(AesGcmDecrypt(Mine, Key), "plain");
    // One byte short of 12, then a longer nonce: neither may be cut or padded to fit.
    EXPECT_THROW(AesGcmEncryptWithNonce("x", Key, QByteArray(11, 'n')), ECryptoError);
    EXPECT_THROW(AesGcmEncryptWithNonce("x", Key, QByteArray(16, 'n')), ECryptoError);
}

TEST(UCrypto, EncryptRefusesABadKeyLength)
{
    EXPECT_THROW(AesGcmEncrypt("x", QByteArray(31, 'k')), ECryptoError);
    try {
        AesGcmEncrypt("x", QByteArray(5, 'k'));
    } catch (const ECryptoError &E) {
        EXPECT_STREQ(E.what(), "AES-GCM encryption failed.");
    }
    // The blob has the right format byte and is longer than the 29-byte minimum. A bad key length
    // gives an empty result here, where encryption throws.
    EXPECT_TRUE(AesGcmDecrypt(QByteArray(40, '\x02'), QByteArray(7, 'k')).isEmpty());
}

TEST(UCrypto, Pbkdf2MatchesKnownAnswer)
{
    // RFC 7914 section 11, PBKDF2-HMAC-SHA256 ("passwd", "salt", 1 round), first 32 bytes.
    EXPECT_EQ(DeriveKeyPbkdf2("passwd", "salt", 1).toHex(),
              QByteArray("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"));
    // An empty password yields no key at all, so a caller has to test the result before using it.
    EXPECT_TRUE(DeriveKeyPbkdf2("", "salt", 1000).isEmpty());
    EXPECT_EQ(DeriveKeyPbkdf2("a", "s", 10).size(), 32);
}

TEST(UCrypto, RandomBytes)
{
    EXPECT_TRUE(RandomBytes(0).isEmpty());
    EXPECT_TRUE(RandomBytes(-5).isEmpty());
    QSet<QByteArray> Seen;
    for (int I = 0; I < 50; ++I)
        Seen.insert(RandomBytes(16));
    // A set drops duplicates, so 50 entries remain only if all 50 values differ. With 16 random
    // bytes each, a chance repeat is out of the question in practice.
    EXPECT_EQ(Seen.size(), 50);
}

TEST(UCrypto, PrefetchedDigestEqualsThePlainOneAcrossStretchEdges)
{
    // Lengths around the 16 KiB stretches, fed in two calls (the second as the first's AThen).
    const QByteArray Bytes = RandomBytes(3 * 16384 + 77);
    for (const qsizetype Split : {qsizetype(0), qsizetype(1), qsizetype(16383), qsizetype(16384), qsizetype(16385),
                                  qsizetype(2 * 16384), Bytes.size() - 1, Bytes.size()}) {
        // The smart pointer frees the context even when an ASSERT below leaves the test early.
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        ASSERT_EQ(EVP_DigestInit_ex(Ctx.get(), EVP_sha256(), nullptr), 1);
        // The first call is only told where the next bytes lie; the second call must still hash
        // them. If the first hashed them too, the digest would differ. With Split 16385 the calls
        // take 16385 and 32844 of the 49229 bytes. With Split equal to the full size, Then points
        // just past the end and the length is 0.
        const char *Then = Bytes.constData() + Split;
        ASSERT_TRUE(DigestUpdatePrefetched(Ctx.get(), Bytes.constData(), Split, Then, Bytes.size() - Split));
        ASSERT_TRUE(DigestUpdatePrefetched(Ctx.get(), Then, Bytes.size() - Split));
        unsigned char Digest[32];
        unsigned int Length = 0;
        ASSERT_EQ(EVP_DigestFinal_ex(Ctx.get(), Digest, &Length), 1);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(Digest), int(Length)),
                  QCryptographicHash::hash(Bytes, QCryptographicHash::Sha256))
            << "split at " << Split;
    }
}
