#pragma once
// The task model: the records that carry a task through the task centre, its wire messages and
// its export file; the fixed tables of statuses, priorities, categories and item kinds with
// their captions; and the JSON form of a task. Its times are the ISO-8601 UTC texts of
// net/UIsoClock.

#include "net/UChatTypes.h"
#include "net/UIsoClock.h"
#include "net/UJson.h"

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
