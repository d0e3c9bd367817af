// The lock screen's PIN hash and the waits after wrong attempts, with a tick source of the test.

#include "app/ULockScreen.h"

#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// Exercises the PIN hash and the back-off after wrong PINs without a window or a real clock. The
// first test makes one hash and feeds damaged variants of it to the verifier. The second drives a
// single attempt counter through eight failures, moving a fake clock by hand between them.
TEST(ULockScreen, PinHashFormAndVerification)
{
    EXPECT_EQ(HashLockPin(""), "");
    const QString Hash = HashLockPin("4711");
    const QStringList Parts = Hash.split(':');
    ASSERT_EQ(Parts.size(), 2);
    EXPECT_EQ(Parts.at(0).size(), 24);
    EXPECT_EQ(Parts.at(1).size(), 44);
    EXPECT_NE(HashLockPin("4711"), Hash) << "a fresh salt every time";
    EXPECT_TRUE(VerifyLockPin("4711", Hash));
    // The stored form is salt, colon, key, 24 + 1 + 44 = 69 characters. The last row keeps 65 of
    // them, so the salt is whole and only the key is short.
    const struct { const char *Pin; QString Stored; } Refused[] = {
        {"4712", Hash},
        {"", Hash},
        {"4711", ""},
        {"4711", ":" + Parts.at(1)},         // no salt before the colon
        {"4711", Parts.at(0)},               // no colon
        {"4711", Parts.at(0) + ":"},         // no key
        {"4711", Hash.left(Hash.size() - 4)},  // a key cut short
    };
    for (const auto &C : Refused)
        EXPECT_FALSE(VerifyLockPin(C.Pin, C.Stored)) << C.Pin << " / " << C.Stored.toStdString();
}

TEST(ULockScreen, WrongAttemptsWaitLongerUpToAMinute)
{
    quint64 Now = 1000000;
    TLockAttempts Attempts([&Now] { return Now; });
    QString Status;
    EXPECT_FALSE(Attempts.Blocked(Status));
    const int Waits[] = {1, 2, 4, 8, 16, 32, 60, 60};
    for (int I = 0; I < 8; ++I) {
        EXPECT_EQ(Attempts.Failed(),
                  QString("Wrong - attempt %1. Wait %2 s before the next one.").arg(I + 1).arg(Waits[I]));
        ASSERT_TRUE(Attempts.Blocked(Status));
        EXPECT_EQ(Status, QString("Too many wrong attempts - try again in %1 s.").arg(Waits[I]));
        const quint64 Until = Now + quint64(Waits[I]) * 1000;
        // For waits of 2 s and more this leaves 1500 ms, shown as 2 s. The 1 s wait uses 1500 / 3
        // = 500 ms, shown as 1 s, because 1500 ms before its end would lie before the failure
        // itself.
        Now = Until - 1500 / (Waits[I] > 1 ? 1 : 3);  // 1.5 s left, or 0.5 s of the 1 s wait
        ASSERT_TRUE(Attempts.Blocked(Status));
        EXPECT_EQ(Status, QString("Too many wrong attempts - try again in %1 s.").arg(Waits[I] > 1 ? 2 : 1))
            << "remaining time rounds up";
        // The block ends exactly at its deadline. Its expiry leaves the fail count alone, so the
        // next wait is still longer.
        Now = Until;
        EXPECT_FALSE(Attempts.Blocked(Status));
    }
    EXPECT_EQ(Attempts.Fails(), 8);
    EXPECT_EQ(LockModeName(lmPin), "PIN or password of Kelvor's own");
    EXPECT_EQ(LockModeName(lmWindows), "Login password");
    EXPECT_EQ(LockModeName(lmHello), "Windows Hello (not available on Linux)");
}

}  // namespace
