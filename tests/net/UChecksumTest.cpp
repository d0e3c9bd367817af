#include "net/UChecksum.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <random>

TEST(UChecksum, WholeAndStreamedCrcAgree)
{
    const QPair<QByteArray, QString> Cases[] = {
        {"", "00000000"}, {"a", "E8B7BE43"}, {"123456789", "CBF43926"},
        {QByteArray(1000, '\xff'), QString()},  // no fixed answer: only whole vs streamed
    };
    for (const auto &[Bytes, Want] : Cases) {
        const QString Whole = Crc32Hex(Bytes);
        if (!Want.isEmpty()) {
            EXPECT_EQ(Whole, Want) << Bytes.toStdString();
        }
        EXPECT_EQ(Whole.size(), 8);
        for (int Cut = 0; Cut <= Bytes.size(); Cut += Bytes.size() > 20 ? 97 : 1) {
            quint32 Crc = CrcStart();
            CrcUpdate(Crc, Bytes.constData(), Cut);
            CrcUpdate(Crc, Bytes.constData() + Cut, Bytes.size() - Cut);
            EXPECT_EQ(CrcFinishHex(Crc), Whole) << "cut " << Cut;
        }
    }
}

TEST(UChecksum, ThreePiecesAndZeroPadding)
{
    QByteArray Data;
    for (int I = 0; I < 5000; ++I)
        Data.append(char(I * 7));
    quint32 Crc = CrcStart();
    CrcUpdate(Crc, Data.constData(), 1000);
    CrcUpdate(Crc, Data.constData() + 1000, 3000);
    CrcUpdate(Crc, Data.constData() + 4000, 1000);
    EXPECT_EQ(CrcFinishHex(Crc), Crc32Hex(Data));
    EXPECT_EQ(CrcFinishHex(~0x0000ABCDu), "0000ABCD");
}

// Pieces checked apart (as on several threads) and joined in order give the CRC of the whole.
TEST(UChecksum, PiecesJoinedInOrder)
{
    QByteArray Data;
    for (int I = 0; I < 70000; ++I)
        Data.append(char(I * 13 + I / 256));
    const QList<QList<qsizetype>> Cuts = {{}, {0}, {1}, {69999}, {0, 0, 35000}, {1000, 1001, 65536}};
    for (const QList<qsizetype> &At : Cuts) {
        quint32 Crc = CrcStart();
        qsizetype From = 0;
        for (qsizetype To : At + QList<qsizetype>{Data.size()}) {
            quint32 Piece = CrcStart();
            CrcUpdate(Piece, Data.constData() + From, To - From);
            CrcAppend(Crc, Piece, To - From);
            From = To;
        }
        EXPECT_EQ(CrcFinishHex(Crc), Crc32Hex(Data)) << At.size() << " cuts";
    }
}

// Long runs take a faster path than short ones: every length and start around its edges (64
// bytes, multiples of 16, a megabyte) gives zlib's answer, whole and carried on from a piece.
TEST(UChecksum, LongRunsMatchZlib)
{
    std::mt19937 Random(7);
    QByteArray Data(1 << 20, Qt::Uninitialized);
    for (char &C : Data)
        C = char(Random());
    const auto Zlib = [&Data](qsizetype AFrom, qsizetype ACount) {
        return quint32(crc32(0, reinterpret_cast<const Bytef *>(Data.constData()) + AFrom, uInt(ACount)));
    };
    QList<QPair<qsizetype, qsizetype>> Runs;  // start, length
    for (qsizetype Length = 0; Length <= 300; ++Length)
        Runs << QPair<qsizetype, qsizetype>{Length % 17, Length};
    for (const qsizetype Length : {1023, 1024, 1025, 65536 + 15, 1 << 19})
        Runs << QPair<qsizetype, qsizetype>{3, Length};
    Runs << QPair<qsizetype, qsizetype>{0, Data.size()};
    for (const auto &[From, Length] : Runs) {
        quint32 Crc = CrcStart();
        CrcUpdate(Crc, Data.constData() + From, Length);
        ASSERT_EQ(~Crc, Zlib(From, Length)) << "from " << From << ", " << Length << " bytes";
        // Carried on from a running value other than the start (within the data).
        const qsizetype After = std::min<qsizetype>(Length, Data.size() - 5);
        quint32 Carried = CrcStart();
        CrcUpdate(Carried, Data.constData(), 5);
        CrcUpdate(Carried, Data.constData() + 5, After);
        ASSERT_EQ(~Carried, Zlib(0, After + 5)) << After << " bytes after 5";
    }
}
