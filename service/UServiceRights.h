// Who may have the service change this machine: its clock, its time zone, and the remote-help
// agent it starts in a session. On top of the program check (only the kelvor beside the service),
// the caller's uid must be root, the user of an active local session (logind; the rule polkit
// calls allow_active) or an account of the group that "ServiceGroup" names in the service's
// settings file (QuarnModeFile(), beside "QuarnOut"); others are refused. The setting counts
// only while the file is root's and writable by nobody else, and so are the folders above it
// (a shared sticky folder such as /tmp may hold them: others cannot rename what root has there);
// the file is opened once, never through a link at it, and checked and read as that open file.
#pragma once

#include "service/UPipeThread.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Whether AUid has an active local session; tests put a stand-in in.
using TActiveSeatCheck = std::function<bool(uint AUid)>;

// APath (absolute) and every folder above it up to "/", nearest first.
QStringList PathAndFoldersAbove(const QString &APath);

// The group named in the service's settings; empty when none is, or when the file may be changed
// by others than root or cannot be checked: then AIgnored (optional) says which file and why,
// else it is cleared.
QString ServiceGroupSetting(QString *AIgnored = nullptr);

// Whether AWord is a request that changes the machine: SETTIME, SETZONE, DESKAGENT.
bool ChangesTheMachine(const QString &AWord);

// Empty when the caller of ARequest may have AWord done; else why not, a sentence for the
// caller. An empty AActiveSeat asks logind on the system bus.
// AOnIgnored (optional) is told why a ServiceGroup setting was ignored.
QString MachineChangeRefusal(const TPipeRequest &ARequest, const QString &AWord, const TActiveSeatCheck &AActiveSeat,
                             const std::function<void(const QString &AWhy)> &AOnIgnored = {});

// The uids of the active local sessions as last asked of logind, for a thread that must not
// wait: Contains answers from what is known and, when that is older than AFreshMs, has it asked
// again on a thread of its own. Nothing is asked while nobody wants to know.
class TActiveSeatUids {
public:
    explicit TActiveSeatUids(std::function<QSet<uint>()> AAsk = {}, int AFreshMs = 1000);
    ~TActiveSeatUids();
    TActiveSeatUids(const TActiveSeatUids &) = delete;
    TActiveSeatUids &operator=(const TActiveSeatUids &) = delete;

    bool Contains(uint AUid);

private:
    void Run();

    std::function<QSet<uint>()> FAsk;
    int FFreshMs;
    std::mutex FLock;
    std::condition_variable FWake;
    QSet<uint> FUids;
    qint64 FAsked = 0;  // steady clock (ms) of the last ask begun; 0: never
    bool FWanted = false;
    bool FEnding = false;
    std::thread FThread;
};
