#pragma once
// UGeoPackage: GeoPackage map files (OGC GeoPackage, an SQLite database) as the map reads them:
// the file test, the read-only connection, the tables gpkg_contents lists by data type, the
// EPSG code of a spatial reference system of the file, and the hex helper of the feature
// reader. Files are opened read-only and never written. Table and column names that come from a
// file are taken from its own catalogue and always quoted; every value is bound.
// A connection is used from one thread at a time.

#include "platform/sqldb.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

// True when the name ends in ".gpkg" (any case), the file exists and it starts with the plain
// SQLite header "SQLite format 3\0"; false on any error.
bool IsGeoPackageFile(const QString &AFileName);

// A new read-only connection to the file (no key: the file is plain SQLite). Null with the
// reason in AError when it cannot be opened or has no gpkg_contents table ("That file is not a
// GeoPackage (it has no gpkg_contents table).").
std::unique_ptr<TSqlDb> OpenGeoPackage(const QString &AFileName, QString &AError);

// The table names of gpkg_contents whose lower-cased data_type is ADataType (given in lower
// case), in the order the query returns them. Raises ESqlError when the query fails.
QStringList GpkgTablesOfType(TSqlDb &AConn, const QString &ADataType);
// The same for a file, with a connection of its own: empty when it is not a GeoPackage or on
// any error.
QStringList GpkgFileTablesOfType(const QString &AFileName, const QString &ADataType);
QStringList GpkgTileTables(const QString &AFileName);
QStringList GpkgFeatureTables(const QString &AFileName);

// The name in double quotes with every double quote inside doubled (SqlQuoteIdentifier).
QString QuoteIdent(const QString &AName);

// The EPSG code of spatial reference system ASrsId of the file: the organization's own id when
// the organization is EPSG, else the code named in the WKT definition; 0 when unknown.
// Raises ESqlError when the query fails.
int GpkgSrsToEpsg(TSqlDb &AConn, qint64 ASrsId);

// The EPSG code of the outermost coordinate system of a WKT 1 (AUTHORITY["EPSG",...]) or WKT 2
// (ID["EPSG",...]) definition; 0 when none.
int EpsgFromWkt(const QString &AWkt);

// Latitude of the top edge of Web Mercator tile row AY of AN rows.
double TileRowToLat(int AY, int AN);

// Value of one hex digit, -1 for any other character.
int HexDigit(QChar AChar);
// Bytes of a text of hex digits, two a byte, high digit first; a last odd digit is ignored;
// any other character gives an empty result.
QByteArray HexToBytes(const QString &AHex);

