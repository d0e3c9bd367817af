/*
 * Obtains the database key, opens the encrypted database with it, and falls back to a database in
 * memory when either step fails. The key comes first, because an empty Key skips the encrypted
 * open altogether. Fault carries the latest reason from whichever step failed into the final log
 * line, and Result.Store decides at the end which state text the caller gets.
 */
#include "app/UDatabaseOpen.h"

#include "net/UIdentity.h"
#include "platform/datafiles.h"
#include "platform/sqldb.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <exception>

namespace {
QString Reason(const std::exception &AError)
{
    return QString::fromUtf8(AError.what());
}

// Never over another file: QFile::rename refuses an existing target. A journal beside the
// file has been rolled back or removed by SQLite during the failed open.
bool MoveDatabaseAside(const QString &ADbFile, const QString &AStamp, QString &AWhy)
{
    const QString Aside = UnreadableName(ADbFile, AStamp);
    QFile Db(ADbFile);
    if (Db.rename(Aside))
        return true;
    AWhy = "it could not be moved to " + QFileInfo(Aside).fileName() + ": " + Db.errorString();
    return false;
}
}  // namespace

QString UnreadableName(const QString &APath, const QString &AStamp)
{
    return APath + ".unreadable-" + AStamp;
}

TDatabaseOpening OpenDatabase(const QString &ADbFile, const QString &ADataDir, const TStatusEvent &ALog)
{
    const auto Log = [&ALog](const QString &AText) {
        if (ALog)
            ALog(AText);
    };
    // Taken once, so a key file and a database set aside in the same run carry the same suffix and
    // can be matched later.
    const QString Stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
    const QString KeyPath = DataFilePath(ADataDir, DatabaseKeyFile);

    // The key.
    QString Key, Method, Fault;
    // The ETpmUnreachable handler must stay ahead of the general one; otherwise a TPM that is only
    // absent for now would lead to the key file being renamed and replaced.
    try {
        Key = LoadOrCreateDatabaseKey(KeyPath, Method);
    } catch (const ETpmUnreachable &E) {
        // The key file is still good; only the TPM is not reachable now.
        Fault = Reason(E);
        Log("SECURITY: the database key could not be opened (" + Fault +
            ") - the key file and the message database are left as they are.");
    } catch (const std::exception &E) {
        Log("SECURITY: the database key could not be opened (" + Reason(E) +
            ") - it belongs to another user account or computer, or is damaged. A new key is made.");
        // The move comes before the second call so that the call finds no key file and makes a new
        // one.
        QFile::rename(KeyPath, UnreadableName(KeyPath, Stamp));  // a failing move is ignored
        try {
            Key = LoadOrCreateDatabaseKey(KeyPath, Method);
        } catch (const std::exception &E2) {
            Fault = Reason(E2);
        }
    }

    // The database.
    TDatabaseOpening Result;
    if (!Key.isEmpty()) {
        try {
            Result.Store = std::make_unique<TChatDataStore>(ADbFile, Key);
        } catch (const ESqlError &E) {
            Fault = Reason(E);
            // Busy, locked, I/O, permissions say nothing against the file: it stays where it is.
            const bool Unreadable = SqlCodeMeansUnreadable(E.Code());
            // A database written under a key that was just replaced can end up here too. Why is
            // filled only when the move was tried and failed.
            QString Why;
            if (Unreadable && MoveDatabaseAside(ADbFile, Stamp, Why)) {
                Log("SECURITY: the message database could not be opened with this station's key (" + Fault +
                    "). It has been kept as " + QFileInfo(UnreadableName(ADbFile, Stamp)).fileName() +
                    " and a new, empty database is started.");
                try {
                    // The path is free after the move, so this second open starts a new file.
                    Result.Store = std::make_unique<TChatDataStore>(ADbFile, Key);
                } catch (const std::exception &E2) {
                    Fault = Reason(E2);
                }
            } else if (Unreadable) {
                Fault += "; the unreadable database was kept where it is, because " + Why;
            }
        } catch (const std::exception &E) {
            Fault = Reason(E);
        }
    }

    if (!Result.Store) {
        Log("SECURITY: the encrypted message database is not available (" + Fault +
            ") - NOTHING IS STORED: messages and the log are kept in memory only and are lost when Kelvor closes.");
        // No handler surrounds this, so a failure here reaches the caller.
        Result.Store = std::make_unique<TChatDataStore>(TChatDataStore::TInMemory{});
        Result.State = Result.Store->EncryptionText();
    } else {
        Result.State = Result.Store->EncryptionText() + ", key protected by " + Method;
    }
    return Result;
}
