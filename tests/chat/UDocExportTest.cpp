// The Word export: the package read back with libzip, each part parsed as XML, the escaping
// (characters that XML forbids dropped), the lines a conversation's rows give, and failures.

#include "chat/UDocExport.h"

#include "chat/UDataStore.h"
#include "tests/chat/DocxReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Tests the export from single lines up to the finished package. Row builds message rows in memory
// for ExportLines, so no database is needed. Escaped cuts one paragraph's text out of
// BuildDocumentXml, which lets the escaping cases run without a file. The package tests write
// through ExportDocx into a temporary directory and read the parts back with ReadZip; a comparison
// with BuildDocumentXml ties the two levels together.
TChatMessageRow Row(const QString &ATs, const QString &AName, const QString &ABody, TMsgKind AKind = mkText,
                    const QString &AFileName = QString(), const QString &APath = QString(), bool ADeleted = false)
{
    TChatMessageRow R;
    R.Ts = ParseStoredTs(ATs);
    R.PeerName = AName;
    R.Body = ABody;
    R.Kind = AKind;
    R.FileName = AFileName;
    R.FilePath = APath;
    R.Deleted = ADeleted;
    return R;
}

// A line as the document writes it: the character data of its paragraph.
QString Escaped(const QString &ALine)
{
    const QString Xml = BuildDocumentXml("T", {ALine});
    const QString Open = "<w:p><w:r><w:t xml:space=\"preserve\">";
    // The title "T" is the first paragraph, so the search starts after the first "</w:p>". The
    // line must come out with exactly the markup in Open, or the position is wrong.
    const qsizetype From = Xml.indexOf(Open, Xml.indexOf("</w:p>")) + Open.size();
    // Ending at the next "</w:t>" works because a "<" inside the line is written as "&lt;".
    return Xml.mid(From, Xml.indexOf("</w:t>", From) - From);
}

}  // namespace

TEST(DocExport, LinesAreEscapedAndWhatXmlForbidsIsDropped)
{
    // These are the two halves of Smile, U+1F600: the same code units are dropped when alone and
    // kept when paired. In LoneLow + Smile + LoneHigh only the middle pair stays.
    const QChar LoneHigh(0xD83D);
    const QChar LoneLow(0xDE00);
    const QString Smile = QString::fromUtf8("\xF0\x9F\x98\x80");  // a surrogate pair, allowed
    // Dropping a lone half must not swallow its neighbour: "1", high half, "2", low half, "3",
    // high half gives "123".
    struct TCase {
        QString In, Out;
    } const Cases[] = {
        {"Tom & Jerry", "Tom &amp; Jerry"},
        {"a<b>c", "a&lt;b&gt;c"},
        {"say \"hi\"", "say &quot;hi&quot;"},
        {"it's", "it's"},                     // the apostrophe stays
        {"&lt;", "&amp;lt;"},                 // "&" first: an entity typed as text stays text
        {"tab\there\r\nnext\nline", "tab\there\r\nnext\nline"},
        {QString("a") + QChar(0) + QChar(1) + QChar(0x1B) + QChar(0x1F) + "b", "ab"},
        {QString("x") + QChar(0xFFFE) + QChar(0xFFFF) + QChar(0xFFFD) + "y", QString("x") + QChar(0xFFFD) + "y"},
        {QString("1") + LoneHigh + "2" + LoneLow + "3" + LoneHigh, "123"},
        {LoneLow + Smile + LoneHigh, Smile},
        {QString(QChar(0x7F)) + QChar(0x85) + QChar(0xE000), QString(QChar(0x7F)) + QChar(0x85) + QChar(0xE000)},
    };
    for (const TCase &C : Cases)
        EXPECT_EQ(Escaped(C.In), C.Out) << C.In.toStdString();
}

TEST(DocExport, ThePackageOpensAsZipAndEveryPartParses)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("chat.docx");
    // The bell character shows that the title is filtered like the lines; it is absent from
    // Expected.
    const QString Title = QString("Chat with: Bert & <Ops>") + QChar(0x07);
    // The NUL sits in mid-line, so text cut off there would lose " end".
    const QStringList Lines = {
        QString("[2026-03-10 09:41:00] Bert: bell") + QChar(0x07) + " escape" + QChar(0x1B) + " nul" + QChar(0) + " end",
        "[2026-03-10 09:42:00] Bert: a < b && c > d \"quoted\" it's",
        QString("[2026-03-10 09:43:00] Bert: first line\nsecond\tline ") + QChar(0xFFFF) + QChar(0xD800),
        "[2026-03-10 09:44:00] Me: </w:t></w:r></w:p><w:p>injected",
    };
    ExportDocx(Path, Title, Lines);

    QList<TZipEntry> Entries;
    ASSERT_TRUE(ReadZip(Path, Entries));
    // Fatal, because the loop and the checks below index three entries.
    ASSERT_EQ(Entries.size(), 3);
    const QStringList Names = {"[Content_Types].xml", "_rels/.rels", "word/document.xml"};
    for (int I = 0; I < 3; ++I) {
        EXPECT_EQ(Entries[I].Name, Names[I]);
        EXPECT_EQ(Entries[I].Method, ZIP_CM_DEFLATE) << Names[I].toStdString();
        EXPECT_TRUE(Entries[I].Data.startsWith(
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"))
            << Names[I].toStdString();
        EXPECT_FALSE(Entries[I].Data.startsWith("\xEF\xBB\xBF"));
        EXPECT_EQ(XmlError(Entries[I].Data), QString()) << Names[I].toStdString();
    }
    // A reader finds the document through the content types and the relationships, so both must
    // name the path it is stored under.
    EXPECT_TRUE(Entries[0].Data.contains("PartName=\"/word/document.xml\""));
    EXPECT_TRUE(Entries[1].Data.contains("Target=\"word/document.xml\""));

    const QByteArray &Doc = Entries[2].Data;
    // The title's run is bold; w:sz counts half-points, so 32 is 16 pt.
    EXPECT_TRUE(Doc.contains("<w:rPr><w:b/><w:sz w:val=\"32\"/></w:rPr>"));
    EXPECT_TRUE(Doc.contains("<w:sectPr/></w:body></w:document>"));
    // Line breaks within a message's text are still allowed; only one directly before a tag is
    // looked for.
    EXPECT_FALSE(Doc.contains('\n' + QByteArray("<w:")));  // no line breaks between elements
    const QStringList Texts = DocumentTexts(Doc);
    const QStringList Expected = {
        "Chat with: Bert & <Ops>",
        "[2026-03-10 09:41:00] Bert: bell escape nul end",
        "[2026-03-10 09:42:00] Bert: a < b && c > d \"quoted\" it's",
        "[2026-03-10 09:43:00] Bert: first line\nsecond\tline ",
        "[2026-03-10 09:44:00] Me: </w:t></w:r></w:p><w:p>injected",
    };
    EXPECT_EQ(Texts, Expected);  // each line one paragraph, shown as typed
    // Title plus four lines makes five. The "<w:p>" typed in the last line is escaped, so it does
    // not count as a sixth.
    EXPECT_EQ(Doc.count("<w:p>"), 1 + Lines.size());
    EXPECT_EQ(Doc, BuildDocumentXml(Title, Lines).toUtf8());
}

TEST(DocExport, ReplacesAFileAndRaisesWhereItCannotWrite)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("old.docx");
    {
        // The inner block closes the old file, flushing its bytes, before the export replaces it.
        QFile Old(Path);
        ASSERT_TRUE(Old.open(QIODevice::WriteOnly));
        Old.write("not a zip at all");
    }
    ExportDocx(Path, "T", {"one"});
    QList<TZipEntry> Entries;
    ASSERT_TRUE(ReadZip(Path, Entries));
    // value(2) gives a default entry when there are too few, where indexing would run out of
    // range.
    EXPECT_EQ(DocumentTexts(Entries.value(2).Data), QStringList({"T", "one"}));

    // The export does not create missing folders, so this path cannot be written.
    const QString Missing = Dir.filePath("no/such/folder/x.docx");
    EXPECT_THROW(ExportDocx(Missing, "T", {"one"}), std::runtime_error);
    QString Error;
    // ExportRowsToDocx reports the same failure as false plus a text naming the path, so its
    // caller needs no exception handler.
    EXPECT_FALSE(ExportRowsToDocx(Missing, "T", {}, Error));
    EXPECT_TRUE(Error.contains(Missing)) << Error.toStdString();
    EXPECT_FALSE(QFile::exists(Missing));
}

// A deleted row gives no line, whether text or file, so five rows make three lines. A file row
// shows its name but never the folder it lies in.
TEST(DocExport, LinesLeaveOutDeletedRowsAndNameFilesByName)
{
    const QList<TChatMessageRow> Rows = {
        Row("2026-03-10 09:41:05", "Bert", "Morning"),
        Row("2026-03-10 09:42:00", "Bert", "gone", mkText, {}, {}, true),
        Row("2026-03-10 09:43:10", "Me", "", mkFile, "map.pdf", "/home/me/Downloads/Kelvor/map.pdf"),
        Row("2026-03-10 09:44:00", "Me", "", mkFile, "old.txt", "/tmp/old.txt", true),
        Row("2026-03-10 09:45:59", "Bert", "two\nlines %1 %2"),
    };
    // "%1 %2" must come through as typed; a body inserted before later QString::arg calls would
    // have its markers filled in. The line break stays inside one list entry.
    EXPECT_EQ(ExportLines(Rows), QStringList({"[2026-03-10 09:41:05] Bert: Morning",
                                              "[2026-03-10 09:43:10] Me sent file: map.pdf",
                                              "[2026-03-10 09:45:59] Bert: two\nlines %1 %2"}));
    EXPECT_TRUE(ExportLines({}).isEmpty());
}
