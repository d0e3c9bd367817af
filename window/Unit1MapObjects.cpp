// Map objects in the main window: Edit > "Object Library..." and the Object Library tab as the
// local tab "local:objlib" (the rail has no item of its own: the tab row and the menu open it), the sending of the whole library to every known
// station, the audience question for objects sent from the map, and the notices of received
// libraries and change proposals. The centre's events arrive on the main thread.

#include "window/Unit1.h"

#include "app/ULocalTabs.h"
#include "app/UModernUIControls.h"
#include "app/UMsgDlg.h"
#include "chat/UDataStore.h"
#include "map/UMapDlg.h"
#include "mapobjects/UMapObjects.h"
#include "mapobjects/UObjLibraryDlg.h"
#include "net/UChatCore.h"

#include <QAction>
#include <QMenu>

#include <algorithm>

namespace {

// GUIDs are matched without regard to letter case, so "AB-1" and "ab-1" count as the same station.
bool ObjSameGuid(const QString &A, const QString &B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

// The cast is not checked at run time: pass only the form that ShowObjLibraryTab creates under
// LocalObjLibKey. The view callbacks below receive that form.
TObjLibraryForm *AsTab(QWidget *AForm)
{
    return static_cast<TObjLibraryForm *>(AForm);
}

}  // namespace

// Only hooks are set here; the form itself is first built by ShowObjLibraryTab. FLocalTabs must
// exist before this runs. Without a map object centre the view and the menu item are still set up,
// but no centre events are connected.
void TForm1::BuildMapObjectActions()
{
    TMapObjectCenter *Centre = FCore.MapObjects();
    TLocalView View;
    View.Open = [this] { ShowObjLibraryTab(); };
    View.Focus = [](QWidget *AForm) { AsTab(AForm)->FocusList(); };
    View.ConfirmLeave = [](QWidget *AForm) { return AsTab(AForm)->ConfirmLeave(); };
    // Dropping the pointer at close keeps later centre events, theme changes and reloads away from
    // a form that is no longer in use.
    View.Closed = [this] { FObjLibForm = nullptr; };
    // A form without unsaved changes returns an empty string, so there is text only when edits
    // were really lost.
    View.DiscardNote = [](QWidget *AForm) {
        return AsTab(AForm)->IsDirty() ? QString("Object Library: unsaved changes discarded at lock") : QString();
    };
    FLocalTabs->SetView(LocalObjLibKey, View);

    if (Centre) {
        Centre->OnChanged = [this] { MapObjectsChanged(nullptr); };
        Centre->OnLibraryReceived = [this](const QString &AFromName, qint64 AVersion) {
            ObjLibraryReceived(AFromName, AVersion);
        };
        Centre->OnProposal = [this](const TObjProposal &AProposal) { ObjProposalReceived(AProposal); };
    }
    // The right to edit the library follows the own name: the tab follows a change of it.
    if (TConversationCore *Conv = FCore.Conversations()) {
        // The own name is remembered so that the handler below can tell a change of it from other
        // changes among the peers.
        FObjLibOwnName = FCore.Engine() ? FCore.Engine()->MyName() : QString();
        // The handler already installed is captured before it is replaced, and it runs first, so
        // both stay in effect. Code that sets OnPeersChanged later must chain in the same way or
        // the library tab stops following the own name.
        Conv->OnPeersChanged = [this, Before = Conv->OnPeersChanged](bool ANamesChanged) {
            if (Before)
                Before(ANamesChanged);
            const QString Name = FCore.Engine() ? FCore.Engine()->MyName() : QString();
            if (Name != FObjLibOwnName) {
                FObjLibOwnName = Name;
                ReloadObjLibraryTab();
            }
        };
    }
    AddObjLibraryMenuItem();
}

// Does nothing when the item already exists or there is no Edit menu, so a repeated call adds no
// second entry.
void TForm1::AddObjLibraryMenuItem()
{
    if (miObjLibrary || !miEdit)
        return;
    miObjLibrary = new QAction("Object Library...", this);
    miObjLibrary->setObjectName("miObjLibrary");
    connect(miObjLibrary, &QAction::triggered, this, &TForm1::ObjLibraryMenuClick);
    miObjLibrary->setEnabled(FCore.MapObjects() != nullptr);
    // Right after "Remote Stations..."; at the end of the menu while that item is not there.
    const QList<QAction *> Items = miEdit->actions();
    // A null Before makes insertAction append. With the items "Find", "Remote Stations...",
    // "Options" the match is at index 1 and Before becomes "Options"; were "Remote Stations..."
    // the last item, Before would stay null and the new item would still follow it.
    QAction *Before = nullptr;
    for (qsizetype I = 0; I < Items.size(); ++I)
        if (Items.at(I)->objectName() == "miRemoteStations" || Items.at(I)->text() == "Remote Stations...") {
            Before = I + 1 < Items.size() ? Items.at(I + 1) : nullptr;
            break;
        }
    miEdit->insertAction(Before, miObjLibrary);
}

void TForm1::ObjLibraryMenuClick()
{
    ShowObjLibraryTab();
}

void TForm1::MapOpenLibrary(QObject *ASender)
{
    Q_UNUSED(ASender);
    ShowObjLibraryTab();
}

// The menu, the map and the tab row share this way in. EnsureForm returns the existing form or
// runs the factory, and Created tells which happened. While the window is locked or closing
// nothing opens.
void TForm1::ShowObjLibraryTab()
{
    TMapObjectCenter *Centre = FCore.MapObjects();
    if (IsLocked() || AppClosing || !Centre || !FLocalTabs)
        return;
    bool Created = false;
    QWidget *Form = FLocalTabs->EnsureForm(
        LocalObjLibKey,
        [this, Centre]() -> QWidget * {
            auto *Tab = new TObjLibraryForm(this, Centre);
            // The form hands the sending back to the main window, which knows the stations and
            // asks the operator first.
            Tab->OnSendLibrary = [this](QObject *ASender) { SendObjLibrary(ASender); };
            Tab->EmbedIn(nullptr);  // the local tabs give it its host
            return Tab;
        },
        &Created);
    if (!Form)
        return;
    // True only for a form not seen before, so presenting the same tab again does not stack up
    // further destroyed connections.
    if (FObjLibForm != Form) {
        FObjLibForm = AsTab(Form);
        // Only the address is compared, as the form is already being destroyed here. The test
        // keeps the late end of an older form from clearing the pointer to a newer one.
        connect(Form, &QObject::destroyed, this, [this, Form] {
            if (FObjLibForm == Form)
                FObjLibForm = nullptr;
        });
    }
    // A form that was already there is brought up to date; one just built is left as its
    // constructor made it.
    if (!Created)
        FObjLibForm->Reload();
    FLocalTabs->Present(LocalObjLibKey);  // in front, the tab row rebuilt, the window refreshed
}

void TForm1::ReloadObjLibraryTab()
{
    if (FObjLibForm && !AppClosing)
        FObjLibForm->Reload();
}

void TForm1::ObjLibraryApplyTheme()
{
    if (FObjLibForm)
        FObjLibForm->ApplyTheme();
}

// False also when the tab has no form.
bool TForm1::ObjLibraryInDialog() const
{
    return FObjLibForm && FObjLibForm->InDialog();
}

// Fills AStations with GUID to name: first the stored contacts, then the current peers over them,
// and last the own station is taken out. The result can be empty, which callers must handle.
void TForm1::GetKnownStations(QHash<QString, QString> &AStations)
{
    AStations.clear();
    if (TChatDataStore *Store = FCore.Store()) {
        // A failed read is logged and does not stop the list: the current peers are still added.
        try {
            Store->GetContacts(AStations);
        } catch (const std::exception &E) {
            AddLog("The stored contacts could not be read: " + QString::fromUtf8(E.what()));
        }
    }
    // insert replaces the value of an equal key, so a peer stored as "Old" and now called "New" is
    // listed as "New".
    for (const TPeerInfo &Peer : std::as_const(FCurrentPeers))
        AStations.insert(Peer.Guid, Peer.Name);
    const QString MyGuid = FCore.Engine() ? FCore.Engine()->MyGuid() : QString();
    // keys() returns a separate list, so entries can be removed during the loop. Each key is
    // compared because a plain remove(MyGuid) would miss one in different letter case.
    for (const QString &Guid : AStations.keys())
        if (ObjSameGuid(Guid, MyGuid))
            AStations.remove(Guid);
}

// Sends to all known stations, online or not, after the operator agrees. SendLibrary has the last
// word: when it returns false the operator gets a warning instead of the confirmation.
void TForm1::SendObjLibrary(QObject *ASender)
{
    Q_UNUSED(ASender);
    TMapObjectCenter *Centre = FCore.MapObjects();
    if (!Centre || AppClosing)
        return;
    QHash<QString, QString> Known;
    GetKnownStations(Known);
    if (Known.isEmpty()) {
        ShowWarning("There are no other stations to send the Object Library to yet.");
        return;
    }
    const qint64 Version = Centre->LibraryVersion();
    const int Count = int(Known.size());
    const QString Question =
        (Count == 1 ? QString("Send Object Library version %1 to the 1 known station?").arg(Version)
                    : QString("Send Object Library version %1 to all %2 stations?").arg(Version).arg(Count)) +
        "\n\nA station that is offline gets it when it comes online. A station that already has this version or "
        "a newer one keeps its own.";
    // The question waits for the operator, and the window may start closing or the centre may go
    // away meanwhile. Both are checked again after the answer, and the centre is fetched anew for
    // the sending.
    if (!AskYesNo(Question, amkQuestion) || AppClosing || !FCore.MapObjects())
        return;
    // A hash has no fixed order; sorting gives the same order of stations each time.
    QStringList Guids = Known.keys();
    Guids.sort();
    if (FCore.MapObjects()->SendLibrary(Guids))
        ShowInfo(QString("Object Library version %1 is on its way to %2 station(s).").arg(Version).arg(Count));
    else
        ShowWarning("The Object Library was not sent.\n\nOnly an office or admin station can send it.");
}

// Collects the choices for AskAudience: everyone, the networks, the groups and the single
// stations. Both outputs are cleared first, so the early refusals return false with nothing in
// them.
bool TForm1::MapChooseAudience(QObject *ASender, const QString &ATitle, QStringList &AGuids, QString &AAudience)
{
    Q_UNUSED(ASender);
    AGuids.clear();
    AAudience.clear();
    if (IsLocked() || AppClosing)
        return false;
    QHash<QString, QString> Known;
    GetKnownStations(Known);
    if (Known.isEmpty()) {
        ShowWarning("There are no other stations to send this to yet.");
        return false;
    }
    const QString MyGuid = FCore.Engine() ? FCore.Engine()->MyGuid() : QString();
    QStringList All = Known.keys();
    All.sort();

    QList<TObjAudienceOption> Options;
    Options.append({"Everyone", "Everyone", All});
    const QStringList NetIds = FCore.Networks().NetIds();
    // Networks are offered only from two upwards. Their entries hold current peers alone, while
    // "Everyone" also covers stored contacts that are not among the peers now.
    if (NetIds.size() >= 2)
        for (const QString &Net : NetIds) {
            const QString Name = FCore.Networks().NetworkDisplayName(Net);
            TObjAudienceOption O{"Network: " + Name, Name, {}};
            // Semicolons around both sides make whole ids match: "lab;office" becomes
            // ";lab;office;", which contains ";lab;" but not ";off;".
            for (const TPeerInfo &Peer : std::as_const(FCurrentPeers))
                if (!ObjSameGuid(Peer.Guid, MyGuid) && (";" + Peer.Networks + ";").contains(";" + Net + ";"))
                    O.Guids << Peer.Guid;
            Options.append(O);
        }
    if (TChatDataStore *Store = FCore.Store()) {
        // If reading fails part way, the groups already added stay on offer and the question is
        // still asked.
        try {
            QStringList Groups;
            Store->GetGroups(Groups);
            for (const QString &Group : std::as_const(Groups)) {
                TObjAudienceOption O{"#" + Group, "#" + Group, {}};
                QHash<QString, QString> Members;
                Store->GetGroupMembers(Group, Members);
                for (auto It = Members.cbegin(); It != Members.cend(); ++It)
                    if (!ObjSameGuid(It.key(), MyGuid))
                        O.Guids << It.key();
                O.Guids.sort();
                Options.append(O);
            }
        } catch (const std::exception &E) {
            AddLog("The groups could not be read for the audience: " + QString::fromUtf8(E.what()));
        }
    }

    QList<TObjAudienceStation> Stations;
    // A station with a blank name is listed by its GUID, so no line is empty.
    for (auto It = Known.cbegin(); It != Known.cend(); ++It)
        Stations.append({It.key(), It.value().trimmed().isEmpty() ? It.key() : It.value()});
    std::sort(Stations.begin(), Stations.end(), [](const TObjAudienceStation &A, const TObjAudienceStation &B) {
        return A.Name.compare(B.Name, Qt::CaseInsensitive) < 0;
    });
    return AskAudience(this, ATitle, Options, Stations, AGuids, AAudience);
}

// Runs on each OnChanged of the centre and refreshes whichever of the map and the library tab
// exists.
void TForm1::MapObjectsChanged(QObject *ASender)
{
    Q_UNUSED(ASender);
    if (AppClosing)
        return;
    if (FMapForm)
        FMapForm->ObjectsChanged();
    if (FObjLibForm)
        FObjLibForm->Reload();
}

// The map tab is opened first because FMapForm may not exist before; it is checked afterwards in
// case there is still no form.
void TForm1::ShowObjectOnMap(const QString &AObjId)
{
    OpenMapTab(false, 0, 0);
    if (FMapForm)
        FMapForm->FocusObject(AObjId);
}

// The version is filled in before the name, so a percent sign in the sender's name is not taken
// for a place marker.
void TForm1::ObjLibraryReceived(const QString &AFromName, qint64 AVersion)
{
    if (AppClosing)
        return;
    // A locked screen names no sender.
    if (IsLocked())
        ShowNotice("Object Library", "A new Object Library arrived.", false);
    else
        ShowNotice("Object Library", QString("Object Library version %1 received from %2.").arg(AVersion).arg(AFromName),
                   false);
}

void TForm1::ObjProposalReceived(const TObjProposal &AProposal)
{
    if (AppClosing)
        return;
    // A locked screen names neither the proposer nor the object, and the notice opens nothing.
    if (IsLocked()) {
        // Clearing the id also removes one left by an earlier proposal, which the new notice would
        // otherwise carry.
        FNoticeObjId.clear();
        ShowNotice("Map object", "A change proposal arrived.", false);
        return;
    }
    // Set before the notice is shown, so the object id is in place by the time the notice can be
    // used.
    FNoticeObjId = AProposal.ObjId;
    ShowNotice("Map object",
               QString("%1 proposes a change to \"%2\".").arg(AProposal.FromName, AProposal.ObjName), false);
}
