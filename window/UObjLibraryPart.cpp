// The object library's part of the main window. The map tab it puts its layer on and opens for
// a notice's object is the map part's.

#include "window/UObjLibraryPart.h"

#include "window/UWindowHost.h"

#include "app/StationCore.h"

#include "ui/ULocalTabs.h"
#include "ui/UModernUIControls.h"
#include "ui/UMsgDlg.h"
#include "chat/UAudience.h"
#include "chat/UDataStore.h"
#include "map/UMapDlg.h"
#include "mapobjects/UMapObjLayer.h"
#include "mapobjects/UMapObjects.h"
#include "mapobjects/UObjLibraryDlg.h"
#include "net/UChatCore.h"
#include "net/UChatTypes.h"

#include <QAction>
#include <QMenu>

#include <algorithm>

namespace {

// The cast is unchecked: it may be given only the form that ShowObjLibraryTab makes for
// LocalObjLibKey. A widget of another type would be used as if it were that form.
TObjLibraryForm *AsTab(QWidget *AForm)
{
    return static_cast<TObjLibraryForm *>(AForm);
}

}  // namespace

TObjLibraryPart::TObjLibraryPart(TWindowHost &AHost) : FHost(AHost)
{
}

void TObjLibraryPart::Build()
{
    // Without a centre the view is still registered, but its Open does nothing, because
    // ShowObjLibraryTab returns at once, and the menu item is made disabled.
    TMapObjectCenter *Centre = FHost.Core().MapObjects();
    TLocalView View;
    View.Open = [this] { ShowObjLibraryTab(); };
    View.Focus = [](QWidget *AForm) { AsTab(AForm)->FocusList(); };
    View.ConfirmLeave = [](QWidget *AForm) { return AsTab(AForm)->ConfirmLeave(); };
    // The pointer goes as soon as the tab is closed, so a later theme change or reload cannot
    // reach a form that is on its way out.
    View.Closed = [this] { FObjLibForm = nullptr; };
    // Only a tab with unsaved changes gives a text; otherwise the returned string is empty.
    View.DiscardNote = [](QWidget *AForm) {
        return AsTab(AForm)->IsDirty() ? QString("Object Library: unsaved changes discarded at lock") : QString();
    };
    FHost.LocalTabs()->SetView(LocalObjLibKey, View);

    if (Centre) {
        // The sender is not used by MapObjectsChanged, which is why a null one is enough here.
        Centre->OnChanged = [this] { MapObjectsChanged(nullptr); };
        Centre->OnLibraryReceived = [this](const QString &AFromName, qint64 AVersion) {
            ObjLibraryReceived(AFromName, AVersion);
        };
        Centre->OnProposal = [this](const TObjProposal &AProposal) { ObjProposalReceived(AProposal); };
        Centre->OnObjectReceived = [this](const TMapObj &AObj, bool AIsNew) { ObjectReceived(AObj, AIsNew); };
    }
    // The right to edit the library follows the own name: the tab follows a change of it.
    if (TConversationCore *Conv = FHost.Core().Conversations()) {
        // The name at build time is the starting value: the first peer event reloads the tab only
        // if the name has changed since.
        FObjLibOwnName = FHost.Core().Engine() ? FHost.Core().Engine()->MyName() : QString();
        // The handler set earlier is captured by value and called first; replacing it without that
        // call would cut off whoever set it. Build must therefore run once, since a second run
        // would wrap this handler in another one.
        Conv->OnPeersChanged = [this, Before = Conv->OnPeersChanged](bool ANamesChanged) {
            if (Before)
                Before(ANamesChanged);
            const QString Name = FHost.Core().Engine() ? FHost.Core().Engine()->MyName() : QString();
            // Peer events also come for other stations, so the own name itself is compared and
            // ANamesChanged is only passed on. Without the comparison each event would reload the
            // tab.
            if (Name != FObjLibOwnName) {
                FObjLibOwnName = Name;
                ReloadObjLibraryTab();
            }
        };
    }
    AddObjLibraryMenuItem();
}

QAction *TObjLibraryPart::ObjLibraryItem() const
{
    // The QPointer becomes null when the action is deleted, so the caller gets null then and not a
    // stale address.
    return miObjLibrary.data();
}

void TObjLibraryPart::AddObjLibraryMenuItem()
{
    QMenu *Edit = FHost.Menu(TMenuSlot::Edit);
    // A second call while the action lives adds nothing. After its deletion the pointer is null
    // and the next call makes it again.
    if (miObjLibrary || !Edit)
        return;
    miObjLibrary = new QAction("Object Library...", FHost.Window());
    miObjLibrary->setObjectName("miObjLibrary");
    connect(miObjLibrary, &QAction::triggered, this, &TObjLibraryPart::ObjLibraryMenuClick);
    // This is the one place that sets the state, so the centre has to exist before the item is
    // made.
    miObjLibrary->setEnabled(FHost.Core().MapObjects() != nullptr);
    // Right after "Remote Stations..."; at the end of the menu while that item is not there.
    const QList<QAction *> Items = Edit->actions();
    QAction *Before = nullptr;
    for (qsizetype I = 0; I < Items.size(); ++I)
        if (Items.at(I)->objectName() == "miRemoteStations" || Items.at(I)->text() == "Remote Stations...") {
            // With the items A, "Remote Stations...", B the match is at index 1 and Before becomes
            // B, which puts the new item between the two. If the match is the last item, Before
            // stays null and insertAction appends, just as it does without a match.
            Before = I + 1 < Items.size() ? Items.at(I + 1) : nullptr;
            break;
        }
    Edit->insertAction(Before, miObjLibrary);
}

void TObjLibraryPart::ObjLibraryMenuClick()
{
    ShowObjLibraryTab();
}

void TObjLibraryPart::MapOpenLibrary(QObject *ASender)
{
    Q_UNUSED(ASender);
    ShowObjLibraryTab();
}

// Every way to the tab ends here: the menu, the map layer, the tab's own view and a notice about
// an object of another mission. The checks for lock, closing and a missing centre are therefore
// made here and not by the callers.
void TObjLibraryPart::ShowObjLibraryTab()
{
    TMapObjectCenter *Centre = FHost.Core().MapObjects();
    TLocalTabs *Tabs = FHost.LocalTabs();
    if (FHost.IsLocked() || AppClosing || !Centre || !Tabs)
        return;
    bool Created = false;
    QWidget *Form = Tabs->EnsureForm(
        LocalObjLibKey,
        [this, Centre]() -> QWidget * {
            auto *Tab = new TObjLibraryForm(FHost.Window(), Centre);
            // The form does not send by itself: its request comes back to SendObjLibrary, which
            // knows the stations and asks the user first.
            Tab->OnSendLibrary = [this](QObject *ASender) { SendObjLibrary(ASender); };
            Tab->EmbedIn(nullptr);  // the local tabs give it its host
            return Tab;
        },
        &Created);
    if (!Form)
        return;
    // The connection is made once for each form. Showing the same form again skips this block,
    // otherwise every call would add another handler for its destruction.
    if (FObjLibForm != Form) {
        FObjLibForm = AsTab(Form);
        connect(Form, &QObject::destroyed, this, [this, Form] {
            // Only the form that is still the current one may clear the pointer; the late end of
            // an older form must not wipe out its successor.
            if (FObjLibForm == Form)
                FObjLibForm = nullptr;
        });
    }
    // A form made just now was built from the centre a moment ago; an existing one may be behind
    // and is read again before it comes to the front.
    if (!Created)
        FObjLibForm->Reload();
    Tabs->Present(LocalObjLibKey);  // in front, the tab row rebuilt, the window refreshed
}

void TObjLibraryPart::ReloadObjLibraryTab()
{
    if (FObjLibForm && !AppClosing)
        FObjLibForm->Reload();
}

void TObjLibraryPart::ObjLibraryApplyTheme()
{
    if (FObjLibForm)
        FObjLibForm->ApplyTheme();
}

bool TObjLibraryPart::ObjLibraryInDialog() const
{
    return FObjLibForm && FObjLibForm->InDialog();
}

void TObjLibraryPart::GetKnownStations(QHash<QString, QString> &AStations)
{
    QHash<QString, QString> Contacts;
    if (TChatDataStore *Store = FHost.Core().Store()) {
        try {
            // A failed read is logged and does not stop the call: the audience is then built from
            // whatever contacts were read and the stations the host knows itself.
            Store->GetContacts(Contacts);
        } catch (const std::exception &E) {
            FHost.AddLog("The stored contacts could not be read: " + QString::fromUtf8(E.what()));
        }
    }
    AStations = FHost.Audience(Contacts).Known();
}

void TObjLibraryPart::SendObjLibrary(QObject *ASender)
{
    Q_UNUSED(ASender);
    TMapObjectCenter *Centre = FHost.Core().MapObjects();
    if (!Centre || AppClosing)
        return;
    QHash<QString, QString> Known;
    GetKnownStations(Known);
    if (Known.isEmpty()) {
        ShowWarning("There are no other stations to send the Object Library to yet.");
        return;
    }
    const qint64 Version = Centre->LibraryVersion();
    // The count picks the wording: 1 gives "to the 1 known station?", 3 gives "to all 3
    // stations?".
    const int Count = int(Known.size());
    const QString Question =
        (Count == 1 ? QString("Send Object Library version %1 to the 1 known station?").arg(Version)
                    : QString("Send Object Library version %1 to all %2 stations?").arg(Version).arg(Count)) +
        "\n\nA station that is offline gets it when it comes online. A station that already has this version or "
        "a newer one keeps its own.";
    // The question runs an event loop of its own, in which the application may begin to close or
    // the centre may go. Both are checked again, and the centre is fetched anew below instead of
    // using the earlier pointer.
    if (!AskYesNo(Question, amkQuestion) || AppClosing || !FHost.Core().MapObjects())
        return;
    const QStringList Guids = FHost.Audience(Known).Option({akEveryone, QString()}).Guids;
    if (FHost.Core().MapObjects()->SendLibrary(Guids))
        ShowInfo(QString("Object Library version %1 is on its way to %2 station(s).").arg(Version).arg(Count));
    else
        ShowWarning("The Object Library was not sent.\n\nOnly an office or admin station can send it.");
}

bool TObjLibraryPart::MapChooseAudience(QObject *ASender, const QString &ATitle, QStringList &AGuids,
                                        QString &AAudience)
{
    Q_UNUSED(ASender);
    // Both results are emptied before the first check, so an early return never leaves the caller
    // with an audience from a previous call.
    AGuids.clear();
    AAudience.clear();
    if (FHost.IsLocked() || AppClosing)
        return false;
    QHash<QString, QString> Known;
    GetKnownStations(Known);
    if (Known.isEmpty()) {
        ShowWarning("There are no other stations to send this to yet.");
        return false;
    }
    const TAudience Rule = FHost.Audience(Known);  // the known stations hold the stored contacts

    QList<TObjAudienceOption> Options;
    // Turns one choice into a line of the dialog, with caption, audience text and GUIDs all
    // resolved by the same rule. The calls below fix the order: everyone, the networks, then the
    // groups.
    const auto Add = [&Rule, &Options](const TAudienceChoice &AChoice) {
        const TAudienceOption O = Rule.Option(AChoice);
        Options.append({O.Caption, O.Audience, O.Guids});
    };
    Add({akEveryone, QString()});
    for (const QString &Net : Rule.NetworkChoices())
        Add({akNetwork, Net});
    if (TChatDataStore *Store = FHost.Core().Store()) {
        try {
            QStringList Groups;
            Store->GetGroups(Groups);
            // The groups are added inside the try, so a failed read costs only the groups:
            // everyone, the networks and the single stations can still be chosen.
            for (const QString &Group : std::as_const(Groups))
                Add({akGroup, Group});
        } catch (const std::exception &E) {
            FHost.AddLog("The groups could not be read for the audience: " + QString::fromUtf8(E.what()));
        }
    }

    QList<TObjAudienceStation> Stations;
    for (auto It = Known.cbegin(); It != Known.cend(); ++It)
        Stations.append({It.key(), Rule.Option({akStation, It.key()}).Caption});
    // A QHash has no order of its own, so the stations are sorted by name without regard to case:
    // "alpha" comes before "Bravo". The order of equal names is not fixed.
    std::sort(Stations.begin(), Stations.end(), [](const TObjAudienceStation &A, const TObjAudienceStation &B) {
        return A.Name.compare(B.Name, Qt::CaseInsensitive) < 0;
    });
    return AskAudience(FHost.Window(), ATitle, Options, Stations, AGuids, AAudience);
}

void TObjLibraryPart::AddMapObjectLayer(TMapForm *ATab)
{
    TMapObjectCenter *Centre = FHost.Core().MapObjects();
    if (!Centre)
        return;
    auto *Layer = new TMapObjLayer(ATab);
    ATab->AddLayer(Layer);
    Layer->Attach(Centre);
    // The layer's callbacks hold a bare pointer to this part, which must therefore outlive each
    // layer it has been added to.
    Layer->OnChooseAudience = [this](QObject *ASender, const QString &ATitle, QStringList &AGuids,
                                     QString &AAudience) {
        return MapChooseAudience(ASender, ATitle, AGuids, AAudience);
    };
    Layer->OnOpenLibrary = [this](QObject *ASender) { MapOpenLibrary(ASender); };
}

void TObjLibraryPart::MapObjectsChanged(QObject *ASender)
{
    Q_UNUSED(ASender);
    if (AppClosing)
        return;
    // MapTab may be unset, or may return null while no map is open. Either way only the layer's
    // refresh is skipped and the library tab below is still reloaded.
    TMapForm *Map = MapTab ? MapTab() : nullptr;
    if (TMapObjLayer *Layer = Map ? Map->FindLayer<TMapObjLayer>() : nullptr)
        Layer->Refresh();
    if (FObjLibForm)
        FObjLibForm->Reload();
}

void TObjLibraryPart::ShowObjectOnMap(const QString &AObjId)
{
    // The map shows the active mission only: for an object of another one the Object Library
    // opens, whose mission list shows its mission.
    TMapObjectCenter *Centre = FHost.Core().MapObjects();
    TMapObj O;
    // An id the centre does not know also goes on to the map, because Obj then returns false and
    // the mission is not compared.
    if (Centre && Centre->Obj(AObjId, O) && O.MissionId != Centre->ActiveMission().Id) {
        ShowObjLibraryTab();
        return;
    }
    if (OpenMapTab)
        OpenMapTab();
    // The tab is asked for only after OpenMapTab has run, since that call may be what creates it.
    TMapForm *Map = MapTab ? MapTab() : nullptr;
    if (TMapObjLayer *Layer = Map ? Map->FindLayer<TMapObjLayer>() : nullptr)
        Layer->FocusObject(AObjId);
}

// The version is filled in first and the sender's name last, so a percent sign with a digit inside
// a name is not taken for a placeholder.
void TObjLibraryPart::ObjLibraryReceived(const QString &AFromName, qint64 AVersion)
{
    if (AppClosing)
        return;
    // A locked screen names no sender.
    if (FHost.IsLocked())
        FHost.ShowNotice("Object Library", "A new Object Library arrived.", false);
    else
        FHost.ShowNotice("Object Library",
                         QString("Object Library version %1 received from %2.").arg(AVersion).arg(AFromName), false);
}

void TObjLibraryPart::ObjProposalReceived(const TObjProposal &AProposal)
{
    if (AppClosing)
        return;
    // A locked screen names neither the proposer nor the object, and the notice opens nothing.
    if (FHost.IsLocked()) {
        FHost.ShowNotice("Map object", "A change proposal arrived.", false);
        return;
    }
    // Both names go into one arg call, which replaces them in a single pass: a "%2" inside the
    // proposer's name stays as it is. The object's id goes along as the target of the notice.
    FHost.ShowNotice("Map object",
                     QString("%1 proposes a change to \"%2\".").arg(AProposal.FromName, AProposal.ObjName), false,
                     AProposal.ObjId);
}

void TObjLibraryPart::ObjectReceived(const TMapObj &AObj, bool AIsNew)
{
    TMapObjectCenter *Centre = FHost.Core().MapObjects();
    if (AppClosing || !AIsNew || !Centre || AObj.MissionId == Centre->ActiveMission().Id)
        return;  // the map shows it
    const quint64 Now = FHost.TickCount();
    const auto Last = FHiddenNoticeAt.constFind(AObj.MissionId);
    // With a notice at tick 100000, an object at 130000 is dropped, since 30000 is below 60000,
    // and one at 160000 is announced again. Dropped objects do not move the stored tick, so a
    // steady stream still gives one notice a minute. A mission without an entry is announced at
    // once.
    if (Last != FHiddenNoticeAt.cend() && Now - *Last < 60000)
        return;
    // The tick is stored before the lock is looked at, so a notice on a locked screen uses up the
    // mission's minute too.
    FHiddenNoticeAt.insert(AObj.MissionId, Now);
    // A locked screen names neither the sender nor the object, and the notice opens nothing.
    if (FHost.IsLocked()) {
        FHost.ShowNotice("Map object", "A new map object arrived.", false);
        return;
    }
    // A click opens the Object Library (ShowObjectOnMap), whose mission list shows the mission.
    const auto OneLine = [](const QString &AText) { return TrimText(OneLogLine(AText)); };
    FHost.ShowNotice("Map object in another mission",
                     QString("\"%1\" from %2. Click to choose its mission in the Object Library.")
                         .arg(OneLine(AObj.Name), OneLine(AObj.ModifiedByName)),
                     false, AObj.Id);
}
