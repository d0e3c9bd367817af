// Geometry blobs of GeoPackage files come from anywhere (also as the hex text the mission
// import reads): reading a point must not read past the blob, and a point read lies on the map.

#include "mapobjects/UMapObjects.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    // An exact-size copy, so a read past the end is caught by the sanitizer.
    const QByteArray Bytes(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    double Lat = 0, Lon = 0, X = 0, Y = 0;
    if (ParseGpkgPoint(Bytes, Lat, Lon) && !ValidLatLon(Lat, Lon))
        std::abort();
    ParseGpkgPointXY(Bytes, X, Y);
    const QByteArray FromHex = GpkgHexToBytes(QString::fromLatin1(Bytes));
    if (!FromHex.isEmpty() && FromHex.size() * 2 != Bytes.size())
        std::abort();
    ParseGpkgPoint(FromHex, Lat, Lon);
    const QByteArray Ours = GpkgPointBlob(Lat, Lon);
    double Lat2 = 0, Lon2 = 0;
    if (ValidLatLon(Lat, Lon) && (!ParseGpkgPoint(Ours, Lat2, Lon2) || Lat2 != Lat || Lon2 != Lon))
        std::abort();
    return 0;
}
