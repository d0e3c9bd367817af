// The technical description: its fixed lines, its sections and their elements, CR LF line ends,
// and the list of changes prepared from the compiled-in list and from given lists.

#include "app/UTechInfoText.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// A section's elements in order: "P" a paragraph, "E<n>" n entries in a row.
QString SectionShape(const QStringList &ALines, int AFrom, int ATo)
{
    QStringList Shape;
    int Entries = 0;
    // Closes a row of entries: a paragraph after eleven entries first adds "E11", then its own
    // "P". With no entries counted it adds nothing.
    const auto Flush = [&] {
        if (Entries)
            Shape << QString("E%1").arg(Entries);
        Entries = 0;
    };
    for (int I = AFrom; I < ATo; ++I) {
        if (ALines[I].isEmpty())
            continue;
        if (ALines[I].startsWith("> ")) {
            ++Entries;
            // An entry takes two lines; skipping the second keeps it from being counted as a
            // paragraph.
            ++I;  // the entry's text
        } else {
            Flush();
            Shape << "P";
        }
        EXPECT_TRUE(I + 1 < ATo && ALines[I + 1].isEmpty()) << "no empty line after line " << I;
    }
    // Entries at the end of a section have no paragraph after them to close the row.
    Flush();
    return Shape.join(' ');
}

}  // namespace

TEST(UTechInfoText, DescriptionHoldsItsLinesSectionsAndChanges)
{
    const QString Version = "v1.2.3 (build 4, 64-bit)";
    const QString Text = TechSpecText(Version);
    ASSERT_TRUE(Text.endsWith("\r\n"));
    // Each CR LF pair holds one LF and one CR, so equal counts here and below mean that neither
    // stands alone.
    EXPECT_EQ(Text.count('\n'), Text.count("\r\n")) << "a line ends without CR LF";
    EXPECT_EQ(Text.count('\r'), Text.count("\r\n"));
    EXPECT_TRUE(Text.startsWith("KELVOR VUROREZO VEVU - TECHNICAL DESCRIPTION\r\n"
                                "Serverless peer-to-peer messaging and file sharing for local and zuvuzuze "
                                "networks.\r\n\r\nBuild v1.2.3 (build 4, 64-bit)\r\n\r\n"));

    const QString Changes = ChangesText();
    // Has to hold before the next step, which cuts the changes off the end by their length.
    ASSERT_TRUE(Text.endsWith("14. CHANGES\r\n===========\r\n" + Changes));
    // The changes are cut off so that none of their lines can be taken for a heading or a section
    // element.
    const QStringList Lines = Text.left(Text.size() - Changes.size()).split("\r\n");

    // Each heading with the shape SectionShape must find below it. The last shape stays empty
    // because that section's content was cut off.
    const QPair<QString, QString> Sections[] = {
        {"1.  ARCHITECTURE", "E12"},
        {"2.  FINDING OTHER STATIONS", "P E11"},
        {"3.  MESSAGING", "E11"},
        {"4.  FILE TRANSFER IN A CHAT", "E6"},
        {"5.  SHARED FILES (NETWORK FILES)", "P E11"},
        {"6.  SECURITY", "E17"},
        {"7.  SLOW LINKS AND BANDWIDTH", "E3"},
        {"8.  TIME SYNCHRONISATION", "P"},
        {"9.  MAPPING AND POSITION", "E13"},
        {"10. GPS RECEIVERS", "P E5 P"},
        {"11. DEPLOYMENT", "E11"},
        {"12. PRIVACY AND PERSONAL DATA (GDPR)", "P E9"},
        {"13. OPERATIONAL NOTES", "P P P P P"},
        {"14. CHANGES", ""},
    };
    QList<int> At;
    for (const auto &[Heading, Shape] : Sections) {
        const int I = Lines.indexOf(Heading);
        // A missing heading gives -1 and stops the test here, before the checks below read the
        // lines at I - 1 and I - 2.
        ASSERT_GT(I, 2) << Heading.toStdString();
        EXPECT_TRUE(Lines[I - 1].isEmpty() && Lines[I - 2].isEmpty()) << Heading.toStdString();
        // The underline is as long as the heading: 11 characters for "14. CHANGES".
        EXPECT_EQ(Lines[I + 1], QString(Heading.size(), '=')) << Heading.toStdString();
        if (!At.isEmpty()) {
            EXPECT_GT(I, At.last()) << "out of order: " << Heading.toStdString();
        }
        At << I;
    }
    // A section's content starts after the heading and its underline, and ends before the two
    // empty lines above the next heading. The last section has no next heading and is left out.
    for (int S = 0; S + 1 < At.size(); ++S)
        EXPECT_EQ(SectionShape(Lines, At[S] + 2, At[S + 1] - 2), Sections[S].second)
            << Sections[S].first.toStdString();
    // Section 7 names the activity strip's eight lights in their order.
    EXPECT_TRUE(Text.contains("SWARM, CHUNKING, GPS, ZLIB, AES-256, CRC-32, TX and RX"));
}

TEST(UTechInfoText, ChangeListsAsTheyShow)
{
    // 32 is the length of the "In this build (not released yet)" heading it underlines.
    const QString Dashes(32, '-');
    const QString Unreleased = "In this build (not released yet)\r\n" + Dashes + "\r\n";
    struct TCase
    {
        const char *What;
        QByteArray List;
        QString Want;
    };
    // Text before the first recognised heading is dropped, even lines that look like entries, and
    // the output has CR LF whatever the input had. The unreleased block gets a new heading, but
    // only if it holds "- " lines: "Fixes" alone makes it disappear. In lower case its heading is
    // not recognised, so "- x" goes with the preamble.
    const TCase Cases[] = {
        {"unreleased entries first, CR LF lines",
         "Title\r\n=====\r\nHow to read this.\r\n- not an entry of a version\r\n\r\nNot released yet\r\n----------------\r\n"
         "- First change\r\n- Second change\r\n\r\n2.1.0\r\n-----\r\n- Released change\r\n",
         Unreleased + "- First change\r\n- Second change\r\n\r\n2.1.0\r\n-----\r\n- Released change\r\n"},
        {"unreleased without entries",
         "Preamble\n\nNot released yet (next)\n----------------\nFixes\n\n   \n1.0.1\n-----\n- One\n\n1.0.0\n-----\n- Two",
         "1.0.1\r\n-----\r\n- One\r\n\r\n1.0.0\r\n-----\r\n- Two\r\n"},
        {"long preamble, released only",
         QByteArray("Preamble line\n").repeated(200) + "- looks like an entry\n0.9\n---\nText\n",
         "0.9\r\n---\r\nText\r\n"},
        {"letter case counts", "not released yet\n- x\n3.0\n---\n- y\n", "3.0\r\n---\r\n- y\r\n"},
        {"no version at all", "Only a preamble\n- an entry\n", ""},
    };
    for (const TCase &C : Cases)
        EXPECT_EQ(ChangesTextOf(&C.List).toStdString(), C.Want.toStdString()) << C.What;
    // No list at all gives this note, while a list without any version gives an empty text.
    EXPECT_EQ(ChangesTextOf(nullptr), "(The list of changes is not included in this build.)\r\n");
}

TEST(UTechInfoText, ProgramCarriesItsChangeList)
{
    const QString Changes = ChangesText();
    EXPECT_FALSE(Changes.startsWith("(The list of changes is not included")) << Changes.toStdString();
    // Ties the test to the compiled-in list: its first block must be version 0.1.0, so an
    // unreleased entry or a newer version on top needs a change here.
    EXPECT_TRUE(Changes.startsWith("0.1.0\r\n-----\r\n")) << Changes.toStdString();
}
