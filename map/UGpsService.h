#pragma once
// UGpsService: the one object through which the station uses its GPS receiver. It keeps the
// GPS preferences, starts and stops the serial reader, keeps the last fix, composes the status
// line, and hands the newest fixed position to the chat engine at most once per poll interval,
// which announces it to the other stations. Main thread only: the reader's events arrive here
// queued.

#include "map/UGpsSerial.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QTimer;
class TChatEngine;

// Status colours as the settings store colours ($00BBGGRR; the window-text system colour is
// $FF000008 and shows in the theme's text colour).
constexpr int GpsColorWindowText = static_cast<int>(0xFF000008);
constexpr int GpsColorGreen = 0x008000;   // a fix
constexpr int GpsColorOrange = 0x0080FF;  // sentences, no fix yet
constexpr int GpsColorRed = 0x0000FF;     // an error

// The name of a fix quality in the status text ("Fix", "DGPS fix", ...).
QString GpsQualityName(TGpsFixQuality AQuality);

// The settings key that holds the preferences, as the owner's settings store opens it (the
// store lives above this library). Values absent or not of the type asked for read as false.
class TGpsPrefsKey
{
public:
    virtual ~TGpsPrefsKey() = default;
    virtual bool Open(bool AWrite) = 0;  // false: the key cannot be opened
    virtual bool ReadString(const QString &AName, QString &AValue) = 0;
    virtual bool ReadInteger(const QString &AName, int &AValue) = 0;
    virtual void WriteString(const QString &AName, const QString &AValue) = 0;
    virtual void WriteInteger(const QString &AName, int AValue) = 0;
    virtual void Close() = 0;  // writes what is pending
};
using TGpsPrefsKeyFactory = std::function<std::unique_ptr<TGpsPrefsKey>()>;

// Timing of the service; tests shorten the unit of the poll interval.
struct TGpsTimings {
    int MsPerPollSecond = 1000;
};

class TGpsService : public QObject
{
    Q_OBJECT

public:
    static constexpr quint32 DefaultBaud = 4800;

    // AEngine is not owned and may be absent (then positions are not announced).
    explicit TGpsService(TChatEngine *AEngine, const TGpsTimings &ATimings = TGpsTimings(),
                         QObject *AParent = nullptr);
    // Clears the events first, so nothing is raised while it goes, then stops the reader.
    ~TGpsService() override;

    // Where LoadPrefs and SavePrefs read and write; without one they do nothing.
    void SetPrefsKey(TGpsPrefsKeyFactory AFactory) { FPrefsKey = std::move(AFactory); }
    void LoadPrefs();
    void SavePrefs();  // a key that cannot be opened is skipped silently
    // Connect(PortName, Baud) when AutoConnect is set, a port is named and no reader runs.
    void StartIfWanted();
    // Restarts the reader on that port (a speed of 0 is 4800); never saves the preferences.
    void Connect(const QString &APortName, quint32 ABaud);
    // Stops the reader and shows "Not connected"; nothing without a reader.
    void Disconnect();
    // Stops and frees the reader (its queued events change nothing any more); the status text
    // stays as it is.
    void StopReader();
    // Applies the pending position, if any: the own position of the map, and the announced one
    // while sharing is on. Run by the poll timer; public so a test can tick by hand.
    void PollTick();

    bool Connected() const { return FReader != nullptr; }
    const TGpsFix &LastFix() const { return FLastFix; }
    QString PortName() const { return FPortName; }
    void SetPortName(const QString &AName) { FPortName = AName; }
    quint32 Baud() const { return FBaud; }
    void SetBaud(quint32 ABaud) { FBaud = ABaud; }
    bool AutoConnect() const { return FAutoConnect; }
    void SetAutoConnect(bool AOn) { FAutoConnect = AOn; }
    int PollSeconds() const;
    void SetPollSeconds(int ASeconds);  // clamped to 1..3600
    bool PollTimerActive() const;
    QString StatusText() const { return FStatusText; }
    int StatusColor() const { return FStatusColor; }
    bool HasApplied() const { return FHasApplied; }
    double AppliedLat() const { return FAppliedLat; }
    double AppliedLon() const { return FAppliedLon; }

    // The operator's "Share my position with other stations", on at start. While off, GPS
    // positions still become the own position (OnPositionApplied) but never reach the chat
    // engine; switching it off withdraws the announced position.
    bool SharePosition() const { return FSharePosition; }
    void SetSharePosition(bool AOn);

    std::function<void()> OnConnectedChanged;
    std::function<void()> OnFixChanged;  // the fixed position changed
    std::function<void()> OnStatusChanged;
    std::function<void()> OnPositionApplied;
    TGpsFixEvent OnReading;  // every fix of the reader, with or without a position

private:
    void ReaderFix(const TGpsFix &AFix);
    void ReaderStatus(const QString &AMsg, bool AIsError);
    void UpdateStatusText();
    void SetStatus(const QString &AText, int AColor);
    static void Raise(const std::function<void()> &AEvent)
    {
        if (AEvent)
            AEvent();
    }

    TChatEngine *FEngine = nullptr;
    TGpsSerialReader *FReader = nullptr;  // owned (child of this object)
    TGpsFix FLastFix;
    QString FPortName;
    quint32 FBaud = DefaultBaud;
    bool FAutoConnect = false;
    QTimer *FPollTimer = nullptr;
    bool FHasPending = false;
    double FPendingLat = 0;
    double FPendingLon = 0;
    bool FHasApplied = false;
    double FAppliedLat = 0;
    double FAppliedLon = 0;
    QString FStatusText;
    int FStatusColor = GpsColorWindowText;
    bool FSharePosition = true;
    TGpsTimings FTimings;
    TGpsPrefsKeyFactory FPrefsKey;
};
