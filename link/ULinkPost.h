#pragma once
// TLinkPost: one post of the companion program as the pipe thread parses it and hands it on.
// Every field is empty, zero or false unless the post set it.

#include <QString>
#include <QtGlobal>

struct TLinkPost {
    QString Kind;  // trimmed, lower-cased: "transcript", "finding", "text", "dfsuggest", "position"
    QString Text;  // cleaned
    qint64 FreqHz = 0;  // 0 when absent or not an integer
    qint64 TimeMs = 0;  // observation time, Unix milliseconds; 0 when absent
    qint64 BwHz = 0;
    // Position posts.
    QString ContactId;    // cleaned, at most 64 characters
    QString ContactKind;  // "ship", "aircraft", "aprs", "fixed" or "other"
    QString ContactName;  // cleaned, at most 64 characters
    bool HasPos = false;  // latitude and longitude present and valid
    double Lat = 0, Lon = 0;
    bool HasCourse = false, HasSpeed = false, HasAlt = false;
    double Course = 0;   // course over ground, degrees
    double SpeedKn = 0;  // speed over ground, knots
    double AltFt = 0;    // altitude, feet
    qint32 TtlSec = 0;   // time to live the sender asks for; 0 when absent
    bool Simulated = false;  // simulated or played back (training)
};
