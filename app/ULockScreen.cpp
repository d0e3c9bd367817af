/*
 * Turns a PIN into a salted key text, checks a typed PIN by deriving again with the stored salt,
 * and keeps the wait after wrong attempts. The two halves do not know each other: the caller asks
 * Blocked before it checks an entry and calls Failed after a wrong one, which counts it and sets
 * the next deadline.
 */
#include "app/ULockScreen.h"

#include "net/UCrypto.h"
#include "platform/pamauth.h"

#include <QByteArray>

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>

namespace {
// The count is not stored beside the salt, so changing it makes PIN hashes saved earlier stop
// matching.
constexpr int PinIterations = 150000;
constexpr int PinSaltBytes = 16;

quint64 SteadyMs()
{
    using namespace std::chrono;
    return quint64(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

QString LockModeName(TLockMode AMode)
{
    switch (AMode) {
    case lmOff:
        return QStringLiteral("Disabled");
    case lmPin:
        return QStringLiteral("PIN or password of Kelvor's own");
    case lmWindows:
        return QStringLiteral("Login password");
    case lmHello:
        return QStringLiteral("Windows Hello (not available on Linux)");
    }
    return QString();
}

QString HashLockPin(const QString &APin)
{
    if (APin.isEmpty())
        return QString();
    const QString Salt = QString::fromLatin1(RandomBytes(PinSaltBytes).toBase64());
    return Salt + QLatin1Char(':') + QString::fromLatin1(DeriveKeyPbkdf2(APin, Salt, PinIterations).toBase64());
}

bool VerifyLockPin(const QString &APin, const QString &AStored)
{
    const qsizetype Colon = AStored.indexOf(QLatin1Char(':'));
    // Below 1 covers both a missing colon (-1) and an empty salt (0), before the slow derivation
    // runs.
    if (APin.isEmpty() || Colon < 1)
        return false;
    const QString Salt = AStored.left(Colon);
    const QByteArray Expected = AStored.mid(Colon + 1).toLatin1();
    const QByteArray Got = DeriveKeyPbkdf2(APin, Salt, PinIterations).toBase64();
    // Both are base64 of 32 bytes when the stored text is well formed; a different length says
    // nothing about the PIN.
    return !Got.isEmpty() && Got.size() == Expected.size()
           && CRYPTO_memcmp(Got.constData(), Expected.constData(), size_t(Got.size())) == 0;
}

bool CheckWindowsPassword(const QString &APassword)
{
    return !APassword.isEmpty() && CheckUserPassword(APassword);
}

TLockAttempts::TLockAttempts(TTicks ATicks) : FTicks(ATicks ? std::move(ATicks) : TTicks(SteadyMs)) {}

int TLockAttempts::WaitSeconds(int AFails)
{
    // The clamp keeps the shift in range however high the count grows: 3 failures give 1 << 2 = 4
    // s, 7 or more give 64, cut to 60.
    return std::min(1 << std::clamp(AFails - 1, 0, 6), 60);
}

bool TLockAttempts::Blocked(QString &AStatus) const
{
    const quint64 Now = FTicks();
    if (Now >= FBlockedUntil)
        return false;
    // Rounded up, so that 1 ms left reads as 1 s and never as 0 while the wait runs.
    AStatus = QStringLiteral("Too many wrong attempts - try again in %1 s.").arg((FBlockedUntil - Now + 999) / 1000);
    return true;
}

QString TLockAttempts::Failed()
{
    ++FFails;
    const int Wait = WaitSeconds(FFails);
    FBlockedUntil = FTicks() + quint64(Wait) * 1000;
    return QStringLiteral("Wrong - attempt %1. Wait %2 s before the next one.").arg(FFails).arg(Wait);
}
