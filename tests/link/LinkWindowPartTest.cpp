// The companion link's part of the main window, offscreen around a real station: View > "Sonvaro
// link...", the Speech to text rows with their message menu, "Forward to...", dragging a row onto
// a group of the chat list (a short move still selects), a drop whose station went offline, the
// chat pane's file drop beside the drag, the DF question behind another modal window and its Yes,
// the /port copy, the link gone once the window has closed, and the approval question over a
// real socket: No by default, deaf to the keys typed as it appears, gone with its program.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "chat/UConversationCore.h"
#include "chat/UDataStore.h"
#include "df/UDfCenter.h"
#include "link/UKelvorLink.h"
#include "link/ULinkBridge.h"
#include "link/UKelvorLinkDlg.h"
#include "link/ULinkForwardDlg.h"
#include "net/UChatTypes.h"
#include "platform/localsocket.h"
#include "tests/net/ChatEngineTest.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/Screenshot.h"
#include "tests/support/WaitFor.h"

#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryFile>
#include <QUrl>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QString Lima = "{C4A71157-0000-4000-8000-0000000005A2}";

std::unique_ptr<TForm1> LinkWindow()
{
    auto Form = MakeMainWindow();
    Form->DeleteAllGroups();
    Form->Core().Store()->ClearConversation(SpeechToTextKey);
    Form->RebuildChatList(true);
    return Form;
}

void Arrive(TForm1 &AForm, const QString &AGuid, const QString &AName)
{
    TPeerInfo Peer;
    Peer.Guid = AGuid;
    Peer.Name = AName;
    Peer.IP = "10.0.0.9";
    TChatEngineTest::PutPeer(*AForm.Core().Engine(), Peer);
    AForm.Core().Conversations()->RefreshPeerList();
}

void Leave(TForm1 &AForm, const QString &AGuid)
{
    TChatEngineTest::RemovePeer(*AForm.Core().Engine(), AGuid);
    AForm.Core().Conversations()->RefreshPeerList();
}

TLinkPost Post(const QString &AKind, const QString &AText, qint64 AFreqHz = 0, qint64 ABwHz = 0)
{
    TLinkPost P;
    P.Kind = AKind;
    P.Text = AText;
    P.FreqHz = AFreqHz;
    P.BwHz = ABwHz;
    return P;
}

void MouseTo(QWidget *AViewport, QEvent::Type AType, const QPoint &APos, Qt::MouseButtons AButtons)
{
    const Qt::MouseButton Button = AType == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent E(AType, APos, AViewport->mapToGlobal(APos), Button, AButtons, Qt::NoModifier);
    QApplication::sendEvent(AViewport, &E);
}

// A drop of AData at APos on AWidget; whether it was taken.
bool DropOn(QWidget *AWidget, const QPoint &APos, QMimeData &AData)
{
    QDragEnterEvent Enter(APos, Qt::CopyAction, &AData, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(AWidget, &Enter);
    QDropEvent Drop(QPointF(APos), Qt::CopyAction, &AData, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(AWidget, &Drop);
    return Drop.isAccepted();
}

QList<TChatMessageRow> Rows(TForm1 &AForm, const QString &AKey)
{
    QList<TChatMessageRow> R;
    AForm.Core().Store()->GetHistoryRows(AKey, R);
    return R;
}

}  // namespace

TEST(LinkWindowPart, SpeechToTextRowsMenuAndTheLinkWindow)
{
    auto Form = LinkWindow();
    TLinkBridge *Bridge = Form->Core().LinkBridge();
    TKelvorLink *Link = Form->Core().Link();
    ASSERT_NE(Link, nullptr);
    ASSERT_NE(Form->LinkPart().LinkItem(), nullptr);
    EXPECT_EQ(Form->LinkPart().LinkItem()->text(), "Sonvaro link...");

    // The link window's "Show the chat" opens the chat.
    TModalAnswers Chat({[](QDialog *D) {
        ASSERT_NE(dynamic_cast<TKelvorLinkForm *>(D), nullptr);
        D->done(mrYes);
    }});
    Form->miKelvorLinkClick();
    EXPECT_EQ(Form->OpenConv().Key, SpeechToTextKey);
    EXPECT_FALSE(NamedChild<QPlainTextEdit>(*Form, "edtMessage")->isEnabled());

    Bridge->LinkPostReceived(Post("text", "bare text"));
    Bridge->LinkPostReceived(Post("transcript", "Orca entering the east channel", 145500000));
    ASSERT_TRUE(WaitFor([&] { return Form->MessageList()->Rows().size() == 2; }, 3000));
    EXPECT_EQ(Form->MessageList()->Rows().at(0).Body, "bare text");
    EXPECT_EQ(Form->MessageList()->Rows().at(1).Body, "[145.500 MHz] Orca entering the east channel");

    // The message menu: Forward shown and enabled, Reply and React not.
    Form->PopupMessageMenu(1, Form->MessageItemRect(1).center());
    EXPECT_TRUE(Form->MenuItem(TMenuItem::MessageForward)->isVisible());
    EXPECT_TRUE(Form->MenuItem(TMenuItem::MessageForward)->isEnabled());
    EXPECT_FALSE(NamedChild<QAction>(*Form, "miMsgReply")->isEnabled());
    EXPECT_FALSE(NamedChild<QMenu>(*Form, "miMsgReactMenu")->isEnabled());
    NamedChild<QMenu>(*Form, "pmMessage")->close();

    // No group and nobody online: nowhere to send it.
    EXPECT_EQ(AnswerMessageBox([&] { Form->miMsgForwardClick(); }),
              "There is nowhere to send it: this station is in no group, and no other station is online.");

    // With one station online the dialog preselects it; Send forwards the text with the note.
    Arrive(*Form, Lima, "Lima");
    TModalAnswers Forward({[](QDialog *D) {
        auto *F = dynamic_cast<TLinkForwardForm *>(D);
        ASSERT_NE(F, nullptr);
        F->FNote->setText("for you");
        F->SendClick();
    }});
    Form->miMsgForwardClick();
    const QList<TChatMessageRow> Sent = Rows(*Form, Lima);
    ASSERT_FALSE(Sent.isEmpty());
    EXPECT_EQ(Sent.last().Body, LinkForwardText("[145.500 MHz] Orca entering the east channel", "for you"));

    // In any other chat the item stays hidden.
    Form->OpenConversation(EveryoneKey);
    QTest::qWait(20);
    if (!Form->MessageList()->Rows().isEmpty()) {
        Form->PopupMessageMenu(0, Form->MessageItemRect(0).center());
        EXPECT_FALSE(Form->MenuItem(TMenuItem::MessageForward)->isVisible());
        NamedChild<QMenu>(*Form, "pmMessage")->close();
    }
    Leave(*Form, Lima);
    Form->close();
}

TEST(LinkWindowPart, DragARowOntoAGroupAndAStationThatWentOffline)
{
    auto Form = LinkWindow();
    TConversationCore *Conv = Form->Core().Conversations();
    ASSERT_TRUE(Conv->NewGroup("Harbour").Done());
    TLinkBridge *Bridge = Form->Core().LinkBridge();
    Arrive(*Form, Lima, "Lima");
    Form->RebuildChatList(true);
    Form->OpenLinkChat();
    Bridge->LinkPostReceived(Post("finding", "Two barges in tow"));
    ASSERT_TRUE(WaitFor([&] { return Form->MessageList()->Rows().size() == 1; }, 3000));

    QMimeData *Dragged = nullptr;
    Form->LinkPart().SetRunDrag([&Dragged](QMimeData *AData) { Dragged = AData; });
    QWidget *Messages = Form->MessageList()->viewport();
    const QPoint At = Form->MessageItemRect(0).center();

    // A move shorter than the drag distance: still armed, no drag, and the click selects as ever.
    MouseTo(Messages, QEvent::MouseButtonPress, At, Qt::LeftButton);
    EXPECT_TRUE(Form->LinkPart().LinkDragArmed());
    MouseTo(Messages, QEvent::MouseMove, At + QPoint(QApplication::startDragDistance() - 1, 0), Qt::LeftButton);
    EXPECT_EQ(Dragged, nullptr);
    EXPECT_TRUE(Form->LinkPart().LinkDragArmed());
    MouseTo(Messages, QEvent::MouseButtonRelease, At, Qt::NoButton);
    // A right-button press disarms.
    QTest::mousePress(Messages, Qt::RightButton, Qt::NoModifier, At);
    EXPECT_FALSE(Form->LinkPart().LinkDragArmed());
    QTest::mouseRelease(Messages, Qt::RightButton, Qt::NoModifier, At);
    NamedChild<QMenu>(*Form, "pmMessage")->close();

    // Far enough: the drag begins with the row's id under the private type, targets collected.
    MouseTo(Messages, QEvent::MouseButtonPress, At, Qt::LeftButton);
    MouseTo(Messages, QEvent::MouseMove, At + QPoint(0, QApplication::startDragDistance() + 2), Qt::LeftButton);
    ASSERT_NE(Dragged, nullptr);
    std::unique_ptr<QMimeData> Data(Dragged);
    EXPECT_FALSE(Form->LinkPart().LinkDragArmed());
    EXPECT_EQ(QString::fromUtf8(Data->data(LinkRowMimeType)), Form->MessageList()->Rows().at(0).MsgId);
    EXPECT_EQ(Form->LinkPart().LinkDragTargetCount(), 2);  // the group, then the station

    // The chat pane's file drop does not take it; a file still drops there.
    QDropEvent RowOnPane(QPointF(5, 5), Qt::CopyAction, Data.get(), Qt::LeftButton, Qt::NoModifier);
    EXPECT_FALSE(Form->ChatPaneDrop(NamedChild<QWidget>(*Form, "pnlRight"), &RowOnPane));
    QTemporaryFile File;
    ASSERT_TRUE(File.open());
    QMimeData FileData;
    FileData.setUrls({QUrl::fromLocalFile(File.fileName())});
    QDragEnterEvent FileEnter(QPoint(5, 5), Qt::CopyAction, &FileData, Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(Form->ChatPaneDrop(NamedChild<QWidget>(*Form, "pnlRight"), &FileEnter));

    // On the group's row of the chat list: taken, then confirmed once the drop has returned.
    int GroupRow = -1;
    for (int I = 0; I < Form->ChatRows().size(); ++I)
        if (Form->ChatRows().at(I).Kind == crGroup && Form->ChatRows().at(I).Title == "Harbour")
            GroupRow = I;
    ASSERT_GE(GroupRow, 0);
    const QPoint OnGroup = Form->ChatList()->visualItemRect(Form->ChatList()->item(GroupRow)).center();
    QString Asked;
    {
        TModalAnswers Yes({[&Asked](QDialog *D) {
            Asked = dynamic_cast<TAppMsgForm *>(D)->Text();
            D->done(mrYes);
        }});
        EXPECT_TRUE(DropOn(Form->ChatList()->viewport(), OnGroup, *Data));
        EXPECT_TRUE(Asked.isEmpty());  // not inside the drop
        ASSERT_TRUE(WaitFor([&] { return !Asked.isEmpty(); }, 3000));
    }
    EXPECT_EQ(Asked, "Send this Sonvaro message to group \"Harbour\"?\r\n\r\n[Finding] Two barges in tow");
    ASSERT_TRUE(WaitFor([&] { return !Rows(*Form, "group:Harbour").isEmpty(); }, 3000));
    EXPECT_EQ(Rows(*Form, "group:Harbour").last().Body, LinkForwardText("[Finding] Two barges in tow", QString()));

    // A row that is no target (the Everyone room) is refused.
    int RoomRow = -1;
    for (int I = 0; I < Form->ChatRows().size(); ++I)
        if (Form->ChatRows().at(I).Kind == crRoom)
            RoomRow = I;
    ASSERT_GE(RoomRow, 0);
    TLinkTarget Target;
    EXPECT_FALSE(Form->LinkPart().LinkDropTargetAt(
        Form->ChatList(), Form->ChatList()->visualItemRect(Form->ChatList()->item(RoomRow)).center(), Target));

    // The station went offline after the drag began: the confirmed drop gives the warning.
    Leave(*Form, Lima);
    QStringList Said;
    TModalAnswers Offline({[](QDialog *D) { D->done(mrYes); },
                           [&Said](QDialog *D) {
                               Said << dynamic_cast<TAppMsgForm *>(D)->Text();
                               D->done(mrOk);
                           }});
    Form->LinkPart().ConfirmLinkDrop(Form->MessageList()->Rows().at(0), TLinkTarget{false, QString(), Lima, "Lima"});
    EXPECT_EQ(Said, QStringList{"The text was not sent to station \"Lima\": that station is not online."});

    Form->DeleteAllGroups();
    Form->close();
}

TEST(LinkWindowPart, TheDfQuestionWaitsBehindAModalWindowThenStartsTheTask)
{
    auto Form = LinkWindow();
    TLinkBridge *Bridge = Form->Core().LinkBridge();
    TDfCenter *Df = Form->Core().Df();
    ASSERT_NE(Df, nullptr);

    QDialog Other(Form.get());
    Other.setModal(true);
    Other.show();
    ASSERT_NE(QApplication::activeModalWidget(), nullptr);
    Bridge->LinkPostReceived(Post("dfsuggest", "Drone control link, HOPPING", 2440000000LL, 20000000));
    ASSERT_TRUE(WaitFor([&] { return Bridge->DfAskInterval() == 2000; }, 3000));
    EXPECT_FALSE(Bridge->DfAsking());
    EXPECT_TRUE(Bridge->DfAskPending());

    QString Asked;
    TModalAnswers Yes({[&Asked](QDialog *D) {
        Asked = dynamic_cast<TAppMsgForm *>(D)->Text();
        D->done(mrYes);
    }});
    Other.close();
    ASSERT_TRUE(WaitFor([&] { return !Asked.isEmpty(); }, 5000));
    EXPECT_TRUE(Asked.startsWith("Sonvaro suggests direction finding on 2430-2450 MHz (possible drone).\r\n"))
        << Asked.toStdString();
    EXPECT_TRUE(Asked.endsWith("Start a DF task?"));
    ASSERT_TRUE(WaitFor([&] { return !Df->SelectedTaskId().isEmpty(); }, 3000));
    bool Found = false;
    for (const TDfTask &Task : Df->Tasks())
        if (Task.Id.compare(Df->SelectedTaskId(), Qt::CaseInsensitive) == 0) {
            Found = true;
            EXPECT_EQ(Task.Name, "Drone (hopping) 2440 MHz");
            EXPECT_EQ(Task.BandwidthHz, 20000000);
        }
    EXPECT_TRUE(Found);
    for (const TDfTask &Task : Df->Tasks())
        Df->RemoveTask(Task.Id);
    Form->close();
}

// The companion program connects over the link's socket and asks while the operator types in the
// composer: the keys typed on do not answer the question, Return then says No, and a question
// whose program disconnects closes by itself, unanswered.
TEST(LinkWindowPart, TheApprovalQuestionIsSafeFromTypingAndGoesWithItsProgram)
{
    auto Form = LinkWindow();
    TKelvorLink *Link = Form->Core().Link();
    ASSERT_NE(Link, nullptr);
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(Link->Path()); }, 5000));
    QStringList Logs;
    Link->OnLog = [&Logs](const QString &S) { Logs << S; };
    const QByteArray Hello = R"({"t":"hello","app":"Sonvaro","ver":"2.4","name":"desk","token":""})";
    auto Say = [&](std::unique_ptr<TLocalSocket> &ASock) {
        QString Why;
        ASock = TLocalSocket::Connect(Link->Path(), Why);
        ASSERT_NE(ASock, nullptr) << Why.toStdString();
        ASSERT_TRUE(ASock->Send(Hello, 5000));
    };
    auto Count = [&Logs](const QString &APart) {
        return int(std::count_if(Logs.begin(), Logs.end(), [&](const QString &S) { return S.contains(APart); }));
    };

    // The program leaves while its question is up: the question goes, nothing is answered.
    std::unique_ptr<TLocalSocket> First;
    QPointer<QDialog> Shown;
    TModalAnswers Leave({[&](QDialog *D) {
        Shown = D;
        auto *Box = dynamic_cast<TAppMsgForm *>(D);
        ASSERT_NE(Box, nullptr);
        EXPECT_TRUE(Box->Text().startsWith("A program on this computer asks to post into Kelvor:"));
        EXPECT_FALSE(Box->Answerable()) << "keys typed elsewhere must not answer it";
        QTest::keyClick(D, Qt::Key_Return);
        QTest::keyClick(D, Qt::Key_Y, Qt::AltModifier);
        EXPECT_TRUE(D->isVisible());
        First.reset();  // the program disconnects
    }});
    NamedChild<QPlainTextEdit>(*Form, "edtMessage")->setFocus();
    Say(First);
    ASSERT_TRUE(WaitFor([&] { return Leave.Answered() == 1 && !Shown; }, 10000)) << "the question stayed open";
    EXPECT_FALSE(Link->Asking());
    EXPECT_EQ(Link->ApprovedCount(), 0);
    EXPECT_EQ(Count(" REFUSED by the operator"), 0);
    EXPECT_EQ(Count(" APPROVED by the operator"), 0);

    // It comes back and is asked again; once the keyboard is still, Return says No.
    std::unique_ptr<TLocalSocket> Second;
    TModalAnswers Refuse({[&](QDialog *D) {
        auto *Box = dynamic_cast<TAppMsgForm *>(D);
        ASSERT_NE(Box, nullptr);
        ASSERT_TRUE(WaitFor([&] { return Box->Answerable(); }, 3000));
        ASSERT_NE(D->focusWidget(), nullptr);
        EXPECT_EQ(static_cast<QPushButton *>(D->focusWidget())->text(), "&No");
        QTest::keyClick(D->focusWidget(), Qt::Key_Return);
    }});
    Say(Second);
    ASSERT_TRUE(WaitFor([&] { return Count(" REFUSED by the operator") == 1; }, 10000));
    EXPECT_EQ(Refuse.Answered(), 1);
    EXPECT_EQ(Link->ApprovedCount(), 0);
    Form->close();
}

// Sonvaro connects while the operator types a line: the question waits until the typing stops,
// and every key typed goes into the line, none into the question.
TEST(LinkWindowPart, TheApprovalQuestionWaitsForTheTypingToStop)
{
    auto Form = LinkWindow();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    TKelvorLink *Link = Form->Core().Link();
    ASSERT_NE(Link, nullptr);
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(Link->Path()); }, 5000));
    auto *Composer = NamedChild<QPlainTextEdit>(*Form, "edtMessage");
    Composer->clear();
    Composer->setFocus();
    int Asked = 0;
    QString TextWhenAsked;
    TModalAnswers Refuse({[&](QDialog *D) {
        ++Asked;
        TextWhenAsked = Composer->toPlainText();
        auto *Box = dynamic_cast<TAppMsgForm *>(D);
        ASSERT_NE(Box, nullptr);
        ASSERT_TRUE(WaitFor([&] { return Box->Answerable(); }, 3000));
        D->done(mrNo);
    }});
    QString Why;
    std::unique_ptr<TLocalSocket> Sock = TLocalSocket::Connect(Link->Path(), Why);
    ASSERT_NE(Sock, nullptr) << Why.toStdString();
    ASSERT_TRUE(Sock->Send(R"({"t":"hello","app":"Sonvaro","ver":"2.4","name":"desk","token":""})", 5000));
    // A line typed as an operator types: a key every 150 ms, for longer than the question's wait.
    const QString Line = "contact at the bridge, moving north";
    for (const QChar Key : Line) {
        QWidget *Target = QApplication::focusWidget() ? QApplication::focusWidget() : Composer;
        QTest::keyClicks(Target, QString(Key));
        QTest::qWait(150);
    }
    EXPECT_EQ(Composer->toPlainText(), Line);
    ASSERT_TRUE(WaitFor([&] { return Asked == 1; }, 10000)) << "the question never came";
    EXPECT_EQ(TextWhenAsked, Line);
    Composer->clear();
    Form->close();
}

TEST(LinkWindowPart, ClosingTakesTheLinkDown)
{
    auto Form = LinkWindow();
    TKelvorLink *Link = Form->Core().Link();
    ASSERT_NE(Link, nullptr);
    const QString Path = Link->Path();
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(Path); }, 5000)) << Path.toStdString();
    Form->close();
    EXPECT_FALSE(QFile::exists(Path));
}

TEST(LinkWindowPart, ACopyOnAnotherPortHasNoLink)
{
    ApplyPortSwitch({"/port", "52600"});
    {
        auto Form = MakeMainWindow();
        EXPECT_EQ(Form->Core().Link(), nullptr);
        EXPECT_EQ(AnswerMessageBox([&] { Form->miKelvorLinkClick(); }),
                  "The Sonvaro link runs only in the Kelvor on the normal port. This copy was started with /port.");
        Form->close();
    }
    ResetPortSwitch();
}

// Pictures to look at: the Speech to text chat with a few texts, a group and a station to drag
// them onto, at 1024 x 768 and 1920 x 1080.
TEST(LinkWindowPart, Screenshots)
{
    if (qEnvironmentVariable("KELVOR_SCREENSHOT_DIR").isEmpty())
        GTEST_SKIP() << "KELVOR_SCREENSHOT_DIR is not set";
    for (const auto &[Size, Name] : {std::pair{QSize(1024, 768), "link-chat-1024x768.png"},
                                     std::pair{QSize(1920, 1080), "link-chat-1920x1080.png"}}) {
        auto Form = MakeMainWindow(96, Size);
        Form->DeleteAllGroups();
        Form->Core().Store()->ClearConversation(SpeechToTextKey);
        TConversationCore *Conv = Form->Core().Conversations();
        ASSERT_TRUE(Conv->NewGroup("Harbour watch").Done());
        TLinkBridge *Bridge = Form->Core().LinkBridge();
        Arrive(*Form, Lima, "Lima");
        Form->RebuildChatList(true);
        Form->OpenLinkChat();
        TLinkPost Heard = Post("transcript", "Harbour control, this is Orca, entering the east channel with two "
                                             "barges in tow, requesting clearance to berth seven.", 156800000);
        Heard.TimeMs = QDateTime(QDate(2026, 12, 16), QTime(14, 2, 11)).toMSecsSinceEpoch();
        Bridge->LinkPostReceived(Heard);
        Bridge->LinkPostReceived(Post("finding", "Orca changed course to 095 at 8 knots."));
        Bridge->LinkPostReceived(Post("text", "Sonvaro is listening on 156.800 and 156.650 MHz."));
        QTest::qWait(200);
        Form->PopupMessageMenu(0, Form->MessageItemRect(0).center());
        QTest::qWait(100);
        Screenshot(Form.get(), Name);
        NamedChild<QMenu>(*Form, "pmMessage")->close();
        Form->DeleteAllGroups();
        Leave(*Form, Lima);
        Form->Core().Store()->ClearConversation(SpeechToTextKey);
        Form->close();
    }
}
