// Skeleton: replaced by the navigation code.
#include "map/UMapDlg.h"

void TMapForm::RefreshAvailableZooms() {}
int TMapForm::NearestZoomIndex(int AZ) const { return 0; }
void TMapForm::SyncZoomTrackbar() {}
void TMapForm::ZoomBy(int ASteps, QPoint AAnchor) {}
void TMapForm::ZoomTo(int AZ, QPoint AAnchor) {}
void TMapForm::FlyTo(double ALat, double ALon) {}
void TMapForm::FlyTick() {}
void TMapForm::CancelFly() {}
void TMapForm::ZoomInClick() {}
void TMapForm::ZoomOutClick() {}
void TMapForm::ZoomTrackChange() {}
bool TMapForm::MapMouseWheel(const QPoint &AGlobalPos, int ADelta) { return false; }
void TMapForm::MapDblClick() {}
void TMapForm::MapMouseDown(Qt::MouseButton AButton, Qt::KeyboardModifiers AShift, int AX, int AY) {}
void TMapForm::MapMouseMove(Qt::MouseButton AButton, Qt::KeyboardModifiers AShift, int AX, int AY) {}
void TMapForm::MapMouseUp(Qt::MouseButton AButton, Qt::KeyboardModifiers AShift, int AX, int AY) {}
void TMapForm::UpdateHoverHint(int AX, int AY) {}
