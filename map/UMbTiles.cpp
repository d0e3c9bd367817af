// Placeholder until the MBTiles reader lands.
#include "map/UMbTiles.h"

void ApplyMbTilesMetadata(TMbTilesMeta &, const QString &, const QString &) {}
void FinishMbTilesMeta(TMbTilesMeta &) {}
std::unique_ptr<TTileBitmap> DecodeMbTilesBlob(const QByteArray &) { return nullptr; }
bool TMbTilesFile::Open(const QString &, QString &AWhy) { AWhy = "not built"; return false; }
void TMbTilesFile::Close() {}
bool TMbTilesFile::IsOpen() const { return false; }
const TMbTilesMeta &TMbTilesFile::Meta() const { return FMeta; }
QList<int> TMbTilesFile::ZoomLevels() { return {}; }
std::unique_ptr<TTileBitmap> TMbTilesFile::ReadTile(int, int, int) { return nullptr; }
QByteArray TMbTilesFile::ReadTileBlob(int, int, int, bool &AFound) { AFound = false; return {}; }
bool TMbTilesFile::HasTile(int, int, int) { return false; }
