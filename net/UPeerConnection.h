#pragma once
// One TCP connection to or from another station, used with blocking reads and writes and poll
// time-outs on the thread that owns it. Every protocol that talks to a station over TCP goes
// through this class: the command server and its extra-command handlers, the send workers,
// ConnectToPeer callers and the streams of later subsystems.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

// A failed read or write: time-out, closed connection, over-long line, cancel.
class EConnectionError : public std::runtime_error
{
public:
    explicit EConnectionError(const QString &AWhat) : std::runtime_error(AWhat.toStdString()) {}
};

class TPeerConnection
{
public:
    static constexpr int DefaultLineLimit = 16384;

    // Takes ownership of the connected socket AFd.
    TPeerConnection(int AFd, const QString &APeerIP, int APeerPort, int ALocalPort);
    ~TPeerConnection();
    TPeerConnection(const TPeerConnection &) = delete;
    TPeerConnection &operator=(const TPeerConnection &) = delete;

    // Connects to AIP:APort within ATimeoutMs, from ABindIP when given. Null with the reason.
    static std::unique_ptr<TPeerConnection> Connect(const QString &AIP, int APort, int ATimeoutMs,
                                                    const QString &ABindIP, QString &AWhy);

    int Fd() const { return FFd; }
    QString PeerIP() const { return FPeerIP; }
    int PeerPort() const { return FPeerPort; }
    int LocalPort() const { return FLocalPort; }
    void Close();

    void SetReadTimeout(int AMs) { FReadTimeoutMs = AMs; }
    int ReadTimeout() const { return FReadTimeoutMs; }

    // One line ended by LF (a CR before it dropped), read as UTF-8. The whole line must arrive
    // within the read time-out; an empty result means time-out or closed connection before any
    // byte. A line longer than ALimit bytes raises EConnectionError.
    QString ReadLine(int ALimit = DefaultLineLimit);
    // Exactly ACount bytes within the read time-out per piece; raises EConnectionError.
    QByteArray ReadExactly(qint64 ACount);
    quint32 ReadUInt32BE();

    // Writes through the send-rate cap; raise EConnectionError on failure.
    void WriteLine(const QString &AText);  // UTF-8 + CR LF
    void Write(const QByteArray &AData, const std::function<bool()> &ACancelled = nullptr,
               const std::function<void(qint64)> &AProgress = nullptr);
    // Uncapped writes (the speed test measures the link itself).
    void WriteLineUncapped(const QString &AText);
    void WriteUncapped(const QByteArray &AData);

private:
    void WriteAll(const char *AData, qint64 ALength);
    int FFd;
    QString FPeerIP;
    int FPeerPort;
    int FLocalPort;
    int FReadTimeoutMs = 15000;
    QByteArray FPending;  // bytes read past the last line
};
