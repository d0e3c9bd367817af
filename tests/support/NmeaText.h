#pragma once
// NMEA 0183 sentences for the GPS tests: the checksum frame and the degrees-and-minutes fields.

#include <QByteArray>

// "$" + body + "*" + its checksum in two upper-case hex digits, with CR LF unless told otherwise.
inline QByteArray NmeaSentence(const QByteArray &ABody, bool ALineEnd = true)
{
    unsigned char Sum = 0;
    for (char C : ABody)
        Sum ^= static_cast<unsigned char>(C);
    const QByteArray Sentence = "$" + ABody + "*" + QByteArray::number(Sum, 16).rightJustified(2, '0').toUpper();
    return ALineEnd ? Sentence + "\r\n" : Sentence;
}

// A non-negative angle as NMEA's d..dmm.mmmm: ADegreeDigits of whole degrees, then the minutes
// with ADecimals decimals.
inline QByteArray NmeaAngle(double AValue, int ADegreeDigits, int ADecimals = 4)
{
    const int Deg = int(AValue);
    return QByteArray::number(Deg).rightJustified(ADegreeDigits, '0') +
           QByteArray::number((AValue - Deg) * 60, 'f', ADecimals).rightJustified(ADecimals + 3, '0');
}
