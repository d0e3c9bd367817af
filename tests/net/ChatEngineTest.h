#pragma once
// The tests' way into TChatEngine's private parts (the engine's friend). One definition for
// every test of the net folder: add accessors here rather than declaring the class again.

#include "net/UChatCore.h"
#include "net/UChatHello.h"
#include "net/UChatRelay.h"

#include <QMap>
#include <QMutexLocker>
#include <QTimer>
#include <QUdpSocket>

class TChatEngineTest
{
public:
    static void SetBindIP(TChatEngine &AEngine, const QString &AIP) { AEngine.FBinding.SetBindIP(AIP); }
    static void OpenListeners(TChatEngine &AEngine) { AEngine.OpenListeners(); }
    static void BindRetryTick(TChatEngine &AEngine) { AEngine.BindRetryTick(); }
    static void UpdateBindState(TChatEngine &AEngine, TNetBindState AState, const QString &ADetail)
    {
        AEngine.UpdateBindState(AState, ADetail);
    }
    static void SetTcpPort(TChatEngine &AEngine, int APort) { AEngine.FBinding.SetTcpPort(APort); }
    static TTcpListener &TcpServer(TChatEngine &AEngine) { return AEngine.FBinding.Listener(); }
    static bool DiscoveryBound(TChatEngine &AEngine)
    {
        return AEngine.FUdpServer->state() == QAbstractSocket::BoundState;
    }
    static bool BindRetryActive(TChatEngine &AEngine) { return AEngine.FBindRetryTimer->isActive(); }
    // Whether the timers that Start enables all run.
    static bool StartTimersActive(TChatEngine &AEngine)
    {
        return AEngine.FBroadcastTimer->isActive() && AEngine.FCleanupTimer->isActive() &&
               AEngine.FPingTimer->isActive() && AEngine.FRelay->TimerActive();
    }
    static bool AnyTimerActive(TChatEngine &AEngine)
    {
        for (const QTimer *Timer : {AEngine.FBroadcastTimer, AEngine.FCleanupTimer, AEngine.FPingTimer,
                                    AEngine.FBindRetryTimer})
            if (Timer->isActive())
                return true;
        return AEngine.FRelay->TimerActive() || AEngine.FSweep->TimerActive();
    }

    static void DoStatus(TChatEngine &AEngine, const QString &AText) { AEngine.DoStatus(AText); }
    static void DoPeerListChanged(TChatEngine &AEngine) { AEngine.DoPeerListChanged(); }
    static void ReportDuplicateIdentity(TChatEngine &AEngine, const QString &AtAddress)
    {
        AEngine.ReportDuplicateIdentity(AtAddress);
    }
    static void PutPeer(TChatEngine &AEngine, const TPeerInfo &APeer)
    {
        AEngine.FPeerTable.Put(APeer);
    }
    static void RemovePeer(TChatEngine &AEngine, const QString &AGuid)
    {
        AEngine.FPeerTable.Remove(AGuid);
    }

    // Discovery and network keys.
    static TDateTime Now(TChatEngine &AEngine) { return AEngine.NowDateTime(); }
    static void PingTick(TChatEngine &AEngine) { AEngine.PingTick(); }
    static void CleanupTick(TChatEngine &AEngine) { AEngine.CleanupTick(); }
    static QByteArray AnnounceCopy(TChatEngine &AEngine, const QString &AGuid)
    {
        return AEngine.FPeerTable.AnnouncementOf(AGuid);
    }
    // Moves the first refusal of an address AMs milliseconds into the past.
    static void AgeNetFailure(TChatEngine &AEngine, const QString &AIP, qint64 AMs)
    {
        QMutexLocker Guard(&AEngine.FLock);
        if (AEngine.FNetFailAt.contains(AIP))
            AEngine.FNetFailAt[AIP] -= AMs / 86400000.0;
    }
    static void SetLastSeen(TChatEngine &AEngine, const QString &AGuid, TDateTime AWhen)
    {
        AEngine.FPeerTable.Update(AGuid, [AWhen](TPeerInfo &APeer) {
            APeer.LastSeen = AWhen;
            return true;
        });
    }

    // The discovery fallback and the backup entrance, which the engine owns.
    static THelloFallback &Hello(TChatEngine &AEngine) { return *AEngine.FHello; }

    // Send queue.
    static QStringList SendWorkerKeys(TChatEngine &AEngine) { return AEngine.FSendQueue->Destinations(); }
    // What the engine hands its send workers, for a worker the test makes itself.
    static TSendWorkerEnv SendWorkerEnv(TChatEngine &AEngine) { return AEngine.SendWorkerEnv(); }

    // The server's command table: each word with the fewest fields it needs.
    static QMap<QString, int> CommandMinFields()
    {
        QMap<QString, int> Rows;
        for (const TChatEngine::TCommandRow &Row : TChatEngine::CommandTable())
            Rows.insert(Row.Word, Row.MinFields);
        return Rows;
    }
};
