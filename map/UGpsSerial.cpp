#include "map/UGpsSerial.h"

#include <QMutexLocker>
#include <QSerialPort>
#include <QSerialPortInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
constexpr double KnotsToKmh = 1.852;

bool IsDigit(char AChar)
{
    return AChar >= '0' && AChar <= '9';
}

// Blanks and control characters go at both ends.
QByteArray TrimControls(const QByteArray &AText)
{
    qsizetype First = 0;
    qsizetype Last = AText.size();
    while (First < Last && static_cast<unsigned char>(AText[First]) <= ' ')
        ++First;
    while (Last > First && static_cast<unsigned char>(AText[Last - 1]) <= ' ')
        --Last;
    return AText.mid(First, Last - First);
}

// A number with a point as decimal separator, whatever the locale; infinities and NaN are
// no numbers here.
bool ParseNumber(const QByteArray &AField, double &AValue)
{
    bool Ok = false;
    const double Value = AField.toDouble(&Ok);
    if (!Ok || !std::isfinite(Value))
        return false;
    AValue = Value;
    return true;
}

int HexValue(char AChar)
{
    if (AChar >= '0' && AChar <= '9')
        return AChar - '0';
    if (AChar >= 'A' && AChar <= 'F')
        return AChar - 'A' + 10;
    if (AChar >= 'a' && AChar <= 'f')
        return AChar - 'a' + 10;
    return -1;
}

// Two-character pieces of a time or date field, each an integer.
bool TwoDigitPieces(const QByteArray &AField, int (&APieces)[3])
{
    for (int I = 0; I < 3; ++I) {
        bool Ok = false;
        APieces[I] = AField.mid(I * 2, 2).toInt(&Ok);
        if (!Ok)
            return false;
    }
    return true;
}
}  // namespace

qint64 ComPortNumber(const QString &AName)
{
    // Saturates instead of overflowing on an absurdly long run of digits.
    constexpr qint64 Cap = qint64(1) << 60;
    qint64 Number = 0;
    for (QChar Ch : AName) {
        if (Ch >= QLatin1Char('0') && Ch <= QLatin1Char('9'))
            Number = Number >= Cap / 10 ? Cap : Number * 10 + (Ch.unicode() - '0');
    }
    return Number;
}

QStringList ListComPorts()
{
    QStringList Ports;
    for (const QSerialPortInfo &Info : QSerialPortInfo::availablePorts())
        Ports.append(Info.portName());
    std::stable_sort(Ports.begin(), Ports.end(),
                     [](const QString &A, const QString &B) { return ComPortNumber(A) < ComPortNumber(B); });
    return Ports;
}

QString GpsPortPath(const QString &APortName)
{
    return APortName.contains(QLatin1Char('/')) ? APortName : QStringLiteral("/dev/") + APortName;
}

bool NmeaChecksumOk(const QByteArray &ASentence)
{
    if (!ASentence.startsWith('$'))
        return false;
    const qsizetype Star = ASentence.indexOf('*');
    if (Star <= 0 || ASentence.size() - Star - 1 < 2)
        return false;
    unsigned char Sum = 0;
    for (qsizetype I = 1; I < Star; ++I)
        Sum ^= static_cast<unsigned char>(ASentence[I]);
    const int High = HexValue(ASentence[Star + 1]);
    const int Low = HexValue(ASentence[Star + 2]);
    return High >= 0 && Low >= 0 && High * 16 + Low == Sum;
}

bool ParseNmeaCoord(const QByteArray &AValue, const QByteArray &AHemisphere, int ADegreeDigits, double &ADegrees)
{
    const QByteArray Value = AValue.trimmed();
    const QByteArray Hemisphere = AHemisphere.trimmed();
    if (Value.isEmpty() || Hemisphere.isEmpty())
        return false;
    // The first "." stands after the degree digits.
    if (Value.indexOf('.') < ADegreeDigits)
        return false;
    const QByteArray DegreeText = Value.left(ADegreeDigits);
    if (!std::all_of(DegreeText.begin(), DegreeText.end(), IsDigit))
        return false;
    double Minutes = 0;
    if (!ParseNumber(Value.mid(ADegreeDigits), Minutes))
        return false;
    // A corrupt value never becomes a position: minutes stay below 60, latitudes within 90°,
    // longitudes within 180°.
    if (Minutes < 0 || Minutes >= 60)
        return false;
    double Degrees = DegreeText.toInt() + Minutes / 60.0;
    if (Degrees > (ADegreeDigits == 2 ? 90.0 : 180.0))
        return false;
    const char Side = Hemisphere[0];
    if (Side == 'S' || Side == 's' || Side == 'W' || Side == 'w')
        Degrees = -Degrees;
    ADegrees = Degrees;
    return true;
}

TGpsFixQuality NmeaQualityFromText(const QByteArray &AField)
{
    bool Ok = false;
    const int Value = AField.toInt(&Ok);
    return Ok && Value >= 1 && Value <= 8 ? TGpsFixQuality(Value) : gfqInvalid;
}

TGpsSerialReader::TGpsSerialReader(const QString &APortName, quint32 ABaudRate, QObject *AParent)
    : QThread(AParent), FPortName(APortName), FBaudRate(ABaudRate), FWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

TGpsSerialReader::~TGpsSerialReader()
{
    Terminate();
    wait();
    if (FWakeFd >= 0)
        ::close(FWakeFd);
}

void TGpsSerialReader::Terminate()
{
    requestInterruption();
    if (FWakeFd >= 0) {
        const quint64 One = 1;
        [[maybe_unused]] const ssize_t Written = ::write(FWakeFd, &One, sizeof One);
    }
}

TGpsFix TGpsSerialReader::CurrentFix() const
{
    QMutexLocker Guard(&FLock);
    return FFix;
}

void TGpsSerialReader::FireFix()
{
    TGpsFix Copy;
    {
        QMutexLocker Guard(&FLock);
        Copy = FFix;
    }
    // Queued to the reader object, which lives on the main thread: the delivery dies with it.
    QMetaObject::invokeMethod(
        this,
        [this, Copy] {
            if (OnFix)
                OnFix(Copy);
        },
        Qt::QueuedConnection);
}

void TGpsSerialReader::FireStatus(const QString &AMsg, bool AIsError)
{
    QMetaObject::invokeMethod(
        this,
        [this, AMsg, AIsError] {
            if (OnStatus)
                OnStatus(AMsg, AIsError);
        },
        Qt::QueuedConnection);
}

void TGpsSerialReader::run()
{
    QSerialPort Port;
    Port.setPortName(GpsPortPath(FPortName));
    Port.setBaudRate(qint32(FBaudRate));
    Port.setDataBits(QSerialPort::Data8);
    Port.setParity(QSerialPort::NoParity);
    Port.setStopBits(QSerialPort::OneStop);
    if (!Port.open(QIODevice::ReadWrite)) {
        FireStatus("Could not open " + FPortName + ": " + Port.errorString(), true);
        return;
    }
    Port.clear(QSerialPort::AllDirections);  // nothing the driver held before we came
    quint64 Stale = 0;
    if (FWakeFd >= 0)
        [[maybe_unused]] const ssize_t Drained = ::read(FWakeFd, &Stale, sizeof Stale);  // a stop of an earlier run
    FireStatus(QString("Connected to %1 at %2 baud.").arg(FPortName).arg(FBaudRate), false);

    bool ReadFailed = false;
    char Buffer[ReadChunk];
    while (!isInterruptionRequested()) {
        // The wait on a silent port ends early when Terminate signals the wake descriptor; the
        // port's own wait then only collects what poll saw arrive.
        int WaitMs = ReadTimeoutMs;
        if (Port.bytesAvailable() == 0 && FWakeFd >= 0) {
            pollfd Fds[2] = {{int(Port.handle()), POLLIN, 0}, {FWakeFd, POLLIN, 0}};
            const int Ready = ::poll(Fds, 2, ReadTimeoutMs);
            if (Ready < 0 && errno != EINTR) {
                FireStatus(FPortName + " stopped responding: " + QString::fromLocal8Bit(std::strerror(errno)), true);
                ReadFailed = true;
                break;
            }
            if (Ready <= 0 || Fds[0].revents == 0)
                continue;  // a stop, or nothing came: look at the stop request again
            WaitMs = 0;
        }
        if (Port.bytesAvailable() == 0 && !Port.waitForReadyRead(WaitMs)) {
            if (Port.error() == QSerialPort::NoError || Port.error() == QSerialPort::TimeoutError) {
                Port.clearError();
                continue;  // nothing came: look at the stop request again
            }
            FireStatus(FPortName + " stopped responding: " + Port.errorString(), true);
            ReadFailed = true;
            break;
        }
        const qint64 Count = Port.read(Buffer, ReadChunk);
        if (Count < 0) {
            FireStatus(FPortName + " stopped responding: " + Port.errorString(), true);
            ReadFailed = true;
            break;
        }
        HandleBytes(Buffer, Count);
    }
    Port.close();
    if (!ReadFailed)
        FireStatus("Disconnected from " + FPortName + ".", false);
}

void TGpsSerialReader::HandleBytes(const char *AData, qsizetype ASize)
{
    for (qsizetype I = 0; I < ASize; ++I) {
        const char Byte = AData[I];
        if (Byte == '\n') {
            HandleSentence(FLineBuf);
            FLineBuf.clear();
        } else if (Byte == '\r') {
            continue;
        } else if (FLineBuf.size() >= MaxLine) {
            // An over-long line is lost; this byte goes with it, and what follows starts a
            // broken line that the checksum refuses.
            FLineBuf.clear();
        } else {
            FLineBuf.append(Byte);
        }
    }
}

void TGpsSerialReader::HandleSentence(const QByteArray &ALine)
{
    const QByteArray Line = TrimControls(ALine);
    if (Line.size() <= 5 || !Line.startsWith('$') || !NmeaChecksumOk(Line))
        return;
    // The talker ($GP, $GN, $GL ...) is not looked at.
    const QByteArray Type = Line.mid(3, 3);
    const QList<QByteArray> Fields = Line.left(Line.indexOf('*')).split(',');
    if (Type == "RMC")
        ParseRMC(Fields);
    else if (Type == "GGA")
        ParseGGA(Fields);
}

void TGpsSerialReader::ParseRMC(const QList<QByteArray> &F)
{
    if (F.size() < 10)
        return;
    {
        QMutexLocker Guard(&FLock);
        ++FFix.SentencesSeen;
        FFix.HasFix = F[2].toUpper() == "A";
        if (!FFix.HasFix) {
            // No valid position: everything else keeps its last value.
            FFix.HasCourse = false;
            FireFix();
            return;
        }
        double Lat = 0, Lon = 0;
        if (ParseNmeaCoord(F[3], F[4], 2, Lat) && ParseNmeaCoord(F[5], F[6], 3, Lon)) {
            FFix.Lat = Lat;
            FFix.Lon = Lon;
            FPositionKnown = true;
        }
        // A fix needs a position: a receiver's first "A" with coordinates that do not parse
        // would otherwise report 0°, 0°.
        FFix.HasFix = FPositionKnown;
        double Knots = 0;
        if (ParseNumber(F[7], Knots)) {
            FFix.SpeedKmh = Knots * KnotsToKmh;
            FFix.HasSpeed = true;
        }
        FFix.HasCourse = false;
        double Course = 0;
        if (ParseNumber(F[8], Course) && Course >= 0 && Course <= 360) {
            FFix.CourseDeg = Course == 360 ? 0 : Course;
            FFix.HasCourse = true;
        }
        FFix.HasMagVar = false;
        double MagVar = 0;
        if (F.size() >= 12 && ParseNumber(F[10], MagVar) && std::abs(MagVar) <= 180) {
            const QByteArray Side = F[11].trimmed().toUpper();
            if (Side == "W")
                MagVar = -std::abs(MagVar);
            else if (Side == "E")
                MagVar = std::abs(MagVar);
            FFix.MagVarDeg = MagVar;
            FFix.HasMagVar = true;
        }
        // hhmmss (fractions dropped) and ddmmyy; a time or date that does not exist is skipped.
        int Time[3], Date[3];
        if (F[1].size() >= 6 && F[9].size() == 6 && TwoDigitPieces(F[1], Time) && TwoDigitPieces(F[9], Date)) {
            const QDate Day(2000 + Date[2], Date[1], Date[0]);
            const QTime Clock(Time[0], Time[1], Time[2]);
            if (Day.isValid() && Clock.isValid())
                FFix.FixTimeUTC = QDateTime(Day, Clock, Qt::UTC);
        }
    }
    FireFix();
}

void TGpsSerialReader::ParseGGA(const QList<QByteArray> &F)
{
    if (F.size() < 10)
        return;
    {
        QMutexLocker Guard(&FLock);
        ++FFix.SentencesSeen;
        // GGA only ever turns the fix on; an RMC without "A" turns it off.
        FFix.Quality = NmeaQualityFromText(F[6]);
        double Lat = 0, Lon = 0;
        if (ParseNmeaCoord(F[2], F[3], 2, Lat) && ParseNmeaCoord(F[4], F[5], 3, Lon)) {
            FFix.Lat = Lat;
            FFix.Lon = Lon;
            FPositionKnown = true;
        }
        if (FFix.Quality != gfqInvalid && FPositionKnown)  // as in RMC: no fix without a position
            FFix.HasFix = true;
        bool Ok = false;
        const int Satellites = F[7].toInt(&Ok);
        if (Ok)
            FFix.Satellites = Satellites;
        double Value = 0;
        if (ParseNumber(F[8], Value))
            FFix.HDOP = Value;
        if (ParseNumber(F[9], Value)) {
            FFix.AltitudeM = Value;
            FFix.HasAltitude = true;
        }
    }
    FireFix();
}
