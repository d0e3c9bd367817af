// The library and mission files: the encrypted library file (".klib": "KLIB1", a 16-byte salt,
// the sealed blob of the library JSON), the library as an attributes table "kelvor_library" and
// a mission as a point feature table "mission_objects" in a GeoPackage, and their reading.
//
// GeoPackages are written to a temporary file beside the target and renamed over it only when
// complete, so a failed export leaves an existing file as it was. They are read through a second
// connection opened read-only on the file; table and column names from the file are always
// quoted and taken only from the file's own catalogue.

#include "mapobjects/UMapObjects.h"

#include "map/UGeoPackage.h"
#include "map/UMapProj.h"
#include "net/UChatTypes.h"
#include "net/UCrypto.h"
#include "net/UIsoClock.h"
#include "net/USealedFile.h"
#include "platform/safefile.h"
#include "platform/sqldb.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>


#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

namespace {
// Export and import pass this same value to the sealed-file routines, so the marker, iteration
// count, size limit and the two refusal texts cannot drift apart. Changing the marker or the
// iteration count here touches the writing and the reading side together.
const TSealedFileKind LibraryFileKind{QByteArrayLiteral("KLIB1"), LibraryFileIterations, LibraryFileMaxBytes,
                                     "the file is too large to be a library export.",
                                     "this is not a Kelvor object library export."};

const char *const NotAdminOrOffice = "only an admin or office station may change the object library.";
const char *const NoCrypto = "encryption is not available on this computer.";

// Goes into the definition column of the 4326 row that Create writes, where other GIS programs
// look for the meaning of the coordinates.
const char *const Wgs84Wkt =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,AUTHORITY[\"EPSG\",\"7030\"]],"
    "AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0,AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\","
    "0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]],AUTHORITY[\"EPSG\",\"4326\"]]";

// Log lines use this so that they name the file without the folder it lies in.
QString FileNameOnly(const QString &APath) { return QFileInfo(APath).fileName(); }

// A free name beside the target for the file being written.
QString TempPathFor(const QString &ATarget)
{
    // The temporary file must lie in the target's own folder, because a rename replaces a file in
    // one step only within one file system. Six random bytes give twelve hex digits, so
    // "/data/lib.gpkg" becomes something like "/data/.lib.gpkg.0a1b2c3d4e5f.tmp", and two exports
    // to the same target do not write into each other's file.
    const QFileInfo Info(ATarget);
    return Info.absolutePath() + "/." + Info.fileName() + "." + QString::fromLatin1(RandomBytes(6).toHex()) + ".tmp";
}

// A GeoPackage being written: a new database at a temporary path that becomes the target only
// through Finish; anything else removes it.
class TGpkgWriter
{
public:
    explicit TGpkgWriter(const QString &ATarget) : FTarget(ATarget), FTemp(TempPathFor(ATarget))
    {
        // Open may already have made the file when a later statement in Create raises, so the
        // half-made file has to be removed here.
        try {
            Create();
        } catch (...) {
            Discard();  // no destructor runs for a writer that was never made
            throw;
        }
    }

    ~TGpkgWriter()
    {
        // Reached without FDone when an exception or an early return leaves the scope before
        // Finish, or when Finish itself raises at the rename.
        if (!FDone)
            Discard();
    }
    // A copy would own the same temporary path, and the first of the two to be destroyed would
    // delete the file under the other.
    TGpkgWriter(const TGpkgWriter &) = delete;
    TGpkgWriter &operator=(const TGpkgWriter &) = delete;

    // The reference is good as long as the writer lives, and the database behind it is open until
    // Finish closes it. Statements and transactions on it belong in a scope that ends before
    // Finish.
    TSqlDb &Db() { return FDb; }

    // Closes the file (its commits are on disk) and renames it over the target.
    void Finish()
    {
        // The database is closed before the rename so that SQLite has nothing left to write and no
        // journal under the old name is still needed.
        FDb.Close();
        const QByteArray From = QFile::encodeName(FTemp), To = QFile::encodeName(FTarget);
        // std::rename replaces an existing target on POSIX systems, where QFile::rename would
        // refuse to. On failure FDone is still false, so the destructor deletes the temporary file
        // and the old target stays as it was.
        if (std::rename(From.constData(), To.constData()) != 0)
            throw std::runtime_error(("the file could not be written: " + ErrnoText(errno) + ".").toStdString());
        SyncFolderOf(FTarget);
        // Set last: after the rename the temporary path no longer exists, and the destructor has
        // nothing to clean up.
        FDone = true;
    }

private:
    void Discard()
    {
        // Closed first, so that the file is not deleted under an open connection. A journal can be
        // left behind when a transaction was cut short; if there is none, remove just returns
        // false, which is ignored here.
        FDb.Close();
        QFile::remove(FTemp);
        QFile::remove(FTemp + "-journal");
    }

    // The core tables and the three coordinate systems.
    void Create()
    {
        FDb.Open(FTemp, false);
        // The application id is the four letters "GPKG" read as one number (0x47504B47), which
        // marks the SQLite file as a GeoPackage, and user_version 10200 stands for version 1.2.0.
        // gpkg_contents is created after the reference system table and before the geometry column
        // table because the foreign keys point that way.
        FDb.Exec("PRAGMA application_id = 1196444487; PRAGMA user_version = 10200;"
                 "CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL, srs_id INTEGER NOT NULL PRIMARY KEY, "
                 "organization TEXT NOT NULL, organization_coordsys_id INTEGER NOT NULL, definition TEXT NOT NULL, "
                 "description TEXT);"
                 "CREATE TABLE gpkg_contents (table_name TEXT NOT NULL PRIMARY KEY, data_type TEXT NOT NULL, "
                 "identifier TEXT UNIQUE, description TEXT DEFAULT '', "
                 "last_change DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')), "
                 "min_x DOUBLE, min_y DOUBLE, max_x DOUBLE, max_y DOUBLE, srs_id INTEGER, "
                 "CONSTRAINT fk_gc_r_srs_id FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys(srs_id));"
                 "CREATE TABLE gpkg_geometry_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL, "
                 "geometry_type_name TEXT NOT NULL, srs_id INTEGER NOT NULL, z TINYINT NOT NULL, m TINYINT NOT NULL, "
                 "CONSTRAINT pk_geom_cols PRIMARY KEY (table_name, column_name), "
                 "CONSTRAINT uk_gc_table_name UNIQUE (table_name), "
                 "CONSTRAINT fk_gc_tn FOREIGN KEY (table_name) REFERENCES gpkg_contents(table_name), "
                 "CONSTRAINT fk_gc_srs FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys (srs_id));");
        const auto Srs = [this](const char *AName, int AId, const char *AOrg, const char *ADef, const char *ADesc) {
            FDb.Prepare("INSERT INTO gpkg_spatial_ref_sys (srs_name, srs_id, organization, organization_coordsys_id, "
                        "definition, description) VALUES (:N, :I, :O, :I, :D, :E)")
                .Bind(":N", QString::fromLatin1(AName))
                .Bind(":I", AId)
                .Bind(":O", QString::fromLatin1(AOrg))
                .Bind(":D", QString::fromLatin1(ADef))
                .Bind(":E", QString::fromLatin1(ADesc))
                .Run();
        };
        // The GeoPackage standard asks for these three rows in every file, used or not. The 4326
        // row must also exist before a contents row refers to it.
        Srs("WGS 84 geodetic", 4326, "EPSG", Wgs84Wkt,
            "longitude/latitude coordinates in decimal degrees on the WGS 84 spheroid");
        Srs("Undefined cartesian SRS", -1, "NONE", "undefined", "undefined cartesian coordinate reference system");
        Srs("Undefined geographic SRS", 0, "NONE", "undefined", "undefined geographic coordinate reference system");
    }

    QString FTarget;
    QString FTemp;
    TSqlDb FDb;
    bool FDone = false;
};

// Opens a GeoPackage for reading; raises with the reason for a missing file or one that is not
// a GeoPackage.
std::unique_ptr<TSqlDb> OpenGpkgReadOnly(const QString &AFileName)
{
    // Tested apart from the open so that a wrong path gets its own message instead of "not a
    // GeoPackage".
    if (!QFileInfo(AFileName).isFile())
        throw std::runtime_error("the file does not exist.");
    auto Db = std::make_unique<TSqlDb>();
    try {
        Db->Open(AFileName, true);
        // SQLite does not look at a file's content when opening it, so a file that is no database
        // shows itself at this first query. The catch below turns that error, a failed open and
        // the missing contents table into one message for the user.
        if (Db->QueryInt("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'gpkg_contents'") == 0)
            throw std::runtime_error("no contents table");
    } catch (const std::exception &) {
        throw std::runtime_error("the file is not a GeoPackage.");
    }
    return Db;
}

// Picks the table to import: the preferred name sorts first, the others follow by name. With
// "a_points" and "mission_objects" listed the second is taken, and without it "a_points". The
// result is empty when the file lists no table of the wanted type, so callers must test for that.
QString GpkgFirstTable(TSqlDb &ADb, const QString &ADataType, const QString &APreferred)
{
    TSqlStatement Q = ADb.Prepare("SELECT table_name FROM gpkg_contents WHERE data_type = :T ORDER BY CASE WHEN "
                                  "table_name = :P THEN 0 ELSE 1 END, table_name");
    Q.Bind(":T", ADataType).Bind(":P", APreferred);
    return Q.Step() ? Q.Text(0) : QString();
}

// An empty result means that the table has no registered geometry column. ASrsId is 0 in that
// case, but 0 is also the number of the undefined geographic system, so callers must judge by the
// returned name and not by the number.
QString GpkgGeometryColumn(TSqlDb &ADb, const QString &ATable, int &ASrsId)
{
    ASrsId = 0;
    TSqlStatement Q = ADb.Prepare("SELECT column_name, srs_id FROM gpkg_geometry_columns WHERE table_name = :T");
    Q.Bind(":T", ATable);
    if (!Q.Step())
        return QString();
    ASrsId = int(Q.Int64(1));
    return Q.Text(0);
}

// The table's columns from the file's own catalogue (PRAGMA table_info: this SQLite has no
// table-valued pragma functions).
QStringList SqlTableColumns(TSqlDb &ADb, const QString &ATable)
{
    QStringList Columns;
    TSqlStatement Q = ADb.Prepare("PRAGMA table_info(" + QuoteSqlIdent(ATable) + ")");
    while (Q.Step())
        Columns << Q.Text(1);
    return Columns;
}

// Trimming makes a cell of blanks count as empty, which the fallbacks in the import loops depend
// on. Those loops also ask for columns that CastSelectList may have left out of the query.
QString RowText(const TSqlStatement &AQuery, const QString &AColumn) { return TrimText(AQuery.Text(AColumn)); }

// The EPSG code of a feature table's coordinate system: the two undefined systems of every
// GeoPackage count as longitude and latitude in degrees; 0 when the file does not say.
int FeatureSrsToEpsg(TSqlDb &ADb, int ASrsId)
{
    if (ASrsId == 0 || ASrsId == -1)
        return 4326;
    return GpkgSrsToEpsg(ADb, ASrsId);
}
}  // namespace

// ---- Free routines

bool LibVersionAcceptable(qint64 AOwnVersion, qint64 AOffered)
{
    // Lower versions are accepted; the upper limit keeps one file from pushing the station's
    // version number far ahead. With an own version of 7, an offered 3 passes, 7 +
    // LibraryVersionMaxStep is the last that passes, and a negative number is refused.
    return AOffered >= 0 && AOffered <= AOwnVersion + LibraryVersionMaxStep;
}

// Checks the decrypted JSON from the outside in: root object, format and version, library version,
// item list, then the single items. On false AWhy holds the reason. The outputs are cleared first,
// so nothing from an earlier call survives a failure.
bool ParseLibraryFile(const QByteArray &APlain, QList<TLibItem> &AItems, qint64 &AFileVersion, QString &AWhy)
{
    AItems.clear();
    AFileVersion = 0;
    TJsonValue O;
    if (!ReadJson(QString::fromUtf8(APlain), O) || !O.IsObject()) {
        AWhy = "the contents of the file could not be read.";
        return false;
    }
    const TJsonValue *Format = O.Find("format");
    const TJsonValue *Version = O.Find("version");
    // The kind is tested before the text, so a version written as the string "1" is refused and
    // only the number 1 passes.
    if (!Format || !Format->IsString() || Format->Text() != "kelvor-library" || !Version
        || Version->Kind() != TJsonValue::jkNumber || Version->Text() != "1") {
        AWhy = "the file is in a format or version this Kelvor cannot read.";
        return false;
    }
    // A file without "libver" is accepted with version 0, which LibVersionAcceptable lets through
    // for a station whose own version is not negative. A "libver" that is present but is no
    // number, does not fit 64 bits or is negative refuses the whole file.
    if (const TJsonValue *LibVer = O.Find("libver")) {
        bool Ok = LibVer->Kind() == TJsonValue::jkNumber;
        const qint64 V = Ok ? LibVer->Text().toLongLong(&Ok) : 0;
        if (!Ok || V < 0) {
            AWhy = "the file's library version cannot be read.";
            return false;
        }
        AFileVersion = V;
    }
    const TJsonValue *Items = O.Find("items");
    if (!Items || !Items->IsArray() || Items->Items().empty()) {
        AWhy = "the file holds no library items.";
        return false;
    }
    // Too many items refuse the file as a whole, before one of them is parsed; the GeoPackage
    // import instead stops reading at the same limit.
    if (Items->Items().size() > size_t(LibraryFileMaxItems)) {
        AWhy = QString("the file holds more than %1 items.").arg(LibraryFileMaxItems);
        return false;
    }
    // Entries that cannot be parsed are dropped without a message, so a list of five with two bad
    // ones yields three items. It is an error only when nothing is left.
    for (const TJsonValue &E : Items->Items()) {
        TLibItem Item;
        if (E.IsObject() && LibItemFromJson(E, Item))
            AItems.append(Item);
    }
    if (AItems.isEmpty()) {
        AWhy = "the file holds no usable library items.";
        return false;
    }
    return true;
}

QString QuoteSqlIdent(const QString &AName) { return SqlQuoteIdentifier(AName); }

// Builds the select list for a table whose layout is not known beforehand. For the columns Name
// and SIDC and the wanted lib_id, name and sidc it gives CAST(Name AS TEXT) AS name, CAST(SIDC AS
// TEXT) AS sidc, with the names quoted. Columns are found in any letter case, and the cast lets
// numbers be read as text. The alias is the wanted spelling, which is what the import loops ask
// for. No match gives an empty text, which is no valid select list by itself.
QString CastSelectList(const QStringList &AColumns, const QStringList &AWanted)
{
    QStringList Pieces;
    for (const QString &W : AWanted)
        for (const QString &C : AColumns)
            if (C.compare(W, Qt::CaseInsensitive) == 0) {
                Pieces << "CAST(" + QuoteSqlIdent(C) + " AS TEXT) AS " + QuoteSqlIdent(W);
                break;
            }
    return Pieces.join(", ");
}

// Expects trimmed text, as RowText gives it. Whatever is not listed reads as false, including an
// empty cell and "2".
bool TruthyText(const QString &AText)
{
    const QString T = AText.toLower();
    return T == "1" || T == "true" || T == "yes" || T == "y";
}

// Writes 29 bytes: an 8-byte GeoPackage header and a 21-byte WKB point (byte order, 4-byte type,
// two doubles). The offsets below are fixed by that layout, so a change such as adding an envelope
// would move everything from offset 8 on.
QByteArray GpkgPointBlob(double ALat, double ALon)
{
    QByteArray B(29, '\0');
    char *P = B.data();
    P[0] = 'G';
    P[1] = 'P';
    P[2] = 0;
    // Bit 0 set means that the header's numbers are little-endian; the clear envelope bits mean
    // that the WKB starts right after the header at offset 8.
    P[3] = 0x01;
    qToLittleEndian<qint32>(4326, P + 4);
    P[8] = 1;
    qToLittleEndian<quint32>(1, P + 9);
    // The x coordinate comes first, so longitude goes before latitude although the parameters are
    // in the other order.
    qToLittleEndian<double>(ALon, P + 13);
    qToLittleEndian<double>(ALat, P + 21);
    return B;
}

// Returns the raw x and y in whatever coordinate system the table uses; turning them into latitude
// and longitude is left to the caller. Each length is checked before the bytes are read, and on
// false both outputs are 0.
bool ParseGpkgPointXY(const QByteArray &ABytes, double &AX, double &AY)
{
    AX = AY = 0;
    if (ABytes.size() < 8 || ABytes[0] != 'G' || ABytes[1] != 'P')
        return false;
    const quint8 Flags = quint8(ABytes[3]);
    // This bit marks an empty geometry, which has no position to read.
    if (Flags & 0x10)
        return false;
    // Byte sizes of the optional bounding box by its code in bits 1 to 3: none, four doubles for
    // xy, six for xyz or xym, eight for xyzm. Codes above 4 are not defined. With flags 0x03 the
    // code is 1, the WKB starts at 8 + 32 = 40, and the blob needs at least 61 bytes.
    static const int EnvelopeBytes[] = {0, 32, 48, 48, 64};
    const int Code = (Flags >> 1) & 7;
    if (Code > 4)
        return false;
    const int Wkb = 8 + EnvelopeBytes[Code];
    if (ABytes.size() < 21 + Wkb)
        return false;
    const char *P = ABytes.constData() + Wkb;
    // The WKB part has its own byte order mark, which may differ from the one in the header flags.
    const bool Little = P[0] == 1;
    const quint32 Type = Little ? qFromLittleEndian<quint32>(P + 1) : qFromBigEndian<quint32>(P + 1);
    // The mask drops the high flag bits that some writers set for z, m or an SRS, and the
    // remainder folds the ISO types 1001, 2001 and 3001 onto 1. So points with z or m pass and
    // their extra values are left unread, while a multipoint (4) is refused.
    if ((Type & 0x0FFFFFFF) % 1000 != 1)
        return false;
    AX = Little ? qFromLittleEndian<double>(P + 5) : qFromBigEndian<double>(P + 5);
    AY = Little ? qFromLittleEndian<double>(P + 13) : qFromBigEndian<double>(P + 13);
    return true;
}

bool ParseGpkgPoint(const QByteArray &ABytes, double &ALat, double &ALon)
{
    // X is the longitude and Y the latitude, hence the swapped order in the check and below. The
    // outputs stay 0 unless the point is valid.
    double X = 0, Y = 0;
    ALat = ALon = 0;
    if (!ParseGpkgPointXY(ABytes, X, Y) || !ValidLatLon(Y, X))
        return false;
    ALat = Y;
    ALon = X;
    return true;
}

QByteArray GpkgHexToBytes(const QString &AText)
{
    // An odd length cannot be whole bytes. An empty text gives an empty array, which
    // ParseGpkgPointXY then refuses as too short; that is the way a NULL geometry goes, since
    // SQLite's hex(NULL) is an empty text.
    if (AText.size() % 2 != 0)
        return QByteArray();
    // QByteArray::fromHex skips characters it does not know, which would shift the bytes after
    // them, so they are refused here. Characters outside ASCII are replaced by 'x', which is no
    // hex digit, because isxdigit is not defined for values beyond a byte.
    for (const QChar C : AText)
        if (!isxdigit(C.unicode() < 128 ? C.toLatin1() : 'x'))
            return QByteArray();
    return QByteArray::fromHex(AText.toLatin1());
}

// ---- The library file

bool TMapObjectCenter::ExportLibraryFile(const QString &AFileName, const QString &APassphrase, int &ACount,
                                         QString &AWhy)
{
    ACount = 0;
    AWhy.clear();
    if (!CryptoAvailable()) {
        AWhy = NoCrypto;
        return false;
    }
    // The length counts UTF-16 units, not bytes. The minimum is asked for at export; the import
    // does not repeat the check and leaves a wrong passphrase to ReadSealedFile.
    if (APassphrase.size() < LibraryFileMinPassphrase) {
        AWhy = QString("the passphrase must be at least %1 characters.").arg(LibraryFileMinPassphrase);
        return false;
    }
    const QList<TLibItem> Items = LibItems(true);
    // ParseLibraryFile demands "format", "version" and "items" in just this form and takes
    // "libver" if present; "exported" and "from" are not read back by it. A change to the first
    // group needs the same change there.
    TJsonValue Root = TJsonValue::Object();
    Root.Add("format", TJsonValue::String("kelvor-library"));
    Root.Add("version", TJsonValue::Number(1));
    Root.Add("exported", TJsonValue::String(NowUtcIso()));
    Root.Add("from", TJsonValue::String(MyName()));
    Root.Add("libver", TJsonValue::Number(LibraryVersion()));
    TJsonValue List = TJsonValue::Array();
    for (const TLibItem &I : Items)
        List.Append(LibItemToJson(I));
    Root.Add("items", List);

    QByteArray Plain = WriteJson(Root).toUtf8();
    const bool Ok = WriteSealedFile(LibraryFileKind, AFileName, APassphrase, Plain, AWhy);
    // The plain text is wiped before the result is looked at, so it is cleared on failure as well.
    WipeBytes(Plain);
    if (!Ok)
        return false;
    // Set after the file is written, so that a failed export reports 0.
    ACount = int(Items.size());
    Log(QString("Object library: exported %1 item(s) to %2").arg(ACount).arg(FileNameOnly(AFileName)));
    return true;
}

bool TMapObjectCenter::ImportLibraryFile(const QString &AFileName, const QString &APassphrase, int &ACount,
                                         QString &AWhy)
{
    ACount = 0;
    AWhy.clear();
    // The right to edit is checked before the file is touched, so a station without it is refused
    // without opening the file.
    if (!CanEditLibrary()) {
        AWhy = NotAdminOrOffice;
        return false;
    }
    if (!CryptoAvailable()) {
        AWhy = NoCrypto;
        return false;
    }
    QByteArray Plain;
    if (!ReadSealedFile(LibraryFileKind, AFileName, APassphrase, Plain, AWhy))
        return false;
    QList<TLibItem> Items;
    qint64 FileVersion = 0;
    const bool Parsed = ParseLibraryFile(Plain, Items, FileVersion, AWhy);
    WipeBytes(Plain);
    if (!Parsed)
        return false;
    try {
        const qint64 Own = LibraryVersion();
        // Checked before anything is stored, so a refused file leaves the library as it is.
        if (!LibVersionAcceptable(Own, FileVersion)) {
            AWhy = QString("the file's library version %1 is too far above this station's version %2.")
                       .arg(FileVersion)
                       .arg(Own);
            return false;
        }
        // The new version must lie above both numbers, so that the result counts as newer than the
        // old library and the file. With an own version of 12, a file version of 15 gives 16 and a
        // file version of 9 gives 13.
        const qint64 Version = qMax(Own, FileVersion) + 1;
        ReplaceLibrary(Items, Version, true);
        ACount = int(Items.size());
        Log(QString("Object library: imported %1 item(s) from %2 (now version %3).")
                .arg(ACount)
                .arg(FileNameOnly(AFileName))
                .arg(Version));
    } catch (const std::exception &E) {
        AWhy = QString::fromUtf8(E.what());
        return false;
    }
    // Called outside the try and after the last failing return, so listeners hear of the import
    // only when it has succeeded.
    Changed();
    return true;
}

// ---- The library GeoPackage

bool TMapObjectCenter::ExportLibraryGpkg(const QString &AFileName, int &ACount, QString &AWhy)
{
    ACount = 0;
    AWhy.clear();
    try {
        // Read before the writer exists, so a database error here creates no temporary file.
        const QList<TLibItem> Items = LibItems(true);
        TGpkgWriter W(AFileName);
        TSqlDb &Db = W.Db();
        Db.Exec("CREATE TABLE kelvor_library (fid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, lib_id TEXT, name TEXT, "
                "symbol_id TEXT, sidc TEXT, category TEXT, affiliation TEXT, deleted INTEGER, fields_json TEXT)");
        // The type 'attributes' marks a table without geometry, so it needs no row in
        // gpkg_geometry_columns. ImportLibraryGpkg finds the table again by this type and name.
        Db.Prepare("INSERT INTO gpkg_contents (table_name, data_type, identifier, description, last_change) VALUES "
                   "('kelvor_library', 'attributes', 'Kelvor object library', :D, :L)")
            .Bind(":D", QString("Kelvor object library version %1").arg(LibraryVersion()))
            .Bind(":L", NowUtcIso())
            .Run();
        {
            // One transaction for the rows spares a commit to disk per insert. The braces matter:
            // statement and transaction end here, before Finish closes the database.
            TSqlTransaction Tx(Db);
            TSqlStatement Q = Db.Prepare("INSERT INTO kelvor_library (lib_id, name, symbol_id, sidc, category, "
                                         "affiliation, deleted, fields_json) VALUES (:I, :N, :S, :C, :Ca, :A, :D, :F)");
            for (const TLibItem &I : Items) {
                // The statement is prepared once and reused; SQLite takes new bindings only after
                // a reset.
                Q.Reset();
                Q.Bind(":I", I.Id)
                    .Bind(":N", I.Name)
                    .Bind(":S", I.SymbolId)
                    .Bind(":C", MilBuildSidc(I.SymbolId, I.Affiliation, meNone, false))
                    .Bind(":Ca", I.Category)
                    .Bind(":A", AffiliationCode(I.Affiliation))
                    .Bind(":D", I.Deleted ? 1 : 0)
                    .Bind(":F", ObjFieldsToJsonText(I.Fields))
                    .Run();
            }
            Tx.Commit();
        }
        W.Finish();
        ACount = int(Items.size());
    } catch (const std::exception &E) {
        AWhy = QString::fromUtf8(E.what());
        return false;
    }
    Log(QString("Object library: %1 item(s) written to GeoPackage %2").arg(ACount).arg(FileNameOnly(AFileName)));
    return true;
}

bool TMapObjectCenter::ImportLibraryGpkg(const QString &AFileName, int &ACount, QString &AWhy)
{
    ACount = 0;
    AWhy.clear();
    if (!CanEditLibrary()) {
        AWhy = NotAdminOrOffice;
        return false;
    }
    qint64 Version = 0;
    try {
        QList<TLibItem> Items;
        {
            // This block ends the file's connection before the library is changed, so the own
            // database is not written while the foreign file is still open.
            std::unique_ptr<TSqlDb> Db = OpenGpkgReadOnly(AFileName);
            const QString Table = GpkgFirstTable(*Db, "attributes", "kelvor_library");
            if (Table.isEmpty()) {
                AWhy = "the GeoPackage holds no attribute table.";
                return false;
            }
            const QString List = CastSelectList(SqlTableColumns(*Db, Table),
                                                {"lib_id", "name", "symbol_id", "sidc", "category", "affiliation",
                                                 "deleted", "fields_json"});
            if (List.isEmpty()) {
                AWhy = "the table has none of the library columns.";
                return false;
            }
            TSqlStatement Q = Db->Prepare("SELECT " + List + " FROM " + QuoteSqlIdent(Table));
            // The limit is tested before the step. Rows beyond it are ignored without an error,
            // and rows that were dropped do not count towards it.
            while (Items.size() < LibraryFileMaxItems && Q.Step()) {
                TLibItem I;
                I.Id = CutText(RowText(Q, "lib_id"), 64);
                I.Name = CutText(RowText(Q, "name"), 200);
                I.Category = CutText(RowText(Q, "category"), 100);
                I.SymbolId = CutText(RowText(Q, "symbol_id"), 64);
                QString ParsedSymbol;
                TMilAffiliation ParsedAff = maUnknown;
                TMilEchelon ParsedEch = meNone;
                bool ParsedPlanned = false;
                const QString Sidc = RowText(Q, "sidc");
                const bool HasSidc =
                    !Sidc.isEmpty() && MilParseSidc(Sidc, ParsedSymbol, ParsedAff, ParsedEch, ParsedPlanned);
                // The file's own symbol id wins when it is known here; the SIDC is a fallback for
                // an unknown or empty one. If the SIDC cannot be read either, a non-empty id is
                // kept as it is.
                if (HasSidc && MilSymbolIndex(I.SymbolId) < 0)
                    I.SymbolId = ParsedSymbol;
                // Three steps: the affiliation column, then the SIDC, then friend. A blank column
                // beside a SIDC that says hostile therefore gives hostile.
                if (!ParseAffiliationCode(RowText(Q, "affiliation"), I.Affiliation))
                    I.Affiliation = HasSidc ? ParsedAff : maFriend;
                I.Deleted = TruthyText(RowText(Q, "deleted"));
                I.Fields = ObjFieldsFromJsonText(RowText(Q, "fields_json"));
                if (!I.Name.isEmpty() && !I.SymbolId.isEmpty())
                    Items.append(I);
            }
        }
        if (Items.isEmpty()) {
            AWhy = "the table holds no usable library rows (each needs a name and a symbol).";
            return false;
        }
        // Items and version number are committed together, so an error halfway leaves neither new
        // items nor a raised version.
        TSqlTransaction Tx(FConn);
        Version = LibraryVersion() + 1;
        const QString Now = NowUtcIso();
        for (TLibItem &I : Items) {
            // Rows without an id become new items; rows with one are stored under it. Items of the
            // library that the table does not mention are not touched by this loop, unlike
            // ImportLibraryFile, which goes through ReplaceLibrary.
            if (I.Id.isEmpty())
                I.Id = NewObjId();
            // The rows of one import share the new library version as their revision, which is the
            // number written to lib_version below.
            I.Rev = Version;
            I.ModifiedUtc = Now;
            StoreLibItem(I);
        }
        SetMeta("lib_version", QString::number(Version));
        Tx.Commit();
        ACount = int(Items.size());
    } catch (const std::exception &E) {
        AWhy = QString::fromUtf8(E.what());
        return false;
    }
    Log(QString("Object library: %1 item(s) imported from GeoPackage %2 (now version %3).")
            .arg(ACount)
            .arg(FileNameOnly(AFileName))
            .arg(Version));
    Changed();
    return true;
}

// ---- The mission GeoPackage

bool TMapObjectCenter::ExportMissionGpkg(const QString &AMissionId, const QString &AFileName, int &ACount,
                                         QString &AWhy)
{
    ACount = 0;
    AWhy.clear();
    // Declared outside the try because the log line at the end still needs the mission's name.
    TMission Mission;
    try {
        if (!GetMission(AMissionId, Mission)) {
            AWhy = "the mission could not be found.";
            return false;
        }
        const QList<TMapObj> Objs = Objects(Mission.Id);
        TGpkgWriter W(AFileName);
        TSqlDb &Db = W.Db();
        Db.Exec("CREATE TABLE mission_objects (fid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, geom POINT, "
                "obj_id TEXT, mission TEXT, name TEXT, sidc TEXT, symbol_id TEXT, affiliation TEXT, echelon TEXT, "
                "planned INTEGER, owner TEXT, rev INTEGER, modified_utc TEXT, remarks TEXT, fields_json TEXT)");
        TSqlStatement C = Db.Prepare("INSERT INTO gpkg_contents (table_name, data_type, identifier, description, "
                                     "last_change, min_x, min_y, max_x, max_y, srs_id) VALUES ('mission_objects', "
                                     "'features', :I, 'Kelvor mission objects', :L, :X0, :Y0, :X1, :Y1, 4326)");
        // The contents row must be there before the geometry column row below, which refers to it
        // by foreign key.
        C.Bind(":I", Mission.Name).Bind(":L", NowUtcIso());
        if (Objs.isEmpty()) {
            // With no objects there is no extent, and NULL says so; zeros would claim a point at
            // 0, 0.
            C.BindNull(":X0").BindNull(":Y0").BindNull(":X1").BindNull(":Y1");
        } else {
            // The extent starts from the first object and not from 0. For longitudes 7.1 and 7.4
            // it is 7.1 to 7.4, while starting at 0 would give 0 to 7.4.
            double X0 = Objs.first().Lon, X1 = X0, Y0 = Objs.first().Lat, Y1 = Y0;
            for (const TMapObj &O : Objs) {
                X0 = qMin(X0, O.Lon);
                X1 = qMax(X1, O.Lon);
                Y0 = qMin(Y0, O.Lat);
                Y1 = qMax(Y1, O.Lat);
            }
            C.Bind(":X0", X0).Bind(":Y0", Y0).Bind(":X1", X1).Bind(":Y1", Y1);
        }
        C.Run();
        Db.Exec("INSERT INTO gpkg_geometry_columns (table_name, column_name, geometry_type_name, srs_id, z, m) "
                "VALUES ('mission_objects', 'geom', 'POINT', 4326, 0, 0)");
        {
            TSqlTransaction Tx(Db);
            TSqlStatement Q = Db.Prepare(
                "INSERT INTO mission_objects (geom, obj_id, mission, name, sidc, symbol_id, affiliation, echelon, "
                "planned, owner, rev, modified_utc, remarks, fields_json) VALUES (:G, :Oi, :Mi, :Na, :Si, :Sy, :Af, "
                ":Ec, :Pl, :Ow, :Rv, :Mu, :Re, :Fj)");
            for (const TMapObj &O : Objs) {
                Q.Reset();
                Q.BindBlob(":G", GpkgPointBlob(O.Lat, O.Lon))
                    .Bind(":Oi", O.Id)
                    .Bind(":Mi", Mission.Name)
                    .Bind(":Na", O.Name)
                    .Bind(":Si", ObjSidc(O))
                    .Bind(":Sy", O.SymbolId)
                    .Bind(":Af", AffiliationCode(O.Affiliation))
                    .Bind(":Ec", EchelonCode(O.Echelon))
                    .Bind(":Pl", O.Planned ? 1 : 0)
                    .Bind(":Ow", O.OwnerName)
                    .Bind(":Rv", O.Rev)
                    .Bind(":Mu", O.ModifiedUtc)
                    .Bind(":Re", O.Remarks)
                    .Bind(":Fj", ObjFieldsToJsonText(O.Fields))
                    .Run();
            }
            Tx.Commit();
        }
        W.Finish();
        ACount = int(Objs.size());
    } catch (const std::exception &E) {
        AWhy = QString::fromUtf8(E.what());
        return false;
    }
    Log(QString("Mission \"%1\": %2 object(s) written to GeoPackage %3")
            .arg(Mission.Name)
            .arg(ACount)
            .arg(FileNameOnly(AFileName)));
    return true;
}

// Works in two phases: usable rows are first gathered in Taken, then stored through
// ImportMissionObject, so an unreadable file changes nothing. True can come with a text in AWhy,
// which then tells how many rows were skipped, and with an ACount of 0 when no object could be
// stored.
bool TMapObjectCenter::ImportMissionGpkg(const QString &AFileName, int &ACount, QString &AWhy)
{
    ACount = 0;
    AWhy.clear();
    QList<TMapObj> Taken;
    int Skipped = 0;
    try {
        std::unique_ptr<TSqlDb> Db = OpenGpkgReadOnly(AFileName);
        const QString Table = GpkgFirstTable(*Db, "features", "mission_objects");
        if (Table.isEmpty()) {
            AWhy = "the GeoPackage holds no feature table.";
            return false;
        }
        int SrsId = 0;
        const QString GeomColumn = GpkgGeometryColumn(*Db, Table, SrsId);
        const QStringList Columns = SqlTableColumns(*Db, Table);
        // gpkg_geometry_columns is just data in the file and may name a column that the table
        // lacks, so the name is checked against the real columns before it enters the query.
        if (GeomColumn.isEmpty() || !Columns.contains(GeomColumn, Qt::CaseInsensitive)) {
            AWhy = "the feature table has no geometry column.";
            return false;
        }
        const int Epsg = FeatureSrsToEpsg(*Db, SrsId);
        if (Epsg == 0) {
            AWhy = QString("the feature table uses coordinate system %1 of the file, which Kelvor cannot place on the "
                           "map.")
                       .arg(SrsId);
            return false;
        }
        if (Epsg != 4326 && !IsSupportedEpsg(Epsg)) {
            AWhy = QString("the feature table uses coordinate system EPSG:%1, which Kelvor cannot place on the map.")
                       .arg(Epsg);
            return false;
        }
        QString List = CastSelectList(Columns, {"obj_id", "name", "sidc", "symbol_id", "affiliation", "echelon",
                                                "planned", "remarks", "fields_json"});
        if (!List.isEmpty())
            List += ", ";
        // The geometry is fetched as hex text and turned back by GpkgHexToBytes. Since this piece
        // is always added, the list is never empty, and a table with nothing but points still
        // gives a valid query; its rows are then skipped for want of a symbol.
        List += "hex(" + QuoteSqlIdent(GeomColumn) + ") AS kelvor_geomhex";
        TSqlStatement Q = Db->Prepare("SELECT " + List + " FROM " + QuoteSqlIdent(Table));
        while (Taken.size() < MissionImportMaxObjects && Q.Step()) {
            TMapObj O;
            double X = 0, Y = 0;
            if (!ParseGpkgPointXY(GpkgHexToBytes(Q.Text(QStringLiteral("kelvor_geomhex"))), X, Y)) {
                ++Skipped;
                continue;
            }
            // Coordinates in 4326 are already degrees, with x as longitude; other systems go
            // through the projection, which may fail for a single point.
            if (Epsg == 4326) {
                O.Lat = Y;
                O.Lon = X;
            } else if (!ProjToLatLon(Epsg, X, Y, O.Lat, O.Lon)) {
                ++Skipped;
                continue;
            }
            // Applies to both branches above, so values out of range in a 4326 table are caught as
            // well as odd projection results.
            if (!ValidLatLon(O.Lat, O.Lon)) {
                ++Skipped;
                continue;
            }
            O.Id = CutText(RowText(Q, "obj_id"), 64);
            O.SymbolId = CutText(RowText(Q, "symbol_id"), 64);
            QString ParsedSymbol;
            TMilAffiliation ParsedAff = maUnknown;
            TMilEchelon ParsedEch = meNone;
            bool ParsedPlanned = false;
            const QString Sidc = RowText(Q, "sidc");
            const bool HasSidc = !Sidc.isEmpty() && MilParseSidc(Sidc, ParsedSymbol, ParsedAff, ParsedEch, ParsedPlanned);
            // Stricter than the library import: a symbol that is unknown here and has no readable
            // SIDC to replace it drops the row.
            if (MilSymbolIndex(O.SymbolId) < 0) {
                if (!HasSidc) {
                    ++Skipped;
                    continue;
                }
                O.SymbolId = ParsedSymbol;
            }
            // The fallback without a column value or SIDC is unknown here, not friend as in the
            // library import.
            if (!ParseAffiliationCode(RowText(Q, "affiliation"), O.Affiliation))
                O.Affiliation = HasSidc ? ParsedAff : maUnknown;
            if (!ParseEchelonCode(RowText(Q, "echelon"), O.Echelon))
                O.Echelon = HasSidc ? ParsedEch : meNone;
            const QString Planned = RowText(Q, "planned");
            // A filled column outranks the SIDC even when it says no: "0" beside a SIDC marked as
            // planned gives not planned. The SIDC decides only for an empty cell.
            O.Planned = !Planned.isEmpty() ? TruthyText(Planned) : HasSidc && ParsedPlanned;
            O.Name = CutText(RowText(Q, "name"), 200);
            // Must come after the symbol is settled above, because the symbol's own name stands in
            // for a missing one.
            if (O.Name.isEmpty())
                O.Name = MilSymbolDef(MilSymbolIndex(O.SymbolId)).Name;
            O.Remarks = CutText(RowText(Q, "remarks"), 4000);
            O.Fields = ObjFieldsFromJsonText(RowText(Q, "fields_json"));
            Taken.append(O);
        }
    } catch (const std::exception &E) {
        AWhy = QString::fromUtf8(E.what());
        return false;
    }
    if (Taken.isEmpty()) {
        AWhy = "the feature table holds no usable points with a known symbol.";
        return false;
    }
    // Each object is stored by itself; a database error here passes to the caller.
    for (TMapObj &O : Taken) {
        if (ImportMissionObject(O))
            ++ACount;
        else
            ++Skipped;
    }
    if (Skipped > 0)
        AWhy = QString("%1 row(s) were skipped (no point, unknown symbol, or not ours to change).").arg(Skipped);
    Log(QString("Map objects: %1 object(s) imported from GeoPackage %2.").arg(ACount).arg(FileNameOnly(AFileName)));
    Changed();
    return true;
}

// Updates the object that already has this id when this station may change it, and otherwise adds
// a new draft to the active mission. AObj is altered on the way. False comes only from a refused
// SaveDraft or UpdateObj.
bool TMapObjectCenter::ImportMissionObject(TMapObj &AObj)
{
    TMapObj Stored;
    if (!AObj.Id.isEmpty() && Obj(AObj.Id, Stored)) {
        // The file has no columns for the library link, so it is carried over from the stored
        // object; without this an update would lose it.
        AObj.LibId = Stored.LibId;
        AObj.LibRevAtPlacement = Stored.LibRevAtPlacement;
        // An own draft is saved as a draft, and a distributed object goes through UpdateObj. A
        // stored object that fits neither case falls through and becomes a new draft, leaving the
        // stored one alone.
        if (Stored.Draft && IsMine(Stored))
            return SaveDraft(AObj);
        if (!Stored.Draft && CanChange(Stored))
            return UpdateObj(AObj);
    }
    const TMission M = ActiveMission();
    // The id from the file is not reused: it is empty, unknown here, or belongs to an object this
    // station may not change. The mission named in the file is not used either; the active one is.
    AObj.Id = NewObjId();
    AObj.MissionId = M.Id;
    AObj.MissionName = M.Name;
    AObj.LibId = LibIdForSymbol(AObj.SymbolId);
    AObj.LibRevAtPlacement = LibraryVersion();
    AObj.OwnerGuid = AObj.ModifiedByGuid = MyGuid();
    AObj.OwnerName = AObj.ModifiedByName = MyName();
    AObj.Rev = 0;
    AObj.ModifiedUtc = NowUtcIso();
    // New objects start as drafts owned by this station, with revision 0, so the import does not
    // itself distribute them.
    AObj.Draft = true;
    AObj.Deleted = false;
    StoreObj(AObj);
    return true;
}
