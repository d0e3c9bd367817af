/*
 * Formats frequencies and parses whole numbers strictly, for use by the link's other code.
 */
#include "link/ULinkTexts.h"

QString FormatLinkFreq(qint64 AHz)
{
    if (AHz <= 0)
        return {};
    // 999999 gives "999.999 kHz", 1000000 gives "1.000 MHz".
    if (AHz < 1000000)
        return QString::number(double(AHz) / 1000.0, 'f', 3) + QStringLiteral(" kHz");
    return QString::number(double(AHz) / 1000000.0, 'f', 3) + QStringLiteral(" MHz");
}

bool LinkIntText(const QString &AText, qint64 &AValue)
{
    const QString T = AText.trimmed();
    if (T.isEmpty())
        return false;
    qsizetype I = 0;
    if (T.at(0) == QLatin1Char('-') || T.at(0) == QLatin1Char('+'))
        I = 1;
    if (I == T.size())
        return false;
    for (qsizetype K = I; K < T.size(); ++K)
        if (T.at(K) < QLatin1Char('0') || T.at(K) > QLatin1Char('9'))
            return false;
    // Only digits after an optional sign get here, so the conversion fails just on overflow;
    // AValue then keeps its old value.
    bool Ok = false;
    const qint64 V = T.toLongLong(&Ok, 10);
    if (!Ok)
        return false;
    AValue = V;
    return true;
}
