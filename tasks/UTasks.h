#pragma once
// The task model: the records that carry a task through the task centre, its wire messages and
// its export file; the fixed tables of statuses, priorities, categories and item kinds with
// their captions; identifiers; the ISO-8601 UTC time texts (also used by the map objects); and
// the JSON form of a task.

#include "net/UChatTypes.h"
#include "tasks/UTaskJson.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

struct TTaskField
{
    QString Name;     // the label shown
    QString Value;
    QString Kind;     // "text", "number", "choice", "yesno", "datetime", "location"
    QString Options;  // choices joined by "|" (choice), "lat;lon" with six decimals (location)
};

// Latitude and longitude of a "location" item from its Options; false (both 0) otherwise.
bool TaskFieldLatLon(const TTaskField &AField, double &ALatitude, double &ALongitude);

struct TTask
{
    QString Id;
    bool Incoming = false;
    QString CreatorGuid;
    QString CreatorName;
    QString CreatedUtc;
    QString Title;
    QString Description;
    qint32 Priority = 0;
    QString DeadlineUtc;  // empty: no deadline
    QString ToText;
    QList<TTaskField> Fields;
    bool Withdrawn = false;
    QString MyStatus;
    QString Category;  // empty: General
};

struct TTaskRecipient
{
    QString Guid;
    QString Name;
    bool Delivered = false;
    QString Status;  // empty, "DELIVERED" or an answer code
    QString StatusUtc;
    QString Note;
};

struct TTaskEvent
{
    QString Utc;
    QString StationGuid;
    QString StationName;
    QString Status;  // an answer code, "SENT" or "WITHDRAWN"
    QString Note;
};

struct TTaskDraft
{
    QString Id;
    QString SavedUtc;
    TTask Task;
    bool Everyone = false;
    QStringList Groups;
    QStringList Clients;  // station GUIDs
};

struct TTaskStatusDef
{
    QString Code;
    QString Caption;
    quint32 Color = 0;  // 0x00BBGGRR
    bool Final = false;
};

// The six answers, in table order.
const QList<TTaskStatusDef> &TaskStatusTable();
bool FindTaskStatus(const QString &ACode, TTaskStatusDef &ARow);  // letter case ignored
QString TaskStatusCaption(const QString &ACode);
quint32 TaskStatusColor(const QString &ACode);
bool TaskStatusIsFinal(const QString &ACode);
QString TaskPriorityCaption(int APriority);
int TaskCategoryIndex(const QString &ACode);
QString TaskCategoryCode(int AIndex);
QString TaskCategoryCaption(const QString &ACode);
QString TaskCategoryShort(const QString &ACode);
constexpr int TaskCategoryCount = 5;
constexpr int TaskPriorityCount = 4;

// A fresh random GUID as 32 lower-case hex digits (RandomBytes); raises ECryptoError when the
// system generator fails.
QString NewMessageId();

// ---- ISO-8601 UTC texts: "yyyy-mm-ddThh:nn:ss.zzzZ", fixed width, so they sort in time order.

// The clock of the time texts (UTC now); tests replace it, an empty function restores the
// system clock.
void SetTaskClock(std::function<QDateTime()> AUtcNow);
QDateTime TaskClockUtc();

QString NowUtcIso();
QString LocalToIsoUtc(TDateTime ALocal);
// 0 when the text is empty or cannot be read; an explicit UTC offset is understood.
TDateTime IsoUtcToLocal(const QString &AText);
// "yyyy-mm-dd hh:nn" in local time; empty when IsoUtcToLocal gives 0.
QString IsoUtcToLocalText(const QString &AText);
// The UTC moment of an ISO text; false when it cannot be read.
bool ParseIsoUtc(const QString &AText, QDateTime &AUtc);
QString IsoUtcText(const QDateTime &AUtc);
// A received time in the fixed form: a readable text rewritten, an unreadable one AFallback.
QString NormalizeIsoUtc(const QString &AText, const QString &AFallback);

// ---- JSON

TJsonValue TaskFieldsToJson(const QList<TTaskField> &AFields);
QString TaskFieldsToJsonText(const QList<TTaskField> &AFields);
QList<TTaskField> TaskFieldsFromJson(const TJsonValue &AArray);
QList<TTaskField> TaskFieldsFromJsonText(const QString &AText);

// The task object: "id", "created", "title", "desc", "prio", "deadline", "to", "fields" and
// "cat" when set.
TJsonValue EncodeTaskJson(const TTask &ATask);
// Fills the JSON fields of ATask from the object; the others stay as the caller set them.
void DecodeTaskJson(const TJsonValue &AObject, TTask &ATask);
