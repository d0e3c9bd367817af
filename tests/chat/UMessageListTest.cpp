// The message list widget: items measured by the layout, scrolled to the newest row, measured
// again on Relayout and on a new width, hints as tooltips; the keyboard's focus, its mark and
// what screen readers read of each row. With KELVOR_SCREENSHOT_DIR set, a
// conversation holding every kind of row is saved there under a chat and a terminal scheme
// (run under Xvfb with QT_QPA_PLATFORM=xcb to see it as a desktop draws it).

#include "chat/UMessageList.h"
#include "chat/UMessagePaint.h"
#include "net/UIdentity.h"
#include "net/UPeerTrust.h"
#include "tests/chat/MessageViewKit.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

class MessageList : public ::testing::Test
{
protected:
    void SetUp() override { SetUpContext(FContext); }

    // The list reads this context whenever it measures and paints, so a test may change it under a
    // living list; it must outlive the list, as it does for one local to a test.
    TMessageViewContext FContext;
};

// Every seventh row wraps and every third is an own one, so heights and sides are known from the
// index: row 7 is long and incoming, row 57 short and own. The rows are a minute apart and begin
// two days before TestNow; 50000 of them run some 32 days past it.
QList<TChatMessageRow> ManyRows(int ACount)
{
    QList<TChatMessageRow> Rows;
    Rows.reserve(ACount);
    for (int I = 0; I < ACount; ++I) {
        const QString Body = I % 7 == 0 ? QString("A longer message that wraps over more than one line of the bubble, "
                                                  "number %1, with some more words to make it wrap.")
                                              .arg(I)
                                        : QString("Message %1").arg(I);
        Rows.append(TextRow(I % 3 == 0 ? OwnGuid : AlphaGuid, Body, TestNow - 2 + I / 1440.0));
    }
    return Rows;
}

TEST_F(MessageList, ItemsAreMeasuredByTheLayoutAndTheNewestRowIsShown)
{
    TMessageList List(FContext);
    List.resize(500, 400);
    List.show();
    const QList<TChatMessageRow> Rows = ManyRows(60);
    List.SetRows(AlphaGuid, Rows);
    ASSERT_EQ(List.count(), 60);
    // The item's text is the message id, not the body.
    EXPECT_EQ(List.item(5)->text(), Rows[5].MsgId);
    EXPECT_TRUE(List.IsRowVisible(Rows.last().MsgId));
    EXPECT_FALSE(List.IsRowVisible(Rows.first().MsgId));
    EXPECT_FALSE(List.IsRowVisible("{unknown}"));
    // Samples the first row, a short one, a long one and the last; the height of an item must be
    // the layout's own, or bubbles would be cut off or leave gaps.
    for (int I : {0, 1, 7, 59})
        EXPECT_EQ(List.ItemRect(I).height(), MeasureListItem(List.RowSource(), I, FContext)) << I;
    EXPECT_EQ(List.ItemRect(7).width(), List.viewport()->width());
    // RowAt is the inverse of ItemRect, both in viewport coordinates; that holds after scrolling
    // too, as the list is at its end here.
    EXPECT_EQ(List.RowAt(List.ItemRect(59).center()), 59);
    // An index one past the end gives a null rectangle, so callers can ask without checking the
    // count first.
    EXPECT_TRUE(List.ItemRect(60).isNull());

    // A larger text measures again, and the newest row stays in view.
    const int Before = List.ItemRect(7).height();
    FContext.FontSize = 14;
    List.Relayout();
    EXPECT_GT(List.ItemRect(7).height(), Before);
    EXPECT_EQ(List.ItemRect(7).height(), MeasureListItem(List.RowSource(), 7, FContext));
    EXPECT_TRUE(List.IsRowVisible(Rows.last().MsgId));

    // A narrower list wraps more: measured again once the resizing settles.
    const int Wide = List.ItemRect(7).height();
    List.resize(320, 400);
    QApplication::processEvents();
    // Runs the pending layout now, so the heights read below are already those of the new width.
    List.doItemsLayout();
    EXPECT_GT(List.ItemRect(7).height(), Wide);
    EXPECT_TRUE(List.IsRowVisible(Rows.last().MsgId));

    List.SetRows(BravoGuid, {});
    EXPECT_EQ(List.count(), 0);
    // The key changes with an empty list as well, so the conversation shown is known even when it
    // has no rows.
    EXPECT_EQ(List.ConvKey(), BravoGuid);
}

TEST_F(MessageList, FiftyThousandRowsInOneGo)
{
    TMessageList List(FContext);
    List.resize(600, 500);
    List.show();
    const QList<TChatMessageRow> Rows = ManyRows(50000);
    QElapsedTimer Timer;
    // The clock covers SetRows alone; making the rows and showing the list are left out.
    Timer.start();
    List.SetRows(AlphaGuid, Rows);
    const qint64 Ms = Timer.elapsed();
    ASSERT_EQ(List.count(), 50000);
    EXPECT_TRUE(List.IsRowVisible(Rows.last().MsgId));
    EXPECT_LT(Ms, 60000);  // timing belongs to the benchmark; this only guards against a hang
    std::printf("SetRows of 50000 rows: %lld ms\n", static_cast<long long>(Ms));
}

TEST_F(MessageList, RowHintIsTheTooltip)
{
    TMessageList List(FContext);
    List.resize(500, 300);
    List.show();
    TChatMessageRow Own = TextRow(OwnGuid, "hello", TestNow);
    Own.Status = msDelivered;
    List.SetRows(AlphaGuid, {Own, PromptRow(mkResendPrompt, "pending", TestNow)});
    // Asks for the tooltip as Qt does when the mouse rests on a row, with a help event sent to the
    // viewport. An empty result means that none came up.
    const auto HintAt = [&List](int AIndex) {
        QToolTip::hideText();  // it fades: wait until it has gone
        QElapsedTimer Waited;
        Waited.start();
        // Without this wait the tooltip of the row before, still fading, would be read as this
        // row's. The limit of 3 seconds keeps a tooltip that stays from hanging the test.
        while (QToolTip::isVisible() && Waited.elapsed() < 3000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        const QPoint Point = List.ItemRect(AIndex).center();
        // The event needs the point twice: in the viewport's coordinates to find the row, and on
        // the screen to place the tooltip.
        QHelpEvent Help(QEvent::ToolTip, Point, List.viewport()->mapToGlobal(Point));
        QApplication::sendEvent(List.viewport(), &Help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(HintAt(0), "Delivered");
    EXPECT_EQ(HintAt(1), "") << "a prompt row has none";
    // A handler replaces the built-in hint, so "Delivered" is gone, and its CR LF arrives as a
    // plain line feed.
    List.OnRowHint = [](int AIndex) { return QString("row %1\r\nsecond").arg(AIndex); };
    EXPECT_EQ(HintAt(0), "row 0\nsecond");
}

// ---- The keyboard

// A shown list of ARows, active and holding the keyboard focus as Tab gives it.
void FocusByTab(TMessageList &AList)
{
    AList.resize(500, 400);
    AList.show();
    QApplication::setActiveWindow(&AList);
    // A widget has the focus only while its window is active, so this has to be waited for before
    // the focus is set and checked.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&AList));
    AList.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(AList.hasFocus());
}

// The pixel just outside the left edge of row AIndex's bubble, halfway down it: where the focus
// mark runs.
TColor BesideBubble(TMessageList &AList, int AIndex, TMessageViewContext &AContext)
{
    // Brings the row into the picture first. This scrolls but doesn't change the current row, so
    // looking at another row leaves the focus where it was.
    AList.scrollToItem(AList.item(AIndex));
    const QRect Bubble = BubbleRect(AList.LayoutOf(AIndex), AList.ItemRect(AIndex), AContext.PPI);
    // The viewport is painted afresh into a picture, with the colours the context holds at this
    // moment; ItemRect and the bubble use the same coordinates.
    const QImage Shot = AList.viewport()->grab().toImage();
    const QRgb P = Shot.pixel(Bubble.left() - 1, Bubble.center().y());
    return RgbColor(qRed(P), qGreen(P), qBlue(P));
}

TEST_F(MessageList, ArrowKeysMoveAVisibleFocusThatStaysInView)
{
    TMessageList List(FContext);
    const QList<TChatMessageRow> Rows = ManyRows(60);
    List.SetRows(AlphaGuid, Rows);
    FocusByTab(List);
    // The keyboard starts at the newest row, which is the one in view.
    ASSERT_EQ(List.currentRow(), 59);

    struct TStep {
        Qt::Key Key;
        // Page Up goes as far as the row heights allow, which depends on the font, so no fixed row
        // can be expected.
        int Row;  // -1: above the row before, by more than one
    };
    // The steps build on each other. Up after Home stays at 0 and Down after End stays at 59: the
    // focus stops at either end and doesn't wrap round.
    const TStep Steps[] = {{Qt::Key_Up, 58}, {Qt::Key_Up, 57}, {Qt::Key_Down, 58}, {Qt::Key_Home, 0},
                           {Qt::Key_Up, 0},  {Qt::Key_End, 59}, {Qt::Key_Down, 59}, {Qt::Key_PageUp, -1}};
    int Before = List.currentRow();
    for (const TStep &S : Steps) {
        QTest::keyClick(&List, S.Key);
        if (S.Row >= 0)
            EXPECT_EQ(List.currentRow(), S.Row) << S.Key;
        else
            EXPECT_LT(List.currentRow(), Before - 1) << S.Key;
        // Each step must scroll along; a focus that has left the view would be lost to whoever
        // uses the keys.
        EXPECT_TRUE(List.IsRowVisible(Rows.at(List.currentRow()).MsgId)) << S.Key;
        Before = List.currentRow();
    }

    // The focused row carries the mark, the others none; it goes with the focus.
    QTest::keyClick(&List, Qt::Key_End);
    QTest::keyClick(&List, Qt::Key_Up);  // an incoming row (58 % 3 != 0), next to own row 57
    const TColor Bg = FContext.Colors.ListBg;
    // The mark is judged by its contrast with the background and not by its colour, so a change of
    // colour is fine while it remains visible. The neighbours must show the bare background in the
    // same column of pixels beside their bubbles.
    EXPECT_GE(ContrastRatio(BesideBubble(List, 58, FContext), Bg), 3.0);
    EXPECT_EQ(BesideBubble(List, 59, FContext), Bg);
    EXPECT_EQ(BesideBubble(List, 57, FContext), Bg);
    List.clearFocus();
    EXPECT_EQ(BesideBubble(List, 58, FContext), Bg);
}

TEST_F(MessageList, TheFocusMarkReadsOnEveryScheme)
{
    TMessageList List(FContext);
    List.SetRows(AlphaGuid, {TextRow(AlphaGuid, "Incoming", TestNow - 0.01), TextRow(OwnGuid, "Own", TestNow)});
    FocusByTab(List);
    for (const TColorScheme Scheme : ColorMenuOrder) {
        UseScheme(Scheme, FContext);
        // Row 0 is incoming and row 1 is own, so the mark is tested at both sides of the list,
        // where the bubbles start at different places.
        for (int Row : {0, 1}) {
            List.setCurrentRow(Row);
            EXPECT_GE(ContrastRatio(BesideBubble(List, Row, FContext), FContext.Colors.ListBg), 3.0)
                << SchemeCaption(Scheme).toStdString() << " row " << Row;
        }
    }
    // The loop leaves the last scheme of the menu in use, so the chat scheme is set again.
    UseScheme(csChat, FContext);
}

TEST_F(MessageList, ScreenReadersReadAuthorTimeAndText)
{
    // The text "gone" is still in the row but must not be read out; the notice of the deletion
    // takes its place.
    TChatMessageRow Deleted = TextRow(AlphaGuid, "gone", At(2026, 12, 14, 9, 2));
    Deleted.Deleted = true;
    TChatMessageRow Picture = TextRow(AlphaGuid, QString(), At(2026, 12, 14, 9, 3));
    Picture.Kind = mkFile;
    Picture.FileName = "gate.png";
    TChatMessageRow Document = TextRow(OwnGuid, QString(), At(2026, 12, 14, 9, 4));
    Document.Kind = mkFile;
    Document.FileName = "report.pdf";
    TChatMessageRow Poll = TextRow(AlphaGuid, FormatPollText("Where?", {"North", "South"}, false, false, 0),
                                   At(2026, 12, 14, 9, 5));
    // The order covers each form of the time: yesterday by its word, today by the time alone, and
    // an older day by its full date. The last row is older than those above it, so its date comes
    // from its own day and not from its place.
    const QList<TChatMessageRow> Rows = {
        TextRow(AlphaGuid, "Good evening.\r\nAll quiet.", At(2026, 12, 13, 18, 1)),
        TextRow(OwnGuid, "Morning", At(2026, 12, 14, 9, 0)),
        TextRow(QString(), "Bravo joined the group Ops.", At(2026, 12, 14, 9, 1)),
        Deleted,
        Picture,
        Document,
        Poll,
        PromptRow(mkResendPrompt, "pending", At(2026, 12, 14, 9, 6)),
        TextRow(AlphaGuid, "Old news", At(2026, 12, 1, 7, 30)),
    };
    // What is read is author, time and text, parted by commas. A notice has no author, an own row
    // is "You", and a prompt row speaks in the program's name. A line break in the body is read as
    // a blank.
    const char *const Spoken[] = {
        "Alpha, Yesterday 18:01, Good evening. All quiet.",
        "You, 09:00, Morning",
        "09:01, Bravo joined the group Ops.",
        "Alpha, 09:02, (this message was deleted)",
        "Alpha, 09:03, picture gate.png",
        "You, 09:04, file report.pdf",
        "Alpha, 09:05, Poll: Where? A) North, B) South",
        "Kelvor, 09:06, Alpha is back online but missed 3 message(s). Resend them?",
        "Alpha, Tuesday 1 December 2026 07:30, Old news",
    };
    TMessageList List(FContext);
    List.SetRows(AlphaGuid, Rows);
    FocusByTab(List);
    // Qt keeps the interface and owns it, so it is not deleted here.
    QAccessibleInterface *Face = QAccessible::queryAccessibleInterface(&List);
    ASSERT_NE(Face, nullptr);
    ASSERT_EQ(Face->childCount(), Rows.size());
    for (int I = 0; I < Rows.size(); ++I)
        EXPECT_EQ(Face->child(I)->text(QAccessible::Name).toStdString(), Spoken[I]) << I;

    // The item with the keyboard focus is the one read out.
    QTest::keyClick(&List, Qt::Key_Home);
    // A screen reader asks the list for its focused child, so the child has to follow the current
    // row and not just the focus of the widget.
    QAccessibleInterface *Focused = Face->focusChild();
    ASSERT_NE(Focused, nullptr);
    EXPECT_EQ(Focused->text(QAccessible::Name).toStdString(), Spoken[0]);
}

// The keyboard's focus stays on its message when the list is filled again (a reaction or a
// pin reloads the conversation), and stays in view.
TEST_F(MessageList, TheFocusOutlivesAReload)
{
    TMessageList List(FContext);
    QList<TChatMessageRow> Rows = ManyRows(60);
    List.SetRows(AlphaGuid, Rows);
    FocusByTab(List);
    // 20 steps up from row 59 end at 39, far enough from the end that a jump to the newest row
    // would be noticed.
    for (int I = 0; I < 20; ++I)
        QTest::keyClick(&List, Qt::Key_Up);
    ASSERT_EQ(List.currentRow(), 39);
    // Changes the focused row itself and adds one below it. The ids of the old rows are kept, and
    // that is how the focus can find its message again; the new row 60 must not draw it away.
    Rows[39].Reactions = OwnGuid + "|Thanks";
    Rows.append(TextRow(AlphaGuid, "A newer one", TestNow));
    List.SetRows(AlphaGuid, Rows);
    EXPECT_EQ(List.currentRow(), 39);
    EXPECT_TRUE(List.IsRowVisible(Rows[39].MsgId));

    // Another conversation starts afresh at its newest row.
    List.SetRows(BravoGuid, ManyRows(10));
    // ManyRows(10) ends at index 9. The old index 39 doesn't exist here, so the focus must not be
    // carried over between conversations.
    EXPECT_EQ(List.currentRow(), 9);
}

// ---- Screenshots: every kind of row

struct TShowcase {
    QTemporaryDir Dir;
    QList<TChatMessageRow> Rows;
};

// ASize must be more than 60 in both directions, as the ellipse is drawn 30 pixels inside each
// edge.
void PicturePng(const QString &APath, QSize ASize, QColor AFrom, QColor ATo)
{
    QImage Image(ASize, QImage::Format_RGB32);
    QPainter Canvas(&Image);
    QLinearGradient Gradient(0, 0, ASize.width(), ASize.height());
    Gradient.setColorAt(0, AFrom);
    Gradient.setColorAt(1, ATo);
    Canvas.fillRect(Image.rect(), Gradient);
    Canvas.setPen(Qt::white);
    Canvas.drawEllipse(QRect(QPoint(0, 0), ASize).adjusted(30, 30, -30, -30));
    // The painter has to let go of the image before the image is saved.
    Canvas.end();
    Image.save(APath);
}

void MakeShowcase(TShowcase &AShow)
{
    const QString Key = "group:Ops";
    const TDateTime Yesterday = At(2026, 12, 13, 18, 0), Today = At(2026, 12, 14, 9, 0);
    // An own row in a group names the group as its peer, while a received one keeps the name of
    // its sender.
    auto Row = [&](const QString &AFrom, const QString &ABody, TDateTime ATs) {
        TChatMessageRow R = TextRow(AFrom, ABody, ATs, Key);
        if (AFrom == OwnGuid)
            R.PeerName = "Ops";
        return R;
    };
    auto Minutes = [](int AN) { return AN / 1440.0; };
    QList<TChatMessageRow> &Rows = AShow.Rows;

    Rows << Row(QString(), "Alpha joined the group Ops.", Yesterday);
    TChatMessageRow Hello = Row(AlphaGuid, "Good evening. Patrol 2 is back at the depot, all quiet.", Yesterday + Minutes(1));
    Hello.Pinned = true;
    Hello.Reactions = OwnGuid + "|Roger;" + BravoGuid + "|Roger;" + AlphaGuid + "|Wilco";
    Rows << Hello;
    Rows << Row(AlphaGuid, "Fuel is at 40 percent.", Yesterday + Minutes(3));
    TChatMessageRow Reply = Row(OwnGuid, "Thanks, refuel before 06:00 please.", Yesterday + Minutes(5));
    // Hello is finished before it is appended, as the list takes a copy; its id is still at hand
    // here to link the reply to it.
    Reply.ReplyToId = Hello.MsgId;
    Reply.ReplyPreview = "Alpha: Good evening. Patrol 2 is back at the depot, all quiet.";
    Reply.Status = msRead;
    Reply.CrcVerified = true;
    Rows << Reply;

    Rows << Row(BravoGuid, "@Alpha can you check the north gate? The sensor reports movement since 08:40.", Today);
    const QString Photo = AShow.Dir.filePath("gate.png");
    PicturePng(Photo, QSize(480, 300), QColor(30, 90, 140), QColor(200, 160, 60));
    TChatMessageRow Image = Row(AlphaGuid, QString(), Today + Minutes(2));
    Image.Kind = mkFile;
    Image.FileName = "gate.png";
    Image.FilePath = Photo;
    Rows << Image;
    const QString Card = AShow.Dir.filePath("position_52.370216_4.895168_20261214_090300.png");
    PicturePng(Card, QSize(280, 150), QColor(20, 20, 20), QColor(60, 60, 60));
    TChatMessageRow Position = Image;
    // A copy of a row keeps its id, so each copy gets a new one: the list tells its rows apart by
    // id.
    Position.MsgId = "{position-card}";
    Position.FileName = QFileInfo(Card).fileName();
    Position.FilePath = Card;
    Position.Ts = Today + Minutes(3);
    Rows << Position;
    Rows << Row(AlphaGuid, "My position: 52.370216, 4.895168", Today + Minutes(3));
    TChatMessageRow Broken = Image;
    Broken.MsgId = "{broken-image}";
    Broken.FileName = "lost.jpg";
    // This file is never made, so the row shows the notice that stands in for a picture that
    // doesn't load.
    Broken.FilePath = AShow.Dir.filePath("lost.jpg");
    Rows << Broken;

    const QString Pdf = AShow.Dir.filePath("Patrol report week 50.pdf");
    QFile File(Pdf);
    File.open(QIODevice::WriteOnly);
    // 245760 bytes are 240 times 1024, a real size for the card to show.
    File.write(QByteArray(245760, 'x'));
    File.close();
    TChatMessageRow Doc = Row(BravoGuid, QString(), Today + Minutes(10));
    Doc.Kind = mkFile;
    Doc.FileName = "Patrol report week 50.pdf";
    Doc.FilePath = Pdf;
    Rows << Doc;
    TChatMessageRow Moved = Row(OwnGuid, QString(), Today + Minutes(11));
    Moved.Kind = mkFile;
    Moved.FileName = "route-plan.zip";
    // No such file is written, which gives the card of a file that is no longer in its place.
    Moved.FilePath = AShow.Dir.filePath("route-plan.zip");
    Moved.Status = msDelivered;
    Moved.CrcVerified = true;
    Moved.Pinned = true;
    Rows << Moved;

    const QString Poll = FormatPollText("Where do we meet tomorrow?", {"North gate", "River crossing", "Depot"}, false,
                                        true, At(2026, 12, 14, 18, 0));
    Rows << Row(BravoGuid, Poll, Today + Minutes(20));
    TChatMessageRow Voted = Row(AlphaGuid, Poll, Today + Minutes(21));
    // The own vote uncovers the results: two votes for "River crossing" and one for "North gate".
    // The same poll above, without votes, shows its options only.
    Voted.Reactions = OwnGuid + "|" + VoteCode(1) + ";" + BravoGuid + "|" + VoteCode(1) + ";" + AlphaGuid + "|" + VoteCode(0);
    Rows << Voted;
    TChatMessageRow OwnPoll = Row(OwnGuid, FormatPollText("Radio check at 12:00?", {"Yes", "No"}, true, false, 0),
                                  Today + Minutes(22));
    OwnPoll.Reactions = AlphaGuid + "|" + VoteCode(0);
    OwnPoll.Status = msDelivered;
    Rows << OwnPoll;

    TChatMessageRow OwnAlarm = Row(OwnGuid, "[ALARM] Smoke at the fuel store, everyone to the assembly point.", Today + Minutes(30));
    OwnAlarm.Status = msDelivered;
    OwnAlarm.Pinned = true;
    Rows << OwnAlarm;
    Rows << Row(BravoGuid, "[FLASH] Road 12 closed at the bridge.", Today + Minutes(31));
    Rows << Row(AlphaGuid, "[IMPORTANT] Bring the spare batteries.", Today + Minutes(32));

    QByteArray Old("old identity key of bravo"), New("new identity key of bravo");
    QByteArray Ignored;
    // The order matters: the first call shows the store one key for Bravo and the second a
    // different one, so a change of key is on record when the waiting prompt is drawn.
    CheckPeerKey(BravoGuid, Old, Ignored);
    CheckPeerKey(BravoGuid, New, Ignored);
    TChatMessageRow KeyOpen = Row(BravoGuid, QString(), Today + Minutes(40));
    KeyOpen.Kind = mkKeyChange;
    KeyOpen.ReqStatus = "pending";
    KeyOpen.Body = "SECURITY: Bravo is now using a different identity key.\r\nIts messages are not accepted until "
                   "the new key is accepted here.\r\nNew key: " +
                   KeyFingerprint(New);
    Rows << KeyOpen;
    // Copied after KeyOpen was appended, so the waiting row stays as it is and this one shows the
    // outcome line in place of the words to click.
    TChatMessageRow KeyDone = KeyOpen;
    KeyDone.MsgId = "{key-accepted}";
    KeyDone.ReqStatus = "accepted";
    KeyDone.Body = "SECURITY: Charlie is now using a different identity key.\r\nNew key: 0000-1111-2222-3333";
    Rows << KeyDone;
    // PromptRow has no key passed to it here, so this row and the two below are moved to the group
    // by hand.
    TChatMessageRow Resend = PromptRow(mkResendPrompt, "pending", Today + Minutes(41));
    Resend.ConvKey = Key;
    Rows << Resend;
    TChatMessageRow Request = PromptRow(mkGroupRequest, "pending", Today + Minutes(42));
    Request.ConvKey = Key;
    Rows << Request;
    TChatMessageRow Allowed = PromptRow(mkGroupRequest, "allowed", Today + Minutes(43));
    Allowed.ConvKey = Key;
    Allowed.ReqName = "Delta";
    Rows << Allowed;

    Rows << Row(QString(), "Bravo left the group Ops.", Today + Minutes(44));
    TChatMessageRow Deleted = Row(AlphaGuid, "wrong chat", Today + Minutes(45));
    Deleted.Deleted = true;
    Rows << Deleted;
    TChatMessageRow Late = Row(AlphaGuid, "Arrived late over the satellite link.", Today + Minutes(47));
    Late.ClockDeltaMs = -12000;
    // The row sorts at minute 46 though its own time is minute 47, and -12000 adds the alert
    // "their clock 12s ahead". The days are turned into milliseconds and rounded.
    Late.SortMs = qint64(std::llround((Today + Minutes(46)) * 86400000.0));
    Late.DelayMs = 65000;
    // The id by which HasLateMark in the Screenshots test picks out this row.
    Late.MsgId = "{late}";
    Rows << Late;
    TChatMessageRow Speech = Row("local:speech-to-text", "Convoy leaves at ten.", Today + Minutes(48));
    Speech.PeerName = "Speech to text";
    Rows << Speech;
    TChatMessageRow Last = Row(OwnGuid, "Understood. @Bravo out.", Today + Minutes(49));
    Last.Status = msSent;
    Last.Edited = true;
    // 3 seconds is over the limit for saying something and under that for an alert, so this footer
    // shows the plain clock text.
    Last.ClockDeltaMs = 3000;
    Rows << Last;
}

void SaveList(TMessageViewContext &AContext, const QList<TChatMessageRow> &ARows, const QString &AFile)
{
    TMessageList List(AContext);
    // Starts very tall so that the rows are laid out in view; the position of the last row then
    // gives the height really needed, with 12 pixels to spare and never over 4000.
    List.resize(700, 4000);
    List.show();
    List.SetRows("group:Ops", ARows);
    QApplication::processEvents();
    const int Bottom = List.ItemRect(List.count() - 1).bottom() + 12;
    List.resize(700, std::min(Bottom, 4000));
    QApplication::processEvents();
    // The new size may change the room for the rows, so they are laid out again before the picture
    // is taken.
    List.doItemsLayout();
    // SetRows leaves the list at its newest row; the picture is to begin with the first.
    List.scrollToTop();
    QApplication::processEvents();
    const QString Dir = qEnvironmentVariable("KELVOR_SCREENSHOT_DIR");
    QDir().mkpath(Dir);
    EXPECT_TRUE(List.grab().save(QDir(Dir).filePath(AFile))) << AFile.toStdString();
}

// Not a check: the pictures to look at (scripts/screenshots).
TEST_F(MessageList, Screenshots)
{
    // Without a folder the test fails at once, so a run that made no pictures can't pass for one
    // that did.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KELVOR_SCREENSHOT_DIR")) << "no picture folder (scripts/screenshots)";
    // Comes before MakeShowcase, whose CheckPeerKey calls work on the store loaded here.
    LoadTrustStore(QString());
    TShowcase Show;
    MakeShowcase(Show);
    FContext.Env.HasLateMark = [](const QString &AMsgId) { return AMsgId == "{late}"; };
    FContext.Env.OthersInChatCount = [](const QString &) { return 3; };
    FContext.Env.PeerIconOf = [](const QString &AGuid) { return AGuid == BravoGuid ? piVehicle : piNone; };
    QList<TChatMessageRow> Pinned;
    // The rows that a view of pinned messages would hold: a greeting with reactions, a file card
    // and an alarm.
    for (const TChatMessageRow &Row : Show.Rows)
        if (Row.Pinned && !Row.Deleted)
            Pinned << Row;
    // Two schemes and two lists give four files, such as messages-chat.png and pinned-green.png.
    for (const auto &[Scheme, Name] : {std::pair{csChat, "chat"}, std::pair{csMsDosGreen, "green"}}) {
        UseScheme(Scheme, FContext);
        SaveList(FContext, Show.Rows, QString("messages-%1.png").arg(Name));
        SaveList(FContext, Pinned, QString("pinned-%1.png").arg(Name));
    }
    UseScheme(csChat, FContext);
}

}  // namespace
