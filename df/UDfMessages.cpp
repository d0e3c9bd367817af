// The DF centre's messages between stations: "DFTASK" and "DFOBS", sealed for one recipient.

#include "df/UDfCenter.h"

void TDfCenter::AddDfWords()
{
}

void TDfCenter::PeerAppeared(const QString &AGuid)
{
    Q_UNUSED(AGuid);
}

bool TDfCenter::HandleCommand(const QString &ACmd, const QStringList &AParts, const QString &AFromGuid,
                              const QString &AFromName)
{
    Q_UNUSED(AParts);
    Q_UNUSED(AFromGuid);
    Q_UNUSED(AFromName);
    return ACmd == DfWordTask || ACmd == DfWordObs;
}

QStringList TDfCenter::DfPeerGuids() const
{
    return {};
}

bool TDfCenter::SendSealed(const QString &AGuid, const QString &ACmd, const QString &AJson)
{
    Q_UNUSED(AGuid);
    Q_UNUSED(ACmd);
    Q_UNUSED(AJson);
    return false;
}

bool TDfCenter::SendTasksTo(const QString &AGuid, const QList<TDfTask> &ATasks)
{
    bool Ok = true;
    for (const TDfTask &T : ATasks)
        Ok = SendSealed(AGuid, DfWordTask, TaskJsonText(T)) && Ok;
    return Ok;
}

QList<TDfTask> TDfCenter::OwnActiveTasks() const
{
    return {};
}

void TDfCenter::AnnounceTasks(const QStringList &APeers, bool AForce)
{
    Q_UNUSED(APeers);
    Q_UNUSED(AForce);
}

QString TDfCenter::BuildObsMessage(const TDfTask &ATask, const QList<TDfObservation> &AObs) const
{
    Q_UNUSED(ATask);
    Q_UNUSED(AObs);
    return {};
}

void TDfCenter::ShareTick()
{
}

void TDfCenter::TaskReceived(const TDfTask &ATask, const QString &AFromGuid, const QString &AFromName)
{
    Q_UNUSED(ATask);
    Q_UNUSED(AFromGuid);
    Q_UNUSED(AFromName);
}

void TDfCenter::ObservationsReceived(const TDfTask &ATask, const QList<TDfObservation> &AObs,
                                     const QString &AFromGuid, const QString &AFromName)
{
    Q_UNUSED(ATask);
    Q_UNUSED(AObs);
    Q_UNUSED(AFromGuid);
    Q_UNUSED(AFromName);
}

void TDfCenter::ReportUnopened(const QString &AFromGuid, const QString &AFromName)
{
    Q_UNUSED(AFromGuid);
    Q_UNUSED(AFromName);
}

bool TDfCenter::ParseTaskMessage(const QString &AText, TDfTask &ATask)
{
    Q_UNUSED(AText);
    Q_UNUSED(ATask);
    return false;
}

bool TDfCenter::ParseObsMessage(const QString &AText, const QString &AFromGuid, TDfTask &ATask,
                                QList<TDfObservation> &AObs)
{
    Q_UNUSED(AText);
    Q_UNUSED(AFromGuid);
    Q_UNUSED(ATask);
    Q_UNUSED(AObs);
    return false;
}
