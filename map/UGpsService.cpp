/*
 * Links the serial reader to the rest of the station on the main thread. Readings arrive queued in
 * ReaderFix, which stores the last one, keeps its position as pending and rewrites the status
 * line; the poll timer later turns the newest pending position into the applied one and, while
 * sharing is on, passes it to the chat engine. A reader error ends the connection, and only a new
 * Connect starts another reader. LoadPrefs has to run before StartIfWanted for stored settings to
 * count.
 */
#include "map/UGpsService.h"

#include "map/UMGRS.h"
#include "net/UChatCore.h"
#include "net/UChatTypes.h"

#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace {
const QString PortValue = QStringLiteral("GpsPort");
const QString BaudValue = QStringLiteral("GpsBaud");
const QString AutoConnectValue = QStringLiteral("GpsAutoConnect");
constexpr int DefaultPollSeconds = 5;
constexpr int MaxPollSeconds = 3600;
}  // namespace

QString GpsQualityName(TGpsFixQuality AQuality)
{
    switch (AQuality) {
    // The status line asks for a name only when the reading has a position, so an invalid quality
    // here still reads as a plain fix.
    case gfqInvalid:
    case gfqGPS:
        return QStringLiteral("Fix");
    case gfqDGPS:
        return QStringLiteral("DGPS fix");
    case gfqPPS:
        return QStringLiteral("PPS fix");
    case gfqRTK:
        return QStringLiteral("RTK fix");
    case gfqFloatRTK:
        return QStringLiteral("RTK float");
    case gfqEstimated:
        return QStringLiteral("Estimated (dead reckoning)");
    case gfqManual:
        return QStringLiteral("Manual");
    case gfqSimulation:
        return QStringLiteral("Simulation");
    }
    return QStringLiteral("Fix");
}

TGpsService::TGpsService(TChatEngine *AEngine, const TGpsTimings &ATimings, QObject *AParent)
    : QObject(AParent), FEngine(AEngine), FTimings(ATimings)
{
    // PollSeconds divides by this unit, so it must not be 0.
    FTimings.MsPerPollSecond = std::max(1, FTimings.MsPerPollSecond);
    FStatusText = QStringLiteral("Not connected");
    FStatusColor = GpsColorWindowText;
    FPollTimer = new QTimer(this);
    FPollTimer->setInterval(DefaultPollSeconds * FTimings.MsPerPollSecond);
    connect(FPollTimer, &QTimer::timeout, this, [this] { PollTick(); });
}

TGpsService::~TGpsService()
{
    OnConnectedChanged = nullptr;
    OnFixChanged = nullptr;
    OnStatusChanged = nullptr;
    OnPositionApplied = nullptr;
    OnReading = nullptr;
    FPollTimer->stop();
    StopReader();
}

void TGpsService::LoadPrefs()
{
    bool AutoRead = false;
    std::unique_ptr<TGpsPrefsKey> Key = FPrefsKey ? FPrefsKey() : nullptr;
    if (Key && Key->Open(false)) {
        QString Port;
        if (Key->ReadString(PortValue, Port))
            FPortName = Port;
        int Baud = 0;
        if (Key->ReadInteger(BaudValue, Baud))
            FBaud = Baud > 0 ? quint32(Baud) : 0;  // a negative speed is no speed
        int Auto = 0;
        // Kept apart from the value itself: a stored 0 means stay off, while an absent value lets
        // a named port turn connecting on.
        AutoRead = Key->ReadInteger(AutoConnectValue, Auto);
        if (AutoRead)
            FAutoConnect = Auto != 0;
        Key->Close();
    }
    if (FBaud == 0)
        FBaud = DefaultBaud;
    if (!AutoRead)
        FAutoConnect = !FPortName.isEmpty();
}

void TGpsService::SavePrefs()
{
    std::unique_ptr<TGpsPrefsKey> Key = FPrefsKey ? FPrefsKey() : nullptr;
    if (!Key || !Key->Open(true))
        return;
    Key->WriteString(PortValue, FPortName);
    // The store takes a signed integer. A speed of 3000000000 is saved as 2147483647; a plain
    // conversion would turn it negative, which LoadPrefs reads as no speed.
    Key->WriteInteger(BaudValue, int(std::min<quint32>(FBaud, quint32(INT_MAX))));
    Key->WriteInteger(AutoConnectValue, FAutoConnect ? 1 : 0);
    Key->Close();
}

void TGpsService::StartIfWanted()
{
    if (FAutoConnect && !FPortName.isEmpty() && !FReader)
        Connect(FPortName, FBaud);
}

void TGpsService::Connect(const QString &APortName, quint32 ABaud)
{
    StopReader();
    FPortName = APortName;
    FBaud = ABaud == 0 ? DefaultBaud : ABaud;
    // With the count of sentences back at 0 the status shows waiting for data, and the first
    // position from the new port counts as a change even if it equals the old one.
    FLastFix = TGpsFix();
    FHasPending = false;

    FReader = new TGpsSerialReader(FPortName, FBaud, this);
    FReader->OnFix = [this](const TGpsFix &AFix) { ReaderFix(AFix); };
    FReader->OnStatus = [this](const QString &AMsg, bool AIsError) { ReaderStatus(AMsg, AIsError); };
    FReader->Start();

    FPollTimer->start();
    SetStatus(QString("Connecting to %1 at %2 baud...").arg(FPortName).arg(FBaud), GpsColorWindowText);
    Raise(OnConnectedChanged);
}

void TGpsService::Disconnect()
{
    if (!FReader)
        return;
    StopReader();
    SetStatus(QStringLiteral("Not connected"), GpsColorWindowText);
}

void TGpsService::StopReader()
{
    FPollTimer->stop();
    FHasPending = false;
    if (!FReader)
        return;
    TGpsSerialReader *Reader = FReader;
    // Cleared before the wait and the event, so Connected() is already false for the handler and a
    // nested call returns early.
    FReader = nullptr;
    // Unhooked first: fixes and statuses still queued from it change nothing.
    Reader->OnFix = nullptr;
    Reader->OnStatus = nullptr;
    Reader->Terminate();
    // Blocks the main thread until the reader's thread has ended.
    Reader->WaitFor();
    // Freed once the current event is over: this may run inside one of its own deliveries.
    Reader->deleteLater();
    Raise(OnConnectedChanged);
}

int TGpsService::PollSeconds() const
{
    return FPollTimer->interval() / FTimings.MsPerPollSecond;
}

void TGpsService::SetPollSeconds(int ASeconds)
{
    // The timer keeps running or stopped as it was.
    FPollTimer->setInterval(std::clamp(ASeconds, 1, MaxPollSeconds) * FTimings.MsPerPollSecond);
}

bool TGpsService::PollTimerActive() const
{
    return FPollTimer->isActive();
}

void TGpsService::SetSharePosition(bool AOn)
{
    // Only the step from on to off withdraws the position. Switching on sends nothing by itself;
    // the next tick with a pending position does.
    const bool WasOn = FSharePosition;
    FSharePosition = AOn;
    if (WasOn && !AOn && FEngine)
        FEngine->SetMyPosition(false, 0, 0);
}

// Several fixes between two ticks collapse into the newest. A tick without a new fix neither
// announces nor raises anything.
void TGpsService::PollTick()
{
    if (!FHasPending)
        return;
    FHasPending = false;
    FAppliedLat = FPendingLat;
    FAppliedLon = FPendingLon;
    FHasApplied = true;
    // The engine stores it and announces it at once.
    if (FEngine && FSharePosition)
        FEngine->SetMyPosition(true, FAppliedLat, FAppliedLon);
    Raise(OnPositionApplied);
}

void TGpsService::ReaderFix(const TGpsFix &AFix)
{
    // Compared before FLastFix is overwritten. Losing the fix is no change here, but regaining it
    // is, even at the same coordinates.
    const bool Changed =
        AFix.HasFix && (!FLastFix.HasFix || FLastFix.Lat != AFix.Lat || FLastFix.Lon != AFix.Lon);
    FLastFix = AFix;
    if (OnReading)
        OnReading(AFix);
    // A reading without a position leaves an earlier pending one in place for the next tick.
    if (AFix.HasFix) {
        FPendingLat = AFix.Lat;
        FPendingLon = AFix.Lon;
        FHasPending = true;
    }
    UpdateStatusText();
    if (Changed)
        Raise(OnFixChanged);
}

void TGpsService::ReaderStatus(const QString &AMsg, bool AIsError)
{
    // The stop comes first: with no reader left, UpdateStatusText returns early and cannot replace
    // the error text.
    if (AIsError) {
        // The reader is gone; the operator connects again.
        StopReader();
        SetStatus(AMsg, GpsColorRed);
    } else if (FReader) {
        // While a reader runs, its message text is dropped in favour of the line composed from the
        // last fix.
        UpdateStatusText();
    } else {
        SetStatus(AMsg, GpsColorWindowText);
    }
}

void TGpsService::UpdateStatusText()
{
    if (!FReader)
        return;
    const TGpsFix &F = FLastFix;
    if (F.SentencesSeen == 0) {
        SetStatus(QString("Connected to %1, waiting for data...").arg(FPortName), GpsColorWindowText);
    } else if (F.HasFix) {
        QLocale Locale;  // the operator's decimal mark, no thousands separators
        Locale.setNumberOptions(QLocale::OmitGroupSeparator);
        // Five digits per axis name a 1 m cell. Beyond the MGRS bands the reference is empty and
        // only the coordinates show.
        QString Text = GpsQualityName(F.Quality) + ": " + FormatMgrs(F.Lat, F.Lon, 5) + "  (" + FormatCoord(F.Lat)
                       + ", " + FormatCoord(F.Lon) + ")";
        // A count of 0 is shown; only the unknown -1 is left out.
        if (F.Satellites >= 0)
            Text += QString("  -  %1 sat").arg(F.Satellites);
        if (F.HasSpeed)
            Text += "  -  " + Locale.toString(F.SpeedKmh, 'f', 1) + " km/h";
        if (F.HasAltitude)
            Text += "  -  " + Locale.toString(F.AltitudeM, 'f', 0) + " m";
        SetStatus(Text, GpsColorGreen);
    } else {
        QString Text = QStringLiteral("Connected, no fix yet");
        if (F.Satellites >= 0)
            Text += QString("  -  %1 satellite(s)").arg(F.Satellites);
        SetStatus(Text, GpsColorOrange);
    }
}

void TGpsService::SetStatus(const QString &AText, int AColor)
{
    // Text and colour are both set before the event, so a handler reads a matching pair.
    FStatusText = AText;
    FStatusColor = AColor;
    Raise(OnStatusChanged);
}
