// Esc closes every dialog of the program as its Cancel or Close does: each dialog opened
// modally over the main window (whose centres it works on), Esc pressed where the keyboard
// stands, and the dialog gone without confirming anything. Pictures of the same dialogs, the
// Settings GPS page and the Tasks tab in the default and the light scheme on both screens.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "app/UCleanDlg.h"
#include "app/UWipeDlg.h"
#include "chat/UGroupMembersDlg.h"
#include "mapobjects/UMapObjEditDlg.h"
#include "mapobjects/UMapObjProposalsDlg.h"
#include "mapobjects/UObjLibraryDlg.h"
#include "share/UDownloadDoneDlg.h"
#include "share/UPublishFileDlg.h"
#include "tasks/UCreateTaskDlg.h"
#include "tasks/UPublishTaskDlg.h"
#include "tasks/UTaskViewDlg.h"
#include "app/USettingsForm.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/Screenshot.h"
#include "tests/support/WindowFit.h"
#include "ui/ULocalTabs.h"

#include <QDialog>
#include <QPushButton>
#include <QStyleOption>
#include <QPointer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using TDialogMaker = std::function<std::unique_ptr<QDialog>(TForm1 &AForm)>;

struct TEscCase
{
    const char *Name;
    TDialogMaker Make;
};

// The controls of the dialog the keyboard can stand on, by object name or class.
QStringList FocusStops(QDialog &ADialog)
{
    QStringList Stops;
    ADialog.show();
    for (QWidget *W : ADialog.findChildren<QWidget *>())
        if ((W->focusPolicy() & Qt::TabFocus) && W->isVisibleTo(&ADialog) && W->isEnabled())
            Stops << (W->objectName().isEmpty() ? QString(W->metaObject()->className()) : W->objectName());
    ADialog.hide();
    return Stops;
}

QWidget *FocusStop(QDialog &ADialog, int AIndex)
{
    int I = 0;
    for (QWidget *W : ADialog.findChildren<QWidget *>())
        if ((W->focusPolicy() & Qt::TabFocus) && W->isVisibleTo(&ADialog) && W->isEnabled() && I++ == AIndex)
            return W;
    return nullptr;
}

// Shows ADialog modally, presses Esc on its control number AStop (-1: where the keyboard
// stands) and returns the modal result; a dialog still open after a second is ended with -2.
int EscapeResult(QDialog &ADialog, int AStop)
{
    QPointer<QDialog> Guard = &ADialog;
    QTimer::singleShot(0, &ADialog, [Guard, AStop] {
        QWidget *Target = AStop >= 0 ? FocusStop(*Guard, AStop) : Guard->focusWidget();
        if (!Target)
            Target = Guard.data();
        Target->setFocus();
        QTest::keyClick(Target, Qt::Key_Escape);
        QTimer::singleShot(1000, [Guard] {
            if (Guard && Guard->isVisible())
                Guard->done(-2);
        });
    });
    return ADialog.exec();
}

// Push buttons whose caption is wider than the room their look leaves inside the edge and the
// padding of the scheme's style sheet.
QStringList ButtonTextFaults(QWidget *AWindow)
{
    QStringList Faults;
    for (QPushButton *Button : AWindow->findChildren<QPushButton *>()) {
        if (!Button->isVisibleTo(AWindow) || Button->text().isEmpty())
            continue;
        QStyleOptionButton Option;
        Option.initFrom(Button);
        Option.text = Button->text();
        const int Room = Button->style()->subElementRect(QStyle::SE_PushButtonContents, &Option, Button).width();
        const int Need = QFontMetrics(Button->font()).horizontalAdvance(QString(Button->text()).remove('&'));
        if (Need > Room)
            Faults << QString("button \"%1\" is cut by %2 px").arg(Button->text()).arg(Need - Room);
    }
    return Faults;
}

QList<TObjAudienceOption> AudienceOptions()
{
    return {{"Everyone", "everyone", {"{0000-guid}"}}};
}

// Every dialog of the table, made over the main window: a task and a map object to show are
// stored in its centres first.
std::vector<TEscCase> DialogCases(TForm1 &F)
{
    TTask Task;
    Task.Title = "Esc test";
    const QString TaskId = F.Core().Tasks()->CreateAndSend(Task, {{"{0000-guid}", "Bert"}});
    EXPECT_FALSE(TaskId.isEmpty());
    const TMapObj Obj = F.Core().MapObjects()->CreateDraft("sym-tank", 52.1, 5.1);
    EXPECT_FALSE(Obj.Id.isEmpty());
    const QList<TObjAudienceOption> Options = AudienceOptions();
    return {
        {"new task",
         [](TForm1 &A) {
             return std::make_unique<TCreateTaskForm>(&A, A.Core().Tasks(), QStringList{"Alpha"},
                                                      QHash<QString, QString>{{"{0000-guid}", "Bert"}}, TTask(),
                                                      false);
         }},
        {"task details",
         [TaskId](TForm1 &A) { return std::make_unique<TTaskViewForm>(&A, A.Core().Tasks(), TaskId, false); }},
        {"task answer",
         [TaskId](TForm1 &A) { return std::make_unique<TTaskViewForm>(&A, A.Core().Tasks(), TaskId, true); }},
        {"map object properties",
         [Obj](TForm1 &A) {
             return std::make_unique<TMapObjEditForm>(&A, A.Core().MapObjects(), Obj, oemEdit, false, 0, 0);
         }},
        {"map object read only",
         [Obj](TForm1 &A) {
             return std::make_unique<TMapObjEditForm>(&A, A.Core().MapObjects(), Obj, oemReadOnly, false, 0, 0);
         }},
        {"map object proposal",
         [Obj](TForm1 &A) {
             return std::make_unique<TMapObjEditForm>(&A, A.Core().MapObjects(), Obj, oemPropose, true, 52.2, 5.2);
         }},
        {"map object proposals",
         [Obj](TForm1 &A) { return std::make_unique<TMapObjProposalsForm>(&A, A.Core().MapObjects(), Obj.Id); }},
        {"map object audience",
         [Options](TForm1 &A) {
             return std::make_unique<TAudienceDlg>(&A, "Send to", Options,
                                                   QList<TObjAudienceStation>{{"{0000-guid}", "Bert"}});
         }},
        {"share publish",
         [](TForm1 &A) {
             return std::make_unique<TPublishFileForm>(&A, QStringList{"Alpha"},
                                                       QHash<QString, QString>{{"{0000-guid}", "Bert"}},
                                                       "{0000-mine}", RgbColor(0, 0, 255));
         }},
        {"share download done",
         [](TForm1 &A) {
             return std::make_unique<TDownloadDoneForm>(&A, "report.pdf", "/nonexistent/report.pdf", "Bert");
         }},
        {"group members",
         [](TForm1 &A) {
             return std::make_unique<TGroupMembersForm>(&A, TGuidLabels{{"{0000-guid}", "Bert"}},
                                                        QStringList{"{0000-guid}"});
         }},
        {"emergency wipe", [](TForm1 &A) { return std::make_unique<TWipeForm>(&A); }},
        {"clean-up",
         [](TForm1 &A) {
             return std::make_unique<TCleanForm>(&A, [](TCleanFacts &) {}, [](TCleanTargets, QStringList &) {});
         }},
    };
}

}  // namespace

TEST(DialogEscape, EscClosesEveryDialogWithoutConfirming)
{
    auto Form = MakeMainWindow();
    TForm1 &F = *Form;
    ASSERT_NE(F.Core().Tasks(), nullptr);
    ASSERT_NE(F.Core().MapObjects(), nullptr);

    const QList<TObjAudienceOption> Options = AudienceOptions();
    const std::vector<TEscCase> Cases = DialogCases(F);
    for (const TEscCase &C : Cases) {
        SCOPED_TRACE(C.Name);
        std::unique_ptr<QDialog> First = C.Make(F);
        ASSERT_NE(First, nullptr);
        const QStringList Stops = FocusStops(*First);
        First.reset();
        // Esc from where the dialog opens, then from each of its controls.
        for (int Stop = -1; Stop < Stops.size(); ++Stop) {
            SCOPED_TRACE(Stop < 0 ? QString("opened").toStdString() : Stops.at(Stop).toStdString());
            std::unique_ptr<QDialog> Dialog = C.Make(F);
            const int Result = EscapeResult(*Dialog, Stop);
            EXPECT_NE(Result, -2) << "Esc left it open";
            EXPECT_TRUE(Result == mrCancel || Result == QDialog::Rejected) << "ended with " << Result;
            EXPECT_FALSE(Dialog->isVisible());
        }
    }

    // The asking functions that show their dialog again after a refused entry end on Esc.
    const auto EscOnModal = [] {
        WhenModalShows([](QDialog *ABox) {
            QTest::keyClick(ABox->focusWidget() ? ABox->focusWidget() : ABox, Qt::Key_Escape);
        });
    };
    QStringList Guids;
    QString Audience, Text = "Mission";
    EscOnModal();
    EXPECT_FALSE(AskAudience(&F, "Send to", Options, {{"{0000-guid}", "Bert"}}, Guids, Audience));
    EXPECT_TRUE(Guids.isEmpty());
    EscOnModal();
    EXPECT_FALSE(AskPassphrase(&F, "New mission", "The name", "Name", QString(), false, 1, Text));
    EXPECT_EQ(Text, "Mission");
    EscOnModal();
    EXPECT_FALSE(ConfirmWipe(&F));
    F.close();
}

// Each dialog of the table fits the size it has, in the default and the light scheme's look: its
// controls inside it and no text cut.
TEST(DialogEscape, EveryDialogShowsItsTextsWhole)
{
    auto Form = MakeMainWindow();
    for (const TColorScheme Scheme : {csMsDosGreen, csChat}) {
        SCOPED_TRACE(SchemeCaption(Scheme).toStdString());
        Form->ApplyColorScheme(Scheme);
        for (const TEscCase &C : DialogCases(*Form)) {
            std::unique_ptr<QDialog> Dialog = C.Make(*Form);
            Dialog->show();
            QTest::qWait(10);
            QStringList Faults = WindowFitFaults(Dialog.get());
            Faults << ButtonTextFaults(Dialog.get());
            EXPECT_TRUE(Faults.isEmpty()) << C.Name << ":\n" << Faults.join('\n').toStdString();
        }
    }
    Form->ApplyColorScheme(csMsDosGreen);
    Form->close();
}

TEST(DialogEscape, ScreenshotOfEveryDialogInTheDefaultAndTheLightScheme)
{
    for (const QSize Size : {QSize(1024, 768), QSize(1920, 1080)})
        for (const auto &[Scheme, SchemeName] : {std::pair{csMsDosGreen, "default"}, std::pair{csChat, "light"}}) {
            auto Form = MakeMainWindow(96, Size);
            Form->ApplyColorScheme(Scheme);
            const QString Tail = QString("-%1-%2.png").arg(SchemeName).arg(Size.width());
            for (const TEscCase &C : DialogCases(*Form)) {
                std::unique_ptr<QDialog> Dialog = C.Make(*Form);
                Dialog->show();
                Screenshot(Dialog.get(), QString("dialog-%1").arg(QString(C.Name).replace(' ', '-')) + Tail);
            }
            Form->ShowSettingsTab(false);
            if (TSettingsForm *Page = Form->SettingsForm()) {
                Page->ShowPage(Page->tsGps);
                Screenshot(Form.get(), "dialog-settings-gps" + Tail);
            }
            Form->OpenLocalTab(LocalTasksKey);
            if (auto *Tasks = Form->findChild<TPublishTaskForm *>())
                Tasks->pgcTasks->setCurrentWidget(Tasks->tsSent);  // the tasks the table sent
            Screenshot(Form.get(), "dialog-tasks-sent" + Tail);
            Form->ApplyColorScheme(csMsDosGreen);
            Form->close();
        }
}
