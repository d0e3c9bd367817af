#include "app/ULockScreen.h"

#include "net/UCrypto.h"

#include <QByteArray>
#include <QFileInfo>

#include <openssl/crypto.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
constexpr int PinIterations = 150000;
constexpr int PinSaltBytes = 16;

std::mutex PamConfigLock;
QString PamService;  // empty: "kelvor" when its file exists, else "login"
QString PamConfDir;  // empty: the system's

// Answers every "echo off" prompt with the password; PAM frees what it is given.
int PamConversation(int ACount, const pam_message **AMessages, pam_response **AResponses, void *AData)
{
    if (ACount <= 0)
        return PAM_CONV_ERR;
    auto *Replies = static_cast<pam_response *>(std::calloc(size_t(ACount), sizeof(pam_response)));
    if (!Replies)
        return PAM_BUF_ERR;
    const char *Password = static_cast<const char *>(AData);
    for (int I = 0; I < ACount; ++I) {
        if (AMessages[I]->msg_style != PAM_PROMPT_ECHO_OFF)
            continue;  // no user name is asked for, and texts are not shown
        Replies[I].resp = strdup(Password);
        if (!Replies[I].resp) {
            for (int J = 0; J < I; ++J)
                if (Replies[J].resp) {
                    OPENSSL_cleanse(Replies[J].resp, std::strlen(Replies[J].resp));
                    std::free(Replies[J].resp);
                }
            std::free(Replies);
            return PAM_BUF_ERR;
        }
    }
    *AResponses = Replies;
    return PAM_SUCCESS;
}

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
        return QStringLiteral("Windows password");
    case lmHello:
        return QStringLiteral("Windows Hello");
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

void SetLockPamConfig(const QString &AService, const QString &AConfDir)
{
    std::lock_guard<std::mutex> Guard(PamConfigLock);
    PamService = AService;
    PamConfDir = AConfDir;
}

bool CheckWindowsPassword(const QString &APassword)
{
    if (APassword.isEmpty())
        return false;
    const passwd *User = getpwuid(getuid());
    if (!User || !User->pw_name)
        return false;
    QString Service, ConfDir;
    {
        std::lock_guard<std::mutex> Guard(PamConfigLock);
        Service = PamService;
        ConfDir = PamConfDir;
    }
    if (Service.isEmpty())
        Service = QFileInfo::exists(QStringLiteral("/etc/pam.d/kelvor")) ? QStringLiteral("kelvor")
                                                                         : QStringLiteral("login");
    QByteArray Password = APassword.toUtf8();
    const QByteArray ServiceName = Service.toUtf8();
    const QByteArray Dir = ConfDir.toLocal8Bit();
    const pam_conv Conversation{PamConversation, Password.data()};
    pam_handle_t *Handle = nullptr;
    int Result = pam_start_confdir(ServiceName.constData(), User->pw_name, &Conversation,
                                   Dir.isEmpty() ? nullptr : Dir.constData(), &Handle);
    if (Result == PAM_SUCCESS)
        Result = pam_authenticate(Handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (Result == PAM_SUCCESS)
        Result = pam_acct_mgmt(Handle, PAM_SILENT);
    if (Handle)
        pam_end(Handle, Result);
    OPENSSL_cleanse(Password.data(), size_t(Password.size()));
    return Result == PAM_SUCCESS;
}

TLockAttempts::TLockAttempts(TTicks ATicks) : FTicks(ATicks ? std::move(ATicks) : TTicks(SteadyMs)) {}

int TLockAttempts::WaitSeconds(int AFails)
{
    return std::min(1 << std::clamp(AFails - 1, 0, 6), 60);
}

bool TLockAttempts::Blocked(QString &AStatus) const
{
    const quint64 Now = FTicks();
    if (Now >= FBlockedUntil)
        return false;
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
