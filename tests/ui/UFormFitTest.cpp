// Fitting dialogs to their text, offscreen: word-wrapping labels grow and push the controls
// below them down, the window grows by what sticks out of containers that grow with it, around
// its centre and within the work area, and hand-placed controls follow by their alignment and
// anchors; a form is fitted once, the main window never.

#include "ui/UFormFit.h"

#include "tests/support/QtPrinters.h"

#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {
const QString LongText = "The station list was sent by the admin station and replaces the remote "
                         "stations you entered by hand. Stations that are not on the new list "
                         "are no longer swept, and their addresses are forgotten when you apply "
                         "the list. Keep a copy of your own list first if you still need it.";

// A dialog laid out by hand at 96 pixels per inch in a font every test machine has.
std::unique_ptr<QDialog> MakeDialog(const QRect &AGeometry)
{
    auto Dialog = std::make_unique<QDialog>();
    QFont Font("DejaVu Sans");
    Font.setPixelSize(12);
    Dialog->setFont(Font);
    Dialog->setGeometry(AGeometry);
    return Dialog;
}

QLabel *AddLabel(QWidget *AParent, const QRect &ABox, const QString &AText)
{
    auto *Label = new QLabel(AText, AParent);
    Label->setWordWrap(true);
    Label->setGeometry(ABox);
    return Label;
}

QWidget *AddBox(QWidget *AParent, const QRect &ABox)
{
    auto *Box = new QPushButton("OK", AParent);
    Box->setGeometry(ABox);
    return Box;
}

QRect FormFitWorkArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

TEST(UFormFit, WrappedLabelGrowsAndPushesTheControlsBelowItDown)
{
    auto Dialog = MakeDialog(QRect(FormFitWorkArea().topLeft() + QPoint(20, 20), QSize(400, 400)));
    QLabel *Label = AddLabel(Dialog.get(), QRect(10, 10, 200, 100), LongText);
    QWidget *Below = AddBox(Dialog.get(), QRect(10, 118, 92, 28));   // 8 below the label
    QWidget *Beside = AddBox(Dialog.get(), QRect(220, 50, 92, 28));  // top above its bottom
    QWidget *AtBottom = AddBox(Dialog.get(), QRect(220, 110, 92, 28)); // top at its bottom

    // The text at 200 pixels: what the font's own wrapping needs.
    const int Needed = QFontMetrics(Label->font())
                           .boundingRect(QRect(0, 0, 200, 0), Qt::TextWordWrap | Qt::TextExpandTabs, LongText)
                           .height();
    ASSERT_GT(Needed, 100);
    EXPECT_EQ(LabelTextHeight(Label), Needed);

    FitFormToText(Dialog.get());
    EXPECT_EQ(Label->geometry(), QRect(10, 10, 200, Needed));
    EXPECT_EQ(Below->geometry(), QRect(10, 118 + Needed - 100, 92, 28));
    EXPECT_EQ(AtBottom->y(), 110 + Needed - 100);
    EXPECT_EQ(Beside->geometry(), QRect(220, 50, 92, 28));
    EXPECT_EQ(Dialog->size(), QSize(400, 400)) << "nothing sticks out";
    EXPECT_NE(Dialog->findChild<QObject *>("FormFitDone"), nullptr);

    // Fitted once: a second activation leaves even a changed text alone.
    Label->setText(LongText + " " + LongText);
    FitFormToText(Dialog.get());
    EXPECT_EQ(Label->height(), Needed);
    EXPECT_EQ(Dialog->findChildren<QObject *>("FormFitDone").size(), 1);
}

TEST(UFormFit, LeavesLabelsAloneThatSizeThemselvesOrAreNotLoose)
{
    auto Dialog = MakeDialog(QRect(FormFitWorkArea().topLeft() + QPoint(20, 20), QSize(600, 400)));
    QLabel *AutoSize = AddLabel(Dialog.get(), QRect(10, 10, 100, 20), LongText);
    SetLabelAutoSize(AutoSize, true);
    QLabel *Aligned = AddLabel(Dialog.get(), QRect(120, 10, 100, 20), LongText);
    SetControlAlign(Aligned, alTop);
    QLabel *Hidden = AddLabel(Dialog.get(), QRect(230, 10, 100, 20), LongText);
    Hidden->setVisible(false);
    QLabel *OneLine = AddLabel(Dialog.get(), QRect(340, 10, 100, 20), LongText);
    OneLine->setWordWrap(false);
    QLabel *Empty = AddLabel(Dialog.get(), QRect(450, 10, 100, 20), "");
    QWidget *Below = AddBox(Dialog.get(), QRect(10, 40, 92, 28));

    FitFormToText(Dialog.get());
    for (QLabel *Label : {AutoSize, Aligned, Hidden, OneLine, Empty})
        EXPECT_EQ(Label->height(), 20) << Label->x();
    EXPECT_EQ(Below->y(), 40);
    EXPECT_EQ(LabelTextHeight(Empty), 20);

    // A label that a layout places is the layout's.
    auto Laid = MakeDialog(QRect(FormFitWorkArea().topLeft() + QPoint(20, 20), QSize(300, 300)));
    auto *Layout = new QVBoxLayout(Laid.get());
    auto *InLayout = new QLabel(LongText);
    InLayout->setWordWrap(true);
    Layout->addWidget(InLayout);
    EXPECT_EQ(ControlAlign(InLayout), alClient);
}

TEST(UFormFit, LabelInANestedPanelGrowsWithinThatPanel)
{
    auto Dialog = MakeDialog(QRect(FormFitWorkArea().topLeft() + QPoint(20, 20), QSize(500, 400)));
    auto *Panel = new QWidget(Dialog.get());
    Panel->setGeometry(10, 10, 300, 300);
    QLabel *Label = AddLabel(Panel, QRect(5, 5, 200, 30), LongText);
    QWidget *InPanel = AddBox(Panel, QRect(5, 40, 92, 28));
    QWidget *OutsidePanel = AddBox(Dialog.get(), QRect(10, 320, 92, 28));
    const int Needed = LabelTextHeight(Label);
    ASSERT_GT(Needed, 30);

    FitFormToText(Dialog.get());
    EXPECT_EQ(Label->height(), Needed);
    EXPECT_EQ(InPanel->y(), 40 + Needed - 30);
    EXPECT_EQ(OutsidePanel->y(), 320);
}

TEST(UFormFit, GrowsByTheOverflowAroundItsCentreAndFollowsByAnchors)
{
    const QRect Work = FormFitWorkArea();
    const QPoint Origin = Work.topLeft() + QPoint(100, 100);
    auto Dialog = MakeDialog(QRect(Origin, QSize(400, 300)));
    // Sticks out 40 pixels at the bottom and 10 at the right.
    AddBox(Dialog.get(), QRect(318, 300 - 28 + 40, 92, 28));
    // Anchored to the bottom right: does not count, and moves with the grown window.
    QWidget *Cancel = AddBox(Dialog.get(), QRect(298, 262, 92, 28));
    SetControlAnchors(Cancel, akRight | akBottom);
    QWidget *Far = AddBox(Dialog.get(), QRect(298, 400, 92, 28));  // anchored, far outside
    SetControlAnchors(Far, akRight | akBottom);
    // Anchored to all sides: stretches.
    QWidget *Memo = AddBox(Dialog.get(), QRect(10, 10, 200, 200));
    SetControlAnchors(Memo, akLeft | akTop | akRight | akBottom);

    FitFormToText(Dialog.get());
    EXPECT_EQ(Dialog->size(), QSize(400 + 12, 300 + 42));
    EXPECT_EQ(Dialog->pos(), Origin - QPoint(6, 21));
    EXPECT_EQ(Cancel->geometry(), QRect(298 + 12, 262 + 42, 92, 28));
    EXPECT_EQ(Memo->geometry(), QRect(10, 10, 212, 242));
}

TEST(UFormFit, StaysWithinTheWorkArea)
{
    const QRect Work = FormFitWorkArea();
    // Taller than the work area once grown: exactly its height, at its top.
    auto Tall = MakeDialog(QRect(Work.left() + 50, Work.top() + 30, 300, Work.height() - 20));
    AddBox(Tall.get(), QRect(10, Work.height() - 20 - 28 + 40, 92, 28));
    FitFormToText(Tall.get());
    EXPECT_EQ(Tall->height(), Work.height());
    EXPECT_EQ(Tall->y(), Work.top());
    EXPECT_EQ(Tall->width(), 300);
    EXPECT_EQ(Tall->x(), Work.left() + 50);

    // Near the right edge: moved left so that all of it is inside.
    auto Wide = MakeDialog(QRect(Work.right() - 300, Work.top() + 10, 300, 200));
    AddBox(Wide.get(), QRect(250, 10, 150, 28));  // 100 out, so 102 wider
    FitFormToText(Wide.get());
    EXPECT_EQ(Wide->width(), 402);
    EXPECT_EQ(Wide->x() + Wide->width(), Work.right() + 1);
}

TEST(UFormFit, OverflowCountsOnlyInContainersThatGrowWithTheForm)
{
    const struct
    {
        const char *Name;
        TAlign Align;
        TAnchors Anchors;
        QSize Want;
    } Cases[] = {
        {"panel aligned to the top", alTop, akLeft | akTop, QSize(400, 300)},
        {"panel aligned to fill", alClient, akLeft | akTop, QSize(400, 332)},
        {"panel aligned left", alLeft, akLeft | akTop, QSize(400, 332)},
        {"loose panel", alNone, akLeft | akTop, QSize(400, 300)},
        {"loose panel anchored to the bottom", alNone, akLeft | akTop | akBottom, QSize(400, 332)},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        auto Dialog = MakeDialog(QRect(FormFitWorkArea().topLeft() + QPoint(100, 100), QSize(400, 300)));
        auto *Panel = new QWidget(Dialog.get());
        Panel->setGeometry(0, 0, 300, 100);
        SetControlAlign(Panel, C.Align);
        SetControlAnchors(Panel, C.Anchors);
        AddBox(Panel, QRect(10, 100 - 28 + 30, 92, 28));  // 30 out of the panel's bottom
        FitFormToText(Dialog.get());
        EXPECT_EQ(Dialog->size(), C.Want);
    }
}

TEST(UFormFit, TabPagesArePassedOver)
{
    auto Dialog = MakeDialog(QRect(FormFitWorkArea().topLeft() + QPoint(100, 100), QSize(400, 300)));
    auto *Tabs = new QTabWidget(Dialog.get());
    Tabs->setGeometry(0, 0, 400, 300);
    SetControlAnchors(Tabs, akLeft | akTop | akRight | akBottom);
    auto *Page = new QWidget;
    Tabs->addTab(Page, "General");
    QWidget *Box = AddBox(Page, QRect(10, 10, 92, 28));
    Dialog->show();  // lays the page out
    QCoreApplication::processEvents();
    Box->move(10, Page->height() - 28 + 20);  // 20 out at the bottom
    EXPECT_TRUE(GrowsWithForm(Page, Dialog.get(), fdVertical));

    FitFormToText(Dialog.get());
    EXPECT_EQ(Dialog->size(), QSize(400, 322));
    EXPECT_EQ(Tabs->size(), QSize(400, 322));  // anchored to all sides: follows
}

TEST(UFormFit, NeverTouchesTheMainWindowOrNull)
{
    FitFormToText(nullptr);
    QMainWindow Main;
    Main.setGeometry(QRect(FormFitWorkArea().topLeft() + QPoint(10, 10), QSize(300, 200)));
    auto *Central = new QWidget(&Main);
    Main.setCentralWidget(Central);
    AddBox(Central, QRect(10, 250, 92, 28));
    FitFormToText(&Main);
    EXPECT_EQ(Main.size(), QSize(300, 200));
    EXPECT_EQ(Main.findChild<QObject *>("FormFitDone"), nullptr);
}

TEST(UFormFit, HandPlacedControlsFollowTheirContainerByAlignmentAndAnchors)
{
    const struct
    {
        const char *Name;
        TAlign Align;
        TAnchors Anchors;
        QRect Want;  // from (10, 10, 100, 50) after the container grew by 40 x 30
    } Cases[] = {
        {"left top", alNone, akLeft | akTop, QRect(10, 10, 100, 50)},
        {"right bottom", alNone, akRight | akBottom, QRect(50, 40, 100, 50)},
        {"all sides", alNone, akLeft | akTop | akRight | akBottom, QRect(10, 10, 140, 80)},
        {"top", alTop, akLeft | akTop, QRect(10, 10, 140, 50)},
        {"bottom", alBottom, akLeft | akTop, QRect(10, 40, 140, 50)},
        {"left", alLeft, akLeft | akTop, QRect(10, 10, 100, 80)},
        {"right", alRight, akLeft | akTop, QRect(50, 10, 100, 80)},
        {"client", alClient, akLeft | akTop, QRect(10, 10, 140, 80)},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        QWidget Container;
        Container.resize(200, 200);
        auto *Child = new QWidget(&Container);
        Child->setGeometry(10, 10, 100, 50);
        SetControlAlign(Child, C.Align);
        SetControlAnchors(Child, C.Anchors);
        auto *Grandchild = new QWidget(Child);
        Grandchild->setGeometry(0, 0, 20, 20);
        SetControlAnchors(Grandchild, akRight | akBottom);
        Container.resize(240, 230);
        FollowContainerResize(&Container, 40, 30);
        EXPECT_EQ(Child->geometry(), C.Want);
        // The child's own children follow what the child did.
        EXPECT_EQ(Grandchild->pos(), QPoint(C.Want.width() - 100, C.Want.height() - 50));
    }
}
}  // namespace
