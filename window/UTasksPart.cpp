/*
 * Connects the task centre with the window: creating and sending tasks, the Tasks tab, alerts for
 * arriving tasks and the answers in the chats. The centre's three events enter through
 * TaskReceived, TaskChanged and TaskAnswered. An arriving task is queued by its id and shown later
 * by a single loop of modal alerts, which a locked window holds back. A new task goes from the
 * dialog through the audience rule to the centre, and an open tab then turns to its Sent page. The
 * handlers look at AppClosing first or after a modal dialog, because events can still arrive
 * during shutdown.
 */
#include "window/UTasksPart.h"

#include "window/UWindowHost.h"

#include "app/StationCore.h"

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
// The hex letters of a GUID can be written in either case, so "AB12" and "ab12" must count as the
// same station.
bool SameGuid(const QString &A, const QString &B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}
}  // namespace

TTasksPart::TTasksPart(TWindowHost &AHost) : FHost(AHost)
{
}

void TTasksPart::Build()
{
    asks1 = FHost.Menu(TMenuSlot::Send)->addAction("&New task...", this, &TTasksPart::asks1Click);
    asks1->setObjectName("asks1");
    Publishatask1 = FHost.Menu(TMenuSlot::Send)->addAction("&Tasks...", this, &TTasksPart::Publishatask1Click);
    Publishatask1->setObjectName("Publishatask1");
    // The designed button beside the message box; the custom layout reaches the tab through the
    // rail and the chip instead.
    btnTasks = new QPushButton("Tasks", FHost.Panel(THostPanel::Composer));
    btnTasks->setObjectName("btnTasks");
    btnTasks->hide();
    connect(btnTasks, &QPushButton::clicked, this, &TTasksPart::Publishatask1Click);
    FRailTasks = FHost.Rail()->AddItem(QString(QChar(0xE9D5)), "T", "Tasks", [this](QObject *) {
        FHost.CloseProfileCard();
        Publishatask1Click();
    });
    // The sound is a replaceable function, and TaskReceived tests it before the call, so it may
    // also be empty.
    FTaskBeep = [] { QApplication::beep(); };

    TLocalView View;
    View.Open = [this] { ShowTasksTab(false); };
    View.Focus = [](QWidget *AForm) {
        // The focus is set only on a visible list; otherwise it stays where it is.
        if (auto *Tab = static_cast<TPublishTaskForm *>(AForm); Tab->CurrentList()->isVisible())
            Tab->CurrentList()->setFocus();
    };
    View.Closed = [this] { FTasksForm = nullptr; };
    FHost.LocalTabs()->SetView(LocalTasksKey, View);

    if (TTaskCenter *Center = FHost.Core().Tasks()) {
        Center->OnReceived = [this](const QString &AId) { TaskReceived(AId); };
        Center->OnChanged = [this](const QString &AId) { TaskChanged(AId); };
        Center->OnAnswer = [this](const QString &AId, const QString &ATitle, const QString &APeerGuid,
                                  const QString &APeerName, const QString &AStatus, const QString &ANote,
                                  bool AOutgoing) {
            TaskAnswered(AId, ATitle, APeerGuid, APeerName, AStatus, ANote, AOutgoing);
        };
    } else {
        // Without a task centre the two menu items are switched off; the button and the rail item
        // stay, but ShowTasksTab returns without doing anything.
        asks1->setEnabled(false);
        Publishatask1->setEnabled(false);
    }
    UpdateTasksPanel();
    FHost.UpdateStatusChips();
}

void TTasksPart::asks1Click()
{
    NewTask(QString());
}

void TTasksPart::Publishatask1Click()
{
    ShowTasksTab(false);
}

// A new form gets AShowSent through its constructor, an existing one through ShowPage. False
// leaves an existing form on the page it is showing and does not switch it back.
void TTasksPart::ShowTasksTab(bool AShowSent)
{
    TTaskCenter *Center = FHost.Core().Tasks();
    TLocalTabs *Tabs = FHost.LocalTabs();
    if (FHost.IsLocked() || AppClosing || !Center || !Tabs)
        return;
    bool Created = false;
    QWidget *Form = Tabs->EnsureForm(
        LocalTasksKey,
        [this, Center, AShowSent]() -> QWidget * {
            auto *Tab = new TPublishTaskForm(FHost.Window(), Center, [this](const QString &ASource) { NewTask(ASource); },
                                             AShowSent);
            Tab->EmbedIn(nullptr);  // the local tabs give it its host
            return Tab;
        },
        &Created);
    if (!Form)
        return;
    // The pointer is null after the tab was closed or its form destroyed, so each new form is
    // taken over, and its destruction connected, just once.
    if (!FTasksForm) {
        FTasksForm = static_cast<TPublishTaskForm *>(Form);
        connect(Form, &QObject::destroyed, this, [this, Form] {
            // The comparison keeps the end of an earlier form from clearing the pointer to a newer
            // one.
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

// The source picks one of three starts: empty gives a blank dialog, "draft:" with an id loads that
// draft, and anything else is the id of a task to copy.
void TTasksPart::NewTask(const QString &ACopySource)
{
    StationCore &Core = FHost.Core();
    TTaskCenter *Center = Core.Tasks();
    if (!Center || AppClosing)
        return;
    TTask Prefill;
    bool HasPrefill = false;
    TTaskDraft Draft;
    bool HasDraft = false;
    // The prefix has six characters, so "draft:42" asks for the draft "42". If it is not found,
    // HasDraft stays false and the dialog opens blank.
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
            // A failed read is logged and the dialog opens all the same, with the groups and
            // contacts read so far.
            Store->GetGroups(Groups);
            Store->GetContacts(Contacts);
        } catch (const std::exception &E) {
            FHost.AddLog("Groups and contacts could not be read for the new task: " + QString::fromUtf8(E.what()));
        }
    }
    TAudience Rule = FHost.Audience(Contacts);

    TCreateTaskForm Dialog(FHost.Window(), Center, Groups, Rule.Known(), Prefill, HasPrefill);
    if (HasDraft)
        Dialog.LoadDraft(Draft);
    // The dialog may stay open for long: closing and the centre are both checked again before the
    // task is sent.
    if (Dialog.exec() != mrOk || AppClosing || !Core.Tasks())
        return;

    QList<TAudienceChoice> Choices;
    // Everyone replaces the single choices; groups and stations are looked at only without it.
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
        // This function has to be set before Recipients is called below, which is where the
        // members of a chosen group are needed.
        QHash<QString, QString> Members;
        if (TChatDataStore *Store = FHost.Core().Store()) {
            try {
                Store->GetGroupMembers(AGroup, Members);
            } catch (const std::exception &E) {
                FHost.AddLog("The members of " + AGroup + " could not be read: " + QString::fromUtf8(E.what()));
            }
        }
        return Members;
    });
    // A map holds each key once, so a station that comes in both by itself and through a group
    // under the same key gets one entry.
    const std::map<QString, QString> Recipients = Rule.Recipients(Choices);
    // A group without readable members can leave the list empty. The return comes before the draft
    // is deleted, so the draft is kept.
    if (Recipients.empty()) {
        ShowInfo("There is nobody to send this task to.");
        return;
    }
    Center->CreateAndSend(Dialog.Task(), Recipients);
    // The draft has done its work only when the task has been handed over for sending, so it is
    // deleted after that call.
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
    // The id is queued before anything else, so the alert is kept even when the window is locked
    // now and can show it only later.
    FTaskAlerts.append(ATaskId);
    if (FTaskBeep)
        FTaskBeep();
    // FAppInFront, when set, decides in place of Qt's application state.
    const bool InFront = FAppInFront ? FAppInFront() : QApplication::applicationState() == Qt::ApplicationActive;
    if (FHost.IsMinimized() || FHost.IsLocked() || !InFront) {
        // A locked station names neither the task nor its sender.
        TTaskCenter *Center = FHost.Core().Tasks();
        TTask T;
        // The neutral text also serves when the centre cannot find the task.
        if (!FHost.IsLocked() && Center && Center->GetTask(ATaskId, T))
            FHost.ShowNotice("New task", T.CreatorName + ": " + T.Title, true);
        else
            FHost.ShowNotice("New task", "A new task arrived.", true);
    }
    // After the centre's event has returned: the alert runs a modal loop of its own.
    QTimer::singleShot(0, this, [this] {
        // Closing may begin between the event and this call, so it is checked again. If two tasks
        // arrive together, the first call shows both and the second finds the flag set or the list
        // empty.
        if (!AppClosing)
            ShowTaskAlerts();
    });
}

void TTasksPart::ShowTaskAlerts()
{
    if (FShowingTaskAlert || FHost.IsLocked() || AppClosing || FTaskAlerts.isEmpty())
        return;
    FShowingTaskAlert = true;
    struct TClear
    {
        bool &Flag;
        // The flag is reset however the function ends; otherwise no later alert would ever open.
        ~TClear() { Flag = false; }
    } Clear{FShowingTaskAlert};
    // A task that arrives while an alert is open joins the list and comes after it; a lock
    // keeps the rest for after unlocking.
    while (!FTaskAlerts.isEmpty() && !FHost.IsLocked() && !AppClosing && FHost.Core().Tasks()) {
        // The id is taken out before the alert opens, so one that arrives meanwhile goes to the
        // end and the order of arrival is kept.
        const QString Id = FTaskAlerts.takeFirst();
        FHost.BringToFront();
        QApplication::alert(FHost.Window(), 1000);  // the taskbar button asks for attention once
        TTaskViewForm Alert(FHost.Window(), FHost.Core().Tasks(), Id, true);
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
    // A change can arrive before the window is ready. Only the chips wait for that; the panel text
    // above is set in any case.
    if (FHost.UiReady())
        FHost.UpdateStatusChips();
}

void TTasksPart::UpdateTasksPanel()
{
    TTaskCenter *Center = FHost.Core().Tasks();
    if (AppClosing || !Center)
        return;
    const int Open = Center->OpenCount();
    // The text has a form of its own for none and for one: 0 gives "Tasks: none open", 1 gives
    // "Tasks: 1 open" and 5 gives "Tasks: 5 open".
    FHost.SetStatusPanelText(3, Open == 0   ? QString("Tasks: none open")
                                : Open == 1 ? QString("Tasks: 1 open")
                                            : QString("Tasks: %1 open").arg(Open));
}

void TTasksPart::TaskAnswered(const QString &ATaskId, const QString &ATitle, const QString &APeerGuid,
                              const QString &APeerName, const QString &AStatus, const QString &ANote, bool AOutgoing)
{
    Q_UNUSED(ATaskId);
    StationCore &Core = FHost.Core();
    TChatDataStore *Store = Core.Store();
    const QString MyGuid = Core.Engine() ? Core.Engine()->MyGuid() : QString();
    // An answer needs another station as its peer, since it is written into the chat with that
    // station: an empty GUID or the own one is skipped. Without an engine MyGuid is empty and
    // matches no peer that gets this far.
    if (AppClosing || !Store || APeerGuid.isEmpty() || SameGuid(APeerGuid, MyGuid))
        return;
    const QString MyName = Core.Engine() ? Core.Engine()->MyName() : QString();
    // The line is stored before the tab is opened and the conversation told of the change, so that
    // both can find it in the store.
    StoreTaskAnswerLine(*Store, MyName, APeerGuid, APeerName, ATitle, AStatus, ANote, AOutgoing);
    FHost.DropPreview(APeerGuid);
    QString Title;
    // The name the station list has now comes first; the name that came with the answer is used
    // only when the station is not found there.
    if (!Core.Conversations() || !Core.Conversations()->TryGetStationName(APeerGuid, Title))
        Title = APeerName;
    FHost.OpenConvTab(APeerGuid, Title);
    if (Core.Conversations())
        Core.Conversations()->ConversationChanged(APeerGuid, Title);
}
