/*
 * Holds JSON values in memory, writes them as compact ASCII text and reads JSON text back.
 * WriteJson walks a value recursively through WriteValue, appending to one output string. ReadJson
 * runs a TReader, whose methods share one position in the text and on success leave it just behind
 * what they read. The first false ends the whole read, so a failed method need not put the
 * position back. An object keeps its keys and values in two vectors that match by index.
 */
#include "net/UJson.h"

#include <cctype>

namespace {
// Bounds the recursion of TReader, and so the stack that a deeply nested text can use.
constexpr int MaxDepth = 64;

void WriteString(const QString &AText, QString &AOut)
{
    static const char Hex[] = "0123456789ABCDEF";
    AOut += QLatin1Char('"');
    for (const QChar C : AText) {
        const ushort U = C.unicode();
        switch (U) {
        case '"': AOut += QLatin1String("\\\""); break;
        case '\\': AOut += QLatin1String("\\\\"); break;
        case '\b': AOut += QLatin1String("\\b"); break;
        case '\t': AOut += QLatin1String("\\t"); break;
        case '\n': AOut += QLatin1String("\\n"); break;
        case '\f': AOut += QLatin1String("\\f"); break;
        case '\r': AOut += QLatin1String("\\r"); break;
        default:
            if (U < 0x20 || U > 0x7F) {
                // Each UTF-16 unit on its own: characters beyond the BMP become their surrogate pair.
                AOut += QLatin1String("\\u");
                AOut += QLatin1Char(Hex[(U >> 12) & 0xF]);
                AOut += QLatin1Char(Hex[(U >> 8) & 0xF]);
                AOut += QLatin1Char(Hex[(U >> 4) & 0xF]);
                AOut += QLatin1Char(Hex[U & 0xF]);
            } else {
                AOut += C;
            }
        }
    }
    AOut += QLatin1Char('"');
}

void WriteValue(const TJsonValue &AValue, QString &AOut)
{
    switch (AValue.Kind()) {
    case TJsonValue::jkNull: AOut += QLatin1String("null"); break;
    case TJsonValue::jkBool: AOut += AValue.BoolValue() ? QLatin1String("true") : QLatin1String("false"); break;
    // The literal goes out unchecked, so a value built with NumberText must already hold a valid
    // JSON number.
    case TJsonValue::jkNumber: AOut += AValue.Text(); break;
    case TJsonValue::jkString: WriteString(AValue.Text(), AOut); break;
    case TJsonValue::jkArray: {
        AOut += QLatin1Char('[');
        bool First = true;
        for (const TJsonValue &Item : AValue.Items()) {
            if (!First)
                AOut += QLatin1Char(',');
            First = false;
            WriteValue(Item, AOut);
        }
        AOut += QLatin1Char(']');
        break;
    }
    case TJsonValue::jkObject: {
        AOut += QLatin1Char('{');
        for (size_t I = 0; I < AValue.Keys().size(); ++I) {
            if (I > 0)
                AOut += QLatin1Char(',');
            WriteString(AValue.Keys()[I], AOut);
            AOut += QLatin1Char(':');
            WriteValue(AValue.Values()[I], AOut);
        }
        AOut += QLatin1Char('}');
        break;
    }
    }
}

// A recursive-descent reader over UTF-16 text.
class TReader
{
public:
    explicit TReader(const QString &AText) : FText(AText) {}

    bool ReadWhole(TJsonValue &AValue)
    {
        SkipBlanks();
        if (!ReadValue(AValue, 0))
            return false;
        SkipBlanks();
        // One value must fill the text: in "1 2" the position stops at the 2 and the read fails.
        return FPos == FText.size();
    }

private:
    const QString &FText;
    qsizetype FPos = 0;

    bool AtEnd() const { return FPos >= FText.size(); }
    // Gives a null character at the end, which matches none of the characters it is compared with,
    // so callers can look ahead without testing for the end.
    QChar Peek() const { return AtEnd() ? QChar() : FText.at(FPos); }

    void SkipBlanks()
    {
        while (!AtEnd()) {
            const ushort U = FText.at(FPos).unicode();
            if (U != ' ' && U != '\t' && U != '\n' && U != '\r')
                break;
            ++FPos;
        }
    }

    bool Literal(const char *AWord)
    {
        const QLatin1String Word(AWord);
        if (FText.mid(FPos, Word.size()) != Word)
            return false;
        FPos += Word.size();
        return true;
    }

    bool ReadValue(TJsonValue &AValue, int ADepth)
    {
        // The outermost value has depth 0, so the deepest one read lies inside 64 containers.
        if (ADepth > MaxDepth || AtEnd())
            return false;
        const ushort U = Peek().unicode();
        if (U == '{')
            return ReadObject(AValue, ADepth);
        if (U == '[')
            return ReadArray(AValue, ADepth);
        if (U == '"') {
            QString S;
            if (!ReadString(S))
                return false;
            AValue = TJsonValue::String(S);
            return true;
        }
        if (U == 't' && Literal("true")) {
            AValue = TJsonValue::Bool(true);
            return true;
        }
        if (U == 'f' && Literal("false")) {
            AValue = TJsonValue::Bool(false);
            return true;
        }
        if (U == 'n' && Literal("null")) {
            AValue = TJsonValue();
            return true;
        }
        // Everything else ends here, a misspelt word such as trve too: ReadNumber finds no digit
        // and fails.
        return ReadNumber(AValue);
    }

    bool Digits()
    {
        const qsizetype Start = FPos;
        while (!AtEnd() && Peek() >= QLatin1Char('0') && Peek() <= QLatin1Char('9'))
            ++FPos;
        return FPos > Start;
    }

    bool ReadNumber(TJsonValue &AValue)
    {
        const qsizetype Start = FPos;
        if (Peek() == QLatin1Char('-'))
            ++FPos;
        // A leading 0 is the whole integer part: 0.5 reads on at the point, while 012 ends as 0
        // and the caller refuses the 12 left over.
        if (Peek() == QLatin1Char('0'))
            ++FPos;
        else if (!Digits())
            return false;
        if (Peek() == QLatin1Char('.')) {
            ++FPos;
            if (!Digits())
                return false;
        }
        if (Peek() == QLatin1Char('e') || Peek() == QLatin1Char('E')) {
            ++FPos;
            if (Peek() == QLatin1Char('+') || Peek() == QLatin1Char('-'))
                ++FPos;
            if (!Digits())
                return false;
        }
        // The characters are kept as they stand, so 1.50 does not become 1.5 and a long number
        // loses no digits.
        AValue = TJsonValue::NumberText(FText.mid(Start, FPos - Start));
        return true;
    }

    bool Hex4(ushort &AUnit)
    {
        if (FPos + 4 > FText.size())
            return false;
        bool Ok = false;
        AUnit = ushort(FText.mid(FPos, 4).toUInt(&Ok, 16));
        // toUInt with base 16 also takes a prefix, so 0x1F would pass as 31; each of the four
        // characters must be a hex digit itself.
        for (qsizetype I = FPos; I < FPos + 4; ++I)
            if (!isxdigit(FText.at(I).toLatin1()))
                return false;
        FPos += 4;
        return Ok;
    }

    bool ReadString(QString &AText)
    {
        ++FPos;  // the opening quotation mark
        AText.clear();
        for (;;) {
            if (AtEnd())
                return false;
            const QChar C = FText.at(FPos++);
            const ushort U = C.unicode();
            if (U == '"')
                return true;
            if (U < 0x20)
                return false;
            if (U != '\\') {
                AText += C;
                continue;
            }
            if (AtEnd())
                return false;
            const ushort E = FText.at(FPos++).unicode();
            switch (E) {
            case '"': AText += QLatin1Char('"'); break;
            case '\\': AText += QLatin1Char('\\'); break;
            case '/': AText += QLatin1Char('/'); break;
            case 'b': AText += QLatin1Char('\b'); break;
            case 'f': AText += QLatin1Char('\f'); break;
            case 'n': AText += QLatin1Char('\n'); break;
            case 'r': AText += QLatin1Char('\r'); break;
            case 't': AText += QLatin1Char('\t'); break;
            case 'u': {
                ushort Unit = 0;
                if (!Hex4(Unit))
                    return false;
                // One UTF-16 unit at a time: the escapes for D83D and DE00 are appended one after
                // the other and form one character again.
                AText += QChar(Unit);
                break;
            }
            default:
                return false;
            }
        }
    }

    bool ReadArray(TJsonValue &AValue, int ADepth)
    {
        ++FPos;
        AValue = TJsonValue::Array();
        SkipBlanks();
        if (Peek() == QLatin1Char(']')) {
            ++FPos;
            return true;
        }
        for (;;) {
            SkipBlanks();
            TJsonValue Item;
            // After a comma a value must follow, so [1,] fails here on the bracket.
            if (!ReadValue(Item, ADepth + 1))
                return false;
            AValue.Append(Item);
            SkipBlanks();
            if (Peek() == QLatin1Char(',')) {
                ++FPos;
                continue;
            }
            if (Peek() == QLatin1Char(']')) {
                ++FPos;
                return true;
            }
            return false;
        }
    }

    bool ReadObject(TJsonValue &AValue, int ADepth)
    {
        ++FPos;
        AValue = TJsonValue::Object();
        SkipBlanks();
        if (Peek() == QLatin1Char('}')) {
            ++FPos;
            return true;
        }
        for (;;) {
            SkipBlanks();
            // Reached for the first member and again after each comma, so a trailing comma fails
            // here.
            if (Peek() != QLatin1Char('"'))
                return false;
            QString Key;
            if (!ReadString(Key))
                return false;
            SkipBlanks();
            if (Peek() != QLatin1Char(':'))
                return false;
            ++FPos;
            SkipBlanks();
            TJsonValue Value;
            if (!ReadValue(Value, ADepth + 1))
                return false;
            // Repeated keys are all kept, in order; for {"a":1,"a":2} Find then gives the 1.
            AValue.Add(Key, Value);
            SkipBlanks();
            if (Peek() == QLatin1Char(',')) {
                ++FPos;
                continue;
            }
            if (Peek() == QLatin1Char('}')) {
                ++FPos;
                return true;
            }
            return false;
        }
    }
};
}  // namespace

TJsonValue TJsonValue::String(const QString &AText)
{
    TJsonValue V;
    V.FKind = jkString;
    V.FText = AText;
    return V;
}

TJsonValue TJsonValue::Number(qint64 AValue)
{
    // Goes through text, not a double, so the full qint64 range keeps its digits.
    return NumberText(QString::number(AValue));
}

TJsonValue TJsonValue::NumberText(const QString &ALiteral)
{
    TJsonValue V;
    V.FKind = jkNumber;
    V.FText = ALiteral;
    return V;
}

TJsonValue TJsonValue::Bool(bool AValue)
{
    TJsonValue V;
    V.FKind = jkBool;
    V.FBool = AValue;
    return V;
}

TJsonValue TJsonValue::Array()
{
    TJsonValue V;
    V.FKind = jkArray;
    return V;
}

TJsonValue TJsonValue::Object()
{
    TJsonValue V;
    V.FKind = jkObject;
    return V;
}

TJsonValue TJsonValue::StringArray(const QStringList &ATexts)
{
    TJsonValue V = Array();
    for (const QString &T : ATexts)
        V.Append(String(T));
    return V;
}

QString TJsonValue::Text() const
{
    switch (FKind) {
    case jkString:
    case jkNumber: return FText;
    case jkBool: return FBool ? QStringLiteral("true") : QStringLiteral("false");
    default: return QString();
    }
}

bool TJsonValue::ToInt(int &AValue) const
{
    if (FKind != jkNumber && FKind != jkString)
        return false;
    bool Ok = false;
    // toInt takes only integers in the range of int: 12 passes, while 12.0, 1e3 and 3000000000
    // give false and leave AValue as it was.
    const int V = FText.trimmed().toInt(&Ok);
    if (Ok)
        AValue = V;
    return Ok;
}

const std::vector<TJsonValue> &TJsonValue::Items() const
{
    // Static, so the reference returned for other kinds stays valid. An object's member values
    // also sit in FItems and must not show up as array items.
    static const std::vector<TJsonValue> None;
    return FKind == jkArray ? FItems : None;
}

// Adding to both vectors keeps them matched by index. The kind is not set here, so start from
// Object(): members added to a null value would be written as null.
void TJsonValue::Add(const QString &AKey, const TJsonValue &AValue)
{
    FKeys.push_back(AKey);
    FItems.push_back(AValue);
}

// The pointer leads into FItems, so use it before members are added or removed; either can leave
// it dangling.
const TJsonValue *TJsonValue::Find(const QString &AKey) const
{
    for (size_t I = 0; I < FKeys.size(); ++I)
        if (FKeys[I] == AKey)
            return &FItems[I];
    return nullptr;
}

void TJsonValue::Remove(const QString &AKey)
{
    // Runs backwards so that an erase moves only entries already looked at: for the keys a, b, a
    // it erases index 2, then 0. The test comes before the decrement because size_t cannot go
    // below 0.
    for (size_t I = FKeys.size(); I-- > 0;) {
        if (FKeys[I] == AKey) {
            FKeys.erase(FKeys.begin() + qsizetype(I));
            FItems.erase(FItems.begin() + qsizetype(I));
        }
    }
}

// Also empty for a member that is null, an array or an object; use Find to tell these from a
// missing one.
QString TJsonValue::Str(const QString &AKey) const
{
    const TJsonValue *V = Find(AKey);
    return V ? V->Text() : QString();
}

QString WriteJson(const TJsonValue &AValue)
{
    QString Out;
    WriteValue(AValue, Out);
    return Out;
}

bool ReadJson(const QString &AText, TJsonValue &AValue)
{
    // Read into a local value, so AValue keeps its old content when the text is refused.
    TJsonValue V;
    TReader Reader(AText);
    if (!Reader.ReadWhole(V))
        return false;
    AValue = V;
    return true;
}
