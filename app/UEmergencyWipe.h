#pragma once
// The emergency wipe without its window: the list of received files to destroy, taken while the
// message database is still open, and the destruction itself, run as the very last step of the
// shutdown once every engine and the database are closed. First the keys (which makes every
// encrypted file unreadable at once), then the received files, the data folder and the stored
// settings; the next start is a brand-new station.

#include <QString>
#include <QStringList>

class TChatDataStore;

// The paths the database lists as received files that lie inside the download folder (in a
// subfolder too), as stored. An empty or unusable download folder or a missing store gives an
// empty list: the rest of the wipe never depends on it.
QStringList WipeFileList(TChatDataStore *AStore, const QString &ADownloadDir);

// Destroys everything; every step runs whatever happened to the ones before it.
void WipeAllData(const QString &ADataDir, const QStringList &AFiles);
