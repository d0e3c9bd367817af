// The map-object files, run by hand: ExportMissionGpkg of 10,000 objects beside ogr2ogr writing
// the same points (from a GeoJSON file) to a GeoPackage, and ExportLibraryFile and
// ImportLibraryFile of 5000 library items beside `openssl kdf` (PBKDF2-HMAC-SHA256, 200,000
// iterations, the same salt form), all measured in the same run, with the ratios.
//
//   bench_mapobjects [--folder DIR] [--rounds N]
//
// Everything lives in an encrypted message database in a temporary folder below DIR and is
// deleted at the end. No station is started: nothing reaches any network.

#include "bench/BenchKit.h"
#include "chat/UDataStore.h"
#include "mapobjects/UMapObjects.h"
#include "net/UCrypto.h"
#include "platform/sqldb.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {
const QString Key = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
// The library export, the library import and `openssl kdf` all take this one passphrase, so the
// three figures rest on the same input.
const QString Pass = "bench passphrase";

// Builds the object from its index alone, so every run stores the same data and the names and ids
// differ by index.
TMapObj SampleObj(int I, const TMission &AMission)
{
    TMapObj O;
    // The index as hex, padded with zeros to 32 digits: 1234 ends in 4d2.
    O.Id = QString("%1").arg(I, 32, 16, QChar('0'));
    O.MissionId = AMission.Id;
    O.Name = QString("Object %1").arg(I);
    O.SymbolId = I % 2 ? "tank" : "infantry";
    O.Affiliation = I % 3 ? maHostile : maFriend;
    O.Echelon = I % 2 ? meNone : mePlatoon;
    // Lays the points on a grid of 1000 latitudes by one longitude column per thousand, so no two
    // of the 10,000 coincide: object 1234 lies at 50 + 234 * 0.003 = 50.702 and 4 + 1 * 0.03 =
    // 4.03.
    O.Lat = 50 + (I % 1000) * 0.003;
    O.Lon = 4 + (I / 1000) * 0.03;
    O.Fields = {{"callsign", QString("C%1").arg(I)}, {"strength", "12"}};
    O.Remarks = "Seen moving north at dawn.";
    // The same guid and name that main gives to Center.SetIdentity, so the sample objects belong
    // to the bench's own identity.
    O.OwnerGuid = "0123456789abcdef0123456789abcdef";
    O.OwnerName = "hq_office";
    O.ModifiedUtc = "2026-01-01T00:00:00.000Z";
    O.Draft = true;
    return O;
}
}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    QCommandLineParser Parser;
    const QCommandLineOption FolderOpt("folder", "Folder for the temporary files.", "dir", QDir::tempPath());
    const QCommandLineOption RoundsOpt("rounds", "Runs per figure (the median is shown).", "n", "5");
    Parser.addOptions({FolderOpt, RoundsOpt});
    Parser.process(App);
    // Text that is no number gives 0 from toInt, which becomes one round.
    const int Rounds = qMax(1, Parser.value(RoundsOpt).toInt());
    // Declared before the store so that it is destroyed after it: the database is closed before
    // its folder is deleted.
    QTemporaryDir Temp(Parser.value(FolderOpt) + "/bench_mapobjects-XXXXXX");
    if (!Temp.isValid())
        return std::fprintf(stderr, "no temporary folder\n"), 1;
    InitCrypto();
    auto Store = std::make_unique<TChatDataStore>(Temp.filePath("chatapp.db"), Key);
    TMapObjectCenter Center(nullptr, Store->Connection());
    Center.SetIdentity("0123456789abcdef0123456789abcdef", "hq_office");

    // ---- A mission of 10,000 objects beside ogr2ogr.
    const TMission Mission = Center.ActiveMission();
    QByteArray GeoJson = R"({"type":"FeatureCollection","features":[)";
    {
        // Center works on this same connection, so the 10,000 stores share one commit instead of
        // paying for one each. This preparation is outside the timed parts.
        TSqlTransaction Tx(Store->Connection());
        for (int I = 0; I < 10000; ++I) {
            const TMapObj O = SampleObj(I, Mission);
            Center.StoreObj(O);
            // The first arg call fills %1 to %5 in one pass; the two that follow take the lowest
            // markers left, %6 and %7. Longitude comes first, as GeoJSON orders it, and 17
            // significant digits keep each double exact. The texts go in unescaped, which works
            // because the sample names and remarks hold no quotes or backslashes.
            GeoJson += QString(R"(%1{"type":"Feature","properties":{"obj_id":"%2","name":"%3","sidc":"%4",)"
                               R"("remarks":"%5"},"geometry":{"type":"Point","coordinates":[%6,%7]}})")
                           .arg(I ? "," : "", O.Id, O.Name, ObjSidc(O), O.Remarks)
                           .arg(O.Lon, 0, 'g', 17)
                           .arg(O.Lat, 0, 'g', 17)
                           .toUtf8();
        }
        Tx.Commit();
    }
    GeoJson += "]}";
    QFile Json(Temp.filePath("points.geojson"));
    if (!Json.open(QIODevice::WriteOnly) || Json.write(GeoJson) != GeoJson.size())
        return std::fprintf(stderr, "cannot write the GeoJSON file\n"), 1;
    // Closing writes out what QFile still buffers, so ogr2ogr reads the whole file.
    Json.close();
    int Count = 0;
    QString Why;
    // A failed export prints its reason, but its time still enters the median. Of 5 rounds the
    // third fastest is taken; of an even number, the upper of the middle two.
    const double ExportMs = MedianMs(Rounds, [&] {
        if (!Center.ExportMissionGpkg(Mission.Id, Temp.filePath("mission.gpkg"), Count, Why))
            std::fprintf(stderr, "export failed: %s\n", qPrintable(Why));
    });
    const double OgrMs = MedianMs(Rounds, [&] {
        // Makes each round create the file afresh; the removal is part of the measured time, as is
        // starting the process.
        QFile::remove(Temp.filePath("ogr.gpkg"));
        QProcess P;
        P.start("ogr2ogr", {"-f", "GPKG", "-nln", "mission_objects", Temp.filePath("ogr.gpkg"), Json.fileName()});
        P.waitForFinished(300000);
    });
    // Printed before the library part, which passes the same Count variable to its own calls.
    std::printf("Mission GeoPackage of %d objects, median of %d runs\n", Count, Rounds);
    std::printf("  ExportMissionGpkg      %8.1f ms\n", ExportMs);
    std::printf("  ogr2ogr (process)      %8.1f ms\n", OgrMs);
    std::printf("  export / ogr2ogr       %8.2f\n", ExportMs / OgrMs);

    // ---- A library of 5000 items through the .klib file beside openssl kdf.
    QList<TLibItem> Items;
    for (int I = 0; I < 5000; ++I) {
        TLibItem Item;
        Item.Id = QString("lib-%1").arg(I);
        Item.Name = QString("Type %1").arg(I);
        Item.Category = QString("Category %1").arg(I % 20);
        // The remainder keeps the index within the symbol table, however many symbols it has.
        Item.SymbolId = MilSymbolDef(I % MilSymbolCount()).Id;
        Item.Fields = {{"crew", "4"}, {"range", "30 km"}};
        Items.append(Item);
    }
    // ExportLibraryFile is given no items, so the library has to be in Center before the timing
    // starts.
    Center.ReplaceLibrary(Items, 1, true);
    const double KlibExportMs = MedianMs(Rounds, [&] { Center.ExportLibraryFile(Temp.filePath("lib.klib"), Pass, Count, Why); });
    // Reads the file the last export round left, so it has to come after the exports. Center
    // already holds these items, so this times an import over an existing library, not into an
    // empty one.
    const double KlibImportMs = MedianMs(Rounds, [&] {
        if (!Center.ImportLibraryFile(Temp.filePath("lib.klib"), Pass, Count, Why))
            std::fprintf(stderr, "import failed: %s\n", qPrintable(Why));
    });
    // 16 random bytes become 32 hex characters, and openssl takes those characters themselves as
    // the salt. It is drawn once, outside the timed work, so all rounds derive from the same
    // input.
    const QString SaltText = QString::fromLatin1(RandomBytes(16).toHex());
    const double KdfMs = MedianMs(Rounds, [&] {
        QProcess P;
        P.start("openssl", {"kdf", "-binary", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt", "pass:" + Pass,
                            "-kdfopt", "salt:" + SaltText, "-kdfopt", "iter:200000", "PBKDF2"});
        P.waitForFinished(60000);
    });
    std::printf("Library file of %d items, %lld bytes, median of %d runs\n", Count,
                static_cast<long long>(QFileInfo(Temp.filePath("lib.klib")).size()), Rounds);
    std::printf("  ExportLibraryFile      %8.1f ms\n", KlibExportMs);
    std::printf("  ImportLibraryFile      %8.1f ms\n", KlibImportMs);
    std::printf("  openssl kdf (process)  %8.1f ms\n", KdfMs);
    // The divisor includes starting the openssl process, so the ratios compare with the whole
    // command and not with the bare derivation.
    std::printf("  export / openssl kdf   %8.2f\n", KlibExportMs / KdfMs);
    std::printf("  import / openssl kdf   %8.2f\n", KlibImportMs / KdfMs);
    return 0;
}
