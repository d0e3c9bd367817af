#pragma once
// One TCP connection to or from another station, used with blocking reads and writes and poll
// time-outs on the thread that owns it. Every protocol that talks to a station over TCP goes
// through this class: the command server and its extra-command handlers, the send workers,
// ConnectToPeer callers and the streams of later subsystems.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

// What made a read or write fail, for callers that act on the cause; the text is for people.
enum TConnectionErrorKind : int {
    cekClosed,       // the other side closed the connection (or it was closed here)
    cekTimedOut,     // nothing moved within the read or write time-out
    cekLineTooLong,  // a line passed its byte limit
    cekSystem,       // the socket call failed; the text names the system error
    cekCancelled,    // the caller's cancel flag stopped a write
    cekProtocol,     // the exchange cannot go on: refused, answered out of turn, nothing to sign with
};

// A failed read or write: time-out, closed connection, over-long line, cancel.
class EConnectionError : public std::runtime_error
{
public:
    EConnectionError(TConnectionErrorKind AKind, const QString &AWhat)
        : std::runtime_error(AWhat.toStdString()), FKind(AKind)
    {
    }
    TConnectionErrorKind Kind() const { return FKind; }

private:
    TConnectionErrorKind FKind;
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
    // Ends blocked reads and writes at once (from another thread); the owner still closes.
    void Abort();

    void SetReadTimeout(int AMs) { FReadTimeoutMs = AMs; }
    int ReadTimeout() const { return FReadTimeoutMs; }
    // A write that cannot hand over a single byte for this long (the other side stopped
    // reading) fails instead of holding the thread forever.
    void SetWriteTimeout(int AMs) { FWriteTimeoutMs = AMs; }
    int WriteTimeout() const { return FWriteTimeoutMs; }

    // One line ended by LF (a CR before it dropped), read as UTF-8. The whole line must arrive
    // within the read time-out; an empty result means time-out or closed connection before any
    // byte (or an empty line). A line longer than ALimit bytes (not counting CR LF), and a
    // time-out or close in the middle of a line, raise EConnectionError.
    QString ReadLine(int ALimit = DefaultLineLimit);
    // The same line as its bytes, undecoded: a long line of base64 fields is split and decoded
    // without a UTF-16 copy of the whole line.
    QByteArray ReadLineBytes(int ALimit = DefaultLineLimit);
    // Exactly ACount bytes; the read time-out applies to each wait for more bytes, so a long
    // transfer may take longer as long as it keeps moving. Raises EConnectionError.
    QByteArray ReadExactly(qint64 ACount);
    // The same into the caller's buffer of at least ACount bytes (a buffer reused frame after
    // frame is not allocated, nor cleared, anew).
    void ReadExactlyInto(char *AData, qint64 ACount);
    quint32 ReadUInt32BE();
    // Bytes already read from the socket and not yet taken: a read gets them without waiting.
    bool HasBuffered() const { return !FPending.isEmpty(); }
    // Waits up to AMs for something to read (buffered bytes, data, or the other side closing);
    // false on time-out. Raises EConnectionError when the socket call fails.
    bool WaitReadable(int AMs);

    // Writes through the send-rate cap; raise EConnectionError on failure.
    void WriteLine(const QString &AText);  // UTF-8 + CR LF
    void Write(const QByteArray &AData, const std::function<bool()> &ACancelled = nullptr,
               const std::function<void(qint64)> &AProgress = nullptr);
    // Uncapped writes (the speed test measures the link itself).
    void WriteLineUncapped(const QString &AText);
    void WriteUncapped(const QByteArray &AData);

private:
    std::mutex FFdLock;  // Close against Abort from another thread
    void WriteAll(const char *AData, qint64 ALength);
    int FFd;
    QString FPeerIP;
    int FPeerPort;
    int FLocalPort;
    int FReadTimeoutMs = 15000;
    int FWriteTimeoutMs = 60000;
    QByteArray FPending;  // bytes read past the last line
};
