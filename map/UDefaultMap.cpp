/*
 * Builds the default search list for the map file, as folders and as names, and words both lists
 * as one phrase for the operator.
 */
#include "map/UDefaultMap.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QStringList DefaultMapFolders()
{
    const QString ProgramDir = QCoreApplication::applicationDirPath();
    const QString Parent = QFileInfo(ProgramDir).path();
    return {ProgramDir, Parent, QFileInfo(Parent).path(), QDir::currentPath()};
}

QStringList DefaultMapNames()
{
    const QString Base = QStringLiteral("kelvor");
    return {Base + ".mbtiles", QStringLiteral("map.mbtiles"), Base + ".mbtiles", Base + ".tif", Base + ".tiff"};
}

QString DefaultMapPlaces()
{
    QStringList Names = DefaultMapNames();
    Names.removeDuplicates();
    const QString LastName = Names.takeLast();
    QStringList Folders = DefaultMapFolders();
    // Taken off before duplicates go: if Kelvor was started in its own folder, removeDuplicates
    // would drop this last entry and takeLast would return another folder.
    const QString Started = QDir::toNativeSeparators(Folders.takeLast());
    Folders.removeDuplicates();
    for (QString &Folder : Folders)
        Folder = QDir::toNativeSeparators(Folder);
    return QStringLiteral("the first of %1 or %2 found in %3 or the folder Kelvor was started in (%4)")
        .arg(Names.join(QStringLiteral(", ")), LastName, Folders.join(QStringLiteral(", ")), Started);
}
