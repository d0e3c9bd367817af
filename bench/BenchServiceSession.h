// A kelvor-service copy of the benches that answers an active session: its sessions come from a
// stand-in logind. Run as root.
#pragma once

#include "bench/BenchServiceCopy.h"
#include "tests/support/SessionsLogind.h"

#include <sys/types.h>

// Starts ACopy with a settings folder of its own and no runtime folder, its sessions answered by
// ALogind, a stand-in logind in which ASessionUser holds seat0's active session. False (AWhy
// says why) when the stand-in could not start.
inline bool StartWithActiveSession(TBenchServiceCopy &ACopy, TSessionsLogind &ALogind, uid_t ASessionUser, QString &AWhy)
{
    ACopy.Env().remove("XDG_RUNTIME_DIR");
    QDir().mkpath(ACopy.Dir("xdg"));
    ACopy.Env().insert("XDG_CONFIG_DIRS", ACopy.Dir("xdg"));
    const QString Bus = ALogind.Start(AWhy);
    if (Bus.isEmpty())
        return false;
    ALogind.SetSessions({{"c1", ASessionUser, "someone", "seat0", true}});
    ACopy.Env().insert("DBUS_SYSTEM_BUS_ADDRESS", Bus);
    ACopy.Start(QProcess::ForwardedChannels);
    return true;
}
