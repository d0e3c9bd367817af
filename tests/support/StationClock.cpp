/*
 * Turns the clock alignment's callbacks into JSON events and runs the clock commands on it. The
 * callbacks must be wired before a command runs, or its boxes and questions reach no event.
 */
#include "tests/support/StationClock.h"

#include "app/StationCore.h"
#include "platform/timezones.h"

void WireClockEvents(StationCore &ACore, const TEmitClockEvent &AEmit)
{
    TClockAlign *Align = ACore.ClockAlign();
    if (!Align)
        return;
    Align->ShowInfo = [AEmit](const QString &AText) { AEmit({{"event", "info"}, {"text", AText}}); };
    Align->ShowWarning = [AEmit](const QString &AText) { AEmit({{"event", "warning"}, {"text", AText}}); };
    // Answers yes at once, so a command script never has to reply; the event only records the
    // question.
    Align->AskYesNo = [AEmit](const QString &AText) {
        AEmit({{"event", "clockAsk"}, {"text", AText}});
        return true;
    };
    Align->ShowNotice = [AEmit](const QString &ATitle, const QString &AText, bool AAlert) {
        AEmit({{"event", "notice"}, {"title", ATitle}, {"text", AText}, {"alert", AAlert}});
    };
    Align->OnCorrected = [AEmit](bool AOk) { AEmit({{"event", "clockCorrected"}, {"ok", AOk}}); };
}

bool HandleClockCommand(StationCore &ACore, const QString &AWord, const QString &ARest, const TEmitClockEvent &AEmit)
{
    TClockAlign *Align = ACore.ClockAlign();
    if (AWord == "sync-clocks" && Align) {
        Align->SyncClocks();
    } else if (AWord == "expected-zone") {
        // The whole rest of the line is the key, blanks included.
        ACore.AppliedSettings().ZoneKey = ARest;
        AEmit({{"event", "expectedZone"}, {"key", ACore.Settings().ZoneKey}});
    } else if (AWord == "check-zone" && Align) {
        Align->CheckTimeZone();
    } else if (AWord == "clock") {
        // Answered without a clock alignment too; "correcting" is then false. A double holds whole
        // numbers exactly up to 2^53, far above a millisecond stamp.
        AEmit({{"event", "clock"},
               {"utcMs", double(UtcNowMs())},
               {"zone", CurrentTimeZoneKey()},
               {"correcting", Align && Align->CorrectionRunning()}});
    } else {
        return false;
    }
    return true;
}
