// TMapForm: the own position (shown as latitude/longitude or MGRS, typed by hand or taken from
// the GPS service), sharing it with the other stations, and the other stations as markers and
// as a list with distance and bearing.

#include "map/UMapDlg.h"

#include "ui/UMsgDlg.h"
#include "platform/USettingsStore.h"
#include "map/UGpsService.h"
#include "map/UMGRS.h"
#include "net/UChatTypes.h"

#include <QCheckBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <cmath>
#include <cstdlib>

namespace {

const QString MgrsValue = QStringLiteral("MapCoordMGRS");

void SetTextColor(QLabel *ALabel, const QColor &AColor)
{
    QPalette P = ALabel->palette();
    P.setColor(QPalette::WindowText, AColor);
    ALabel->setPalette(P);
}

const QColor Green(0, 128, 0);  // clGreen

// A typed coordinate: commas count as decimal points whatever the locale. Only finite numbers
// are read, so that "nan" or "inf" never get past the range check.
bool ReadTypedDegrees(const QString &AText, double &AValue)
{
    QString Text = AText.trimmed();
    Text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool Ok = false;
    AValue = Text.toDouble(&Ok);  // the C locale: a point, no group separators
    return Ok && std::isfinite(AValue);
}

}  // namespace

// ---- latitude/longitude or MGRS

void TMapForm::LoadMgrsPref()
{
    FMgrs = ReadKelvorBool(MgrsValue, true);
}

void TMapForm::SaveMgrsPref()
{
    WriteKelvorBool(MgrsValue, FMgrs);
}

void TMapForm::ApplyMgrsMode()
{
    FChkMgrs->setChecked(FMgrs);
    if (FMgrs) {
        lblLat->setText(QStringLiteral("MGRS"));
        lblLon->hide();
        FEdtLon->hide();
        FEdtLat->setPlaceholderText(QStringLiteral("e.g. 31U DQ 48251 11932"));
    } else {
        lblLat->setText(QStringLiteral("lat"));
        lblLon->show();
        FEdtLon->show();
        FEdtLat->setPlaceholderText(QString());
    }
    lblLat->adjustSize();
    UpdateStatusLabels();
}

void TMapForm::MgrsToggleClick()
{
    FMgrs = FChkMgrs->isChecked();
    SaveMgrsPref();
    ApplyMgrsMode();
}

// ---- the own position

void TMapForm::UseManualClick()
{
    double Lat = 0, Lon = 0;
    if (FMgrs) {
        if (!ParseMgrs(FEdtLat->text(), Lat, Lon)) {
            ShowWarning(QStringLiteral("That does not look like an MGRS grid reference, for example 31U DQ 48251 11932. "
                                       "Fewer digit pairs (down to one) are accepted for a coarser reference."));
            return;
        }
    } else {
        if (!ReadTypedDegrees(FEdtLat->text(), Lat) || !ReadTypedDegrees(FEdtLon->text(), Lon)) {
            ShowWarning(QStringLiteral("Enter a latitude and longitude in decimal degrees, for example 52.379189 and 4.899431."));
            return;
        }
        if (Lat < -90 || Lat > 90 || Lon < -180 || Lon > 180) {
            ShowWarning(QStringLiteral("Latitude must be between -90 and 90, longitude between -180 and 180."));
            return;
        }
    }
    FCentreLat = Lat;
    FCentreLon = Lon;
    SetOwnPosition(Lat, Lon);
    RedrawAfterMove();
}

bool TMapForm::OwnPosition(double &ALat, double &ALon) const
{
    if (!FHasFix)
        return false;
    ALat = FLat;
    ALon = FLon;
    return true;
}

void TMapForm::SetOwnPosition(double ALat, double ALon)
{
    bool Changed = !FHasFix || ALat != FLat || ALon != FLon;
    FLat = ALat;
    FLon = ALon;
    FHasFix = true;
    FLastFixAt = QDateTime::currentDateTime();
    if (FCentreLat == 0 && FCentreLon == 0) {  // nothing has placed the view yet
        FCentreLat = ALat;
        FCentreLon = ALon;
        Changed = true;
    }
    UpdateStatusLabels();
    PublishPosition();
    if (Changed) {
        BuildMarkers();
        RefreshStationList();
        RedrawOverlays();
    }
}

// ---- sharing

void TMapForm::AttachGps(TGpsService *AGps)
{
    FGps = AGps;
    if (FGps)
        FChkPublish->setChecked(FGps->SharePosition());
    UpdateStatusLabels();
}

bool TMapForm::Sharing() const
{
    return FChkPublish->isChecked();
}

void TMapForm::PublishPosition()
{
    // The GPS service has announced (or, with sharing off, kept back) its own position already.
    if (FApplyingGps || !FEngine)
        return;
    if (Sharing() && FHasFix)
        FEngine->SetMyPosition(true, FLat, FLon);
    else
        FEngine->SetMyPosition(false, 0, 0);
}

void TMapForm::PublishToggle()
{
    // The switch lives with the GPS service, so that its positions follow the operator's choice
    // too; the service withdraws the announced position when it goes off.
    if (FGps)
        FGps->SetSharePosition(Sharing());
    PublishPosition();
    UpdateStatusLabels();
}

void TMapForm::ApplyGpsPosition(double ALat, double ALon)
{
    // The service has handed the position to the engine already (or kept it back while sharing
    // is off); the tab only shows it. A GPS position leaves the share box as the operator set it.
    struct TReset
    {
        bool &Flag;
        ~TReset() { Flag = false; }
    } Reset{FApplyingGps};
    FApplyingGps = true;
    SetOwnPosition(ALat, ALon);
}

// ---- labels

void TMapForm::UpdateStatusLabels()
{
    // The own station's name beside its caption (the design text "Station" without an engine).
    if (FEngine && !FEngine->MyName().isEmpty() && FLblName->text() != FEngine->MyName()) {
        FLblName->setText(FEngine->MyName());
        FLblName->adjustSize();
    }
    if (FHasFix) {
        FLblPos->setText(FMgrs ? FormatMgrs(FLat, FLon, 5) : FormatCoord(FLat) + ", " + FormatCoord(FLon));
        QString Age = QStringLiteral("updated ");
        if (FLastFixAt.isValid())
            Age += FLastFixAt.toString(QStringLiteral("HH:mm:ss"));
        if (Sharing())
            Age += QStringLiteral("  -  SHARING");
        FLblFixAge->setText(Age);
        SetTextColor(FLblFixAge, Sharing() ? Green : palette().color(QPalette::WindowText));
    } else {
        FLblPos->setText(QStringLiteral("(none)"));
        FLblFixAge->setText(QString());
        SetTextColor(FLblFixAge, palette().color(QPalette::WindowText));
    }
    FLblPos->adjustSize();
    if (FMbTiles || FGeoTiff)
        FLblZoom->setText(QStringLiteral("z%1  (%2-%3)").arg(FZoom).arg(FMinZoom).arg(FMaxZoom));
    else
        FLblZoom->setText(QStringLiteral("z%1").arg(FZoom));
    FBtnZoomIn->setEnabled(FZoom < FMaxZoom);
    FBtnZoomOut->setEnabled(FMinZoom < FZoom);
}

// ---- the other stations

QString TMapForm::PeerSignature() const
{
    // Every listed station counts: one without a position by its id and name, so that its
    // arrival, its leaving or a new name rebuilds the list and its count as well.
    QString Sig;
    for (const TPeerInfo &P : FPeers) {
        if (!P.HasPosition) {
            Sig += P.Guid + '|' + P.Name + ';';
            continue;
        }
        Sig += P.Guid + '|' + P.Name + '|' + FormatCoord(P.Latitude) + '|' + FormatCoord(P.Longitude) + '|' +
               P.ColocationId + ';';
    }
    return Sig;
}

void TMapForm::PeerTick()
{
    if (FDragging || !FEngine)
        return;
    // The switch may have been set from another window (the picker) meanwhile.
    if (FGps && FChkPublish->isChecked() != FGps->SharePosition()) {
        FChkPublish->setChecked(FGps->SharePosition());
        UpdateStatusLabels();
    }
    QList<TPeerInfo> Peers;
    FEngine->GetPeers(Peers);
    ShowPeers(Peers);
}

void TMapForm::ShowPeers(const QList<TPeerInfo> &APeers)
{
    const QString Before = PeerSignature();
    FPeers = APeers;
    if (PeerSignature() == Before)
        return;
    BuildMarkers();
    RefreshStationList();
    RedrawOverlays();
}

void TMapForm::BuildMarkers()
{
    FMarkers.clear();
    QHash<QString, int> ByColocation;
    for (const TPeerInfo &P : std::as_const(FPeers)) {
        if (!P.HasPosition)
            continue;
        if (!P.ColocationId.isEmpty() && ByColocation.contains(P.ColocationId)) {
            FMarkers[ByColocation.value(P.ColocationId)].Names << P.Name;
            continue;
        }
        TMapMarker M;
        M.Lat = P.Latitude;
        M.Lon = P.Longitude;
        M.Names << P.Name;
        FMarkers << M;
        if (!P.ColocationId.isEmpty())
            ByColocation.insert(P.ColocationId, FMarkers.size() - 1);
    }
    if (FHasFix) {
        const QString Own = (FEngine ? FEngine->MyName() : QString()) + QStringLiteral(" (you)");
        const QString MyColocation = FEngine ? FEngine->MyColocationId() : QString();
        if (!MyColocation.isEmpty() && ByColocation.contains(MyColocation)) {
            TMapMarker &M = FMarkers[ByColocation.value(MyColocation)];
            M.Names << Own;
            M.Mine = true;
        } else {
            TMapMarker M;
            M.Lat = FLat;
            M.Lon = FLon;
            M.Names << Own;
            M.Mine = true;
            FMarkers << M;
        }
    }
    for (TMapMarker &M : FMarkers) {
        M.ScreenX = -10000;
        M.ScreenY = -10000;
    }
}

void TMapForm::SetMarkers(const QList<TMapMarker> &AMarkers)
{
    FMarkers = AMarkers;
    RedrawOverlays();
}

bool TMapForm::MarkerAt(int AX, int AY, TMapMarker &AMarker) const
{
    // The figure stands above its foot point.
    for (const TMapMarker &M : FMarkers) {
        if (std::abs(M.ScreenX - AX) <= Scaled(12) && AY <= M.ScreenY + Scaled(4) && AY >= M.ScreenY - Scaled(28)) {
            AMarker = M;
            return true;
        }
    }
    return false;
}

void TMapForm::RefreshStationList()
{
    FLvGuids.clear();
    FLv->setUpdatesEnabled(false);
    FLv->clear();
    int SharingCount = 0;
    QList<QTreeWidgetItem *> Rows;
    for (const TPeerInfo &P : std::as_const(FPeers)) {
        FLvGuids << P.Guid;
        QString Distance, Bearing;
        if (!P.HasPosition) {
            Distance = QStringLiteral("no position");
        } else {
            ++SharingCount;
            if (FHasFix) {
                Distance = FormatDistance(DistanceMeters(FLat, FLon, P.Latitude, P.Longitude));
                const double B = BearingDegrees(FLat, FLon, P.Latitude, P.Longitude);
                Bearing = QString::number(B, 'f', 0) + QStringLiteral("° ") + CompassPoint(B);
            } else {
                Distance = QStringLiteral("need mine");
            }
        }
        Rows << new QTreeWidgetItem(QStringList{P.Name, Distance, Bearing});
    }
    FLv->addTopLevelItems(Rows);
    FLv->setUpdatesEnabled(true);
    FLblPeerCount->setText(
        QStringLiteral("Stations sharing a position: %1  (of %2 online)").arg(SharingCount).arg(FPeers.size()));
    SetTextColor(FLblPeerCount, SharingCount == 0 ? palette().color(QPalette::Disabled, QPalette::WindowText) : Green);
}

void TMapForm::LvDblClick()
{
    const QList<QTreeWidgetItem *> Selected = FLv->selectedItems();
    if (Selected.isEmpty())
        return;
    const int Row = FLv->indexOfTopLevelItem(Selected.first());
    if (Row < 0 || Row >= FLvGuids.size())
        return;
    const QString Guid = FLvGuids.at(Row);
    for (const TPeerInfo &P : std::as_const(FPeers)) {
        if (P.Guid != Guid)
            continue;
        if (P.HasPosition)
            FlyTo(P.Latitude, P.Longitude);
        else
            ShowInfo(P.Name + QStringLiteral(" is not sharing a position."));
        return;
    }
}

void TMapForm::CentreClick()
{
    CancelFly();
    if (!FHasFix) {
        ShowInfo(QStringLiteral("No position yet - switch the sensor on, or enter one by hand."));
        return;
    }
    CentreOn(FLat, FLon);
}
