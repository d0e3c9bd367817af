/*
 * Chooses the second pane's tab by position and converts pane widths to a share and back, from the
 * arguments alone.
 */
#include "chat/USplitPanes.h"

#include <cmath>

int SplitPartnerIndex(const QStringList &ATabKeys, const QString &AOpenKey,
                      const std::function<bool(const QString &)> &AIsLocal)
{
    // An open key that is not among the tabs gives -1 and goes straight to the search from the
    // end.
    const int Open = int(ATabKeys.indexOf(AOpenKey));
    if (Open >= 0 && Open + 1 < ATabKeys.size() && !AIsLocal(ATabKeys.at(Open + 1)))
        return Open + 1;
    for (int I = int(ATabKeys.size()) - 1; I >= 0; --I)
        if (ATabKeys.at(I) != AOpenKey && !AIsLocal(ATabKeys.at(I)))
            return I;
    return -1;
}

bool SplitButtonEnabled(const QStringList &ATabKeys, bool AShown,
                        const std::function<bool(const QString &)> &AIsLocal)
{
    int Chats = 0;
    for (const QString &Key : ATabKeys)
        Chats += AIsLocal(Key) ? 0 : 1;
    return AShown || Chats > 1;
}

int SplitPaneWidth(double ARatio, int ALeftWidth, int ARightWidth)
{
    const int Sum = ALeftWidth + ARightWidth;
    // Undoes SplitRatioOf: widths 300 and 100 give 0.75, which for a new sum of 800 gives 600.
    return Sum > 0 ? int(std::lround(ARatio * Sum)) : -1;
}

bool SplitRatioOf(int ALeftWidth, int ARightWidth, double &ARatio)
{
    const int Sum = ALeftWidth + ARightWidth;
    if (Sum <= 0)
        return false;
    ARatio = double(ALeftWidth) / Sum;
    return true;
}
