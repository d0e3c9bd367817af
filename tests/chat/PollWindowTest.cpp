// Polls in the main window, offscreen around a real station: the "New poll" dialog's checks,
// rows and closing times; the composer's "Poll..." that sends nothing when the chat changed
// while the dialog was open; votes and "Close poll" clicked inside a bubble.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "chat/UAlarmPollDlg.h"
#include "chat/UConvKeys.h"
#include "chat/UDataStore.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/Screenshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUuid>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {
// Stands for the other station in two ways: as the sender of the incoming polls, and as the key of
// the private chat with it, which is the peer's identifier.
const QString PollBert = "{B0B0B0B0-0000-4000-8000-0000000000B2}";

// A fresh identifier for each call, so rows added by one test cannot be mixed up with others.
// IndexOf compares identifiers exactly, so the value returned here has to be used unchanged for
// adding and for finding.
QString PollNewId()
{
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

// The rows shown, as "A) text" lines of the edit boxes that are not hidden.
QStringList ShownRows(const TPollForm &AForm)
{
    QStringList Rows;
    // isHidden() asks only about the row itself, so the list is right even when the form was never
    // shown; isVisible() would then be false for every row.
    for (int I = 0; I < AForm.FOptions.size(); ++I)
        if (!AForm.FOptions.at(I)->isHidden())
            Rows << AForm.FLetters.at(I)->text() + " " + AForm.FOptions.at(I)->text();
    return Rows;
}

// Types into the dialog as an operator would, first adding rows until there are enough. ARows may
// hold at most six texts: AddAnswerClick does nothing at six, so with a seventh the loop would not
// end. Rows are never taken away, and rows beyond ARows keep their earlier text.
void Fill(TPollForm &AForm, const QString &AQuestion, const QStringList &ARows)
{
    AForm.FQuestion->setText(AQuestion);
    while (AForm.FCount < ARows.size())
        AForm.AddAnswerClick();
    for (int I = 0; I < ARows.size(); ++I)
        AForm.FOptions.at(I)->setText(ARows.at(I));
}

// The poll rows of a conversation, by message id.
QList<TChatMessageRow> PollRows(TForm1 &AForm, const QString &AKey)
{
    QList<TChatMessageRow> Rows, Polls;
    AForm.Core().Store()->GetHistoryRows(AKey, Rows);
    TPollInfo Poll;
    // A row counts as a poll when its body parses as one; the parsed content itself is not used.
    // The store's order is kept, and callers take last() as the newest poll.
    for (const TChatMessageRow &Row : Rows)
        if (ParsePollText(Row.Body, Poll))
            Polls << Row;
    return Polls;
}

// The position is good only until the list is rebuilt, so callers look it up again each time.
// Gives -1 when the message is not in the conversation on view.
int IndexOf(TForm1 &AForm, const QString &AMsgId)
{
    const auto &Rows = AForm.MessageList()->Rows();
    for (int I = 0; I < Rows.size(); ++I)
        if (Rows.at(I).MsgId == AMsgId)
            return I;
    return -1;
}

// Answer AOption's row of the poll AMsgId in the message list, or "Close poll" for -1.
QRect PollRect(TForm1 &AForm, const QString &AMsgId, int AOption)
{
    // The message must be listed in the open conversation, since the index is used without a
    // check. The rectangle is worked out from the present layout and is in the coordinates of the
    // list's viewport, where the tests click.
    const int Index = IndexOf(AForm, AMsgId);
    const TMsgLayout Layout = AForm.MessageList()->LayoutOf(Index);
    const QRect Bubble = BubbleRect(Layout, AForm.MessageList()->ItemRect(Index), AForm.MessageList()->Context().PPI);
    return AOption < 0 ? PollCloseRect(Layout, Bubble) : PollOptionRect(Layout, Bubble, AOption);
}

// "missing" keeps a row that is not in the store apart from a row without reactions, which gives
// an empty text. A stored reaction reads as the station's identifier, a bar and the reaction, such
// as "{...}|Vote B".
QString ReactionsOf(TForm1 &AForm, const QString &AKey, const QString &AMsgId)
{
    TChatMessageRow Row;
    return AForm.Core().Store()->GetMessageRow(AKey, AMsgId, Row) ? Row.Reactions : "missing";
}
}  // namespace

TEST(PollForm, RefusesAnEmptyQuestionAndFewerThanTwoAnswers)
{
    // The density is set before the form is built, so that the sizes checked in pixels do not
    // depend on the screen of the computer running the test.
    SetMainWindowPPI(96);
    TPollForm Form(nullptr, "Everyone");
    Form.show();
    EXPECT_EQ(Form.windowTitle(), "New poll");
    EXPECT_EQ(Form.lblWhere->text(), "Poll in Everyone");
    EXPECT_EQ(Form.size(), QSize(440, 446));
    EXPECT_EQ(Form.FQuestion->maxLength(), 200);
    // All six edit boxes exist from the start and the unused ones are only hidden, so index 5 is
    // valid while two rows are shown.
    EXPECT_EQ(Form.FOptions.at(5)->maxLength(), 80);

    struct TCase {
        QString Question;
        QStringList Rows;
        QString Refusal;  // empty: accepted
    };
    // The accepted case has to stay last: it closes the form and leaves mrOk as its result, while
    // each refused case expects the form still open with result 0. Blanks count as empty, so {"
    // ", "No", " "} has one answer. That case also leaves a third row holding a blank, which the
    // accepted case must ignore.
    const TCase Cases[] = {
        {"", {"Yes", "No"}, "Type the question first."},
        {"   ", {"Yes", "No"}, "Type the question first."},
        {"Lunch?", {"Yes", ""}, "Type at least two answers."},
        {"Lunch?", {"  ", "No", " "}, "Type at least two answers."},
        {"Lunch?", {"Yes", "No"}, ""},
    };
    for (const TCase &Case : Cases) {
        Fill(Form, Case.Question, Case.Rows);
        // A refusal opens a message box that would block the test, so the click runs inside
        // AnswerMessageBox, which returns the text shown. The accepted case expects no box and
        // clicks directly below.
        const QString Said = Case.Refusal.isEmpty() ? QString() : AnswerMessageBox([&Form] { Form.SendClick(); });
        if (Case.Refusal.isEmpty())
            Form.SendClick();
        EXPECT_EQ(Said, Case.Refusal) << Case.Question.toStdString();
        EXPECT_EQ(Form.result(), Case.Refusal.isEmpty() ? int(mrOk) : 0) << Case.Question.toStdString();
        EXPECT_EQ(Form.isVisible(), !Case.Refusal.isEmpty()) << Case.Question.toStdString();
    }
}

TEST(PollForm, AddAndRemoveRowsWithinTwoToSix)
{
    SetMainWindowPPI(96);
    TPollForm Form(nullptr, "group # Ops");
    EXPECT_EQ(ShownRows(Form), QStringList({"A) ", "B) "}));
    EXPECT_TRUE(Form.FBtnAdd->isEnabled());
    EXPECT_FALSE(Form.FBtnRemove->isEnabled());
    Form.RemoveAnswerClick();  // at two: nothing
    EXPECT_EQ(Form.FCount, 2);

    for (int N = 3; N <= 6; ++N) {
        QTest::mouseClick(Form.FBtnAdd, Qt::LeftButton);
        EXPECT_EQ(Form.FCount, N);
        EXPECT_TRUE(Form.FBtnRemove->isEnabled());
        // Adding stays possible up to the fifth row and is switched off when the sixth appears.
        EXPECT_EQ(Form.FBtnAdd->isEnabled(), N < 6);
    }
    Form.AddAnswerClick();  // at six: nothing
    EXPECT_EQ(Form.FCount, 6);
    EXPECT_EQ(ShownRows(Form).last(), "F) ");

    // The removed row comes back empty.
    Form.FOptions.at(5)->setText("Sixth");
    QTest::mouseClick(Form.FBtnRemove, Qt::LeftButton);
    EXPECT_EQ(Form.FCount, 5);
    EXPECT_TRUE(Form.FOptions.at(5)->isHidden());
    EXPECT_TRUE(Form.FBtnAdd->isEnabled());
    Form.AddAnswerClick();
    // ShownRows puts the text after the letter, so a bare "F) " shows that "Sixth" was cleared;
    // otherwise the line would read "F) Sixth".
    EXPECT_EQ(ShownRows(Form).last(), "F) ");

    // The label beside the check box ticks it too.
    EXPECT_FALSE(Form.FAnon->isChecked());
    QTest::mouseClick(Form.lblAnon, Qt::LeftButton);
    EXPECT_TRUE(Form.FAnon->isChecked());
    QTest::mouseClick(Form.lblAnon, Qt::LeftButton);
    EXPECT_FALSE(Form.FAnon->isChecked());
}

TEST(PollForm, AskPollClosesUpAnEmptyMiddleRowAndGivesTheClosingTime)
{
    SetMainWindowPPI(96);
    QString Question;
    QStringList Options;
    bool Anonymous = false, HasClose = false;
    TDateTime CloseUtc = 0;
    // Has to be set up before AskPoll, which does not return until the dialog is closed. An ASSERT
    // in here ends only this callback, not the test.
    WhenModalShows([](QDialog *ABox) {
        auto *Form = dynamic_cast<TPollForm *>(ABox);
        ASSERT_NE(Form, nullptr);
        EXPECT_EQ(Form->FClose->count(), 8);
        EXPECT_EQ(Form->FClose->currentText(), "No closing time");
        EXPECT_FALSE(Form->FClose->isEditable());
        Fill(*Form, "  Where do we meet?  ", {"North gate", "   ", " Depot "});
        Form->FClose->setCurrentIndex(3);
        EXPECT_EQ(Form->FClose->currentText(), "In 1 hour");
        QTest::mouseClick(Form->lblAnon, Qt::LeftButton);
        QTest::mouseClick(Form->btnSend, Qt::LeftButton);
    });
    const TDateTime Before = UtcNowTime();
    ASSERT_TRUE(AskPoll(nullptr, "Everyone", Question, Options, Anonymous, HasClose, CloseUtc));
    EXPECT_EQ(Question, "Where do we meet?");
    // The blank second row is dropped and the other texts are trimmed, so "Depot", typed in row C,
    // becomes answer B.
    EXPECT_EQ(Options, QStringList({"North gate", "Depot"}));
    EXPECT_TRUE(Anonymous);
    EXPECT_TRUE(HasClose);
    // Times count in days, so one hour is 1.0 / 24. The closing time is counted from a moment
    // inside AskPoll, so it is held between clock readings taken before and after the call. The
    // 1e-9 of a day, under a tenth of a millisecond, allows for rounding.
    EXPECT_GE(CloseUtc, Before + 1.0 / 24 - 1e-9);
    EXPECT_LE(CloseUtc, UtcNowTime() + 1.0 / 24 + 1e-9);
    TPollInfo Poll;
    ASSERT_TRUE(ParsePollText(FormatPollText(Question, Options, Anonymous, HasClose, CloseUtc), Poll));
    EXPECT_EQ(Poll.Options, QStringList({"North gate", "Depot"}));  // letters A and B

    // Cancel and Esc give nothing.
    for (const bool Esc : {false, true}) {
        WhenModalShows([Esc](QDialog *ABox) {
            auto *Form = dynamic_cast<TPollForm *>(ABox);
            ASSERT_NE(Form, nullptr);
            Fill(*Form, "Q", {"a", "b"});
            if (Esc)
                QTest::keyClick(Form->FQuestion, Qt::Key_Escape);
            else
                QTest::mouseClick(Form->btnCancel, Qt::LeftButton);
        });
        EXPECT_FALSE(AskPoll(nullptr, "Everyone", Question, Options, Anonymous, HasClose, CloseUtc)) << Esc;
        // The variables still hold the accepted poll when the first round starts, so this shows
        // that AskPoll empties them when the dialog is given up, rather than leaving them alone.
        EXPECT_TRUE(Question.isEmpty() && Options.isEmpty() && !HasClose && !Anonymous) << Esc;
    }
    // Index 7 is the last of the eight choices, 24 hours. An index outside the list on either side
    // gives 0.
    EXPECT_EQ(PollCloseMinutes(7), 1440);
    EXPECT_EQ(PollCloseMinutes(8), 0);
    EXPECT_EQ(PollCloseMinutes(-1), 0);
}

TEST(PollForm, ScalesFromItsDesignDensity)
{
    SetMainWindowPPI(96);
    TPollForm Poll(nullptr, "Everyone");
    // 144 / 96 is a factor of 1.5: 440 x 446 becomes 660 x 669. The sixth answer row is checked
    // because it is hidden at this point and must be scaled all the same.
    ScaleFormForPPI(&Poll, 144);
    EXPECT_EQ(Poll.size(), QSize(660, 669));
    EXPECT_EQ(Poll.btnSend->geometry(), QRect(372, 606, 129, 42));
    EXPECT_EQ(Poll.FOptions.at(5)->geometry(), QRect(60, 390, 576, 35));
}

TEST(PollWindow, PollFromTheComposerGoesOutOnlyIntoTheSameChat)
{
    auto Form = MakeMainWindow();
    Form->btnEveryoneClick();
    ASSERT_EQ(Form->OpenConv().Key, EveryoneKey);
    // Later checks compare with this count, so they do not depend on the room starting without
    // polls.
    const int Before = PollRows(*Form, EveryoneKey).size();

    // Sent: one poll row in the room, the dialog naming it.
    QString Where;
    WhenModalShows([&Where](QDialog *ABox) {
        auto *Poll = dynamic_cast<TPollForm *>(ABox);
        ASSERT_NE(Poll, nullptr);
        Where = Poll->lblWhere->text();
        Fill(*Poll, "Radio check at?", {"0800", "1200"});
        QTest::mouseClick(Poll->btnSend, Qt::LeftButton);
    });
    Form->StartPollFromComposer();
    EXPECT_EQ(Where, "Poll in Everyone");
    const QList<TChatMessageRow> Polls = PollRows(*Form, EveryoneKey);
    ASSERT_EQ(Polls.size(), Before + 1);
    // Only the start of the body is compared: the question and the lettered answers, each line
    // ended by CR LF.
    EXPECT_TRUE(Polls.last().Body.startsWith("Poll: Radio check at?\r\nA) 0800\r\nB) 1200\r\n"));
    EXPECT_EQ(Polls.last().Direction, mdOutgoing);

    // The chat changes while the dialog is open: a warning, nothing sent anywhere.
    QString Warning;
    {
        // Two windows come one after the other, so there are two answers in that order: the first
        // switches to Bert's chat and only then presses Send, the second reads the warning. The
        // block keeps Answers alive through the wait below.
        TModalAnswers Answers({[&Form](QDialog *ABox) {
                                   auto *Poll = dynamic_cast<TPollForm *>(ABox);
                                   ASSERT_NE(Poll, nullptr);
                                   Fill(*Poll, "Lunch?", {"Yes", "No"});
                                   Form->OpenPeerChat(PollBert);
                                   QTest::mouseClick(Poll->btnSend, Qt::LeftButton);
                               },
                               ReadMessageBox(Warning)});
        Form->StartPollFromComposer();
        QTest::qWait(50);
    }
    EXPECT_EQ(Warning, "The chat changed while the poll was being written, so it was not sent.");
    EXPECT_EQ(Form->OpenConv().Key, PollBert);
    // Both conversations are checked, because the poll could wrongly land in the chat it was
    // started from or in the one now open.
    EXPECT_EQ(PollRows(*Form, EveryoneKey).size(), Before + 1);
    EXPECT_TRUE(PollRows(*Form, PollBert).isEmpty());

    // A local tab in front: its reason, and no dialog.
    Form->miSettingsClick();
    // Makes sure the local tab is really in front; with a chat there, the call would open the poll
    // dialog instead of the message box expected next.
    ASSERT_FALSE(Form->ViewKey().isEmpty());
    EXPECT_EQ(AnswerMessageBox([&Form] { Form->StartPollFromComposer(); }),
              "Nothing can be sent from here. Open a chat first.");
    EXPECT_TRUE(PollRows(*Form, PollBert).isEmpty());
}

TEST(PollWindow, ClicksInsideThePollBubbleVoteAndClose)
{
    auto Form = MakeMainWindow();
    TChatDataStore &Store = *Form->Core().Store();
    const QString MyGuid = Form->Core().Engine()->MyGuid();
    const QString Theirs = PollNewId(), Mine = PollNewId(), Closed = PollNewId();
    // Writes straight into the store, with no station sending anything. An incoming row carries
    // Bert's identifier as its sender, an outgoing one an empty sender.
    const auto Add = [&](const QString &AId, TMsgDirection ADirection, const QString &ABody) {
        Store.AddMessage(EveryoneKey, AId, ADirection == mdIncoming ? PollBert : QString(),
                         ADirection == mdIncoming ? "Bert" : "Me", "#everyone#", ADirection, mkText, ABody, {}, {}, {},
                         {});
    };
    Add(Theirs, mdIncoming, FormatPollText("Where?", {"North", "South", "East"}, false, false, 0));
    Add(Closed, mdIncoming, FormatPollText("Too late?", {"Yes", "No"}, false, true, UtcNowTime() - 1.0 / 24));
    Add(Mine, mdOutgoing, FormatPollText("Lunch?", {"Yes", "No"}, true, false, 0));
    // The room is opened after the rows are stored, so that they are in the list when it loads;
    // the wait lets pending events run before any rectangle is read.
    Form->btnEveryoneClick();
    QTest::qWait(50);

    // Worked out anew for each click, since a vote reloads the list and rectangles from before it
    // may no longer fit.
    const auto Option = [&Form](const QString &AMsgId, int AOption) { return PollRect(*Form, AMsgId, AOption); };
    const auto Click = [&Form](const QRect &ARect) {
        QTest::mouseClick(Form->MessageList()->viewport(), Qt::LeftButton, {}, ARect.center());
    };

    // An answer row votes; another moves the vote; the same again changes nothing.
    Click(Option(Theirs, 1));
    // Answers count from 0, so 1 is B. The whole text is compared each time, which shows that a
    // new vote replaces the old one instead of being added to it.
    EXPECT_EQ(ReactionsOf(*Form, EveryoneKey, Theirs), MyGuid + "|Vote B");
    Click(Option(Theirs, 2));
    EXPECT_EQ(ReactionsOf(*Form, EveryoneKey, Theirs), MyGuid + "|Vote C");
    Click(Option(Theirs, 2));
    EXPECT_EQ(ReactionsOf(*Form, EveryoneKey, Theirs), MyGuid + "|Vote C");
    EXPECT_EQ(Form->MessageList()->LayoutOf(IndexOf(*Form, Theirs)).Tally.MyVote, 2);  // reloaded

    // A poll past its closing time takes the click and stores nothing; another station's poll
    // offers no "Close poll".
    Click(Option(Closed, 0));
    EXPECT_EQ(ReactionsOf(*Form, EveryoneKey, Closed), "");
    EXPECT_FALSE(Form->MessageList()->LayoutOf(IndexOf(*Form, Theirs)).PollCanClose);

    // A poll that closed by time while the bubble still offered its answers (the view's clock
    // an hour behind): the click is refused with the reason.
    Form->MessageList()->Context().Env.UtcNow = [] { return UtcNowTime() - 2.0 / 24; };
    // Whether a poll is closed is part of the layout, so the list must be rebuilt before the
    // changed clock shows. The same holds below, where the clock is put back for the remaining
    // checks.
    Form->RebuildMessageList();
    ASSERT_FALSE(Form->MessageList()->LayoutOf(IndexOf(*Form, Closed)).PollClosed);
    EXPECT_EQ(AnswerMessageBox([&] { Click(Option(Closed, 0)); }), "This poll is closed.");
    EXPECT_EQ(ReactionsOf(*Form, EveryoneKey, Closed), "");
    Form->MessageList()->Context().Env.UtcNow = nullptr;
    Form->RebuildMessageList();

    // "Close poll" on the own poll asks first: No leaves it open, Yes closes it.
    ASSERT_TRUE(Form->MessageList()->LayoutOf(IndexOf(*Form, Mine)).PollCanClose);
    // No comes first because Yes closes the poll and leaves nothing more to ask about.
    for (const bool Yes : {false, true}) {
        QString Asked;
        WhenModalShows([&Asked, Yes](QDialog *ABox) {
            if (auto *Msg = dynamic_cast<TAppMsgForm *>(ABox))
                Asked = Msg->Text();
            // Any dialog is ended here, also one of another type, so the click cannot hang; Asked
            // then stays empty and the comparison below fails.
            ABox->done(Yes ? mrYes : mrNo);
        });
        Click(Option(Mine, -1));
        EXPECT_EQ(Asked, "Close this poll? Votes after this are not counted.");
        // Closing is stored like a vote, as a reaction of this station on its own poll. After No
        // there is no reaction at all.
        EXPECT_EQ(ReactionsOf(*Form, EveryoneKey, Mine), Yes ? MyGuid + "|Poll closed" : QString()) << Yes;
    }
    const TMsgLayout After = Form->MessageList()->LayoutOf(IndexOf(*Form, Mine));
    EXPECT_TRUE(After.PollClosed);
    EXPECT_FALSE(After.PollCanClose);

    // Voter names: "you", else the station's name, else its label.
    EXPECT_EQ(Form->VoterName(MyGuid), "you");
    // The label is made from the first eight digits of the identifier, for a station whose name is
    // not known.
    EXPECT_EQ(Form->VoterName("{C0FFEE00-0000-4000-8000-000000000001}"), "Station C0FFEE00");
    EXPECT_EQ(Form->VoterName(""), "Unknown station");
}

TEST(PollWindow, Screenshot)
{
    // Without the folder the test fails here, before any window is built.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KELVOR_SCREENSHOT_DIR")) << "no picture folder (scripts/screenshots)";
    auto Form = MakeMainWindow();
    const TColorScheme Was = Form->ColorScheme();
    struct TShot {
        TColorScheme Scheme;
        const char *File;
    };
    for (const TShot &Shot : {TShot{Was, "poll-dialog.png"}, TShot{csChat, "poll-dialog-chat.png"},
                              TShot{csMsDosAmber, "poll-dialog-amber.png"}}) {
        // The scheme is set before the dialog is built, and each picture gets a new dialog. It is
        // shown with show(), not as a modal, so the loop goes on without an answer.
        Form->ApplyColorScheme(Shot.Scheme);
        TPollForm Poll(Form.get(), "the chat with Bert");
        Fill(Poll, "Where do we meet after the exercise?", {"North gate", "Harbour office", "Depot"});
        Poll.FClose->setCurrentIndex(3);
        Poll.show();
        Screenshot(&Poll, Shot.File);
    }
    Form->ApplyColorScheme(Was);

    // Polls in the chat: one voted on (results shown), one of this station's own with "Close
    // poll", one not voted on yet.
    TChatDataStore &Store = *Form->Core().Store();
    const QString Voted = PollNewId(), Mine = PollNewId(), Open = PollNewId();
    Store.AddMessage(EveryoneKey, Voted, PollBert, "Bert", "#everyone#", mdIncoming, mkText,
                     FormatPollText("Where do we meet?", {"North gate", "Harbour", "Depot"}, false, false, 0), {}, {},
                     {}, {});
    // The closing time lies an hour ahead, so the poll is still open in the pictures and can offer
    // "Close poll".
    Store.AddMessage(EveryoneKey, Mine, QString(), "Me", "#everyone#", mdOutgoing, mkText,
                     FormatPollText("Lunch at noon?", {"Yes", "No"}, true, true, UtcNowTime() + 1.0 / 24), {}, {}, {},
                     {});
    Store.AddMessage(EveryoneKey, Open, PollBert, "Bert", "#everyone#", mdIncoming, mkText,
                     FormatPollText("Radio check at?", {"0800", "1200"}, false, false, 0), {}, {}, {}, {});
    // Bert's votes are written directly to the store, as there is no second station here. With
    // this station's click on answer 1 below, B of the first poll gets two votes.
    Store.SetReservedReaction(EveryoneKey, Voted, PollBert, "Vote B");
    Store.SetReservedReaction(EveryoneKey, Mine, PollBert, "Vote A");
    Form->btnEveryoneClick();
    QTest::qWait(50);
    // This station votes through the bubble, not the store, and its own vote is what brings up the
    // results. The third poll is left without one for comparison.
    QTest::mouseClick(Form->MessageList()->viewport(), Qt::LeftButton, {}, PollRect(*Form, Voted, 1).center());
    Form->MessageList()->scrollToBottom();
    Screenshot(Form.get(), "poll-bubbles.png");
    Form->ApplyColorScheme(csChat);
    Screenshot(Form.get(), "poll-bubbles-chat.png");
    Form->ApplyColorScheme(Was);
}
