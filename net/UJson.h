#pragma once
// The one JSON module: the compact JSON the centres send, store and write to files (tasks, map
// objects, ...). Members stay in the order they were added (and are written in that order),
// texts are written as pure ASCII (every character below U+0020 but the five short escapes, and
// every character above U+007F, as \u with four upper-case hex digits; the slash is not
// escaped), and numbers keep their literal text, so a number read from a file gives its digits
// back unchanged. Stored task messages are found by the literal text of their "id" member,
// which relies on this one form.

#include <QString>
#include <QStringList>

#include <vector>

class TJsonValue
{
public:
    enum TKind : int { jkNull, jkBool, jkNumber, jkString, jkArray, jkObject };

    TJsonValue() = default;
    static TJsonValue String(const QString &AText);
    static TJsonValue Number(qint64 AValue);
    static TJsonValue NumberText(const QString &ALiteral);  // a literal the reader accepted
    static TJsonValue Bool(bool AValue);
    static TJsonValue Array();
    static TJsonValue Object();
    static TJsonValue StringArray(const QStringList &ATexts);

    TKind Kind() const { return FKind; }
    bool IsObject() const { return FKind == jkObject; }
    bool IsArray() const { return FKind == jkArray; }
    bool IsString() const { return FKind == jkString; }
    bool IsBool() const { return FKind == jkBool; }
    bool BoolValue() const { return FBool; }

    // The text value: a string's text, a number's literal, "true" or "false"; empty for null,
    // arrays and objects.
    QString Text() const;
    // An integer from a number (or a string holding one); false for anything else.
    bool ToInt(int &AValue) const;

    // Arrays.
    const std::vector<TJsonValue> &Items() const;  // empty for anything but an array
    void Append(const TJsonValue &AValue) { FItems.push_back(AValue); }

    // Objects, members in their order. Find gives the first member of that key (null when there
    // is none).
    const std::vector<QString> &Keys() const { return FKeys; }
    const std::vector<TJsonValue> &Values() const { return FItems; }
    void Add(const QString &AKey, const TJsonValue &AValue);  // appended, also when the key exists
    const TJsonValue *Find(const QString &AKey) const;
    void Remove(const QString &AKey);  // every member of that key
    // Text of a member; empty when it is missing.
    QString Str(const QString &AKey) const;

private:
    TKind FKind = jkNull;
    bool FBool = false;
    QString FText;  // string text or number literal
    std::vector<TJsonValue> FItems;  // array items, or member values beside FKeys
    std::vector<QString> FKeys;
};

// The compact ASCII text of a value.
QString WriteJson(const TJsonValue &AValue);
// A JSON text as written above, or any standard JSON text: true with the value when the whole
// text is one value (blanks around it allowed). Nesting deeper than 64 levels is refused.
bool ReadJson(const QString &AText, TJsonValue &AValue);
