#pragma once
// TPublishTaskForm, the Tasks tab: the received and sent tasks and the drafts, a category
// filter, and the buttons that start, open, copy, withdraw, delete, export and import tasks.
// The main window embeds it as its local tab "local:tasks" and gives it the new-task command
// (OnNew). Main thread only.

#include "tasks/UTaskCenter.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class QComboBox;
class QModelIndex;
class QStyleOptionViewItem;
class QLabel;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

// The new-task command: empty for a new task, a task id for a copy of it, "draft:" and a draft
// id to reopen that draft.
using TTaskNewEvent = std::function<void(const QString &ACopyOfTaskId)>;

// Every recipient's label, counted in order of first appearance: "2 Done, 1 no answer".
QString AnswersSummary(const QList<TTaskRecipient> &ARecipients);

// The cell drawing of the three lists, on the cell's style option: regular type; the Priority
// cell of a row above Routine bold, and in its priority colour unless selected; in the Received
// list (AReceived) the "My status" cell of an unselected row bold when its answer has a colour
// of its own.
void TaskRowStyle(QStyleOptionViewItem &AOption, const QModelIndex &AIndex, bool AReceived);

class TPublishTaskForm;
// The one tab while it exists.
extern TPublishTaskForm *TasksTabForm;
// Reloads the tab when it exists.
void RefreshTaskList();

class TPublishTaskForm : public QDialog
{
public:
    // Laid out at 96 pixels per inch and scaled to the main window's density.
    TPublishTaskForm(QWidget *AOwner, TTaskCenter *ACenter, TTaskNewEvent AOnNew, bool AShowSent);
    ~TPublishTaskForm() override;

    // A borderless child filling AHost (null: the host that takes it later), without Close.
    void EmbedIn(QWidget *AHost);
    void ShowPage(bool AShowSent);
    void Reload();
    void ApplyColours();
    void UpdateButtons();
    // The id of the current list's one selected row; empty unless exactly one is selected.
    QString SelectedId() const;
    QTreeWidget *CurrentList() const;
    bool PassesFilter(const QString &ACategory) const;

    void NewClick();
    void OpenClick();
    void CopyClick();
    void WithdrawClick();
    void FilterChange();
    void ExportClick();
    void ImportClick();
    // The passphrase for the task file; false when cancelled. The passphrase is used as typed.
    bool AskPassphrase(bool AForExport, QString &APassphrase);

    // Row data: the task or draft id, its priority and, for received tasks, the status colour.
    static constexpr int IdRole = Qt::UserRole;
    static constexpr int PriorityRole = Qt::UserRole + 1;
    static constexpr int StatusColorRole = Qt::UserRole + 2;

    TTaskCenter *FCenter = nullptr;
    TTaskNewEvent FOnNew;
    bool FEmbedded = false;

    QTabWidget *pgcTasks = nullptr;
    QWidget *tsReceived = nullptr;
    QWidget *tsSent = nullptr;
    QWidget *tsDrafts = nullptr;
    QTreeWidget *lvIn = nullptr;
    QTreeWidget *lvOut = nullptr;
    QTreeWidget *lvDrafts = nullptr;
    QWidget *pnlButtons = nullptr;
    QLabel *lblFilter = nullptr;
    QComboBox *cbFilter = nullptr;
    QPushButton *btnExport = nullptr;
    QPushButton *btnImport = nullptr;
    QPushButton *btnNew = nullptr;
    QPushButton *btnOpen = nullptr;
    QPushButton *btnCopy = nullptr;
    QPushButton *btnWithdraw = nullptr;
    QLabel *lblCount = nullptr;
    QPushButton *btnClose = nullptr;

protected:
    void resizeEvent(QResizeEvent *AEvent) override;

private:
    void PlaceRightButtons();
    bool FReloading = false;
};
