#pragma once
// Clock and time-zone alignment to the admin station: the admin's order to every station, an
// operator's time check against the admin, the order's handling on a receiving station (its
// zone, then a clock correction through the Kelvor service or an elevated copy), and the
// time-zone check. StationCore owns it and chains it into its TIMESYNC forwarding, so the main
// window and the test station share it; what it needs of the application (settings, the
// elevated copy, boxes) comes through the hooks below. Main thread only, but for the
// workers of the clock correction and of the zone change.

#include "net/UChatTypes.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class TChatEngine;
class TConversationCore;

// The tolerance of a correction in ms: with the service, the larger of 20 and half the
// latency (20 while the latency is unknown); without it, 1000.
int ClockTolerance(const TPeerInfo &APeer, bool AViaService);
// A clock is corrected only when its offset is strictly greater than the tolerance.
bool ClockOutsideTolerance(const TPeerInfo &APeer, bool AViaService);

class TClockAlign : public QObject
{
    Q_OBJECT

public:
    TClockAlign(TChatEngine *AEngine, TConversationCore *AConversations, QObject *AParent = nullptr);
    ~TClockAlign() override;  // waits for a correction in flight; its report is dropped

    // ---- Hooks the owner sets
    TStatusEvent OnLog;
    std::function<QString()> ZoneKey;                 // the expected zone's key
    std::function<bool()> ZoneCheck;                  // whether the time-zone check runs
    std::function<void(const QString &)> StoreZoneKey;  // keeps and saves a new expected key
    // Starts the elevated /settime: copy (worker thread); null: no elevation here.
    std::function<bool(qint64 AMs, bool &ADeclined)> RunElevatedSetTime;
    std::function<void(const QString &)> ShowInfo;
    std::function<void(const QString &)> ShowWarning;
    std::function<bool(const QString &)> AskYesNo;  // null: no
    std::function<void(const QString &ATitle, const QString &AText, bool AAlert)> ShowNotice;
    // A correction ended and was reported (tests, the Time Sync window).
    std::function<void(bool AOk)> OnCorrected;

    // ---- Operations
    void SyncClocks();
    void EngineTimeSync(const QString &AFromGuid, const QString &AFromName, const QString &AZoneKey);
    // Brings this machine to zone AKey (nothing for an empty key) and then runs AThen on the
    // main thread, whatever came of it; changes run one after the other.
    void ApplyTimeZone(const QString &AKey, const QString &AOrderedBy, std::function<void()> AThen = nullptr);
    void MaybeSyncClockToAdmin();
    bool AdminReferenceAvailable(QString &AWhy) const;
    void CheckTimeZone();
    bool CorrectionRunning() const { return FCorrecting.load(); }

private:
    struct TOutcome;
    struct TZoneStep;
    void OrderTimeSync(const QString &AKey);
    void StartNextZoneStep();
    void FinishZoneStep();
    bool IsConfirmedAdminPeer(const TPeerInfo &APeer) const;
    bool ClockReference(const QString &APreferGuid, TPeerInfo &APeer) const;
    void Log(const QString &AText);
    void Report(const TOutcome &AOutcome);

    TChatEngine *FEngine;
    TConversationCore *FConversations;
    bool FClockSyncAttempted = false;
    QString FLastOrderGuid;
    std::atomic<bool> FCorrecting{false};
    std::atomic<bool> FClosing{false};
    class QThread *FWorker = nullptr;
    QList<std::shared_ptr<TZoneStep>> FZoneSteps;  // the first one is under way
};
