#pragma once
// A private settings home for the settings tests: a fresh config folder, a machine id of its
// own and a user key, so passphrases can be protected; and raw access to the settings file.

#include "platform/USettingsStore.h"
#include "platform/userprotect.h"
#include "tests/support/TempHome.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <memory>

class TSettingsHome : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QFile Id(Home.Path() + "/machine-id");
        ASSERT_TRUE(Id.open(QIODevice::WriteOnly));
        Id.write("00112233445566778899aabbccddeeff\n");
        Id.close();
        MachineId = std::make_unique<TScopedEnv>("KELVOR_MACHINE_ID_FILE", (Home.Path() + "/machine-id").toLocal8Bit());
        QString Why;
        ASSERT_TRUE(CreateUserMasterKey(Why)) << Why.toStdString();
    }

    // Replaces the settings file with these INI lines (values of the key go under [General]).
    static void WriteSettingsFile(const QByteArray &AIni, const QString &AKey = KelvorKey)
    {
        const QString Path = UserKeyFile(AKey);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(Path).absolutePath()));
        QFile File(Path);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
        File.write(AIni);
        File.flush();
        // QSettings reads a file again only when its size or time changed: a quick rewrite of
        // the same size must still be seen.
        static int Rewrites = 0;
        File.setFileTime(QDateTime::currentDateTime().addSecs(-100 - ++Rewrites), QFileDevice::FileModificationTime);
    }

    // A value as the file holds it now, read by a fresh reader.
    static QVariant StoredValue(const QString &AName, const QString &AKey = KelvorKey)
    {
        TRegKey Key;
        QString Why;
        EXPECT_TRUE(Key.OpenUser(AKey, false, Why)) << Why.toStdString();
        return Key.RawValue(AName);
    }

    TTempHome Home;
    std::unique_ptr<TScopedEnv> MachineId;
};
