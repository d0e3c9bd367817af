#pragma once
// A menu item's caption as the program wrote it: menus give their items a keyboard letter when
// they open (ui/UMenuMnemonics), marked by one "&" that this takes out again ("&&" stays).

#include <QString>

inline QString WithoutMnemonic(const QString &ACaption)
{
    QString Caption = ACaption;
    for (qsizetype I = 0; I + 1 < Caption.size(); ++I) {
        if (Caption.at(I) != u'&')
            continue;
        if (Caption.at(I + 1) == u'&') {
            ++I;
            continue;
        }
        Caption.remove(I, 1);
        break;
    }
    return Caption;
}
