// Tasks in the main window: Send > "New task..." and "Tasks...", the Tasks button, rail item
// and chip, the Tasks tab as the local tab "local:tasks", the alerts of newly received tasks
// (one task window after the other, held back while locked), the status bar's task panel and
// the answer lines in the chats of the stations concerned.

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

void TForm1::BuildTaskActions()
{
    asks1 = miSend->addAction("&New task...", this, &TForm1::asks1Click);
    asks1->setObjectName("asks1");
    Publishatask1 = miSend->addAction("&Tasks...", this, &TForm1::Publishatask1Click);
    Publishatask1->setObjectName("Publishatask1");
    // The designed button beside the message box; the custom layout reaches the tab through the
    // rail and the chip instead.
    btnTasks = new QPushButton("Tasks", pnlComposer);
    btnTasks->setObjectName("btnTasks");
    btnTasks->hide();
    connect(btnTasks, &QPushButton::clicked, this, &TForm1::Publishatask1Click);
    FRailTasks = FRail->AddItem(QString(QChar(0xE9D5)), "T", "Tasks", [this](QObject *) {
        CloseProfileCard();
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
    FLocalTabs->SetView(LocalTasksKey, View);

    if (TTaskCenter *Center = FCore.Tasks()) {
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
    UpdateStatusChips();
}

void TForm1::asks1Click()
{
    NewTask(QString());
}

void TForm1::Publishatask1Click()
{
    ShowTasksTab(false);
}

void TForm1::ShowTasksTab(bool AShowSent)
{
    TTaskCenter *Center = FCore.Tasks();
    if (IsLocked() || AppClosing || !Center || !FLocalTabs)
        return;
    bool Created = false;
    QWidget *Form = FLocalTabs->EnsureForm(
        LocalTasksKey,
        [this, Center, AShowSent]() -> QWidget * {
            auto *Tab = new TPublishTaskForm(this, Center, [this](const QString &ASource) { NewTask(ASource); },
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
    FLocalTabs->Present(LocalTasksKey);  // in front, the tab row rebuilt, the window refreshed
}

void TForm1::NewTask(const QString &ACopySource)
{
    TTaskCenter *Center = FCore.Tasks();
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
    if (TChatDataStore *Store = FCore.Store()) {
        try {
            Store->GetGroups(Groups);
            Store->GetContacts(Contacts);
        } catch (const std::exception &E) {
            AddLog("Groups and contacts could not be read for the new task: " + QString::fromUtf8(E.what()));
        }
    }
    TAudience Rule = Audience(Contacts);

    TCreateTaskForm Dialog(this, Center, Groups, Rule.Known(), Prefill, HasPrefill);
    if (HasDraft)
        Dialog.LoadDraft(Draft);
    if (Dialog.exec() != mrOk || AppClosing || !FCore.Tasks())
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
        if (TChatDataStore *Store = FCore.Store()) {
            try {
                Store->GetGroupMembers(AGroup, Members);
            } catch (const std::exception &E) {
                AddLog("The members of " + AGroup + " could not be read: " + QString::fromUtf8(E.what()));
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
}

void TForm1::TaskReceived(const QString &ATaskId)
{
    if (AppClosing)
        return;
    FTaskAlerts.append(ATaskId);
    if (FTaskBeep)
        FTaskBeep();
    const bool InFront = FAppInFront ? FAppInFront() : QApplication::applicationState() == Qt::ApplicationActive;
    if (isMinimized() || IsLocked() || !InFront) {
        // A locked station names neither the task nor its sender.
        TTask T;
        if (!IsLocked() && FCore.Tasks() && FCore.Tasks()->GetTask(ATaskId, T))
            ShowNotice("New task", T.CreatorName + ": " + T.Title, true);
        else
            ShowNotice("New task", "A new task arrived.", true);
    }
    // After the centre's event has returned: the alert runs a modal loop of its own.
    QTimer::singleShot(0, this, [this] {
        if (!AppClosing)
            ShowTaskAlerts();
    });
}

void TForm1::ShowTaskAlerts()
{
    if (FShowingTaskAlert || IsLocked() || AppClosing || FTaskAlerts.isEmpty())
        return;
    FShowingTaskAlert = true;
    struct TClear
    {
        bool &Flag;
        ~TClear() { Flag = false; }
    } Clear{FShowingTaskAlert};
    // A task that arrives while an alert is open joins the list and comes after it; a lock
    // keeps the rest for after unlocking.
    while (!FTaskAlerts.isEmpty() && !IsLocked() && !AppClosing && FCore.Tasks()) {
        const QString Id = FTaskAlerts.takeFirst();
        if (isMinimized())
            showNormal();
        raise();
        activateWindow();
        QApplication::alert(this, 1000);  // the taskbar button asks for attention once
        TTaskViewForm Alert(this, FCore.Tasks(), Id, true);
        Alert.exec();
    }
}

void TForm1::TaskChanged(const QString &ATaskId)
{
    if (AppClosing)
        return;
    RefreshTaskList();
    RefreshTaskViews(ATaskId);
    UpdateTasksPanel();
    if (FUiReady)
        UpdateStatusChips();
}

void TForm1::UpdateTasksPanel()
{
    TTaskCenter *Center = FCore.Tasks();
    if (AppClosing || !Center || stbStatus.size() < 6)
        return;
    const int Open = Center->OpenCount();
    stbStatus[3].Text = Open == 0   ? QString("Tasks: none open")
                        : Open == 1 ? QString("Tasks: 1 open")
                                    : QString("Tasks: %1 open").arg(Open);
}

void TForm1::TaskAnswered(const QString &ATaskId, const QString &ATitle, const QString &APeerGuid,
                          const QString &APeerName, const QString &AStatus, const QString &ANote, bool AOutgoing)
{
    Q_UNUSED(ATaskId);
    TChatDataStore *Store = FCore.Store();
    const QString MyGuid = FCore.Engine() ? FCore.Engine()->MyGuid() : QString();
    if (AppClosing || !Store || APeerGuid.isEmpty() || SameGuid(APeerGuid, MyGuid))
        return;
    const QString MyName = FCore.Engine() ? FCore.Engine()->MyName() : QString();
    StoreTaskAnswerLine(*Store, MyName, APeerGuid, APeerName, ATitle, AStatus, ANote, AOutgoing);
    DropPreview(APeerGuid);
    QString Title;
    if (!FCore.Conversations() || !FCore.Conversations()->TryGetStationName(APeerGuid, Title))
        Title = APeerName;
    EnsureOpenConv(APeerGuid, Title);
    RebuildConvTabs();
    if (FCore.Conversations())
        FCore.Conversations()->ConversationChanged(APeerGuid, Title);
}
