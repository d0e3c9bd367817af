/*
 * Checks a password by running one PAM transaction for the user the process runs as.
 * CheckUserPassword takes a copy of the configured service and folder, starts PAM with
 * PamConversation as its callback, and needs both authentication and the account check to succeed.
 * The callback reads the password through a raw pointer into a local buffer, so that buffer must
 * live, unwiped, until pam_end has returned.
 */
#include "platform/pamauth.h"

#include <QByteArray>
#include <QFileInfo>

#include <openssl/crypto.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
std::mutex PamConfigLock;
QString PamService;  // empty: "kelvor" when its file exists, else "login"
QString PamConfDir;  // empty: the system's

// Answers every "echo off" prompt with the password; PAM frees what it is given.
int PamConversation(int ACount, const pam_message **AMessages, pam_response **AResponses, void *AData)
{
    if (ACount <= 0)
        return PAM_CONV_ERR;
    // Zeroed memory matters: a message that gets no answer keeps a null resp, and the clean-up
    // below relies on null to tell which entries hold a copy.
    auto *Replies = static_cast<pam_response *>(std::calloc(size_t(ACount), sizeof(pam_response)));
    if (!Replies)
        return PAM_BUF_ERR;
    const char *Password = static_cast<const char *>(AData);
    for (int I = 0; I < ACount; ++I) {
        if (AMessages[I]->msg_style != PAM_PROMPT_ECHO_OFF)
            continue;  // no user name is asked for, and texts are not shown
        Replies[I].resp = strdup(Password);
        if (!Replies[I].resp) {
            // PAM takes over the replies only on success, so here the copies made so far are wiped
            // and freed.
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
}  // namespace

void SetPamConfig(const QString &AService, const QString &AConfDir)
{
    std::lock_guard<std::mutex> Guard(PamConfigLock);
    PamService = AService;
    PamConfDir = AConfDir;
}

QString CheckedUserName()
{
    // The real uid, not the effective one, decides whose password is checked.
    const passwd *User = getpwuid(getuid());
    return User && User->pw_name ? QString::fromLocal8Bit(User->pw_name) : QString();
}

bool CheckUserPassword(const QString &APassword)
{
    if (APassword.isEmpty())
        return false;
    const QByteArray UserName = CheckedUserName().toLocal8Bit();
    if (UserName.isEmpty())
        return false;
    QString Service, ConfDir;
    {
        // Copied under the lock and released at once, so a slow PAM module never holds up
        // SetPamConfig.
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
    int Result = pam_start_confdir(ServiceName.constData(), UserName.constData(), &Conversation,
                                   Dir.isEmpty() ? nullptr : Dir.constData(), &Handle);
    // The flag makes an account without a password fail instead of letting it in.
    if (Result == PAM_SUCCESS)
        Result = pam_authenticate(Handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    // A right password is not enough: an expired or barred account is refused here.
    if (Result == PAM_SUCCESS)
        Result = pam_acct_mgmt(Handle, PAM_SILENT);
    // Gets the last result, as PAM modules may clean up according to it.
    if (Handle)
        pam_end(Handle, Result);
    OPENSSL_cleanse(Password.data(), size_t(Password.size()));
    return Result == PAM_SUCCESS;
}
