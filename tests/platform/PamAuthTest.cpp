// The system password check through a PAM configuration folder of the test's own: one service
// that accepts and one that refuses, never /etc/pam.d.

#include "platform/pamauth.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(PamAuth, SystemPasswordGoesThroughPam)
{
    QTemporaryDir Conf;
    auto Service = [&Conf](const char *AName, const char *AAuth) {
        QFile File(Conf.filePath(AName));
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write(QByteArray("auth required ") + AAuth + "\naccount required pam_permit.so\n");
    };
    Service("kelvor-accept", "pam_permit.so");
    Service("kelvor-refuse", "pam_deny.so");

    SetPamConfig("kelvor-accept", Conf.path());
    EXPECT_TRUE(CheckUserPassword("anything"));
    EXPECT_FALSE(CheckUserPassword("")) << "an empty password is never tried";
    SetPamConfig("kelvor-refuse", Conf.path());
    EXPECT_FALSE(CheckUserPassword("anything"));
    SetPamConfig("no-such-service", Conf.path());
    EXPECT_FALSE(CheckUserPassword("anything"));
    SetPamConfig(QString(), QString());
}
