// The NMEA reader: sentences handed to it one by one (the checksum, the RMC and GGA rules, the
// corrupt coordinates that must never become a position, the line assembly), and the reader
// thread on a real pseudo-terminal: a receiver recording of our own played at 4800 baud, the
// stop, a port that does not exist and a receiver that goes away.

#include "map/UGpsSerial.h"

#include "tests/map/GpsPty.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/WaitFor.h"
#include "tests/support/NmeaText.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// "$" + body + "*" + its checksum.
QByteArray Nmea(const QByteArray &ABody)
{
    return NmeaSentence(ABody, false);
}

const QByteArray ReferenceGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";

// A reader that is never started: the test hands it lines and collects what it raises.
class TFeed
{
public:
    TFeed()
    {
        Reader.OnFix = [this](const TGpsFix &AFix) { Fixes.push_back(AFix); };
        Reader.OnStatus = [this](const QString &AMsg, bool) { Statuses.append(AMsg); };
    }
    // Every line as the port would bring it, then the queued events delivered.
    void Lines(const QList<QByteArray> &ALines)
    {
        for (const QByteArray &Line : ALines) {
            const QByteArray Bytes = Line + "\r\n";
            Reader.HandleBytes(Bytes.constData(), Bytes.size());
        }
        QCoreApplication::sendPostedEvents(&Reader);
    }
    TGpsFix Fix() const { return Reader.CurrentFix(); }

    TGpsSerialReader Reader{"unused", 4800};
    std::vector<TGpsFix> Fixes;
    QStringList Statuses;
};

}  // namespace

TEST(UGpsSerial, ReadsTheReferenceGga)
{
    TFeed Feed;
    Feed.Lines({ReferenceGga});
    ASSERT_EQ(Feed.Fixes.size(), 1u);
    const TGpsFix F = Feed.Fixes.front();
    EXPECT_TRUE(F.HasFix);
    EXPECT_EQ(F.Quality, gfqGPS);
    EXPECT_NEAR(F.Lat, 48.1173, 1e-9);
    EXPECT_NEAR(F.Lon, 11.516667, 1e-6);
    EXPECT_EQ(F.Satellites, 8);
    EXPECT_DOUBLE_EQ(F.HDOP, 0.9);
    EXPECT_TRUE(F.HasAltitude);
    EXPECT_DOUBLE_EQ(F.AltitudeM, 545.4);
    EXPECT_EQ(F.SentencesSeen, 1);
    EXPECT_FALSE(F.HasSpeed);
    EXPECT_FALSE(F.FixTimeUTC.isValid());  // GGA carries no date
}

TEST(UGpsSerial, RefusesSentencesWithoutAValidChecksum)
{
    const QByteArray Body = ReferenceGga.left(ReferenceGga.indexOf('*'));
    for (const QByteArray &Bad : {Body + "*48", Body, Body + "*", Body + "*4", Body + "*G7", QByteArray("GPGGA") + ReferenceGga.mid(6),
                                  QByteArray(" ") + Body.mid(1) + "*47", QByteArray("$*00")}) {
        SCOPED_TRACE(Bad.toStdString());
        TFeed Feed;
        Feed.Lines({Bad});
        EXPECT_TRUE(Feed.Fixes.empty());
        EXPECT_EQ(Feed.Fix().SentencesSeen, 0);
        EXPECT_FALSE(Feed.Fix().HasFix);
    }
    EXPECT_TRUE(NmeaChecksumOk(ReferenceGga));
    EXPECT_TRUE(NmeaChecksumOk(Body + "*47 trailing text"));  // after the two digits: ignored
    // Hexadecimal digits in either case.
    EXPECT_TRUE(NmeaChecksumOk("$GPGSV,2,1,06,02,45,123,30,05,20,300,25,12,67,045,35,15,10,210,*7C"));
    EXPECT_TRUE(NmeaChecksumOk("$GPGSV,2,1,06,02,45,123,30,05,20,300,25,12,67,045,35,15,10,210,*7c"));
}

TEST(UGpsSerial, RmcSetsPositionSpeedCourseVariationAndTime)
{
    TFeed Feed;
    Feed.Lines({Nmea("GNRMC,081836.75,A,3751.65,S,14507.36,E,10.0,360.0,130998,11.3,E")});
    TGpsFix F = Feed.Fix();
    EXPECT_TRUE(F.HasFix);
    EXPECT_NEAR(F.Lat, -(37 + 51.65 / 60), 1e-9);
    EXPECT_NEAR(F.Lon, 145 + 7.36 / 60, 1e-9);
    EXPECT_TRUE(F.HasSpeed);
    EXPECT_NEAR(F.SpeedKmh, 18.52, 1e-9);
    EXPECT_TRUE(F.HasCourse);
    EXPECT_EQ(F.CourseDeg, 0);  // 360 is north
    EXPECT_TRUE(F.HasMagVar);
    EXPECT_DOUBLE_EQ(F.MagVarDeg, 11.3);
    EXPECT_EQ(F.FixTimeUTC, QDateTime(QDate(2098, 9, 13), QTime(8, 18, 36), Qt::UTC));  // fractions dropped

    // Course beyond 360 or negative clears it; 11 fields give no variation; west is negative;
    // an impossible date keeps the time; the talker does not matter.
    struct TCase {
        QByteArray Body;
        bool HasCourse;
        bool HasMagVar;
        double MagVar;
    } Cases[] = {
        {"GPRMC,090000,A,3751.65,S,14507.36,E,10.0,360.5,140998,11.3,W", false, true, -11.3},
        {"GPRMC,090000,A,3751.65,S,14507.36,E,10.0,-1,140998,11.3,X", false, true, 11.3},
        {"GLRMC,090000,A,3751.65,S,14507.36,E,10.0,12.5,140998,11.3", true, false, 0},
        {"GPRMC,090000,A,3751.65,S,14507.36,E,10.0,12.5,310298,181,E", true, false, 0},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Body.toStdString());
        Feed.Lines({Nmea(C.Body)});
        F = Feed.Fix();
        EXPECT_EQ(F.HasCourse, C.HasCourse);
        EXPECT_EQ(F.HasMagVar, C.HasMagVar);
        if (C.HasMagVar) {
            EXPECT_DOUBLE_EQ(F.MagVarDeg, C.MagVar);
        }
    }
    // The 31st of February left the last good time in place.
    EXPECT_EQ(F.FixTimeUTC, QDateTime(QDate(2098, 9, 14), QTime(9, 0, 0), Qt::UTC));
    EXPECT_EQ(Feed.Fixes.size(), 5u);
    EXPECT_EQ(F.SentencesSeen, 5);
}

TEST(UGpsSerial, RmcVoidKeepsThePositionAndGgaQualityZeroKeepsTheFix)
{
    TFeed Feed;
    Feed.Lines({ReferenceGga, Nmea("GPRMC,123520,A,4807.038,N,01131.000,E,0.0,84.4,230394,,")});
    ASSERT_TRUE(Feed.Fix().HasCourse);

    Feed.Lines({Nmea("GPRMC,123521,V,4900.000,N,01200.000,E,5.0,10.0,230394,,")});
    TGpsFix F = Feed.Fix();
    EXPECT_FALSE(F.HasFix);
    EXPECT_FALSE(F.HasCourse);
    EXPECT_NEAR(F.Lat, 48.1173, 1e-9);  // the "V" sentence's position is not taken
    EXPECT_EQ(F.FixTimeUTC, QDateTime(QDate(2094, 3, 23), QTime(12, 35, 20), Qt::UTC));
    EXPECT_EQ(Feed.Fixes.size(), 3u);  // one fix per sentence, also for "V"

    // Quality 0 neither sets nor clears the fix, but its position is stored.
    Feed.Lines({Nmea("GNGGA,123522,4900.000,N,01200.000,E,0,03,2.0,100.0,M,,M,,")});
    F = Feed.Fix();
    EXPECT_FALSE(F.HasFix);
    EXPECT_EQ(F.Quality, gfqInvalid);
    EXPECT_DOUBLE_EQ(F.Lat, 49);
    EXPECT_DOUBLE_EQ(F.Lon, 12);
    EXPECT_EQ(F.Satellites, 3);
    Feed.Lines({Nmea("GPGGA,123523,4900.000,N,01200.000,E,4,12,0.5,100.0,M,,M,,")});
    EXPECT_TRUE(Feed.Fix().HasFix);
    EXPECT_EQ(Feed.Fix().Quality, gfqRTK);
    Feed.Lines({Nmea("GPGGA,123524,4900.000,N,01200.000,E,0,12,0.5,100.0,M,,M,,")});
    EXPECT_TRUE(Feed.Fix().HasFix);  // GGA never turns the fix off
    EXPECT_EQ(Feed.Fixes.size(), 6u);

    // Other sentences and short ones are ignored.
    Feed.Lines({Nmea("GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00"), Nmea("GPRMC,1,A,2,N,3,E,4,5"),
                Nmea("GPGGA,1,4800.0,N,01100.0,E,1,2,3"), Nmea("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K")});
    EXPECT_EQ(Feed.Fixes.size(), 6u);
    EXPECT_EQ(Feed.Fix().SentencesSeen, 6);
}

// A corrupt sentence with a valid checksum never moves the position.
TEST(UGpsSerial, CorruptCoordinatesKeepTheLastPosition)
{
    const QByteArray Corrupt[] = {
        "GPGGA,1,4860.000,N,01131.000,E,1,08,0.9,545.4,M,,M,,",    // 60 minutes
        "GPGGA,1,4807.038,N,01199.000,E,1,08,0.9,545.4,M,,M,,",    // 99 minutes
        "GPGGA,1,9100.000,N,01131.000,E,1,08,0.9,545.4,M,,M,,",    // 91°N
        "GPGGA,1,9000.001,S,01131.000,E,1,08,0.9,545.4,M,,M,,",    // just beyond the pole
        "GPRMC,1,A,4807.038,N,18100.000,W,1.0,1.0,010120,,",       // 181°W
        "GPRMC,1,A,4807.038,N,18000.5,E,1.0,1.0,010120,,",         // beyond 180°E
        "GPRMC,1,A,48-7.038,N,01131.000,E,1.0,1.0,010120,,",       // negative minutes
        "GPRMC,1,A,4807.nan,N,01131.000,E,1.0,1.0,010120,,",       // no number
        "GPRMC,1,A,4807.038,N,0113inf,E,1.0,1.0,010120,,",         // no "." after the degrees
        "GPRMC,1,A,4.807038,N,01131.000,E,1.0,1.0,010120,,",       // "." inside the degrees
        "GPRMC,1,A,4807.038,,01131.000,E,1.0,1.0,010120,,",        // no hemisphere
        "GPRMC,1,A,+807.038,N,01131.000,E,1.0,1.0,010120,,",       // a sign among the degrees
        "GPRMC,1,A,4807.038,N,  ,E,1.0,1.0,010120,,",              // blank
    };
    for (const QByteArray &Body : Corrupt) {
        SCOPED_TRACE(Body.toStdString());
        TFeed Feed;
        Feed.Lines({ReferenceGga, Nmea(Body)});
        EXPECT_EQ(Feed.Fixes.size(), 2u);
        EXPECT_NEAR(Feed.Fix().Lat, 48.1173, 1e-9);
        EXPECT_NEAR(Feed.Fix().Lon, 11.516667, 1e-6);
    }
    // Without any earlier position a corrupt sentence gives no fix at all (not one at 0°, 0°).
    for (const QByteArray &Body : {QByteArray("GPGGA,1,4860.000,N,01131.000,E,1,08,0.9,545.4,M,,M,,"),
                                   QByteArray("GPRMC,1,A,9100.000,N,01131.000,E,1.0,1.0,010120,,"),
                                   QByteArray("GPGGA,1,,,,,1,08,0.9,545.4,M,,M,,")}) {
        SCOPED_TRACE(Body.toStdString());
        TFeed Feed;
        Feed.Lines({Nmea(Body)});
        ASSERT_EQ(Feed.Fixes.size(), 1u);
        EXPECT_FALSE(Feed.Fix().HasFix);
        Feed.Lines({ReferenceGga});
        EXPECT_TRUE(Feed.Fix().HasFix);
    }
    // The edges themselves are positions.
    double Deg = 0;
    EXPECT_TRUE(ParseNmeaCoord("9000.000", "S", 2, Deg));
    EXPECT_DOUBLE_EQ(Deg, -90);
    EXPECT_TRUE(ParseNmeaCoord("18000.000", "w", 3, Deg));
    EXPECT_DOUBLE_EQ(Deg, -180);
    EXPECT_TRUE(ParseNmeaCoord("0059.9999", "N", 2, Deg));
    EXPECT_NEAR(Deg, 59.9999 / 60, 1e-12);
}

TEST(UGpsSerial, AnOverLongLineIsLostAndTheNextIsRead)
{
    TFeed Feed;
    // 300 bytes: the first 256 are emptied at the cut, the byte at the cut is dropped and the
    // other 43 are a broken sentence at the line feed.
    // Without the cut, the line would trim down to a valid sentence.
    const QByteArray Long = ReferenceGga + QByteArray(300 - ReferenceGga.size(), ' ');
    Feed.Reader.HandleBytes(Long.constData(), Long.size());
    Feed.Lines({ReferenceGga});
    EXPECT_EQ(Feed.Fixes.size(), 1u);

    // 256 bytes are still a line; an empty line and a lone "$" are nothing.
    TFeed Edge;
    QByteArray Exact = Nmea("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    Exact.append(QByteArray(256 - Exact.size(), ' '));
    Edge.Lines({Exact, "", "$", "\x01\x02"});
    EXPECT_EQ(Edge.Fixes.size(), 1u);
    // A receiver that never sends a line feed gives nothing.
    TFeed NoFeed;
    const QByteArray Bytes = ReferenceGga + "\r" + ReferenceGga;
    NoFeed.Reader.HandleBytes(Bytes.constData(), Bytes.size());
    QCoreApplication::sendPostedEvents(&NoFeed.Reader);
    EXPECT_TRUE(NoFeed.Fixes.empty());
}

TEST(UGpsSerial, PortsSortByTheDigitsInTheirNames)
{
    EXPECT_EQ(ComPortNumber("ttyS10"), 10);
    EXPECT_EQ(ComPortNumber("ttyUSB0"), 0);
    EXPECT_EQ(ComPortNumber("COM"), 0);
    EXPECT_EQ(ComPortNumber("a1b2"), 12);
    EXPECT_GT(ComPortNumber(QString(40, '9')), 0);  // no overflow
    const QStringList Ports = ListComPorts();
    for (int I = 1; I < Ports.size(); ++I)
        EXPECT_LE(ComPortNumber(Ports[I - 1]), ComPortNumber(Ports[I])) << Ports.join(' ').toStdString();
    EXPECT_EQ(GpsPortPath("ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(GpsPortPath("/tmp/gps"), "/tmp/gps");
}

namespace {
// A started reader with its events collected on the main thread.
struct TRunningReader {
    explicit TRunningReader(const QString &APort)
        : Reader(APort, 4800)
    {
        Reader.OnFix = [this](const TGpsFix &AFix) { Fixes.push_back(AFix); };
        Reader.OnStatus = [this](const QString &AMsg, bool AIsError) { Statuses.append({AMsg, AIsError}); };
    }
    bool HasStatus(const QString &AStart) const
    {
        for (const auto &S : Statuses)
            if (S.first.startsWith(AStart))
                return true;
        return false;
    }
    TGpsSerialReader Reader;
    std::vector<TGpsFix> Fixes;
    QList<QPair<QString, bool>> Statuses;
};
}  // namespace

TEST(UGpsSerialPort, ARecordingPlayedAt4800BaudAndAQuickStop)
{
    if (!TGpsPty::Available())
        GTEST_SKIP() << "socat is not installed";
    QFile Recording(QStringLiteral(KELVOR_GPS_DATA_DIR) + "/gps-recording.nmea");
    ASSERT_TRUE(Recording.open(QIODevice::ReadOnly));
    const QByteArray Data = Recording.readAll();

    TGpsPty Pty;
    QString Why;
    ASSERT_TRUE(Pty.Start(Why)) << Why.toStdString();
    TRunningReader R(Pty.Port());
    R.Reader.Start();
    ASSERT_TRUE(WaitFor([&] { return !R.Statuses.isEmpty(); }));
    ASSERT_EQ(R.Statuses.first(), qMakePair("Connected to " + Pty.Port() + " at 4800 baud.", false));

    ASSERT_TRUE(Pty.WritePaced(Data));
    // 2 sentences without a fix, then 5 seconds of RMC and GGA; GSA, GSV and VTG are not fixes.
    ASSERT_TRUE(WaitFor([&] { return R.Fixes.size() >= 12; }, 5000)) << R.Fixes.size();
    Pump(300);
    ASSERT_EQ(R.Fixes.size(), 12u);
    EXPECT_FALSE(R.Fixes[0].HasFix);
    EXPECT_FALSE(R.Fixes[1].HasFix);
    for (size_t I = 1; I < R.Fixes.size(); ++I)
        EXPECT_EQ(R.Fixes[I].SentencesSeen, R.Fixes[I - 1].SentencesSeen + 1);  // in order, none lost
    const TGpsFix Last = R.Fixes.back();
    EXPECT_TRUE(Last.HasFix);
    EXPECT_EQ(Last.Quality, gfqDGPS);
    EXPECT_NEAR(Last.Lat, 52 + 5.5105 / 60, 1e-9);
    EXPECT_NEAR(Last.Lon, 5 + 7.4370 / 60, 1e-9);
    EXPECT_EQ(Last.Satellites, 11);
    EXPECT_DOUBLE_EQ(Last.HDOP, 1.0);
    EXPECT_DOUBLE_EQ(Last.AltitudeM, 15.0);
    EXPECT_NEAR(Last.SpeedKmh, 1.852, 1e-9);
    EXPECT_DOUBLE_EQ(Last.CourseDeg, 50);
    EXPECT_DOUBLE_EQ(Last.MagVarDeg, -1.2);
    EXPECT_EQ(Last.FixTimeUTC, QDateTime(QDate(2026, 6, 15), QTime(10, 15, 5), Qt::UTC));

    // The stop is seen within the read time-out.
    QElapsedTimer Stop;
    Stop.start();
    R.Reader.Terminate();
    ASSERT_TRUE(R.Reader.WaitFor(3000));
    const qint64 StopMs = Stop.elapsed();
    EXPECT_LT(StopMs, 750) << "the reader took " << StopMs << " ms to stop";  // 250 ms and a busy machine
    ASSERT_TRUE(WaitFor([&] { return R.HasStatus("Disconnected"); }));
    EXPECT_EQ(R.Statuses.last(), qMakePair("Disconnected from " + Pty.Port() + ".", false));
}

// The worst case of a stop: asked while the reader waits on a port that sends nothing, at
// several points of its wait. The wait is woken, so none of them runs into the read time-out.
TEST(UGpsSerialPort, AStopDuringTheWaitOnASilentPortEndsTheReaderWithin250Ms)
{
    if (!TGpsPty::Available())
        GTEST_SKIP() << "socat is not installed";
    TGpsPty Pty;
    QString Why;
    ASSERT_TRUE(Pty.Start(Why)) << Why.toStdString();
    for (const int DelayMs : {0, 40, 110, 170, 230, 300}) {
        TRunningReader R(Pty.Port());
        R.Reader.Start();
        ASSERT_TRUE(WaitFor([&] { return R.HasStatus("Connected"); }));
        Pump(DelayMs);
        QElapsedTimer Stop;
        Stop.start();
        R.Reader.Terminate();
        ASSERT_TRUE(R.Reader.WaitFor(3000));
        const qint64 StopMs = Stop.elapsed();
        EXPECT_LT(StopMs, 250) << "after " << DelayMs << " ms of silence the reader took " << StopMs << " ms to stop";
        ASSERT_TRUE(WaitFor([&] { return R.HasStatus("Disconnected"); }));
    }
}

TEST(UGpsSerialPort, AMissingPortSaysWhyAndNothingElse)
{
    const QString Missing = "/nonexistent-kelvor/gps0";
    TRunningReader R(Missing);
    R.Reader.Start();
    ASSERT_TRUE(R.Reader.WaitFor(3000));
    Pump(200);
    ASSERT_EQ(R.Statuses.size(), 1);
    EXPECT_EQ(R.Statuses.first(), qMakePair("Could not open " + Missing + ": " + QString::fromLocal8Bit(std::strerror(ENOENT)), true));
    EXPECT_TRUE(R.Fixes.empty());

    // A name without "/" is looked for in /dev.
    TRunningReader Dev("kelvor-no-such-port");
    Dev.Reader.Start();
    ASSERT_TRUE(Dev.Reader.WaitFor(3000));
    Pump(100);
    ASSERT_EQ(Dev.Statuses.size(), 1);
    EXPECT_EQ(Dev.Statuses.first().first, "Could not open kelvor-no-such-port: " + QString::fromLocal8Bit(std::strerror(ENOENT)));
}

TEST(UGpsSerialPort, AReceiverThatGoesAwayStopsTheReaderWithAnError)
{
    if (!TGpsPty::Available())
        GTEST_SKIP() << "socat is not installed";
    TGpsPty Pty;
    QString Why;
    ASSERT_TRUE(Pty.Start(Why)) << Why.toStdString();
    TRunningReader R(Pty.Port());
    R.Reader.Start();
    ASSERT_TRUE(WaitFor([&] { return R.HasStatus("Connected"); }));
    ASSERT_TRUE(Pty.Write(ReferenceGga + "\r\n"));
    ASSERT_TRUE(WaitFor([&] { return R.Fixes.size() == 1; }));
    Pty.Stop();
    ASSERT_TRUE(R.Reader.WaitFor(3000));
    ASSERT_TRUE(WaitFor([&] { return R.Statuses.size() == 2; }));
    EXPECT_TRUE(R.Statuses.last().first.startsWith(Pty.Port() + " stopped responding: ")) << R.Statuses.last().first.toStdString();
    EXPECT_TRUE(R.Statuses.last().second);
    EXPECT_FALSE(R.HasStatus("Disconnected"));
}
