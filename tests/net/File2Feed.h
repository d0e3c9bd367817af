#pragma once
// Feeding one FILE2 stream to a file reception in this process: the header as the command server
// hands it on, and the bytes after it written by a thread into one end of a socket pair whose
// other end is the reception's connection. Used by the file-reception tests and the FILE2 fuzz
// target.

#include "net/UChatFiles.h"
#include "net/UPeerConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

// False when no socket pair can be made.
inline bool FeedFile2(TFileReception &AFiles, const QString &AHeader, const QByteArray &ABody,
                      const QString &AFromName = QStringLiteral("Sender"))
{
    int Fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Fds) != 0)
        return false;
    std::thread Writer([&ABody, Fd = Fds[1]] {
        // The reception may close its end early (a refusal): what is left does not matter.
        for (qsizetype Done = 0; Done < ABody.size();) {
            const ssize_t Sent = send(Fd, ABody.constData() + Done, size_t(ABody.size() - Done), MSG_NOSIGNAL);
            if (Sent <= 0)
                break;
            Done += Sent;
        }
        shutdown(Fd, SHUT_WR);
    });
    {
        TPeerConnection Connection(Fds[0], QStringLiteral("127.0.0.1"), 0, 0);
        AFiles.ReceiveChunked(Connection, AHeader.split(QLatin1Char('\t')), AFromName);
    }  // closed here, so a writer still blocked on a full pair gets its error
    Writer.join();
    ::close(Fds[1]);
    return true;
}
