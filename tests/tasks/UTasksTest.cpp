// The task model: the tables and their captions, the JSON form of a task (golden texts and the
// reader's edge cases), the ISO time texts on both sides of a daylight-saving change, and the
// coordinates of a location item.

#include "tasks/UTasks.h"

#include "chat/UDataStore.h"
#include "net/UCentreChannel.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Runs the test body under a time zone of the process only (never the machine's).
class ScopedZone
{
public:
    // Both the old text and whether TZ existed are read before TZ is overwritten. An empty and an
    // absent TZ both give an empty FOld, so only FHad tells them apart.
    explicit ScopedZone(const char *AZone) : FOld(qgetenv("TZ")), FHad(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", AZone);
        // The C library keeps the zone it has already loaded, so it must be told to read TZ again.
        // The destructor does the same after putting the old value back.
        tzset();
    }
    ~ScopedZone()
    {
        // Putting back an empty TZ is not the same as having none: without the variable the
        // system's own zone applies.
        if (FHad)
            qputenv("TZ", FOld);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray FOld;
    bool FHad;
};

// The fields are read in the zone in force at the moment of the call, so a ScopedZone must already
// be alive when a test depends on the result.
TDateTime Local(int Y, int M, int D, int H, int N)
{
    return DateTimeFromQt(QDateTime(QDate(Y, M, D), QTime(H, N), Qt::LocalTime));
}

}  // namespace

TEST(UTasks, StatusTableCaptionsColoursAndFinalFlags)
{
    struct TCase
    {
        QString Code, Caption;
        quint32 Color;
        bool Final;
    };
    // The answer codes match in any letter case. A code found nowhere is its own caption in grey
    // 0x808080 and not final, which is why "sent" stays "sent" while "SENT" becomes "Sent".
    const TCase Cases[] = {
        {"RECEIVED", "Received", 0xC8C8C8, false}, {"UNDERSTOOD", "Understood", 0xE0C080, false},
        {"BUSY", "Busy", 0x40C0FF, false},         {"READY", "Ready", 0x80E080, false},
        {"DONE", "Done", 0x40D040, true},          {"done", "Done", 0x40D040, true},
        {"Done", "Done", 0x40D040, true},          {"CANNOT", "Cannot execute", 0x4040FF, true},
        {"cannot", "Cannot execute", 0x4040FF, true},
        // History codes match only as written and are no answers.
        {"SENT", "Sent", 0x808080, false},         {"sent", "sent", 0x808080, false},
        {"DELIVERED", "Delivered", 0x808080, false}, {"WITHDRAWN", "Withdrawn", 0x808080, false},
        {"", "No answer yet", 0x808080, false},    {"LATER", "LATER", 0x808080, false},
    };
    for (const TCase &C : Cases) {
        EXPECT_EQ(TaskStatusCaption(C.Code), C.Caption) << C.Code.toStdString();
        EXPECT_EQ(TaskStatusColor(C.Code), C.Color) << C.Code.toStdString();
        EXPECT_EQ(TaskStatusIsFinal(C.Code), C.Final) << C.Code.toStdString();
    }
    // Six rows for the six answer codes RECEIVED to CANNOT; the history codes have captions but
    // are not counted here.
    EXPECT_EQ(TaskStatusTable().size(), 6);
}

TEST(UTasks, PriorityAndCategoryTables)
{
    // Values outside 0 to 3, here 4 and -1, fall back to the caption of 0.
    const QPair<int, QString> Priorities[] = {{0, "Routine"}, {1, "Priority"}, {2, "Immediate"}, {3, "Flash"},
                                              {4, "Routine"}, {-1, "Routine"}};
    for (const auto &[P, Caption] : Priorities)
        EXPECT_EQ(TaskPriorityCaption(P), Caption) << P;

    // Index 4 is the last one, and the lookup ignores letter case. Index 0 is General, whose code
    // is empty; an unknown code such as "GEN" lands there too.
    EXPECT_EQ(TaskCategoryIndex("ewto"), 4);
    EXPECT_EQ(TaskCategoryIndex(""), 0);
    EXPECT_EQ(TaskCategoryIndex("GEN"), 0);
    EXPECT_EQ(TaskCategoryCode(0), "");
    EXPECT_EQ(TaskCategoryCode(2), "EA");
    // An index past the end gives the same empty code as General.
    EXPECT_EQ(TaskCategoryCode(5), "");
    EXPECT_EQ(TaskCategoryCaption("XX"), "General");
    EXPECT_EQ(TaskCategoryCaption(""), "General");
    EXPECT_EQ(TaskCategoryCaption("EA"), "Electronic Attack (EA)");
    EXPECT_EQ(TaskCategoryShort("EA"), "EA");
    EXPECT_EQ(TaskCategoryCaption("es"), "Electronic Support (ES)");
    EXPECT_EQ(TaskCategoryShort("EWTO"), "EWTO");
}

TEST(UTasks, NewMessageIdIs32LowerHexDigitsAndFresh)
{
    const QString A = NewMessageId(), B = NewMessageId();
    EXPECT_NE(A, B);
    EXPECT_EQ(A.size(), 32);
    // This also rules out upper-case digits and the braces and dashes of a GUID text.
    for (const QChar C : A)
        EXPECT_TRUE((C >= '0' && C <= '9') || (C >= 'a' && C <= 'f')) << A.toStdString();
}

TEST(UTasks, TaskJsonGoldenText)
{
    TTask T;
    T.Id = "abc";
    T.CreatedUtc = "2026-09-27T12:30:00.000Z";
    T.Title = QString::fromUtf8("Caf\xC3\xA9\tX");
    T.Description = "a\"b\\c/d\n\x01" + QString(QChar(0x20AC)) + QString::fromUtf8("\xF0\x9F\x98\x80");
    T.Priority = 2;
    T.ToText = "Everyone";
    T.Fields = {{"Freq", "100", "text", ""}, {"Where", "31U", "location", "52.370216;4.895168"}};
    // Not part of the JSON: local facts of each station.
    T.Incoming = true;
    T.CreatorGuid = "{X}";
    T.MyStatus = "DONE";
    T.Withdrawn = true;
    // The member order is part of the expected text. An empty deadline is still written, but an
    // empty category leaves "cat" out altogether.
    EXPECT_EQ(WriteJson(EncodeTaskJson(T)),
              R"({"id":"abc","created":"2026-09-27T12:30:00.000Z","title":"Caf\u00E9\tX",)"
              R"("desc":"a\"b\\c/d\n\u0001\u20AC\uD83D\uDE00","prio":2,"deadline":"","to":"Everyone",)"
              R"("fields":[["Freq","100","text",""],["Where","31U","location","52.370216;4.895168"]]})");

    T.Category = "EA";
    const QString WithCat = WriteJson(EncodeTaskJson(T));
    EXPECT_TRUE(WithCat.endsWith(R"(]],"cat":"EA"})")) << WithCat.toStdString();

    // Read back: the same task.
    TJsonValue O;
    ASSERT_TRUE(ReadJson(WithCat, O));
    TTask Back;
    DecodeTaskJson(O, Back);
    EXPECT_EQ(Back.Title, T.Title);
    EXPECT_EQ(Back.Description, T.Description);
    EXPECT_EQ(Back.Priority, 2);
    EXPECT_EQ(Back.Category, "EA");
    ASSERT_EQ(Back.Fields.size(), 2);
    EXPECT_EQ(Back.Fields[1].Options, "52.370216;4.895168");
    // T had Incoming set and MyStatus "DONE"; neither travels in the JSON, so the decoded task
    // keeps its defaults.
    EXPECT_FALSE(Back.Incoming);
    EXPECT_TRUE(Back.MyStatus.isEmpty());
}

TEST(UTasks, DecodeEdgeCases)
{
    TJsonValue O;
    ASSERT_TRUE(ReadJson(R"({"id":"t1","title":"T","cat":"ABCDEFGHIJKLMNOPQ",)"
                         R"("fields":[["a","b","text"],["only"],"plain",["n",12.50,"number",""],{"x":1},["y","z"]]})",
                         O));
    TTask T;
    DecodeTaskJson(O, T);
    EXPECT_EQ(T.Priority, 0);  // no "prio"
    EXPECT_EQ(T.Category, "");  // 17 characters read as General
    // Of six entries three remain: an array with one element, a plain string and an object are
    // skipped, while two elements are enough.
    ASSERT_EQ(T.Fields.size(), 3);
    EXPECT_EQ(T.Fields[0].Name, "a");
    EXPECT_EQ(T.Fields[0].Kind, "");  // three entries: no kind
    // The digits are kept as written; a trip through a double would have lost the trailing zero.
    EXPECT_EQ(T.Fields[1].Value, "12.50");  // a number gives its digits
    EXPECT_EQ(T.Fields[1].Kind, "number");
    EXPECT_EQ(T.Fields[2].Name, "y");

    // Digits in a string count as a number, while a fraction, other text or null gives 0. 7 is
    // kept although the captions end at 3, so the decoder does not limit the range.
    const QPair<QString, int> Prios[] = {{R"({"prio":3})", 3}, {R"({"prio":"2"})", 2}, {R"({"prio":"x"})", 0},
                                         {R"({"prio":1.5})", 0}, {R"({"prio":7})", 7}, {R"({"prio":null})", 0}};
    for (const auto &[Text, Want] : Prios) {
        TJsonValue P;
        ASSERT_TRUE(ReadJson(Text, P));
        TTask PT;
        DecodeTaskJson(P, PT);
        EXPECT_EQ(PT.Priority, Want) << Text.toStdString();
    }
    // "fields" that is no array: no items.
    ASSERT_TRUE(ReadJson(R"({"fields":"x"})", O));
    // T still holds three items from the first decode, so this also shows that decoding replaces
    // the old list.
    DecodeTaskJson(O, T);
    EXPECT_TRUE(T.Fields.isEmpty());
    EXPECT_TRUE(TaskFieldsFromJsonText("").isEmpty());
    EXPECT_TRUE(TaskFieldsFromJsonText("{}").isEmpty());
    EXPECT_TRUE(TaskFieldsFromJsonText("[[").isEmpty());
}

TEST(UTasks, JsonReaderRefusesWhatIsNotOneJsonValue)
{
    const char *Bad[] = {"", "{", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "\"tab\there\"", "01", "1.", "-", "\"\\x\"",
                         "\"\\u12G4\"", "{} {}", "nul", "[1 2]", "{1:2}"};
    for (const char *Text : Bad) {
        TJsonValue V;
        EXPECT_FALSE(ReadJson(QString::fromUtf8(Text), V)) << Text;
    }
    // Nesting: 64 levels are read, 65 are refused (no stack runs out on hostile input).
    TJsonValue V;
    EXPECT_TRUE(ReadJson(QString(64, '[') + QString(64, ']'), V));
    EXPECT_FALSE(ReadJson(QString(66, '[') + QString(66, ']'), V));
    EXPECT_FALSE(ReadJson(QString(100000, '['), V));
    // Blanks around and inside, escapes and a first member that wins over a repeated key.
    ASSERT_TRUE(ReadJson(" { \"a\" : [ 1 , -2.5e+3 , true , null ] , \"a\" : 2 , \"s\":\"\\u00e9\\/\" } ", V));
    // Find returns the first "a", the array of four, and not the later 2.
    EXPECT_EQ(V.Find("a")->Items().size(), 4u);
    EXPECT_EQ(V.Find("a")->Items()[1].Text(), "-2.5e+3");
    EXPECT_EQ(V.Str("s"), QString(QChar(0xE9)) + "/");
    // Writing keeps both "a" members in their order, drops the blanks and leaves the number text
    // untouched.
    EXPECT_EQ(WriteJson(V), R"({"a":[1,-2.5e+3,true,null],"a":2,"s":"\u00E9/"})");
}

TEST(UTasks, TaskFieldLatLon)
{
    struct TCase
    {
        TTaskField Field;
        bool Ok;
        double Lat, Lon;
    };
    // The coordinates come from the fourth entry, Options, never from the value shown to the user.
    // They need exactly two parts with decimal points, and the kind must be "location" in lower
    // case.
    const TCase Cases[] = {
        {{"Area", "anything at all", "location", "52.5;4.9"}, true, 52.5, 4.9},
        {{"Area", "", "location", "-33.856784;151.215297"}, true, -33.856784, 151.215297},
        {{"Area", "", "location", "52,5;4,9"}, false, 0, 0},
        {{"Area", "", "location", "52.5;4.9;1"}, false, 0, 0},
        {{"Area", "", "location", "52.5"}, false, 0, 0},
        {{"Area", "", "location", "nan;4"}, false, 0, 0},
        {{"Area", "", "text", "52.5;4.9"}, false, 0, 0},
        {{"Area", "", "Location", "52.5;4.9"}, false, 0, 0},
    };
    for (const TCase &C : Cases) {
        // Starting at 99 proves that a refused field sets both outputs to 0 instead of leaving
        // them alone.
        double Lat = 99, Lon = 99;
        EXPECT_EQ(TaskFieldLatLon(C.Field, Lat, Lon), C.Ok) << C.Field.Options.toStdString();
        EXPECT_DOUBLE_EQ(Lat, C.Lat);
        EXPECT_DOUBLE_EQ(Lon, C.Lon);
    }
}

TEST(UTasks, IsoTextsAcrossADaylightSavingChange)
{
    ScopedZone Zone("Europe/Amsterdam");
    // Spring forward on 29 March 2026 at 01:00 UTC (02:00 CET becomes 03:00 CEST).
    EXPECT_EQ(LocalToIsoUtc(Local(2026, 3, 29, 1, 30)), "2026-03-29T00:30:00.000Z");
    EXPECT_EQ(LocalToIsoUtc(Local(2026, 3, 29, 3, 30)), "2026-03-29T01:30:00.000Z");
    EXPECT_EQ(IsoUtcToLocalText("2026-03-29T00:59:00.000Z"), "2026-03-29 01:59");
    // One minute after 01:59 the local clock shows 03:00.
    EXPECT_EQ(IsoUtcToLocalText("2026-03-29T01:00:00.000Z"), "2026-03-29 03:00");
    // Fall back on 25 October 2026 at 01:00 UTC.
    EXPECT_EQ(IsoUtcToLocalText("2026-10-25T00:30:00.000Z"), "2026-10-25 02:30");
    // The same local text as an hour earlier in UTC: 00:30 plus two hours and 01:30 plus one hour
    // both give 02:30. The way back is therefore checked at 04:00, outside the repeated hour.
    EXPECT_EQ(IsoUtcToLocalText("2026-10-25T01:30:00.000Z"), "2026-10-25 02:30");
    EXPECT_EQ(LocalToIsoUtc(Local(2026, 10, 25, 4, 0)), "2026-10-25T03:00:00.000Z");
    // An explicit offset is understood; a text without zone is UTC.
    EXPECT_EQ(IsoUtcToLocalText("2026-07-01T14:00:00+02:00"), "2026-07-01 14:00");
    EXPECT_EQ(IsoUtcToLocalText("2026-07-01T12:00:00"), "2026-07-01 14:00");
    EXPECT_DOUBLE_EQ(IsoUtcToLocal("2026-07-01T12:00:00.000Z"), Local(2026, 7, 1, 14, 0));
    // Nothing readable: 0 and the empty text.
    for (const char *Text : {"", "yesterday", "2026-13-01T00:00:00.000Z", "2026-02-30T00:00:00.000Z"}) {
        EXPECT_EQ(IsoUtcToLocal(Text), 0) << Text;
        EXPECT_EQ(IsoUtcToLocalText(Text), "") << Text;
    }
    // Received times are rewritten in the fixed form, which sorts in time order.
    EXPECT_EQ(NormalizeIsoUtc("2026-07-01T14:00:00+02:00", "x"), "2026-07-01T12:00:00.000Z");
    // A short fraction is padded to three digits; texts of unequal length would not sort by time.
    EXPECT_EQ(NormalizeIsoUtc("2026-07-01T12:00:00.5Z", "x"), "2026-07-01T12:00:00.500Z");
    EXPECT_EQ(NormalizeIsoUtc("soon", "fallback"), "fallback");
}

TEST(UTasks, NowUtcIsoFollowsTheReplaceableClock)
{
    // The milliseconds are 6, so the expected ".006" also checks the zero padding.
    SetTaskClock([] { return QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5, 6), Qt::UTC); });
    EXPECT_EQ(NowUtcIso(), "2030-01-02T03:04:05.006Z");
    // The clock outlives this test, so it must be reset or later tests in the process would still
    // read 2030. The real time is not predictable, hence only the length of the fixed form is
    // checked.
    SetTaskClock(nullptr);
    EXPECT_EQ(NowUtcIso().size(), 24);
}
