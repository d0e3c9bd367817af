#pragma once
// Where the map looks for a file when the operator has chosen none: the folders in order, the
// names it tries in each, and the same in words for the texts that tell the operator.

#include <QString>
#include <QStringList>

// The program's folder, its parent, the parent's parent and the folder Kelvor was started in.
QStringList DefaultMapFolders();
// The names tried in each folder, in order.
QStringList DefaultMapNames();
// "the first of kelvor.mbtiles, ... found in /usr/bin, /usr, / or the folder Kelvor was started
// in (/home/op)": the folders as this program sees them, each named once.
QString DefaultMapPlaces();
