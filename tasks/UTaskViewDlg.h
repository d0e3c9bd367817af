#pragma once
// TTaskViewForm, "Task": one task with its header, description, items, the recipients of an own
// task, its history and, for a received task, the six answers. Opened modally from the Tasks
// tab, and by the main window as an alert ("NEW TASK", on top, closed by answering). Every open
// window of a task reloads when that task changes (RefreshTaskViews). Main thread only.

#include "ui/UModernUI.h"
#include "tasks/UTaskCenter.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTreeWidget;

// Shows a position on the map tab; assigned by the main window once the map exists.
extern std::function<void(double ALat, double ALon)> TaskShowOnMapHook;

// A tooltip that shows AText as it stands: a tooltip would read a text that looks like HTML as
// HTML, so texts from other stations and files are escaped first.
QString PlainTip(const QString &AText);

// The colour of a priority: amber, orange and red for 1, 2 and 3, the muted dialog colour else.
TColor TaskPriorityColor(int APriority);

class TTaskViewForm;
// The task windows that exist, in the order they were made.
QList<TTaskViewForm *> &OpenTaskViews();
// Reloads every open window of that task (id compared without regard to case).
void RefreshTaskViews(const QString &ATaskId);

class TTaskViewForm : public QDialog
{
public:
    TTaskViewForm(QWidget *AOwner, TTaskCenter *ACenter, const QString &ATaskId, bool AAsAlert);
    ~TTaskViewForm() override;

    QString TaskId() const { return FTaskId; }
    void Reload();
    void StatusButtonClick(int ATag);
    void FieldsDblClick();
    void ApplyColours();
    int ReloadCount() const { return FReloads; }

    TTaskCenter *FCenter = nullptr;
    QString FTaskId;
    QList<TTaskField> FFields;

    QWidget *pnlHead = nullptr;
    QLabel *lblPriority = nullptr;
    QLabel *lblCategory = nullptr;
    QLabel *lblTitle = nullptr;
    QLabel *lblMeta = nullptr;
    QLabel *lblDescCap = nullptr;
    QPlainTextEdit *memDesc = nullptr;
    QLabel *lblFieldsCap = nullptr;
    QTableWidget *vleFields = nullptr;
    QLabel *lblRecipCap = nullptr;
    QTreeWidget *lvRecipients = nullptr;
    QLabel *lblHistCap = nullptr;
    QTreeWidget *lvHistory = nullptr;
    QWidget *pnlAnswer = nullptr;
    QLabel *lblAnswer = nullptr;
    QLabel *lblNote = nullptr;
    QLineEdit *edtNote = nullptr;
    QWidget *fpStatus = nullptr;
    QList<QPushButton *> FStatusButtons;
    QWidget *pnlButtons = nullptr;
    QLabel *lblMyStatus = nullptr;
    QPushButton *btnClose = nullptr;

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    void ElideTitle();
    void FitHead();
    void PlaceStatusButtons();
    QString FFullTitle;
    int FReloads = 0;
};
