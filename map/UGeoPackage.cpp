#include "map/UGeoPackage.h"

#include <QFileInfo>

#include <climits>
#include <cmath>
#include <algorithm>
#include <exception>

bool IsGeoPackageFile(const QString &AFileName)
{
    try {
        if (!AFileName.endsWith(".gpkg", Qt::CaseInsensitive))
            return false;
        if (!QFileInfo(AFileName).isFile())
            return false;
        return SqlFileIsPlain(AFileName);
    } catch (...) {
        return false;
    }
}

std::unique_ptr<TSqlDb> OpenGeoPackage(const QString &AFileName, QString &AError)
{
    AError.clear();
    auto Conn = std::make_unique<TSqlDb>();
    try {
        Conn->Open(AFileName, true);
        if (Conn->QueryInt("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'gpkg_contents'") == 0) {
            AError = "That file is not a GeoPackage (it has no gpkg_contents table).";
            return nullptr;
        }
    } catch (const std::exception &E) {
        AError = QString::fromUtf8(E.what());
        return nullptr;
    }
    return Conn;
}

QStringList GpkgTablesOfType(TSqlDb &AConn, const QString &ADataType)
{
    QStringList Names;
    TSqlStatement Q = AConn.Prepare("SELECT table_name FROM gpkg_contents WHERE lower(data_type) = :T");
    Q.Bind(":T", ADataType);
    while (Q.Step())
        Names << Q.Text(0);
    return Names;
}

QStringList GpkgFileTablesOfType(const QString &AFileName, const QString &ADataType)
{
    if (!IsGeoPackageFile(AFileName))
        return {};
    try {
        QString Error;
        std::unique_ptr<TSqlDb> Conn = OpenGeoPackage(AFileName, Error);
        if (!Conn)
            return {};
        return GpkgTablesOfType(*Conn, ADataType);
    } catch (...) {
        return {};
    }
}

QStringList GpkgTileTables(const QString &AFileName)
{
    return GpkgFileTablesOfType(AFileName, "tiles");
}

QStringList GpkgFeatureTables(const QString &AFileName)
{
    return GpkgFileTablesOfType(AFileName, "features");
}

QString QuoteIdent(const QString &AName)
{
    return SqlQuoteIdentifier(AName);
}

int GpkgSrsToEpsg(TSqlDb &AConn, qint64 ASrsId)
{
    if (ASrsId <= 0)
        return 0;
    TSqlStatement Q = AConn.Prepare(
        "SELECT organization, organization_coordsys_id, definition FROM gpkg_spatial_ref_sys WHERE srs_id = :S");
    Q.Bind(":S", ASrsId);
    if (!Q.Step())
        return 0;
    const qint64 Id = Q.Int64(1);
    if (Q.Text(0).trimmed().compare("EPSG", Qt::CaseInsensitive) == 0 && Id > 0 && Id <= INT_MAX)
        return int(Id);
    return EpsgFromWkt(Q.Text(2));
}

int EpsgFromWkt(const QString &AWkt)
{
    const QString Upper = AWkt.toUpper();
    // The outermost coordinate system closes the definition, so its code is the last one.
    qsizetype At = Upper.lastIndexOf("AUTHORITY[\"EPSG\"");
    qsizetype Length = 16;
    if (At < 0) {
        At = Upper.lastIndexOf("ID[\"EPSG\"");
        Length = 9;
    }
    if (At < 0)
        return 0;
    qsizetype I = At + Length;
    while (I < Upper.size() && (Upper[I] == ' ' || Upper[I] == '"' || Upper[I] == ','))
        ++I;
    qint64 Code = 0;
    bool Any = false;
    while (I < Upper.size() && Upper[I] >= '0' && Upper[I] <= '9') {
        Code = Code * 10 + (Upper[I].unicode() - '0');
        Any = true;
        // No EPSG code comes near this; a longer run of digits names none.
        if (Code > INT_MAX)
            return 0;
        ++I;
    }
    return Any ? int(Code) : 0;
}

double TileRowToLat(int AY, int AN)
{
    const double N = std::atan(std::sinh((1.0 - 2.0 * AY / AN) * M_PI));
    return N * 180.0 / M_PI;
}

int HexDigit(QChar AChar)
{
    const char16_t C = AChar.unicode();
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

QByteArray HexToBytes(const QString &AHex)
{
    const qsizetype Count = AHex.size() / 2;
    QByteArray Bytes(Count, Qt::Uninitialized);
    const QChar *P = AHex.constData();
    for (qsizetype I = 0; I < Count; ++I) {
        const int High = HexDigit(P[2 * I]);
        const int Low = HexDigit(P[2 * I + 1]);
        if (High < 0 || Low < 0)
            return {};
        Bytes[I] = char(High << 4 | Low);
    }
    // A last odd digit is ignored, but it must still be a hex digit.
    if (AHex.size() % 2 == 1 && HexDigit(P[AHex.size() - 1]) < 0)
        return {};
    return Bytes;
}
