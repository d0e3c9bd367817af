#pragma once
// The map's part of the main window: View > "Maps..." (F6), the Maps button, rail item and the
// conversation header's map button, the map tab as the local tab "local:map" with its layers
// (contacts here, map objects from the object library's part), positions shown on it (tasks,
// chats), the task windows' location picker, and the GPS service's events: the activity strip's
// GPS chip and its flash after a fix, the status, the applied positions and the poll interval
// ("Refresh every") shared with the map tab. Made with the window, built once after the local
// tabs exist (Build). Main thread only.

#include <QObject>

#include <functional>

class QAction;
class QPushButton;
class QWidget;
class TWindowHost;
class TMapForm;
struct TGpsFix;

class TMapPart : public QObject
{
    Q_OBJECT

public:
    explicit TMapPart(TWindowHost &AHost);

    // The menu item, the button, the rail item, the header button, the tab's view, the task
    // windows' hooks and the GPS service's events.
    void Build();
    void OpenMapTab(bool AHasFocus, double ALat, double ALon);
    void ShowMapTab(bool AUnused = false);
    void ShowPositionOnMap(double ALat, double ALon);
    // APick: a separate modal map to click on; otherwise the own position as the engine holds it.
    bool PickTaskLocation(bool APick, double &ALat, double &ALon);
    void MapFormGone(TMapForm *ASender);
    void miMapsClick();
    void btnMapsViewClick();
    void HdrMapClick();  // the conversation header's map button
    void MapPollIntervalChanged(TMapForm *ASender);
    void StartGps();
    void GpsConnectedChanged();
    void GpsFixChanged();
    void GpsStatusChanged();
    void GpsPositionApplied();
    void GpsReading(const TGpsFix &AFix);
    void GpsFlashTick();  // the activity timer's tick: the flash after a fix counts down
    // The map view's frame in the active label colour, repainted (ApplyColorScheme).
    void MapColorSchemeChanged();

    // A new map tab (not the location picker) takes the layers of other parts here.
    std::function<void(TMapForm *)> OnMapTabMade;

    TMapForm *MapForm() const { return FMapForm; }  // the embedded tab while it exists
    QAction *MapsItem() const { return miMaps; }
    QPushButton *MapsViewButton() const { return btnMapsView; }
    int RailItem() const { return FRailMap; }
    // What the activity strip and the status chips show of the GPS receiver.
    bool GpsActive() const { return FGpsActive; }
    int GpsFlashTicks() const { return FGpsFlashTicks; }

private:
    TWindowHost &FHost;
    QAction *miMaps = nullptr;
    QPushButton *btnMapsView = nullptr;  // the designed button under the station list (hidden)
    int FRailMap = -1;                   // -1: not offered until built
    TMapForm *FMapForm = nullptr;
    QWidget *FMapHost = nullptr;
    bool FGpsActive = false;
    int FGpsFlashTicks = 0;
};
