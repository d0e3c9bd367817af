#pragma once
// The tasks' part of the main window: Send > "New task..." and "Tasks...", the Tasks button and
// rail item, the Tasks tab as the local tab "local:tasks", the alerts of newly received tasks
// (one task window after the other, held back while locked), the status bar's task panel and
// the answer lines in the chats of the stations concerned. Made with the window, built once
// after the local tabs exist (Build); the task centre's events arrive here. Main thread only.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QPushButton;
class TWindowHost;
class TPublishTaskForm;

class TTasksPart : public QObject
{
    Q_OBJECT

public:
    explicit TTasksPart(TWindowHost &AHost);

    // The menu items, the button, the rail item, the tab's view and the centre's events.
    void Build();
    void asks1Click();
    void Publishatask1Click();
    void ShowTasksTab(bool AShowSent);
    // Empty: a new task; a task id: a copy of it; "draft:" and a draft id: that draft.
    void NewTask(const QString &ACopySource);
    void TaskReceived(const QString &ATaskId);
    // Shows the waiting alerts one after the other until the window locks or closes.
    void ShowTaskAlerts();
    void TaskChanged(const QString &ATaskId);
    void TaskAnswered(const QString &ATaskId, const QString &ATitle, const QString &APeerGuid,
                      const QString &APeerName, const QString &AStatus, const QString &ANote, bool AOutgoing);
    // Status-bar panel 3: the open received tasks.
    void UpdateTasksPanel();

    QAction *NewTaskItem() const { return asks1; }
    QAction *TasksItem() const { return Publishatask1; }
    QPushButton *TasksButton() const { return btnTasks; }
    int RailItem() const { return FRailTasks; }
    int WaitingTaskAlerts() const { return FTaskAlerts.size(); }
    bool ShowingTaskAlert() const { return FShowingTaskAlert; }
    TPublishTaskForm *TasksForm() const { return FTasksForm; }  // the embedded tab while it exists
    // The warning beep of a received task; tests count it instead.
    void SetTaskBeep(std::function<void()> ABeep) { FTaskBeep = std::move(ABeep); }
    // Is the program the active application? Null: Qt's application state; tests replace it.
    void SetAppInFront(std::function<bool()> AInFront) { FAppInFront = std::move(AInFront); }

private:
    TWindowHost &FHost;
    QAction *asks1 = nullptr;
    QAction *Publishatask1 = nullptr;
    QPushButton *btnTasks = nullptr;  // the designed button beside the message box (hidden)
    int FRailTasks = -1;
    QStringList FTaskAlerts;          // task ids waiting to be shown, first in first out
    bool FShowingTaskAlert = false;
    TPublishTaskForm *FTasksForm = nullptr;
    std::function<void()> FTaskBeep;
    std::function<bool()> FAppInFront;
};
