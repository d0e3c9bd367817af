#pragma once
// The GeoPackage part of the headless map reader kelvor-maptile: what it prints and writes for
// a GeoPackage tile table (kind "source") and its `--features FILE` form.

#include <QByteArray>
#include <QString>

#include <cstdio>

// kelvor-maptile FILE for a GeoPackage: the JSON line it prints (without the line end),
// {"ok":true,"kind":"source","epsg":N,"description":TEXT,"zooms":[...],"bounds":[W,S,E,N]} (bounds
// null when unknown) with true, or {"ok":false,"reason":TEXT} with false (exit 2).
bool MapTileOpenGpkg(const QString &AFile, QByteArray &ALine);

// kelvor-maptile FILE Z X Y OUT.png for a GeoPackage: writes the tile as a 256 x 256 PNG. The
// exit code: 0 written, 2 the file is refused (ALine holds the refusal's JSON line), 3 no tile
// there (or it could not be written).
int MapTileGpkgTile(const QString &AFile, int AZ, int AX, int AY, const QString &AOut, QByteArray &ALine);

// kelvor-maptile --features FILE: one JSON line per loaded layer,
// {"layer":TABLE,"epsg":N,"kinds":[...],"names":[...]} (each feature's kind "point", "line" or
// "polygon" and its label, in table order), then {"skipped":[...]}; or {"ok":false,"reason":TEXT}
// when the file cannot be loaded. Written to AOut; the exit code: 0, or 2 for a refusal.
int MapTileFeatures(const QString &AFile, FILE *AOut = stdout);
