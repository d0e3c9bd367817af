#pragma once
// TGroupMembersForm, "Select group members": the owner's picker of a group's members, one
// ticked or unticked line per candidate station ("label  (GUID)"). The main window fills it with
// the stations online and the members that are not, ticks the current members, and on OK takes
// the ticked GUIDs. Main thread only.

#include "chat/UConversationGroups.h"

#include <QDialog>
#include <QStringList>

class QListWidget;
class QPushButton;

class TGroupMembersForm : public QDialog
{
public:
    // Laid out at 96 pixels per inch and scaled to the main window's density as the last step;
    // the lines in the order of AAllPeers, ticked when their GUID is among ASelectedGuids.
    TGroupMembersForm(QWidget *AOwner, const TGuidLabels &AAllPeers, const QStringList &ASelectedGuids);

    // The GUIDs of the ticked lines, in line order.
    QStringList GetSelectedGuids() const;

    QListWidget *FClb = nullptr;  // the check-list box
    QStringList FGuids;           // the GUID of each line of FClb
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

protected:
    void reject() override;  // Cancel, Esc and the title bar's close button
};
