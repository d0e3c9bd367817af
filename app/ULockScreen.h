#pragma once
// The lock screen without its overlay: the unlock modes, the hash of the program's own PIN or
// password, and the growing waits after wrong attempts. The overlay window and the system
// password check are built on top of these.

#include <QString>

#include <functional>

enum TLockMode : int { lmOff, lmPin, lmWindows, lmHello };

QString LockModeName(TLockMode AMode);

// "salt:key": 16 random bytes of salt in base64, then the base64 of PBKDF2-HMAC-SHA256 (32 bytes,
// 150,000 iterations) of the PIN under the salt TEXT. An empty PIN gives an empty text.
QString HashLockPin(const QString &APin);
// Whether APin gives AStored's key; the comparison takes the same time wherever they differ.
bool VerifyLockPin(const QString &APin, const QString &AStored);

// The password of the user running Kelvor, checked by the system (platform/pamauth, whose
// SetPamConfig tests use). False for an empty password. Blocks: call it on a worker thread.
bool CheckWindowsPassword(const QString &APassword);

// Wrong attempts and the wait they impose: 1, 2, 4, 8, 16, 32 seconds for attempts 1 to 6, then
// 60 seconds; never reset while the lock screen lives.
class TLockAttempts
{
public:
    using TTicks = std::function<quint64()>;  // monotonic milliseconds
    explicit TLockAttempts(TTicks ATicks = nullptr);

    // While a wait runs: true, with "Too many wrong attempts - try again in %d s.".
    bool Blocked(QString &AStatus) const;
    // A wrong attempt: starts its wait; "Wrong - attempt %d. Wait %d s before the next one.".
    QString Failed();
    int Fails() const { return FFails; }

    static int WaitSeconds(int AFails);

private:
    TTicks FTicks;
    int FFails = 0;
    quint64 FBlockedUntil = 0;
};
