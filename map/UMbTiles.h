#pragma once
// UMbTiles: MBTiles map files (an SQLite database of PNG or JPEG tiles with a metadata table)
// as the map tab reads them. The file is opened read-only and never written; every value
// reaches SQL as a bound parameter. Tile rows are counted from the south in the file and from
// the north in the view; the flip happens here.
//
// Zoom levels are bounded to 0..MbTilesMaxZoom wherever they come from the file (metadata or
// tiles table), so that 2^z stays exact and small; metadata numbers that are not finite are
// read as unreadable. Main thread only (one connection, one thread at a time).

#include "map/UMapProj.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class TSqlDb;
class TSqlStatement;

// The deepest zoom level an MBTiles file is read at.
constexpr int MbTilesMaxZoom = 24;

// What the map tab takes from the metadata table.
struct TMbTilesMeta {
    QString Name;    // metadata "name" (empty when absent)
    QString Format;  // metadata "format", lower-cased
    int MinZoom = 0, MaxZoom = 20;
    bool HasBounds = false;
    double West = 0, South = 0, East = 0, North = 0;
};

// One metadata row (name compared lower-cased) applied to AMeta: "name", "format" (lower-cased),
// "minzoom" (0 when not a whole number), "maxzoom" (20 when not a whole number) and "bounds"
// (exactly four comma-separated parts, each trimmed and read with a decimal point, 0 when
// unreadable or not finite; any other count leaves the bounds as they were). Other names are
// ignored.
void ApplyMbTilesMetadata(TMbTilesMeta &AMeta, const QString &AName, const QString &AValue);
// After all rows: MinZoom and MaxZoom clamped to 0..MbTilesMaxZoom with MinZoom not above
// MaxZoom; bounds clamped to longitudes -180..180 and latitudes -90..90, so that their middle
// and their projection stay finite.
void FinishMbTilesMeta(TMbTilesMeta &AMeta);
// True for the vector tile formats "pbf" and "mvt", whose tiles are not images.
bool MbTilesIsVector(const TMbTilesMeta &AMeta);

// A tile blob as a 256 x 256 tile: more than 8 bytes starting with $89 is PNG, more than 3 bytes
// starting with $FF is JPEG, both through the capped decoders of UTileImage (other sizes are
// stretched); anything else (empty, WebP, vector data, damaged) gives null.
std::unique_ptr<TTileBitmap> DecodeMbTilesBlob(const QByteArray &ABlob);

class TMbTilesFile {
public:
    TMbTilesFile();
    ~TMbTilesFile();
    TMbTilesFile(const TMbTilesFile &) = delete;
    TMbTilesFile &operator=(const TMbTilesFile &) = delete;

    // Opens the file read-only (plain SQLite, no key), reads its metadata table and prepares the
    // tile query. False with the database's own message in AWhy when the file is not a database
    // or lacks the metadata or tiles table; nothing stays open then.
    bool Open(const QString &APath, QString &AWhy);
    void Close();
    bool IsOpen() const;
    const TMbTilesMeta &Meta() const { return FMeta; }

    // The zoom levels the tiles table holds, ascending, only those within 0..MbTilesMaxZoom;
    // empty when the query fails.
    QList<int> ZoomLevels();
    // The tile at zoom AZ, column AX and row AY counted from the north (row 0 is the northern
    // row, as the view counts); the file's row 2^z - 1 - AY is read. Null when there is no such
    // tile, it cannot be decoded, the address lies outside the grid, or on a database error.
    std::unique_ptr<TTileBitmap> ReadTile(int AZ, int AX, int AY);
    // The stored blob of that tile; AFound false when there is no row (or on an error).
    QByteArray ReadTileBlob(int AZ, int AX, int AY, bool &AFound);
    // True when the file has a row for that tile; false outside the grid (AZ outside
    // 0..MbTilesMaxZoom, AX or AY outside 0..2^z - 1) and on a database error.
    bool HasTile(int AZ, int AX, int AY);

private:
    std::unique_ptr<TSqlDb> FConn;
    std::unique_ptr<TSqlStatement> FTileQry;
    TMbTilesMeta FMeta;
};
