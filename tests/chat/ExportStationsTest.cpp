// The Word export of a received conversation between real stations (kelvor-station processes in
// lab hosts): a text with control characters, "&" and "<" arrives and exports as a document
// that opens as a zip and parses, the control characters dropped; a deleted message is left out;
// a file that cannot be written is refused with its reason.

#include "tests/support/ConversationStationsFixture.h"
#include "tests/chat/DocxReader.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StationsFixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString ExportRoom = "broadcast:all";

QString ExportGuid(int N)
{
    return QString("{C0C0A000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

}  // namespace

TEST_F(ConversationStations, AReceivedChatExportsAsAReadableDocument)
{
    NEW_LAB_OR_SKIP(2);
    const auto Stations = StartNamedStations({"anna", "bert"}, {ExportGuid(71), ExportGuid(72)});
    ASSERT_EQ(Stations.size(), 2u);
    TStationProcess &Anna = *Stations[0], &Bert = *Stations[1];

    // Control characters travel raw in the command line; "\s" is a blank.
    const QString Text = QString("bell") + QChar(7) + "\\sescape" + QChar(0x1B) + "[1m\\s&\\s<b>\\s" + QChar(0xFFFF) + "end";
    QJsonObject Sent;
    int FromB = Bert.EventCount();
    ASSERT_TRUE(Run(Anna, "send " + ExportRoom + " " + Text, "sendText", &Sent));
    ASSERT_TRUE(Arrived(Bert, "chat", Sent.value("msgId").toString(), FromB));
    FromB = Bert.EventCount();
    ASSERT_TRUE(Run(Anna, "send " + ExportRoom + " withdrawn\\swords", "sendText", &Sent));
    const QString Withdrawn = Sent.value("msgId").toString();
    ASSERT_TRUE(Arrived(Bert, "chat", Withdrawn, FromB));
    FromB = Bert.EventCount();
    ASSERT_TRUE(Run(Anna, "delete-msg " + ExportRoom + " " + Withdrawn, "msgAction"));
    ASSERT_TRUE(Arrived(Bert, "delete", Withdrawn, FromB));

    QTemporaryDir Dir;
    const QString Path = Dir.filePath("room.docx");
    QJsonObject Reply;
    ASSERT_TRUE(Run(Bert, "export " + ExportRoom + " " + Path, "exported", &Reply));
    EXPECT_TRUE(Reply.value("ok").toBool()) << Reply.value("error").toString().toStdString();
    EXPECT_EQ(Reply.value("error").toString(), "");

    QList<TZipEntry> Entries;
    ASSERT_TRUE(ReadZip(Path, Entries));
    ASSERT_EQ(Entries.size(), 3);
    for (const TZipEntry &Entry : Entries)
        EXPECT_EQ(XmlError(Entry.Data), QString()) << Entry.Name.toStdString();
    const QStringList Texts = DocumentTexts(Entries[2].Data);
    ASSERT_EQ(Texts.size(), 2) << Texts.join(" | ").toStdString();
    EXPECT_EQ(Texts[0], ExportRoom);
    EXPECT_TRUE(Texts[1].endsWith("] Anna: bell escape[1m & <b> end")) << Texts[1].toStdString();

    // Refused where it cannot write.
    ASSERT_TRUE(Run(Bert, "export " + ExportRoom + " " + Dir.filePath("missing/room.docx"), "exported", &Reply));
    EXPECT_FALSE(Reply.value("ok").toBool());
    EXPECT_TRUE(Reply.value("error").toString().contains("missing/room.docx"));
}
