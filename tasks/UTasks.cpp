/*
 * Holds the fixed tables of task statuses, categories and priorities, and turns tasks into JSON
 * and back. Lookups go from a code or number to a table row and fall back to a default when
 * nothing matches, so callers can pass in values received from elsewhere. Encoding and decoding
 * share the same key names and the same position of each entry in a field, and must be changed
 * together. Apart from the tables, which do not change, the functions keep no state.
 */
#include "tasks/UTasks.h"

#include <cmath>

namespace {
struct TCategoryRow
{
    const char *Code;
    const char *Caption;
    const char *Short;
};
// The row number is the category index. Row 0 is what empty and unknown codes fall back to, so it
// must stay first.
const TCategoryRow Categories[TaskCategoryCount] = {
    {"GEN", "General", "General"},
    {"ES", "Electronic Support (ES)", "ES"},
    {"EA", "Electronic Attack (EA)", "EA"},
    {"EP", "Electronic Protection (EP)", "EP"},
    {"EWTO", "EW tasking order", "EWTO"},
};

// Indexed by the priority number itself, so the order is part of the data's meaning.
const char *const Priorities[TaskPriorityCount] = {"Routine", "Priority", "Immediate", "Flash"};
}  // namespace

// ---- Tables

const QList<TTaskStatusDef> &TaskStatusTable()
{
    // The order here is also the order of the answer buttons in the task dialog, which passes row
    // numbers back. Only DONE and CANNOT are marked final.
    static const QList<TTaskStatusDef> Table = {
        {"RECEIVED", "Received", 0xC8C8C8, false}, {"UNDERSTOOD", "Understood", 0xE0C080, false},
        {"BUSY", "Busy", 0x40C0FF, false},         {"READY", "Ready", 0x80E080, false},
        {"DONE", "Done", 0x40D040, true},          {"CANNOT", "Cannot execute", 0x4040FF, true},
    };
    return Table;
}

// Ignores case. On a miss ARow is left as it was, so the result must be checked before the row is
// used.
bool FindTaskStatus(const QString &ACode, TTaskStatusDef &ARow)
{
    for (const TTaskStatusDef &Row : TaskStatusTable()) {
        if (Row.Code.compare(ACode, Qt::CaseInsensitive) == 0) {
            ARow = Row;
            return true;
        }
    }
    return false;
}

// The answer table is asked first, without regard to case: "busy" gives "Busy". An unknown code
// comes back unchanged, so "sent" in small letters stays "sent".
QString TaskStatusCaption(const QString &ACode)
{
    TTaskStatusDef Row;
    if (FindTaskStatus(ACode, Row))
        return Row.Caption;
    // The history codes match only as written.
    if (ACode == QLatin1String("SENT"))
        return QStringLiteral("Sent");
    if (ACode == QLatin1String("DELIVERED"))
        return QStringLiteral("Delivered");
    if (ACode == QLatin1String("WITHDRAWN"))
        return QStringLiteral("Withdrawn");
    if (!ACode.isEmpty())
        return ACode;
    return QStringLiteral("No answer yet");
}

quint32 TaskStatusColor(const QString &ACode)
{
    TTaskStatusDef Row;
    return FindTaskStatus(ACode, Row) ? Row.Color : 0x808080;
}

// Codes outside the table, such as WITHDRAWN, count as not final.
bool TaskStatusIsFinal(const QString &ACode)
{
    TTaskStatusDef Row;
    return FindTaskStatus(ACode, Row) && Row.Final;
}

QString TaskPriorityCaption(int APriority)
{
    // Keeps the array index in range: a priority of 7 reads as "Routine".
    if (APriority < 0 || APriority >= TaskPriorityCount)
        APriority = 0;
    return QString::fromLatin1(Priorities[APriority]);
}

int TaskCategoryIndex(const QString &ACode)
{
    if (ACode.isEmpty())
        return 0;
    for (int I = 0; I < TaskCategoryCount; ++I)
        if (ACode.compare(QLatin1String(Categories[I].Code), Qt::CaseInsensitive) == 0)
            return I;
    return 0;
}

// Index 0 gives an empty code, not "GEN". TaskCategoryIndex maps empty back to 0, and
// EncodeTaskJson then leaves the category out.
QString TaskCategoryCode(int AIndex)
{
    if (AIndex < 1 || AIndex >= TaskCategoryCount)
        return QString();
    return QString::fromLatin1(Categories[AIndex].Code);
}

QString TaskCategoryCaption(const QString &ACode)
{
    return QString::fromLatin1(Categories[TaskCategoryIndex(ACode)].Caption);
}

QString TaskCategoryShort(const QString &ACode)
{
    return QString::fromLatin1(Categories[TaskCategoryIndex(ACode)].Short);
}

bool TaskFieldLatLon(const TTaskField &AField, double &ALatitude, double &ALongitude)
{
    ALatitude = 0;
    ALongitude = 0;
    if (AField.Kind != QLatin1String("location"))
        return false;
    const QStringList Parts = AField.Options.split(QLatin1Char(';'));
    if (Parts.size() != 2)
        return false;
    bool LatOk = false, LonOk = false;
    const double Lat = Parts.at(0).toDouble(&LatOk);
    const double Lon = Parts.at(1).toDouble(&LonOk);
    if (!LatOk || !LonOk || !std::isfinite(Lat) || !std::isfinite(Lon))
        return false;
    ALatitude = Lat;
    ALongitude = Lon;
    return true;
}

// ---- JSON

TJsonValue TaskFieldsToJson(const QList<TTaskField> &AFields)
{
    TJsonValue Array = TJsonValue::Array();
    for (const TTaskField &F : AFields)
        Array.Append(TJsonValue::StringArray({F.Name, F.Value, F.Kind, F.Options}));
    return Array;
}

QString TaskFieldsToJsonText(const QList<TTaskField> &AFields)
{
    return WriteJson(TaskFieldsToJson(AFields));
}

// Entries are read by position: name, value, kind, options. One with fewer than two is skipped;
// one with two or three keeps kind and options empty, so it is not taken for a location.
QList<TTaskField> TaskFieldsFromJson(const TJsonValue &AArray)
{
    QList<TTaskField> Fields;
    for (const TJsonValue &Item : AArray.Items()) {
        if (!Item.IsArray() || Item.Items().size() < 2)
            continue;
        const auto &Entries = Item.Items();
        TTaskField F;
        F.Name = Entries[0].Text();
        F.Value = Entries[1].Text();
        if (Entries.size() >= 4) {
            F.Kind = Entries[2].Text();
            F.Options = Entries[3].Text();
        }
        Fields.append(F);
    }
    return Fields;
}

QList<TTaskField> TaskFieldsFromJsonText(const QString &AText)
{
    TJsonValue Array;
    // Empty text, broken JSON and JSON that is not an array all give an empty list.
    if (AText.isEmpty() || !ReadJson(AText, Array) || !Array.IsArray())
        return {};
    return TaskFieldsFromJson(Array);
}

TJsonValue EncodeTaskJson(const TTask &ATask)
{
    TJsonValue O = TJsonValue::Object();
    O.Add("id", TJsonValue::String(ATask.Id));
    O.Add("created", TJsonValue::String(ATask.CreatedUtc));
    O.Add("title", TJsonValue::String(ATask.Title));
    O.Add("desc", TJsonValue::String(ATask.Description));
    O.Add("prio", TJsonValue::Number(ATask.Priority));
    O.Add("deadline", TJsonValue::String(ATask.DeadlineUtc));
    O.Add("to", TJsonValue::String(ATask.ToText));
    O.Add("fields", TaskFieldsToJson(ATask.Fields));
    if (!ATask.Category.isEmpty())
        O.Add("cat", TJsonValue::String(ATask.Category));
    return O;
}

// Sets just the members that EncodeTaskJson writes; others, such as Withdrawn or MyStatus, keep
// the values they had.
void DecodeTaskJson(const TJsonValue &AObject, TTask &ATask)
{
    ATask.Id = AObject.Str("id");
    ATask.CreatedUtc = AObject.Str("created");
    ATask.Title = AObject.Str("title");
    ATask.Description = AObject.Str("desc");
    ATask.DeadlineUtc = AObject.Str("deadline");
    ATask.ToText = AObject.Str("to");
    ATask.Category = AObject.Str("cat");
    // An overlong category is dropped whole, and the task then shows as "General".
    if (ATask.Category.size() > 16)
        ATask.Category.clear();
    int Priority = 0;
    const TJsonValue *Prio = AObject.Find("prio");
    // A missing or non-integer priority becomes 0. A number outside the table, say 9, is kept here
    // and handled by TaskPriorityCaption.
    ATask.Priority = Prio && Prio->ToInt(Priority) ? Priority : 0;
    const TJsonValue *Fields = AObject.Find("fields");
    ATask.Fields = Fields && Fields->IsArray() ? TaskFieldsFromJson(*Fields) : QList<TTaskField>();
}
