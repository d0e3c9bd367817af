// The "Find messages" dialog on a message database in memory, with "today" pinned to 10 March
// 2026: the lists it offers, the sender filter (a typed name, "(anyone)"), the time spans, the
// 500-row cap and its text, what a result row shows, Clear and the double click.

#include "chat/USearchDlg.h"

#include "ui/UMsgDlg.h"
#include "chat/UDataStore.h"
#include "tests/chat/StoreTestKit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// Drives the search form directly, without an event loop, against rows inserted into a store that
// each fixture test builds anew. A test first adds rows, then constructs the form, because the
// sender and conversation lists are filled at construction; rows added later are still found by a
// search. Filters are set on the widgets themselves, FindClick runs the search, and the table
// cells and the count label are read back. The pinned date must be in place before a form is
// built, since its date pickers take their defaults from it.
const QDate Today(2026, 3, 10);
const QString Everyone = "broadcast:all";
const QString BertKey = "{B0000000-0000-4000-8000-000000000001}";

class SearchDialog : public ::testing::Test
{
protected:
    // The pinned date lives outside the form, so TearDown has to take it back or it would leak
    // into later tests of the same process.
    void SetUp() override { SetSearchDateSource([] { return Today; }); }
    void TearDown() override { SetSearchDateSource(nullptr); }

    // Stores one row and numbers its id from FNext: the first is "m1", the second "m2". With the
    // default timestamp, rows differ only in the order they were stored, and that order decides
    // which is newest. For a group key the name is what follows the six characters of "group:", so
    // "group:Ops" gives "Ops"; other keys get an empty group name.
    qint64 Add(const QString &ABody, const QString &AName = "Bert", const QString &AKey = BertKey,
               const QString &ATs = "2026-03-10 09:41:00", const QString &AKind = "TEXT",
               const QString &AFileName = QString())
    {
        TRowSpec Row;
        Row.ConvKey = AKey;
        Row.MsgId = QString("m%1").arg(++FNext);
        Row.Body = ABody;
        Row.PeerName = AName;
        Row.Ts = ATs;
        Row.Kind = AKind;
        Row.FileName = AFileName;
        Row.GroupName = AKey.startsWith("group:") ? AKey.mid(6) : QString();
        return InsertRow(Store, Row);
    }
    static QStringList Column(const TSearchForm &AForm, int AColumn)
    {
        QStringList Cells;
        for (int I = 0; I < AForm.FLv->rowCount(); ++I)
            Cells << (AForm.FLv->item(I, AColumn) ? AForm.FLv->item(I, AColumn)->text() : QString("<none>"));
        return Cells;
    }
    static QStringList Items(const QComboBox *ABox)
    {
        QStringList Texts;
        for (int I = 0; I < ABox->count(); ++I)
            Texts << ABox->itemText(I);
        return Texts;
    }

    TChatDataStore Store{TChatDataStore::TInMemory{}};
    // Not reset by ClearMessages, so ids stay unique within a test even after the store is
    // emptied.
    int FNext = 0;
};

}  // namespace

TEST_F(SearchDialog, OpensWithItsListsAndSearchesNothing)
{
    Add("hello", "Bert");
    Add("in the room", "Carla", Everyone);
    Add("ops", "Dora", "group:Ops");
    TSearchForm Form(nullptr, &Store, QString());
    EXPECT_EQ(Form.windowTitle(), "Find messages");
    EXPECT_EQ(Items(Form.FCbFrom), QStringList({"(anyone)", "Bert", "Carla", "Dora"}));
    EXPECT_EQ(Form.FCbFrom->currentIndex(), 0);
    // In the store's order of keys.
    EXPECT_EQ(Items(Form.FCbConv), QStringList({"(every conversation)", "Everyone", "Group: Ops", "Bert"}));
    // Runs parallel to the entries of FCbConv: the key at an index belongs to the title at that
    // index, and the empty key at 0 stands for every conversation.
    EXPECT_EQ(Form.FConvKeys, QStringList({"", Everyone, "group:Ops", BertKey}));
    EXPECT_EQ(Items(Form.FCbWhen),
              QStringList({"Any time", "Today", "Last 7 days", "Last 30 days", "Between these dates"}));
    // Seven days before today, one day earlier than the start of "Last 7 days", which counts today
    // as one of the seven.
    EXPECT_EQ(Form.FDtFrom->date(), QDate(2026, 3, 3));
    EXPECT_EQ(Form.FDtTo->date(), Today);
    EXPECT_FALSE(Form.FDtFrom->isEnabled());
    EXPECT_FALSE(Form.FDtTo->isEnabled());
    EXPECT_EQ(Form.FLv->rowCount(), 0);
    EXPECT_EQ(Form.FLblCount->text(), "Double-click a result to jump to it in the conversation.");
    EXPECT_TRUE(Form.FBtnFind->isDefault());

    // The pickers follow "Between these dates" only.
    Form.FCbWhen->setCurrentIndex(4);
    EXPECT_TRUE(Form.FDtFrom->isEnabled() && Form.FDtTo->isEnabled());
    Form.FCbWhen->setCurrentIndex(2);
    EXPECT_FALSE(Form.FDtFrom->isEnabled() || Form.FDtTo->isEnabled());

    // An initial text searches at once.
    TSearchForm Searching(nullptr, &Store, "room");
    EXPECT_EQ(Column(Searching, 3), QStringList({"in the room"}));
    EXPECT_EQ(Searching.FLblCount->text(), "1 matches. Double-click one to jump to it.");
}

// Needs no store or form. The name passed as second argument is ignored for broadcast and group
// keys; for the others it is the title, and the key itself steps in when the name is empty.
TEST(SearchConvTitle, NamesEachKindOfConversation)
{
    EXPECT_EQ(SearchConvTitle("broadcast:all", "Bert"), "Everyone");
    EXPECT_EQ(SearchConvTitle("group:Ops Team", "Bert"), "Group: Ops Team");
    EXPECT_EQ(SearchConvTitle("network:abc", "Carla"), "Carla");
    EXPECT_EQ(SearchConvTitle("network:abc", ""), "network:abc");
    EXPECT_EQ(SearchConvTitle(BertKey, ""), BertKey);
}

TEST_F(SearchDialog, FromFiltersByAnEntryOrATypedNameButNotByAnyone)
{
    Add("one", "Bert");
    Add("two", "Carla");
    TSearchForm Form(nullptr, &Store, QString());
    Add("three", "Dora");  // after the list was made: Dora is no entry of it

    // Index matters only when Typed is empty; in the typed cases, -1 merely shows up in the
    // failure message.
    struct TCase {
        QString Typed;  // empty: the entry at Index
        int Index;
        QStringList Bodies;
    } const Cases[] = {
        {"", 0, {"three", "two", "one"}},  // "(anyone)"
        {"", 1, {"one"}},                   // the entry "Bert"
        {"Dora", -1, {"three"}},            // typed, not in the list
        {"  Carla ", -1, {"two"}},          // typed and trimmed
        {"(anyone)", -1, {"three", "two", "one"}},
        {"Nobody", -1, {}},
        {"   ", -1, {"three", "two", "one"}},  // blank: no filter
    };
    for (const TCase &C : Cases) {
        if (C.Typed.isEmpty()) {
            Form.FCbFrom->setCurrentIndex(C.Index);
        } else {
            // Typing without Return leaves the current index at 0, "(anyone)", while the text says
            // something else, so these cases prove that the filter goes by the text. The clear is
            // needed because key clicks add to what the field already holds.
            Form.FCbFrom->setCurrentIndex(0);
            Form.FCbFrom->lineEdit()->clear();
            QTest::keyClicks(Form.FCbFrom->lineEdit(), C.Typed);
        }
        Form.FindClick();
        EXPECT_EQ(Column(Form, 3), C.Bodies) << C.Typed.toStdString() << " " << C.Index;
    }
    // Relies on the last case in the table, the blank name, which leaves all three rows listed.
    EXPECT_EQ(Form.FLblCount->text(), "3 matches. Double-click one to jump to it.");
    Form.FCbFrom->setEditText("Nobody");
    Form.FindClick();
    EXPECT_EQ(Form.FLblCount->text(), "No messages match.");
}

TEST_F(SearchDialog, TimeSpansCountWholeDaysBackFromToday)
{
    // Pairs of stamps sit one second either side of a span's edge, such as 8 February 23:59:59 and
    // 9 February 00:00:00. The last stamp lies after today, so the spans are also tested for their
    // upper end.
    const QStringList Stamps = {"2026-02-08 23:59:59", "2026-02-09 00:00:00", "2026-03-03 23:59:59",
                                "2026-03-04 00:00:00", "2026-03-09 12:00:00", "2026-03-10 00:00:00",
                                "2026-03-10 23:59:59", "2026-03-11 00:00:00"};
    // The stamp doubles as the body, so the text column tells which rows were found.
    for (const QString &Ts : Stamps)
        Add(Ts, "Bert", BertKey, Ts);
    TSearchForm Form(nullptr, &Store, QString());
    const auto Found = [&Form](int AWhen) {
        Form.FCbWhen->setCurrentIndex(AWhen);
        Form.FindClick();
        QStringList Bodies = Column(Form, 3);
        // Results come newest first; sorting these fixed-width stamps as text puts them in time
        // order, ready to compare with Stamps.
        std::sort(Bodies.begin(), Bodies.end());
        return Bodies;
    };
    EXPECT_EQ(Found(0), Stamps);
    EXPECT_EQ(Found(1), QStringList({"2026-03-10 00:00:00", "2026-03-10 23:59:59"}));
    // "Last 7 days" on 10 March: 4 to 10 March.
    EXPECT_EQ(Found(2), QStringList({"2026-03-04 00:00:00", "2026-03-09 12:00:00", "2026-03-10 00:00:00",
                                     "2026-03-10 23:59:59"}));
    // Thirty days counting today: 10 March less 29 days is 9 February. mid(1, 6) drops the first
    // stamp, a second too early, and the last, on 11 March.
    EXPECT_EQ(Found(3), Stamps.mid(1, 6));  // 9 February to 10 March
    Form.FDtFrom->setDate(QDate(2026, 3, 3));
    Form.FDtTo->setDate(QDate(2026, 3, 4));
    // Both chosen days belong to the span: the last second of 3 March and the first of 4 March are
    // found.
    EXPECT_EQ(Found(4), QStringList({"2026-03-03 23:59:59", "2026-03-04 00:00:00"}));
}

TEST_F(SearchDialog, ShowsTheNewest500AndSaysSo)
{
    const QString Capped = "Showing the 500 most recent matches - narrow the search to see older ones.";
    // Exactly 500 rows already gives the capped text, though nothing is left out then; 499 is the
    // highest number that is reported as a count.
    struct TCase {
        int Rows;
        QString Count;
    } const Cases[] = {
        {800, Capped},
        {500, Capped},
        {499, "499 matches. Double-click one to jump to it."},
    };
    for (const TCase &C : Cases) {
        Store.ClearMessages();
        // One transaction around the loop spares a separate commit for each of up to 800 inserts.
        Store.Connection().Exec("BEGIN");
        for (int I = 0; I < C.Rows; ++I)
            Add(QString("needle %1").arg(I));
        Store.Connection().Exec("COMMIT");
        // Stored last, so it would take row 0 if the text filter let it through.
        Add("hay");
        TSearchForm Form(nullptr, &Store, "needle");
        EXPECT_EQ(Form.FLv->rowCount(), std::min(C.Rows, 500)) << C.Rows;
        EXPECT_EQ(Form.FResults.size(), Form.FLv->rowCount());
        EXPECT_EQ(Form.FLblCount->text(), C.Count) << C.Rows;
        // With 800 rows the top one is "needle 799", and the cap cuts off the oldest, "needle 0"
        // to "needle 299".
        EXPECT_EQ(Form.FLv->item(0, 3)->text(), QString("needle %1").arg(C.Rows - 1));  // newest first
    }
}

TEST_F(SearchDialog, AResultRowShowsOneLineAndFilesByName)
{
    // Stored in the reverse of their timestamps: the row stored last has the oldest time and is
    // still expected on top, so the list follows the order of storing and not the time shown.
    // Seconds are cut, not rounded: 09:41:59 shows as 09:41.
    Add("first\r\nsecond\nthird\r\n", "Bert", BertKey, "2026-03-10 09:41:59");
    Add("", "Carla", "group:Ops", "2026-03-09 18:05:00", "FILE", "map of the area.pdf");
    Add("room talk", "Dora", Everyone, "2026-03-08 07:00:00");
    TSearchForm Form(nullptr, &Store, QString());
    Form.FindClick();
    ASSERT_EQ(Form.FLv->rowCount(), 3);
    EXPECT_EQ(Column(Form, 0), QStringList({"2026-03-08 07:00", "2026-03-09 18:05", "2026-03-10 09:41"}));
    EXPECT_EQ(Column(Form, 1), QStringList({"Dora", "Carla", "Bert"}));
    EXPECT_EQ(Column(Form, 2), QStringList({"Everyone", "Group: Ops", "Bert"}));
    // Each line break turns into one space, "\r\n" included, and the one at the end stays as a
    // trailing space.
    EXPECT_EQ(Column(Form, 3), QStringList({"room talk", "[file] map of the area.pdf", "first second third "}));

    // Files only, and a conversation chosen in "In".
    Form.FChkFiles->setChecked(true);
    Form.FindClick();
    EXPECT_EQ(Column(Form, 1), QStringList({"Carla"}));
    // Filters add up, so this one must go before the next search: the conversation chosen there
    // has no file row.
    Form.FChkFiles->setChecked(false);
    Form.FCbConv->setCurrentIndex(int(Form.FConvKeys.indexOf(Everyone)));
    Form.FindClick();
    EXPECT_EQ(Column(Form, 1), QStringList({"Dora"}));
}

TEST_F(SearchDialog, DoubleClickChoosesAResultAndClearForgetsThem)
{
    Add("alpha", "Bert");
    Add("beta", "Carla", Everyone);
    TSearchForm Form(nullptr, &Store, "a");
    // Shown because visibility is how the test tells whether a double click closed the dialog.
    Form.show();
    ASSERT_EQ(Column(Form, 3), QStringList({"beta", "alpha"}));

    // Nothing selected: nothing happens.
    Form.ResultDblClick();
    EXPECT_TRUE(Form.isVisible());
    EXPECT_TRUE(Form.SelectedMsgId.isEmpty());

    // Clear empties the list and the filters; a double click then does nothing.
    Form.FCbWhen->setCurrentIndex(4);
    Form.FChkPinned->setChecked(true);
    Form.FLv->selectRow(0);
    Form.ClearClick();
    EXPECT_EQ(Form.FLv->rowCount(), 0);
    EXPECT_TRUE(Form.FResults.isEmpty());
    EXPECT_TRUE(Form.FEdtText->text().isEmpty());
    EXPECT_EQ(Form.FCbFrom->currentText(), "(anyone)");
    EXPECT_EQ(Form.FCbWhen->currentIndex(), 0);
    EXPECT_FALSE(Form.FDtFrom->isEnabled());
    EXPECT_FALSE(Form.FChkPinned->isChecked());
    EXPECT_EQ(Form.FLblCount->text(), "Double-click a result to jump to it in the conversation.");
    Form.ResultDblClick();
    EXPECT_TRUE(Form.isVisible());

    Form.FEdtText->setText("a");
    QTest::keyClick(Form.FEdtText, Qt::Key_Return);  // Find is the default button
    ASSERT_EQ(Form.FLv->rowCount(), 2);
    const QRect Cell = Form.FLv->visualItemRect(Form.FLv->item(0, 3));
    // The plain click selects the row that the double click then takes. Events go to the viewport
    // because visualItemRect gives viewport coordinates.
    QTest::mouseClick(Form.FLv->viewport(), Qt::LeftButton, {}, Cell.center());
    QTest::mouseDClick(Form.FLv->viewport(), Qt::LeftButton, {}, Cell.center());
    EXPECT_FALSE(Form.isVisible());
    EXPECT_EQ(Form.result(), mrOk);
    EXPECT_EQ(Form.SelectedConvKey, Everyone);
    // Row 0 is "beta", the second message added, hence "m2" in the broadcast conversation.
    EXPECT_EQ(Form.SelectedMsgId, "m2");
}
