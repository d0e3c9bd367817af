// The main window's conversation tabs and message view, offscreen around a real station: one tab
// per conversation, the closing rules of the tab row, a renamed group's tab, the glow and the
// late arrow, the text size limits, the pinned-only view with a pending resend offer, and what
// opening a conversation resets.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "ui/UEmptyListHint.h"
#include "ui/UModernUIControls.h"
#include "chat/UDataStore.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/WaitFor.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>
#include <QUuid>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace {
const QString ConvTabsBert = "{B0B0B0B0-0000-4000-8000-0000000000B2}";
const QString ConvTabsCarl = "{CA71CA71-0000-4000-8000-0000000000C3}";
const QString Dora = "{D0D0D0D0-0000-4000-8000-0000000000D4}";

// The window with no groups and its glow timer stopped, so that only the test moves the phase.
std::unique_ptr<TForm1> ConvTabsMakeWindow()
{
    auto Form = MakeMainWindow();
    Form->DeleteAllGroups();
    NamedChild<QTimer>(*Form, "FGlowTimer")->stop();
    return Form;
}

QStringList TabKeys(const TForm1 &AForm)
{
    QStringList Keys;
    for (const auto &Tab : AForm.OpenTabs())
        Keys << Tab.ConvKey;
    return Keys;
}

QStringList StripTitles(const TForm1 &AForm)
{
    QStringList Titles;
    for (int I = 0; I < NamedChild<TUiTabStrip>(AForm, "FTabStrip")->TabCount(); ++I)
        Titles << NamedChild<TUiTabStrip>(AForm, "FTabStrip")->Tab(I).Title;
    return Titles;
}

QStringList ShownIds(TForm1 &AForm)
{
    QStringList Ids;
    for (const TChatMessageRow &Row : AForm.MessageList()->Rows())
        Ids << Row.MsgId;
    return Ids;
}

QString NewId()
{
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

double GlowAt(double APhase)
{
    return (std::sin(APhase) + 1) / 2 * 0.6 + 0.25;
}
}  // namespace

TEST(ConvTabsWindow, OneTabPerConversationAndTheFirstTabStays)
{
    auto Form = ConvTabsMakeWindow();
    EXPECT_TRUE(Form->OpenTabs().isEmpty());  // a run starts without tabs
    Form->btnEveryoneClick();
    Form->OpenPeerChat(ConvTabsBert);
    Form->OpenPeerChat(ConvTabsBert);
    Form->OpenConversation(EveryoneKey);
    EXPECT_EQ(TabKeys(*Form), QStringList({EveryoneKey, ConvTabsBert}));
    EXPECT_EQ(StripTitles(*Form), QStringList({"Everyone", TConversationCore::StationLabel(ConvTabsBert)}));
    EXPECT_EQ(NamedChild<QLabel>(*Form, "lblConv")->text(), "Everyone (all online peers)");
    ASSERT_EQ(NamedChild<TUiTabStrip>(*Form, "FTabStrip")->TabCount(), 2);
    EXPECT_FALSE(NamedChild<TUiTabStrip>(*Form, "FTabStrip")->Tab(0).Closable);
    EXPECT_TRUE(NamedChild<TUiTabStrip>(*Form, "FTabStrip")->Tab(1).Closable);
    EXPECT_EQ(NamedChild<TUiTabStrip>(*Form, "FTabStrip")->ActiveIndex(), 0);

    // Picking the station's tab opens its chat; the first tab cannot be closed.
    Form->TabStripTabClick(1);
    EXPECT_EQ(Form->OpenConv().Kind, ckPeer);
    EXPECT_EQ(Form->OpenConv().Key, ConvTabsBert);
    EXPECT_EQ(NamedChild<QLabel>(*Form, "lblConv")->text(), "Chat with: " + TConversationCore::StationLabel(ConvTabsBert));
    EXPECT_TRUE(Form->IsPeerChatOpen(ConvTabsBert));
    Form->TabStripTabClose(0);
    Form->CloseConvTab(0);
    EXPECT_EQ(TabKeys(*Form), QStringList({EveryoneKey, ConvTabsBert}));

    // Closing the open second tab opens the first.
    Form->CloseConvTab(1);
    EXPECT_EQ(TabKeys(*Form), QStringList({EveryoneKey}));
    EXPECT_EQ(Form->OpenConv().Key, EveryoneKey);
    EXPECT_EQ(NamedChild<TUiTabStrip>(*Form, "FTabStrip")->ActiveIndex(), 0);
    Form->close();
}

TEST(ConvTabsWindow, ClosingATabOpensItsNeighbourOnlyWhenItWasOpen)
{
    auto Form = ConvTabsMakeWindow();
    Form->btnEveryoneClick();
    Form->OpenPeerChat(ConvTabsBert);
    Form->OpenPeerChat(ConvTabsCarl);

    // A tab that is not the open conversation goes alone.
    Form->TabStripTabClose(1);
    EXPECT_EQ(TabKeys(*Form), QStringList({EveryoneKey, ConvTabsCarl}));
    EXPECT_EQ(Form->OpenConv().Key, ConvTabsCarl);
    EXPECT_EQ(Form->SelectedTab(), 1);
    EXPECT_EQ(NamedChild<TUiTabStrip>(*Form, "FTabStrip")->ActiveIndex(), 1);

    // With a local tab left of the open conversation, the first tab opens.
    Form->CloseConvTab(1);
    ASSERT_EQ(Form->OpenConv().Key, EveryoneKey);
    Form->miSettingsClick();
    QTest::qWait(20);
    ASSERT_TRUE(Form->ShowView(QString()));
    Form->OpenPeerChat(ConvTabsCarl);
    ASSERT_EQ(TabKeys(*Form), QStringList({EveryoneKey, "local:settings", ConvTabsCarl}));
    EXPECT_EQ(NamedChild<TUiTabStrip>(*Form, "FTabStrip")->ActiveIndex(), 2);
    Form->CloseConvTab(2);
    EXPECT_EQ(Form->OpenConv().Key, EveryoneKey);
    EXPECT_EQ(TabKeys(*Form), QStringList({EveryoneKey, "local:settings"}));

    // A local tab in front is the selected one; its tab closes the view.
    Form->TabStripTabClick(1);
    EXPECT_EQ(Form->ViewKey(), "local:settings");
    EXPECT_EQ(NamedChild<TUiTabStrip>(*Form, "FTabStrip")->ActiveIndex(), 1);
    Form->TabStripTabClose(1);
    QTest::qWait(20);
    EXPECT_EQ(Form->ViewKey(), QString());
    EXPECT_EQ(TabKeys(*Form), QStringList({EveryoneKey}));
    Form->close();
}

// After a restart no chat is open; a tab that comes then (Emil is back and missed a message)
// shows its chat beside it, not "No chat open", and the operator's typing stays where it was.
// Behind a local tab the chat waits until that tab is closed; one whose newest message nobody has
// seen waits for the operator.
TEST(ConvTabsWindow, ATabThatComesWhileNoChatIsOpenShowsItsChat)
{
    const QString Emil = "{E0E0E0E0-0000-4000-8000-0000000000E5}";  // this test's own station
    const QString Missed = NewId();
    {
        auto Before = ConvTabsMakeWindow();
        Before->Core().Store()->AddMessage(Emil, Missed, QString(), "Me", QString(), mdOutgoing, mkText, "missed", {},
                                           {}, {}, {});
        Before->close();
    }
    auto Form = ConvTabsMakeWindow();  // the restart, on the same data
    const TEmptyListHint *NoChat = NamedChild<TEmptyListHint>(*Form, "FNoChatHint");
    ASSERT_TRUE(Form->OpenTabs().isEmpty());
    ASSERT_FALSE(NoChat->isHidden());
    auto *Search = NamedChild<QLineEdit>(*Form, "FSearchEdit");
    Form->activateWindow();
    Search->setFocus();
    ASSERT_TRUE(WaitFor([Search] { return Search->hasFocus(); }));

    TConversationCore *Conv = Form->Core().Conversations();
    Conv->OfferResend(Emil, "Emil", false);
    ASSERT_TRUE(WaitFor([&Form, &Emil] { return Form->OpenConv().Key == Emil; }));
    EXPECT_EQ(TabKeys(*Form), QStringList({Emil}));
    EXPECT_EQ(NamedChild<TUiTabStrip>(*Form, "FTabStrip")->ActiveIndex(), 0);
    EXPECT_TRUE(NoChat->isHidden());
    EXPECT_EQ(NamedChild<TUiConvHeader>(*Form, "FHeader")->Title(), TConversationCore::StationLabel(Emil));
    EXPECT_EQ(ShownIds(*Form), QStringList({Missed, Conv->MakeResendPromptRow(Emil).MsgId}));
    EXPECT_TRUE(Search->hasFocus());

    Form->close();
    Form.reset();

    // A local tab in front keeps the front; closing it shows the waiting chat, not an empty one.
    Form = ConvTabsMakeWindow();
    Conv = Form->Core().Conversations();
    Form->miSettingsClick();
    ASSERT_TRUE(WaitFor([&Form] { return Form->ViewKey() == "local:settings"; }));
    Conv->ConversationChanged("group:Dawn", "# Dawn");
    QTest::qWait(50);
    EXPECT_EQ(Form->ViewKey(), "local:settings");
    EXPECT_TRUE(Form->OpenConv().Key.isEmpty());
    Form->CloseLocalTab("local:settings");
    ASSERT_TRUE(WaitFor([&Form] { return Form->OpenConv().Key == "group:Dawn"; }));
    EXPECT_EQ(Form->ViewKey(), QString());
    EXPECT_TRUE(NamedChild<TEmptyListHint>(*Form, "FNoChatHint")->isHidden());
    Form->close();
    Form.reset();

    // A group's message nobody has seen brings its tab, which waits: showing it by itself would
    // tell the group that the message was read.
    Form = ConvTabsMakeWindow();
    Conv = Form->Core().Conversations();
    Form->Core().Store()->AddMessage("group:Dawn", NewId(), Emil, "Emil", "Dawn", mdIncoming, mkText, "unseen", {}, {},
                                     {}, {});
    Conv->ConversationChanged("group:Dawn", "# Dawn");
    QTest::qWait(50);
    EXPECT_EQ(TabKeys(*Form), QStringList({"group:Dawn"}));
    EXPECT_TRUE(Form->OpenConv().Key.isEmpty());
    EXPECT_FALSE(NamedChild<TEmptyListHint>(*Form, "FNoChatHint")->isHidden());
    QList<TChatMessageRow> Rows;
    Form->Core().Store()->GetHistoryRows("group:Dawn", Rows);
    EXPECT_TRUE(Conv->ReadReceiptDue("group:Dawn", Rows)) << "a read mark went for it";
    Form->close();
}

TEST(ConvTabsWindow, ARenamedGroupKeepsItsTabsPlaceAndShowsItsMemberCount)
{
    auto Form = ConvTabsMakeWindow();
    TConversationCore *Conv = Form->Core().Conversations();
    ASSERT_TRUE(Conv->NewGroup("Ops").Done());
    Form->btnEveryoneClick();
    Form->OpenGroupChat("Ops");
    Form->OpenPeerChat(ConvTabsBert);
    EXPECT_EQ(StripTitles(*Form).at(1), "# Ops (1)");

    ASSERT_TRUE(Conv->RenameGroup("Ops", "Watch").Done());
    EXPECT_EQ(TabKeys(*Form), QStringList({EveryoneKey, "group:Watch", ConvTabsBert}));
    EXPECT_EQ(StripTitles(*Form).at(1), "# Watch (1)");
    EXPECT_EQ(Form->OpenConv().Key, ConvTabsBert);

    // The open group follows its new name.
    Form->TabStripTabClick(1);
    ASSERT_EQ(Form->OpenConv().Key, "group:Watch");
    ASSERT_TRUE(Conv->RenameGroup("Watch", "Guard").Done());
    EXPECT_EQ(Form->OpenConv().Key, "group:Guard");
    EXPECT_EQ(Form->OpenConv().GroupName, "Guard");
    EXPECT_EQ(NamedChild<QLabel>(*Form, "lblConv")->text(), "Group: Guard");
    EXPECT_EQ(TabKeys(*Form), QStringList({EveryoneKey, "group:Guard", ConvTabsBert}));
    EXPECT_EQ(NamedChild<TUiTabStrip>(*Form, "FTabStrip")->ActiveIndex(), 1);

    // Deleted while open: the Everyone room opens and the group's tab goes.
    ASSERT_TRUE(Conv->DeleteGroup("Guard").Done());
    EXPECT_EQ(Form->OpenConv().Key, EveryoneKey);
    EXPECT_EQ(TabKeys(*Form), QStringList({EveryoneKey, ConvTabsBert}));
    Form->close();
}

TEST(ConvTabsWindow, WaitingTabsPulseAndALateTabCarriesTheArrow)
{
    auto Form = ConvTabsMakeWindow();
    TConversationCore *Conv = Form->Core().Conversations();
    auto Tick = std::make_shared<quint64>(1000000);
    Conv->SetTickSource([Tick] { return *Tick; });
    Form->btnEveryoneClick();
    // A message in a group that is not open: its tab opens, unread.
    Conv->ConversationChanged("group:Night", "# Night");
    ASSERT_EQ(TabKeys(*Form), QStringList({EveryoneKey, "group:Night"}));
    EXPECT_EQ(Form->UnreadCount("group:Night"), 1);

    const auto Glows = [&Form] {
        const TUiTabStrip *Strip = NamedChild<TUiTabStrip>(*Form, "FTabStrip");
        return std::make_pair(Strip->Tab(0).Glow, Strip->Tab(1).Glow);
    };
    ASSERT_EQ(Form->GlowPhase(), 0);
    Form->GlowTick();
    EXPECT_DOUBLE_EQ(Form->GlowPhase(), 0.22);
    EXPECT_EQ(Glows().first, 0);  // the open tab
    EXPECT_DOUBLE_EQ(Glows().second, GlowAt(0.22));
    for (int I = 1; I < 29; ++I)
        Form->GlowTick();
    EXPECT_NEAR(Form->GlowPhase(), 29 * 0.22 - 2 * std::numbers::pi, 1e-9);  // wrapped once
    EXPECT_DOUBLE_EQ(Glows().second, GlowAt(Form->GlowPhase()));

    // The selected tab never glows for being unread; a late mark shows even there, with the arrow.
    Form->MarkUnread(EveryoneKey);
    Form->SyncTabStrip();
    EXPECT_EQ(Glows().first, 0);
    Form->ClearUnread(EveryoneKey);
    Conv->MarkLateMessage(EveryoneKey, NewId(), "Bert");
    EXPECT_EQ(NamedChild<TUiTabStrip>(*Form, "FTabStrip")->Tab(0).Title, QString::fromUtf8("\u2191 Everyone"));
    EXPECT_GE(Glows().first, 0.25);
    EXPECT_LE(Glows().first, 0.85);

    // Nothing waits any more: the phase goes back to 0 once and every glow with it.
    Form->TabStripTabClick(1);
    EXPECT_EQ(Form->UnreadCount("group:Night"), 0);
    *Tick += 10000;
    Conv->LateMarkTick();
    EXPECT_EQ(NamedChild<TUiTabStrip>(*Form, "FTabStrip")->Tab(0).Title, "Everyone");
    Form->GlowTick();
    EXPECT_EQ(Form->GlowPhase(), 0);
    EXPECT_EQ(Glows(), std::make_pair(0.0, 0.0));
    Form->close();
}

TEST(ConvTabsWindow, TextSizeStopsAt7And24)
{
    auto Form = ConvTabsMakeWindow();
    Form->btnEveryoneClick();
    while (Form->MessageFontSize() > 8)
        NamedChild<TUiIconButton>(*Form, "FHdrFontMinus")->OnClick(NamedChild<TUiIconButton>(*Form, "FHdrFontMinus"));
    ASSERT_EQ(Form->MessageFontSize(), 8);
    for (int I = 0; I < 3; ++I)
        NamedChild<TUiIconButton>(*Form, "FHdrFontMinus")->OnClick(NamedChild<TUiIconButton>(*Form, "FHdrFontMinus"));
    EXPECT_EQ(Form->MessageFontSize(), 7);
    EXPECT_EQ(Form->MessageList()->Context().FontSize, 7);
    while (Form->MessageFontSize() < 23)
        NamedChild<TUiIconButton>(*Form, "FHdrFontPlus")->OnClick(NamedChild<TUiIconButton>(*Form, "FHdrFontPlus"));
    ASSERT_EQ(Form->MessageFontSize(), 23);
    for (int I = 0; I < 3; ++I)
        NamedChild<TUiIconButton>(*Form, "FHdrFontPlus")->OnClick(NamedChild<TUiIconButton>(*Form, "FHdrFontPlus"));
    EXPECT_EQ(Form->MessageFontSize(), 24);
    EXPECT_EQ(Form->MessageList()->Context().FontSize, 24);
    Form->close();
}

TEST(ConvTabsWindow, PinnedOnlyShowsPinnedUndeletedRowsWithoutTheResendOffer)
{
    auto Form = ConvTabsMakeWindow();
    TChatDataStore *Store = Form->Core().Store();
    TConversationCore *Conv = Form->Core().Conversations();
    const QString Pinned = NewId(), PinnedGone = NewId(), Plain = NewId();
    Store->AddMessage(Dora, Pinned, Dora, "Dora", QString(), mdIncoming, mkText, "keep", {}, {}, {}, {});
    Store->AddMessage(Dora, PinnedGone, Dora, "Dora", QString(), mdIncoming, mkText, "gone", {}, {}, {}, {});
    Store->AddMessage(Dora, Plain, QString(), "Me", QString(), mdOutgoing, mkText, "missed", {}, {}, {}, {});
    Store->SetPinned(Dora, Pinned, true);
    Store->SetPinned(Dora, PinnedGone, true);
    Store->MarkMessageDeleted(Dora, PinnedGone);

    Form->OpenPeerChat(Dora);
    EXPECT_EQ(ShownIds(*Form), QStringList({Pinned, PinnedGone, Plain}));
    EXPECT_EQ(Form->LoadedRows().size(), 3);
    // Dora is back and missed the outgoing row: the offer is the last row of the open chat.
    Conv->OfferResend(Dora, "Dora", false);
    const QString Offer = Conv->MakeResendPromptRow(Dora).MsgId;
    EXPECT_EQ(ShownIds(*Form), QStringList({Pinned, PinnedGone, Plain, Offer}));

    NamedChild<TUiIconButton>(*Form, "FHdrPinned")->OnClick(NamedChild<TUiIconButton>(*Form, "FHdrPinned"));
    EXPECT_TRUE(Form->PinnedOnly());
    EXPECT_TRUE(NamedChild<TUiIconButton>(*Form, "FHdrPinned")->Checked());
    EXPECT_EQ(ShownIds(*Form), QStringList({Pinned}));
    EXPECT_EQ(Form->LoadedRows().size(), 3);  // only the view changed
    Form->btnPinnedToggleClick();
    EXPECT_EQ(ShownIds(*Form).size(), 4);

    // A chat without pinned rows shows an empty pinned-only view.
    Form->OpenPeerChat(ConvTabsCarl);
    Form->btnPinnedToggleClick();
    EXPECT_TRUE(Form->MessageList()->Rows().isEmpty());
    Form->close();
}

TEST(ConvTabsWindow, OpeningLeavesThePinnedViewReplyAndEdit)
{
    auto Form = ConvTabsMakeWindow();
    TChatDataStore *Store = Form->Core().Store();
    Store->ClearConversation(ConvTabsBert);
    Store->AddMessage(ConvTabsBert, NewId(), QString(), "Me", QString(), mdOutgoing, mkText, "earlier", {}, {}, {}, {});
    // A reply, then an edit, begun through the message menu of Bert's row.
    const auto Begin = [&](void (TForm1::*AAction)()) {
        Form->OpenPeerChat(ConvTabsBert);
        ASSERT_EQ(Form->MessageList()->count(), 1);
        Form->PopupMessageMenu(0, QPoint(1, 1));
        NamedChild<QMenu>(*Form, "pmMessage")->hide();
        (Form.get()->*AAction)();
    };
    Begin(&TForm1::miMsgReplyClick);
    ASSERT_FALSE(Form->ReplyToMsgId().isEmpty());
    ASSERT_EQ(Form->ReplyToPreview(), "earlier");
    Form->btnPinnedToggleClick();
    ASSERT_TRUE(NamedChild<QWidget>(*Form, "pnlReplyBar")->isVisible());
    Form->btnEveryoneClick();
    EXPECT_FALSE(Form->PinnedOnly());
    EXPECT_FALSE(NamedChild<TUiIconButton>(*Form, "FHdrPinned")->Checked());
    EXPECT_TRUE(Form->ReplyToMsgId().isEmpty());
    EXPECT_TRUE(Form->ReplyToPreview().isEmpty());
    EXPECT_FALSE(NamedChild<QWidget>(*Form, "pnlReplyBar")->isVisible());
    EXPECT_TRUE(NamedChild<QPlainTextEdit>(*Form, "edtMessage")->isEnabled());
    EXPECT_EQ(Form->MessageList()->ConvKey(), EveryoneKey);
    Begin(&TForm1::miMsgEditClick);
    ASSERT_FALSE(Form->EditingMsgId().isEmpty());
    Form->btnEveryoneClick();
    EXPECT_TRUE(Form->EditingMsgId().isEmpty());
    EXPECT_FALSE(NamedChild<QWidget>(*Form, "pnlReplyBar")->isVisible());
    Store->ClearConversation(ConvTabsBert);

    // A local tab key handed to a station opener shows its tab and leaves the chat as it was.
    Form->OpenPeerChat("local:settings");
    QTest::qWait(20);
    EXPECT_EQ(Form->ViewKey(), "local:settings");
    EXPECT_EQ(Form->OpenConv().Key, EveryoneKey);
    Form->close();
}
