#pragma once
// Two connected ends of a local socket pair as station connections, for the protocols that run
// over one: A writes what B reads and the other way round.

#include "net/UPeerConnection.h"

#include <sys/socket.h>

#include <memory>
#include <stdexcept>

struct TConnectionPair
{
    std::unique_ptr<TPeerConnection> A, B;
    explicit TConnectionPair(int AReadTimeoutMs = 5000)
    {
        int Fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, Fds) != 0)
            throw std::runtime_error("socketpair");
        A = std::make_unique<TPeerConnection>(Fds[0], "127.0.0.1", 1, 2);
        B = std::make_unique<TPeerConnection>(Fds[1], "127.0.0.1", 2, 1);
        A->SetReadTimeout(AReadTimeoutMs);
        B->SetReadTimeout(AReadTimeoutMs);
    }
};
