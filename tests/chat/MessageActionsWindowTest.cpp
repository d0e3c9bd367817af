// Message actions in the main window, offscreen around a real station: the pop-up menu's state
// for the row right-clicked, the reply and edit bar, reactions toggled from the menu, the
// double click that pins, deleting after the question, clicks on files and on position reports;
// the same menu from the keyboard for the message the keyboard's focus is on.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "chat/UChatExtras.h"
#include "chat/UDataStore.h"
#include "chat/UMessageLayout.h"
#include "map/UMapDlg.h"
#include "platform/desktopopen.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/MenuCaption.h"
#include "tests/support/Screenshot.h"

#include <QAccessible>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// A station's chat (not in the peer table: nothing is sent) with the rows of a test.
struct TChatWindow {
    std::unique_ptr<TForm1> Form = MakeMainWindow();
    // One fresh GUID stands for both the conversation and the peer: Add hands it to the store in
    // both places, and Open and Row look the chat up by it.
    QString Key = NewGuidText();

    TChatDataStore &Store() { return *Form->Core().Store(); }
    // Writes straight to the store and returns the new message's id. Nothing here reloads the
    // list, so rows that a test wants to click are added before Open.
    QString Add(TMsgDirection ADirection, const QString &ABody, const QString &AReplyTo = QString(),
                TMsgKind AKind = mkText, const QString &AFileName = QString(), const QString &APath = QString())
    {
        const QString Id = NewGuidText();
        Store().AddMessage(Key, Id, Key, ADirection == mdOutgoing ? "Me" : "Bert", QString(), ADirection, AKind, ABody,
                           AFileName, APath, AReplyTo, QString());
        return Id;
    }
    void Open() { Form->OpenPeerChat(Key); }
    // The position in Rows() is also used as the list widget's row, in PointOf and against
    // currentRow(), so the two must stay one to one. Returns -1 for a message that is not listed.
    int IndexOf(const QString &AMsgId) const
    {
        const QList<TChatMessageRow> &Rows = Form->MessageList()->Rows();
        for (int I = 0; I < Rows.size(); ++I)
            if (Rows.at(I).MsgId == AMsgId)
                return I;
        return -1;
    }
    // Scrolls before it measures, because the item's rectangle is in viewport coordinates and
    // moves with the scrolling; measured first, the point could lie outside the visible part. The
    // message must be listed, since -1 from IndexOf names no item.
    QPoint PointOf(const QString &AMsgId) const
    {
        const int Index = IndexOf(AMsgId);
        Form->MessageList()->scrollToItem(Form->MessageList()->item(Index));
        const QRect Item = Form->MessageItemRect(Index);
        return QPoint(Item.center().x(), Item.top() + 2);  // above a prompt row's action words
    }
    void Click(const QString &AMsgId, Qt::MouseButton AButton)
    {
        QTest::mouseClick(Form->MessageList()->viewport(), AButton, {}, PointOf(AMsgId));
    }
    // Reads the row from the store, not from the list, so it shows what was really saved. Tests
    // that care about the reload look at MessageList()->Rows() as well.
    TChatMessageRow Row(const QString &AMsgId)
    {
        TChatMessageRow Found;
        Store().GetMessageRow(Key, AMsgId, Found);
        return Found;
    }
};

}  // namespace

TEST(MessageActionsWindow, TheMenuFollowsTheRowRightClicked)
{
    TChatWindow W;
    const QString Answered = W.Add(mdOutgoing, "Meet at noon");
    // The link to Answered is what costs that row its Edit and Delete below; Free is the same kind
    // of own row without an answer and keeps both.
    const QString Answer = W.Add(mdIncoming, "OK", Answered);
    const QString Free = W.Add(mdOutgoing, "Bring the map");
    const QString Deleted = W.Add(mdOutgoing, "oops");
    W.Store().MarkMessageDeleted(W.Key, Deleted);
    // Own rows still "SENT": a resend offer for the station.
    W.Form->Core().Conversations()->OfferResend(W.Key, "Bert", false);
    W.Open();
    // The offer is found by a fixed id instead of a GUID. It is asserted here because the last
    // case and the double click further down need a real item to click on.
    ASSERT_GE(W.IndexOf("resend-prompt"), 0);
    TForm1 &F = *W.Form;

    // When Opens is false the other flags are not looked at. Pin and Forward have no column
    // because they are expected alike for each row that opens the menu: Pin enabled, Forward
    // hidden.
    struct TCase {
        QString MsgId;
        const char *Name;
        bool Opens, Reply, Copy, React, Edit, Delete;
    };
    const TCase Cases[] = {
        {Answered, "own, answered", true, true, true, true, false, false},
        {Answer, "incoming", true, true, true, true, false, false},
        {Free, "own, not answered", true, true, true, true, true, true},
        {Deleted, "deleted", true, false, false, false, false, false},
        {"resend-prompt", "resend offer", false, false, false, false, false, false},
    };
    for (const TCase &C : Cases) {
        W.Click(C.MsgId, Qt::RightButton);
        EXPECT_EQ(NamedChild<QMenu>(F, "pmMessage")->isVisible(), C.Opens) << C.Name;
        TChatMessageRow Context;
        // Both sides are compared as booleans. For the resend offer the check passes when
        // ContextRow gives nothing or still gives an earlier row; it fails only if the offer
        // itself became the context.
        EXPECT_EQ(F.ContextRow(Context) && Context.MsgId == C.MsgId, C.Opens) << C.Name;  // the row is taken
        if (!C.Opens)
            continue;
        EXPECT_EQ(NamedChild<QAction>(F, "miMsgReply")->isEnabled(), C.Reply) << C.Name;
        EXPECT_EQ(NamedChild<QAction>(F, "miMsgCopy")->isEnabled(), C.Copy) << C.Name;
        EXPECT_TRUE(NamedChild<QAction>(F, "miMsgPin")->isEnabled()) << C.Name;
        EXPECT_EQ(NamedChild<QMenu>(F, "miMsgReactMenu")->isEnabled(), C.React) << C.Name;
        EXPECT_EQ(NamedChild<QAction>(F, "miMsgEdit")->isEnabled(), C.Edit) << C.Name;
        EXPECT_EQ(NamedChild<QAction>(F, "miMsgDelete")->isEnabled(), C.Delete) << C.Name;
        EXPECT_FALSE(F.MenuItem(TMenuItem::MessageForward)->isVisible()) << C.Name;
        // The menu does not block the test, so it has to be hidden by hand. Left open after the
        // "deleted" case, it would still be visible when the resend offer is expected to open
        // none.
        NamedChild<QMenu>(F, "pmMessage")->hide();
    }

    // Double clicks pin and unpin; the resend offer is not pinned.
    QTest::mouseDClick(F.MessageList()->viewport(), Qt::LeftButton, {}, W.PointOf(Answer));
    EXPECT_TRUE(W.Row(Answer).Pinned);
    W.Click(Answer, Qt::RightButton);
    EXPECT_EQ(WithoutMnemonic(NamedChild<QAction>(F, "miMsgPin")->text()), "Unpin message");
    NamedChild<QMenu>(F, "pmMessage")->hide();
    // The action works on the row remembered from the right click, so it can be triggered after
    // the menu has been hidden. The tests below rely on this as well.
    NamedChild<QAction>(F, "miMsgPin")->trigger();
    EXPECT_FALSE(W.Row(Answer).Pinned);
    const int RowsBefore = F.MessageList()->count();
    QTest::mouseDClick(F.MessageList()->viewport(), Qt::LeftButton, {}, W.PointOf("resend-prompt"));
    // An unchanged count together with the offer still being listed shows that the double click
    // neither removed the offer nor added a row.
    EXPECT_EQ(F.MessageList()->count(), RowsBefore);
    EXPECT_GE(W.IndexOf("resend-prompt"), 0);
    F.close();
}

TEST(MessageActionsWindow, TheMenuKeyAndShiftF10OpenTheFocusedMessagesMenu)
{
    TChatWindow W;
    const QString Theirs = W.Add(mdIncoming, "Meet at noon");
    const QString Mine = W.Add(mdOutgoing, "Bring the map");
    const QString Newest = W.Add(mdIncoming, "On my way");
    W.Form->Core().Conversations()->OfferResend(W.Key, "Bert", false);  // own rows still "SENT"
    W.Open();
    TForm1 &F = *W.Form;
    TMessageList *List = F.MessageList();
    auto *Menu = NamedChild<QMenu>(F, "pmMessage");
    EXPECT_EQ(List->accessibleName(), "Messages");
    QApplication::setActiveWindow(&F);
    // Keyboard focus takes effect only in the active window, so the test stops here if the window
    // did not become active; the row checks after setFocus would mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&F));
    List->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(List->currentRow(), W.IndexOf("resend-prompt"));  // the newest row

    // The resend offer has no menu, by keyboard as by mouse.
    QTest::keyClick(List, Qt::Key_Menu);
    EXPECT_FALSE(Menu->isVisible());

    struct TCase {
        QString MsgId;
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        bool Edit;
    };
    // Ordered from the newest message to the oldest, because the loop only presses Up. Theirs has
    // to come last: the reaction after the loop goes to the row whose menu was opened last. Only
    // Mine can be edited, being an own message without an answer.
    const TCase Cases[] = {{Newest, Qt::Key_Menu, {}, false},
                           {Mine, Qt::Key_F10, Qt::ShiftModifier, true},
                           {Theirs, Qt::Key_Menu, {}, false}};
    for (const TCase &C : Cases) {
        // Presses Up until the current row is no longer below the wanted one; the assert then
        // catches a step that went past it.
        while (List->currentRow() > W.IndexOf(C.MsgId))
            QTest::keyClick(List, Qt::Key_Up);
        ASSERT_EQ(List->currentRow(), W.IndexOf(C.MsgId));
        QTest::keyClick(List, C.Key, C.Modifiers);
        ASSERT_TRUE(Menu->isVisible()) << C.Key;
        TChatMessageRow Context;
        EXPECT_TRUE(F.ContextRow(Context) && Context.MsgId == C.MsgId) << C.Key;
        EXPECT_EQ(NamedChild<QAction>(F, "miMsgEdit")->isEnabled(), C.Edit) << C.Key;
        // It opens at the message, not where the mouse pointer happens to be.
        const QRect Item = F.MessageItemRect(List->currentRow());
        // The item's rectangle is relative to the viewport while a menu's position is in screen
        // coordinates, so the rectangle is mapped to the screen before the two are compared.
        const QRect OnScreen(List->viewport()->mapToGlobal(Item.topLeft()), Item.size());
        EXPECT_TRUE(OnScreen.contains(Menu->pos())) << C.Key;
        Menu->hide();
        List->setFocus(Qt::OtherFocusReason);
    }

    // A reaction from that menu reloads the conversation; the focus stays on its message.
    NamedChild<QAction>(F, "miMsgReact5")->trigger();
    EXPECT_EQ(ReactionSummaryText(W.Row(Theirs).Reactions), "Thanks 1");
    EXPECT_EQ(List->currentRow(), W.IndexOf(Theirs));

    // A screen reader reads who wrote it, when and what.
    QAccessibleInterface *Focused = QAccessible::queryAccessibleInterface(List)->focusChild();
    // focusChild() gives null when no part of the list has the focus, so this also proves that the
    // focused message is exposed as an accessible child.
    ASSERT_NE(Focused, nullptr);
    const QString Spoken = Focused->text(QAccessible::Name);
    // Only the two ends are compared, \"Bert, \" and \", Meet at noon\"; the time between them
    // depends on when the test runs.
    EXPECT_TRUE(Spoken.startsWith("Bert, ") && Spoken.endsWith(", Meet at noon")) << Spoken.toStdString();
    F.close();
}

// Not a check: the keyboard's focus on a message and its menu, in a dark and a light scheme
// (scripts/screenshots; the menu is a window of its own, so the screen is taken).
TEST(MessageActionsWindow, KeyboardFocusScreenshot)
{
    // Without the variable the test ends here as failed, not as skipped.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KELVOR_SCREENSHOT_DIR")) << "no picture folder (scripts/screenshots)";
    TChatWindow W;
    W.Form->resize(1024, 768);
    W.Add(mdIncoming, "Patrol 2 is back at the depot, all quiet.");
    W.Add(mdOutgoing, "Thanks. Refuel before 06:00 please.");
    const QString Focus = W.Add(mdIncoming, "Fuel is at 40 percent, the tanker comes at five.");
    W.Add(mdOutgoing, "Understood.");
    W.Add(mdIncoming, "The north gate sensor reports movement since 08:40, can someone check it?");
    W.Open();
    TForm1 &F = *W.Form;
    TMessageList *List = F.MessageList();
    const QString Dir = qEnvironmentVariable("KELVOR_SCREENSHOT_DIR");
    F.activateWindow();
    QApplication::setActiveWindow(&F);  // also without a window manager
    QTest::qWait(200);
    for (const auto &[Scheme, Name] : {std::pair{csMsDosGreen, "green"}, {csChat, "chat"}}) {
        F.ApplyColorScheme(Scheme);
        // In the second round the current row may already be the wanted one; the loop then presses
        // nothing, and if focusing moved it back to a newer row, it walks up again.
        List->setFocus(Qt::TabFocusReason);
        while (List->currentRow() > W.IndexOf(Focus))
            QTest::keyClick(List, Qt::Key_Up);
        Screenshot(&F, QString("message-focus-%1.png").arg(Name));
        QTest::keyClick(List, Qt::Key_Menu);
        QTest::qWait(200);
        const QPixmap Screen = F.screen()->grabWindow(0);
        // frameGeometry() is in screen coordinates, so this cuts the main window out of the screen
        // picture with the part of the menu that lies over it. Whatever reaches beyond the frame
        // is lost.
        EXPECT_TRUE(Screen.copy(F.frameGeometry()).save(QDir(Dir).filePath(QString("message-focus-menu-%1.png").arg(Name))));
        // Hidden before the next scheme, whose first picture is to show the focus without a menu.
        NamedChild<QMenu>(F, "pmMessage")->hide();
    }
    F.close();
}

TEST(MessageActionsWindow, ThanksTwiceTakesTheReactionBackAndDeleteAsksFirst)
{
    TChatWindow W;
    const QString Theirs = W.Add(mdIncoming, "Convoy leaves at six");
    const QString Mine = W.Add(mdOutgoing, "Understood");
    W.Open();
    TForm1 &F = *W.Form;

    // The right click serves only to choose the row. The reactions below are all triggered on it
    // without another click, so the choice must survive the reload after each one.
    W.Click(Theirs, Qt::RightButton);
    NamedChild<QMenu>(F, "pmMessage")->hide();
    EXPECT_EQ(NamedChild<QAction>(F, "miMsgReact5")->text(), "Thanks");
    NamedChild<QAction>(F, "miMsgReact5")->trigger();
    EXPECT_EQ(ReactionSummaryText(W.Row(Theirs).Reactions), "Thanks 1");
    NamedChild<QAction>(F, "miMsgReact5")->trigger();
    EXPECT_EQ(ReactionSummaryText(W.Row(Theirs).Reactions), "");
    NamedChild<QAction>(F, "miMsgReact1")->trigger();  // Roger stays
    EXPECT_EQ(ReactionSummaryText(W.Row(Theirs).Reactions), "Roger 1");
    EXPECT_EQ(ReactionSummaryText(F.MessageList()->Rows().at(W.IndexOf(Theirs)).Reactions), "Roger 1");  // reloaded

    // Delete: No keeps the row, Yes marks it deleted.
    W.Click(Mine, Qt::RightButton);
    NamedChild<QMenu>(F, "pmMessage")->hide();
    // Armed before the action is triggered, because trigger() does not return until the question
    // has been answered.
    WhenModalShows([](QDialog *ABox) { ABox->done(mrNo); });
    NamedChild<QAction>(F, "miMsgDelete")->trigger();
    EXPECT_FALSE(W.Row(Mine).Deleted);
    // No leaves Mine as the chosen row, so Delete can be triggered again without a new right
    // click.
    WhenModalShows([](QDialog *ABox) { ABox->done(mrYes); });
    NamedChild<QAction>(F, "miMsgDelete")->trigger();
    EXPECT_TRUE(W.Row(Mine).Deleted);
    EXPECT_TRUE(F.MessageList()->Rows().at(W.IndexOf(Mine)).Deleted);
    F.close();
}

TEST(MessageActionsWindow, ReplyAndEditBars)
{
    QTemporaryDir Dir;
    TChatWindow W;
    // 55 letters and 19 more characters make 74. The first 60 are the letters and \" and \" with
    // its closing space, so a preview that was trimmed would not equal Long.left(60).
    const QString Long = QString(55, 'x') + " and then some more";
    // Only the name and path are stored and orders.pdf is never written: quoting a file takes its
    // name from the row. The body is empty, so the quote cannot come from there.
    const QString File = W.Add(mdIncoming, QString(), QString(), mkFile, "orders.pdf", Dir.filePath("orders.pdf"));
    const QString Text = W.Add(mdIncoming, Long);
    const QString Mine = W.Add(mdOutgoing, "Draft");
    W.Open();
    TForm1 &F = *W.Form;

    // A reply to a file quotes its name; the typed text stays, also when the reply is cancelled.
    NamedChild<QPlainTextEdit>(F, "edtMessage")->setPlainText("typed");
    W.Click(File, Qt::RightButton);
    NamedChild<QMenu>(F, "pmMessage")->hide();
    NamedChild<QAction>(F, "miMsgReply")->trigger();
    EXPECT_EQ(F.ReplyToMsgId(), File);
    EXPECT_EQ(F.ReplyToPreview(), "[file] orders.pdf");
    EXPECT_EQ(F.ReplyCaption(), "Replying to Bert: [file] orders.pdf");
    EXPECT_TRUE(NamedChild<QWidget>(F, "pnlReplyBar")->isVisible());
    EXPECT_EQ(NamedChild<QPlainTextEdit>(F, "edtMessage")->toPlainText(), "typed");
    // Cancels through the real button; the edit further down is cancelled by calling the handler
    // directly.
    QTest::mouseClick(NamedChild<QPushButton>(F, "btnCancelReply"), Qt::LeftButton);
    EXPECT_TRUE(F.ReplyToMsgId().isEmpty());
    EXPECT_FALSE(NamedChild<QWidget>(F, "pnlReplyBar")->isVisible());
    EXPECT_EQ(NamedChild<QPlainTextEdit>(F, "edtMessage")->toPlainText(), "typed");

    // A long text is quoted by its first 60 characters, and the reply goes with the message.
    W.Click(Text, Qt::RightButton);
    NamedChild<QMenu>(F, "pmMessage")->hide();
    NamedChild<QAction>(F, "miMsgReply")->trigger();
    EXPECT_EQ(F.ReplyToPreview(), Long.left(60));
    // Sends \"typed\", which is still in the composer, as the answer to Text.
    F.btnSendClick();
    const QList<TChatMessageRow> &Rows = F.MessageList()->Rows();
    // Three rows were added and the sent one is the fourth. The size is asserted first because
    // last() needs a list that is not empty.
    ASSERT_EQ(Rows.size(), 4);
    EXPECT_EQ(Rows.last().ReplyToId, Text);
    EXPECT_EQ(Rows.last().ReplyPreview, Long.left(60));
    EXPECT_FALSE(NamedChild<QWidget>(F, "pnlReplyBar")->isVisible());

    // An edit takes the text into the composer and ends a reply; cancelling it empties the composer.
    W.Click(Mine, Qt::RightButton);
    NamedChild<QMenu>(F, "pmMessage")->hide();
    NamedChild<QAction>(F, "miMsgReply")->trigger();
    // Chosen while the reply to the same message is still open, so the checks below show that edit
    // and reply are never active together.
    NamedChild<QAction>(F, "miMsgEdit")->trigger();
    EXPECT_EQ(F.EditingMsgId(), Mine);
    EXPECT_TRUE(F.ReplyToMsgId().isEmpty());
    EXPECT_EQ(NamedChild<QPlainTextEdit>(F, "edtMessage")->toPlainText(), "Draft");
    EXPECT_EQ(F.ReplyCaption(), "Editing message");
    F.btnCancelReplyClick();
    EXPECT_TRUE(F.EditingMsgId().isEmpty());
    EXPECT_EQ(NamedChild<QPlainTextEdit>(F, "edtMessage")->toPlainText(), "");

    // An edit of a message answered meanwhile is refused; the text stays to be sent anew.
    W.Click(Mine, Qt::RightButton);
    NamedChild<QMenu>(F, "pmMessage")->hide();
    NamedChild<QAction>(F, "miMsgEdit")->trigger();
    // Added after Edit was chosen, when the menu had already allowed it, so the refusal has to
    // come from a second check made on sending.
    W.Add(mdIncoming, "seen it", Mine);
    NamedChild<QPlainTextEdit>(F, "edtMessage")->setPlainText("Final draft");
    const QString Said = AnswerMessageBox([&] { F.btnSendClick(); });
    EXPECT_EQ(Said, "That message has been answered, so it can no longer be changed.");
    EXPECT_EQ(W.Row(Mine).Body, "Draft");
    EXPECT_TRUE(F.EditingMsgId().isEmpty());
    EXPECT_EQ(NamedChild<QPlainTextEdit>(F, "edtMessage")->toPlainText(), "Final draft");
    F.close();
}

TEST(MessageActionsWindow, ClickingAFileOpensAPictureOrShowsADocumentInItsFolder)
{
    QTemporaryDir Dir;
    const QString Photo = Dir.filePath("photo.png"), Doc = Dir.filePath("report.txt");
    // Creates an empty file; the click needs the picture to exist, not to be readable as one.
    QFile(Photo).open(QIODevice::WriteOnly);
    QFile Text(Doc);
    ASSERT_TRUE(Text.open(QIODevice::WriteOnly));
    Text.write("report");
    Text.close();
    QStringList Asked;
    // Takes the place of the desktop's own opener: each request is noted as method and path, such
    // as \"open \" followed by the photo's path, and nothing is launched. Returning true reports
    // success to the caller.
    SetDesktopOpener([&Asked](const QString &AMethod, const QUrl &AUrl) {
        Asked << AMethod + " " + AUrl.toLocalFile();
        return true;
    });
    TChatWindow W;
    const QString PhotoRow = W.Add(mdIncoming, QString(), QString(), mkFile, "photo.png", Photo);
    const QString DocRow = W.Add(mdIncoming, QString(), QString(), mkFile, "report.txt", Doc);
    const QString TextRow = W.Add(mdIncoming, "just words");
    W.Open();

    W.Click(PhotoRow, Qt::LeftButton);
    W.Click(DocRow, Qt::LeftButton);
    W.Click(TextRow, Qt::LeftButton);
    // Three clicks make two requests, in click order; the plain text row makes none.
    ASSERT_EQ(Asked.size(), 2) << Asked.join(" | ").toStdString();
    EXPECT_EQ(Asked.at(0), "open " + Photo);
    // Only the path is checked, not the method, which for a document may differ from \"open\".
    EXPECT_TRUE(Asked.at(1).endsWith(Doc)) << Asked.at(1).toStdString();

    // A picture that is gone: the operator is told where it was.
    QFile::remove(Photo);
    EXPECT_EQ(AnswerMessageBox([&] { W.Click(PhotoRow, Qt::LeftButton); }), "That file is no longer at: " + Photo);
    // The recorder holds a reference to Asked, which ends with this test, so it must not stay
    // installed.
    SetDesktopOpener(nullptr);
    W.Form->close();
}

TEST(MessageActionsWindow, ClickingAPositionReportOpensTheMapAtItsPosition)
{
    QStringList Asked;
    SetDesktopOpener([&Asked](const QString &AMethod, const QUrl &AUrl) {
        Asked << AMethod + " " + AUrl.toLocalFile();
        return true;
    });
    QTemporaryDir Dir;
    // The coordinates stand in the file name, 51.500000 and -0.120000, and are expected as 51.5
    // and -0.12. The file itself is empty, so they cannot come from the picture.
    const QString Card = Dir.filePath("position_51.500000_-0.120000_20260101_120000.png");
    QFile(Card).open(QIODevice::WriteOnly);
    TChatWindow W;
    struct TCase
    {
        QString Row;
        double Lat, Lon;  // NaN: the map stays closed
    };
    const double None = std::nan("");
    // Building the table also stores the rows, from top to bottom, so it has to stand before Open.
    const TCase Cases[] = {
        {W.Add(mdIncoming, "My position: 52.0907, 5.1214"), 52.0907, 5.1214},
        {W.Add(mdIncoming, QString(), QString(), mkFile, QFileInfo(Card).fileName(), Card), 51.5, -0.12},
        {W.Add(mdIncoming, "My position: nowhere"), None, None},
        {W.Add(mdIncoming, "just words"), None, None},
    };
    const QString Deleted = W.Add(mdIncoming, "My position: 10, 20");
    W.Store().MarkMessageDeleted(W.Key, Deleted);
    W.Open();
    for (const TCase &Case : Cases) {
        // Names the failing case by its body or its file name; one of the two is empty in each
        // row.
        SCOPED_TRACE(W.Row(Case.Row).Body.toStdString() + W.Row(Case.Row).FileName.toStdString());
        // Makes the window forget the map of the case before, so that a map found after the click
        // was opened by this click. Without it the cases that expect none would find the old one.
        W.Form->MapPart().MapFormGone(W.Form->MapPart().MapForm());
        W.Click(Case.Row, Qt::LeftButton);
        TMapForm *Map = W.Form->MapPart().MapForm();
        // NaN is unequal even to itself, so the closed-map cases are told apart with isnan and not
        // with a comparison to None.
        if (std::isnan(Case.Lat)) {
            EXPECT_EQ(Map, nullptr);
            continue;
        }
        ASSERT_NE(Map, nullptr);
        double FocusLat = 0, FocusLon = 0;
        EXPECT_TRUE(Map->FocusPoint(FocusLat, FocusLon));
        EXPECT_NEAR(FocusLat, Case.Lat, 1e-6);
        EXPECT_NEAR(FocusLon, Case.Lon, 1e-6);
    }
    EXPECT_TRUE(Asked.isEmpty()) << "a position card opens the map, not the picture: " << Asked.join(" | ").toStdString();
    W.Form->MapPart().MapFormGone(W.Form->MapPart().MapForm());
    W.Click(Deleted, Qt::LeftButton);
    EXPECT_EQ(W.Form->MapPart().MapForm(), nullptr) << "a deleted report opens nothing";
    SetDesktopOpener(nullptr);
    W.Form->close();
}
