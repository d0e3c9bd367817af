#pragma once
// UGeoTiffSource: the tile source over a GeoTIFF that is not already a Web Mercator tile
// pyramid (UTM, RD New, WGS84 latitude/longitude, or Web Mercator off the zoom grid). Every
// tile is resampled from the image level whose resolution suits it, through the reader's block
// cache. Main thread only.

#include "map/UGeoTiff.h"
#include "map/UMapSource.h"

class TGeoTiffSource : public TMapTileSource {
public:
    // Opens the map; null with the reason in AError on every refusal.
    static std::unique_ptr<TGeoTiffSource> Create(const QString &AFileName, QString &AError);
    ~TGeoTiffSource() override;

    QList<int> ZoomLevels() override;
    bool Bounds(double &AWest, double &ASouth, double &AEast, double &ANorth) override;
    std::unique_ptr<TTileBitmap> GetTile(int AZ, int AX, int AY) override;
    QString Description() override;
    int Epsg() override { return FEpsg; }

    TGeoTiffMap *Map() const { return FMap.get(); }
    int MinZoom() const { return FMinZoom; }
    int MaxZoom() const { return FMaxZoom; }
    // The level GetTile reads for tile Z/X/Y and whether it interpolates; -1 when the tile
    // misses the map.
    int LevelForTile(int AZ, int AX, int AY, bool &ABilinear) const;

    // The display name of a TIFF compression code.
    static QString CompressionName(int ACompression);

private:
    TGeoTiffSource() = default;
    double LevelGroundRes(int ALevel, double ALat) const;
    bool ComputeBounds(QString &AError);
    void ComputeZoomRange();

    std::unique_ptr<TGeoTiffMap> FMap;
    int FEpsg = 0;
    double FWest = 0, FSouth = 0, FEast = 0, FNorth = 0;
    int FMinZoom = 0, FMaxZoom = 0;
    std::vector<bool> FLevelOk;
};
