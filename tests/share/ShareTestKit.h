#pragma once
// What the file-share tests share: a file share around an engine that is never started (so it
// announces nothing), with this process's identity key pinned for its own GUID, a private data
// folder, a UTC clock the test moves, and the log lines the share wrote.

#include "net/UChatCore.h"
#include "net/UChatTypes.h"
#include "net/UForwardSecrecy.h"
#include "net/UIdentity.h"
#include "net/UPeerTrust.h"
#include "net/UReplayGuard.h"
#include "share/UFileShare.h"
#include "tests/support/TempHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

inline const QString ShareMyGuid = QStringLiteral("{5A4E0000-0000-4000-8000-000000000001}");

class ShareTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QString Why;
        if (!IdentityLoaded()) {
            static TTempHome Home;
            LoadOrCreateIdentity(Home.DataFolder() + "/identity.key", Why);
        }
        InitForwardSecrecy(Why);
    }

    void SetUp() override
    {
        ASSERT_TRUE(IdentityLoaded());
        ASSERT_TRUE(FDir.isValid());
        LoadTrustStore(FDir.filePath("trusted_identities.dat"));
        LoadReplayStore(FDir.filePath("replay_guard.dat"));
        QByteArray Old;
        CheckPeerKey(ShareMyGuid, IdentityPublicBlob(), Old);  // own cards verify like anyone's
        FEngine = std::make_unique<TChatEngine>("Me", FDir.filePath("received"), ShareMyGuid, 0);
        MakeShare();
    }

    void TearDown() override
    {
        FShare.reset();
        FEngine.reset();
        SetUtcNowSource(nullptr);
        SetShareMaxBytes(67108864);
        SetPassOnHours(4);
        SetSharingOff(false);
        SetNetworkNameResolver(nullptr);
        LoadTrustStore(QString());
        LoadReplayStore(QString());
    }

    // The file share anew over the same data folder, as at a restart.
    void MakeShare()
    {
        FShare.reset();
        FShare = std::make_unique<TFileShare>(*FEngine, DataDir());
        FShare->OnLog = [this](const QString &ALine) {
            QMutexLocker Guard(&FLogLock);
            FLog << ALine;
        };
    }

    QString DataDir() const { return FDir.filePath("data"); }

    // The UTC clock stands at AUtc (days since 30 December 1899) until the test ends.
    static void SetClock(TDateTime AUtc)
    {
        const qint64 Ms = qint64(AUtc * 86400000.0 + 0.5);
        SetUtcNowSource([Ms] { return Ms; });
    }

    // Log lines, after the queued ones of other threads have arrived.
    QStringList Logs()
    {
        QCoreApplication::processEvents();
        QMutexLocker Guard(&FLogLock);
        return FLog;
    }
    bool Logged(const QString &ALine) { return Logs().contains(ALine); }

    QTemporaryDir FDir;
    std::unique_ptr<TChatEngine> FEngine;
    std::unique_ptr<TFileShare> FShare;
    QMutex FLogLock;
    QStringList FLog;
};
