#include "tests/support/StationMapObjects.h"

#include "app/StationCore.h"
#include "mapobjects/UMapObjects.h"
#include "tests/support/StationArgs.h"

#include <QJsonArray>

#include <openssl/crypto.h>

#include <exception>

namespace {
// Overwrites a text's characters (it owns them alone first).
void WipeText(QString &AText)
{
    if (AText.isEmpty())
        return;
    AText.detach();
    OPENSSL_cleanse(AText.data(), size_t(AText.size()) * sizeof(QChar));
    AText.clear();
}

QJsonObject NewObject(TMapObjectCenter &ACenter, const QString &ARest)
{
    const QStringList W = ARest.split(' ');
    if (W.size() < 4)
        return {{"event", "obj"}, {"ok", false}, {"id", ""}, {"reason", "obj-new takes SYMBOL LAT LON NAME..."}};
    bool LatOk = false, LonOk = false;
    const double Lat = W[1].toDouble(&LatOk), Lon = W[2].toDouble(&LonOk);
    const QString Name = UnescapeStationArg(ARest.section(' ', 3));
    const auto Refused = [](const QString &AWhy) {
        return QJsonObject{{"event", "obj"}, {"ok", false}, {"id", ""}, {"reason", AWhy}};
    };
    if (!LatOk || !LonOk || !ValidLatLon(Lat, Lon))
        return Refused("the position is not a valid latitude and longitude.");
    const QString LibId = ACenter.LibIdForSymbol(W[0]);
    if (LibId.isEmpty())
        return Refused("the library has no type of symbol " + W[0] + ".");
    TMapObj O = ACenter.CreateDraft(LibId, Lat, Lon);
    if (O.Id.isEmpty())
        return Refused("the draft could not be made.");
    O.Name = Name;
    if (!ACenter.SaveDraft(O))
        return Refused("the draft could not be named.");
    return {{"event", "obj"}, {"ok", true}, {"id", O.Id}, {"reason", ""}};
}

QJsonObject ObjectList(TMapObjectCenter &ACenter)
{
    QJsonArray List;
    for (const TMapObj &O : ACenter.Objects(QString()))
        List.append(QJsonObject{{"id", O.Id}, {"name", O.Name}, {"lat", O.Lat}, {"lon", O.Lon}, {"draft", O.Draft},
                                {"rev", O.Rev}, {"owner", O.OwnerName}, {"ownerGuid", O.OwnerGuid},
                                {"symbol", O.SymbolId}, {"mission", O.MissionName}});
    return {{"event", "objects"}, {"objects", List}};
}

QJsonObject Library(TMapObjectCenter &ACenter)
{
    QJsonArray Items;
    for (const TLibItem &I : ACenter.LibItems(true))
        Items.append(QJsonObject{{"id", I.Id}, {"name", I.Name}, {"category", I.Category}, {"symbol", I.SymbolId},
                                 {"aff", AffiliationCode(I.Affiliation)}, {"deleted", I.Deleted},
                                 {"rev", double(I.Rev)}});
    return {{"event", "library"}, {"version", double(ACenter.LibraryVersion())}, {"items", Items}};
}

QJsonObject FileOp(TMapObjectCenter &ACenter, const QString &ARest)
{
    const QString Op = ARest.section(' ', 0, 0);
    const QString Path = UnescapeStationArg(ARest.section(' ', 1, 1));
    QString Passphrase = UnescapeStationArg(ARest.section(' ', 2));  // never trimmed
    int Count = 0;
    QString Why;
    bool Ok = false;
    if (Path.isEmpty())
        Why = "obj-file takes OP PATH [PASSPHRASE]";
    else if (Op == "export-mission")
        Ok = ACenter.ExportMissionGpkg(ACenter.ActiveMission().Id, Path, Count, Why);
    else if (Op == "import-mission")
        Ok = ACenter.ImportMissionGpkg(Path, Count, Why);
    else if (Op == "export-lib-gpkg")
        Ok = ACenter.ExportLibraryGpkg(Path, Count, Why);
    else if (Op == "import-lib-gpkg")
        Ok = ACenter.ImportLibraryGpkg(Path, Count, Why);
    else if (Op == "export-klib")
        Ok = ACenter.ExportLibraryFile(Path, Passphrase, Count, Why);
    else if (Op == "import-klib")
        Ok = ACenter.ImportLibraryFile(Path, Passphrase, Count, Why);
    else
        Why = "unknown operation: " + Op;
    WipeText(Passphrase);
    return {{"event", "objFile"}, {"op", Op}, {"ok", Ok}, {"count", Count}, {"reason", Why}};
}
}  // namespace

bool HandleMapObjectCommand(StationCore &ACore, const QString &AWord, const QString &ARest, const TEmitObjEvent &AEmit)
{
    static const QStringList Words = {"obj-new", "obj-list", "obj-lib", "obj-file"};
    if (!Words.contains(AWord))
        return false;
    TMapObjectCenter *Center = ACore.MapObjects();
    if (!Center) {
        AEmit({{"event", "error"}, {"text", "no map-object centre"}});
        return true;
    }
    try {
        if (AWord == "obj-new")
            AEmit(NewObject(*Center, ARest));
        else if (AWord == "obj-list")
            AEmit(ObjectList(*Center));
        else if (AWord == "obj-lib")
            AEmit(Library(*Center));
        else
            AEmit(FileOp(*Center, ARest));
    } catch (const std::exception &E) {
        AEmit({{"event", "error"}, {"text", AWord + ": " + QString::fromUtf8(E.what())}});
    }
    return true;
}
