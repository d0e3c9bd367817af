// The station's own identity on its own: its GUID and nonce, its part of the announcement and the
// recognition of another copy. Whole announcements between engines are in UChatDiscoveryTest.

#include "net/UOwnIdentity.h"

#include "tests/support/QtPrinters.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

TEST(UOwnIdentity, KeepsTheGivenGuidOrMakesOneAndANonceForThisCopy)
{
    const TOwnIdentity Given("{11111111-2222-3333-4444-555555555555}", "Anna");
    EXPECT_EQ(Given.Guid(), "{11111111-2222-3333-4444-555555555555}");
    EXPECT_EQ(Given.Name(), "Anna");
    EXPECT_EQ(Given.Status(), psOnline);
    EXPECT_EQ(Given.Icon(), piNone);

    const TOwnIdentity Made("", "Bram");
    const TOwnIdentity Other("", "Bram");
    const QRegularExpression GuidForm("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$");
    EXPECT_TRUE(GuidForm.match(Made.Guid()).hasMatch()) << Made.Guid().toStdString();
    EXPECT_NE(Made.Guid(), Other.Guid());

    // Two copies with one GUID still tell themselves apart.
    const TOwnIdentity Copy("{11111111-2222-3333-4444-555555555555}", "Anna");
    const QRegularExpression NonceForm("^[0-9A-F]{8}$");
    EXPECT_TRUE(NonceForm.match(Given.InstanceNonce()).hasMatch()) << Given.InstanceNonce().toStdString();
    EXPECT_NE(Given.InstanceNonce(), Copy.InstanceNonce());
}

TEST(UOwnIdentity, WritesItsFieldsOfTheAnnouncement)
{
    TOwnIdentity Own("{G}", "Post 7_Admin ");
    EXPECT_EQ(Own.AnnouncedFields(50100),
              QStringList({"{G}", "UG9zdCA3X0FkbWluIA==", "50100", "0", "1", "0", "", "0", "", ""}));

    Own.SetName(QString::fromUtf8("Zoë"));
    Own.SetStatus(psBusy);
    Own.SetIcon(TPeerIcon(3));
    Own.SetColocationId("room-2");
    Own.SetPosition(true, 52.0907374, -5.1214201);
    EXPECT_EQ(Own.AnnouncedFields(50103), QStringList({"{G}", "Wm/Dqw==", "50103", QString::number(int(psBusy)), "0",
                                                       "3", "room-2", "1", "52.090737", "-5.121420"}));

    // A position taken away empties both coordinates, whatever they held.
    Own.SetPosition(false, 52.0907374, -5.1214201);
    const QStringList Fields = Own.AnnouncedFields(50103);
    EXPECT_EQ(Fields.mid(7), QStringList({"0", "", ""}));
}

TEST(UOwnIdentity, FlagsCarryTheNonceFirstAndOnlyTheServicesOffered)
{
    TOwnIdentity Own("{G}", "Anna");
    const QString N = Own.InstanceNonce();
    const std::tuple<QString, int, bool, bool, QString> Cases[] = {
        {"", 0, false, false, N + ";h=1"},
        {"3.1.0.7", 0, false, false, N + ";v=3.1.0.7;h=1"},
        {"3.1.0.7", 443, false, false, N + ";v=3.1.0.7;h=1;b=443"},
        {"", -1, true, false, N + ";h=1;rc=1"},
        {"", 0, false, true, N + ";h=1;df=1"},
        {"3.1.0.7", 8443, true, true, N + ";v=3.1.0.7;h=1;b=8443;rc=1;df=1"},
    };
    for (const auto &[Version, Backup, Assist, Df, Want] : Cases) {
        Own.SetVersion(Version);
        Own.SetQuarnOutOn(Assist);
        Own.SetDfOn(Df);
        EXPECT_EQ(Own.AnnouncedFlags(Backup), Want);
    }
}

TEST(UOwnIdentity, RecognisesAnotherCopyByItsNonceAndReportsAClashOnce)
{
    TOwnIdentity Own("{G}", "Anna");
    const QString N = Own.InstanceNonce();
    // The same hex digits in another case are another nonce (a nonce of digits alone has no other
    // case: that row then sends flags without a nonce, another copy as well).
    const QString OtherCase = N.toLower() != N ? N.toLower() : QString();
    auto Announcement = [](int ACount, const QString &AFlags) {
        QStringList Fields;
        for (int I = 0; I < ACount; ++I)
            Fields << QString("f%1").arg(I);
        if (ACount > 12)
            Fields[12] = AFlags;
        return Fields;
    };
    const std::tuple<int, QString, bool> Cases[] = {
        {12, "", false},                       // an old station: no flags, no nonce to compare
        {13, "", false},                       // flags left empty
        {17, N, false},                        // this very copy, heard back
        {17, N + ";v=3.1.0.7;h=1", false},
        {17, "0BADC0DE;h=1", true},            // another copy under this GUID
        {17, ";h=1", true},                    // flags without a nonce
        {13, OtherCase + ";h=1", true},        // compared exactly
    };
    for (const auto &[Count, Flags, Want] : Cases)
        EXPECT_EQ(Own.FromOtherCopy(Announcement(Count, Flags)), Want) << Count << " " << Flags.toStdString();

    // Announcements come in on several threads; the clash is told by exactly one of them.
    std::atomic<int> Firsts{0};
    std::vector<std::thread> Threads;
    for (int I = 0; I < 8; ++I)
        Threads.emplace_back([&Own, &Firsts] {
            for (int J = 0; J < 100; ++J)
                if (Own.FirstClash())
                    ++Firsts;
        });
    for (std::thread &T : Threads)
        T.join();
    EXPECT_EQ(Firsts.load(), 1);
}
