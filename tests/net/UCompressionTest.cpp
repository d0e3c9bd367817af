/*
 * Checks the zlib helpers by feeding packed data back into the inflating functions and comparing
 * the result with the original bytes. Besides round trips it covers input that packing would
 * lengthen, broken streams, an output limit and inflating straight into a file. The setting
 * changed through SetSkipCompressedTypes outlives a call, so the last test switches it off and
 * then on again.
 */
#include "net/UCompression.h"

#include "net/UChecksum.h"
#include "net/UCrypto.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(UCompression, CompressIfSmallerOnlyWhenShorter)
{
    // Starts as true so that the check after the call proves the flag is written, not just left
    // alone.
    bool Compressed = true;
    EXPECT_TRUE(CompressIfSmaller({}, Compressed).isEmpty());
    EXPECT_FALSE(Compressed);

    // Three bytes grow to 11: 2 of zlib header, 5 of deflate data and 4 of Adler-32. The input
    // must therefore come back unpacked.
    EXPECT_EQ(ZCompress("abc").size(), 11);
    EXPECT_EQ(CompressIfSmaller("abc", Compressed), QByteArray("abc"));
    EXPECT_FALSE(Compressed);

    const QByteArray Same(10000, 'x');
    const QByteArray Packed = CompressIfSmaller(Same, Compressed);
    EXPECT_TRUE(Compressed);
    EXPECT_LT(Packed.size(), 100);
    EXPECT_EQ(ZDecompress(Packed), Same);
}

TEST(UCompression, RoundTripAtPieceBoundaries)
{
    // Output lengths around the 8192-byte read size, including exact multiples.
    for (int Size : {0, 1, 8191, 8192, 8193, 3 * 8192, 100000}) {
        const QByteArray Data = RandomBytes(Size / 2).toHex().left(Size);
        EXPECT_EQ(ZDecompress(ZCompress(Data)), Data) << Size;
    }
}

TEST(UCompression, BadStreamsAreRefused)
{
    const QByteArray Good = ZCompress(QByteArray(50000, 'q'));
    const QByteArray Cases[] = {
        "not zlib at all",
        Good.left(Good.size() / 2),  // truncated
        QByteArray(),                // nothing
    };
    for (const QByteArray &Bad : Cases)
        EXPECT_THROW(ZDecompress(Bad), EZlibError) << Bad.size();

    // With only the trailer changed the data still inflates in full, so nothing but the checksum
    // comparison can refuse this stream.
    QByteArray Flipped = Good;
    Flipped[Flipped.size() - 1] = char(Flipped[Flipped.size() - 1] ^ 0x40);  // Adler-32 trailer
    EXPECT_THROW(ZDecompress(Flipped), EZlibError);
}

TEST(UCompression, BoundedInflateStopsABomb)
{
    // Equal bytes pack about 1000 to 1, so under 100 KiB of input asks for 64 times the 1 MiB
    // limit given below.
    const QByteArray Bomb = ZCompress(QByteArray(64 * 1024 * 1024, '\0'));
    ASSERT_LT(Bomb.size(), 100 * 1024);
    EXPECT_THROW(ZDecompress(Bomb, 1024 * 1024), EZlibError);
    EXPECT_EQ(ZDecompress(ZCompress(QByteArray(4096, 'a')), 4096).size(), 4096);  // limit is inclusive
}

TEST(UCompression, DecompressToFileWritesAndChecksums)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("out.bin");
    QFile Old(Path);
    ASSERT_TRUE(Old.open(QIODevice::WriteOnly));
    Old.write(QByteArray(200000, 'o'));  // longer than the new content: must not linger
    Old.close();

    const QByteArray Data = RandomBytes(65536);
    qint64 Count = -1;
    EXPECT_EQ(ZDecompressToFile(ZCompress(Data), Path, Count), Crc32Hex(Data));
    EXPECT_EQ(Count, 65536);
    QFile In(Path);
    ASSERT_TRUE(In.open(QIODevice::ReadOnly));
    EXPECT_EQ(In.readAll(), Data);

    EXPECT_THROW(ZDecompressToFile("junk", Dir.filePath("bad.bin"), Count), EZlibError);
    // The stream is good here. The folder does not exist, and that failure must arrive as the same
    // exception type as a bad stream.
    EXPECT_THROW(ZDecompressToFile(ZCompress("x"), Dir.filePath("no/such/dir/f"), Count), EZlibError);
}

TEST(UCompression, AlreadyCompressedTypes)
{
    const QPair<QString, bool> Cases[] = {
        {"Photo.JPG", true}, {"archive.tar.gz", true}, {"Report.DOCX", true},
        {"notes", false}, {"report.txt", false}, {"dir.zip/notes", false},
    };
    for (const auto &[Name, Want] : Cases)
        EXPECT_EQ(IsAlreadyCompressed(Name), Want) << Name.toStdString();
    SetSkipCompressedTypes(false);
    for (const auto &[Name, Want] : Cases)
        EXPECT_FALSE(IsAlreadyCompressed(Name)) << Name.toStdString();
    SetSkipCompressedTypes(true);
}
