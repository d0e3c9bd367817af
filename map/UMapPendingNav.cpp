// Stand-ins for two navigation entry points the position side and the main window's glue call,
// until the navigation code defines them: weak, so the real definitions replace them at link
// time. The file goes once the navigation has landed.
#include "map/UMapDlg.h"

__attribute__((weak)) void TMapForm::StartPick()
{
    FPickMode = true;
    FPicked = false;
    setWindowTitle(QStringLiteral("Click the spot for the task"));
    FMap->setCursor(Qt::CrossCursor);
}

__attribute__((weak)) void TMapForm::FocusOn(double ALat, double ALon)
{
    FHasFocus = true;
    FFocusLat = ALat;
    FFocusLon = ALon;
    CancelFly();
    FCentreLat = ALat;
    FCentreLon = ALon;
    UpdateStatusLabels();
    RedrawAfterMove();
}
