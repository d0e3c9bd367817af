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
