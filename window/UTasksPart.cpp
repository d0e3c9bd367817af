#include "window/UTasksPart.h"

#include "window/Unit1.h"

#include "ui/ULocalTabs.h"
#include "ui/UModernUIControls.h"
#include "ui/UMsgDlg.h"
#include "chat/UAudience.h"
#include "chat/UDataStore.h"
#include "net/UChatCore.h"
#include "tasks/UCreateTaskDlg.h"
#include "tasks/UPublishTaskDlg.h"
#include "tasks/UTaskChatLine.h"
#include "tasks/UTaskViewDlg.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <map>

namespace {
bool SameGuid(const QString &A, const QString &B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}
}  // namespace

TTasksPart::TTasksPart(TForm1 &AForm) : FForm(AForm)
{
}

void TTasksPart::Build()
{
    asks1 = FForm.miSend->addAction("&New task...", this, &TTasksPart::asks1Click);
    asks1->setObjectName("asks1");
    Publishatask1 = FForm.miSend->addAction("&Tasks...", this, &TTasksPart::Publishatask1Click);
    Publishatask1->setObjectName("Publishatask1");
    // The designed button beside the message box; the custom layout reaches the tab through the
    // rail and the chip instead.
    btnTasks = new QPushButton("Tasks", FForm.pnlComposer);
    btnTasks->setObjectName("btnTasks");
    btnTasks->hide();
    connect(btnTasks, &QPushButton::clicked, this, &TTasksPart::Publishatask1Click);
    FForm.FRailTasks = FForm.FRail->AddItem(QString(QChar(0xE9D5)), "T", "Tasks", [this](QObject *) {
        FForm.CloseProfileCard();
        Publishatask1Click();
    });
    FTaskBeep = [] { QApplication::beep(); };

    TLocalView View;
    View.Open = [this] { ShowTasksTab(false); };
    View.Focus = [](QWidget *AForm) {
        if (auto *Tab = static_cast<TPublishTaskForm *>(AForm); Tab->CurrentList()->isVisible())
            Tab->CurrentList()->setFocus();
    };
    View.Closed = [this] { FTasksForm = nullptr; };
    FForm.FLocalTabs->SetView(LocalTasksKey, View);

    if (TTaskCenter *Center = FForm.Core().Tasks()) {
        Center->OnReceived = [this](const QString &AId) { TaskReceived(AId); };
        Center->OnChanged = [this](const QString &AId) { TaskChanged(AId); };
        Center->OnAnswer = [this](const QString &AId, const QString &ATitle, const QString &APeerGuid,
                                  const QString &APeerName, const QString &AStatus, const QString &ANote,
                                  bool AOutgoing) {
            TaskAnswered(AId, ATitle, APeerGuid, APeerName, AStatus, ANote, AOutgoing);
        };
    } else {
        asks1->setEnabled(false);
        Publishatask1->setEnabled(false);
    }
    UpdateTasksPanel();
    FForm.UpdateStatusChips();
}

void TTasksPart::asks1Click()
{
    NewTask(QString());
}

void TTasksPart::Publishatask1Click()
{
    ShowTasksTab(false);
}

void TTasksPart::ShowTasksTab(bool AShowSent)
{
    TTaskCenter *Center = FForm.Core().Tasks();
    TLocalTabs *Tabs = FForm.FLocalTabs;
    if (FForm.IsLocked() || AppClosing || !Center || !Tabs)
        return;
    bool Created = false;
    QWidget *Form = Tabs->EnsureForm(
        LocalTasksKey,
        [this, Center, AShowSent]() -> QWidget * {
            auto *Tab = new TPublishTaskForm(&FForm, Center, [this](const QString &ASource) { NewTask(ASource); },
                                             AShowSent);
            Tab->EmbedIn(nullptr);  // the local tabs give it its host
            return Tab;
        },
        &Created);
    if (!Form)
        return;
    if (!FTasksForm) {
        FTasksForm = static_cast<TPublishTaskForm *>(Form);
        connect(Form, &QObject::destroyed, this, [this, Form] {
            if (FTasksForm == Form)
                FTasksForm = nullptr;
        });
    }
    if (!Created) {
        FTasksForm->Reload();
        if (AShowSent)
            FTasksForm->ShowPage(true);
    }
    Tabs->Present(LocalTasksKey);  // in front, the tab row rebuilt, the window refreshed
}

void TTasksPart::NewTask(const QString &ACopySource)
{
    StationCore &Core = FForm.Core();
    TTaskCenter *Center = Core.Tasks();
    if (!Center || AppClosing)
        return;
    TTask Prefill;
    bool HasPrefill = false;
    TTaskDraft Draft;
    bool HasDraft = false;
    if (ACopySource.startsWith("draft:"))
        HasDraft = Center->GetDraft(ACopySource.mid(6), Draft);
    else if (!ACopySource.isEmpty())
        HasPrefill = Center->GetTask(ACopySource, Prefill);

    // The audience: the groups, and the known stations (the stored contacts and the station list
    // with its current names, without this station).
    QStringList Groups;
    QHash<QString, QString> Contacts;
    if (TChatDataStore *Store = Core.Store()) {
        try {
            Store->GetGroups(Groups);
            Store->GetContacts(Contacts);
        } catch (const std::exception &E) {
            FForm.AddLog("Groups and contacts could not be read for the new task: " + QString::fromUtf8(E.what()));
        }
    }
    TAudience Rule = FForm.Audience(Contacts);

    TCreateTaskForm Dialog(&FForm, Center, Groups, Rule.Known(), Prefill, HasPrefill);
    if (HasDraft)
        Dialog.LoadDraft(Draft);
    if (Dialog.exec() != mrOk || AppClosing || !Core.Tasks())
        return;

    QList<TAudienceChoice> Choices;
    if (Dialog.Everyone()) {
        Choices.append({akEveryone, QString()});
    } else {
        for (const QString &Group : Dialog.SelectedGroups())
            Choices.append({akGroup, Group});
        for (const QString &Guid : Dialog.SelectedClients())
            Choices.append({akStation, Guid});
    }
    // A group whose members cannot be read adds nobody; the others still go.
    Rule.SetGroupMembers([this](const QString &AGroup) {
        QHash<QString, QString> Members;
        if (TChatDataStore *Store = FForm.Core().Store()) {
            try {
                Store->GetGroupMembers(AGroup, Members);
            } catch (const std::exception &E) {
                FForm.AddLog("The members of " + AGroup + " could not be read: " + QString::fromUtf8(E.what()));
            }
        }
        return Members;
    });
    const std::map<QString, QString> Recipients = Rule.Recipients(Choices);
    if (Recipients.empty()) {
        ShowInfo("There is nobody to send this task to.");
        return;
    }
    Center->CreateAndSend(Dialog.Task(), Recipients);
    if (!Dialog.DraftId().isEmpty())
        Center->DeleteDraft(Dialog.DraftId());
    // An open Tasks tab shows where the task went: the Sent page with it.
    if (FTasksForm) {
        FTasksForm->Reload();
        FTasksForm->ShowPage(true);
    }
}

void TTasksPart::TaskReceived(const QString &ATaskId)
{
    if (AppClosing)
        return;
    FTaskAlerts.append(ATaskId);
    if (FTaskBeep)
        FTaskBeep();
    const bool InFront = FAppInFront ? FAppInFront() : QApplication::applicationState() == Qt::ApplicationActive;
    if (FForm.isMinimized() || FForm.IsLocked() || !InFront) {
        // A locked station names neither the task nor its sender.
        TTaskCenter *Center = FForm.Core().Tasks();
        TTask T;
        if (!FForm.IsLocked() && Center && Center->GetTask(ATaskId, T))
            FForm.ShowNotice("New task", T.CreatorName + ": " + T.Title, true);
        else
            FForm.ShowNotice("New task", "A new task arrived.", true);
    }
    // After the centre's event has returned: the alert runs a modal loop of its own.
    QTimer::singleShot(0, this, [this] {
        if (!AppClosing)
            ShowTaskAlerts();
    });
}

void TTasksPart::ShowTaskAlerts()
{
    if (FShowingTaskAlert || FForm.IsLocked() || AppClosing || FTaskAlerts.isEmpty())
        return;
    FShowingTaskAlert = true;
    struct TClear
    {
        bool &Flag;
        ~TClear() { Flag = false; }
    } Clear{FShowingTaskAlert};
    // A task that arrives while an alert is open joins the list and comes after it; a lock
    // keeps the rest for after unlocking.
    while (!FTaskAlerts.isEmpty() && !FForm.IsLocked() && !AppClosing && FForm.Core().Tasks()) {
        const QString Id = FTaskAlerts.takeFirst();
        if (FForm.isMinimized())
            FForm.showNormal();
        FForm.raise();
        FForm.activateWindow();
        QApplication::alert(&FForm, 1000);  // the taskbar button asks for attention once
        TTaskViewForm Alert(&FForm, FForm.Core().Tasks(), Id, true);
        Alert.exec();
    }
}

void TTasksPart::TaskChanged(const QString &ATaskId)
{
    if (AppClosing)
        return;
    RefreshTaskList();
    RefreshTaskViews(ATaskId);
    UpdateTasksPanel();
    if (FForm.UiReady())
        FForm.UpdateStatusChips();
}

void TTasksPart::UpdateTasksPanel()
{
    TTaskCenter *Center = FForm.Core().Tasks();
    auto &Status = FForm.stbStatus;
    if (AppClosing || !Center || Status.size() < 6)
        return;
    const int Open = Center->OpenCount();
    Status[3].Text = Open == 0   ? QString("Tasks: none open")
                     : Open == 1 ? QString("Tasks: 1 open")
                                 : QString("Tasks: %1 open").arg(Open);
}

void TTasksPart::TaskAnswered(const QString &ATaskId, const QString &ATitle, const QString &APeerGuid,
                              const QString &APeerName, const QString &AStatus, const QString &ANote, bool AOutgoing)
{
    Q_UNUSED(ATaskId);
    StationCore &Core = FForm.Core();
    TChatDataStore *Store = Core.Store();
    const QString MyGuid = Core.Engine() ? Core.Engine()->MyGuid() : QString();
    if (AppClosing || !Store || APeerGuid.isEmpty() || SameGuid(APeerGuid, MyGuid))
        return;
    const QString MyName = Core.Engine() ? Core.Engine()->MyName() : QString();
    StoreTaskAnswerLine(*Store, MyName, APeerGuid, APeerName, ATitle, AStatus, ANote, AOutgoing);
    FForm.DropPreview(APeerGuid);
    QString Title;
    if (!Core.Conversations() || !Core.Conversations()->TryGetStationName(APeerGuid, Title))
        Title = APeerName;
    FForm.EnsureOpenConv(APeerGuid, Title);
    FForm.RebuildConvTabs();
    if (Core.Conversations())
        Core.Conversations()->ConversationChanged(APeerGuid, Title);
}
