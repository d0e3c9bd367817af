#include "link/ULinkTexts.h"

QString FormatLinkFreq(qint64 AHz)
{
    if (AHz <= 0)
        return {};
    if (AHz < 1000000)
        return QString::number(double(AHz) / 1000.0, 'f', 3) + QStringLiteral(" kHz");
    return QString::number(double(AHz) / 1000000.0, 'f', 3) + QStringLiteral(" MHz");
}
