// The zone checks before a key becomes a path, and both ways of setting the zone: timedated on
// a private bus (a fake org.freedesktop.timedate1) and the link beside a test localtime file.
// Nothing here touches the machine's zone: the files live in a temporary folder and the bus is
// a dbus-daemon of the test's own.

#include "platform/timezones.h"

#include "tests/support/TempHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

QByteArray ReadAll(const QString &APath)
{
    QFile F(APath);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

// A zone folder of the test's own: Berlin a real zone file, New York a text, Tokyo a link out
// of the folder to a file that begins with "TZif".
struct TZoneFolder
{
    TTempHome Home;
    QString Dir = Home.Path() + "/zoneinfo";
    QString Outside = Home.Path() + "/outside";
    TZoneFolder()
    {
        QDir().mkpath(Dir + "/Europe");
        QDir().mkpath(Dir + "/America");
        QDir().mkpath(Dir + "/Asia");
        QFile::copy("/usr/share/zoneinfo/Europe/Berlin", Dir + "/Europe/Berlin");
        QFile Text(Dir + "/America/New_York");
        Text.open(QIODevice::WriteOnly);
        Text.write("not a zone\n");
        Text.close();
        QFile Out(Outside);
        Out.open(QIODevice::WriteOnly);
        Out.write("TZif but outside");
        Out.close();
        symlink(QFile::encodeName(Outside).constData(), QFile::encodeName(Dir + "/Asia/Tokyo").constData());
    }
};

}  // namespace

TEST(TimeZones, KeysAreCheckedBeforeTheyBecomePaths)
{
    ASSERT_FALSE(WindowsTimeZones().isEmpty()) << "the table is built from the real database first";
    TZoneFolder Zones;
    TScopedEnv Folder("TZDIR", Zones.Dir.toUtf8());
    const struct
    {
        QString Key;
        bool Ok;
        QString Why;  // the reason, or the IANA name on success
    } Cases[] = {
        {"W. Europe Standard Time", true, "Europe/Berlin"},
        {"w. europe standard time", true, "Europe/Berlin"},  // keys ignore case
        {"", false, "not a time zone name"},
        {"../../etc/passwd", false, "not a time zone name"},
        {"/etc/shadow", false, "not a time zone name"},
        {"Europe/../../x", false, "not a time zone name"},
        {"W. Europe\\Standard Time", false, "not a time zone name"},
        {QString(128, 'a'), false, "not a time zone name"},
        {"Mars Standard Time", false, "this computer does not know the time zone \"Mars Standard Time\""},
        {"Eastern Standard Time", false, "the time zone \"Eastern Standard Time\" has no rules on this system"},
        {"Tokyo Standard Time", false, "the time zone \"Tokyo Standard Time\" has no rules on this system"},
    };
    for (const auto &Case : Cases) {
        QByteArray Iana;
        QString File, Why;
        const bool Ok = CheckedZoneOfKey(Case.Key, Iana, File, Why);
        EXPECT_EQ(Ok, Case.Ok) << Case.Key.toStdString();
        if (Case.Ok) {
            EXPECT_EQ(QString::fromLatin1(Iana), Case.Why);
            EXPECT_EQ(File, QFileInfo(Zones.Dir + "/Europe/Berlin").canonicalFilePath());
        } else {
            EXPECT_EQ(Why, Case.Why) << Case.Key.toStdString();
            EXPECT_TRUE(Iana.isEmpty() && File.isEmpty());
        }
    }
}

namespace {

// The zone setter's files in a temporary folder, the localtime link first pointing at UTC.
struct TZoneFiles
{
    TTempHome Home;
    QString Localtime = Home.Path() + "/etc/localtime";
    QString NameFile = Home.Path() + "/etc/timezone";
    TScopedEnv LocaltimeEnv{"KELVOR_LOCALTIME_FILE", Localtime.toUtf8()};
    TScopedEnv NameEnv{"KELVOR_TIMEZONE_FILE", NameFile.toUtf8()};
    TZoneFiles()
    {
        QDir().mkpath(Home.Path() + "/etc");
        symlink("/usr/share/zoneinfo/Etc/UTC", QFile::encodeName(Localtime).constData());
    }
};

}  // namespace

TEST(TimeZones, WithoutTimedatedTheLinkIsReplacedAndTheNameWritten)
{
    TZoneFiles Files;
    // A bus address that leads nowhere: the link is the way.
    TScopedEnv Bus("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + Files.Home.Path() + "/no-bus").toUtf8());
    QString Why;
    ASSERT_TRUE(ApplyTimeZone("W. Europe Standard Time", Why)) << Why.toStdString();
    EXPECT_EQ(QFile::symLinkTarget(Files.Localtime), "/usr/share/zoneinfo/Europe/Berlin");
    EXPECT_EQ(ReadAll(Files.NameFile), "Europe/Berlin\n");
    EXPECT_EQ(ZoneOfLocaltimeLink(Files.Localtime), "Europe/Berlin");
    EXPECT_FALSE(QFile::exists(Files.Home.Path() + "/etc/.localtime.kelvor-new"));

    // Refused names leave the link as it is.
    for (const char *Bad : {"../../etc/passwd", "/etc/shadow", "Europe/../../x"}) {
        EXPECT_FALSE(ApplyTimeZone(Bad, Why));
        EXPECT_EQ(Why, "not a time zone name");
        EXPECT_EQ(QFile::symLinkTarget(Files.Localtime), "/usr/share/zoneinfo/Europe/Berlin");
    }
    // No address at all while the test files are set: the machine's bus is never asked.
    TScopedEnv NoBus("DBUS_SYSTEM_BUS_ADDRESS", QByteArray());
    ASSERT_TRUE(ApplyTimeZone("Tokyo Standard Time", Why)) << Why.toStdString();
    EXPECT_EQ(ReadAll(Files.NameFile), "Asia/Tokyo\n");
}

namespace {

// org.freedesktop.timedate1 as far as the zone goes: it keeps what it was asked.
class TFakeTimedate : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.timedate1")

public:
    QString Zone;
    bool Interactive = true;

public slots:
    void SetTimezone(const QString &AZone, bool AInteractive)
    {
        Zone = AZone;
        Interactive = AInteractive;
    }
};

const char BusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

}  // namespace

TEST(TimeZones, TimedatedOnTheGivenBusSetsTheZone)
{
    TZoneFiles Files;
    const QString Socket = Files.Home.Path() + "/bus";
    const QString Config = Files.Home.Path() + "/bus.conf";
    QFile Conf(Config);
    ASSERT_TRUE(Conf.open(QIODevice::WriteOnly));
    Conf.write(QString::fromLatin1(BusConfig).arg(Socket).toUtf8());
    Conf.close();
    QProcess Daemon;
    Daemon.start("dbus-daemon", {"--nofork", "--nopidfile", "--config-file=" + Config, "--print-address=1"});
    ASSERT_TRUE(Daemon.waitForStarted(5000));
    ASSERT_TRUE(Daemon.waitForReadyRead(10000)) << "dbus-daemon did not start";
    const QString Address = "unix:path=" + Socket;

    // The fake serves on a thread of its own while ApplyTimeZone blocks this one.
    TFakeTimedate Fake;
    QThread Server;
    Fake.moveToThread(&Server);
    Server.start();
    bool Registered = false;
    QMetaObject::invokeMethod(
        &Fake,
        [&] {
            QDBusConnection Bus = QDBusConnection::connectToBus(Address, "fake-timedate");
            Registered = Bus.registerService("org.freedesktop.timedate1") &&
                         Bus.registerObject("/org/freedesktop/timedate1", &Fake, QDBusConnection::ExportAllSlots);
        },
        Qt::BlockingQueuedConnection);
    ASSERT_TRUE(Registered);

    TScopedEnv Bus("DBUS_SYSTEM_BUS_ADDRESS", Address.toUtf8());
    QString Why;
    EXPECT_TRUE(ApplyTimeZone("W. Europe Standard Time", Why)) << Why.toStdString();
    QString Asked;
    bool Interactive = true;
    QMetaObject::invokeMethod(
        &Fake,
        [&] {
            Asked = Fake.Zone;
            Interactive = Fake.Interactive;
        },
        Qt::BlockingQueuedConnection);
    EXPECT_EQ(Asked, "Europe/Berlin");
    EXPECT_FALSE(Interactive);
    EXPECT_EQ(QFile::symLinkTarget(Files.Localtime), "/usr/share/zoneinfo/Etc/UTC") << "timedated did it, not the link";

    QMetaObject::invokeMethod(&Fake, [] { QDBusConnection::disconnectFromBus("fake-timedate"); },
                              Qt::BlockingQueuedConnection);
    Server.quit();
    Server.wait();
    Daemon.terminate();
    Daemon.waitForFinished(5000);
}

#include "TimeZonesTest.moc"
