#pragma once
// A map-object centre on a real encrypted message database in a temporary folder, without an
// engine: the station's GUID and name are set directly (the name gives the rights).

#include "chat/UDataStore.h"
#include "mapobjects/UMapObjects.h"
#include "mapobjects/UMapObjRecords.h"
#include "net/UIsoClock.h"
#include "net/UJson.h"
#include "platform/sqldb.h"
#include "tests/support/QtPrinters.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

inline const QString MapObjDbKey = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
inline const QString OfficeGuid = "0123456789abcdef0123456789abcdef";

// A new tank AName in mission AMission (named AMissionName) as station AFrom sends it to
// everyone; its id.
inline QString ReceiveNewTank(TMapObjectCenter &ACentre, const QString &AFrom, const QString &AFromName,
                              const QString &AMission, const QString &AMissionName, const QString &AName = "Tank")
{
    TMapObj O;
    O.Id = NewObjId();
    O.MissionId = AMission;
    O.MissionName = AMissionName;
    O.Name = AName;
    O.SymbolId = "tank";
    O.Lat = 52;
    O.Lon = 5;
    O.Rev = 1;
    O.ModifiedUtc = NowUtcIso();
    TJsonValue J = ObjToJson(O, {});
    J.Add("mid", TJsonValue::String(NewObjId()));
    ACentre.ProcessMessage("OBJPUT", AFrom, AFromName, WriteJson(J));
    return O.Id;
}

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
