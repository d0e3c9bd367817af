#pragma once
// UMapSource: the tile source the map tab holds. A source answers Web Mercator tile requests
// (256 x 256 pixels, zoom z has 2^z columns and rows, row 0 at the north) from its own map
// file, resampling where the file is in another coordinate system. Main thread only.

#include "map/UMapProj.h"

#include <QList>
#include <QString>

#include <memory>

class TMapTileSource {
public:
    virtual ~TMapTileSource() = default;

    // The zoom levels the source can deliver, ascending.
    virtual QList<int> ZoomLevels() = 0;
    // The WGS84 extent of the map in degrees; false when it is not known.
    virtual bool Bounds(double &AWest, double &ASouth, double &AEast, double &ANorth) = 0;
    // A new tile owned by the caller, or null when the source has nothing to show there.
    virtual std::unique_ptr<TTileBitmap> GetTile(int AZ, int AX, int AY) = 0;
    // One line for the map tab's information label.
    virtual QString Description() = 0;
    // The EPSG code of the source's own coordinate system.
    virtual int Epsg() = 0;

protected:
    TMapTileSource() = default;
    TMapTileSource(const TMapTileSource &) = delete;
    TMapTileSource &operator=(const TMapTileSource &) = delete;
};
