#pragma once
// The GeoPackage part of the headless map reader kelvor-maptile: its `--features FILE` form.
// (A GeoPackage's tile table opens through the reader's generic tile-source path.)

#include <QByteArray>
#include <QString>

#include <cstdio>

// kelvor-maptile --features FILE: one JSON line per loaded layer,
// {"layer":TABLE,"epsg":N,"kinds":[...],"names":[...]} (each feature's kind "point", "line" or
// "polygon" and its label, in table order), then {"skipped":[...]}; or {"ok":false,"reason":TEXT}
// when the file cannot be loaded. Written to AOut; the exit code: 0, or 2 for a refusal.
int MapTileFeatures(const QString &AFile, FILE *AOut = stdout);
