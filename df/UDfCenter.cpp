// The DF centre: tasks, observations, timers and solving.

#include "df/UDfCenter.h"

#include "df/UDfSimulator.h"
#include "df/URxSource.h"
#include "net/UChatCore.h"

#include <QTimer>

void TDfLife::ResetSolveIdle() {}
void TDfLife::SetSolveIdle() {}
bool TDfLife::WaitSolveIdle(int AMs) { Q_UNUSED(AMs); return true; }
void TDfLife::WithCentre(const std::function<void(QObject *ACentre)> &AWork) { Q_UNUSED(AWork); }
void TDfLife::SetCentre(QObject *ACentre) { Q_UNUSED(ACentre); }

QString TaskLabel(const TDfTask &ATask) { return QLatin1Char('"') + ATask.Name + QLatin1Char('"'); }
QString CleanName(const QString &AText) { return AText; }
QString TaskJsonText(const TDfTask &ATask) { Q_UNUSED(ATask); return {}; }

TDfCenter::TDfCenter(TChatEngine *AEngine, const QString &ARegKey, const TDfTimings &ATimings, QObject *AParent)
    : QObject(AParent), FEngine(AEngine), FRegKey(ARegKey), FTimings(ATimings), FLife(std::make_shared<TDfLife>())
{
    AddDfWords();
}

TDfCenter::~TDfCenter() = default;
void TDfCenter::Shutdown() {}
bool TDfCenter::Closing() const { return FClosing; }
void TDfCenter::AddListener(const void *AOwner, TDfNotifyEvent AProc) { Q_UNUSED(AOwner); Q_UNUSED(AProc); }
void TDfCenter::RemoveListener(const void *AOwner) { Q_UNUSED(AOwner); }
QString TDfCenter::CreateTask(const QString &AName, qint64 ACentreHz, qint64 ABandwidthHz, TDfDemod ADemod)
{
    Q_UNUSED(AName); Q_UNUSED(ACentreHz); Q_UNUSED(ABandwidthHz); Q_UNUSED(ADemod);
    return {};
}
void TDfCenter::StopTask(const QString &AId) { Q_UNUSED(AId); }
void TDfCenter::RemoveTask(const QString &AId) { Q_UNUSED(AId); }
void TDfCenter::ClearObservations(const QString &AId) { Q_UNUSED(AId); }
QList<TDfTask> TDfCenter::Tasks() const { return {}; }
bool TDfCenter::TryGetTask(const QString &AId, TDfTask &ATask) const { Q_UNUSED(AId); Q_UNUSED(ATask); return false; }
QList<TDfObservation> TDfCenter::Observations(const QString &AId) const { Q_UNUSED(AId); return {}; }
TDfFix TDfCenter::Fix(const QString &AId) const { Q_UNUSED(AId); return {}; }
bool TDfCenter::MeasuringHere(const QString &AId) const { Q_UNUSED(AId); return false; }
void TDfCenter::SetSelectedTaskId(const QString &AId) { FSelectedTaskId = AId; }
void TDfCenter::StartSimulation(double ACentreLat, double ACentreLon) { Q_UNUSED(ACentreLat); Q_UNUSED(ACentreLon); }
void TDfCenter::StopSimulation() {}
bool TDfCenter::Simulating() const { return FSimulating; }
TDfSimulator *TDfCenter::Simulator() { return FSim.get(); }
TRxSource *TDfCenter::Source() const { return nullptr; }
QString TDfCenter::MyGuid() const { return {}; }
QString TDfCenter::MyName() const { return {}; }
void TDfCenter::Log(const QString &ALine) { Q_UNUSED(ALine); }
void TDfCenter::ScheduleNotify() {}
void TDfCenter::NotifyListeners() {}
int TDfCenter::IndexOfTask(const QString &AId) const { Q_UNUSED(AId); return -1; }
bool TDfCenter::IsOwnTask(const TDfTask &ATask) const { Q_UNUSED(ATask); return false; }
void TDfCenter::AddObservation(const TDfObservation &AObs, bool AOwn) { Q_UNUSED(AObs); Q_UNUSED(AOwn); }
void TDfCenter::DropOutboxFor(const QString &AId) { Q_UNUSED(AId); }
void TDfCenter::MeasureTick() {}
void TDfCenter::SolveTick() {}
int TDfCenter::OutboxCount() const { return 0; }
void TDfCenter::StartSolve(const QString &AId) { Q_UNUSED(AId); }
void TDfCenter::SolveDone(const QString &AId, const TDfFix &AFix) { Q_UNUSED(AId); Q_UNUSED(AFix); }
