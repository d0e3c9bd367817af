// Remote assistance's part of the main window, offscreen around a real station: the station
// menu's captions and states (from a chat-list row, the conversation header and the rail's
// menu), "&" in names, no station online, an invitation whose station went offline, an
// invitation and a consent question raised while the operator types (and one a lock comes to
// while it waits), a viewer's file while
// another is being sent, the consent question held back by the lock screen, the
// Settings answers on Apply, the stop bar of a served session, the hidden main window closing
// with its last viewer window, and a signal closing the program with its viewer windows.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "app/ULockScreen.h"
#include "app/USettingsForm.h"
#include "assist/UQuarnConsentDlg.h"
#include "assist/UQuarnOut.h"
#include "assist/UQuarnStopBar.h"
#include "assist/UQuarnViewer.h"
#include "assist/UQuarnWatch.h"
#include "chat/UConversationCore.h"
#include "ui/UModernUIControls.h"
#include "ui/UUnaskedAsk.h"
#include "tests/net/ChatEngineTest.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/Screenshot.h"
#include "tests/support/TypedOver.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WhenModalShows.h"
#include "tests/assist/ConnectionPair.h"
#include "tests/support/MenuCaption.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace {

const QString Alpha = "{C4A71157-0000-4000-8000-00000000A001}";
const QString Bravo = "{C4A71157-0000-4000-8000-00000000B002}";
const QString Charlie = "{C4A71157-0000-4000-8000-00000000C003}";

// Plain windows in place of viewer windows: each is kept in AViewers (and its start in AStarts,
// when given) and reports its close as a viewer does.
std::function<QWidget *(const TQuarnViewerStart &)> PlainViewers(QList<QPointer<QWidget>> &AViewers,
                                                                  QList<TQuarnViewerStart> *AStarts = nullptr)
{
    return [&AViewers, AStarts](const TQuarnViewerStart &AStart) {
        if (AStarts)
            *AStarts << AStart;
        auto *Viewer = new QWidget;
        Viewer->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(Viewer, &QObject::destroyed, [Closed = AStart.OnClosed] { Closed(); });
        AViewers << Viewer;
        return Viewer;
    };
}

void Arrive(TForm1 &AForm, const QString &AGuid, const QString &AName, bool ACanQuarn)
{
    TPeerInfo Peer;
    Peer.Guid = AGuid;
    Peer.Name = AName;
    Peer.IP = "10.0.0.9";
    Peer.CanQuarnOut = ACanQuarn;
    TChatEngineTest::PutPeer(*AForm.Core().Engine(), Peer);
    AForm.Core().Conversations()->RefreshPeerList();
    AForm.PeerListChanged();
    Pump(50);
}

void Leave(TForm1 &AForm, const QString &AGuid)
{
    TChatEngineTest::RemovePeer(*AForm.Core().Engine(), AGuid);
    AForm.Core().Conversations()->RefreshPeerList();
    AForm.PeerListChanged();
    Pump(50);
}

struct TItem
{
    QString Text;
    bool Enabled;
    bool operator==(const TItem &AOther) const { return Text == AOther.Text && Enabled == AOther.Enabled; }
};

void PrintTo(const TItem &AItem, std::ostream *AOut)
{
    *AOut << '"' << AItem.Text.toStdString() << '"' << (AItem.Enabled ? "" : " (disabled)");
}

QList<TItem> Items(QMenu *AMenu)
{
    QList<TItem> List;
    for (QAction *Item : AMenu->actions())
        List << TItem{Item->isSeparator() ? QString("-") : WithoutMnemonic(Item->text()), Item->isEnabled()};
    return List;
}

QList<TItem> PeerMenuFor(TForm1 &AForm, const QString &AGuid)
{
    TAssistPart &Part = AForm.AssistPart();
    Part.PopupPeerMenu(AGuid, QPoint(10, 10));
    const QList<TItem> List = Items(Part.PeerMenu());
    Part.PeerMenu()->hide();
    return List;
}

std::unique_ptr<TForm1> AssistWindow()
{
    auto Form = MakeMainWindow();
    Form->DeleteAllGroups();
    return Form;
}

bool LogHas(TForm1 &AForm, const QString &AText)
{
    return NamedChild<QPlainTextEdit>(AForm, "memLog")->toPlainText().contains(AText);
}

}  // namespace

TEST(AssistWindowPart, TheStationMenuNamesTheStationOrWhyNot)
{
    auto Form = AssistWindow();
    Arrive(*Form, Alpha, "R&D <b>1</b>\t", true);
    Arrive(*Form, Bravo, "Old", false);

    EXPECT_EQ(PeerMenuFor(*Form, Alpha), QList<TItem>({{"Watch along with R&&D <b>1</b> ...", true},
                                                       {"Help R&&D <b>1</b>  (take control)...", true},
                                                       {"-", true},
                                                       {"Invite R&&D <b>1</b>  to watch your screen", true},
                                                       {"Ask R&&D <b>1</b>  for help (let them take control)", true}}));
    const QList<TItem> Old = PeerMenuFor(*Form, Bravo);
    ASSERT_EQ(Old.size(), 5);
    EXPECT_TRUE(Old[0].Text.startsWith("Watch along...  (Not on that station (")) << Old[0].Text.toStdString();
    EXPECT_TRUE(Old[0].Text.contains("Kelvor 1.9 or later"));
    EXPECT_EQ(Old.mid(1), QList<TItem>({{"Help (take control)...", false},
                                        {"-", true},
                                        {"Invite to watch your screen", false},
                                        {"Ask for help (let them take control)", false}}));
    EXPECT_FALSE(Old[0].Enabled);
    const QList<TItem> Gone = PeerMenuFor(*Form, "{C4A71157-0000-4000-8000-00000000DEAD}");
    EXPECT_EQ(Gone[0], (TItem{"Watch along...  (Station not online)", false}));

    // Back to the station's own captions once it is usable again.
    EXPECT_EQ(PeerMenuFor(*Form, Alpha)[0], (TItem{"Watch along with R&&D <b>1</b> ...", true}));

    // A link too slow for remote assistance: its reason.
    const int Class = QuarnLinkClass();
    SetQuarnLink(2, QuarnLinkKBs());
    const QList<TItem> Slow = PeerMenuFor(*Form, Alpha);
    SetQuarnLink(Class, QuarnLinkKBs());
    EXPECT_EQ(Slow[0], (TItem{"Watch along...  (" + QuarnWhySlow + ")", false}));

    // The menu is opened by a right click on the station's row of the chat list.
    Form->RebuildChatList(true);
    int Row = -1;
    for (int I = 0; I < Form->ChatRows().size(); ++I)
        if (Form->ChatRows()[I].Kind == crPeer && Form->ChatRows()[I].Key == Bravo)
            Row = I;
    ASSERT_GE(Row, 0);
    Form->AssistPart().SetMenuPeer(QString());
    Form->ChatListMouseUp(Qt::RightButton, Form->ChatList()->visualItemRect(Form->ChatList()->item(Row)).center());
    EXPECT_TRUE(Form->AssistPart().PeerMenu()->isVisible());
    EXPECT_EQ(Form->AssistPart().MenuPeerGuid(), Bravo);
    Form->AssistPart().PeerMenu()->hide();

    // From the keyboard too: the menu key or Shift+F10 on the current row, below that row.
    Form->AssistPart().SetMenuPeer(QString());
    Form->ChatList()->setCurrentRow(Row);
    QContextMenuEvent Key(QContextMenuEvent::Keyboard, QPoint(0, 0), Form->ChatList()->mapToGlobal(QPoint(0, 0)), Qt::NoModifier);
    QCoreApplication::sendEvent(Form->ChatList(), &Key);
    EXPECT_TRUE(Form->AssistPart().PeerMenu()->isVisible());
    EXPECT_EQ(Form->AssistPart().MenuPeerGuid(), Bravo);
    const QRect RowRect = Form->ChatList()->visualItemRect(Form->ChatList()->item(Row));
    EXPECT_NEAR(Form->AssistPart().PeerMenu()->y(), Form->ChatList()->viewport()->mapToGlobal(RowRect.bottomLeft()).y(), 2);
    Form->AssistPart().PeerMenu()->hide();

    // And by the header's button of a station's conversation, hidden elsewhere.
    EXPECT_FALSE(Form->HeaderButton(THeaderButton::Quarn)->parentWidget()->isVisible());
    Form->OpenPeerChat(Alpha);
    Pump(50);
    ASSERT_TRUE(Form->HeaderButton(THeaderButton::Quarn)->parentWidget()->isVisible());
    Form->HeaderButton(THeaderButton::Quarn)->OnClick(Form->HeaderButton(THeaderButton::Quarn));
    EXPECT_TRUE(Form->AssistPart().PeerMenu()->isVisible());
    EXPECT_EQ(Form->AssistPart().MenuPeerGuid(), Alpha);
    Form->AssistPart().PeerMenu()->hide();

    // View > "Quarn-Out settings..." opens the Settings tab on its remote-assistance page.
    ASSERT_NE(Form->AssistPart().QuarnOutItem(), nullptr);
    EXPECT_EQ(Form->AssistPart().QuarnOutItem()->text(), "Quarn-Out settings...");
    EXPECT_TRUE(Form->Menu(TMenuSlot::View)->actions().contains(Form->AssistPart().QuarnOutItem()));
    Form->AssistPart().QuarnOutItem()->trigger();
    Pump(50);
    TSettingsForm *Settings = Form->SettingsForm();
    ASSERT_NE(Settings, nullptr);
    EXPECT_EQ(Settings->pgcSettings->currentWidget(), Settings->tsQuarn);
    Form->close();
}

TEST(AssistWindowPart, TheRailsMenuListsTheStationsAsWritten)
{
    auto Form = AssistWindow();
    TAssistPart &Part = Form->AssistPart();
    ASSERT_GE(Form->AssistPart().RailItem(), 0);

    Part.RailQuarnClick();
    ASSERT_NE(Part.StationsMenu(), nullptr);
    EXPECT_TRUE(Part.StationsMenu()->isVisible());
    // A heading says what choosing a station does; the station items are the names themselves.
    const TItem Heading{"Watch or help another station:", false};
    EXPECT_EQ(Items(Part.StationsMenu()), QList<TItem>({Heading, {"No other station online", false}, {"-", true},
                                                    {"Quarn-Out settings...", true}}));
    const QRect Rail = Form->Rail()->ItemScreenRect(Form->AssistPart().RailItem());
    EXPECT_EQ(Part.StationsMenu()->pos(), QPoint(Rail.right() + 1, Rail.top()));
    Part.StationsMenu()->hide();

    Arrive(*Form, Alpha, "A&B", true);
    Arrive(*Form, Bravo, "Old", false);
    Part.RailQuarnClick();
    const QList<TItem> Menu = Items(Part.StationsMenu());
    ASSERT_EQ(Menu.size(), 5);
    EXPECT_EQ(Menu[0], Heading);
    QStringList Stations{Menu[1].Text, Menu[2].Text};
    Stations.sort();
    EXPECT_EQ(Stations, QStringList({"A&&B", "Old  (no Quarn-Out there)"}));
    EXPECT_EQ(Menu.mid(3), QList<TItem>({{"-", true}, {"Quarn-Out settings...", true}}));

    // A station's item opens the station menu for it once the rail's menu has closed.
    QAction *Item = Part.StationsMenu()->actions()[Menu[1].Text == "A&&B" ? 1 : 2];
    Part.StationsMenu()->hide();
    Item->trigger();
    ASSERT_TRUE(WaitFor([&] { return Part.PeerMenu()->isVisible(); }));
    EXPECT_EQ(Part.MenuPeerGuid(), Alpha);
    EXPECT_EQ(WithoutMnemonic(Part.PeerWatchItem()->text()), "Watch along with A&&B...");
    Part.PeerMenu()->hide();
    Form->close();
}

TEST(AssistWindowPart, AnInvitationFromAStationGoneOfflineSaysSo)
{
    auto Form = AssistWindow();
    Arrive(*Form, Alpha, "Alpha", true);
    QString Question, Info;
    TModalAnswers Answers({[&](QDialog *ABox) {
                               Question = dynamic_cast<TAppMsgForm *>(ABox)->Text();
                               Leave(*Form, Alpha);  // gone before the answer
                               ABox->done(mrYes);
                           },
                           ReadMessageBox(Info)});
    Form->AssistPart().HandleQuarnInvited(Alpha, "Alpha", "tok", true);
    EXPECT_EQ(Question, "Alpha asks you for help: you may operate their computer.\r\n\r\nHelp now?");
    EXPECT_EQ(Info, "That station is not online any more.");
    EXPECT_TRUE(LogHas(*Form, "Quarn-Out: Alpha asks you for help (to operate their computer)."));
    EXPECT_EQ(Form->AssistPart().ViewerCount(), 0);

    // A watch invitation answered No opens nothing.
    Arrive(*Form, Bravo, "Bravo", true);
    int Made = 0;
    Form->AssistPart().SetMakeViewer([&](const TQuarnViewerStart &) {
        ++Made;
        return nullptr;
    });
    QString Watch;
    TModalAnswers No({[&](QDialog *ABox) {
        Watch = dynamic_cast<TAppMsgForm *>(ABox)->Text();
        ABox->done(mrNo);
    }});
    Form->AssistPart().HandleQuarnInvited(Bravo, "Bravo", "tok", false);
    EXPECT_EQ(Watch, "Bravo invites you to watch their screen.\r\n\r\nWatch along now?");
    EXPECT_EQ(Made, 0);
    Form->close();
}

// The operator types into a line of the window.
struct TTypingLine
{
    explicit TTypingLine(TForm1 &AForm) : Line(&AForm)
    {
        Line.setGeometry(10, 10, 300, 24);
        Line.show();
        Line.raise();
        AForm.activateWindow();
        Line.setFocus();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&AForm));
    }
    QLineEdit Line;
};

// A station's invitation raised while the operator types waits until the keyboard has been still;
// the line keeps every key and a key typed just before it appeared does not say yes.
TEST(AssistWindowPart, AnInvitationWaitsWhileTheOperatorTypes)
{
    auto Form = AssistWindow();
    Arrive(*Form, Alpha, "Alpha", true);
    int Made = 0;
    Form->AssistPart().SetMakeViewer([&](const TQuarnViewerStart &) {
        ++Made;
        return nullptr;
    });
    TTypingLine Typing(*Form);
    TTypedOver Operator(&Typing.Line);
    Operator.Type(1, 0);
    Form->AssistPart().HandleQuarnInvited(Alpha, "Alpha", "tok", true);
    Operator.Type(10, KeyboardStillMs / 4);
    EXPECT_TRUE(WaitFor([&] { return Operator.Answered && !QApplication::activeModalWidget(); }, 8000));
    EXPECT_FALSE(Operator.CameUpWhileTyping) << "it came up while the operator typed";
    EXPECT_EQ(Typing.Line.text(), Operator.Typed) << "it took keys being typed";
    EXPECT_GE(Operator.StillWhenUp, KeyboardStillMs);
    EXPECT_FALSE(Operator.AnsweredEarly) << "a key typed before it appeared answered it";
    EXPECT_EQ(Operator.Text, "Alpha asks you for help: you may operate their computer.\r\n\r\nHelp now?");
    EXPECT_EQ(Made, 0) << "answered yes";
    Form->close();
}

// A station's request to operate this screen while the operator types: its consent question waits
// until the keyboard has been still, then comes up with most of the request's 30 seconds left;
// keys typed just before it appeared (Alt+C among them) give nothing. One who types on without a
// pause sees it after at most a sixth of the request's time, and those keys give nothing either.
TEST(AssistWindowPart, AConsentQuestionWaitsForAStillKeyboardWithinItsRequestsTime)
{
    auto Form = AssistWindow();
    Arrive(*Form, Alpha, "Alpha", true);
    const std::shared_ptr<TQuarnOut> Quarn = Form->Core().QuarnOut();
    ASSERT_TRUE(Quarn);
    Quarn->SetAnswers(raAsk, raAsk);
    TTypingLine Typing(*Form);
    for (const int Keys : {10, 24}) {
        SCOPED_TRACE(Keys);
        Arrive(*Form, Alpha, "Alpha", true);  // seen anew: no beacon keeps it between rounds
        Typing.Line.setFocus();
        Typing.Line.clear();
        QString Countdown;
        TTypedOver Operator(&Typing.Line, [&Countdown](QDialog *ABox) {
            if (auto *Consent = dynamic_cast<TQuarnConsentForm *>(ABox))
                Countdown = Consent->lblCountdown->text();
            QTest::keyClick(ABox->focusWidget() ? ABox->focusWidget() : ABox, Qt::Key_Return);  // Deny
        });
        Operator.Type(1, 0);
        TConnectionPair P;
        std::atomic<bool> Done{false};
        std::thread Request([&] {
            Quarn->HandleCommand(*P.A, "RCVIEW", {"RCVIEW", Alpha, "", "", "", "control"}, Alpha, "Alpha");
            Done = true;
        });
        // 10 keys take 2.5 s; 24 keys take 6 s, longer than the question waits (5 s).
        Operator.Type(Keys, KeyboardStillMs / 4);
        EXPECT_TRUE(WaitFor([&] { return Done.load(); }, 20000));
        Request.join();
        EXPECT_EQ(P.B->ReadLine(), "RCNO\t" + QuarnWhyDenied);
        EXPECT_FALSE(Operator.AnsweredEarly) << "a key typed before it appeared answered it";
        EXPECT_TRUE(Operator.Answered);
        const QRegularExpressionMatch Left =
            QRegularExpression("^No answer in (\\d+) seconds means no\\.$").match(Countdown);
        ASSERT_TRUE(Left.hasMatch()) << Countdown.toStdString();
        if (Keys == 10) {
            EXPECT_FALSE(Operator.CameUpWhileTyping)
                << "it came up while the operator typed, " << Operator.StillWhenUp << " ms after a key";
            EXPECT_EQ(Typing.Line.text(), Operator.Typed) << "it took keys being typed";
            EXPECT_GE(Operator.StillWhenUp, KeyboardStillMs);
        } else {
            EXPECT_TRUE(Operator.CameUpWhileTyping) << "the request's time ran out unseen";
        }
        EXPECT_GE(Left.captured(1).toInt(), 18) << "its time ran while it waited";
    }
    Form->close();
}

// The screen is locked while a request's question waits for the operator to stop typing: it does
// not come up over the lock screen, and after unlocking it is asked for the rest of its time.
TEST(AssistWindowPart, AConsentQuestionWaitingForTheKeyboardStaysBehindALockThatCame)
{
    auto Form = AssistWindow();
    Arrive(*Form, Alpha, "Alpha", true);
    const std::shared_ptr<TQuarnOut> Quarn = Form->Core().QuarnOut();
    ASSERT_TRUE(Quarn);
    Quarn->SetAnswers(raAsk, raAsk);
    Form->Core().AppliedSettings().LockMode = lmPin;
    TTypingLine Typing(*Form);
    TTypedOver Operator(&Typing.Line);
    Operator.Type(1, 0);
    // The script runs from timers: the question waits in an event loop of its own meanwhile.
    bool LockedBeforeUp = false, UpOverTheLock = false;
    QTimer::singleShot(KeyboardStillMs * 3 / 4, Form.get(), [&] {  // still typing
        LockedBeforeUp = QApplication::activeModalWidget() == nullptr;
        Form->LockScreen();
    });
    QTimer::singleShot(KeyboardStillMs * 3, Form.get(), [&] {
        UpOverTheLock = QApplication::activeModalWidget() != nullptr || Operator.Answered;
        Form->LockUnlocked();
    });
    TConnectionPair P;
    std::atomic<bool> Done{false};
    std::thread Request([&] {
        Quarn->HandleCommand(*P.A, "RCVIEW", {"RCVIEW", Alpha, "", "", "", "control"}, Alpha, "Alpha");
        Done = true;
    });
    Operator.Type(4, KeyboardStillMs / 4);
    EXPECT_TRUE(WaitFor([&] { return Done.load(); }, 20000));
    Request.join();
    EXPECT_TRUE(LockedBeforeUp) << "it came up while the operator typed";
    EXPECT_FALSE(UpOverTheLock) << "a question came up over the lock screen";
    EXPECT_TRUE(LogHas(*Form, "Quarn-Out: Alpha asks to operate this screen - waiting until Kelvor is unlocked."));
    EXPECT_TRUE(Operator.Answered) << "not asked after unlocking";
    EXPECT_EQ(P.B->ReadLine(), "RCNO\t" + QuarnWhyDenied);
    Form->Core().AppliedSettings().LockMode = lmOff;
    Form->close();
}

TEST(AssistWindowPart, AViewersFileWaitsForTheFileBeingSent)
{
    QTemporaryDir Dir;
    const QString Large = Dir.filePath("large.bin"), Small = Dir.filePath("small.txt");
    for (const auto &[Path, Size] : {std::pair{Large, 3 * 1048576}, std::pair{Small, 100}}) {
        QFile File(Path);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write(QByteArray(Size, 'x'));
    }
    auto Form = AssistWindow();
    Arrive(*Form, Alpha, "Alpha", true);
    Form->OpenPeerChat(Alpha);
    ASSERT_TRUE(Form->SendChatFile(Large));
    ASSERT_TRUE(Form->Core().Conversations()->FileSendRunning());
    const QString Warning = AnswerMessageBox([&] { Form->AssistPart().HandleViewerSendFile(Alpha, Small); });
    EXPECT_EQ(Warning, "A file transfer is already in progress.");
    EXPECT_TRUE(NamedChild<QLabel>(*Form, "lblProgress")->toolTip().contains("large.bin"));
    EXPECT_FALSE(NamedChild<QLabel>(*Form, "lblProgress")->toolTip().contains("small.txt"));
    Form->close();
}

// The main window's lock holds a request's consent question back: nothing comes up over the lock
// screen; after unlocking the question comes up with what is left of the request's 30 seconds.
TEST(AssistWindowPart, NoConsentQuestionComesUpOverTheLockScreen)
{
    auto Form = AssistWindow();
    Arrive(*Form, Alpha, "Alpha", true);
    const std::shared_ptr<TQuarnOut> Quarn = Form->Core().QuarnOut();
    ASSERT_TRUE(Quarn);
    Quarn->SetAnswers(raAsk, raAsk);
    Form->Core().AppliedSettings().LockMode = lmPin;
    Form->LockScreen();
    ASSERT_TRUE(Form->IsLocked());
    EXPECT_TRUE(Quarn->ScreenLocked());

    TConnectionPair P;
    std::atomic<bool> Done{false};
    std::thread Request([&] {
        Quarn->HandleCommand(*P.A, "RCVIEW", {"RCVIEW", Alpha, "", "", "", "control"}, Alpha, "Alpha");
        Done = true;
    });
    EXPECT_TRUE(WaitFor(
        [&] { return LogHas(*Form, "Quarn-Out: Alpha asks to operate this screen - waiting until Kelvor is unlocked."); },
        5000));
    QTest::qWait(1100);  // a second of the request's time goes behind the lock
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a question came up over the lock screen";
    EXPECT_FALSE(Done.load());

    QString Countdown;
    {
        TModalAnswers Answers({[&](QDialog *ABox) {
            if (auto *Consent = dynamic_cast<TQuarnConsentForm *>(ABox)) {
                Countdown = Consent->lblCountdown->text();
                ASSERT_TRUE(WaitFor([Consent] { return Consent->btnDeny->isEnabled(); }, 4000));
                Consent->btnDeny->click();
            }
        }});
        Form->LockUnlocked();
        EXPECT_FALSE(Quarn->ScreenLocked());
        EXPECT_TRUE(WaitFor([&] { return Done.load(); }, 10000));
        EXPECT_EQ(Answers.Answered(), 1);
    }
    Request.join();
    EXPECT_TRUE(QRegularExpression("^No answer in ([1-9]|1\\d|2\\d) seconds means no\\.$").match(Countdown).hasMatch())
        << Countdown.toStdString();
    EXPECT_EQ(P.B->ReadLine(), "RCNO\t" + QuarnWhyDenied);
    Form->Core().AppliedSettings().LockMode = lmOff;
    Form->close();
}

TEST(AssistWindowPart, TheSettingsAnswersReachRemoteAssistanceOnApply)
{
    auto Form = AssistWindow();
    const std::shared_ptr<TQuarnOut> Quarn = Form->Core().QuarnOut();
    ASSERT_TRUE(Quarn);
    ASSERT_EQ(Quarn->OnAsk != nullptr, true);
    ASSERT_TRUE(Quarn->AcceptsIncoming());
    ASSERT_TRUE(Form->Core().Engine()->QuarnOutOn());

    Form->miQuarnModeClick();
    TSettingsForm *Settings = Form->SettingsForm();
    ASSERT_NE(Settings, nullptr);
    const auto Choose = [&](int AView, int AControl) {
        Settings->FQuarnViewButtons->button(AView)->setChecked(true);
        Settings->FQuarnControlButtons->button(AControl)->setChecked(true);
        EXPECT_TRUE(Form->ApplySettings());
    };
    Choose(raRefuse, raRefuse);
    EXPECT_FALSE(Quarn->AcceptsIncoming());
    EXPECT_FALSE(Form->Core().Engine()->QuarnOutOn());
    EXPECT_TRUE(LogHas(*Form, "Quarn-Out is off: "));
    Choose(raRefuse, raAllow);
    EXPECT_TRUE(Quarn->AcceptsIncoming());
    EXPECT_TRUE(Form->Core().Engine()->QuarnOutOn());
    EXPECT_TRUE(LogHas(*Form, "Quarn-Out is on again (Settings > Network)."));
    Choose(raAsk, raAsk);
    Form->close();
}

TEST(AssistWindowPart, AServedSessionShowsTheStopBarWhoseButtonsReachTheSessions)
{
    auto Form = AssistWindow();
    Arrive(*Form, Alpha, "Peer <i>name</i>", true);
    const std::shared_ptr<TQuarnOut> Quarn = Form->Core().QuarnOut();
    ASSERT_TRUE(Quarn);
    // The name comes from the peer table, not from the session's report.
    Quarn->OnSession(Alpha, "Someone else", true, true);
    TQuarnStopBarForm *Bar = QuarnStopBar();
    ASSERT_NE(Bar, nullptr);
    ASSERT_TRUE(Bar->isVisible());
    EXPECT_EQ(Bar->FText, "Peer <i>name</i> is operating your computer");
    const int Stop = Quarn->StopGen(), ViewOnly = Quarn->ViewOnlyGen();
    Bar->chkAudio->click();
    EXPECT_FALSE(Quarn->ShareAudio());
    Bar->btnViewOnly->click();
    EXPECT_EQ(Quarn->ViewOnlyGen(), ViewOnly + 1);
    Bar->btnStop->click();
    EXPECT_EQ(Quarn->StopGen(), Stop + 1);
    EXPECT_FALSE(Bar->isVisible());

    // Shown again for the next session, sound allowed; it goes when no session is served.
    Quarn->OnSession(Alpha, "Peer", true, false);
    EXPECT_TRUE(Bar->isVisible());
    EXPECT_TRUE(Quarn->ShareAudio());
    Quarn->OnSession(Alpha, "Peer", false, false);
    EXPECT_FALSE(Bar->isVisible());

    // Closing the window hides it and ends remote assistance.
    Quarn->OnSession(Alpha, "Peer", true, false);
    Form->close();
    EXPECT_FALSE(Bar->isVisible());
    EXPECT_TRUE(Quarn->Closing());
}

// "Watch along" opens the viewer window, counted while it is open, named with the station's
// name as text; a station that cannot be reached ends the session, and the window stays with the
// reason until the operator closes it.
TEST(AssistWindowPart, WatchAlongOpensTheViewerUntilItsSessionEnds)
{
    auto Form = AssistWindow();
    TAssistPart &Part = Form->AssistPart();
    Arrive(*Form, Alpha, QString("Al\npha"), true);  // 10.0.0.9: no route in this namespace
    Part.SetMenuPeer(Alpha);
    Part.miPeerWatchClick();
    EXPECT_EQ(Part.ViewerCount(), 1);
    QPointer<TQuarnViewerForm> Viewer;
    for (QWidget *Top : QApplication::topLevelWidgets())
        if (auto *Found = dynamic_cast<TQuarnViewerForm *>(Top); Found && Found->isVisible())
            Viewer = Found;
    ASSERT_FALSE(Viewer.isNull());
    EXPECT_EQ(Viewer->windowTitle(), "Kelvor Vurorezo Vevu - Quarn-Out - watching Al pha");
    EXPECT_TRUE(LogHas(*Form, "Quarn-Out: asked to watch Al pha."));
    ASSERT_TRUE(WaitFor(
        [&] { return Viewer->StatusText() == "The session with Al pha has ended.  The connection was lost."; }, 15000))
        << Viewer->StatusText().toStdString();
    Pump(200);
    ASSERT_FALSE(Viewer.isNull());
    EXPECT_EQ(Part.ViewerCount(), 1);
    Viewer->btnClose->click();
    ASSERT_TRUE(WaitFor([&] { return Viewer.isNull(); }, 5000));
    EXPECT_EQ(Part.ViewerCount(), 0);
    EXPECT_TRUE(LogHas(*Form, "Quarn-Out: session ended here."));
    Form->close();
}

// Asking again for a station whose session is open brings its viewer window to the front and
// sends no second request (the station serves one session at a time; a second viewer could only
// be turned away, or look like a second session); whatever is asked of that station. Another
// station gets a window of its own, and so does the station again once its window has closed or
// its session has ended there.
TEST(AssistWindowPart, AskingAgainForAWatchedStationShowsItsOpenViewer)
{
    auto Form = AssistWindow();
    TAssistPart &Part = Form->AssistPart();
    Arrive(*Form, Alpha, "Alpha", true);
    Arrive(*Form, Bravo, "Bravo", true);
    QList<QPointer<QWidget>> Viewers;
    Part.SetMakeViewer(PlainViewers(Viewers));
    Part.SetMenuPeer(Alpha);
    Part.miPeerWatchClick();
    ASSERT_EQ(Viewers.size(), 1);
    Viewers[0]->showMinimized();
    Part.miPeerWatchClick();
    Part.miPeerControlClick();
    EXPECT_EQ(Viewers.size(), 1);
    EXPECT_EQ(Part.ViewerCount(), 1);
    EXPECT_FALSE(Viewers[0]->isMinimized());
    EXPECT_TRUE(LogHas(*Form, "Quarn-Out: the session with Alpha is already open - its window is shown."));

    Part.SetMenuPeer(Bravo);
    Part.miPeerWatchClick();
    EXPECT_EQ(Viewers.size(), 2);
    Viewers[0]->close();
    Pump(50);
    Part.SetMenuPeer(Alpha);
    Part.miPeerWatchClick();
    EXPECT_EQ(Viewers.size(), 3);
    EXPECT_EQ(Part.ViewerCount(), 2);
    for (const QPointer<QWidget> &Viewer : Viewers)
        if (Viewer)
            Viewer->close();
    Pump(50);

    // The real viewer: a session that ended there (no route to 10.0.0.9) leaves its window open
    // with the reason; asking again is a new request in a window of its own.
    Part.SetMakeViewer(MakeQuarnViewer);
    Part.WatchPeer(Alpha, QString(), false);
    const auto OpenViewers = [] {
        QList<QPointer<TQuarnViewerForm>> Found;
        for (QWidget *Top : QApplication::topLevelWidgets())
            if (auto *Viewer = dynamic_cast<TQuarnViewerForm *>(Top); Viewer && Viewer->isVisible())
                Found << Viewer;
        return Found;
    };
    ASSERT_EQ(OpenViewers().size(), 1);
    const QPointer<TQuarnViewerForm> First = OpenViewers().first();
    ASSERT_TRUE(WaitFor([&] { return First && First->Watch() && First->Watch()->Finished(); }, 15000));
    Part.WatchPeer(Alpha, QString(), false);
    EXPECT_EQ(OpenViewers().size(), 2);
    for (const QPointer<TQuarnViewerForm> &Viewer : OpenViewers())
        Viewer->close();
    Pump(50);
    EXPECT_EQ(Part.ViewerCount(), 0);
    Form->close();
}

TEST(AssistWindowPart, AHiddenMainWindowClosesWithItsLastViewer)
{
    auto Form = AssistWindow();
    TAssistPart &Part = Form->AssistPart();
    Arrive(*Form, Alpha, "Alpha", true);
    Arrive(*Form, Bravo, "Bravo", true);
    QList<TQuarnViewerStart> Starts;
    QList<QPointer<QWidget>> Viewers;
    Part.SetMakeViewer(PlainViewers(Viewers, &Starts));
    Part.SetMenuPeer(Alpha);
    Part.miPeerWatchClick();
    Part.SetMenuPeer(Bravo);
    Part.miPeerControlClick();
    ASSERT_EQ(Starts.size(), 2);
    EXPECT_EQ(Part.ViewerCount(), 2);
    EXPECT_FALSE(Starts[0].Control);
    EXPECT_TRUE(Starts[1].Control);
    EXPECT_EQ(Starts[1].Peer.Guid, Bravo);
    EXPECT_TRUE(Starts[1].Token.isEmpty());
    EXPECT_TRUE(Viewers[0]->isVisible() && Viewers[1]->isVisible());

    // The close request hides the window; the program goes on.
    Form->close();
    EXPECT_FALSE(Form->isVisible());
    EXPECT_FALSE(AppClosing);
    EXPECT_TRUE(Part.HiddenForViewers());
    EXPECT_TRUE(
        LogHas(*Form, "Kelvor hidden: 2 Quarn-Out window(s) still open. The program closes when the last one is closed."));

    Viewers[0]->close();
    Pump(50);
    EXPECT_FALSE(AppClosing);
    EXPECT_EQ(Part.ViewerCount(), 1);
    // The last one closes the program through the window's own close.
    Viewers[1]->close();
    ASSERT_TRUE(WaitFor([] { return AppClosing; }));
    EXPECT_FALSE(Part.HiddenForViewers());
    EXPECT_FALSE(Form->Core().QuarnOut());  // the station has shut down
}

namespace {

// A viewer window in the viewer's place: its close reports OnClosed, as the viewer's close
// sequence does, and notes whether the station still ran then.
class TStandInViewer : public QWidget
{
public:
    TStandInViewer(const TQuarnViewerStart &AStart, TForm1 &AForm) : FStart(AStart), FForm(AForm)
    {
        setAttribute(Qt::WA_DeleteOnClose);
    }
    bool Closed = false;
    bool StationRan = false;

protected:
    void closeEvent(QCloseEvent *AEvent) override
    {
        EXPECT_FALSE(Closed) << "closed twice";
        Closed = true;
        StationRan = FForm.Core().QuarnOut() != nullptr && !FForm.Core().QuarnOut()->Closing();
        FStart.OnClosed();
        QWidget::closeEvent(AEvent);
    }

private:
    TQuarnViewerStart FStart;
    TForm1 &FForm;
};

}  // namespace

// SIGTERM and SIGINT end the program at once, also with viewer windows open and the main window
// hidden for them: the viewers close while the station still runs, then the window's close ends
// the served session, hides the stop bar and shuts the station down.
TEST(AssistWindowPart, ASignalClosesTheProgramWithItsViewers)
{
    auto Form = AssistWindow();
    TAssistPart &Part = Form->AssistPart();
    Arrive(*Form, Alpha, "Alpha", true);
    Arrive(*Form, Bravo, "Bravo", true);
    Arrive(*Form, Charlie, "Charlie", true);
    QList<QPointer<TStandInViewer>> Viewers;
    Part.SetMakeViewer([&](const TQuarnViewerStart &AStart) {
        Viewers << new TStandInViewer(AStart, *Form);
        return Viewers.last().data();
    });
    Part.SetMenuPeer(Alpha);
    Part.miPeerWatchClick();
    Part.SetMenuPeer(Bravo);
    Part.miPeerControlClick();
    Part.SetMenuPeer(Charlie);
    Part.miPeerWatchClick();
    ASSERT_EQ(Viewers.size(), 3);
    Viewers[2]->close();  // one closed before: not closed again
    const std::shared_ptr<TQuarnOut> Quarn = Form->Core().QuarnOut();
    ASSERT_TRUE(Quarn);
    Quarn->OnSession(Alpha, "Alpha", true, true);
    ASSERT_TRUE(QuarnStopBar() && QuarnStopBar()->isVisible());
    Form->close();
    ASSERT_TRUE(Part.HiddenForViewers());

    Form->CloseOnSignal();
    for (int I = 0; I < 2; ++I) {
        ASSERT_TRUE(Viewers[I]);  // deleted later, once the event loop runs
        EXPECT_TRUE(Viewers[I]->Closed) << I;
        EXPECT_TRUE(Viewers[I]->StationRan) << I;
        EXPECT_FALSE(Viewers[I]->isVisible()) << I;
    }
    EXPECT_EQ(Part.ViewerCount(), 0);
    EXPECT_TRUE(AppClosing);
    EXPECT_TRUE(Quarn->Closing());
    EXPECT_FALSE(QuarnStopBar()->isVisible());
    EXPECT_FALSE(Form->Core().QuarnOut());  // the station has shut down
    Pump(50);
    EXPECT_FALSE(Viewers[0] || Viewers[1]);
}

// The consent question (watch and control), the stop bar on the whole screen, the station menu
// and the rail's menu; the screen's size in the names.
TEST(AssistWindowPart, Screenshots)
{
    const QSize Screen = QGuiApplication::primaryScreen()->size();
    const QString Size = QString("-%1x%2.png").arg(Screen.width()).arg(Screen.height());
    auto Form = MakeMainWindow(96, Screen);
    Form->showMaximized();
    Arrive(*Form, Alpha, "R&D <b>Alpha</b>", true);
    Arrive(*Form, Bravo, "Bravo (old)", false);
    for (const bool Control : {false, true}) {
        WhenModalShows([&](QDialog *ABox) {
            Screenshot(ABox, QString(Control ? "consent-control" : "consent-watch") + Size);
            ABox->done(mrNo);
        });
        AskQuarnConsent("R&D <b>Alpha</b>", Control);
    }
    Form->Core().QuarnOut()->OnSession(Alpha, "", true, true);
    QTest::qWait(300);
    const QString Dir = qEnvironmentVariable("KELVOR_SCREENSHOT_DIR");
    if (!Dir.isEmpty()) {
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(Dir).filePath("stopbar-screen" + Size)));
    }
    Screenshot(QuarnStopBar(), "stopbar" + Size);
    HideQuarnStopBar();

    Form->AssistPart().PopupPeerMenu(Alpha, Form->ChatList()->mapToGlobal(QPoint(40, 60)));
    Screenshot(Form->AssistPart().PeerMenu(), "station-menu" + Size);
    Form->AssistPart().PeerMenu()->hide();
    Form->AssistPart().PopupPeerMenu(Bravo, Form->ChatList()->mapToGlobal(QPoint(40, 60)));
    Screenshot(Form->AssistPart().PeerMenu(), "station-menu-old" + Size);
    Form->AssistPart().PeerMenu()->hide();
    Form->AssistPart().RailQuarnClick();
    QTest::qWait(200);
    if (!Dir.isEmpty()) {
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(Dir).filePath("rail-menu-screen" + Size)));
    }
    Form->AssistPart().StationsMenu()->hide();
    Form->close();
}
