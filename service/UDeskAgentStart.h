// Starting the desktop agent for a caller of the service: kelvor-service itself with "/agent",
// as the caller's uid, in a session of its own, with an environment built from nothing. The
// agent counts as present only while it is a live child started here for that uid (held by a
// pidfd); it tells it listens by one byte on a pipe made here (descriptor 3 in the agent).
#pragma once

#include "service/UPipeThread.h"

#include <QString>

#include <functional>
#include <map>
#include <mutex>

#include <sys/types.h>

constexpr int AgentReadyFd = 3;
constexpr int AgentReadyWaitMs = 5000;

// In the agent, once its socket listens: one byte on the readiness pipe, when descriptor 3 is
// one; then it is closed. Does nothing in an agent started by hand.
void SignalAgentReady();

// The agent's socket for a caller: "KelvorDesk-<uid>" in the caller's XDG_RUNTIME_DIR; empty
// when the caller has none.
QString CallerAgentSocket(const TPipeRequest &ARequest);

class TDeskAgentStarter {
public:
    using TLogger = std::function<void(const QString &)>;
    explicit TDeskAgentStarter(TLogger ALog) : FLog(std::move(ALog)) {}
    ~TDeskAgentStarter();  // lets the agents run on
    TDeskAgentStarter(const TDeskAgentStarter &) = delete;
    TDeskAgentStarter &operator=(const TDeskAgentStarter &) = delete;

    // The answer to DESKAGENT: "OK\t" + the agent's socket, starting the agent first when this
    // service holds no live one for the caller's uid.
    QString Answer(const TPipeRequest &ARequest);

private:
    struct TChild {
        pid_t Pid = 0;
        int Pidfd = -1;
        QString Socket;
    };
    bool Live(uid_t AUid);  // reaps the children that ended

    TLogger FLog;
    std::mutex FLock;  // one start at a time
    std::map<uid_t, TChild> FChildren;
};
