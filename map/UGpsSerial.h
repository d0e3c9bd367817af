#pragma once
// UGpsSerial: a GPS receiver that sends NMEA 0183 sentences on a serial port. The reader thread
// opens the port (8N1 at the given speed), assembles lines, checks each sentence's checksum,
// reads RMC and GGA sentences into one TGpsFix and hands a copy of it, and its status messages,
// to the main thread. ListComPorts gives the serial ports for the GPS settings page.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

// The GGA fix quality; the values equal the GGA quality digit.
enum TGpsFixQuality : int {
    gfqInvalid,
    gfqGPS,
    gfqDGPS,
    gfqPPS,
    gfqRTK,
    gfqFloatRTK,
    gfqEstimated,
    gfqManual,
    gfqSimulation
};

// One fix as the reader knows it, copied by value.
struct TGpsFix {
    bool HasFix = false;  // the receiver reports a valid position
    TGpsFixQuality Quality = gfqInvalid;
    double Lat = 0;  // degrees, north and east positive
    double Lon = 0;
    double SpeedKmh = 0;  // over ground
    bool HasSpeed = false;
    double AltitudeM = 0;  // above mean sea level
    bool HasAltitude = false;
    int Satellites = -1;  // in use; -1 while unknown
    double HDOP = -1.0;   // -1 while unknown
    QDateTime FixTimeUTC;  // of the last RMC time and date; null until one
    bool HasCourse = false;
    double CourseDeg = 0;  // over ground, degrees true, 0 <= value < 360
    bool HasMagVar = false;
    double MagVarDeg = 0;  // west negative
    qint64 SentencesSeen = 0;  // RMC and GGA sentences taken (checksum valid, enough fields)
};

using TGpsFixEvent = std::function<void(const TGpsFix &AFix)>;
using TGpsStatusEvent = std::function<void(const QString &AMsg, bool AIsError)>;

// The serial ports of the computer (names as Qt lists them, e.g. "ttyUSB0"), sorted by the
// number that all digits of the name form together (ttyS2 before ttyS10).
QStringList ListComPorts();
// All decimal digits of the name taken together as a number; 0 when it has none.
qint64 ComPortNumber(const QString &AName);
// The device a stored port name stands for: a name without "/" lives in /dev.
QString GpsPortPath(const QString &APortName);

// The sentence's checksum: "$", the body, "*" and two hexadecimal digits (either case) that
// equal the XOR of the body's bytes. A sentence without checksum is refused.
bool NmeaChecksumOk(const QByteArray &ASentence);
// "ddmm.mmmm" (2 degree digits) or "dddmm.mmmm" (3) with its hemisphere letter to degrees,
// negative for S and W. Fails on empty texts, a value without "." after the degree digits,
// minutes of 60 or more, and a latitude beyond 90 or a longitude beyond 180.
bool ParseNmeaCoord(const QByteArray &AValue, const QByteArray &AHemisphere, int ADegreeDigits, double &ADegrees);
// The GGA quality field: 1..8 give that quality, anything else gfqInvalid.
TGpsFixQuality NmeaQualityFromText(const QByteArray &AField);

class TGpsSerialReader : public QThread
{
    Q_OBJECT

public:
    static constexpr int ReadChunk = 256;      // bytes per read
    static constexpr int MaxLine = 256;        // a longer line is lost
    static constexpr int ReadTimeoutMs = 250;  // the longest wait on a silent port; a stop wakes it

    // Made stopped; the owner assigns OnFix and OnStatus, then calls Start.
    TGpsSerialReader(const QString &APortName, quint32 ABaudRate, QObject *AParent = nullptr);
    // Asks the body to stop and waits for it.
    ~TGpsSerialReader() override;

    void Start() { start(); }
    // Asks the body to stop and wakes it from its wait on the port.
    void Terminate();
    // Until the thread has ended (or AMs passed; false then).
    bool WaitFor(unsigned long AMs = ULONG_MAX) { return wait(AMs); }

    QString PortName() const { return FPortName; }
    quint32 BaudRate() const { return FBaudRate; }
    TGpsFix CurrentFix() const;

    // Raised on the main thread only, queued; a delivery looks the event up when it runs, so
    // one still queued after the owner cleared the event does nothing, and one still queued
    // when the reader is freed is dropped with it.
    TGpsFixEvent OnFix;
    TGpsStatusEvent OnStatus;

    // The line assembly of the read loop and the handling of one line; public for the tests
    // and the fuzz target, called by the reader thread otherwise.
    void HandleBytes(const char *AData, qsizetype ASize);
    void HandleSentence(const QByteArray &ALine);

protected:
    void run() override;

private:
    void ParseRMC(const QList<QByteArray> &AFields);
    void ParseGGA(const QList<QByteArray> &AFields);
    void FireFix();
    void FireStatus(const QString &AMsg, bool AIsError);

    QString FPortName;
    quint32 FBaudRate = 4800;
    mutable QRecursiveMutex FLock;  // guards FFix; re-entrant: a "V" RMC raises the fix holding it
    TGpsFix FFix;
    bool FPositionKnown = false;  // a sentence has carried coordinates that parse (under FLock)
    QByteArray FLineBuf;  // the line being assembled (reader thread)
    int FWakeFd = -1;     // eventfd that Terminate signals; the read loop waits on it beside the port
};
