// Skeleton: replaced by the position and station code.
#include "map/UMapDlg.h"

void TMapForm::LoadMgrsPref() {}
void TMapForm::SaveMgrsPref() {}
void TMapForm::ApplyMgrsMode() {}
void TMapForm::MgrsToggleClick() {}
void TMapForm::UseManualClick() {}
void TMapForm::SetOwnPosition(double ALat, double ALon) {}
void TMapForm::PublishPosition() {}
void TMapForm::PublishToggle() {}
void TMapForm::UpdateStatusLabels() {}
QString TMapForm::PeerSignature() const { return {}; }
void TMapForm::PeerTick() {}
void TMapForm::BuildMarkers() {}
bool TMapForm::MarkerAt(int AX, int AY, TMapMarker &AMarker) const { return false; }
void TMapForm::RefreshStationList() {}
void TMapForm::LvDblClick() {}
void TMapForm::CentreClick() {}
