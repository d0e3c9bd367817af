#pragma once
// UMbTiles: MBTiles map files, read only, as the map tab reads them.

#include "map/UMapProj.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

struct TMbTilesMeta {
    QString Name;
    QString Format;
    int MinZoom = 0, MaxZoom = 20;
    bool HasBounds = false;
    double West = 0, South = 0, East = 0, North = 0;
};

void ApplyMbTilesMetadata(TMbTilesMeta &AMeta, const QString &AName, const QString &AValue);
void FinishMbTilesMeta(TMbTilesMeta &AMeta);
std::unique_ptr<TTileBitmap> DecodeMbTilesBlob(const QByteArray &ABlob);

class TMbTilesFile {
public:
    bool Open(const QString &APath, QString &AWhy);
    void Close();
    bool IsOpen() const;
    const TMbTilesMeta &Meta() const;
    QList<int> ZoomLevels();
    std::unique_ptr<TTileBitmap> ReadTile(int AZ, int AX, int AY);
    QByteArray ReadTileBlob(int AZ, int AX, int AY, bool &AFound);
    bool HasTile(int AZ, int AX, int AY);

private:
    TMbTilesMeta FMeta;
};
