// The map's part of the main window. The object layer comes from the object library's part
// (the window hands it over through OnMapTabMade); the DF layer beside it shows the station
// core's direction finding.

#include "window/UMapPart.h"

#include "window/UWindowHost.h"

#include "app/StationCore.h"

#include "app/UActivityStrip.h"
#include "ui/ULocalTabs.h"
#include "ui/UModernUIControls.h"
#include "ui/UMsgDlg.h"
#include "chat/UConversationCore.h"
#include "df/UDfCenter.h"
#include "df/UDfLayer.h"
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

TMapPart::TMapPart(TWindowHost &AHost) : FHost(AHost)
{
}

void TMapPart::Build()
{
    miMaps = FHost.Menu(TMenuSlot::View)->addAction("Maps...", this, &TMapPart::miMapsClick);
    miMaps->setObjectName("miMaps");
    miMaps->setShortcut(Qt::Key_F6);
    // The designed button under the station list; the custom layout reaches the tab through the
    // rail, the menu and the header instead.
    btnMapsView = new QPushButton("&Maps", FHost.Panel(THostPanel::Left));
    btnMapsView->setObjectName("btnMapsView");
    btnMapsView->hide();
    connect(btnMapsView, &QPushButton::clicked, this, &TMapPart::btnMapsViewClick);
    FRailMap = FHost.Rail()->AddItem(QString(QChar(0xE707)), "M", "Map (F6)", [this](QObject *) {
        FHost.CloseProfileCard();
        btnMapsViewClick();
    });
    if (TUiIconButton *HdrMap = FHost.HeaderButton(THeaderButton::Map)) {
        HdrMap->OnClick = [this](QObject *) {
            FHost.CloseProfileCard();
            HdrMapClick();
        };
        HdrMap->parentWidget()->show();
    }

    TLocalView View;
    View.Open = [this] { OpenMapTab(false, 0, 0); };
    View.Focus = [](QWidget *AForm) { static_cast<TMapForm *>(AForm)->FocusMap(); };
    View.Closed = [this] { FMapForm = nullptr; };
    FHost.LocalTabs()->SetView(LocalMapKey, View);

    // The task windows reach the map only through these; a window gone leaves them inert.
    QPointer<TMapPart> Self(this);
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

void TMapPart::OpenMapTab(bool AHasFocus, double ALat, double ALon)
{
    TLocalTabs *Tabs = FHost.LocalTabs();
    if (FHost.IsLocked() || AppClosing || !Tabs)
        return;
    bool Created = false;
    QWidget *Form = Tabs->EnsureForm(
        LocalMapKey,
        [this, AHasFocus, ALat, ALon]() -> QWidget * {
            auto *Tab = new TMapForm(FHost.Window(), FHost.Core().Engine(), FHost.Peers(), AHasFocus, ALat, ALon, false);
            Tab->AddLayer(new TMapContactsLayer(Tab));
            Tab->OnGone = [this](TMapForm *ASender) { MapFormGone(ASender); };
            Tab->OnPollIntervalChanged = [this](TMapForm *ASender) { MapPollIntervalChanged(ASender); };
            if (OnMapTabMade)
                OnMapTabMade(Tab);
            // Direction finding of the station core (the location picker has none).
            if (TDfCenter *Df = FHost.Core().Df())
                EnsureDfLayer(Tab)->AttachDf(Df);
            if (TGpsService *Gps = FHost.Core().Gps()) {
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
    FMapHost = Tabs->LocalHost(LocalMapKey);
    if (!Created && AHasFocus)
        FMapForm->FocusOn(ALat, ALon);
    Tabs->Present(LocalMapKey);  // in front, the tab row rebuilt, the window refreshed
}

void TMapPart::ShowMapTab(bool AUnused)
{
    Q_UNUSED(AUnused);
    OpenMapTab(false, 0, 0);
}

void TMapPart::ShowPositionOnMap(double ALat, double ALon)
{
    OpenMapTab(true, ALat, ALon);
}

void TMapPart::miMapsClick()
{
    ShowMapTab();
}

void TMapPart::btnMapsViewClick()
{
    ShowMapTab();
}

void TMapPart::HdrMapClick()
{
    TPeerInfo Peer;
    TChatEngine *Engine = FHost.Core().Engine();
    if (FHost.OpenConv().Kind == ckPeer && Engine && Engine->TryGetPeer(FHost.OpenConv().Key, Peer) && Peer.HasPosition)
        ShowPositionOnMap(Peer.Latitude, Peer.Longitude);
    else
        ShowMapTab();
}

bool TMapPart::PickTaskLocation(bool APick, double &ALat, double &ALon)
{
    ALat = 0;
    ALon = 0;
    if (!APick) {
        TChatEngine *Engine = FHost.Core().Engine();
        if (!Engine || !Engine->MyHasPosition())
            return false;
        ALat = Engine->MyLatitude();
        ALon = Engine->MyLongitude();
        return true;
    }
    if (AppClosing)
        return false;
    // A map of its own, beside an open map tab, which stays as it is.
    TMapForm Picker(FHost.Window(), FHost.Core().Engine(), FHost.Peers(), false, 0, 0, false);
    Picker.AddLayer(new TMapContactsLayer(&Picker));
    if (TGpsService *Gps = FHost.Core().Gps()) {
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

void TMapPart::MapFormGone(TMapForm *ASender)
{
    if (ASender != FMapForm)
        return;  // the picker
    FMapForm = nullptr;
    if (AppClosing || !FHost.LocalTabs())
        return;
    FHost.LocalTabs()->RemoveLocalTab(LocalMapKey);
    if (TConversationCore *Conv = FHost.Core().Conversations())
        Conv->RefreshPeerList();
}

void TMapPart::MapPollIntervalChanged(TMapForm *ASender)
{
    // One setting: the tab's station refresh and how often the GPS position is applied.
    if (TGpsService *Gps = FHost.Core().Gps(); Gps && ASender && ASender == FMapForm)
        Gps->SetPollSeconds(ASender->PollSeconds());
}

// ---- the GPS service

void TMapPart::StartGps()
{
    // The service is made, given its preferences and connected at start by the station core;
    // the window follows its events from here on.
    TGpsService *Gps = FHost.Core().Gps();
    if (!Gps)
        return;
    Gps->OnConnectedChanged = [this] { GpsConnectedChanged(); };
    Gps->OnFixChanged = [this] { GpsFixChanged(); };
    Gps->OnStatusChanged = [this] { GpsStatusChanged(); };
    Gps->OnPositionApplied = [this] { GpsPositionApplied(); };
    // The station core already hands every fix to direction finding: the window chains to it.
    Gps->OnReading = [this, Before = Gps->OnReading](const TGpsFix &AFix) {
        if (Before)
            Before(AFix);
        GpsReading(AFix);
    };
    GpsConnectedChanged();  // it may have connected before the window listened
}

void TMapPart::GpsConnectedChanged()
{
    TGpsService *Gps = FHost.Core().Gps();
    FGpsActive = Gps && Gps->Connected();
    if (!FGpsActive)
        FGpsFlashTicks = 0;
    if (!AppClosing && FHost.ActivityStrip())
        FHost.ActivityStrip()->update();
}

void TMapPart::GpsFixChanged()
{
    FGpsFlashTicks = 4;
    if (!AppClosing && FHost.ActivityStrip())
        FHost.ActivityStrip()->update();
}

void TMapPart::GpsFlashTick()
{
    if (AppClosing || FGpsFlashTicks <= 0)
        return;
    --FGpsFlashTicks;
    if (FHost.ActivityStrip())
        FHost.ActivityStrip()->update();
}

void TMapPart::GpsStatusChanged()
{
    if (AppClosing)
        return;
    if (TGpsService *Gps = FHost.Core().Gps(); Gps && FMapForm)
        FMapForm->ShowGpsStatus(Gps->StatusText(), Gps->StatusColor());
}

void TMapPart::GpsReading(const TGpsFix &AFix)
{
    // The window shows positions through OnFixChanged and OnPositionApplied; a reading itself
    // changes nothing here.
    Q_UNUSED(AFix);
}

void TMapPart::GpsPositionApplied()
{
    if (AppClosing)
        return;
    if (TGpsService *Gps = FHost.Core().Gps(); Gps && FMapForm)
        FMapForm->ApplyGpsPosition(Gps->AppliedLat(), Gps->AppliedLon());
}

void TMapPart::MapColorSchemeChanged()
{
    MapFrameColor = FHost.ActiveLabelColor();
    if (FMapForm && !AppClosing) {
        FMapForm->ApplyColours();
        FMapForm->UpdateStatusLabels();
        FMapForm->RefreshStationList();
        FMapForm->RedrawOverlays();
    }
}
