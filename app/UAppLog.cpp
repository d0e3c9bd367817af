#include "app/UAppLog.h"

#include "chat/UDataStore.h"
#include "net/UChatCore.h"
#include "platform/sqldb.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTime>
#include <QTimer>

#include <exception>
#include <utility>

namespace {

// The old log file is read whole; one far larger than any log an earlier version wrote is not
// moved (and stays where it is).
constexpr qint64 MaxOldLogBytes = 256 * 1024 * 1024;

// Old log files already moved, by the SHA-256 of their bytes: a file whose delete failed after
// its lines were stored is only deleted at the next start, never added a second time.
const char *const ImportsTableSql =
    "CREATE TABLE IF NOT EXISTS LogImports (FileHash TEXT PRIMARY KEY, MovedAt TEXT NOT NULL)";


}  // namespace

TAppLog::TAppLog() : FPassTimer(std::make_unique<QTimer>())
{
    FPassTimer->setSingleShot(true);
    FPassTimer->setInterval(0);
    QObject::connect(FPassTimer.get(), &QTimer::timeout, [this] { WriteQueued(); });
}

TAppLog::~TAppLog() = default;

QString TAppLog::OneLogLine(const QString &ALine)
{
    return ::OneLogLine(ALine);
}

void TAppLog::AddLog(const QString &AText)
{
    const QString Line = OneLogLine(AText);
    const QString Shown = QStringLiteral("[") + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                          QStringLiteral("] ") + Line;
    FShown << Shown;
    if (OnShown)
        OnShown(Shown);
    if (OnLine)
        OnLine(Line);
    if (!FStore) {
        FPendingLog.append(qMakePair(LocalNow(), Line));
    } else if (FPassTimer->isActive()) {
        FQueued.append(qMakePair(LocalNow(), Line));  // one of a burst
    } else {
        Store(LocalNow(), Line);
        FPassTimer->start();
    }
}

void TAppLog::WriteQueued()
{
    FPassTimer->stop();
    if (!FStore || FQueued.isEmpty())
        return;
    const QList<QPair<TDateTime, QString>> Lines = std::exchange(FQueued, {});
    try {
        TSqlTransaction Transaction(FStore->Connection());
        for (const auto &Line : Lines)
            FStore->AddLogLine(Line.first, Line.second);
        Transaction.Commit();
    } catch (...) {
        // The lines are on screen; a database that refuses them loses only the stored copies.
    }
}

void TAppLog::DetachStore()
{
    WriteQueued();
    FStore = nullptr;
}

void TAppLog::Store(TDateTime ATime, const QString &ALine)
{
    try {
        FStore->AddLogLine(ATime, ALine);
    } catch (...) {
        // The line is on screen; a database that refuses it loses only the stored copy.
    }
}

bool TAppLog::ParseOldLogLine(const QString &ALine, TDateTime &ATime, QString &AText)
{
    if (ALine.size() <= 22 || ALine.at(0) != QLatin1Char('[') || ALine.at(20) != QLatin1Char(']'))
        return false;
    auto Number = [&ALine](int AFrom, int ALength, int &AValue) {
        bool Ok = false;
        AValue = ALine.mid(AFrom, ALength).toInt(&Ok);
        return Ok;
    };
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
    if (!Number(1, 4, Year) || !Number(6, 2, Month) || !Number(9, 2, Day) || !Number(12, 2, Hour)
        || !Number(15, 2, Minute) || !Number(18, 2, Second))
        return false;
    const QDate Date(Year, Month, Day);
    const QTime Time(Hour, Minute, Second);
    if (!Date.isValid() || !Time.isValid())
        return false;
    ATime = DateTimeFromQt(QDateTime(Date, Time));
    AText = ALine.mid(22).trimmed();
    return true;
}

void TAppLog::MoveOldLogFile(TChatDataStore &AStore, const QString &ADataDir)
{
    const QString Path = DataFilePath(ADataDir, OldLogFileName);
    const QFileInfo Info(Path);
    if (!Info.exists())
        return;
    try {
        if (Info.size() > MaxOldLogBytes)
            throw std::runtime_error("the file is too large");
        QFile File(Path);
        if (!File.open(QIODevice::ReadOnly))
            throw std::runtime_error(File.errorString().toStdString());
        const QByteArray Bytes = File.readAll();
        File.close();
        const QString Hash = QString::fromLatin1(QCryptographicHash::hash(Bytes, QCryptographicHash::Sha256).toHex());

        TSqlDb &Db = AStore.Connection();
        Db.Exec(QString::fromLatin1(ImportsTableSql));
        TSqlStatement Seen = Db.Prepare(QStringLiteral("SELECT 1 FROM LogImports WHERE FileHash = :H"));
        Seen.Bind(":H", Hash);
        const bool AlreadyMoved = Seen.Step();
        Seen.Reset();

        if (!AlreadyMoved) {
            // All lines and the note that they were moved in one transaction: a failure leaves
            // neither, so the next start moves the file whole, once.
            TSqlTransaction Transaction(Db);
            const QDateTime Created = Info.birthTime().isValid() ? Info.birthTime() : Info.lastModified();
            TDateTime Running = DateTimeFromQt(Created.toLocalTime());
            QString Text = QString::fromUtf8(Bytes);
            Text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            const QStringList Lines = Text.split(QLatin1Char('\n'));
            for (int I = 0; I < Lines.size(); ++I) {
                const QString &Line = Lines.at(I);
                if (I == Lines.size() - 1 && Line.isEmpty())
                    break;  // the end of the last line
                TDateTime Stamp = 0;
                QString Rest;
                if (ParseOldLogLine(Line, Stamp, Rest)) {
                    Running = Stamp;
                    AStore.AddLogLine(Running, Rest);
                } else {
                    AStore.AddLogLine(Running, Line);
                }
            }
            Db.Prepare(QStringLiteral("INSERT INTO LogImports (FileHash, MovedAt) VALUES (:H, :T)"))
                .Bind(":H", Hash)
                .Bind(":T", StoredTsText(LocalNow()))
                .Run();
            Transaction.Commit();
        }
        if (!QFile::remove(Path))
            throw std::runtime_error("its lines are stored, but the file could not be deleted");
        AddLog(QStringLiteral("Log: the old plain-text log file was moved into the encrypted database and deleted."));
    } catch (...) {
        AddLog(QStringLiteral("Log: the old log file could not be moved into the database (") +
               ExceptionText(std::current_exception()) + QStringLiteral(")."));
    }
}

void TAppLog::FlushPendingLog(TChatDataStore *AStore, const QString &ADataDir)
{
    if (!AStore)
        return;
    WriteQueued();  // what waits for an earlier store goes there
    // The old file's lines are older than anything of this run: they go in first. What the move
    // logs waits behind the lines already waiting.
    MoveOldLogFile(*AStore, ADataDir);
    FStore = AStore;
    const QList<QPair<TDateTime, QString>> Waiting = FPendingLog;
    FPendingLog.clear();
    for (const auto &[Time, Line] : Waiting)
        Store(Time, Line);
}
