// Map objects in the main window: Edit > "Object Library..." and the Object Library tab as the
// local tab "local:objlib" (the rail has no item of its own: the tab row and the menu open it),
// the sending of the whole library to every known station, the object layer of the map tab with
// the audience question for objects sent from it, and the notices of received libraries and
// change proposals. The centre's events arrive on the main thread.

#include "window/Unit1.h"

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

#include <QAction>
#include <QMenu>

#include <algorithm>

namespace {

TObjLibraryForm *AsTab(QWidget *AForm)
{
    return static_cast<TObjLibraryForm *>(AForm);
}

}  // namespace

void TForm1::BuildMapObjectActions()
{
    TMapObjectCenter *Centre = FCore.MapObjects();
    TLocalView View;
    View.Open = [this] { ShowObjLibraryTab(); };
    View.Focus = [](QWidget *AForm) { AsTab(AForm)->FocusList(); };
    View.ConfirmLeave = [](QWidget *AForm) { return AsTab(AForm)->ConfirmLeave(); };
    View.Closed = [this] { FObjLibForm = nullptr; };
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
        FObjLibOwnName = FCore.Engine() ? FCore.Engine()->MyName() : QString();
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
            Tab->OnSendLibrary = [this](QObject *ASender) { SendObjLibrary(ASender); };
            Tab->EmbedIn(nullptr);  // the local tabs give it its host
            return Tab;
        },
        &Created);
    if (!Form)
        return;
    if (FObjLibForm != Form) {
        FObjLibForm = AsTab(Form);
        connect(Form, &QObject::destroyed, this, [this, Form] {
            if (FObjLibForm == Form)
                FObjLibForm = nullptr;
        });
    }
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

bool TForm1::ObjLibraryInDialog() const
{
    return FObjLibForm && FObjLibForm->InDialog();
}

void TForm1::GetKnownStations(QHash<QString, QString> &AStations)
{
    QHash<QString, QString> Contacts;
    if (TChatDataStore *Store = FCore.Store()) {
        try {
            Store->GetContacts(Contacts);
        } catch (const std::exception &E) {
            AddLog("The stored contacts could not be read: " + QString::fromUtf8(E.what()));
        }
    }
    AStations = Audience(Contacts).Known();
}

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
    if (!AskYesNo(Question, amkQuestion) || AppClosing || !FCore.MapObjects())
        return;
    const QStringList Guids = Audience(Known).Option({akEveryone, QString()}).Guids;
    if (FCore.MapObjects()->SendLibrary(Guids))
        ShowInfo(QString("Object Library version %1 is on its way to %2 station(s).").arg(Version).arg(Count));
    else
        ShowWarning("The Object Library was not sent.\n\nOnly an office or admin station can send it.");
}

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
    const TAudience Rule = Audience(Known);  // the known stations hold the stored contacts

    QList<TObjAudienceOption> Options;
    const auto Add = [&Rule, &Options](const TAudienceChoice &AChoice) {
        const TAudienceOption O = Rule.Option(AChoice);
        Options.append({O.Caption, O.Audience, O.Guids});
    };
    Add({akEveryone, QString()});
    for (const QString &Net : Rule.NetworkChoices())
        Add({akNetwork, Net});
    if (TChatDataStore *Store = FCore.Store()) {
        try {
            QStringList Groups;
            Store->GetGroups(Groups);
            for (const QString &Group : std::as_const(Groups))
                Add({akGroup, Group});
        } catch (const std::exception &E) {
            AddLog("The groups could not be read for the audience: " + QString::fromUtf8(E.what()));
        }
    }

    QList<TObjAudienceStation> Stations;
    for (auto It = Known.cbegin(); It != Known.cend(); ++It)
        Stations.append({It.key(), Rule.Option({akStation, It.key()}).Caption});
    std::sort(Stations.begin(), Stations.end(), [](const TObjAudienceStation &A, const TObjAudienceStation &B) {
        return A.Name.compare(B.Name, Qt::CaseInsensitive) < 0;
    });
    return AskAudience(this, ATitle, Options, Stations, AGuids, AAudience);
}

void TForm1::AddMapObjectLayer(TMapForm *ATab)
{
    TMapObjectCenter *Centre = FCore.MapObjects();
    if (!Centre)
        return;
    auto *Layer = new TMapObjLayer(ATab);
    ATab->AddLayer(Layer);
    Layer->Attach(Centre);
    Layer->OnChooseAudience = [this](QObject *ASender, const QString &ATitle, QStringList &AGuids, QString &AAudience) {
        return MapChooseAudience(ASender, ATitle, AGuids, AAudience);
    };
    Layer->OnOpenLibrary = [this](QObject *ASender) { MapOpenLibrary(ASender); };
}

void TForm1::MapObjectsChanged(QObject *ASender)
{
    Q_UNUSED(ASender);
    if (AppClosing)
        return;
    if (TMapObjLayer *Layer = FMapForm ? FMapForm->FindLayer<TMapObjLayer>() : nullptr)
        Layer->Refresh();
    if (FObjLibForm)
        FObjLibForm->Reload();
}

void TForm1::ShowObjectOnMap(const QString &AObjId)
{
    OpenMapTab(false, 0, 0);
    if (TMapObjLayer *Layer = FMapForm ? FMapForm->FindLayer<TMapObjLayer>() : nullptr)
        Layer->FocusObject(AObjId);
}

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
        FNoticeObjId.clear();
        ShowNotice("Map object", "A change proposal arrived.", false);
        return;
    }
    FNoticeObjId = AProposal.ObjId;
    ShowNotice("Map object",
               QString("%1 proposes a change to \"%2\".").arg(AProposal.FromName, AProposal.ObjName), false);
}
