#pragma once
// Time zones by their Windows key names (stored and sent to other stations), mapped to the IANA
// zones of this computer's time-zone database, and setting the computer's zone by such a key.
// The table is built once per process under a lock: the settings, the service's handlers and
// the network check read it on their own threads.

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

struct TZoneInfo
{
    QString Key;      // the Windows key name ("W. Europe Standard Time"); what is stored and sent
    QString Display;  // offset, key and the system zone it runs as
    int Bias = 0;     // minutes to add to local standard time to get UTC (UTC+01:00 has -60)
    QByteArray Rules; // the zone's rules; equal bytes mean the same clock
};

// Every Windows zone whose system zone is available here, most western first, then by
// display text. Built once per process (an empty result is built again on the next call).
QList<TZoneInfo> WindowsTimeZones();
bool FindTimeZone(const QString &AKey, TZoneInfo &AZone);  // key compared ignoring case
QString TimeZoneDisplayName(const QString &AKey);         // the key itself when unknown
bool SameTimeZone(const QString &AKeyA, const QString &AKeyB);
// The IANA zone a Windows key runs as here; empty when none is available.
QByteArray IanaZoneOfKey(const QString &AKey);
// The Windows key of the zone this computer runs; empty when it has none.
QString CurrentTimeZoneKey();
// Minutes east of UTC now, with the zone's name for the current season; AOk false (result 0,
// empty name) when the zone cannot be read.
int CurrentUtcBias(QString &AName, bool &AOk);
// "UTC+02:00", "UTC-03:30", "UTC+00:00".
QString FormatUtcOffset(int AMinutesEast);
// Tests give the computer's zone (an IANA id) here instead of the system's; empty restores it.
void SetSystemZoneSource(std::function<QByteArray()> ASource);
// The IANA zone a localtime link names ("../usr/share/zoneinfo/Europe/Berlin" gives
// "Europe/Berlin"); empty when APath is no link into a zoneinfo folder.
QByteArray ZoneOfLocaltimeLink(const QString &APath);

// The checked zone of a key, before anything touches a path: the key bounded (not empty, under
// 128 characters, no "\"), known to the table, its IANA name made of [A-Za-z0-9_+-] parts
// joined by "/" (no "..", no leading "/"), its file resolved under $TZDIR (default
// /usr/share/zoneinfo) and beginning with "TZif". False with the reason otherwise: "not a time
// zone name", "this computer does not know the time zone \"<key>\"" or "the time zone
// \"<key>\" has no rules on this system".
bool CheckedZoneOfKey(const QString &AKey, QByteArray &AIana, QString &AFile, QString &AWhy);

// Sets the computer's zone to that of a key (checked as above): systemd-timedated's
// SetTimezone on the system bus, else a new link beside /etc/localtime renamed over it and the
// name written to /etc/timezone. $KELVOR_LOCALTIME_FILE and $KELVOR_TIMEZONE_FILE replace those
// two files; while either is set, timedated is asked only on an explicitly given
// $DBUS_SYSTEM_BUS_ADDRESS. False with the reason when the zone was not set.
bool ApplyTimeZone(const QString &AKey, QString &AWhy);
