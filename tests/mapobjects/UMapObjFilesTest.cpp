// The library and mission files: the .klib round trip, its refusals and version arithmetic, a
// file of an independent writer read by us and ours read by it; GeoPackages that GDAL's sample
// validator accepts and ogrinfo reads; point tables made by ogr2ogr in several coordinate
// systems; hand-built geometry blobs; and failed exports that leave the old file.

#include "tests/mapobjects/MapObjTestKit.h"

#include "net/UCrypto.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtEndian>

#include <csignal>
#include <sys/resource.h>

namespace {
const QString Pass = "correct horse";
const char *const SystemPython = "/usr/bin/python3";

// The result of one external program. Exit stays -1 when the program did not start, ran past the
// time limit or crashed, so a comparison with 0 covers those cases too.
struct TRun
{
    int Exit = -1;
    QString Out;
};

TRun RunTool(const QString &AProgram, const QStringList &AArgs)
{
    QProcess P;
    // Error output is merged in, so a failing tool's message reaches the test's output. A caller
    // that parses Out, such as the one reading JSON, therefore needs a tool that prints nothing
    // else.
    P.setProcessChannelMode(QProcess::MergedChannels);
    P.start(AProgram, AArgs);
    TRun R;
    // False both when the program could not be started and when two minutes passed. A program
    // still running is killed as P goes out of scope.
    if (!P.waitForFinished(120000))
        return R;
    // After a crash the exit code means nothing, so it is replaced by -1.
    R.Exit = P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
    R.Out = QString::fromUtf8(P.readAll());
    return R;
}

// Decides whether a test that needs a tool runs or is skipped. A missing program gives -1 and a
// Python module that cannot be imported a non-zero code; both mean no.
bool HaveProgram(const QString &AProgram, const QStringList &AArgs)
{
    return RunTool(AProgram, AArgs).Exit == 0;
}

// Adds to the centre's fixture the means to write files byte by byte, to seal a library file with
// chosen contents and to run the GDAL tools on files in the test's folder.
class MapObjFiles : public MapObjCenterTest
{
protected:
    void WriteRaw(const QString &AName, const QByteArray &ABytes)
    {
        QFile F(Path(AName));
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write(ABytes);
    }
    // A file that cannot be opened gives empty bytes, which then fail the comparison in the
    // caller.
    QByteArray ReadRaw(const QString &AName)
    {
        QFile F(Path(AName));
        return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
    }
    // A library file with these plain bytes, sealed as our writer does.
    void WriteKlib(const QString &AName, const QByteArray &APlain, const QString &APass = Pass)
    {
        // The file is "KLIB1", 16 bytes of salt and the sealed contents from offset 21 on. The key
        // is derived with the salt's hex text, not its raw bytes, in 200000 rounds; a change to
        // either makes the importer report a wrong passphrase.
        const QByteArray Salt = RandomBytes(16);
        const QByteArray Key = DeriveKeyPbkdf2(APass, QString::fromLatin1(Salt.toHex()), 200000);
        WriteRaw(AName, "KLIB1" + Salt + AesGcmEncrypt(APlain, Key));
    }
    // The defaults give a header the importer accepts. The refusal cases change one argument at a
    // time, so each file has a single reason to be turned down.
    static QByteArray LibJson(int ALibVer, const QJsonArray &AItems, int AVersion = 1,
                              const QString &AFormat = "kelvor-library")
    {
        return QJsonDocument(QJsonObject{{"format", AFormat}, {"version", AVersion}, {"libver", ALibVer},
                                         {"items", AItems}})
            .toJson(QJsonDocument::Compact);
    }
    static QJsonObject Item(const QString &AId, const QString &AName, bool ADeleted = false)
    {
        return QJsonObject{{"id", AId}, {"n", AName}, {"sym", "tank"}, {"aff", "hostile"}, {"del", ADeleted}};
    }
    bool ImportKlib(const QString &AName, int &ACount, QString &AWhy, const QString &APass = Pass)
    {
        return FCenter->ImportLibraryFile(Path(AName), APass, ACount, AWhy);
    }
    // An empty mission id stands for the active mission: after NewMission the count starts again
    // from zero.
    int Objects() { return int(FCenter->Objects(QString()).size()); }
    bool ImportMission(const QString &AName, int &ACount, QString &AWhy)
    {
        return FCenter->ImportMissionGpkg(Path(AName), ACount, AWhy);
    }
    // Runs GDAL's GeoPackage validator on a file; empty when it passes, else its findings.
    QString Validate(const QString &AName)
    {
        // With -k the validator goes on after its first error, so the returned text can list
        // several findings at once.
        const TRun R = RunTool(SystemPython, {"-m", "osgeo_utils.samples.validate_gpkg", "-k", Path(AName)});
        return R.Exit == 0 ? QString() : R.Out + QString(" (exit %1)").arg(R.Exit);
    }
    // A point table written by ogr2ogr from GeoJSON coordinates in AFromSrs (reprojected to ATargetSrs).
    bool Ogr2Ogr(const QString &AName, const QString &AGeoJson, const QString &AFromSrs, const QString &ATargetSrs)
    {
        // The GeoJSON source stays in the test's folder beside the result, under the same name
        // with ".geojson" added.
        WriteRaw(AName + ".geojson", AGeoJson.toUtf8());
        const TRun R = RunTool("ogr2ogr", {"-f", "GPKG", "-s_srs", AFromSrs, "-t_srs", ATargetSrs, "-nln", "points",
                                       Path(AName), Path(AName + ".geojson")});
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. The caller stops on the false result.
        EXPECT_EQ(R.Exit, 0) << R.Out.toStdString();
        return R.Exit == 0;
    }
    // Takes X before Y, so longitude comes first, the reverse of CreateDraft. Seventeen
    // significant digits carry a double through text without loss, which the tight tolerances
    // need. AProps is the inside of a JSON object, without its braces.
    static QString PointFeature(double AX, double AY, const QString &AProps, double *AZ = nullptr)
    {
        const QString Coords = AZ ? QString("[%1,%2,%3]").arg(AX, 0, 'g', 17).arg(AY, 0, 'g', 17).arg(*AZ)
                                  : QString("[%1,%2]").arg(AX, 0, 'g', 17).arg(AY, 0, 'g', 17);
        return QString(R"({"type":"Feature","properties":{%1},"geometry":{"type":"Point","coordinates":%2}})")
            .arg(AProps, Coords);
    }
    static QString Collection(const QStringList &AFeatures)
    {
        return R"({"type":"FeatureCollection","features":[)" + AFeatures.join(',') + "]}";
    }
};

// A geometry blob built by hand: envelope code, WKB byte order and type as given.
QByteArray HandBlob(int AEnvelopeCode, bool ABigEndian, quint32 AType, double AX, double AY, bool AEmptyFlag = false)
{
    // Indexed by the envelope code, so AEnvelopeCode has to be 0 to 4. Code 5, which has no size,
    // is built by hand in the table of cases.
    static const int EnvelopeBytes[] = {0, 32, 48, 48, 64};
    QByteArray B("GP");
    B += char(0);
    // Bit 0 marks the header as little-endian, the next three bits hold the envelope code and 0x10
    // marks an empty geometry: code 1 gives 0x03, code 4 gives 0x09. The header stays
    // little-endian even when the WKB behind it is big-endian, so a reader has to treat the two
    // orders separately.
    B += char(0x01 | (AEnvelopeCode << 1) | (AEmptyFlag ? 0x10 : 0));
    char Srs[4];
    qToLittleEndian<qint32>(4326, Srs);
    B += QByteArray(Srs, 4);
    // The envelope is filled with a byte that is not zero, so a reader that skips the wrong number
    // of bytes lands on values that are not the point.
    B += QByteArray(EnvelopeBytes[AEnvelopeCode], char(0x7F));
    // One byte for the order, four for the type and eight each for X and Y make 21. A type with Z
    // or M gets no further values, so a reader may take only the first two.
    char Wkb[21];
    Wkb[0] = ABigEndian ? 0 : 1;
    if (ABigEndian) {
        qToBigEndian<quint32>(AType, Wkb + 1);
        qToBigEndian<double>(AX, Wkb + 5);
        qToBigEndian<double>(AY, Wkb + 13);
    } else {
        qToLittleEndian<quint32>(AType, Wkb + 1);
        qToLittleEndian<double>(AX, Wkb + 5);
        qToLittleEndian<double>(AY, Wkb + 13);
    }
    // The whole blob is 8 + envelope + 21 bytes: 29 without an envelope, 61 with code 1. The cases
    // that cut it to 28 and 60 are therefore one byte short.
    B += QByteArray(Wkb, 21);
    return B;
}
}  // namespace

// ---- .klib

TEST_F(MapObjFiles, LibraryFileRoundTripKeepsDeletedItemsAndRaisesTheVersion)
{
    TLibItem Extra;
    // The literal is split because a hex escape takes in as many hex digits as follow, and the "e"
    // would become part of it.
    Extra.Name = QString::fromUtf8("Stra\xC3\x9F" "e");
    Extra.SymbolId = "checkpoint";
    Extra.Fields = {{"road", "N1"}};
    ASSERT_TRUE(FCenter->SaveLibItem(Extra));
    ASSERT_TRUE(FCenter->DeleteLibItem("sym-tank"));  // version 2
    int Count = 0;
    QString Why;
    // Seven characters are refused before a file is made; eight, the smallest length allowed, work
    // below.
    EXPECT_FALSE(FCenter->ExportLibraryFile(Path("lib.klib"), "1234567", Count, Why));
    EXPECT_EQ(Why, "the passphrase must be at least 8 characters.");
    EXPECT_FALSE(QFile::exists(Path("lib.klib")));
    ASSERT_TRUE(FCenter->ExportLibraryFile(Path("lib.klib"), "12345678", Count, Why)) << Why.toStdString();
    // The deleted tank is exported too: 60 starter types plus the one added here make 61.
    EXPECT_EQ(Count, MilSymbolCount() + 1);
    EXPECT_TRUE(FLog.contains(QString("Object library: exported %1 item(s) to lib.klib").arg(Count)));
    const QByteArray File = ReadRaw("lib.klib");
    EXPECT_TRUE(File.startsWith("KLIB1"));
    // Offset 21 is the first byte after the five-byte mark and the 16 bytes of salt, so this is
    // where the sealed part begins.
    EXPECT_EQ(File.at(21), 2);

    EXPECT_FALSE(ImportKlib("lib.klib", Count, Why, "87654321"));
    EXPECT_EQ(Why, "the passphrase is wrong, or the file is damaged.");

    // Another database at version 5 takes the file whole: version max(5, 2) + 1.
    QFile::remove(DbPath());
    // The old database file is gone, so this opens a fresh one for another station, with the
    // starter library at version 0.
    Open("b_admin", "bbbb");
    // Each deletion raises the library version by one, so five of them lead from 0 to 5. The list
    // without deleted items gives a different first item each time.
    for (int I = 0; I < 5; ++I)
        FCenter->DeleteLibItem(FCenter->LibItems(false).first().Id);
    ASSERT_EQ(FCenter->LibraryVersion(), 5);
    ASSERT_TRUE(ImportKlib("lib.klib", Count, Why, "12345678")) << Why.toStdString();
    EXPECT_EQ(Count, MilSymbolCount() + 1);
    EXPECT_EQ(FCenter->LibraryVersion(), 6);
    TLibItem Item;
    ASSERT_TRUE(FCenter->LibItem("sym-tank", Item));
    EXPECT_TRUE(Item.Deleted);
    // An import stamps the items with the new library version, 6, and does not keep the revisions
    // from the file.
    EXPECT_EQ(Item.Rev, 6);
    ASSERT_TRUE(FCenter->LibItem("sym-jammer", Item));
    EXPECT_FALSE(Item.Deleted);  // the file's state, not the removals made here
    const QList<TLibItem> All = FCenter->LibItems(true);
    // The symbol alone might also match a starter type, so the single field tells the saved item
    // apart.
    const auto Found = std::find_if(All.begin(), All.end(), [](const TLibItem &I) { return I.SymbolId == "checkpoint" && I.Fields.size() == 1; });
    ASSERT_NE(Found, All.end());
    EXPECT_EQ(Found->Name, Extra.Name);
    EXPECT_TRUE(FLog.contains("Object library: imported 61 item(s) from lib.klib (now version 6)."));
}

TEST_F(MapObjFiles, LibraryFileRefusalsChangeNothing)
{
    const QJsonArray One{Item("a", "A")};
    // Exactly the mark and the salt with nothing sealed behind them, the longest file that is
    // still too short.
    WriteRaw("short.klib", QByteArray("KLIB1") + QByteArray(16, 'x'));  // 21 bytes
    WriteRaw("other.klib", "KTASK1" + QByteArray(100, 'x'));
    WriteKlib("v2.klib", LibJson(1, One, 2));
    WriteKlib("fmt.klib", LibJson(1, One, 1, "kelvor-tasks"));
    // Sealed with the right passphrase, so it decrypts; the refusal has to come from reading the
    // JSON.
    WriteKlib("notjson.klib", "{\"format\":");
    WriteKlib("array.klib", "[1,2]");
    WriteKlib("empty.klib", LibJson(1, {}));
    QJsonArray Many;
    for (int I = 0; I < 5001; ++I)
        Many.append(Item(QString::number(I), "x"));
    WriteKlib("many.klib", LibJson(1, Many));
    // An entry needs a name that is not blank and must be an object. None of the three qualifies,
    // and a file with nothing left over is refused rather than emptying the library.
    WriteKlib("nameless.klib", LibJson(1, QJsonArray{Item("a", " "), Item("b", ""), QJsonValue(5)}));
    WriteKlib("negative.klib", LibJson(-1, One));
    WriteKlib("far.klib", LibJson(1000001, One));  // the station is at version 0
    WriteKlib("otherpass.klib", LibJson(1, One), "another passphrase");
    {
        // Offset 40 lies in the sealed part, where one flipped bit fails the GCM check; offset 5
        // is the first salt byte, which leads to another key. Both give the passphrase message
        // although the contents have version 2, so decryption comes before the version check.
        QByteArray Changed = ReadRaw("v2.klib");
        Changed[40] = char(Changed[40] ^ 1);
        WriteRaw("changed.klib", Changed);
        QByteArray SaltChanged = ReadRaw("v2.klib");
        SaltChanged[5] = char(SaltChanged[5] ^ 1);
        WriteRaw("salt.klib", SaltChanged);
    }
    {
        QFile Big(Path("big.klib"));
        ASSERT_TRUE(Big.open(QIODevice::WriteOnly));
        // A correct beginning stretched to 32 MiB plus one byte (33554432 + 1), so the size is
        // what gets it refused.
        Big.write("KLIB1");
        ASSERT_TRUE(Big.resize(33554433));
    }
    const struct
    {
        const char *File;
        QString Why;
    } Cases[] = {
        {"missing.klib", "the file could not be read: "},
        {"big.klib", "the file is too large to be a library export."},
        {"short.klib", "this is not a Kelvor object library export."},
        {"other.klib", "this is not a Kelvor object library export."},
        {"changed.klib", "the passphrase is wrong, or the file is damaged."},
        {"salt.klib", "the passphrase is wrong, or the file is damaged."},
        {"otherpass.klib", "the passphrase is wrong, or the file is damaged."},
        {"notjson.klib", "the contents of the file could not be read."},
        {"array.klib", "the contents of the file could not be read."},
        {"v2.klib", "the file is in a format or version this Kelvor cannot read."},
        {"fmt.klib", "the file is in a format or version this Kelvor cannot read."},
        {"empty.klib", "the file holds no library items."},
        {"many.klib", "the file holds more than 5000 items."},
        {"nameless.klib", "the file holds no usable library items."},
        {"negative.klib", "the file's library version cannot be read."},
        {"far.klib", "the file's library version 1000001 is too far above this station's version 0."},
    };
    for (const auto &C : Cases) {
        // Starts at -1 to show that a refusal sets the count to 0 itself.
        int Count = -1;
        QString Why;
        EXPECT_FALSE(ImportKlib(C.File, Count, Why)) << C.File;
        // Only the beginning is compared, because the message for the missing file goes on after
        // the colon.
        EXPECT_TRUE(Why.startsWith(C.Why)) << C.File << ": " << Why.toStdString();
        EXPECT_EQ(Count, 0);
    }
    // After sixteen refusals the version is still 0 and the starter types are all there, so no
    // case got as far as storing something.
    EXPECT_EQ(FCenter->LibraryVersion(), 0);
    EXPECT_EQ(FCenter->LibItems(true).size(), MilSymbolCount());

    // Only admin and office stations import; the passphrase's length is checked on export only.
    BecomeStation("delta", "dddd");
    int Count = 0;
    QString Why;
    // The file itself is good, so the station's role is the only thing left to refuse.
    WriteKlib("good.klib", LibJson(1, One));
    EXPECT_FALSE(ImportKlib("good.klib", Count, Why));
    EXPECT_EQ(Why, "only an admin or office station may change the object library.");
}

TEST_F(MapObjFiles, LibraryVersionArithmetic)
{
    const QJsonArray Items{Item("a", "A"), Item("gone", "Gone", true)};
    WriteKlib("seven.klib", LibJson(7, Items));
    const struct
    {
        int Own;
        qint64 Want;
    } Cases[] = {{3, 8}, {12, 13}, {7, 8}};
    // The new version is the higher of the two plus one: 3 against 7 gives 8, 12 against 7 gives
    // 13, and equal versions, 7 and 7, give 8. It therefore always lies above what either side had
    // before.
    for (const auto &C : Cases) {
        FCenter->SetMeta("lib_version", QString::number(C.Own));
        int Count = 0;
        QString Why;
        ASSERT_TRUE(ImportKlib("seven.klib", Count, Why)) << Why.toStdString();
        EXPECT_EQ(Count, 2);
        EXPECT_EQ(FCenter->LibraryVersion(), C.Want) << "own " << C.Own;
        TLibItem Gone;
        ASSERT_TRUE(FCenter->LibItem("gone", Gone));
        EXPECT_TRUE(Gone.Deleted);
        EXPECT_EQ(Gone.Rev, C.Want);
        // Just the two items of the file are left, one of them deleted. Unlike the GeoPackage
        // import, this one does not merge with the starter types.
        EXPECT_EQ(FCenter->LibItems(true).size(), 2);  // replaced whole
    }
    // A version just within reach of the step limit is still taken.
    FCenter->SetMeta("lib_version", "10");
    // The file is exactly 1000000 above the station's 10, the widest gap allowed, and the import
    // adds one more: 1000011. In the refusal test 1000001 against 0 is one too far.
    WriteKlib("edge.klib", LibJson(1000010, Items));
    int Count = 0;
    QString Why;
    ASSERT_TRUE(ImportKlib("edge.klib", Count, Why)) << Why.toStdString();
    EXPECT_EQ(FCenter->LibraryVersion(), 1000011);
}

TEST_F(MapObjFiles, FilesOfAnIndependentWriterAreReadAndOursAreReadByIt)
{
    // Imports the very module the tool needs, so a Python without it leads to a skip and not to a
    // failure.
    if (!HaveProgram(SystemPython, {"-c", "import cryptography.hazmat.primitives.kdf.pbkdf2"}))
        GTEST_SKIP() << "Debian's python3 with the cryptography module is not installed";
    // KLIB_TOOL is a macro holding the path of the script, and it must be a string literal for
    // QStringLiteral to take it.
    const QString Tool = QStringLiteral(KLIB_TOOL);
    // The item has no "aff" and no "del", so the import also shows that both may be left out.
    WriteRaw("plain.json", LibJson(4, QJsonArray{QJsonObject{{"id", "x1"},
                                                             {"n", QString::fromUtf8("Caf\xC3\xA9")},
                                                             {"sym", "medical"},
                                                             {"f", QJsonObject{{"beds", "12"}}}}}));
    const QString Passphrase = QString::fromUtf8(" p\xC3\xA4ss phrase ");  // kept as typed, blanks included
    TRun R = RunTool(SystemPython, {Tool, "write", Path("theirs.klib"), Passphrase, Path("plain.json")});
    ASSERT_EQ(R.Exit, 0) << R.Out.toStdString();
    int Count = 0;
    QString Why;
    ASSERT_TRUE(ImportKlib("theirs.klib", Count, Why, Passphrase)) << Why.toStdString();
    TLibItem Item;
    ASSERT_TRUE(FCenter->LibItem("x1", Item));
    EXPECT_EQ(Item.Name, QString::fromUtf8("Caf\xC3\xA9"));
    EXPECT_EQ(Item.Fields, (TObjFields{{"beds", "12"}}));
    EXPECT_EQ(FCenter->LibraryVersion(), 5);
    // Without its outer blanks the passphrase gives another key. Trimming it on one side only
    // would make files unreadable on the other.
    EXPECT_FALSE(ImportKlib("theirs.klib", Count, Why, Passphrase.trimmed()));

    ASSERT_TRUE(FCenter->ExportLibraryFile(Path("ours.klib"), Passphrase, Count, Why)) << Why.toStdString();
    R = RunTool(SystemPython, {Tool, "read", Path("ours.klib"), Passphrase});
    ASSERT_EQ(R.Exit, 0) << R.Out.toStdString();
    // Compared as text because the order of the keys matters here; a parsed QJsonObject sorts them
    // and would hide a change.
    EXPECT_TRUE(R.Out.startsWith("{\"format\":\"kelvor-library\",\"version\":1,\"exported\":\"")) << R.Out.toStdString();
    const QJsonObject Root = QJsonDocument::fromJson(R.Out.toUtf8()).object();
    EXPECT_EQ(Root["from"].toString(), "hq_office");
    EXPECT_EQ(Root["libver"].toInt(), 5);
    ASSERT_EQ(Root["items"].toArray().size(), 1);
    EXPECT_EQ(Root["items"].toArray()[0].toObject()["n"].toString(), QString::fromUtf8("Caf\xC3\xA9"));
    EXPECT_TRUE(R.Out.contains("Caf\\u00E9"));  // pure ASCII on disk
}

// ---- GeoPackages

TEST_F(MapObjFiles, OurGeoPackagesPassTheValidatorAndReadInGdal)
{
    // Both tools are needed further on, the validator for the file's structure and ogrinfo for the
    // contents, so lacking either skips the whole test.
    if (!HaveProgram(SystemPython, {"-c", "import osgeo_utils.samples.validate_gpkg"}) || !HaveProgram("ogrinfo", {"--version"}))
        GTEST_SKIP() << "python3-gdal and gdal-bin are not installed";
    TMapObj O = FCenter->CreateDraft("sym-infantry", 52, 5);
    O.Echelon = mePlatoon;
    O.Remarks = "line 1\nline 2";
    ASSERT_TRUE(FCenter->SaveDraft(O));
    FCenter->CreateDraft("sym-tank", 51.5, 4.5);
    int Count = 0;
    QString Why;
    const QString Mission = FCenter->ActiveMission().Id;
    ASSERT_TRUE(FCenter->ExportMissionGpkg(Mission, Path("mission.gpkg"), Count, Why)) << Why.toStdString();
    EXPECT_EQ(Count, 2);
    EXPECT_EQ(Validate("mission.gpkg"), QString());
    TRun R = RunTool("ogrinfo", {"-al", Path("mission.gpkg")});
    EXPECT_EQ(R.Exit, 0);
    // Longitude comes first in the geometry, while CreateDraft was given 52, 5.
    EXPECT_TRUE(R.Out.contains("POINT (5 52)")) << R.Out.toStdString();
    EXPECT_TRUE(R.Out.contains("sidc (String) = 10031000141211000000")) << R.Out.toStdString();
    // The bounds in the file span both objects, from 4.5 / 51.5 to 5 / 52.
    EXPECT_TRUE(R.Out.contains("Extent: (4.500000, 51.500000) - (5.000000, 52.000000)")) << R.Out.toStdString();

    ASSERT_TRUE(FCenter->ExportLibraryGpkg(Path("library.gpkg"), Count, Why)) << Why.toStdString();
    EXPECT_EQ(Count, MilSymbolCount());
    EXPECT_EQ(Validate("library.gpkg"), QString());
    R = RunTool("ogrinfo", {"-al", "-so", Path("library.gpkg")});
    // The 60 is written out, as is the 61 in the log line of the round-trip test. Adding a symbol
    // to the catalogue means changing both, while the checks with MilSymbolCount() follow by
    // themselves.
    EXPECT_TRUE(R.Out.contains("Feature Count: 60")) << R.Out.toStdString();

    // An empty mission: a contents row without bounds and a table without rows.
    const TMission Empty = FCenter->NewMission("Empty");
    ASSERT_TRUE(FCenter->ExportMissionGpkg(Empty.Id, Path("empty.gpkg"), Count, Why)) << Why.toStdString();
    EXPECT_EQ(Count, 0);
    EXPECT_EQ(Validate("empty.gpkg"), QString());
    TSqlDb Db;
    Db.Open(Path("empty.gpkg"), true);
    // Without objects there are no bounds to store, so the columns are NULL, not 0, which would be
    // a place on the map.
    EXPECT_EQ(Db.QueryInt("SELECT COUNT(*) FROM gpkg_contents WHERE min_x IS NULL AND identifier = 'Empty'"), 1);
    EXPECT_EQ(Db.QueryInt("PRAGMA application_id"), 1196444487);
    EXPECT_EQ(Db.QueryInt("PRAGMA user_version"), 10200);
    EXPECT_FALSE(FCenter->ExportMissionGpkg("no-such", Path("x.gpkg"), Count, Why));
    EXPECT_EQ(Why, "the mission could not be found.");
}

TEST_F(MapObjFiles, AMissionFileComesBackIntoTheStationThatWroteIt)
{
    // Three objects for three outcomes: an own draft, an own distributed object and one owned by
    // another station.
    TMapObj Mine = FCenter->CreateDraft("sym-tank", 52, 5);
    TMapObj Shared = FCenter->CreateDraft("sym-jammer", 53, 6);
    Db().Prepare("UPDATE ObjObjects SET Draft = 0 WHERE Id = :I").Bind(":I", Shared.Id).Run();
    BecomeStation("echo", "eeee");
    TMapObj Theirs = FCenter->CreateDraft("sym-bridge", 50, 4);
    Db().Prepare("UPDATE ObjObjects SET Draft = 0 WHERE Id = :I").Bind(":I", Theirs.Id).Run();
    BecomeStation("plain", OfficeGuid);  // no longer office: may change only its own
    int Count = 0;
    QString Why;
    // The export takes in drafts and other stations' objects too, so the count is 3 whatever the
    // rights of the exporting station.
    ASSERT_TRUE(FCenter->ExportMissionGpkg(FCenter->ActiveMission().Id, Path("m.gpkg"), Count, Why));
    ASSERT_EQ(Count, 3);
    {
        TSqlDb Db;
        Db.Open(Path("m.gpkg"));
        // Only the names change. The object ids stay in the rows, and through them the import
        // finds which objects it already has.
        Db.Exec("UPDATE mission_objects SET name = 'renamed ' || name");
    }
    ASSERT_TRUE(ImportMission("m.gpkg", Count, Why)) << Why.toStdString();
    EXPECT_EQ(Count, 3);
    EXPECT_TRUE(Why.isEmpty());
    TMapObj Stored;
    ASSERT_TRUE(FCenter->Obj(Mine.Id, Stored));
    EXPECT_EQ(Stored.Name, "renamed Tank");  // the own draft, saved in place
    // A draft is saved without a new revision, whereas the distributed object below goes from 0 to
    // 1.
    EXPECT_EQ(Stored.Rev, 0);
    ASSERT_TRUE(FCenter->Obj(Shared.Id, Stored));
    EXPECT_EQ(Stored.Name, "renamed Jammer");  // own and distributed: a new revision
    EXPECT_EQ(Stored.Rev, 1);
    ASSERT_TRUE(FCenter->Obj(Theirs.Id, Stored));
    EXPECT_EQ(Stored.Name, "Bridge");  // not ours: left alone, a new draft instead
    // Two objects were updated, one was left alone and one was added: 3 + 1.
    EXPECT_EQ(Objects(), 4);
    bool Found = false;
    // Searched by name, since the copy has an id of its own. It belongs to the importing station
    // and keeps the type and the place of the original.
    for (const TMapObj &O : FCenter->Objects(QString()))
        if (O.Name == "renamed Bridge") {
            Found = true;
            EXPECT_TRUE(O.Draft);
            EXPECT_EQ(O.OwnerGuid, OfficeGuid);
            EXPECT_EQ(O.LibId, "sym-bridge");
            EXPECT_DOUBLE_EQ(O.Lat, 50);
        }
    EXPECT_TRUE(Found);
    EXPECT_TRUE(FLog.contains("Map objects: 3 object(s) imported from GeoPackage m.gpkg."));
}

TEST_F(MapObjFiles, PointTablesOfOgr2OgrArePlacedInTheirCoordinateSystem)
{
    if (!HaveProgram("ogr2ogr", {"--version"}))
        GTEST_SKIP() << "gdal-bin is not installed";
    double Z = 12.5;
    // The two features test two ways to name a symbol: the first has a name and a symbol_id, the
    // second only a sidc and a height, which the import has to pass over.
    const QString LatLon = Collection({PointFeature(5.387, 52.155, R"("name":"Amersfoort","symbol_id":"tank")"),
                                       PointFeature(4.9, 52.37, R"("sidc":"10061500001202020000")", &Z)});
    // Tolerances are in degrees. Coordinates already in degrees come back almost exactly; for
    // EPSG:28992 the allowance of 5e-5 is about five and a half metres in latitude.
    const struct
    {
        const char *File;
        const char *Srs;
        double Tolerance;
    } Placed[] = {
        {"wgs84.gpkg", "EPSG:4326", 1e-9},
        {"mercator.gpkg", "EPSG:3857", 1e-7},
        {"rd.gpkg", "EPSG:28992", 5e-5},
    };
    for (const auto &P : Placed) {
        ASSERT_TRUE(Ogr2Ogr(P.File, LatLon, "EPSG:4326", P.Srs));
        // Gives each file a mission of its own, so the two objects from the previous file are not
        // counted again.
        FCenter->NewMission(P.File);
        int Count = 0;
        QString Why;
        ASSERT_TRUE(ImportMission(P.File, Count, Why)) << P.File << ": " << Why.toStdString();
        EXPECT_EQ(Count, 2) << P.File;
        const QList<TMapObj> Objs = FCenter->Objects(QString());
        ASSERT_EQ(Objs.size(), 2) << P.File;
        // The order in which Objects returns them is not relied on; the name tells the two apart.
        const TMapObj &A = Objs[0].Name == "Amersfoort" ? Objs[0] : Objs[1];
        const TMapObj &B = Objs[0].Name == "Amersfoort" ? Objs[1] : Objs[0];
        EXPECT_NEAR(A.Lat, 52.155, P.Tolerance) << P.File;
        EXPECT_NEAR(A.Lon, 5.387, P.Tolerance) << P.File;
        EXPECT_EQ(A.SymbolId, "tank");
        // A symbol_id says nothing about the side, so the object becomes unknown. The second
        // feature gets hostile from its sidc.
        EXPECT_EQ(A.Affiliation, maUnknown);
        EXPECT_NEAR(B.Lat, 52.37, P.Tolerance) << P.File;
        EXPECT_NEAR(B.Lon, 4.9, P.Tolerance) << P.File;
        EXPECT_EQ(B.SymbolId, "tank");  // from the sidc, with its name from the catalogue
        EXPECT_EQ(B.Name, "Tank");
        EXPECT_EQ(B.Affiliation, maHostile);
        EXPECT_TRUE(B.Draft);
    }

    ASSERT_TRUE(Ogr2Ogr("lambert.gpkg", LatLon, "EPSG:4326", "EPSG:2154"));
    int Count = 0;
    QString Why;
    const int Before = Objects();
    // The coordinate system is refused as a whole before any row is stored, as the unchanged
    // number of objects shows.
    EXPECT_FALSE(ImportMission("lambert.gpkg", Count, Why));
    EXPECT_EQ(Why, "the feature table uses coordinate system EPSG:2154, which Kelvor cannot place on the map.");
    EXPECT_EQ(Objects(), Before);

    // A system the file names only by its own words is not guessed at.
    ASSERT_TRUE(QFile::copy(Path("mercator.gpkg"), Path("local.gpkg")));
    {
        // The number 3857 stays and only the organisation and definition change. An importer going
        // by the number alone would still place these points, so the organisation has to be
        // checked too.
        TSqlDb Db;
        Db.Open(Path("local.gpkg"));
        Db.Exec("UPDATE gpkg_spatial_ref_sys SET organization = 'local', definition = 'LOCAL_CS[\"grid\"]' "
                "WHERE srs_id = 3857");
    }
    EXPECT_FALSE(ImportMission("local.gpkg", Count, Why));
    EXPECT_EQ(Why, "the feature table uses coordinate system 3857 of the file, which Kelvor cannot place on the map.");
    EXPECT_EQ(Objects(), Before);
}

TEST_F(MapObjFiles, GeometryBlobsAreReadByTheirHeader)
{
    const struct
    {
        QByteArray Blob;
        bool Ok;
        const char *Why;
    } Cases[] = {
        {GpkgPointBlob(52, 5), true, "our own blob"},
        {HandBlob(1, true, 1, 5, 52), true, "32-byte envelope, big-endian WKB"},
        {HandBlob(2, false, 1001, 5, 52), true, "48-byte envelope, Point Z"},
        {HandBlob(3, true, 2001, 5, 52), true, "48-byte envelope (code 3), Point M"},
        {HandBlob(4, false, 3001, 5, 52), true, "64-byte envelope, Point ZM"},
        {HandBlob(0, false, 0x80000001, 5, 52), true, "EWKB Z flag in the top bits"},
        {HandBlob(0, false, 2, 5, 52), false, "LineString"},
        {HandBlob(0, false, 1, 5, 52, true), false, "empty flag"},
        {HandBlob(0, false, 1, 5, 95), false, "latitude 95"},
        {HandBlob(0, false, 1, 5, 52).left(28), false, "one byte short"},
        {HandBlob(1, false, 1, 5, 52).left(60), false, "short for its envelope"},
        {QByteArray("GP\0\x0B", 4) + QByteArray(100, '\0'), false, "envelope code 5"},
        {QByteArray("XP") + GpkgPointBlob(52, 5).mid(2), false, "not GP"},
        {QByteArray("GP"), false, "two bytes"},
    };
    for (const auto &C : Cases) {
        // Set to values that are no expected result, so a parser that returns true without filling
        // them in is noticed.
        double Lat = -1, Lon = -1;
        EXPECT_EQ(ParseGpkgPoint(C.Blob, Lat, Lon), C.Ok) << C.Why;
        if (C.Ok) {
            // Compared exactly, since the numbers are copied as bytes and not calculated.
            EXPECT_EQ(Lat, 52) << C.Why;
            EXPECT_EQ(Lon, 5) << C.Why;
        }
    }
    const QByteArray Ours = GpkgPointBlob(52, 5);
    EXPECT_EQ(Ours.size(), 29);
    // Thirteen bytes: "GP", version 0, flags 01 for little-endian without envelope, 4326 as
    // e6100000, then the WKB order byte 01 and type 1 for a point.
    EXPECT_EQ(Ours.left(13).toHex(), "47500001e610000001" "01000000");
    // Digits of either case are read. An odd number of digits or a character that is no hex digit
    // gives empty bytes, not a partial result.
    EXPECT_EQ(GpkgHexToBytes("4750aB"), QByteArray("GP\xAB"));
    EXPECT_TRUE(GpkgHexToBytes("475").isEmpty());
    EXPECT_TRUE(GpkgHexToBytes("47zz").isEmpty());
    EXPECT_TRUE(TruthyText("YES") && TruthyText("1") && TruthyText("y") && !TruthyText("2") && !TruthyText(""));
    EXPECT_EQ(QuoteSqlIdent("a\"b"), "\"a\"\"b\"");
    // Columns are matched without regard to case and renamed to the wanted spelling. The missing
    // symbol_id and the unwanted "x" are left out, and the cast makes each value readable as text
    // whatever its type.
    EXPECT_EQ(CastSelectList({"Name", "sidc", "x"}, {"name", "symbol_id", "sidc"}),
              "CAST(\"Name\" AS TEXT) AS \"name\", CAST(\"sidc\" AS TEXT) AS \"sidc\"");

    // The hand-built blobs in a feature table: rows with a usable point and symbol are taken,
    // the others are counted as skipped.
    int Count = 0;
    QString Why;
    // Three rows, with fid 1 to 3, to be changed below into one good row and two bad ones.
    FCenter->CreateDraft("sym-tank", 1, 1);
    FCenter->CreateDraft("sym-tank", 2, 2);
    FCenter->CreateDraft("sym-tank", 3, 3);
    ASSERT_TRUE(FCenter->ExportMissionGpkg(FCenter->ActiveMission().Id, Path("hand.gpkg"), Count, Why));
    {
        TSqlDb Db;
        Db.Open(Path("hand.gpkg"));
        // Without its obj_id the row is no longer tied to the existing draft, so it comes in as a
        // new object at the new point.
        Db.Prepare("UPDATE mission_objects SET geom = :G, obj_id = NULL WHERE fid = 1")
            .BindBlob(":G", HandBlob(1, true, 1, 5, 52))
            .Run();
        // The point is marked empty although it carries the coordinates 0, 0, so the row must not
        // end up there. In the third row neither symbol column leads to a known symbol.
        Db.Prepare("UPDATE mission_objects SET geom = :G WHERE fid = 2").BindBlob(":G", HandBlob(0, false, 1, 0, 0, true)).Run();
        Db.Exec("UPDATE mission_objects SET symbol_id = 'no_such', sidc = '' WHERE fid = 3");
    }
    FCenter->NewMission("Hand");
    ASSERT_TRUE(ImportMission("hand.gpkg", Count, Why)) << Why.toStdString();
    EXPECT_EQ(Count, 1);
    // The import succeeds and still fills in a reason: a caller has to show this text after a true
    // result as well.
    EXPECT_EQ(Why, "2 row(s) were skipped (no point, unknown symbol, or not ours to change).");
    const QList<TMapObj> Objs = FCenter->Objects(QString());
    ASSERT_EQ(Objs.size(), 1);
    EXPECT_EQ(Objs[0].Lat, 52);
    EXPECT_EQ(Objs[0].Lon, 5);
}

TEST_F(MapObjFiles, LibraryTablesAreReadByTheColumnsTheyHave)
{
    // An attributes table with only name and sidc, made with plain SQL on our own file.
    int Count = 0;
    QString Why;
    ASSERT_TRUE(FCenter->ExportLibraryGpkg(Path("lib.gpkg"), Count, Why));
    {
        TSqlDb Db;
        Db.Open(Path("lib.gpkg"));
        // The importer finds the table through gpkg_contents, so any name will do. The quote in
        // this one is doubled where it is an identifier and single where it is a string value, and
        // a query built without QuoteSqlIdent would break on it.
        Db.Exec("DELETE FROM gpkg_contents; DROP TABLE kelvor_library;"
                "CREATE TABLE \"odd \"\"name\" (fid INTEGER PRIMARY KEY, Name TEXT, SIDC TEXT, Affiliation TEXT, "
                "symbol_id TEXT);"
                "INSERT INTO gpkg_contents (table_name, data_type, identifier, last_change) VALUES "
                "('odd \"name', 'attributes', 'x', '2026-01-01T00:00:00.000Z');"
                "INSERT INTO \"odd \"\"name\" (Name, SIDC) VALUES ('Enemy tanks', '10061500001202020000');"
                "INSERT INTO \"odd \"\"name\" (Name, symbol_id) VALUES ('Ours', 'jammer');"
                "INSERT INTO \"odd \"\"name\" (Name, symbol_id, SIDC) VALUES ('Custom', 'my_symbol', '');"
                "INSERT INTO \"odd \"\"name\" (Name) VALUES ('No symbol');"
                "INSERT INTO \"odd \"\"name\" (SIDC) VALUES ('10031000001211000000');");
    }
    ASSERT_TRUE(FCenter->ImportLibraryGpkg(Path("lib.gpkg"), Count, Why)) << Why.toStdString();
    // Of the five rows, the one without a symbol and the one without a name are dropped.
    EXPECT_EQ(Count, 3);
    // The whole import raises the version once, from 0 to 1, and not once for each item.
    EXPECT_EQ(FCenter->LibraryVersion(), 1);
    QMap<QString, TLibItem> ByName;
    for (const TLibItem &I : FCenter->LibItems(true))
        if (!I.Id.startsWith("sym-"))
            ByName[I.Name] = I;
    ASSERT_EQ(ByName.size(), 3);
    EXPECT_EQ(ByName["Enemy tanks"].SymbolId, "tank");
    EXPECT_EQ(ByName["Enemy tanks"].Affiliation, maHostile);
    // Without a sidc or an affiliation a library item becomes friend, whereas a mission object in
    // the same position becomes unknown.
    EXPECT_EQ(ByName["Ours"].Affiliation, maFriend);
    // A symbol the catalogue does not know is kept in the library, while the mission import skips
    // such a row.
    EXPECT_EQ(ByName["Custom"].SymbolId, "my_symbol");
    EXPECT_EQ(ByName["Custom"].Rev, 1);
    EXPECT_EQ(ByName["Custom"].Id.size(), 32);
    EXPECT_EQ(FCenter->LibItems(true).size(), MilSymbolCount() + 3);  // the rest stays

    // A library GeoPackage of our own comes back with its ids.
    ASSERT_TRUE(FCenter->ExportLibraryGpkg(Path("ours.gpkg"), Count, Why));
    ASSERT_TRUE(FCenter->ImportLibraryGpkg(Path("ours.gpkg"), Count, Why)) << Why.toStdString();
    EXPECT_EQ(Count, MilSymbolCount() + 3);
    // The ids match, so the items are updated in place; with new ids the library would have
    // doubled.
    EXPECT_EQ(FCenter->LibItems(true).size(), MilSymbolCount() + 3);

    // Refusals.
    WriteRaw("text.gpkg", "just some text, not a database at all, long enough to look like one");
    const struct
    {
        QString File;
        const char *Why;
    } Cases[] = {
        {Path("none.gpkg"), "the file does not exist."},
        {Path("text.gpkg"), "the file is not a GeoPackage."},
        {DbPath(), "the file is not a GeoPackage."},  // encrypted
    };
    // Both importers share these checks on the file, so each file has to give the same text from
    // either.
    for (const auto &C : Cases) {
        EXPECT_FALSE(FCenter->ImportLibraryGpkg(C.File, Count, Why));
        EXPECT_EQ(Why, C.Why) << C.File.toStdString();
        EXPECT_FALSE(FCenter->ImportMissionGpkg(C.File, Count, Why));
        EXPECT_EQ(Why, C.Why) << C.File.toStdString();
    }
    // A library export holds an attributes table, which has no geometry and so is no source of map
    // objects.
    EXPECT_FALSE(FCenter->ImportMissionGpkg(Path("ours.gpkg"), Count, Why));
    EXPECT_EQ(Why, "the GeoPackage holds no feature table.");
    BecomeStation("foxtrot", "ffff");
    EXPECT_FALSE(FCenter->ImportLibraryGpkg(Path("ours.gpkg"), Count, Why));
    EXPECT_EQ(Why, "only an admin or office station may change the object library.");
}

TEST_F(MapObjFiles, AFailedExportLeavesTheOldFile)
{
    // Old contents under both names, short enough to stay below the limit set next.
    for (const char *Name : {"keep.klib", "keep.gpkg"})
        WriteRaw(Name, "old contents");
    // The file-size limit of this process makes every write past 4 KiB fail.
    rlimit Old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Old), 0);
    // A write past the limit raises SIGXFSZ, which by default ends the process. Once it is
    // ignored, the write just fails and the exporter can report the error.
    const auto OldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit Small = Old;
    // Only the soft limit is lowered. The hard one stays as it was, so the process can raise the
    // limit again afterwards without special rights.
    Small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
    int KlibCount = -1, GpkgCount = -1;
    QString KlibWhy, GpkgWhy;
    // The results are kept and checked after the limit is back, because it holds for any file this
    // process writes, including test output sent to a file.
    const bool KlibOk = FCenter->ExportLibraryFile(Path("keep.klib"), Pass, KlibCount, KlibWhy);
    const bool GpkgOk = FCenter->ExportLibraryGpkg(Path("keep.gpkg"), GpkgCount, GpkgWhy);
    setrlimit(RLIMIT_FSIZE, &Old);
    std::signal(SIGXFSZ, OldSignal);
    EXPECT_FALSE(KlibOk);
    EXPECT_FALSE(GpkgOk);
    EXPECT_FALSE(KlibWhy.isEmpty());
    EXPECT_FALSE(GpkgWhy.isEmpty());
    EXPECT_EQ(KlibCount, 0);
    EXPECT_EQ(GpkgCount, 0);
    EXPECT_EQ(ReadRaw("keep.klib"), "old contents");
    EXPECT_EQ(ReadRaw("keep.gpkg"), "old contents");
    // No temporary file may be left behind either, and hidden ones are counted as well.
    EXPECT_EQ(QDir(FTemp.path()).entryList(QDir::Files | QDir::Hidden).filter(".tmp").size(), 0);
    // Working exports replace them whole.
    EXPECT_TRUE(FCenter->ExportLibraryFile(Path("keep.klib"), Pass, KlibCount, KlibWhy));
    EXPECT_TRUE(FCenter->ExportLibraryGpkg(Path("keep.gpkg"), GpkgCount, GpkgWhy));
    // The placeholder text has given way to a real database, so the earlier failure did not block
    // the name for later exports.
    EXPECT_TRUE(ReadRaw("keep.gpkg").startsWith("SQLite format 3"));
}
