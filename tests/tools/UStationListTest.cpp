// The station-list file: the tolerant reader, comments, invalid entries, recognition, the
// writer's exact bytes and garbage that must be refused without harm.

#include "tools/UStationList.h"

#include "net/UNetInfo.h"
#include "tests/support/TempHome.h"

#include <QFile>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

// Runs the parser, recogniser, writer and file reader over literal texts and over real files in a
// temporary home. The parse table fixes which addresses come out, in what order, and how many
// entries were present but unusable. The round trip pins the writer's output byte for byte and
// then saves, reads and parses the same entries, so a change on either side shows. The last test
// cannot name exact results for junk, so it checks rules that hold for any input.
struct TParseCase
{
    const char *What;
    QString Text;
    // Order matters: addresses from attributes come first, then those from address elements, even
    // where an element stands earlier in the text. Within one station element, address comes
    // before ip however they are written.
    QStringList Want;
    // Entries with a value that is not an IPv4 address. A blank value is not counted, and neither
    // is an attribute or element that is not recognised at all.
    int Invalid;
};

}  // namespace

TEST(UStationList, ReaderTakesTheAcceptedFormsAndCountsInvalidEntries)
{
    // Comments are removed until none is left. In "<!<!-- a -->-- ..." taking out the inner
    // comment joins "<!" and "--" into a new opening mark, which then hides the station as well.
    // An attribute name must stand at the start or after a blank or slash, which is why myaddress
    // is passed over without being counted as invalid.
    const TParseCase Cases[] = {
        {"usual form", R"(<stations><station address="10.1.1.12" /></stations>)", {"10.1.1.12"}, 0},
        {"blanks around = and apostrophes", "<station address = '10.0.0.1'/>", {"10.0.0.1"}, 0},
        {"address before ip on one element", R"(<station ip="10.0.0.2" address="10.0.0.1"/>)", {"10.0.0.1", "10.0.0.2"}, 0},
        {"name merely ending in address", R"(<station myaddress="10.0.0.1"/>)", {}, 0},
        {"tab before the name", "<station\taddress=\"10.0.0.1\"/>", {"10.0.0.1"}, 0},
        {"slash before the name", R"(<station/address="10.0.0.1">)", {"10.0.0.1"}, 0},
        {"at the very start", R"(address="10.0.0.9")", {"10.0.0.9"}, 0},
        {"capital attribute name", R"(<station ADDRESS="10.0.0.1"/>)", {}, 0},
        {"capital element name", "<Address>10.0.0.1</Address>", {}, 0},
        {"element with blanks", "<address>  10.0.0.3 \r\n</address>", {"10.0.0.3"}, 0},
        {"element after attributes", R"(<a address="1.1.1.1"/><address>2.2.2.2</address><b ip="3.3.3.3"/>)",
         {"1.1.1.1", "3.3.3.3", "2.2.2.2"}, 0},
        {"escaped value", R"(<station address="10.0.0.4&amp;"/><station ip="&apos;10.0.0.6&apos;"/>)", {}, 2},
        {"numeric references are not decoded", R"(<station address="&#49;0.0.0.4"/>)", {}, 1},
        {"part above 255", R"(<station address="10.0.0.256"/>)", {}, 1},
        {"host name", R"(<station address="radio-hq"/>)", {}, 1},
        {"empty value counts as nothing", R"(<station address=""/><station ip="  "/>)", {}, 0},
        {"no closing quote runs to the end", "<station address=\"10.0.0.5 />\r\n</stations>", {}, 1},
        {"commented out", "<!-- <station address=\"10.0.0.1\"/> --><station address=\"10.0.0.2\"/>", {"10.0.0.2"}, 0},
        {"unterminated comment hides the rest", "<station address=\"10.0.0.1\"/><!-- <station address=\"10.0.0.2\"/>",
         {"10.0.0.1"}, 0},
        {"comment formed once another is gone", "<!<!-- a -->-- <station address=\"10.0.0.1\"/> -->", {}, 0},
        {"duplicates kept", R"(<s address="10.0.0.1"/><s address="10.0.0.1"/>)", {"10.0.0.1", "10.0.0.1"}, 0},
        {"not XML at all", "address='10.0.0.7' and <address>10.0.0.8</address> <<<", {"10.0.0.7", "10.0.0.8"}, 0},
        {"no entries", "<stations></stations>", {}, 0},
        {"empty text", "", {}, 0},
    };
    for (const TParseCase &Case : Cases) {
        QStringList Got;
        // Starts at -1, which no case wants, so a parser that forgets to set it fails.
        int Invalid = -1;
        const int Count = ParseStationListXml(Case.Text, Got, Invalid);
        EXPECT_EQ(Got, Case.Want) << Case.What;
        EXPECT_EQ(Count, Case.Want.size()) << Case.What;
        EXPECT_EQ(Invalid, Case.Invalid) << Case.What;
    }
}

TEST(UStationList, RecognisesAStationListByItsMarkComment)
{
    const QString Bom(QChar(0xFEFF));
    // The XML declaration must come first and be closed, and the mark must be the first comment
    // after it. Letter case, blank lines and a leading byte order mark make no difference.
    const struct
    {
        QString Text;
        bool Want;
    } Cases[] = {
        {Bom + "\r\n\r\n  <?XML VERSION=\"1.0\"?>\r\n\r\n<!-- KELVOR STATION LIST.\r\n-->", true},
        {"<?xml version=\"1.0\"?><!-- Kelvor station list. -->", true},
        {"<?xml version=\"1.0\"?>\r\n<!-- My stations -->\r\n<!-- Kelvor station list. -->", false},
        {"<!-- Kelvor station list. -->", false},
        {"<?xml version=\"1.0\" <!-- Kelvor station list. -->", false},
        {"", false},
    };
    for (const auto &Case : Cases)
        EXPECT_EQ(IsStationListXml(Case.Text), Case.Want) << Case.Text.toStdString();
}

TEST(UStationList, WriterGivesTheExactFileAndTheReaderReadsItBack)
{
    // The first address is trimmed, the second entry is dropped whole because its address is
    // blank, and the third loses only its name attribute.
    const QList<TStationListEntry> Entries{
        {" 10.1.1.12 ", "HQ & \"North\" <1> it's"},
        {"   ", "skipped"},
        {"10.1.1.13", "  "},
    };
    // The apostrophe in "it's" stays as it is, since the attributes are written in double quotes.
    const QByteArray Want =
        "\xEF\xBB\xBF"
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<!-- Kelvor station list.\r\n"
        "     Addresses of stations that a broadcast cannot reach.\r\n"
        "     Safe to edit by hand: one station element per address,\r\n"
        "     attribute order does not matter, and a commented-out\r\n"
        "     station stays out. -->\r\n"
        "<stations>\r\n"
        "  <station address=\"10.1.1.12\" name=\"HQ &amp; &quot;North&quot; &lt;1&gt; it's\" />\r\n"
        "  <station address=\"10.1.1.13\" />\r\n"
        "</stations>\r\n";
    EXPECT_EQ(BuildStationListXml(Entries), Want);

    TTempHome Home;
    const QString Path = Home.Path() + "/" + StationListExportName;
    QString Why;
    ASSERT_TRUE(SaveStationListXml(Path, Entries, Why)) << Why.toStdString();
    QString Text;
    // The limit is in bytes: 5 * 1024 * 1024 = 5242880.
    ASSERT_TRUE(ReadStationListFile(Path, 5242880, Text, Why)) << Why.toStdString();
    EXPECT_FALSE(Text.startsWith(QChar(0xFEFF)));
    EXPECT_TRUE(IsStationListXml(Text));
    QStringList Got;
    int Invalid = -1;
    EXPECT_EQ(ParseStationListXml(Text, Got, Invalid), 2);
    EXPECT_EQ(Got, QStringList({"10.1.1.12", "10.1.1.13"}));
    EXPECT_EQ(Invalid, 0);
    // The text already contains "&lt;", which escapes to "&amp;lt;". Decoding the ampersand before
    // the other entities would turn that into "<" instead of giving "&lt;" back.
    EXPECT_EQ(XmlUnescape(XmlEscape("a&lt;b & \"c\" <d>")), "a&lt;b & \"c\" <d>");
}

TEST(UStationList, GarbageAndOversizedFilesAreRefusedCleanly)
{
    TTempHome Home;
    QString Text, Why;

    EXPECT_FALSE(ReadStationListFile(Home.Path() + "/missing.xml", 5242880, Text, Why));
    EXPECT_FALSE(Why.isEmpty());

    const QString Big = Home.Path() + "/big.xml";
    QFile File(Big);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    // One byte over the limit, so the test meets the boundary itself.
    File.write(QByteArray(5242881, ' '));
    // Closing flushes the buffered bytes; before that the file could look smaller than it is.
    File.close();
    EXPECT_FALSE(ReadStationListFile(Big, 5242880, Text, Why));
    EXPECT_TRUE(Why.contains("larger than")) << Why.toStdString();

    // Random bytes, binary with quotes and tags, and a file of nothing but comments and
    // half-open tags: no crash, nothing taken that is not an address.
    QByteArray Random(200000, 0);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    QRandomGenerator Gen(42);
    for (char &C : Random)
        C = char(Gen.bounded(256));
    // The last two texts are long as well as odd: 500000 empty comments make 3.5 million
    // characters, and "address=" is repeated without a quote ever following. A reader that started
    // over after each comment would need time growing with the square of the length.
    const QString Texts[] = {
        QString::fromUtf8(Random),
        QString::fromLatin1(QByteArray(1000, '\0') + "address=\"\xff\xfe\" ip='" + QByteArray(5000, '<')),
        QString("<!---->").repeated(500000) + "<address>",
        QString("address=").repeated(200000),
    };
    for (const QString &Garbage : Texts) {
        QStringList Got;
        int Invalid = 0;
        const int Count = ParseStationListXml(Garbage, Got, Invalid);
        EXPECT_EQ(Count, Got.size());
        quint32 Value = 0;
        for (const QString &Address : Got)
            EXPECT_TRUE(ParseIPv4(Address, Value)) << Address.toStdString();
        EXPECT_FALSE(IsStationListXml(Garbage));
    }
}
