#pragma once
// TColocateForm, the "I'm next to..." picker: one line per station in the station list, ticked
// where the station carries this station's current sitting-together id; "We're together" ends it
// with OK and the ticked stations in GetSelectedGuids. The window decides what follows; the form
// sends and stores nothing. Main thread only.

#include "net/UChatTypes.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QLabel;
class QListWidget;
class QPushButton;

class TColocateForm : public QDialog
{
public:
    // Laid out at 96 pixels per inch, scaled to the main window's density as the last step, and
    // centred on the screen.
    TColocateForm(QWidget *AOwner, const QList<TPeerInfo> &APeers, const QString &AMyName,
                  const QString &ACurrentColocationId);

    // The GUIDs of the ticked lines, in line order.
    QStringList GetSelectedGuids() const;

    QListWidget *FClb = nullptr;  // line i belongs to FPeers[i]
    QList<TPeerInfo> FPeers;
    QLabel *lblHint = nullptr;
    QLabel *lblMe = nullptr;
    QWidget *pnlButtons = nullptr;
    QPushButton *btnTogether = nullptr;
    QPushButton *btnCancel = nullptr;
};
