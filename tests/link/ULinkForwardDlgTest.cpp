// The link window and the forwarding dialogs offscreen: the megahertz texts, the preview, the
// forward dialog's choice, the rule editor's checks in their order, the rule list's limit and
// check marks, and what the link window hands the link on each way out. Message boxes are
// answered from inside their own event loops. With KELVOR_SCREENSHOT_DIR set, the four windows
// are saved there.

#include "link/UKelvorLinkDlg.h"
#include "link/ULinkForwardDlg.h"

#include "link/UKelvorLink.h"
#include "tests/support/Screenshot.h"
#include "tests/support/WhenModalShows.h"
#include "ui/UEmptyListHint.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

TLinkTarget Group(const QString &AName) { return TLinkTarget{true, AName, QString(), AName}; }
TLinkTarget Station(const QString &AGuid, const QString &AName) { return TLinkTarget{false, QString(), AGuid, AName}; }

TLinkRule Rule(const TLinkTarget &ATarget, bool AOn = true)
{
    TLinkRule R;
    R.Enabled = AOn;
    R.Kinds = lrkTranscript;
    R.Target = ATarget;
    return R;
}

// Answers the next message box with AResult and keeps its text in ATexts, with AKind after the
// kind's title in brackets.
std::function<void(QDialog *)> Box(QStringList &ATexts, int AResult = mrOk, bool AKind = false)
{
    return [&ATexts, AResult, AKind](QDialog *ADialog) {
        auto *Msg = dynamic_cast<TAppMsgForm *>(ADialog);
        ATexts << (Msg ? (AKind ? "[" + AppMsgTitle(Msg->Kind()) + "] " : QString()) + Msg->Text()
                       : QStringLiteral("<not a message box: ") + ADialog->windowTitle() + ">");
        ADialog->done(AResult);
    };
}

// Runs AAction, answering every message box it shows with AResult; the texts shown.
QStringList Boxes(const std::function<void()> &AAction, int ABoxes, int AResult = mrOk, bool AKind = false)
{
    QStringList Texts;
    std::vector<std::function<void(QDialog *)>> Answers;
    for (int I = 0; I < ABoxes; ++I)
        Answers.push_back(Box(Texts, AResult, AKind));
    TModalAnswers Answer(Answers);
    AAction();
    return Texts;
}

}  // namespace

TEST(LinkForwardTexts, MegahertzPreviewAndTargetItems)
{
    struct {
        const char *Text;
        bool Ok;
        qint64 Hz;
    } const Cases[] = {
        {"156,8", true, 156800000}, {" 156.8 ", true, 156800000}, {"", true, 0},    {"  ", true, 0},
        {"0", true, 0},             {"-1", false, 0},             {"abc", false, 0}, {"1000000", true, 1000000000000LL},
        {"1000000.5", false, 0},    {"0.0000005", true, 1},       {"1e3", true, 1000000000}, {"nan", false, 0},
        {"inf", false, 0},          {"145,500,1", false, 0},
    };
    for (const auto &C : Cases) {
        qint64 Hz = -7;
        EXPECT_EQ(TryParseMhz(QString::fromLatin1(C.Text), Hz), C.Ok) << C.Text;
        EXPECT_EQ(Hz, C.Hz) << C.Text;
    }
    EXPECT_EQ(HzToMhzText(156800000), "156.8");
    EXPECT_EQ(HzToMhzText(145500000), "145.5");
    EXPECT_EQ(HzToMhzText(144000000), "144");
    EXPECT_EQ(HzToMhzText(1), "0.000001");
    EXPECT_EQ(HzToMhzText(0), "");
    EXPECT_EQ(HzToMhzText(-5), "");
    for (qint64 Hz : {1LL, 156800000LL, 433920000LL, 1000000000000LL}) {  // what is shown reads back the same
        qint64 Back = 0;
        ASSERT_TRUE(TryParseMhz(HzToMhzText(Hz), Back));
        EXPECT_EQ(Back, Hz);
    }

    EXPECT_EQ(LinkTargetItemText(Group("Ops")), "Group: Ops");
    EXPECT_EQ(LinkTargetItemText(Station("{g-1}", "Bravo")), "Station: Bravo");
    EXPECT_EQ(LinkTargetItemText(Station("{g-1}", "")), "Station: {g-1}");

    const QString Long = QString(250, QLatin1Char('x'));
    EXPECT_EQ(LinkPreviewText(Long), QString(197, QLatin1Char('x')) + "...");
    EXPECT_EQ(LinkPreviewText(QString(200, QLatin1Char('y'))), QString(200, QLatin1Char('y')));
    EXPECT_EQ(LinkPreviewText("one\r\ntwo\nthree\rfour"), "one two three four");
}

TEST(LinkForwardForm, SingleTargetIsChosenTwoNeedAChoice)
{
    TLinkTarget Target;
    QString Note;
    EXPECT_FALSE(ChooseLinkForwardTarget(nullptr, "text", {}, Target, Note));  // no targets: no dialog

    // One target: preselected, so Send works at once; the note comes back trimmed.
    TModalAnswers One({[](QDialog *D) {
        auto *F = static_cast<TLinkForwardForm *>(D);
        EXPECT_EQ(F->FList->currentRow(), 0);
        EXPECT_EQ(F->findChild<QLabel *>("lblPreview")->text(), QString(197, QLatin1Char('z')) + "...");
        F->FNote->setText("  check this  ");
        F->FBtnSend->click();
    }});
    ASSERT_TRUE(ChooseLinkForwardTarget(nullptr, QString(250, QLatin1Char('z')), {Group("Ops")}, Target, Note));
    EXPECT_EQ(LinkTargetKey(Target), "group:Ops");
    EXPECT_EQ(Note, "check this");

    // Two targets and none chosen: Send says so and stays; a double click on the second sends it.
    QStringList Said;
    TModalAnswers Two({[&Said](QDialog *D) {
                           auto *F = static_cast<TLinkForwardForm *>(D);
                           EXPECT_TRUE(F->FList->selectedItems().isEmpty());
                           EXPECT_EQ(F->FNote->maxLength(), 200);
                           Said = Boxes([F] { F->SendClick(); }, 1);
                           EXPECT_TRUE(F->isVisible());
                           F->FList->setCurrentRow(1);
                           F->ListDblClick();
                       }});
    ASSERT_TRUE(ChooseLinkForwardTarget(nullptr, "text", {Group("Ops"), Station("{b}", "Bravo")}, Target, Note));
    EXPECT_EQ(Said, QStringList{"Choose a group or a station first."});
    EXPECT_EQ(LinkTargetKey(Target), "station:{b}");
    EXPECT_EQ(Note, "");

    // Cancel: nothing chosen.
    TModalAnswers Cancel({[](QDialog *D) { D->done(mrCancel); }});
    EXPECT_FALSE(ChooseLinkForwardTarget(nullptr, "text", {Group("Ops")}, Target, Note));
    EXPECT_EQ(LinkTargetKey(Target), LinkTargetKey(TLinkTarget()));
}

TEST(LinkRuleForm, OkChecksInOrderThenSwapsAndKeepsTheRule)
{
    const QList<TLinkTarget> Targets{Group("Ops"), Station("{b}", "Bravo")};
    TLinkRule New;
    New.Kinds = 0;
    TLinkRuleForm F(nullptr, New, Targets, true);
    EXPECT_EQ(F.windowTitle(), "New forwarding rule");
    EXPECT_EQ(F.FCmbTarget->currentIndex(), -1);  // two choices: none preselected
    EXPECT_EQ(F.FCmbTarget->placeholderText(), "Choose a group or a station");  // not a blank box
    EXPECT_EQ(F.FEdtText->maxLength(), 100);
    // Bad input is a warning, as in the other dialogs.
    const auto Ok = [&F] { return Boxes([&F] { F.OkClick(); }, 1, mrOk, true); };

    EXPECT_EQ(Ok(), QStringList{"[Please note] Choose where the texts go."});
    F.FCmbTarget->setCurrentIndex(1);
    EXPECT_EQ(Ok(), QStringList{"[Please note] Tick at least one kind of text."});
    F.FKinds->item(0)->setCheckState(Qt::Checked);
    F.FKinds->item(2)->setCheckState(Qt::Checked);
    F.FEdtFrom->setText("-1");
    F.FEdtTo->setText("letters");
    EXPECT_EQ(Ok(),
              QStringList{"[Please note] \"From\" is not a frequency. Type MHz, such as 156.8, or leave it empty."});
    F.FEdtFrom->setText("157,2");
    EXPECT_EQ(Ok(),
              QStringList{"[Please note] \"To\" is not a frequency. Type MHz, such as 157.2, or leave it empty."});
    F.FEdtTo->setText("156.8");
    F.FEdtText->setText("  mayday ");
    EXPECT_EQ(Boxes([&F] { F.OkClick(); }, 0), QStringList{});
    EXPECT_EQ(F.result(), int(mrOk));
    EXPECT_EQ(F.Rule().FromHz, 156800000);  // swapped
    EXPECT_EQ(F.Rule().ToHz, 157200000);
    EXPECT_EQ(F.Rule().Kinds, TLinkRuleKinds(lrkTranscript | lrkText));
    EXPECT_EQ(F.Rule().Filter, "mayday");
    EXPECT_EQ(LinkTargetKey(F.Rule().Target), "station:{b}");

    // From 0 is no bound: never swapped.
    TLinkRuleForm Zero(nullptr, Rule(Group("Ops")), Targets, false);
    Zero.FEdtFrom->setText("0");
    Zero.FEdtTo->setText("5");
    Zero.OkClick();
    EXPECT_EQ(Zero.Rule().FromHz, 0);
    EXPECT_EQ(Zero.Rule().ToHz, 5000000);
}

TEST(LinkRuleForm, TargetSelectionOnOpening)
{
    // The last of several equal targets; a single choice preselected for a new rule.
    const QList<TLinkTarget> Twice{Group("Ops"), Station("{b}", "Bravo"), Group("Ops")};
    TLinkRuleForm Last(nullptr, Rule(Group("Ops")), Twice, false);
    EXPECT_EQ(Last.windowTitle(), "Forwarding rule");
    EXPECT_EQ(Last.FCmbTarget->currentIndex(), 2);
    TLinkRuleForm Single(nullptr, TLinkRule(), {Group("Ops")}, true);
    EXPECT_EQ(Single.FCmbTarget->currentIndex(), 0);

    // A group this station has left: shown as not available, selected, and kept on OK.
    TLinkRule Left = Rule(Group("Left group"));
    Left.FromHz = 144000000;
    Left.ToHz = 146000000;
    TLinkRuleForm Gone(nullptr, Left, {Station("{b}", "Bravo")}, false);
    ASSERT_EQ(Gone.FCmbTarget->count(), 2);
    EXPECT_EQ(Gone.FCmbTarget->currentText(), "Group: Left group  (not available now)");
    EXPECT_EQ(Gone.FEdtFrom->text(), "144");
    EXPECT_EQ(Gone.FEdtTo->text(), "146");
    Gone.OkClick();
    EXPECT_EQ(Gone.result(), int(mrOk));
    EXPECT_EQ(LinkTargetKey(Gone.Rule().Target), "group:Left group");
    EXPECT_EQ(Gone.Rule().FromHz, 144000000);
    EXPECT_TRUE(Gone.Rule().Enabled);  // the editor leaves the switch alone
}

TEST(LinkRulesForm, TwentyRulesDisableAddAndADeleteEnablesIt)
{
    TLinkRules Rules;
    for (int I = 0; I < LinkRulesMax; ++I)
        Rules << Rule(Station(QString("{s%1}").arg(I), QString("S%1").arg(I)));
    TLinkRulesForm F(nullptr, Rules, {Group("Ops")});
    EXPECT_EQ(F.FList->count(), 20);
    EXPECT_FALSE(F.FBtnAdd->isEnabled());
    EXPECT_FALSE(F.FBtnEdit->isEnabled());  // nothing selected
    F.AddClick();  // the same limit inside: no dialog opens
    EXPECT_EQ(F.FRules.size(), 20);

    F.FList->setCurrentRow(19);
    EXPECT_TRUE(F.FBtnDelete->isEnabled());
    QStringList Asked = Boxes([&F] { F.DeleteClick(); }, 1, mrNo);
    ASSERT_EQ(Asked.size(), 1);
    EXPECT_EQ(Asked.first(), "Delete this forwarding rule?\r\n\r\n" + LinkRuleText(Rules.at(19)));
    EXPECT_EQ(F.FRules.size(), 20);
    Boxes([&F] { F.DeleteClick(); }, 1, mrYes);
    EXPECT_EQ(F.FRules.size(), 19);
    EXPECT_TRUE(F.FBtnAdd->isEnabled());
    EXPECT_EQ(F.FList->currentRow(), 18);  // past the end: the last item

    // Add through the rule editor: appended and selected.
    TModalAnswers Add({[](QDialog *D) {
        auto *R = static_cast<TLinkRuleForm *>(D);
        EXPECT_EQ(R->windowTitle(), "New forwarding rule");
        EXPECT_EQ(R->FCmbTarget->currentIndex(), 0);
        for (int I = 0; I < 3; ++I)
            EXPECT_EQ(R->FKinds->item(I)->checkState(), Qt::Checked);
        R->OkClick();
    }});
    F.AddClick();
    ASSERT_EQ(F.FRules.size(), 20);
    EXPECT_EQ(LinkTargetKey(F.FRules.last().Target), "group:Ops");
    EXPECT_EQ(F.FList->currentRow(), 19);
    EXPECT_FALSE(F.FBtnAdd->isEnabled());
}

// The list reads to the end of each rule, where its target stands: a long rule wraps instead of
// hiding its target behind a sideways scroll bar. An empty list says what a rule is for.
TEST(LinkRulesForm, RulesWrapToShowTheirTargetAndAnEmptyListSaysWhatToDo)
{
    TLinkRules Rules{Rule(Group("Ops"))};
    TLinkRule Long = Rule(Group("Harbour operations night watch"));
    Long.Kinds = lrkTranscript | lrkFinding | lrkText;
    Long.FromHz = 156025000;
    Long.ToHz = 162025000;
    Long.Filter = "mayday pan-pan securite relay from the coastguard station";
    Rules << Long;
    TLinkRulesForm F(nullptr, Rules, {Group("Ops")});
    F.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&F));
    EXPECT_EQ(F.FList->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    const QRect One = F.FList->visualItemRect(F.FList->item(0));
    const QRect Two = F.FList->visualItemRect(F.FList->item(1));
    ASSERT_GT(QFontMetrics(F.FList->font()).horizontalAdvance(F.FList->item(1)->text()),
              F.FList->viewport()->width());
    EXPECT_LE(Two.right(), F.FList->viewport()->width()) << "the long rule runs off the list";
    EXPECT_GE(Two.height(), 2 * One.height() - 2) << "the long rule wraps";
    TEmptyListHint *Hint = F.findChild<TEmptyListHint *>("lblNoRules");
    ASSERT_NE(Hint, nullptr);
    EXPECT_FALSE(Hint->isVisible());

    TLinkRulesForm Empty(nullptr, {}, {Group("Ops")});
    Empty.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Empty));
    Hint = Empty.findChild<TEmptyListHint *>("lblNoRules");
    ASSERT_NE(Hint, nullptr);
    EXPECT_TRUE(Hint->isVisible());
    EXPECT_TRUE(Hint->Text().startsWith("No rules yet")) << Hint->Text().toStdString();
    EXPECT_LE(Hint->geometry().right(), Empty.FList->viewport()->width());
    // A rule added: the hint goes; the last one deleted: it returns.
    Empty.FRules << Rule(Group("Ops"));
    Empty.FillList();
    EXPECT_FALSE(Hint->isVisible());
    Empty.FList->setCurrentRow(0);
    Boxes([&Empty] { Empty.DeleteClick(); }, 1, mrYes);
    EXPECT_TRUE(Hint->isVisible());
}

TEST(LinkRulesForm, CheckMarksOkAndCancel)
{
    const TLinkRules Rules{Rule(Group("Ops")), Rule(Station("{b}", "Bravo"))};

    TLinkRules Edited = Rules;
    TModalAnswers Untick({[](QDialog *D) {
        auto *F = static_cast<TLinkRulesForm *>(D);
        F->FList->item(1)->setCheckState(Qt::Unchecked);
        D->done(mrOk);
    }});
    ASSERT_TRUE(EditLinkRules(nullptr, Edited, {}));
    ASSERT_EQ(Edited.size(), 2);
    EXPECT_TRUE(Edited.at(0).Enabled);
    EXPECT_FALSE(Edited.at(1).Enabled);

    TLinkRules Kept = Rules;
    TModalAnswers Cancel({[](QDialog *D) {
        auto *F = static_cast<TLinkRulesForm *>(D);
        F->FList->item(0)->setCheckState(Qt::Unchecked);
        F->FList->setCurrentRow(1);
        Boxes([F] { F->DeleteClick(); }, 1, mrYes);
        D->done(mrCancel);
    }});
    EXPECT_FALSE(EditLinkRules(nullptr, Kept, {}));
    ASSERT_EQ(Kept.size(), 2);
    EXPECT_TRUE(Kept.at(0).Enabled);

    // No targets: Add says there is nothing to forward to.
    TLinkRulesForm Empty(nullptr, {}, {});
    EXPECT_EQ(Boxes([&Empty] { Empty.AddClick(); }, 1),
              QStringList{"There is nothing to forward to yet: this station is in no group, and no other station "
                          "is online."});
    EXPECT_TRUE(Empty.FRules.isEmpty());
}

TEST(LinkWindow, WhatEachWayOutHandsTheLink)
{
    TKelvorLink Link{QString()};  // settings in memory only
    Link.SetRules({Rule(Group("Ops"), false), Rule(Station("{b}", "Bravo"), false)});
    ASSERT_TRUE(Link.Enabled());

    {
        TKelvorLinkForm F(nullptr, &Link, {});
        EXPECT_EQ(F.FLblRules->text(), "2 rule(s), none on - the texts stay on this computer.");
        EXPECT_EQ(F.FLblState->text(), "Now: " + Link.StateText() + ".   Approved programs: 0.");
        EXPECT_GE(F.height(), 312);  // fitted to the desktop font's lines
        EXPECT_EQ(F.minimumSize(), F.maximumSize());
        EXPECT_EQ(LinkRulesSummary({}), "No rules - the texts stay on this computer.");
    }

    // Untick and "Show the chat": the link goes off; the answer says to open the chat.
    TModalAnswers ShowChat({[](QDialog *D) {
        D->findChild<QCheckBox *>("chkEnabled")->setChecked(false);
        D->findChild<QPushButton *>("btnShowChat")->click();
    }});
    EXPECT_EQ(ShowLinkWindow(nullptr, &Link, {}), int(mrYes));
    EXPECT_FALSE(Link.Enabled());

    // Rules edited, then Cancel: the link keeps its rules and its switch.
    TModalAnswers EditThenCancel({[](QDialog *D) {
                                      auto *F = static_cast<TKelvorLinkForm *>(D);
                                      F->FChkEnabled->setChecked(true);
                                      // The rule list comes up as a window of its own, answered below.
                                      QTimer::singleShot(0, F, [F] {
                                          F->RulesClick();
                                          EXPECT_EQ(F->FLblRules->text(),
                                                    "1 of 2 rule(s) on, sending to " +
                                                        LinkTargetsSummary({Rule(Group("Ops"))}) + ".");
                                          F->done(mrCancel);
                                      });
                                  },
                                  [](QDialog *D) {
                                      auto *R = static_cast<TLinkRulesForm *>(D);
                                      R->FList->item(0)->setCheckState(Qt::Checked);
                                      D->done(mrOk);
                                  }});
    EXPECT_EQ(ShowLinkWindow(nullptr, &Link, {}), int(mrCancel));
    EXPECT_EQ(EnabledRuleCount(Link.Rules()), 0);
    EXPECT_FALSE(Link.Enabled());

    // OK applies both.
    TModalAnswers Ok({[](QDialog *D) {
        auto *F = static_cast<TKelvorLinkForm *>(D);
        F->FChkEnabled->setChecked(true);
        F->FRules[1].Enabled = true;
        D->done(mrOk);
    }});
    EXPECT_EQ(ShowLinkWindow(nullptr, &Link, {}), int(mrOk));
    EXPECT_TRUE(Link.Enabled());
    EXPECT_EQ(EnabledRuleCount(Link.Rules()), 1);

    EXPECT_EQ(ShowLinkWindow(nullptr, nullptr, {}), int(mrCancel));  // no link: nothing shown
}

TEST(LinkWindow, ForgettingActsAtOnceEvenWhenCancelled)
{
    TKelvorLink Link{QString()};
    QStringList Asked;
    TModalAnswers Forget({[&Asked](QDialog *D) {
        auto *F = static_cast<TKelvorLinkForm *>(D);
        Asked << Boxes([F] { F->ForgetClick(); }, 1, mrNo);
        Asked << Boxes([F] { F->ForgetClick(); }, 1, mrYes);
        EXPECT_TRUE(F->FLblState->text().endsWith("Approved programs: 0."));
        D->done(mrCancel);
    }});
    EXPECT_EQ(ShowLinkWindow(nullptr, &Link, {}), int(mrCancel));
    ASSERT_EQ(Asked.size(), 2);
    EXPECT_EQ(Asked.first(), "Forget every approved program?\r\n\r\nSonvaro then has to be approved again the next "
                             "time it connects.");
    EXPECT_EQ(Link.ApprovedCount(), 0);
}

// Pictures of the four windows, to look at.
TEST(LinkDialogs, Screenshot)
{
    if (qEnvironmentVariable("KELVOR_SCREENSHOT_DIR").isEmpty())
        GTEST_SKIP() << "KELVOR_SCREENSHOT_DIR is not set";
    TKelvorLink Link{QString()};
    TLinkRule R = Rule(Group("Harbour watch"));
    R.FromHz = 144000000;
    R.ToHz = 146000000;
    R.Filter = "mayday";
    TLinkRules Rules{R, Rule(Station("{b}", "Bravo"), false), Rule(Group("Left group"))};
    Link.SetRules(Rules);
    const QList<TLinkTarget> Targets{Group("Harbour watch"), Station("{b}", "Bravo"), Station("{c}", "Charlie")};

    TKelvorLinkForm Window(nullptr, &Link, Targets);
    Window.show();
    Screenshot(&Window, "link-window.png");
    TLinkRulesForm List(nullptr, Rules, Targets);
    List.FList->setCurrentRow(0);
    List.show();
    Screenshot(&List, "link-rules.png");
    TLinkRuleForm One(nullptr, Rules.at(2), Targets, false);
    One.show();
    Screenshot(&One, "link-rule.png");
    TLinkForwardForm Forward(nullptr,
                             "[145.500 MHz, 14:02:11] Harbour control, this is Orca, entering the east channel "
                             "with two barges in tow, requesting clearance to berth seven.",
                             Targets);
    Forward.FList->setCurrentRow(1);
    Forward.FNote->setText("Orca is late");
    Forward.show();
    Screenshot(&Forward, "link-forward.png");
}
