#pragma once
// A task centre on a real encrypted message database in a temporary folder, without an engine
// (nothing is sent; outbox rows wait), and what its tests read back.

#include "chat/UDataStore.h"
#include "platform/sqldb.h"
#include "tasks/UTaskCenter.h"
#include "tests/support/QtPrinters.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

inline const QString TaskDbKey = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

class TaskCenterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FTemp.isValid());
        Open();
    }

    QString DbPath() const { return FTemp.filePath("chatapp.db"); }

    // (Re)opens the database and a centre on it, as a start of the program does.
    void Open()
    {
        FCenter.reset();
        FStore.reset();
        FStore = std::make_unique<TChatDataStore>(DbPath(), TaskDbKey);
        FCenter = std::make_unique<TTaskCenter>(nullptr, FStore->Connection());
        FCenter->OnLog = [this](const QString &ALine) { FLog << ALine; };
        FCenter->OnChanged = [this](const QString &AId) { FChanged << AId; };
        FCenter->OnReceived = [this](const QString &AId) { FReceived << AId; };
        FCenter->OnAnswer = [this](const QString &AId, const QString &, const QString &APeer, const QString &,
                                   const QString &AStatus, const QString &, bool AOutgoing) {
            FAnswers << AId + "|" + APeer + "|" + AStatus + "|" + (AOutgoing ? "out" : "in");
        };
    }

    TSqlDb &Db() { return FStore->Connection(); }
    qint64 Count(const QString &ASql) { return Db().QueryInt(ASql); }

    QTemporaryDir FTemp;
    std::unique_ptr<TChatDataStore> FStore;
    std::unique_ptr<TTaskCenter> FCenter;
    QStringList FLog, FChanged, FReceived, FAnswers;
};
