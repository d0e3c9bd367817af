#pragma once
// TPublishFileForm, "Share on the network": the operator picks a file, an optional description
// and who may fetch it (Everyone, or groups and network lines, and stations). The form checks
// only what it can see (the path, the size against the largest share, an audience); the main
// window publishes on OK. Main thread only.

#include "ui/UModernUI.h"

#include <QDialog>
#include <QHash>
#include <QString>
#include <QStringList>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class TPublishFileForm : public QDialog
{
public:
    // AGroups: the group lines in their order; AClients: GUID to station name, listed by name
    // (ignoring case) without AMyGuid. Laid out at 96 pixels per inch, scaled to the main
    // window's density and centred on it.
    TPublishFileForm(QWidget *AOwner, const QStringList &AGroups, const QHash<QString, QString> &AClients,
                     const QString &AMyGuid, TColor AAccent);

    bool Everyone() const;
    QStringList Groups() const;   // the ticked group lines; empty while Everyone is ticked
    QStringList Clients() const;  // the GUIDs of the ticked stations; empty while Everyone is ticked

    // What Publish refuses first, with its message; true when the dialog may close with OK.
    bool CheckPublish(QString &AWhy) const;

    void BrowseClick();
    void AudienceChange();
    void PublishClick();

    QLabel *lblFile = nullptr;
    QLineEdit *edtFile = nullptr;
    QPushButton *btnBrowse = nullptr;
    QLabel *lblDesc = nullptr;
    QLineEdit *edtDesc = nullptr;
    QLabel *lblWho = nullptr;
    QCheckBox *chkEveryone = nullptr;
    QLabel *lblGroups = nullptr;
    QWidget *pnlGroupsFrame = nullptr;
    QListWidget *clbGroups = nullptr;
    QLabel *lblClients = nullptr;
    QWidget *pnlClientsFrame = nullptr;
    QListWidget *clbClients = nullptr;
    QLabel *lblSummary = nullptr;
    QWidget *pnlButtons = nullptr;
    QPushButton *btnPublish = nullptr;
    QPushButton *btnCancel = nullptr;
    QStringList FClientGuids;  // the GUID of each line of clbClients
};
