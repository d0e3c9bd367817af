// The main window's chat list, offscreen around a real station: the order of its rows and which
// rows it holds, previews from the store and from loaded rows, unread counts, the search box's
// filter and keys, and opening a row's conversation with the mouse.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "ui/UModernUIDraw.h"
#include "chat/UConversationCore.h"
#include "chat/UDataStore.h"
#include "tests/support/MainWindowKit.h"
#include "tests/net/ChatEngineTest.h"

#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QUuid>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {
// Stations of this test only: the test program's windows share one database.
const QString Kilo = "{C4A71157-0000-4000-8000-0000000000A1}";
const QString Lima = "{C4A71157-0000-4000-8000-0000000000A2}";
const QString Mike = "{C4A71157-0000-4000-8000-0000000000A3}";

std::unique_ptr<TForm1> ChatListMakeWindow()
{
    auto Form = MakeMainWindow();
    Form->DeleteAllGroups();
    Form->Core().Store()->ClearConversation(SpeechToTextKey);
    Form->DropPreview(SpeechToTextKey);
    Form->RebuildChatList(true);
    return Form;
}

void Arrive(TForm1 &AForm, const QString &AGuid, const QString &AName, int ALatency = -1)
{
    TPeerInfo Peer;
    Peer.Guid = AGuid;
    Peer.Name = AName;
    Peer.IP = "10.0.0.9";
    Peer.LatencyMs = ALatency;
    TChatEngineTest::PutPeer(*AForm.Core().Engine(), Peer);
    AForm.Core().Conversations()->RefreshPeerList();
}

void Leave(TForm1 &AForm, const QString &AGuid)
{
    TChatEngineTest::RemovePeer(*AForm.Core().Engine(), AGuid);
    AForm.Core().Conversations()->RefreshPeerList();
}

QStringList RowKeys(const TForm1 &AForm)
{
    QStringList Keys;
    for (const TChatRowInfo &Row : AForm.ChatRows())
        Keys << Row.Key;
    return Keys;
}

QStringList ItemTexts(const QListWidget *AList)
{
    QStringList Texts;
    for (int I = 0; I < AList->count(); ++I)
        Texts << AList->item(I)->text();
    return Texts;
}

QString ChatListNewId()
{
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

void Click(QListWidget *AList, int ARow, Qt::MouseButton AButton)
{
    const QPoint At = AList->visualItemRect(AList->item(ARow)).center();
    QTest::mouseClick(AList->viewport(), AButton, Qt::NoModifier, At);
}
}  // namespace

TEST(ChatListWindow, RowsInOrderRoomsReadOnlyChatGroupsStations)
{
    auto Form = ChatListMakeWindow();
    // No group, no station online, no Speech to text post: the Everyone row alone.
    EXPECT_EQ(RowKeys(*Form), QStringList({EveryoneKey}));
    EXPECT_EQ(ItemTexts(Form->ChatList()), QStringList({"Everyone"}));

    TConversationCore *Conv = Form->Core().Conversations();
    ASSERT_TRUE(Conv->NewGroup("Zulu").Done());
    ASSERT_TRUE(Conv->NewGroup("Alpha").Done());
    Arrive(*Form, Lima, "lima", 12);
    Arrive(*Form, Kilo, "Kilo");
    // The Speech to text chat shows once its first post is stored.
    Form->Core().Store()->AddMessage(SpeechToTextKey, ChatListNewId(), QString(), "Sonvaro", QString(), mdIncoming, mkText,
                                     "first post", {}, {}, {}, {});
    Form->DropPreview(SpeechToTextKey);
    Form->RebuildChatList(false);
    EXPECT_EQ(RowKeys(*Form),
              QStringList({EveryoneKey, SpeechToTextKey, "group:" + Conv->Groups().value(0),
                           "group:" + Conv->Groups().value(1), Kilo, Lima}));
    EXPECT_EQ(Conv->Groups().size(), 2);
    EXPECT_EQ(Form->ChatList()->count(), 6);
    EXPECT_EQ(Form->ChatList()->visualItemRect(Form->ChatList()->item(0)).height(), 62);

    // A station that goes offline loses its row; its tab stays.
    Form->OpenPeerChat(Lima);
    Leave(*Form, Lima);
    Form->RebuildChatList(false);
    EXPECT_FALSE(RowKeys(*Form).contains(Lima));
    EXPECT_GE(Form->OpenConvIndex(Lima), 0);

    // Without posts the Speech to text row stays while its tab is open.
    Form->Core().Store()->ClearConversation(SpeechToTextKey);
    Form->DropPreview(SpeechToTextKey);
    Form->OpenLinkChat();
    Form->RebuildChatList(false);
    EXPECT_TRUE(RowKeys(*Form).contains(SpeechToTextKey));
    Form->CloseConvTab(Form->OpenConvIndex(SpeechToTextKey));
    Form->RebuildChatList(false);
    EXPECT_FALSE(RowKeys(*Form).contains(SpeechToTextKey));
    Leave(*Form, Kilo);
    Form->DeleteAllGroups();
    Form->close();
}

TEST(ChatListWindow, PreviewsComeFromTheStoreAndFromLoadedRows)
{
    auto Form = ChatListMakeWindow();
    TChatDataStore *Store = Form->Core().Store();
    Store->ClearConversation(Mike);
    Form->DropPreview(Mike);
    EXPECT_FALSE(Form->GetPreview(Mike).Has);  // cached as having no messages

    const QString Long = QString(150, 'a') + "\r\n" + QString(148, 'b');
    const QString First = ChatListNewId();
    Store->AddMessage(Mike, First, Mike, "Mike", QString(), mdIncoming, mkText, Long, {}, {}, {}, {});
    EXPECT_FALSE(Form->GetPreview(Mike).Has);  // until dropped, the cache answers
    Form->Core().Conversations()->OnPreviewDropped(Mike);  // the core's event drops it
    TChatPreview Preview = Form->GetPreview(Mike);
    ASSERT_TRUE(Preview.Has);
    EXPECT_EQ(Preview.Text, QString(150, 'a') + " " + QString(9, 'b'));
    EXPECT_EQ(Preview.Sender, "Mike");
    EXPECT_FALSE(Preview.Outgoing);

    // Files: a photo by its extension, a position card by its name, anything else a file.
    Store->AddMessage(Mike, ChatListNewId(), QString(), "Me", QString(), mdOutgoing, mkFile, QString(), "Bridge.JPEG",
                      QString(), {}, {});
    Form->DropPreview(Mike);
    Preview = Form->GetPreview(Mike);
    EXPECT_EQ(Preview.Text, "Photo: Bridge.JPEG");
    EXPECT_TRUE(Preview.Outgoing);
    const QString Card = ChatListNewId();
    Store->AddMessage(Mike, Card, Mike, "Mike", QString(), mdIncoming, mkFile, QString(),
                      "position_52.1_4.3_20261215_101500.png", QString(), {}, {});
    Form->DropPreview(Mike);
    EXPECT_EQ(Form->GetPreview(Mike).Text, "Position report");
    Store->AddMessage(Mike, ChatListNewId(), Mike, "Mike", QString(), mdIncoming, mkFile, QString(), "orders.docx", QString(),
                      {}, {});
    Form->DropPreview(Mike);
    EXPECT_EQ(Form->GetPreview(Mike).Text, "File: orders.docx");
    const QString Last = ChatListNewId();
    Store->AddMessage(Mike, Last, Mike, "Mike", QString(), mdIncoming, mkText, "gone soon", {}, {}, {}, {});
    Store->MarkMessageDeleted(Mike, Last);
    Form->DropPreview(Mike);
    EXPECT_EQ(Form->GetPreview(Mike).Text, "(message deleted)");

    // Loading the conversation takes its newest text or file row: a notice row of another kind
    // behind it is passed over.
    Store->AddMessage(Mike, ChatListNewId(), Mike, "Mike", QString(), mdIncoming, mkText, "newest", {}, {}, {}, {});
    Form->OpenPeerChat(Mike);
    EXPECT_EQ(Form->CachedPreviews().value(Mike).Text, "newest");
    QList<TChatMessageRow> Rows = Form->LoadedRows();
    TChatMessageRow Prompt;
    Prompt.Kind = mkKeyChange;
    Prompt.Body = "not a preview";
    Rows << Prompt;
    Form->UpdatePreviewFromRows(Mike, Rows);
    EXPECT_EQ(Form->CachedPreviews().value(Mike).Text, "newest");
    Form->UpdatePreviewFromRows(Mike, {Prompt});
    EXPECT_TRUE(Form->CachedPreviews().contains(Mike));
    EXPECT_FALSE(Form->CachedPreviews().value(Mike).Has);

    // A late message whose delay is known shows its send time; a system row has no sender.
    TChatMessageRow Late;
    Late.Ts = 46000.5;
    Late.SortMs = qint64(45999.25 * 86400000.0);
    Late.DelayMs = 7000;
    EXPECT_DOUBLE_EQ(Form->PreviewFromRow(Late).When, 45999.25);
    Late.DelayMs = 0;
    EXPECT_DOUBLE_EQ(Form->PreviewFromRow(Late).When, 46000.5);
    Late.PeerName = "Kelvor";
    EXPECT_EQ(Form->PreviewFromRow(Late).Sender, "");
    Late.PeerGuid = Mike;
    EXPECT_EQ(Form->PreviewFromRow(Late).Sender, "Kelvor");
    Store->ClearConversation(Mike);
    Form->close();
}

TEST(ChatListWindow, UnreadCountsUpTo99Plus)
{
    auto Form = ChatListMakeWindow();
    Arrive(*Form, Kilo, "Kilo");
    Form->ClearUnread(Kilo);
    EXPECT_EQ(Form->UnreadCount(Kilo), 0);
    for (int I = 0; I < 150; ++I)
        Form->MarkUnread(Kilo);
    EXPECT_EQ(Form->UnreadCount(Kilo), 150);
    EXPECT_EQ(CountBadgeText(Form->UnreadCount(Kilo)), "99+");
    // Opening the chat from its row clears the mark.
    Form->RebuildChatList(false);
    const int Row = int(RowKeys(*Form).indexOf(Kilo));
    ASSERT_GE(Row, 0);
    Click(Form->ChatList(), Row, Qt::LeftButton);
    EXPECT_EQ(Form->OpenConv().Key, Kilo);
    EXPECT_EQ(Form->UnreadCount(Kilo), 0);
    EXPECT_EQ(Form->ChatList()->currentRow(), Row);
    Leave(*Form, Kilo);
    Form->close();
}

TEST(ChatListWindow, SearchFiltersByTitleAndItsKeys)
{
    auto Form = ChatListMakeWindow();
    Arrive(*Form, Kilo, "Kilo");
    Arrive(*Form, Lima, "Lima");
    QLineEdit *Search = NamedChild<QLineEdit>(*Form, "FSearchEdit");

    Search->setText("every");
    EXPECT_EQ(RowKeys(*Form), QStringList({EveryoneKey}));
    Search->setText("  EVERY ");
    EXPECT_EQ(RowKeys(*Form), QStringList({EveryoneKey}));
    Search->setText("i");
    EXPECT_EQ(RowKeys(*Form), QStringList({Kilo, Lima}));

    // Down moves into the list on its first row; Enter there opens it.
    Search->setFocus();
    QTest::keyClick(Search, Qt::Key_Down);
    EXPECT_EQ(Form->ChatList()->currentRow(), 0);
    QTest::keyClick(Form->ChatList(), Qt::Key_Return);
    EXPECT_EQ(Form->OpenConv().Key, Kilo);

    // Nothing matches: an empty list, and Enter opens nothing.
    Form->btnEveryoneClick();
    Search->setText("nothing like it");
    EXPECT_TRUE(RowKeys(*Form).isEmpty());
    EXPECT_EQ(Form->ChatList()->count(), 0);
    QTest::keyClick(Search, Qt::Key_Return);
    EXPECT_EQ(Form->OpenConv().Key, EveryoneKey);

    // Enter opens the first row; Esc empties the box and every row is back.
    Search->setText("lima");
    QTest::keyClick(Search, Qt::Key_Enter);
    EXPECT_EQ(Form->OpenConv().Key, Lima);
    QTest::keyClick(Search, Qt::Key_Escape);
    EXPECT_EQ(Search->text(), "");
    EXPECT_EQ(RowKeys(*Form), QStringList({EveryoneKey, Kilo, Lima}));
    Leave(*Form, Kilo);
    Leave(*Form, Lima);
    Form->close();
}

TEST(ChatListWindow, GroupRowsOpenTheChatOrTheGroupMenuAndShowHints)
{
    auto Form = ChatListMakeWindow();
    TConversationCore *Conv = Form->Core().Conversations();
    ASSERT_TRUE(Conv->NewGroup("Ops").Done());
    Form->RebuildChatList(false);
    ASSERT_EQ(RowKeys(*Form), QStringList({EveryoneKey, "group:Ops"}));

    Click(Form->ChatList(), 1, Qt::RightButton);
    EXPECT_EQ(Form->ContextGroup(), "Ops");
    EXPECT_EQ(Form->SelectedGroup(), "Ops");
    NamedChild<QMenu>(*Form, "pmGroup")->close();

    Click(Form->ChatList(), 1, Qt::LeftButton);
    EXPECT_EQ(Form->OpenConv().Kind, ckGroup);
    EXPECT_EQ(Form->OpenConv().GroupName, "Ops");
    Click(Form->ChatList(), 0, Qt::LeftButton);
    EXPECT_EQ(Form->OpenConv().Key, EveryoneKey);

    // The hint follows the row under the mouse; the hover mark goes when the mouse leaves.
    QWidget *Viewport = Form->ChatList()->viewport();
    const QPoint OnGroup = Form->ChatList()->visualItemRect(Form->ChatList()->item(1)).center();
    QMouseEvent Move(QEvent::MouseMove, OnGroup, Viewport->mapToGlobal(OnGroup), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(Viewport, &Move);
    EXPECT_EQ(Form->HoveredChatRow(), 1);
    EXPECT_TRUE(Form->ChatList()->toolTip().endsWith("\r\nRight-click for the group's menu."))
        << Form->ChatList()->toolTip().toStdString();
    EXPECT_TRUE(Form->ChatList()->toolTip().startsWith("Members of \"Ops\""));
    QEvent LeaveEvent(QEvent::Leave);
    QApplication::sendEvent(Viewport, &LeaveEvent);
    EXPECT_EQ(Form->HoveredChatRow(), -1);
    Form->DeleteAllGroups();
    Form->close();
}

// Not a check: the list to look at (scripts/screenshots).
TEST(ChatListWindow, Screenshot)
{
    const QString Dir = qEnvironmentVariable("KELVOR_SCREENSHOT_DIR");
    ASSERT_FALSE(Dir.isEmpty()) << "no picture folder (scripts/screenshots)";
    auto Form = ChatListMakeWindow();
    TConversationCore *Conv = Form->Core().Conversations();
    ASSERT_TRUE(Conv->NewGroup("Logistics").Done());
    Arrive(*Form, Kilo, "Kilo", 14);
    Arrive(*Form, Lima, "Lima");
    TChatDataStore *Store = Form->Core().Store();
    Store->ClearConversation(Kilo);
    Store->AddMessage(Kilo, ChatListNewId(), Kilo, "Kilo", QString(), mdIncoming, mkText,
                      "Convoy is at the bridge, waiting for the all-clear from the north post.", {}, {}, {}, {});
    Store->AddMessage(EveryoneKey, ChatListNewId(), QString(), "Me", QString(), mdOutgoing, mkText, "Radio check, all stations",
                      {}, {}, {}, {});
    Form->DropPreview(Kilo);
    Form->DropPreview(EveryoneKey);
    for (int I = 0; I < 120; ++I)
        Form->MarkUnread(Kilo);
    Form->MarkUnread("group:Logistics");
    Form->btnEveryoneClick();
    Form->RebuildChatList(true);
    QTest::qWait(50);
    QDir().mkpath(Dir);
    Form->grab().save(Dir + "/chat-list.png");
    Form->ClearUnread(Kilo);
    Leave(*Form, Kilo);
    Leave(*Form, Lima);
    Form->DeleteAllGroups();
    Form->close();
}
