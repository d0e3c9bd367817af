#include "net/UChecksum.h"

#include <gtest/gtest.h>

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
