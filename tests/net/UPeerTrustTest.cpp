#include "net/UPeerTrust.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {
const QByteArray Bom("\xEF\xBB\xBF");
const QString G1 = "3f2a9c1e5b7d4e8fa0b1c2d3e4f50617";
const QString G2 = "8e7d6c5b4a3928171615141312111009";
// Pins are compared byte for byte; the store does not parse them.
const QByteArray KeyA = QByteArray("RSA1-station-key-A").repeated(8);
const QByteArray KeyB = QByteArray("RSA1-station-key-B").repeated(8);
const QByteArray KeyC = QByteArray("RSA1-station-key-C").repeated(8);

// A trust store in a fresh folder; the module is emptied afterwards.
class UPeerTrustTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Path = Dir.filePath("trusted_identities.dat");
        PendingPath = Dir.filePath("trusted_identities.pending");
        LoadTrustStore(Path);
    }
    void TearDown() override { LoadTrustStore(QString()); }

    static QByteArray Read(const QString &APath)
    {
        FlushTrustStore();  // a new pin is written by the store's writer thread
        QFile F(APath);
        return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
    }
    static void Write(const QString &APath, const QByteArray &ABytes)
    {
        QFile F(APath);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
        F.write(ABytes);
    }
    static QByteArray Pinned(const QString &AGuid)
    {
        QByteArray Key;
        TryGetPinnedKey(AGuid, Key);
        return Key;
    }
    static bool HasPinned(const QString &AGuid)
    {
        QByteArray Key;
        return TryGetPinnedKey(AGuid, Key);
    }
    static bool HasPending(const QString &AGuid)
    {
        QByteArray Key;
        return TryGetPendingKey(AGuid, Key);
    }
    static QByteArray Pending(const QString &AGuid)
    {
        QByteArray Key;
        TryGetPendingKey(AGuid, Key);
        return Key;
    }
    static int Check(const QString &AGuid, const QByteArray &AKey, QByteArray *AOld = nullptr)
    {
        QByteArray Old;
        const int Result = CheckPeerKey(AGuid, AKey, Old);
        if (AOld)
            *AOld = Old;
        else
            EXPECT_TRUE(Old.isEmpty());
        return Result;
    }

    QTemporaryDir Dir;
    QString Path;
    QString PendingPath;
    QByteArray Ignored;  // old keys a test does not look at
};

TEST_F(UPeerTrustTest, FirstKeyIsPinnedInTheSpecifiedFileFormat)
{
    EXPECT_EQ(Check(G1, KeyA), 0);
    EXPECT_EQ(Read(Path), Bom + G1.toUtf8() + '\t' + KeyA.toBase64() + "\r\n");
    EXPECT_EQ(Check(G2, KeyB), 0);

    // BOM, GUID TAB base64, CR LF after every line; the order of lines is free.
    const QByteArray File = Read(Path);
    ASSERT_TRUE(File.startsWith(Bom));
    ASSERT_TRUE(File.endsWith("\r\n"));
    QList<QByteArray> Lines = File.mid(Bom.size()).chopped(1).split('\n');
    QSet<QByteArray> Got;
    for (QByteArray &Line : Lines) {
        ASSERT_TRUE(Line.endsWith('\r'));
        Got.insert(Line.chopped(1));
    }
    EXPECT_EQ(Got, (QSet<QByteArray>{G1.toUtf8() + '\t' + KeyA.toBase64(), G2.toUtf8() + '\t' + KeyB.toBase64()}));

    // The same key again changes nothing, not even the file.
    ASSERT_TRUE(QFile::remove(Path));
    EXPECT_EQ(Check(G1, KeyA), 1);
    EXPECT_FALSE(QFile::exists(Path));
    EXPECT_FALSE(QFile::exists(PendingPath));
}

TEST_F(UPeerTrustTest, ChangedKeyWaitsAsPendingAndNeverReplacesThePin)
{
    ASSERT_EQ(Check(G1, KeyA), 0);
    const QByteArray TrustFile = Read(Path);

    QByteArray Old;
    EXPECT_EQ(Check(G1, KeyB, &Old), 2);
    EXPECT_EQ(Old, KeyA);
    EXPECT_EQ(Pinned(G1), KeyA);
    EXPECT_EQ(Pending(G1), KeyB);
    EXPECT_EQ(Read(Path), TrustFile);
    EXPECT_EQ(Read(PendingPath), Bom + "pending\t" + G1.toUtf8() + '\t' + KeyB.toBase64() + "\r\n");

    // Reported once: further announcements of the pending key are silent.
    EXPECT_EQ(Check(G1, KeyB), 5);
    EXPECT_EQ(Check(G1, KeyA), 1);

    // Yet another key replaces the pending one and is reported again.
    EXPECT_EQ(Check(G1, KeyC, &Old), 2);
    EXPECT_EQ(Old, KeyA);
    EXPECT_EQ(Pending(G1), KeyC);
    const QList<TPendingKeyChange> Changes = PendingKeyChanges();
    ASSERT_EQ(Changes.size(), 1);
    EXPECT_EQ(Changes[0].Guid, G1);
    EXPECT_EQ(Changes[0].OldKey, KeyA);
    EXPECT_EQ(Changes[0].NewKey, KeyC);
    EXPECT_EQ(Pinned(G1), KeyA);
}

TEST_F(UPeerTrustTest, AcceptingMakesThePendingKeyThePin)
{
    ASSERT_EQ(Check(G1, KeyA), 0);
    ASSERT_EQ(Check(G1, KeyB, &Ignored), 2);

    EXPECT_FALSE(AcceptKeyChange(G1, KeyC));  // not the key that is waiting
    EXPECT_FALSE(AcceptKeyChange(G2, KeyB));
    EXPECT_EQ(Pinned(G1), KeyA);

    EXPECT_TRUE(AcceptKeyChange(G1, KeyB));
    EXPECT_EQ(Pinned(G1), KeyB);
    EXPECT_FALSE(HasPending(G1));
    EXPECT_TRUE(PendingKeyChanges().isEmpty());
    EXPECT_EQ(Read(Path), Bom + G1.toUtf8() + '\t' + KeyB.toBase64() + "\r\n");
    EXPECT_EQ(Check(G1, KeyB), 1);
    EXPECT_FALSE(AcceptKeyChange(G1, KeyB));  // nothing waits any more

    // The old key now counts as a change.
    QByteArray Old;
    EXPECT_EQ(Check(G1, KeyA, &Old), 2);
    EXPECT_EQ(Old, KeyB);
}

TEST_F(UPeerTrustTest, RefusalKeepsTheOldKeyAndSurvivesARestart)
{
    ASSERT_EQ(Check(G1, KeyA), 0);
    QByteArray Old;
    ASSERT_EQ(Check(G1, KeyB, &Old), 2);
    RefuseKeyChange(G1, Old, KeyB);
    EXPECT_EQ(Pinned(G1), KeyA);
    EXPECT_FALSE(TryGetPendingKey(G1, Old));
    EXPECT_EQ(Check(G1, KeyB), 3);
    EXPECT_EQ(Check(G1, KeyB), 3);
    EXPECT_FALSE(AcceptKeyChange(G1, KeyB));

    LoadTrustStore(Path);  // a restart
    EXPECT_EQ(Check(G1, KeyB), 3);
    EXPECT_EQ(Check(G1, KeyA), 1);
    EXPECT_EQ(Check(G1, KeyC, &Old), 2);
    EXPECT_EQ(Old, KeyA);

    // A second refusal does not lift the first; a refusal after an acceptance puts the old
    // key back.
    RefuseKeyChange(G1, KeyA, KeyC);
    EXPECT_EQ(Check(G1, KeyB), 3);
    EXPECT_EQ(Check(G1, KeyC), 3);
    ASSERT_EQ(Check(G2, KeyA), 0);
    ASSERT_EQ(Check(G2, KeyB, &Old), 2);
    ASSERT_TRUE(AcceptKeyChange(G2, KeyB));
    RefuseKeyChange(G2, KeyA, KeyB);
    EXPECT_EQ(Pinned(G2), KeyA);
    EXPECT_EQ(Check(G2, KeyB), 3);
    LoadTrustStore(Path);
    EXPECT_EQ(Pinned(G2), KeyA);
    EXPECT_EQ(Check(G2, KeyB), 3);
}

TEST_F(UPeerTrustTest, PinsAndPendingChangesSurviveARestart)
{
    ASSERT_EQ(Check(G1, KeyA), 0);
    ASSERT_EQ(Check(G2, KeyC), 0);
    QByteArray Old;
    ASSERT_EQ(Check(G1, KeyB, &Old), 2);

    LoadTrustStore(Path);
    EXPECT_EQ(Pinned(G1), KeyA);
    EXPECT_EQ(Pinned(G2), KeyC);
    EXPECT_EQ(Pending(G1), KeyB);
    const QList<TPendingKeyChange> Changes = PendingKeyChanges();
    ASSERT_EQ(Changes.size(), 1);
    EXPECT_EQ(Changes[0].Guid, G1);
    EXPECT_EQ(Changes[0].OldKey, KeyA);
    EXPECT_EQ(Changes[0].NewKey, KeyB);
    EXPECT_EQ(Check(G1, KeyB), 5);  // already offered to the operator
    EXPECT_TRUE(AcceptKeyChange(G1, KeyB));

    LoadTrustStore(Path);
    EXPECT_EQ(Pinned(G1), KeyB);
    EXPECT_TRUE(PendingKeyChanges().isEmpty());
}

TEST_F(UPeerTrustTest, EmptyOrUnstorableGuidsAndEmptyKeysChangeNothing)
{
    const struct
    {
        QString Guid;
        QByteArray Key;
    } Cases[] = {
        {"", KeyA},
        {"  \t ", KeyA},
        {G1, QByteArray()},
        {G2 + "\r\n" + G1, KeyA},  // would write a pin for G1 into the file
        {G2 + "\n", KeyA},
        {"ab\tcd", KeyA},
        {" " + G1, KeyA},  // would not read back as the same GUID
    };
    for (const auto &Case : Cases)
        EXPECT_EQ(Check(Case.Guid, Case.Key), 4) << Case.Guid.toStdString();
    RefuseKeyChange(G2 + "\r\n" + G1, KeyA, KeyB);
    EXPECT_FALSE(QFile::exists(Path));
    EXPECT_FALSE(QFile::exists(PendingPath));
    EXPECT_FALSE(HasPinned(G1));
}

TEST_F(UPeerTrustTest, ReaderTakesLooseFilesAndSkipsBrokenEntries)
{
    const QByteArray A = KeyA.toBase64();
    const QByteArray B = KeyB.toBase64();
    const QByteArray C = KeyC.toBase64();
    Write(Path, Bom + "\r\n"
                    "  " + G1.toUtf8() + " \t " + A.left(20) + "  \r\n"  // key split over three lines
                    "   " + A.mid(20, 30) + "\r\n" +
              A.mid(50) + "\r\n"
                          "\r\n" +
              G2.toUtf8() + "\t" + B + "\tignored after a second TAB\n" +
              "broken\t" + "@@not base64@@" + "\r\n" +
              "\t" + C + "\r\n" +  // no GUID: no entry, and nothing continues it
              C.left(10) + "\r\n" +
              "later\t" + A + "\r\n" +
              "later\t" + C + "\r\n" +  // replaces the earlier entry
              "later\t!!\r\n");         // does not decode: the earlier one stays
    LoadTrustStore(Path);
    EXPECT_EQ(Pinned(G1), KeyA);
    EXPECT_EQ(Pinned(G2), KeyB);
    EXPECT_EQ(Pinned("later"), KeyC);
    EXPECT_FALSE(HasPinned("broken"));
    EXPECT_FALSE(HasPinned(""));

    // Without a byte-order mark, and a pending file with entries that no longer mean anything.
    Write(Path, G1.toUtf8() + "\t" + A + "\r\n" + G2.toUtf8() + "\t" + B + "\r\n");
    Write(PendingPath, Bom + "pending\t" + G1.toUtf8() + "\t" + C + "\r\n" +  // valid
                           "pending\tnobody\t" + C + "\r\n" +             // no pin for it
                           "pending\t" + G2.toUtf8() + "\t" + B + "\r\n" +  // is the pin
                           "refused\t" + G2.toUtf8() + "\t" + C + "\r\n" +
                           "pending\t" + G2.toUtf8() + "\t" + C + "\r\n" +  // refused meanwhile
                           "unknown\t" + G2.toUtf8() + "\t" + A + "\r\n" +
                           "pending\t" + G2.toUtf8() + "\r\n" + "garbage\r\n");
    LoadTrustStore(Path);
    EXPECT_EQ(Pinned(G1), KeyA);
    EXPECT_EQ(Pending(G1), KeyC);
    EXPECT_FALSE(HasPending("nobody"));
    EXPECT_FALSE(HasPending(G2));
    EXPECT_EQ(PendingKeyChanges().size(), 1);
    EXPECT_EQ(Check(G2, KeyC), 3);
    EXPECT_EQ(Check(G2, KeyA, &Ignored), 2);
    EXPECT_EQ(Check("nobody", KeyC), 0);
}

TEST_F(UPeerTrustTest, SaveErrorsKeepThePinsInMemory)
{
    LoadTrustStore(Dir.filePath("no-such-folder/trusted_identities.dat"));
    EXPECT_EQ(Check(G1, KeyA), 0);
    EXPECT_EQ(Check(G1, KeyA), 1);
    EXPECT_EQ(Check(G1, KeyB, &Ignored), 2);
    EXPECT_EQ(Pinned(G1), KeyA);
}

TEST_F(UPeerTrustTest, RacingFirstAnnouncementsPinExactlyOneKey)
{
    constexpr int Threads = 8;
    std::atomic<int> FirstPins{0};
    std::atomic<int> Changes{0};
    std::atomic<bool> Go{false};
    std::vector<std::thread> Workers;
    for (int T = 0; T < Threads; ++T) {
        Workers.emplace_back([&, T] {
            while (!Go)
                std::this_thread::yield();
            QByteArray Old;
            const int Result = CheckPeerKey(G1, KeyA + QByteArray::number(T), Old);
            if (Result == 0)
                ++FirstPins;
            else if (Result == 2)
                ++Changes;
        });
    }
    Go = true;
    for (std::thread &W : Workers)
        W.join();
    EXPECT_EQ(FirstPins, 1);
    EXPECT_EQ(Changes, Threads - 1);
    const QByteArray Pin = Pinned(G1);
    LoadTrustStore(Path);
    EXPECT_EQ(Pinned(G1), Pin);
    QByteArray Waiting;
    EXPECT_TRUE(TryGetPendingKey(G1, Waiting));
    EXPECT_NE(Waiting, Pin);
}
TEST_F(UPeerTrustTest, PinsOfABurstAllReachTheFile)
{
    // Many stations met at once, from several threads, while keys are looked up: the pins are
    // written in as few writes as the disk allows, and none is left out.
    constexpr int Threads = 8;
    constexpr int PerThread = 40;
    const auto GuidOf = [](int T, int I) { return QString("burst-%1-%2").arg(T).arg(I); };
    std::atomic<bool> Stop{false};
    std::thread Reader([&] {
        QByteArray Key;
        while (!Stop)
            TryGetPinnedKey(GuidOf(0, 0), Key);
    });
    std::vector<std::thread> Workers;
    for (int T = 0; T < Threads; ++T)
        Workers.emplace_back([&, T] {
            QByteArray Old;
            for (int I = 0; I < PerThread; ++I)
                EXPECT_EQ(CheckPeerKey(GuidOf(T, I), KeyA + QByteArray::number(T * PerThread + I), Old), 0);
        });
    for (std::thread &W : Workers)
        W.join();
    Stop = true;
    Reader.join();

    const QString Other = Dir.filePath("other.dat");
    LoadTrustStore(Other);  // the pins so far are in the first file before the store moves
    EXPECT_EQ(Check(G1, KeyA), 0);
    LoadTrustStore(Path);
    for (int T = 0; T < Threads; ++T)
        for (int I = 0; I < PerThread; ++I)
            EXPECT_EQ(Pinned(GuidOf(T, I)), KeyA + QByteArray::number(T * PerThread + I)) << T << " " << I;
    EXPECT_FALSE(HasPinned(G1));
    EXPECT_EQ(Read(Other), Bom + G1.toUtf8() + '\t' + KeyA.toBase64() + "\r\n");
}
}  // namespace
