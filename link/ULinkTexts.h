#pragma once
// Texts of the companion link shared by its parts.

#include <QString>
#include <QtGlobal>

// A frequency for the operator: empty for 0 or less; below 1 MHz "0.000 kHz", else "0.000 MHz"
// (always a point as the decimal separator).
QString FormatLinkFreq(qint64 AHz);

// A plain decimal integer (an optional sign and digits, blanks around it allowed); false for a
// fraction, an exponent, an empty text or one out of range.
bool LinkIntText(const QString &AText, qint64 &AValue);
