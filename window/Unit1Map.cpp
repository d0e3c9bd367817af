// The map and the GPS in the main window: View > "Maps..." (F6), the Maps button, rail item and
// the conversation header's map button, the map tab as the local tab "local:map" with its layers
// (contacts here, map objects from the object library's part), positions shown on it (tasks, chats), the
// new-task window's location picker, and the GPS service's events: the activity strip's GPS chip
// and its flash after a fix, the status, the applied positions and the poll interval ("Refresh
// every") shared with the map tab.

#include "window/Unit1.h"

#include "app/UActivityStrip.h"
#include "ui/ULocalTabs.h"
#include "ui/UModernUIControls.h"
#include "ui/UMsgDlg.h"
#include "chat/UConversationCore.h"
#include "link/UMapContacts.h"
#include "map/UGpsService.h"
#include "map/UMapDlg.h"
#include "net/UChatCore.h"
#include "tasks/UCreateTaskDlg.h"
#include "tasks/UTaskViewDlg.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

void TForm1::BuildMapActions()
{
    miMaps = miView->addAction("Maps...", this, &TForm1::miMapsClick);
    miMaps->setObjectName("miMaps");
    miMaps->setShortcut(Qt::Key_F6);
    // The designed button under the station list; the custom layout reaches the tab through the
    // rail, the menu and the header instead.
    btnMapsView = new QPushButton("&Maps", pnlLeft);
    btnMapsView->setObjectName("btnMapsView");
    btnMapsView->hide();
    connect(btnMapsView, &QPushButton::clicked, this, &TForm1::btnMapsViewClick);
    FRailMap = FRail->AddItem(QString(QChar(0xE707)), "M", "Map (F6)", [this](QObject *) {
        CloseProfileCard();
        btnMapsViewClick();
    });
    if (FHdrMap) {
        FHdrMap->OnClick = [this](QObject *) {
            CloseProfileCard();
            HdrMapClick();
        };
        FHdrMap->parentWidget()->show();
    }

    TLocalView View;
    View.Open = [this] { OpenMapTab(false, 0, 0); };
    View.Focus = [](QWidget *AForm) { static_cast<TMapForm *>(AForm)->FocusMap(); };
    View.Closed = [this] { FMapForm = nullptr; };
    FLocalTabs->SetView(LocalMapKey, View);

    // The task windows reach the map only through these; a window gone leaves them inert.
    QPointer<TForm1> Self(this);
    TaskPickLocationHook = [Self](bool APick, double &ALat, double &ALon) {
        ALat = 0;
        ALon = 0;
        return Self && !AppClosing && Self->PickTaskLocation(APick, ALat, ALon);
    };
    TaskShowOnMapHook = [Self](double ALat, double ALon) {
        if (Self && !AppClosing)
            Self->ShowPositionOnMap(ALat, ALon);
    };
    StartGps();
}

// ---- the map tab

void TForm1::OpenMapTab(bool AHasFocus, double ALat, double ALon)
{
    if (IsLocked() || AppClosing || !FLocalTabs)
        return;
    bool Created = false;
    QWidget *Form = FLocalTabs->EnsureForm(
        LocalMapKey,
        [this, AHasFocus, ALat, ALon]() -> QWidget * {
            auto *Tab = new TMapForm(this, FCore.Engine(), FCurrentPeers, AHasFocus, ALat, ALon, false);
            Tab->AddLayer(new TMapContactsLayer(Tab));
            Tab->OnGone = [this](TMapForm *ASender) { MapFormGone(ASender); };
            Tab->OnPollIntervalChanged = [this](TMapForm *ASender) { MapPollIntervalChanged(ASender); };
            // Direction finding adds its layer here once it is part of the window.
            FObjLibrary.AddMapObjectLayer(Tab);
            if (TGpsService *Gps = FCore.Gps()) {
                Tab->SetPollSeconds(Gps->PollSeconds());
                Tab->ShowGpsStatus(Gps->StatusText(), Gps->StatusColor());
                Tab->AttachGps(Gps);
            }
            Tab->EmbedIn(nullptr);  // the local tabs give it its host
            return Tab;
        },
        &Created);
    if (!Form)
        return;
    FMapForm = static_cast<TMapForm *>(Form);
    FMapHost = FLocalTabs->LocalHost(LocalMapKey);
    if (!Created && AHasFocus)
        FMapForm->FocusOn(ALat, ALon);
    FLocalTabs->Present(LocalMapKey);  // in front, the tab row rebuilt, the window refreshed
}

void TForm1::ShowMapTab(bool AUnused)
{
    Q_UNUSED(AUnused);
    OpenMapTab(false, 0, 0);
}

void TForm1::ShowPositionOnMap(double ALat, double ALon)
{
    OpenMapTab(true, ALat, ALon);
}

void TForm1::miMapsClick()
{
    ShowMapTab();
}

void TForm1::btnMapsViewClick()
{
    ShowMapTab();
}

void TForm1::HdrMapClick()
{
    TPeerInfo Peer;
    if (FConvKind == ckPeer && FCore.Engine() && FCore.Engine()->TryGetPeer(FConvKey, Peer) && Peer.HasPosition)
        ShowPositionOnMap(Peer.Latitude, Peer.Longitude);
    else
        ShowMapTab();
}

bool TForm1::PickTaskLocation(bool APick, double &ALat, double &ALon)
{
    ALat = 0;
    ALon = 0;
    if (!APick) {
        TChatEngine *Engine = FCore.Engine();
        if (!Engine || !Engine->MyHasPosition())
            return false;
        ALat = Engine->MyLatitude();
        ALon = Engine->MyLongitude();
        return true;
    }
    if (AppClosing)
        return false;
    // A map of its own, beside an open map tab, which stays as it is.
    TMapForm Picker(this, FCore.Engine(), FCurrentPeers, false, 0, 0, false);
    Picker.AddLayer(new TMapContactsLayer(&Picker));
    if (TGpsService *Gps = FCore.Gps()) {
        Picker.ShowGpsStatus(Gps->StatusText(), Gps->StatusColor());
        Picker.AttachGps(Gps);
    }
    Picker.StartPick();
    const bool Ok = Picker.exec() == QDialog::Accepted && Picker.Picked();
    if (!Ok)
        return false;
    ALat = Picker.PickedLat();
    ALon = Picker.PickedLon();
    return true;
}

void TForm1::MapFormGone(TMapForm *ASender)
{
    if (ASender != FMapForm)
        return;  // the picker
    FMapForm = nullptr;
    if (AppClosing || !FLocalTabs)
        return;
    FLocalTabs->RemoveLocalTab(LocalMapKey);
    if (TConversationCore *Conv = FCore.Conversations())
        Conv->RefreshPeerList();
}

void TForm1::MapPollIntervalChanged(TMapForm *ASender)
{
    // One setting: the tab's station refresh and how often the GPS position is applied.
    if (TGpsService *Gps = FCore.Gps(); Gps && ASender && ASender == FMapForm)
        Gps->SetPollSeconds(ASender->PollSeconds());
}

// ---- the GPS service

void TForm1::StartGps()
{
    // The service is made, given its preferences and connected at start by the station core;
    // the window follows its events from here on.
    TGpsService *Gps = FCore.Gps();
    if (!Gps)
        return;
    Gps->OnConnectedChanged = [this] { GpsConnectedChanged(); };
    Gps->OnFixChanged = [this] { GpsFixChanged(); };
    Gps->OnStatusChanged = [this] { GpsStatusChanged(); };
    Gps->OnPositionApplied = [this] { GpsPositionApplied(); };
    Gps->OnReading = [this](const TGpsFix &AFix) { GpsReading(AFix); };
    GpsConnectedChanged();  // it may have connected before the window listened
}

void TForm1::GpsConnectedChanged()
{
    TGpsService *Gps = FCore.Gps();
    FGpsActive = Gps && Gps->Connected();
    if (!FGpsActive)
        FGpsFlashTicks = 0;
    if (!AppClosing && pbActivity)
        pbActivity->update();
}

void TForm1::GpsFixChanged()
{
    FGpsFlashTicks = 4;
    if (!AppClosing && pbActivity)
        pbActivity->update();
}

void TForm1::GpsFlashTick()
{
    if (AppClosing || FGpsFlashTicks <= 0)
        return;
    --FGpsFlashTicks;
    if (pbActivity)
        pbActivity->update();
}

void TForm1::GpsStatusChanged()
{
    if (AppClosing)
        return;
    if (TGpsService *Gps = FCore.Gps(); Gps && FMapForm)
        FMapForm->ShowGpsStatus(Gps->StatusText(), Gps->StatusColor());
}

void TForm1::GpsReading(const TGpsFix &AFix)
{
    // Every fix goes to direction finding once its centre is part of the window.
    Q_UNUSED(AFix);
}

void TForm1::GpsPositionApplied()
{
    if (AppClosing)
        return;
    if (TGpsService *Gps = FCore.Gps(); Gps && FMapForm)
        FMapForm->ApplyGpsPosition(Gps->AppliedLat(), Gps->AppliedLon());
}

void TForm1::MapColorSchemeChanged()
{
    MapFrameColor = ActiveLabelColor();
    if (FMapForm && !AppClosing) {
        FMapForm->ApplyColours();
        FMapForm->UpdateStatusLabels();
        FMapForm->RefreshStationList();
        FMapForm->RedrawOverlays();
    }
}
