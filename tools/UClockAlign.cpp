/*
 * Keeps a station's clock and time zone in step with an admin station. On the admin, SyncClocks
 * brings its own zone in order and then sends the order to every peer; elsewhere it measures
 * against the admin and offers a correction. A received order enters at EngineTimeSync, passes
 * through the queue of zone steps, and only then reaches MaybeSyncClockToAdmin. Slow work runs on
 * workers that touch only a shared step or outcome object, while decisions, logging and hooks stay
 * on the main thread. FCorrecting spans an order from its acceptance to the end of its correction,
 * so that no stale offset is applied twice.
 */
#include "tools/UClockAlign.h"

#include "service/UKelvorSvcApi.h"
#include "chat/UConversationCore.h"
#include "net/UChatCore.h"
#include "platform/timezones.h"
#include "platform/workerthread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <cstdlib>

// One correction's data, shared by the main thread and the worker. The main thread fills the
// offset, name and ViaService before the worker starts; the worker writes the result fields and
// then queues the report, so the two sides never write at the same time and need no lock.
struct TClockAlign::TOutcome
{
    QString RefName;
    qint64 OffsetMs = 0;
    bool ViaService = false;
    bool Ok = false;
    bool ByService = false;
    bool WasDeclined = false;
    QString Why;
};

// With the service, a latency of 90 ms gives 45 and one of 30 ms gives 20, because half of it
// falls below the floor.
int ClockTolerance(const TPeerInfo &APeer, bool AViaService)
{
    if (!AViaService)
        return 1000;
    return APeer.LatencyMs <= 0 ? 20 : qMax(20, APeer.LatencyMs / 2);
}

// The sign of the offset does not matter: without the service, 1000 and -1000 ms are left alone,
// while 1001 and -1001 ms are corrected.
bool ClockOutsideTolerance(const TPeerInfo &APeer, bool AViaService)
{
    return std::llabs(APeer.ClockOffsetMs) > ClockTolerance(APeer, AViaService);
}

TClockAlign::TClockAlign(TChatEngine *AEngine, TConversationCore *AConversations, QObject *AParent)
    : QObject(AParent), FEngine(AEngine), FConversations(AConversations)
{
}

TClockAlign::~TClockAlign()
{
    // Set before the wait, so that nothing run from here on starts another zone step or reports a
    // result. The worker only queues its report and does not wait for the main thread to handle
    // it.
    FClosing = true;
    if (FWorker) {
        FWorker->wait();
        delete FWorker;
    }
}

void TClockAlign::Log(const QString &AText)
{
    if (OnLog)
        OnLog(AText);
}

// Only a station the operator confirmed as admin orders or serves as the reference; an
// "_admin" name alone, or an office station's bound role, is not enough.
bool TClockAlign::IsConfirmedAdminPeer(const TPeerInfo &APeer) const
{
    // Without a conversation core nobody counts as confirmed, so orders are refused and no
    // reference is found.
    return IsAdminName(APeer.Name) && FConversations && FConversations->IsConfirmedAdmin(APeer);
}

// The ordering admin when it has a clock reading, else the first confirmed admin with one.
bool TClockAlign::ClockReference(const QString &APreferGuid, TPeerInfo &APeer) const
{
    QList<TPeerInfo> Peers;
    FEngine->GetPeers(Peers);
    // Points into the local Peers list, so the peer is copied out before returning. APeer stays
    // untouched when the result is false.
    const TPeerInfo *First = nullptr;
    for (const TPeerInfo &P : Peers) {
        if (!P.IsAdmin || !P.HasClockOffset || !IsConfirmedAdminPeer(P))
            continue;
        if (!APreferGuid.isEmpty() && P.Guid == APreferGuid) {
            APeer = P;
            return true;
        }
        if (!First)
            First = &P;
    }
    if (First)
        APeer = *First;
    return First != nullptr;
}

// True also when this station bears the admin name itself, since it is then the reference. AWhy is
// empty on success and holds the reason otherwise.
bool TClockAlign::AdminReferenceAvailable(QString &AWhy) const
{
    AWhy.clear();
    TPeerInfo Admin;
    if (IsAdminName(FEngine->MyName()) || (FConversations && FConversations->FindOtherAdmin(Admin)))
        return true;
    AWhy = QStringLiteral("no admin station on the network");
    return false;
}

void TClockAlign::SyncClocks()
{
    // Without the hook the key is empty: ApplyTimeZone then changes no zone but still runs the
    // follow-up, so the order goes out all the same.
    const QString Key = ZoneKey ? ZoneKey() : QString();
    if (IsAdminName(FEngine->MyName())) {
        // The admin station is brought to the zone first, then the order goes out.
        ApplyTimeZone(Key, QString(), [this, Key] { OrderTimeSync(Key); });
        return;
    }
    QString Why;
    TPeerInfo Admin;
    // The availability check keeps the admin it finds to itself, so FindOtherAdmin is called here
    // again to fill Admin, whose offset and name are used below.
    if (!AdminReferenceAvailable(Why) || !FConversations || !FConversations->FindOtherAdmin(Admin)) {
        if (ShowWarning)
            ShowWarning(QStringLiteral(
                "A time check is not available right now.\r\n\r\nNo station on the network holds the admin role, "
                "and the admin station is the reference a time check measures against.\r\n\r\nWait for an admin "
                "station to come on the net, or have one renamed to end in _admin."));
        return;
    }
    if (!Admin.HasClockOffset) {
        if (ShowInfo)
            ShowInfo("No clock reading from " + Admin.Name + " yet.\r\n\r\nThe difference between two stations is "
                     "measured by the regular ping between them. Try again in a few seconds.");
        return;
    }
    Log(QString("Time check: this machine is %1 ms away from %2.").arg(Admin.ClockOffsetMs).arg(Admin.Name));
    const bool ViaService = SvcIsRunning();
    const int Tolerance = ClockTolerance(Admin, ViaService);
    if (ClockOutsideTolerance(Admin, ViaService)) {
        const QString Ask = QString("This clock is %1 ms away from %2.\r\n\r\nCorrect the system clock now?%3")
                                .arg(Admin.ClockOffsetMs)
                                .arg(Admin.Name)
                                .arg(ViaService ? QString() : QStringLiteral(" The system will ask for administrator rights."));
        if (AskYesNo && AskYesNo(Ask)) {
            // Both fields would otherwise stand in the way: a set attempt flag makes
            // MaybeSyncClockToAdmin return at once, and an old order's guid would steer the choice
            // of reference.
            FClockSyncAttempted = false;
            FLastOrderGuid.clear();
            MaybeSyncClockToAdmin();
        } else {
            Log(QStringLiteral("Time check: correction declined by the operator."));
        }
        return;
    }
    if (ShowInfo)
        ShowInfo(QString("This clock is in step with %1.\r\n\r\nDifference: %2 ms, inside the %3 ms tolerance. Nothing to correct.")
                     .arg(Admin.Name)
                     .arg(Admin.ClockOffsetMs)
                     .arg(Tolerance));
}

// Reached only as the follow-up of the admin's own zone step, so the zone change has been tried
// before others are told to match.
void TClockAlign::OrderTimeSync(const QString &AKey)
{
    QList<TPeerInfo> Peers;
    FEngine->GetPeers(Peers);
    QStringList Guids;
    for (const TPeerInfo &P : Peers)
        Guids << P.Guid;
    if (Guids.isEmpty()) {
        if (ShowInfo)
            ShowInfo(QStringLiteral("No other stations are on the net, so there is no clock to synchronise."));
        return;
    }
    FEngine->SendTimeSync(Guids, AKey);
    const QString Zone = TimeZoneDisplayName(AKey);
    Log(QString("Time sync ordered: %1 station(s) asked to match this clock and to run %2.").arg(Guids.size()).arg(Zone));
    // The 1000 ms in this text is what ClockTolerance returns without the service; change both
    // together.
    if (ShowInfo)
        ShowInfo(QString("%1 station(s) have been asked to match this clock and to run %2.\r\n\r\n"
                         "Where the Kelvor Service runs, a station sets its clock and time zone at once, "
                         "without asking anyone. A station without it asks its operator for administrator "
                         "rights, and only when it is more than %3 ms out.\r\n\r\n"
                         "To hear the result, switch on the acoustic check in this window on a few stations.")
                     .arg(Guids.size())
                     .arg(Zone)
                     .arg(1000));
}

void TClockAlign::EngineTimeSync(const QString &AFromGuid, const QString &AFromName, const QString &AZoneKey)
{
    QList<TPeerInfo> Peers;
    FEngine->GetPeers(Peers);
    // The sender is looked up by guid in the engine's own peer list and must be a confirmed admin
    // there. The name that came with the order serves the log and the boxes' wording, not the
    // decision.
    bool FromAdmin = false;
    for (const TPeerInfo &P : Peers)
        if (P.Guid == AFromGuid && P.IsAdmin && IsConfirmedAdminPeer(P))
            FromAdmin = true;
    if (!FromAdmin) {
        Log("Time sync request from " + AFromName + " ignored: that station does not hold the admin role here.");
        return;
    }
    if (IsAdminName(FEngine->MyName())) {
        Log("Time sync request from " + AFromName + " ignored: this station is the admin.");
        return;
    }
    // One correction at a time: a second order would shift by an offset measured before the
    // first shift.
    if (FCorrecting) {
        Log("Time sync request from " + AFromName + " not acted on: a clock correction is still running.");
        return;
    }
    Log("Time sync requested by " + AFromName + " - checking this clock" +
        (AZoneKey.isEmpty() ? QString() : QStringLiteral(" and time zone")) + ".");
    // From here until the clock is corrected (or found in step) a second order is not acted on.
    FCorrecting = true;
    // The follow-up clears FCorrecting first, because MaybeSyncClockToAdmin refuses to start while
    // it is set; that call sets it again if a correction begins. Both happen in one go on the main
    // thread, so no other order gets in between. Clearing the attempt flag lets each accepted
    // order correct anew.
    ApplyTimeZone(AZoneKey, AFromName, [this, AFromGuid] {
        FCorrecting = false;
        FClockSyncAttempted = false;
        FLastOrderGuid = AFromGuid;
        MaybeSyncClockToAdmin();
    });
}

// One zone change: the expected zone is kept at once; reading the zone, the display names (the
// zone table) and the service's change run on a worker, so the main thread goes on answering
// pings meanwhile - an admin's pings answered late would skew every clock its order corrects.
struct TClockAlign::TZoneStep
{
    QString Key;
    QString Suffix;  // " (ordered by ...)" or empty
    std::function<void()> Then;
    bool Stored = false;  // the key became the expected zone
    bool Same = true;     // this machine already runs it (or there is nothing to apply)
    bool Ok = false;
    QString KeyName, CurrentName, Why;
};

// Appends the change to a queue. A length of one after appending means nothing was under way, so
// it starts here; otherwise FinishZoneStep starts it when its turn comes. A follow-up that calls
// this method again also just queues, as its own step is still in the list.
void TClockAlign::ApplyTimeZone(const QString &AKey, const QString &AOrderedBy, std::function<void()> AThen)
{
    auto Step = std::make_shared<TZoneStep>();
    Step->Key = AKey;
    Step->Suffix = AOrderedBy.isEmpty() ? QString() : " (ordered by " + AOrderedBy + ")";
    Step->Then = std::move(AThen);
    FZoneSteps.append(Step);
    if (FZoneSteps.size() == 1)
        StartNextZoneStep();
}

void TClockAlign::StartNextZoneStep()
{
    if (FZoneSteps.isEmpty() || FClosing)
        return;
    const std::shared_ptr<TZoneStep> Step = FZoneSteps.first();
    // A blank key needs no worker: the step finishes at once, and its follow-up may run before
    // ApplyTimeZone has returned.
    if (Step->Key.trimmed().isEmpty()) {
        FinishZoneStep();
        return;
    }
    const QString Expected = ZoneKey ? ZoneKey() : QString();
    // Saved only when it differs from the expected key, ignoring case, so that repeating the same
    // order neither writes the settings again nor logs a new expected zone.
    if (Expected.compare(Step->Key, Qt::CaseInsensitive) != 0) {
        if (StoreZoneKey)
            StoreZoneKey(Step->Key);
        Step->Stored = true;
    }
    // The work part uses the step alone, kept alive by its own shared pointer, and no member of
    // this object. FinishZoneStep reads the results afterwards.
    RunOnWorker(
        this,
        [Step] {
            Step->KeyName = TimeZoneDisplayName(Step->Key);
            const QString Current = CurrentTimeZoneKey();
            Step->Same = Current.compare(Step->Key, Qt::CaseInsensitive) == 0;
            // The service is asked only when the zone really differs. If that fails, there is no
            // elevated fallback as there is for the clock; Why goes into the log and the operator
            // has to act.
            if (!Step->Same) {
                Step->CurrentName = TimeZoneDisplayName(Current);
                Step->Ok = SvcSetZone(Step->Key, Step->Why);
            }
        },
        [this] { FinishZoneStep(); });
}

void TClockAlign::FinishZoneStep()
{
    // The step stays first in the list until what follows it has run, so a change asked for
    // meanwhile waits its turn.
    const std::shared_ptr<TZoneStep> Step = FZoneSteps.first();
    // While closing, neither the log nor the follow-up runs, but the step is still taken off the
    // list.
    if (!FClosing && !QCoreApplication::closingDown()) {
        if (Step->Stored)
            Log("Time zone: the stations run " + Step->KeyName + Step->Suffix +
                " - now also the expected zone in Settings > Timezone.");
        // Same starts as true, so a step with a blank key, which never reached the worker, logs
        // neither success nor failure.
        if (!Step->Same && Step->Ok)
            Log(QString("TIME ZONE CHANGED: this computer now runs %1 instead of %2%3.")
                    .arg(Step->KeyName, Step->CurrentName, Step->Suffix));
        else if (!Step->Same)
            Log(QString("TIME ZONE NOT CHANGED: this computer runs %1 and the stations run %2%3, but %4. "
                        "Set the time zone in the system's settings (Date & Time).")
                    .arg(Step->CurrentName, Step->KeyName, Step->Suffix, Step->Why));
        // Runs whether or not the zone could be changed: a failed zone change must not keep the
        // clock from being corrected or the order from being sent.
        if (Step->Then)
            Step->Then();
    }
    FZoneSteps.removeFirst();
    StartNextZoneStep();
}

// Makes at most one attempt until SyncClocks or an accepted order clears the attempt flag. It does
// nothing on the admin station, which is the reference.
void TClockAlign::MaybeSyncClockToAdmin()
{
    if (FClockSyncAttempted || FCorrecting || IsAdminName(FEngine->MyName()))
        return;
    TPeerInfo Ref;
    // Leaves before the attempt flag is set, so a call made before the first clock reading does
    // not use up the attempt.
    if (!ClockReference(FLastOrderGuid, Ref))
        return;
    auto Outcome = std::make_shared<TOutcome>();
    // Asked once and kept, so that the tolerance, the log text and the worker's route all rest on
    // the same answer.
    Outcome->ViaService = SvcIsRunning();
    const int Tolerance = ClockTolerance(Ref, Outcome->ViaService);
    FClockSyncAttempted = true;
    if (!ClockOutsideTolerance(Ref, Outcome->ViaService)) {
        Log(QString("Clock sync: already within %1 ms of %2 (%3 ms) - no change needed.")
                .arg(Tolerance)
                .arg(Ref.Name)
                .arg(Ref.ClockOffsetMs));
        return;
    }
    // Copied before ForgetClockOffsets below, so the worker shifts by exactly the offset that was
    // judged and logged.
    Outcome->OffsetMs = Ref.ClockOffsetMs;
    Outcome->RefName = Ref.Name;
    if (Outcome->ViaService) {
        Log(QString("Clock sync: this machine is %1 ms off %2 - the Kelvor Service corrects it.")
                .arg(Outcome->OffsetMs)
                .arg(Ref.Name));
    } else {
        Log(QString("Clock sync: this machine is %1 ms off %2 - the Kelvor Service is not running, so the system "
                    "asks for the rights to correct it.")
                .arg(Outcome->OffsetMs)
                .arg(Ref.Name));
        Log(QStringLiteral("Clock sync: if no prompt appears, look for the authentication window behind the others - "
                           "the system asks for an administrator's password before it changes the clock."));
    }
    // Decided: the readings are stale from here on, and no second correction starts until
    // this one is reported.
    FCorrecting = true;
    FEngine->ForgetClockOffsets();
    // An earlier worker has already queued its report, or FCorrecting would still be set, so this
    // wait is short. The thread object must have ended before it is deleted.
    if (FWorker) {
        FWorker->wait();
        delete FWorker;
    }
    // A copy of the hook, so the worker does not reach into this object.
    const auto Elevated = RunElevatedSetTime;
    QPointer<TClockAlign> Self(this);
    FWorker = QThread::create([Outcome, Elevated, Self] {
        // When the service fails, the elevated way is tried next. Without an elevation hook Ok
        // stays false and WasDeclined stays false, which Report logs as a failure rather than a
        // refusal.
        if (Outcome->ViaService) {
            Outcome->Ok = SvcSetTime(Outcome->OffsetMs, Outcome->Why);
            Outcome->ByService = Outcome->Ok;
        }
        if (!Outcome->ByService)
            Outcome->Ok = Elevated && Elevated(Outcome->OffsetMs, Outcome->WasDeclined);
        // Queued to the application object and not to this one; Self is tested on the main thread,
        // where this object is destroyed, so a late report finds a null pointer and is dropped.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [Outcome, Self] {
                if (Self)
                    Self->Report(*Outcome);
            },
            Qt::QueuedConnection);
    });
    FWorker->start();
}

void TClockAlign::Report(const TOutcome &AOutcome)
{
    // Cleared ahead of any return, so the next correction can start whatever came of this one.
    FCorrecting = false;
    if (FClosing || QCoreApplication::closingDown())
        return;
    if (AOutcome.ViaService && !AOutcome.ByService)
        Log("Clock sync: the Kelvor Service did not set the clock (" + AOutcome.Why + ") - the system was asked instead.");
    if (AOutcome.Ok) {
        Log(QString("CLOCK CHANGED: system time adjusted by %1 ms to match %2%3.")
                .arg(AOutcome.OffsetMs)
                .arg(AOutcome.RefName)
                .arg(AOutcome.ByService ? QStringLiteral(" (by the Kelvor Service)") : QString()));
        // Readings that arrived while the correction ran were measured against the old clock and
        // would suggest the same shift again, so they are dropped a second time.
        FEngine->ForgetClockOffsets();
    } else if (AOutcome.WasDeclined) {
        Log(QStringLiteral("Clock sync: elevation declined - system time left unchanged."));
    } else {
        Log(QStringLiteral("Clock sync FAILED: could not set the system time. It needs an account that may change "
                           "the system clock."));
    }
    // A declined elevation reports false just like a failure. A clock found within tolerance never
    // gets here, so the hook does not fire for it.
    if (OnCorrected)
        OnCorrected(AOutcome.Ok);
}

void TClockAlign::CheckTimeZone()
{
    // A missing hook means the check runs; only a hook that answers false switches it off.
    if (ZoneCheck && !ZoneCheck()) {
        Log(QStringLiteral("Clock: the time zone check is switched off (Settings > Timezone)."));
        return;
    }
    QString Name;
    bool Ok = false;
    // The bias serves only to show the current UTC offset in the texts. Whether the zone is right
    // is decided by SameTimeZone on the keys, so two zones that share an offset today are not
    // taken as equal for that reason.
    const int Bias = CurrentUtcBias(Name, Ok);
    const QString Current = CurrentTimeZoneKey();
    if (!Ok || Current.isEmpty()) {
        Log(QStringLiteral("TIME ZONE WARNING: could not read this machine's time zone."));
        return;
    }
    const QString Expected = ZoneKey ? ZoneKey() : QString();
    const QString CurrentName = TimeZoneDisplayName(Current);
    if (SameTimeZone(Current, Expected)) {
        Log(QString("Clock: this machine runs %1, now %2 - the expected time zone.").arg(CurrentName, FormatUtcOffset(Bias)));
        return;
    }
    const QString ExpectedName = TimeZoneDisplayName(Expected);
    Log(QString("TIME ZONE WARNING: this machine is NOT on the expected time zone %1 - it runs %2, now %3. Set the "
                "system's time zone to match, or change the expected zone in Settings > Timezone.")
            .arg(ExpectedName, CurrentName, FormatUtcOffset(Bias)));
    if (ShowNotice)
        ShowNotice(QStringLiteral("Wrong time zone"),
                   QString("This computer runs %1, but Kelvor expects %2.").arg(CurrentName, ExpectedName),
                   true);
}
