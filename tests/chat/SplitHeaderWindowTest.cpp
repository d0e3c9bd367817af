// The conversation header, the composer's grey text and split screen: the header and cue texts
// of every kind of chat (as plain texts and as the window shows them), the choice of the second
// chat, the change of roles on a click or an opening, the width share through resizes, and the
// core's closing of a split screen whose station left. Offscreen around a real station.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "ui/UEmptyListHint.h"
#include "ui/UModernUIControls.h"
#include "chat/UConvHeaderText.h"
#include "chat/UDataStore.h"
#include "chat/USplitPanes.h"
#include "tests/net/ChatEngineTest.h"
#include "tests/support/MainWindowKit.h"

#include <QLabel>
#include <QListWidget>
#include <QPaintEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QUuid>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {
// A station's id doubles as the key of its chat: after OpenPeerChat(Anna) the open chat's key is
// this same text, so the tests compare keys with these constants directly.
const QString Anna = "{A0A0A0A0-0000-4000-8000-0000000000A1}";
const QString SplitHeaderBert = "{B0B0B0B0-0000-4000-8000-0000000000B2}";
const QString SplitHeaderCarl = "{CA71CA71-0000-4000-8000-0000000000C3}";
const QString SplitHeaderXena = "{E0E0E0E0-0000-4000-8000-0000000000E5}";

// Clears the groups first, so that a test can create "Ops" or "Theirs" itself and count on the
// member numbers it then reads in the header.
std::unique_ptr<TForm1> SplitHeaderMakeWindow()
{
    auto Form = MakeMainWindow();
    Form->DeleteAllGroups();
    return Form;
}

// Braces and upper case give a new message id the same form as the station ids above.
QString SplitHeaderNewId()
{
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

// Keeps the order of the rows, so comparing the result with an expected list checks the order and
// number of messages as well as their ids.
QStringList ShownIds(const TMessageList *AList)
{
    QStringList Ids;
    for (const TChatMessageRow &Row : AList->Rows())
        Ids << Row.MsgId;
    return Ids;
}

// Speech to text is excepted from the prefix rule: its tab counts as a chat when this predicate is
// handed to the split functions, while a key such as "local:settings" does not.
bool IsLocal(const QString &AKey)
{
    return AKey.startsWith("local:") && AKey != SpeechToTextKey;
}

// Drags the splitter's handle by ADx pixels, as the mouse does.
void DragSplitter(QSplitter *ASplitter, int ADx)
{
    // QSplitter numbers a handle after the widget to its right, and handle 0 stays hidden; the one
    // between two panes is therefore handle 1.
    QWidget *Handle = ASplitter->handle(1);
    const QPoint From = Handle->rect().center();
    const QPoint To = From + QPoint(ADx, 0);
    const auto Send = [Handle](QEvent::Type AType, const QPoint &APos, Qt::MouseButtons AButtons) {
        // The global position is worked out at the moment of sending, from where the handle stands
        // then. That matters because the splitter may already have moved the handle between two
        // events. sendEvent returns after the event is handled, so nothing is left queued.
        QMouseEvent Event(AType, APos, Handle->mapToGlobal(APos), Qt::LeftButton, AButtons, Qt::NoModifier);
        QApplication::sendEvent(Handle, &Event);
    };
    Send(QEvent::MouseButtonPress, From, Qt::LeftButton);
    Send(QEvent::MouseMove, To, Qt::LeftButton);
    // The buttons argument is the state after the event: the left button causes the release, but
    // none is held any more.
    Send(QEvent::MouseButtonRelease, To, Qt::NoButton);
}
}  // namespace

// Feeds hand-made facts to the two plain text functions, without a window. Most facts are copies
// of another set with one or two fields changed, so a failing case points at the field that makes
// the difference.
TEST(ConvHeaderText, EveryKindOfChat)
{
    TPeerInfo Peer;
    Peer.Name = "Bert";
    Peer.Status = psBusy;
    Peer.LatencyMs = 12;
    Peer.IsAdmin = true;
    Peer.ColocationId = "c1";
    TPeerInfo Quiet = Peer;
    Quiet.LatencyMs = -1;
    Quiet.IsAdmin = false;
    Quiet.ColocationId.clear();
    struct TCase
    {
        const char *Name;
        TConvHeaderFacts Facts;
        QString Title, Subtitle, Cue;
        THeaderTint Tint;
        THeaderDot Dot;
    };
    // Starts from a chat that may be written to, so the read-only cases, the group outsider and
    // Speech to text, have to clear MayWrite themselves.
    const auto Facts = [](TConvKind AKind, const QString &AKey) {
        TConvHeaderFacts F;
        F.Kind = AKind;
        F.Key = AKey;
        F.MayWrite = true;
        return F;
    };
    TConvHeaderFacts Net = Facts(ckBroadcast, "network:n2");
    Net.RoomTitle = "Blue (network)";
    Net.NetName = "Blue";
    Net.OnlineCount = 2;
    TConvHeaderFacts Everyone = Facts(ckBroadcast, EveryoneKey);
    Everyone.OnlineCount = 5;
    TConvHeaderFacts Everywhere = Everyone;
    Everywhere.SeveralNetworks = true;
    TConvHeaderFacts Owner = Facts(ckGroup, "group:Ops");
    Owner.GroupName = "Ops";
    Owner.MemberCount = 3;
    Owner.GroupOwner = true;
    TConvHeaderFacts Member = Owner;
    Member.GroupOwner = false;
    Member.GroupMember = true;
    // Copied from Owner rather than Member, so GroupMember is not set here; with GroupOwner
    // cleared as well, this station has no role in the group. MemberCount 0 checks that zero is
    // written out as "0 member(s)".
    TConvHeaderFacts Outsider = Owner;
    Outsider.GroupOwner = false;
    Outsider.MemberCount = 0;
    Outsider.MayWrite = false;
    TConvHeaderFacts Online = Facts(ckPeer, SplitHeaderBert);
    Online.ConvTitle = "Bert";
    // This flag separates an online station from an offline one. Gone below has the same key and
    // title but leaves it unset, and gets "Not online" and the offline dot instead of a status
    // line.
    Online.PeerKnown = true;
    Online.Peer = Peer;
    Online.PeerSubtitle = "10.0.0.2";
    Online.PeerVersionMark = "v2.1";
    TConvHeaderFacts Plain = Online;
    Plain.Peer = Quiet;
    Plain.PeerVersionMark.clear();
    TConvHeaderFacts Gone = Facts(ckPeer, SplitHeaderBert);
    Gone.ConvTitle = "Bert";
    // The kind is ckNone, as when nothing is open, so the key alone must lead to the Speech to
    // text header, tint and cue.
    TConvHeaderFacts Link = Facts(ckNone, SpeechToTextKey);
    Link.MayWrite = false;

    // Station subtitles put two spaces on both sides of the dash, those of rooms and groups one.
    // The texts are compared exactly, so the spacing is part of what is checked.
    const TCase Cases[] = {
        {"nothing open", TConvHeaderFacts{}, "No conversation", "", "Type your message here", htNone, hdNone},
        {"network room", Net, "Blue (network)", "Network Blue - its online stations only - 2 online",
         "Message to network Blue", htRoom, hdNone},
        {"Everyone", Everyone, "Everyone", "All online stations - 5 online", "Message to everyone", htRoom, hdNone},
        {"Everyone, several networks", Everywhere, "Everyone",
         "All online stations, in all your networks - 5 online", "Message to everyone", htRoom, hdNone},
        {"group owner", Owner, "Ops", "Group - 3 member(s) - you are the owner", "Message to # Ops", htNone, hdNone},
        {"group member", Member, "Ops", "Group - 3 member(s) - you are a member", "Message to # Ops", htNone, hdNone},
        {"group outsider", Outsider, "Ops", "Group - 0 member(s) - you are not a member (view only)",
         "You are not a member of # Ops (view only)", htNone, hdNone},
        {"station online", Online, "Bert",
         "Busy  -  10.0.0.2  -  12 ms  -  v2.1  -  admin  -  sitting together", "Message to Bert", htNone,
         hdPresence},
        {"station, no latency yet", Plain, "Bert", "Busy  -  10.0.0.2", "Message to Bert", htNone, hdPresence},
        {"station offline", Gone, "Bert", "Not online", "Message to Bert", htNone, hdOffline},
        {"Speech to text", Link, "Speech to text",
         "From Sonvaro on this computer - right-click or drag a text to forward it", "Speech to text is read-only",
         htLinkChat, hdNone},
    };
    for (const TCase &Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TConvHeaderText Text = ConvHeaderText(Case.Facts);
        EXPECT_EQ(Text.Title, Case.Title);
        EXPECT_EQ(Text.Subtitle, Case.Subtitle);
        EXPECT_EQ(Text.Tint, Case.Tint);
        EXPECT_EQ(Text.Dot, Case.Dot);
        // The cue comes from a second function fed with the same facts, so a header and a cue that
        // disagree about a chat show up in the same case.
        EXPECT_EQ(ComposerCueText(Case.Facts), Case.Cue);
    }
    EXPECT_EQ(ConvHeaderText(Everyone).Glyph, QString(QChar(0xE774)));
    EXPECT_EQ(ConvHeaderText(Net).Glyph, QString(QChar(0xE968)));
    EXPECT_EQ(ConvHeaderText(Owner).Glyph, QString(QChar(0xE902)));
    EXPECT_EQ(ConvHeaderText(Link).Glyph, QString(QChar(0xE720)));
    EXPECT_TRUE(ConvHeaderText(Online).Glyph.isEmpty());  // the avatar shows the station's icon
}

// Covers the arithmetic and choices behind split screen as plain functions on lists and numbers;
// the window tests further down see the same rules at work through the button and the splitter.
TEST(SplitPanes, PartnerButtonAndWidthShare)
{
    const QStringList Tabs = {"A", "B", "local:settings", "C"};
    struct TCase
    {
        QStringList Tabs;
        QString Open;
        int Partner;
    };
    // The tab right after the open one wins if it is a chat; otherwise the last other chat tab is
    // taken, and -1 means there is none. In the fourth case B is open at index 1 and index 2 is a
    // local tab, so the last other chat, C at index 3, is chosen.
    const TCase Cases[] = {
        {{"A", "B", "C"}, "B", 2},               // the tab right after the open one
        {{"A", "B", "C"}, "C", 1},               // the last other chat tab
        {{"A", "B", "local:settings"}, "B", 0},  // a local tab right after it does not count
        {Tabs, "B", 3},
        {{"A", "local:settings"}, "A", -1},
        {{"A"}, "A", -1},
    };
    for (const TCase &Case : Cases)
        EXPECT_EQ(SplitPartnerIndex(Case.Tabs, Case.Open, IsLocal), Case.Partner) << Case.Open.toStdString();

    // The middle argument says whether a split is open. The button then stays enabled even without
    // a second chat in the tabs, because the same button is needed to close the split.
    EXPECT_FALSE(SplitButtonEnabled({"A", "local:settings"}, false, IsLocal));
    EXPECT_TRUE(SplitButtonEnabled({"A", "local:settings"}, true, IsLocal));
    EXPECT_TRUE(SplitButtonEnabled({"A", "B"}, false, IsLocal));

    // The share is applied to the sum of both widths and rounded: 0.5 of 601 is 300.5 and gives
    // 301, and 0.3 of 1000 gives 300. Without any width the result is -1, so a caller can tell it
    // from a real size.
    EXPECT_EQ(SplitPaneWidth(0.5, 301, 300), 301);
    EXPECT_EQ(SplitPaneWidth(0.3, 500, 500), 300);
    EXPECT_EQ(SplitPaneWidth(0.5, 0, 0), -1);
    double Ratio = 0.5;
    // The reverse direction: 200 of 200 + 600 is 0.25. With no width at all the function returns
    // false and leaves the ratio as it was, so a window not yet laid out cannot wipe a share
    // chosen earlier.
    EXPECT_TRUE(SplitRatioOf(200, 600, Ratio));
    EXPECT_DOUBLE_EQ(Ratio, 0.25);
    EXPECT_FALSE(SplitRatioOf(0, 0, Ratio));
    EXPECT_DOUBLE_EQ(Ratio, 0.25);
}

// Walks one window through the kinds of chat and reads the header and cue from the widgets
// themselves, where the ConvHeaderText test above looks at the texts alone.
TEST(SplitHeaderWindow, HeaderAndCueFollowTheOpenChat)
{
    auto Form = SplitHeaderMakeWindow();
    // Brings the header and cue up to date at once instead of waiting for the window's refresh
    // tick.
    Form->RefreshModernUI();
    EXPECT_EQ(NamedChild<TUiConvHeader>(*Form, "FHeader")->Title(), "No conversation");
    EXPECT_EQ(NamedChild<TUiConvHeader>(*Form, "FHeader")->Subtitle(), "");
    EXPECT_EQ(NamedChild<QPlainTextEdit>(*Form, "edtMessage")->placeholderText(), "Type your message here");
    // The italic belongs to the viewport's font alone; the edit's own font, which its document
    // takes over, stays upright.
    EXPECT_TRUE(NamedChild<QPlainTextEdit>(*Form, "edtMessage")->viewport()->font().italic());
    EXPECT_FALSE(NamedChild<QPlainTextEdit>(*Form, "edtMessage")->font().italic());
    // The message list says how to open a chat; an open chat, even an empty one, shows no hint.
    const TEmptyListHint *NoChat = NamedChild<TEmptyListHint>(*Form, "FNoChatHint");
    // isHidden asks about the hint itself, where isVisible would also depend on its parents being
    // shown.
    EXPECT_FALSE(NoChat->isHidden());
    EXPECT_EQ(NoChat->Text(), "No chat open. Choose Everyone, a station or a group in the list on the left "
                              "to read and write messages.");

    // The Everyone room counts the current stations, as they come and go.
    Form->btnEveryoneClick();
    EXPECT_EQ(NamedChild<TUiConvHeader>(*Form, "FHeader")->Subtitle(), "All online stations - 0 online");
    EXPECT_TRUE(NamedChild<TEmptyListHint>(*Form, "FNoChatHint")->isHidden());
    TPeerInfo Peer;
    Peer.Guid = SplitHeaderBert;
    // The same station twice counts as two: the room's number is the length of the peer list, not
    // the number of different ids.
    Form->StagePeers({Peer, Peer});
    Form->RefreshModernUI();
    EXPECT_EQ(NamedChild<TUiConvHeader>(*Form, "FHeader")->Subtitle(), "All online stations - 2 online");
    EXPECT_EQ(NamedChild<QPlainTextEdit>(*Form, "edtMessage")->placeholderText(), "Message to everyone");
    // Empties the list again, so that Bert is offline in the next step.
    Form->StagePeers({});

    // A station that is not online: its tab title and "Not online".
    Form->OpenPeerChat(SplitHeaderBert);
    EXPECT_EQ(NamedChild<TUiConvHeader>(*Form, "FHeader")->Title(), TConversationCore::StationLabel(SplitHeaderBert));
    EXPECT_EQ(NamedChild<TUiConvHeader>(*Form, "FHeader")->Subtitle(), "Not online");
    EXPECT_EQ(Form->MessageList()->count(), 0);
    EXPECT_TRUE(NamedChild<TEmptyListHint>(*Form, "FNoChatHint")->isHidden());
    EXPECT_EQ(NamedChild<QPlainTextEdit>(*Form, "edtMessage")->placeholderText(),
              "Message to " + TConversationCore::StationLabel(SplitHeaderBert));

    // Groups: owned, and one of another station read from outside.
    TConversationCore *Conv = Form->Core().Conversations();
    // The creator counts as a member, which is why the new group's subtitle says 1 member.
    ASSERT_TRUE(Conv->NewGroup("Ops").Done());
    Form->OpenGroupChat("Ops");
    EXPECT_EQ(NamedChild<TUiConvHeader>(*Form, "FHeader")->Title(), "Ops");
    EXPECT_EQ(NamedChild<TUiConvHeader>(*Form, "FHeader")->Subtitle(), "Group - 1 member(s) - you are the owner");
    EXPECT_EQ(NamedChild<QPlainTextEdit>(*Form, "edtMessage")->placeholderText(), "Message to # Ops");
    TChatDataStore *Store = Form->Core().Store();
    // Written straight into the store, past the conversation core, to get a group owned by another
    // station. RefreshGroupList then has to read it in before it can be opened. The one member
    // counted is Xena, not this station.
    Store->CreateGroupFull("Theirs", SplitHeaderXena, "Xena");
    Store->AddGroupMember("Theirs", SplitHeaderXena, "Xena");
    Conv->RefreshGroupList();
    Form->OpenGroupChat("Theirs");
    EXPECT_EQ(NamedChild<TUiConvHeader>(*Form, "FHeader")->Subtitle(), "Group - 1 member(s) - you are not a member (view only)");
    EXPECT_EQ(NamedChild<QPlainTextEdit>(*Form, "edtMessage")->placeholderText(), "You are not a member of # Theirs (view only)");
    EXPECT_FALSE(NamedChild<QPlainTextEdit>(*Form, "edtMessage")->isEnabled());

    Form->OpenLinkChat();
    EXPECT_EQ(NamedChild<TUiConvHeader>(*Form, "FHeader")->Title(), "Speech to text");
    EXPECT_EQ(NamedChild<QPlainTextEdit>(*Form, "edtMessage")->placeholderText(), "Speech to text is read-only");

    // The pinned button and its hint follow the pinned-only view.
    Form->OpenPeerChat(SplitHeaderBert);
    // Calls the button's handler directly, with the button as its sender. The checked state and
    // tooltip are read after RefreshModernUI, which brings the header in line with the new view.
    NamedChild<TUiIconButton>(*Form, "FHdrPinned")->OnClick(NamedChild<TUiIconButton>(*Form, "FHdrPinned"));
    Form->RefreshModernUI();
    EXPECT_TRUE(NamedChild<TUiIconButton>(*Form, "FHdrPinned")->Checked());
    EXPECT_EQ(NamedChild<TUiIconButton>(*Form, "FHdrPinned")->toolTip(), "Showing the pinned messages only - click for all");
    EXPECT_EQ(Form->HeaderButton(THeaderButton::Map)->toolTip(), "Open the map");
    Form->close();
}

// Calls the click handler directly, so it runs even while the button is disabled; the handler has
// to refuse by itself and say why.
TEST(SplitHeaderWindow, SplitNeedsAChatAndASecondOne)
{
    auto Form = SplitHeaderMakeWindow();
    EXPECT_EQ(AnswerMessageBox([&] { Form->btnSplitClick(); }), "Select a person or group first.");
    Form->OpenPeerChat(Anna);
    EXPECT_FALSE(NamedChild<TUiIconButton>(*Form, "FHdrSplit")->isEnabled());
    Form->miSettingsClick();  // a local tab is no second chat
    QTest::qWait(20);
    ASSERT_TRUE(Form->ShowView(QString()));
    // Anna's chat is open and Settings has a tab beside it, yet the message asks for a second
    // chat: the handler leaves local tabs out of the choice.
    EXPECT_EQ(AnswerMessageBox([&] { Form->btnSplitClick(); }),
              "Open a second chat first - split screen shows two different chats.");
    // With Speech to text open the answer is the first message again, although Anna's tab would be
    // a second chat: this chat cannot be the one to split from.
    Form->OpenLinkChat();
    EXPECT_EQ(AnswerMessageBox([&] { Form->btnSplitClick(); }), "Select a person or group first.");
    EXPECT_FALSE(Form->SplitVisible());
    Form->close();
}

TEST(SplitHeaderWindow, SplitPicksSwapsOnAClickAndOnOpeningTheOtherChat)
{
    auto Form = SplitHeaderMakeWindow();
    TChatDataStore *Store = Form->Core().Store();
    const QString FromB = SplitHeaderNewId(), FromC = SplitHeaderNewId();
    // One stored message per chat, put in before the chats are opened. Its id later tells which
    // chat a list is showing, whichever pane the list stands in.
    Store->AddMessage(SplitHeaderBert, FromB, SplitHeaderBert, "Bert", QString(), mdIncoming, mkText, "b", {}, {}, {}, {});
    Store->AddMessage(SplitHeaderCarl, FromC, SplitHeaderCarl, "Carl", QString(), mdIncoming, mkText, "c", {}, {}, {}, {});
    // The order of opening fixes the tabs: Anna 0, Bert 1, Carl 2. The choice of the second chat
    // and the tab numbers further down rest on it.
    Form->OpenPeerChat(Anna);
    Form->OpenPeerChat(SplitHeaderBert);
    Form->OpenPeerChat(SplitHeaderCarl);
    EXPECT_TRUE(NamedChild<TUiIconButton>(*Form, "FHdrSplit")->isEnabled());

    // With C open the last other chat tab, B, is the second chat.
    Form->btnSplitClick();
    // The chat that was open moves into the split pane and the chosen partner becomes the active
    // one, so the keys come out the other way round from what the click started with.
    EXPECT_EQ(Form->SplitConvKey(), SplitHeaderCarl);
    EXPECT_EQ(Form->OpenConv().Key, SplitHeaderBert);
    Form->CloseSplit();
    EXPECT_FALSE(Form->SplitVisible());
    EXPECT_TRUE(Form->SplitConvKey().isEmpty());

    // With B open: B goes into the left pane and C, the next tab, is active on the right.
    Form->OpenPeerChat(SplitHeaderBert);
    Form->btnSplitClick();
    ASSERT_TRUE(Form->SplitVisible());
    EXPECT_EQ(Form->SplitConvKey(), SplitHeaderBert);
    EXPECT_EQ(Form->OpenConv().Key, SplitHeaderCarl);
    // MessageList() shows the active chat and lstSplit the inactive one; the two panels are fixed
    // places, pnlSplit on the left and pnlMainPane on the right. The checks below follow both
    // pairs separately.
    EXPECT_EQ(Form->MessageList()->parentWidget(), NamedChild<QWidget>(*Form, "pnlMainPane"));
    EXPECT_EQ(NamedChild<TMessageList>(*Form, "lstSplit")->parentWidget(), NamedChild<QWidget>(*Form, "pnlSplit"));
    EXPECT_EQ(ShownIds(NamedChild<TMessageList>(*Form, "lstSplit")), QStringList({FromB}));
    EXPECT_EQ(ShownIds(Form->MessageList()), QStringList({FromC}));
    const QString TitleB = TConversationCore::StationLabel(SplitHeaderBert), TitleC = TConversationCore::StationLabel(SplitHeaderCarl);
    EXPECT_EQ(NamedChild<QLabel>(*Form, "lblSplitConv")->text(), TitleB);
    EXPECT_EQ(NamedChild<QLabel>(*Form, "lblMainConv")->text(), TitleC);
    EXPECT_TRUE(NamedChild<TUiIconButton>(*Form, "FHdrSplit")->isEnabled());
    Form->RefreshModernUI();
    EXPECT_TRUE(NamedChild<TUiIconButton>(*Form, "FHdrSplit")->Checked());
    EXPECT_EQ(NamedChild<TUiIconButton>(*Form, "FHdrSplit")->toolTip(), "Unsplit: back to one chat (/s switches between the two)");
    QString Main, Split;
    EXPECT_TRUE(Form->SplitShown(Main, Split));
    EXPECT_EQ(std::make_pair(Main, Split), std::make_pair(SplitHeaderCarl, SplitHeaderBert));

    // A press into the inactive list is swallowed; its release makes B active where it stands.
    QTest::mouseClick(NamedChild<TMessageList>(*Form, "lstSplit")->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    // Lets the event loop run before the result is read, so that a role change put off until after
    // the release is included.
    QTest::qWait(20);
    EXPECT_EQ(Form->OpenConv().Key, SplitHeaderBert);
    EXPECT_EQ(Form->SplitConvKey(), SplitHeaderCarl);
    // The roles change by moving the lists between the panels: MessageList goes to the left pane
    // together with Bert's chat and lstSplit takes Carl's to the right. On screen both chats stay
    // where they were.
    EXPECT_EQ(Form->MessageList()->parentWidget(), NamedChild<QWidget>(*Form, "pnlSplit"));
    EXPECT_EQ(NamedChild<TMessageList>(*Form, "lstSplit")->parentWidget(), NamedChild<QWidget>(*Form, "pnlMainPane"));
    EXPECT_EQ(ShownIds(Form->MessageList()), QStringList({FromB}));
    EXPECT_EQ(ShownIds(NamedChild<TMessageList>(*Form, "lstSplit")), QStringList({FromC}));
    EXPECT_EQ(NamedChild<QLabel>(*Form, "lblSplitConv")->text(), TitleB);  // the captions stay with their panes
    EXPECT_EQ(NamedChild<QLabel>(*Form, "lblMainConv")->text(), TitleC);
    EXPECT_EQ(NamedChild<QLabel>(*Form, "lblSplitConv")->palette().color(QPalette::WindowText), ToQColor(Form->ActiveLabelColor()));
    EXPECT_EQ(NamedChild<TUiTabStrip>(*Form, "FTabStrip")->ActiveIndex(), 1);

    // Picking C's tab swaps the roles back instead of opening C again.
    Form->TabStripTabClick(2);
    EXPECT_EQ(Form->OpenConv().Key, SplitHeaderCarl);
    EXPECT_EQ(Form->SplitConvKey(), SplitHeaderBert);
    EXPECT_EQ(Form->MessageList()->parentWidget(), NamedChild<QWidget>(*Form, "pnlMainPane"));
    EXPECT_EQ(ShownIds(NamedChild<TMessageList>(*Form, "lstSplit")), QStringList({FromB}));

    // A new message in the inactive chat shows there, without an unread mark.
    const QString Later = SplitHeaderNewId();
    // AddMessage only fills the store; ConversationChanged is what makes the window read the chat
    // again. The unread count stays 0 because the chat is in view, even though it is not the
    // active one.
    Store->AddMessage(SplitHeaderBert, Later, SplitHeaderBert, "Bert", QString(), mdIncoming, mkText, "later", {}, {}, {}, {});
    Form->Core().Conversations()->ConversationChanged(SplitHeaderBert);
    EXPECT_EQ(ShownIds(NamedChild<TMessageList>(*Form, "lstSplit")), QStringList({FromB, Later}));
    EXPECT_EQ(Form->UnreadCount(SplitHeaderBert), 0);

    // Closing while the active chat sits in the left pane brings it back to the main pane.
    Form->SwapSplitChats();
    ASSERT_EQ(Form->MessageList()->parentWidget(), NamedChild<QWidget>(*Form, "pnlSplit"));
    Form->btnSplitClick();
    EXPECT_FALSE(Form->SplitVisible());
    EXPECT_EQ(Form->OpenConv().Key, SplitHeaderBert);
    EXPECT_EQ(Form->MessageList()->parentWidget(), NamedChild<QWidget>(*Form, "pnlMainPane"));
    // The list of the closed pane is emptied as well, so no rows of the former second chat are
    // left in it.
    EXPECT_TRUE(NamedChild<TMessageList>(*Form, "lstSplit")->Rows().isEmpty());
    Form->close();
}

TEST(SplitHeaderWindow, ADraggedShareStaysThroughAResize)
{
    auto Form = SplitHeaderMakeWindow();
    // Everyone gets the first tab and Bert the second, so the split puts Bert in the left pane and
    // makes Everyone active.
    Form->btnEveryoneClick();
    Form->OpenPeerChat(SplitHeaderBert);
    Form->btnSplitClick();
    QTest::qWait(20);
    // The split pane's part of both panes together, without the handle's width, as in
    // SplitRatioOf: 200 beside 600 is 0.25.
    const auto Share = [&Form] {
        const int Split = NamedChild<QWidget>(*Form, "pnlSplit")->width();
        return double(Split) / (Split + NamedChild<QWidget>(*Form, "pnlMainPane")->width());
    };
    EXPECT_NEAR(Share(), 0.5, 0.01);
    // The split pane is on the left, so dragging the handle left narrows it. With 1000 pixels for
    // both panes, 500 would become 350, a share of 0.35 and so below the 0.4 asked for.
    DragSplitter(NamedChild<QSplitter>(*Form, "splSplit"), -150);
    QTest::qWait(20);
    const double Dragged = Share();
    EXPECT_LT(Dragged, 0.4);
    // The window has to take the dragged share over as its own ratio, since this is what later
    // resizes are laid out from.
    EXPECT_NEAR(Form->SplitRatio(), Dragged, 0.001);

    Form->resize(1600, 800);
    QTest::qWait(50);
    EXPECT_NEAR(Share(), Dragged, 0.01);
    // Smaller again after larger, compared with the same first value, so rounding may not add up
    // from one resize to the next.
    Form->resize(1000, 700);
    QTest::qWait(50);
    EXPECT_NEAR(Share(), Dragged, 0.01);
    Form->close();
}

TEST(SplitHeaderWindow, AGoneStationClosesTheSplitAndTheOtherChatStays)
{
    auto Form = SplitHeaderMakeWindow();
    TConversationCore *Conv = Form->Core().Conversations();
    // Bert in the split pane, Everyone active: Bert's pane goes.
    Form->OpenPeerChat(SplitHeaderBert);
    Form->btnEveryoneClick();
    Form->OpenPeerChat(SplitHeaderBert);
    Form->btnSplitClick();
    ASSERT_EQ(Form->SplitConvKey(), SplitHeaderBert);
    ASSERT_EQ(Form->OpenConv().Key, EveryoneKey);
    // Called directly, without a station really leaving. Bert is not put among the online stations
    // in this test, so the core finds him gone.
    Conv->CloseSplitForGoneStation();
    EXPECT_FALSE(Form->SplitVisible());
    EXPECT_EQ(Form->OpenConv().Key, EveryoneKey);

    // Bert active: the roles change first, so Everyone stays open in the main pane.
    Form->OpenPeerChat(SplitHeaderBert);
    Form->btnSplitClick();
    ASSERT_EQ(Form->OpenConv().Key, EveryoneKey);
    // Swapping makes Bert active. Closing the split now without changing the roles back would keep
    // the gone station's chat open and drop Everyone.
    Form->SwapSplitChats();
    ASSERT_EQ(Form->OpenConv().Key, SplitHeaderBert);
    Conv->CloseSplitForGoneStation();
    EXPECT_FALSE(Form->SplitVisible());
    EXPECT_EQ(Form->OpenConv().Key, EveryoneKey);
    EXPECT_EQ(Form->MessageList()->parentWidget(), NamedChild<QWidget>(*Form, "pnlMainPane"));
    Form->close();
}

namespace {
// What the composer shows: the cue its viewport last painted over the whole first line (a
// placeholder set without a repaint stays unseen).
class TShownCue : public QObject
{
public:
    // The edit is the parent, but a TShownCue may also live on the stack: declared after the
    // window, it is destroyed first and takes itself off the edit's children, so it is not deleted
    // twice.
    explicit TShownCue(QPlainTextEdit *AEdit) : QObject(AEdit), FEdit(AEdit) { AEdit->viewport()->installEventFilter(this); }
    QString Text() const { return FShown; }

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        if (AWatched == FEdit->viewport() && AEvent->type() == QEvent::Paint) {
            const QRect Line(0, 0, FEdit->viewport()->width(), FEdit->fontMetrics().height());
            // What is left of the first line after taking away the painted region must be empty. A
            // repaint of a small part, such as the blinking caret, leaves a remainder and does not
            // count as showing the cue.
            if (QRegion(Line).subtracted(static_cast<QPaintEvent *>(AEvent)->region()).isEmpty())
                FShown = FEdit->placeholderText();
        }
        // Lets the event go on to the edit; returning true would stop the painting that is being
        // observed.
        return false;
    }

private:
    QPlainTextEdit *FEdit;
    QString FShown;
};

void CueClickAt(QWidget *AWidget, const QPoint &AAt)
{
    QTest::mouseClick(AWidget, Qt::LeftButton, Qt::NoModifier, AAt);
}

// Returns -1 when the list has no row for the key; ListClick checks for that before it clicks.
int CueRowOf(const TForm1 &AForm, const QString &AKey)
{
    for (int I = 0; I < AForm.ChatRows().size(); ++I)
        if (AForm.ChatRows().at(I).Key == AKey)
            return I;
    return -1;
}
}  // namespace

// Goes through the mouse and keyboard routes to a chat and checks after each step both the cue
// that is set and the cue last painted, since a text changed without a repaint would pass the
// first check alone.
TEST(SplitHeaderWindow, TheCueFollowsEveryWayOfChangingTheChat)
{
    auto Form = SplitHeaderMakeWindow();
    TPeerInfo Bravo;
    Bravo.Guid = SplitHeaderBert;
    // A name unlike the constant's makes clear that the cue takes the name the station gives,
    // where the offline station earlier was shown by its label.
    Bravo.Name = "Bravo";
    Bravo.IP = "10.0.0.9";
    TChatEngineTest::PutPeer(*Form->Core().Engine(), Bravo);
    TConversationCore *Conv = Form->Core().Conversations();
    Conv->RefreshPeerList();
    ASSERT_TRUE(Conv->NewGroup("Ops").Done());
    const QString NetKey = "network:n2";
    // The map is const, so looking up a missing key gives an empty text and adds nothing; a chat
    // without an entry then fails the comparison.
    const QMap<QString, QString> Cue = {
        {EveryoneKey, "Message to everyone"},
        {SplitHeaderBert, "Message to Bravo"},
        {"group:Ops", "Message to # Ops"},
        {NetKey, "Message to network " + Form->Core().Networks().NetworkDisplayName("n2")},
        {SpeechToTextKey, "Speech to text is read-only"},
    };
    // Gives the station, the group, the network and Speech to text their tabs. Everyone gets its
    // tab from the first step below.
    Form->OpenPeerChat(SplitHeaderBert);
    Form->OpenGroupChat("Ops");
    Form->OpenRoom("n2");
    Form->OpenLinkChat();
    Form->RebuildChatList(true);
    TShownCue Shown(NamedChild<QPlainTextEdit>(*Form, "edtMessage"));
    // Painting happens in the event loop, so Shown has nothing to report until it has run. The
    // check after it makes sure the observer works before the steps rely on it.
    QTest::qWait(30);
    ASSERT_EQ(Shown.Text(), Cue[SpeechToTextKey]);

    const auto ListClick = [&](const QString &AKey) {
        // The key is captured by value because the returned function runs long after ListClick has
        // ended. The row is looked up when the step runs, as the list may have changed by then. A
        // failed ASSERT leaves just this lambda; the key check in the loop still follows.
        return [&, AKey] {
            const int Row = CueRowOf(*Form, AKey);
            ASSERT_GE(Row, 0);
            CueClickAt(Form->ChatList()->viewport(), Form->ChatList()->visualItemRect(Form->ChatList()->item(Row)).center());
        };
    };
    const auto TabClick = [&](const QString &AKey) {
        return [&, AKey] {
            const int Tab = Form->OpenConvIndex(AKey);
            ASSERT_GE(Tab, 0);
            const QRect R = NamedChild<TUiTabStrip>(*Form, "FTabStrip")->TabRect(Tab);
            CueClickAt(NamedChild<TUiTabStrip>(*Form, "FTabStrip"), QPoint(R.left() + 8, R.center().y()));
        };
    };
    // Ends by going back to Chats on the rail, so that the steps after it have the chat list in
    // front of them again.
    const auto RailToGroup = [&] {
        CueClickAt(Form->Rail(), Form->Rail()->ItemRect(Form->RailIndex(TRailEntry::Groups)).center());
        ASSERT_TRUE(Form->GroupList()->isVisible());
        const QList<QListWidgetItem *> Found = Form->GroupList()->findItems("Ops", Qt::MatchExactly);
        ASSERT_EQ(Found.size(), 1);
        CueClickAt(Form->GroupList()->viewport(), Form->GroupList()->visualItemRect(Found.first()).center());
        CueClickAt(Form->Rail(), Form->Rail()->ItemRect(Form->RailIndex(TRailEntry::Chats)).center());
    };
    const auto ListKeys = [&](const QString &AKey) {
        return [&, AKey] {
            Form->ChatList()->setFocus();
            // Home goes to row 0, and Down is pressed once per row from there: a chat in row 2
            // takes two presses. Return then opens it.
            QTest::keyClick(Form->ChatList(), Qt::Key_Home);
            for (int I = 0; I < CueRowOf(*Form, AKey); ++I)
                QTest::keyClick(Form->ChatList(), Qt::Key_Down);
            QTest::keyClick(Form->ChatList(), Qt::Key_Return);
        };
    };
    struct TStep
    {
        const char *Route;
        std::function<void()> Act;
        QString Key;
    };
    // The order matters: the step on Everyone's tab needs the tab made by the first step, and each
    // step leads to a chat other than the one before, so a cue left standing is noticed.
    const TStep Steps[] = {
        {"list: Everyone", ListClick(EveryoneKey), EveryoneKey},
        {"list: a station", ListClick(SplitHeaderBert), SplitHeaderBert},
        {"tab: Everyone", TabClick(EveryoneKey), EveryoneKey},
        {"tab: back to the station", TabClick(SplitHeaderBert), SplitHeaderBert},
        {"tab: a network", TabClick(NetKey), NetKey},
        {"list: a group", ListClick("group:Ops"), "group:Ops"},
        {"tab: Speech to text", TabClick(SpeechToTextKey), SpeechToTextKey},
        {"rail: Groups, then the group", RailToGroup, "group:Ops"},
        {"keyboard: the list", ListKeys(SplitHeaderBert), SplitHeaderBert},
        {"keyboard: the list again", ListKeys(EveryoneKey), EveryoneKey},
    };
    for (const TStep &Step : Steps) {
        SCOPED_TRACE(Step.Route);
        Step.Act();
        QTest::qWait(30);  // well inside the window's refresh tick
        EXPECT_EQ(Form->OpenConv().Key, Step.Key);
        EXPECT_EQ(NamedChild<QPlainTextEdit>(*Form, "edtMessage")->placeholderText().toStdString(), Cue[Step.Key].toStdString());
        EXPECT_EQ(Shown.Text().toStdString(), Cue[Step.Key].toStdString());
    }

    // Split screen: a click into the other pane and the composer's Alt+arrow change the roles.
    Form->OpenPeerChat(SplitHeaderBert);
    Form->btnSplitClick();
    ASSERT_TRUE(Form->SplitVisible());
    for (const char *Route : {"split: a click into the other pane", "split: Alt+arrow in the composer"}) {
        SCOPED_TRACE(Route);
        QTest::qWait(30);
        const QString Other = Form->SplitConvKey();
        // Two chats with the same cue would make the check after the role change pass without any
        // change.
        ASSERT_NE(Cue[Other], Cue[Form->OpenConv().Key]);
        if (QString(Route).contains("click")) {
            CueClickAt(NamedChild<TMessageList>(*Form, "lstSplit")->viewport(), QPoint(20, 20));
        } else {
            // The direction is worked out from the screen positions because the click of the first
            // round has exchanged the lists' places: lstSplit starts on the left and is on the
            // right by the second round, which therefore needs Alt+Right.
            const bool OtherLeft = NamedChild<TMessageList>(*Form, "lstSplit")->mapToGlobal(QPoint()).x() <
                                   Form->MessageList()->mapToGlobal(QPoint()).x();
            NamedChild<QPlainTextEdit>(*Form, "edtMessage")->setFocus();
            QTest::keyClick(NamedChild<QPlainTextEdit>(*Form, "edtMessage"), OtherLeft ? Qt::Key_Left : Qt::Key_Right, Qt::AltModifier);
        }
        QTest::qWait(30);
        EXPECT_EQ(Form->OpenConv().Key, Other);
        EXPECT_EQ(Shown.Text().toStdString(), Cue[Other].toStdString());
    }
    Form->CloseSplit();
    // Takes the station put in at the start out of the engine again and refreshes the list to
    // match, before the window closes.
    TChatEngineTest::RemovePeer(*Form->Core().Engine(), SplitHeaderBert);
    Conv->RefreshPeerList();
    Form->close();
}
