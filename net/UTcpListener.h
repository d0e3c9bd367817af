#pragma once
// A listening TCP socket (IPv4, SO_REUSEADDR) with an accept thread; every accepted
// connection is handed to the handler on a thread of its own. Close stops accepting and waits
// for the connection threads, which must end by their own time-outs.

#include "net/UPeerConnection.h"

#include <QString>

#include <functional>
#include <memory>

class TTcpListener
{
public:
    using THandler = std::function<void(TPeerConnection &AConnection)>;  // on the connection's thread

    explicit TTcpListener(THandler AHandler);
    ~TTcpListener();
    TTcpListener(const TTcpListener &) = delete;
    TTcpListener &operator=(const TTcpListener &) = delete;

    // Binds AAddress (empty: every address) and APort (0: the system chooses) and starts
    // accepting; false with errno in AError. A listener already open is closed first.
    bool Listen(const QString &AAddress, int APort, int &AError);
    bool IsListening() const;
    int Port() const;  // the bound port; 0 when not listening
    void Close();

private:
    struct TState;
    std::unique_ptr<TState> FState;
    THandler FHandler;
};
