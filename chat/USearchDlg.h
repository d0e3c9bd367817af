#pragma once
// TSearchForm, the "Find messages" dialog: a text, a sender, a conversation, a time span and the
// marks for files and pinned messages give the newest 500 matching stored messages in a list; a
// double click on one closes the dialog with OK and names it in SelectedConvKey and
// SelectedMsgId. The dialog only reads the message database. Main thread only, shown modally.

#include "net/UChatTypes.h"

#include <QDate>
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class TChatDataStore;

// The conversation title the dialog shows: "Everyone" for "broadcast:all", "Group: " and the
// name for a group key, else the name, else the key.
QString SearchConvTitle(const QString &AKey, const QString &AName);

// "Today" of the time spans: the local date unless a source is set (tests pin it; null resets).
void SetSearchDateSource(std::function<QDate()> ASource);
QDate SearchToday();

class TSearchForm : public QDialog
{
public:
    // Laid out at 96 pixels per inch and scaled to the main window's density as the last step;
    // searches at once when AInitialText is not empty. AStore is not owned.
    TSearchForm(QWidget *AOwner, TChatDataStore *AStore, const QString &AInitialText);

    void FindClick();
    void ClearClick();
    void WhenChange();  // the date pickers follow "Between these dates"
    void ResultDblClick();

    TChatDataStore *FStore = nullptr;
    QWidget *FFilterPanel = nullptr;
    QLineEdit *FEdtText = nullptr;
    QComboBox *FCbFrom = nullptr;  // editable: a typed name filters too
    QComboBox *FCbConv = nullptr;
    QComboBox *FCbWhen = nullptr;
    QDateEdit *FDtFrom = nullptr;
    QDateEdit *FDtTo = nullptr;
    QCheckBox *FChkFiles = nullptr;
    QCheckBox *FChkPinned = nullptr;
    QPushButton *FBtnFind = nullptr;
    QPushButton *FBtnClear = nullptr;
    QTableWidget *FLv = nullptr;
    QLabel *FLblCount = nullptr;
    QStringList FConvKeys;             // the key of each entry of FCbConv; index 0: empty
    QList<TChatMessageRow> FResults;   // the rows of the last search, in list order
    QString SelectedConvKey;
    QString SelectedMsgId;

protected:
    void resizeEvent(QResizeEvent *AEvent) override;

private:
    void BuildFilterPanel();
    QLabel *AddLabel(const QString &ACaption, int ALeft, int ATop, int AWidth);
    void LayoutControls();
    int Scaled(int AValue) const;
};
