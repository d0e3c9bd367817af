/*
 * Reads map tiles and their metadata from an SQLite file and turns stored blobs into tile bitmaps.
 * Open collects the metadata rows, bounds them and prepares one tile query, which ReadTileBlob
 * then reuses for each tile; ReadTile adds the decoding. Tile lookups first pass through
 * FlippedRow, which checks the address and converts the row. Database exceptions end inside the
 * class: callers see false, null or an empty result.
 */
#include "map/UMbTiles.h"

#include "map/UTileImage.h"
#include "platform/sqldb.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

// A whole number, or ADefault when the text is not one.
int ZoomOrDefault(const QString &AValue, int ADefault)
{
    bool Ok = false;
    const int Value = AValue.trimmed().toInt(&Ok);
    return Ok ? Value : ADefault;
}

// A decimal number with a point; 0 when unreadable or not finite ("nan", "inf", 1e999).
double BoundsNumber(const QString &AText)
{
    bool Ok = false;
    const double Value = AText.trimmed().toDouble(&Ok);
    return Ok && std::isfinite(Value) ? Value : 0.0;
}

double Clamp(double AValue, double ALow, double AHigh)
{
    return std::min(std::max(AValue, ALow), AHigh);
}

}  // namespace

void ApplyMbTilesMetadata(TMbTilesMeta &AMeta, const QString &AName, const QString &AValue)
{
    const QString Name = AName.toLower();
    if (Name == "name") {
        AMeta.Name = AValue;
    } else if (Name == "format") {
        AMeta.Format = AValue.toLower();
    } else if (Name == "minzoom") {
        AMeta.MinZoom = ZoomOrDefault(AValue, 0);
    } else if (Name == "maxzoom") {
        AMeta.MaxZoom = ZoomOrDefault(AValue, 20);
    } else if (Name == "bounds") {
        // Empty parts count too: "1,2,,4" has four and its third reads as 0, while "1,2,3" is
        // skipped whole.
        const QStringList Parts = AValue.split(',');
        if (Parts.size() != 4)
            return;
        AMeta.West = BoundsNumber(Parts[0]);
        AMeta.South = BoundsNumber(Parts[1]);
        AMeta.East = BoundsNumber(Parts[2]);
        AMeta.North = BoundsNumber(Parts[3]);
        AMeta.HasBounds = true;
    }
}

void FinishMbTilesMeta(TMbTilesMeta &AMeta)
{
    // Each limit is bounded on its own first, then the minimum gives way to the maximum: 12 and 5
    // become 5 and 5.
    AMeta.MinZoom = std::clamp(AMeta.MinZoom, 0, MbTilesMaxZoom);
    AMeta.MaxZoom = std::clamp(AMeta.MaxZoom, 0, MbTilesMaxZoom);
    AMeta.MinZoom = std::min(AMeta.MinZoom, AMeta.MaxZoom);
    // The view centres on the middle of the bounds: keep it a point on the earth.
    AMeta.West = Clamp(AMeta.West, -180, 180);
    AMeta.East = Clamp(AMeta.East, -180, 180);
    AMeta.South = Clamp(AMeta.South, -90, 90);
    AMeta.North = Clamp(AMeta.North, -90, 90);
}

bool MbTilesIsVector(const TMbTilesMeta &AMeta)
{
    // The exact comparison relies on ApplyMbTilesMetadata having lower-cased the format.
    return AMeta.Format == "pbf" || AMeta.Format == "mvt";
}

std::unique_ptr<TTileBitmap> DecodeMbTilesBlob(const QByteArray &ABlob)
{
    // The cast matters: where char is signed, a raw byte 0x89 is negative and would never match.
    // The length is tested before the byte is read.
    const bool Png = ABlob.size() > 8 && quint8(ABlob[0]) == 0x89;
    const bool Jpeg = ABlob.size() > 3 && quint8(ABlob[0]) == 0xFF;
    if (!Png && !Jpeg)
        return nullptr;  // empty, WebP, vector data
    const std::unique_ptr<TTileImage> Img = DecodeTileImage(ABlob, TTileBitmap::Size, TTileBitmap::Size);
    return Img ? Img->ToTileBitmap() : nullptr;
}

// Defined here because the header only forward-declares the database types, and the unique_ptr
// members need them complete.
TMbTilesFile::TMbTilesFile() = default;

TMbTilesFile::~TMbTilesFile()
{
    Close();
}

bool TMbTilesFile::Open(const QString &APath, QString &AWhy)
{
    // The previous file is closed first, so a failed Open does not leave it in use.
    Close();
    AWhy.clear();
    try {
        auto Conn = std::make_unique<TSqlDb>();
        Conn->Open(APath, true);
        TMbTilesMeta Meta;
        {
            TSqlStatement Q = Conn->Prepare("SELECT name, value FROM metadata");
            while (Q.Step())
                ApplyMbTilesMetadata(Meta, Q.Text(0), Q.Text(1));
        }
        FinishMbTilesMeta(Meta);
        // Preparing the query also proves that the tiles table and its columns exist. Connection
        // and query stay in locals until both are ready; if this throws, the members are still
        // empty.
        auto Qry = std::make_unique<TSqlStatement>(Conn->Prepare(
            "SELECT tile_data FROM tiles WHERE zoom_level = :Z AND tile_column = :X AND tile_row = :Y"));
        FConn = std::move(Conn);
        FTileQry = std::move(Qry);
        FMeta = Meta;
        return true;
    } catch (const std::exception &E) {
        AWhy = QString::fromUtf8(E.what());
    }
    Close();
    return false;
}

void TMbTilesFile::Close()
{
    FTileQry.reset();  // before the connection it belongs to
    FConn.reset();
    FMeta = TMbTilesMeta();
}

bool TMbTilesFile::IsOpen() const
{
    // Open sets both and Close clears both, so the other methods need only this one check.
    return FConn && FTileQry;
}

QList<int> TMbTilesFile::ZoomLevels()
{
    QList<int> Levels;
    if (!IsOpen())
        return Levels;
    try {
        TSqlStatement Q = FConn->Prepare("SELECT DISTINCT zoom_level FROM tiles ORDER BY zoom_level");
        while (Q.Step()) {
            if (Q.IsNull(0))
                continue;
            // Read as 64 bits so that an oversized level fails the range check instead of wrapping
            // into it.
            const qint64 Z = Q.Int64(0);
            // Levels beyond the deepest one are ignored: 2^z must stay small.
            if (Z >= 0 && Z <= MbTilesMaxZoom && !Levels.contains(int(Z)))
                Levels << int(Z);
        }
    } catch (const std::exception &) {
        // A failure part way through also drops the levels already collected.
        return {};
    }
    std::sort(Levels.begin(), Levels.end());
    return Levels;
}

namespace {

// The file's own row of the view's row AY at zoom AZ, or -1 outside the grid.
qint64 FlippedRow(int AZ, int AX, int AY)
{
    if (AZ < 0 || AZ > MbTilesMaxZoom)
        return -1;
    // At zoom 3 there are 8 rows: the view's row 0 is the file's row 7, and row 7 is the file's
    // row 0.
    const qint64 N = qint64(1) << AZ;
    if (AX < 0 || AX >= N || AY < 0 || AY >= N)
        return -1;
    return N - 1 - AY;
}

}  // namespace

QByteArray TMbTilesFile::ReadTileBlob(int AZ, int AX, int AY, bool &AFound)
{
    AFound = false;
    const qint64 Row = FlippedRow(AZ, AX, AY);
    if (!IsOpen() || Row < 0)
        return QByteArray();
    QByteArray Blob;
    try {
        // An earlier read that threw may have left the statement mid-run, and SQLite refuses new
        // bindings until it is reset.
        FTileQry->Reset();
        FTileQry->Bind(":Z", AZ).Bind(":X", AX).Bind(":Y", Row);
        if (FTileQry->Step()) {
            Blob = FTileQry->Blob(0);
            AFound = true;
        }
        FTileQry->Reset();  // ends the read so the file is not held locked between paints
    } catch (const std::exception &) {
        AFound = false;
        // Also reached when the closing Reset throws, so a blob already read is then given up.
        return QByteArray();
    }
    return Blob;
}

std::unique_ptr<TTileBitmap> TMbTilesFile::ReadTile(int AZ, int AX, int AY)
{
    bool Found = false;
    const QByteArray Blob = ReadTileBlob(AZ, AX, AY, Found);
    // A row with an empty blob counts as found in ReadTileBlob, but decodes to null here just like
    // a missing row.
    return Found ? DecodeMbTilesBlob(Blob) : nullptr;
}

bool TMbTilesFile::HasTile(int AZ, int AX, int AY)
{
    const qint64 Row = FlippedRow(AZ, AX, AY);
    if (!IsOpen() || Row < 0)
        return false;
    try {
        // A statement of its own leaves the shared tile query alone and ends its read on return.
        // Only the row's existence is tested, so ReadTile may still give null for a tile reported
        // here.
        TSqlStatement Q = FConn->Prepare(
            "SELECT 1 FROM tiles WHERE zoom_level = :Z AND tile_column = :X AND tile_row = :Y LIMIT 1");
        Q.Bind(":Z", AZ).Bind(":X", AX).Bind(":Y", Row);
        return Q.Step();
    } catch (const std::exception &) {
        return false;
    }
}
