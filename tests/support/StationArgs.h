// The test station's command arguments as the tests write them (TStationProcess::Arg).
#pragma once

#include <QString>

// "-" alone is empty; \s, \t, \n, \r and \\ are a blank, TAB, LF, CR and a backslash; any other
// backslash stays as it is.
inline QString UnescapeStationArg(const QString &AArg)
{
    if (AArg == "-")
        return QString();
    static const QString Codes = "stnr\\", Chars = " \t\n\r\\";
    QString Out;
    for (int I = 0; I < AArg.size(); ++I) {
        const int K = AArg.at(I) == '\\' && I + 1 < AArg.size() ? int(Codes.indexOf(AArg.at(I + 1))) : -1;
        if (K < 0) {
            Out += AArg.at(I);
        } else {
            Out += Chars.at(K);
            ++I;
        }
    }
    return Out;
}
