#pragma once
// A map-object centre on a real encrypted message database in a temporary folder, without an
// engine: the station's GUID and name are set directly (the name gives the rights).

#include "chat/UDataStore.h"
#include "mapobjects/UMapObjects.h"
#include "platform/sqldb.h"
#include "tests/support/QtPrinters.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

inline const QString MapObjDbKey = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
inline const QString OfficeGuid = "0123456789abcdef0123456789abcdef";

class MapObjCenterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FTemp.isValid());
        Open();
    }

    QString DbPath() const { return FTemp.filePath("chatapp.db"); }
    QString Path(const QString &AName) const { return FTemp.filePath(AName); }

    // (Re)opens the database and a centre on it, as a start of the program does.
    void Open(const QString &AName = "hq_office", const QString &AGuid = OfficeGuid)
    {
        FCenter.reset();
        FStore.reset();
        FStore = std::make_unique<TChatDataStore>(DbPath(), MapObjDbKey);
        FCenter = std::make_unique<TMapObjectCenter>(nullptr, FStore->Connection());
        FCenter->SetIdentity(AGuid, AName);
        FCenter->OnLog = [this](const QString &ALine) { FLog << ALine; };
        FCenter->OnChanged = [this] { ++FChanged; };
    }
    // The same database under another station's name and GUID.
    void BecomeStation(const QString &AName, const QString &AGuid) { FCenter->SetIdentity(AGuid, AName); }

    TSqlDb &Db() { return FStore->Connection(); }
    qint64 Count(const QString &ASql) { return Db().QueryInt(ASql); }

    QTemporaryDir FTemp;
    std::unique_ptr<TChatDataStore> FStore;
    std::unique_ptr<TMapObjectCenter> FCenter;
    QStringList FLog;
    int FChanged = 0;
};
