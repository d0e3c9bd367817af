#pragma once
// TCreateTaskForm, "New task": the modal window in which the operator writes a task (title,
// priority, deadline, category, description, typed extra items and who gets it), with templates
// and drafts kept by the task centre. "Send" only checks the input and closes with OK; the main
// window reads Task and the audience and sends. Main thread only.

#include "tasks/UTaskCenter.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QTimeEdit;

// Where a location item's position comes from: APick true lets the operator click a spot on the
// map, false takes this station's own position. False when nothing was chosen or there is no
// position. Assigned by the main window once the map exists; empty: the location menu does
// nothing.
extern std::function<bool(bool APick, double &ALat, double &ALon)> TaskPickLocationHook;

struct TKindDef
{
    QString Code;
    QString Caption;
};
// The six item kinds in menu order.
const QList<TKindDef> &TaskKindTable();
// The name a new item of the kind gets: the caption without "..." and with " / " as "/".
QString TaskKindItemName(int AIndex);
// The shown text of a position: its MGRS reference, two blanks and "(lat, lon)" at five decimals.
QString TaskLocationText(double ALat, double ALon);
// The audience list as text: entries comma-delimited (one holding a comma or a double quote in
// double quotes, its quotes doubled), each comma followed by a blank.
QString TaskAudienceText(const QStringList &AEntries);
// A typed date and time: day/month/year first, then ISO 8601 local time; false when neither.
bool ParseTaskDateTime(const QString &AText, QDateTime &AValue);

class TCreateTaskForm : public QDialog
{
public:
    // AClients: GUID to display name, listed by name without regard to case. With AHasPrefill
    // the window starts as a copy of APrefill (the audience is not copied).
    TCreateTaskForm(QWidget *AOwner, TTaskCenter *ACenter, const QStringList &AGroups,
                    const QHash<QString, QString> &AClients, const TTask &APrefill, bool AHasPrefill);

    void LoadDraft(const TTaskDraft &ADraft);
    TTask Task() const { return GetTask(); }
    TTask GetTask() const;
    bool Everyone() const;
    QStringList SelectedGroups() const;
    QStringList SelectedClients() const;
    QString DraftId() const { return FDraftId; }

    void FillTemplates(const QString &ASelect);
    void FillFromTask(const TTask &ATask);
    void AddField(const QString &AName, const QString &AValue, const QString &AKind, const QString &AOptions);
    void ConfigureRow(int ARow);
    void TemplateChange();
    void SaveTemplateClick();
    void DeleteTemplateClick();
    void DeadlineChange();
    void ToChange();
    void SaveDraftClick();
    void SendClick();
    void KindMenuClick(int AKind);
    void AddFieldClick();
    void DelFieldClick();
    void FieldsEditButtonClick();
    void LocMenuClick(int ATag);
    void SetLocationValue(int ARow, double ALat, double ALon);
    void ApplyColours();

    TTaskCenter *FCenter = nullptr;
    QList<bool> FIsGroup;
    QStringList FKeys;
    QList<TTaskField> FKinds;  // Kind and Options of each items row
    QMenu *FKindMenu = nullptr;
    QMenu *FLocMenu = nullptr;
    int FLocRow = -1;  // the row the location menu sets
    QString FDraftId;
    bool FFilling = false;

    QLabel *lblTemplate = nullptr;
    QComboBox *cbTemplate = nullptr;
    QPushButton *btnSaveTemplate = nullptr;
    QPushButton *btnDeleteTemplate = nullptr;
    QLabel *lblTitle = nullptr;
    QLineEdit *edtTitle = nullptr;
    QLabel *lblPriority = nullptr;
    QComboBox *cbPriority = nullptr;
    QCheckBox *chkDeadline = nullptr;
    QLabel *lblDeadline = nullptr;
    QDateEdit *dtpDate = nullptr;
    QTimeEdit *dtpTime = nullptr;
    QLabel *lblCategory = nullptr;
    QComboBox *cbCategory = nullptr;
    QLabel *lblDesc = nullptr;
    QPlainTextEdit *memDesc = nullptr;
    QLabel *lblFields = nullptr;
    QTableWidget *vleFields = nullptr;
    QPushButton *btnAddField = nullptr;
    QPushButton *btnDelField = nullptr;
    QLabel *lblTo = nullptr;
    QRadioButton *rbEveryone = nullptr;
    QLabel *lblEveryone = nullptr;
    QRadioButton *rbSelect = nullptr;
    QLabel *lblSelect = nullptr;
    QListWidget *clbRecipients = nullptr;
    QWidget *pnlButtons = nullptr;
    QLabel *lblSaved = nullptr;
    QPushButton *btnSaveDraft = nullptr;
    QPushButton *btnSend = nullptr;
    QPushButton *btnCancel = nullptr;

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
};
