#pragma once
// Kelvor's client of the desktop agent (the service's helper that runs as the session's user and
// grabs, encodes and injects for a served session), the agent's replies as the client reads
// them, and the clipboard text that served sessions read and write.

#include "media/URemoteDesk.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class TLocalSocket;

// Kelvor's end of the desktop agent's socket: one request, one reply, never more than one
// outstanding. Only an agent of this account whose program file is the kelvor-service beside
// this program is spoken to. Every exchange is bounded in time and size; any failure closes the
// connection, so Connected() is false afterwards. Belongs to one thread.
class TDeskAgentClient {
public:
    static constexpr int KConnectWaits = 3;
    static constexpr int KConnectWaitMs = 3000;
    static constexpr qint64 KMaxReply = 256 * 1024 * 1024;
    static constexpr int KExchangeMs = 10000;
    static constexpr qint32 KMaxSide = 16384;  // widest and highest picture taken

    TDeskAgentClient();
    ~TDeskAgentClient();
    TDeskAgentClient(const TDeskAgentClient &) = delete;
    TDeskAgentClient &operator=(const TDeskAgentClient &) = delete;

    // The program the agent must run; "kelvor-service" beside this program by default.
    void SetServerProgram(const QString &AProgramFile);
    void SetExchangeMs(int AMs) { FExchangeMs = AMs; }

    // Connects to the agent's socket (the path the service named) and checks who serves it.
    bool Connect(const QString &APipeName);
    bool Connected() const;
    void Close();

    QList<TDeskRect> Monitors();
    bool Capture(qint32 AMonitor, bool &ASecure, qint32 &AW, qint32 &AH, QByteArray &ABgra);
    bool Video(qint32 AMonitor, qint32 AFps, qint32 AKbps, bool AKey, bool AGrey, bool &ASecure,
               qint32 &AW, qint32 &AH, QByteArray &AData);
    bool Inject(qint32 AMonitor, const QList<TRemoteInput> &AInputs);
    bool SecureAttention();

    // One framed exchange; public for tests of the framing.
    bool Transact(const QByteArray &ARequest, QByteArray &AReply);

private:
    std::unique_ptr<TLocalSocket> FPipe;
    QString FServerProgram;
    int FExchangeMs = KExchangeMs;
};

// Reply bodies as the client reads them; false (or empty) when a reply is short or names sizes
// out of range. Picture sizes are computed in 64 bits after width and height are checked.
QList<TDeskRect> ParseAgentMonitors(const QByteArray &AReply);
bool ParseAgentPicture(const QByteArray &AReply, bool &ASecure, qint32 &AW, qint32 &AH,
                       QByteArray &ABgra);
bool ParseAgentVideo(const QByteArray &AReply, bool &ASecure, qint32 &AW, qint32 &AH,
                     QByteArray &AData);

// The clipboard's text, on the GUI thread (callers on other threads wait a bounded time for it);
// false without a GUI application, without text, or when the GUI thread does not answer.
bool GetClipboardText(QString &AText);
bool SetClipboardText(const QString &AText);


