// The log window and the log panel's sizing: the window shows the lines of the log, follows new
// lines only while the reader is at the end, exists once and tells its owner when it goes; the
// panel keeps the operator's height across hide and show, with 180 for one below 80.

#include "app/ULogViewDlg.h"

#include "app/UAppLog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

QStringList Lines(int ACount, const QString &APrefix = "line")
{
    QStringList Result;
    for (int I = 1; I <= ACount; ++I)
        Result << QString("[12:00:%1] %2 %3").arg(I % 60, 2, 10, QChar('0')).arg(APrefix).arg(I);
    return Result;
}

// The end of the text is in view.
bool EndInView(const QPlainTextEdit *AMemo)
{
    QTextCursor End(AMemo->document());
    End.movePosition(QTextCursor::End);
    return AMemo->viewport()->rect().contains(AMemo->cursorRect(End).center());
}

void FreeDeferred()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

TEST(ULogViewDlg, TheWindowShowsTheLogAndItsNewLines)
{
    // The window opens with every line the log showed so far; what is logged while it is open
    // reaches it through the log's OnShown, as the main window wires it.
    QWidget Owner;
    TAppLog Log;
    Log.AddLog("=== Kelvor starting ===");
    Log.AddLog("SECURITY: a line with\ttab");
    TLogViewForm *View = nullptr;
    ShowLogWindow(&Owner, View, Log.ShownLines(), [&View](QObject *) { View = nullptr; });
    ASSERT_NE(View, nullptr);
    Log.OnShown = [&View](const QString &AShown) {
        if (View)
            View->AppendLine(AShown);
    };
    Log.AddLog("Settings applied");

    EXPECT_EQ(View->windowTitle(), "Kelvor Vurorezo Vevu - Log");
    EXPECT_EQ(View->Memo()->toPlainText().split('\n'), Log.ShownLines());
    EXPECT_TRUE(View->Memo()->toPlainText().endsWith("] Settings applied"));
    EXPECT_TRUE(View->Memo()->isReadOnly());
    EXPECT_EQ(View->Memo()->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(View->Memo()->textCursor().position(), View->Memo()->document()->characterCount() - 1);
    EXPECT_FALSE(View->isModal());
    delete View;
}

TEST(ULogViewDlg, NewLinesFollowOnlyAReaderAtTheEnd)
{
    TLogViewForm View(nullptr, Lines(300));
    View.resize(900, 560);
    View.show();
    QPlainTextEdit *Memo = View.Memo();
    QScrollBar *Bar = Memo->verticalScrollBar();
    ASSERT_GT(Bar->maximum(), 0);
    EXPECT_TRUE(EndInView(Memo));  // opened at the end

    View.AppendLine("at the end");
    EXPECT_TRUE(EndInView(Memo));
    EXPECT_EQ(Memo->textCursor().position(), Memo->document()->characterCount() - 1);

    // The reader put the caret near the top and reads there: the view stays.
    QTextCursor Top = Memo->textCursor();
    Top.setPosition(5);
    Memo->setTextCursor(Top);
    Bar->setValue(10);
    View.AppendLine("while reading");
    EXPECT_EQ(Bar->value(), 10);
    EXPECT_FALSE(EndInView(Memo));
    EXPECT_EQ(Memo->textCursor().position(), 5);
    EXPECT_TRUE(Memo->toPlainText().endsWith("at the end\nwhile reading"));

    // Back at the end (within two characters of it): the view follows again.
    QTextCursor End = Memo->textCursor();
    End.setPosition(Memo->document()->characterCount() - 2);
    Memo->setTextCursor(End);
    View.AppendLine("followed");
    EXPECT_TRUE(EndInView(Memo));
    EXPECT_EQ(Memo->textCursor().position(), Memo->document()->characterCount() - 1);
}

TEST(ULogViewDlg, OneWindowAtATimeAndItsOwnerHearsWhenItGoes)
{
    QWidget Owner;
    Owner.show();
    TLogViewForm *View = nullptr;
    int Gone = 0;
    auto OnGone = [&View, &Gone](QObject *) {
        View = nullptr;
        ++Gone;
    };
    TLogViewForm *First = ShowLogWindow(&Owner, View, Lines(2), OnGone);
    EXPECT_TRUE(First->isVisible());
    EXPECT_EQ(First->parentWidget(), &Owner);
    First->showMinimized();
    EXPECT_EQ(ShowLogWindow(&Owner, View, Lines(5), OnGone), First);  // the same one, restored
    EXPECT_FALSE(First->isMinimized());
    EXPECT_EQ(First->Memo()->toPlainText().split('\n').size(), 2);

    // The Close button closes and frees it.
    First->findChild<QPushButton *>("btnClose")->click();
    FreeDeferred();
    EXPECT_EQ(View, nullptr);
    EXPECT_EQ(Gone, 1);

    // Esc does the same.
    QPointer<TLogViewForm> Second = ShowLogWindow(&Owner, View, Lines(1), OnGone);
    ASSERT_NE(View, nullptr);
    QKeyEvent Esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(Second->Memo(), &Esc);
    FreeDeferred();
    EXPECT_TRUE(Second.isNull());
    EXPECT_EQ(View, nullptr);
    EXPECT_EQ(Gone, 2);
}

TEST(ULogViewDlg, PanelHeightsAcrossHideAndShow)
{
    struct TCase
    {
        const char *Name;
        bool Visible;
        int Bottom, Bar, LogHeight;
        TLogPanelSizes Want;
    };
    const TCase Cases[] = {
        {"hiding keeps the height above the bar", true, 36 + 250, 36, 180, {false, 36, 250}},
        {"showing restores it", false, 36, 36, 250, {true, 36 + 250, 250}},
        {"a kept height of exactly 80 stays", false, 36, 36, 80, {true, 36 + 80, 80}},
        {"below 80 comes back as 180", false, 36, 36, 79, {true, 36 + 180, 180}},
        {"a squeezed panel comes back as 180", true, 36 + 20, 36, 180, {false, 36, 20}},
        {"the status bar as the bar", false, 22, 22, 0, {true, 22 + 180, 180}},
    };
    for (const TCase &C : Cases) {
        const TLogPanelSizes Got = ToggledLogPanel(C.Visible, C.Bottom, C.Bar, C.LogHeight, 80, 180);
        EXPECT_EQ(Got.Visible, C.Want.Visible) << C.Name;
        EXPECT_EQ(Got.BottomHeight, C.Want.BottomHeight) << C.Name;
        EXPECT_EQ(Got.LogHeight, C.Want.LogHeight) << C.Name;
    }
}

TEST(ULogViewDlg, ViewLogShowsAndHidesThePanelAtTheWindowDensity)
{
    // pnlBottom: the activity bar and the log above the chip bar, as the main window has them.
    QWidget Bottom;
    auto *Layout = new QVBoxLayout(&Bottom);
    Layout->setContentsMargins(0, 0, 0, 0);
    auto *Activity = new QWidget(&Bottom);
    auto *Log = new QPlainTextEdit(&Bottom);
    auto *Bar = new QWidget(&Bottom);
    Layout->addWidget(Activity);
    Layout->addWidget(Log, 1);
    Layout->addWidget(Bar);
    Activity->hide();
    Log->hide();
    const int BarHeight = 54;  // 36 at 144 pixels per inch
    Bottom.setFixedHeight(BarHeight);

    int LogHeight = 0;  // below the minimum: the default height, scaled
    EXPECT_TRUE(ToggleLogPanel(&Bottom, Activity, Log, BarHeight, LogHeight, 144));
    EXPECT_EQ(LogHeight, 270);
    EXPECT_EQ(Bottom.height(), BarHeight + 270);
    EXPECT_FALSE(Log->isHidden());
    EXPECT_FALSE(Activity->isHidden());

    Bottom.setFixedHeight(BarHeight + 300);  // the operator made it taller
    EXPECT_FALSE(ToggleLogPanel(&Bottom, Activity, Log, BarHeight, LogHeight, 144));
    EXPECT_EQ(Bottom.height(), BarHeight);
    EXPECT_TRUE(Log->isHidden());
    EXPECT_TRUE(Activity->isHidden());
    EXPECT_EQ(LogHeight, 300);

    EXPECT_TRUE(ToggleLogPanel(&Bottom, Activity, Log, BarHeight, LogHeight, 144));
    EXPECT_EQ(Bottom.height(), BarHeight + 300);  // the same height back

    // 119 pixels is below 80 scaled to 144 (120): back as 180 scaled.
    Bottom.setFixedHeight(BarHeight + 119);
    ToggleLogPanel(&Bottom, Activity, Log, BarHeight, LogHeight, 144);
    ToggleLogPanel(&Bottom, Activity, Log, BarHeight, LogHeight, 144);
    EXPECT_EQ(Bottom.height(), BarHeight + 270);
}
