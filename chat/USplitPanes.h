#pragma once
// The rules of split screen that need no window: which tab becomes the second chat, when the
// Split button can be used, and the pane widths kept as a share through resizes.

#include <QString>
#include <QStringList>

#include <functional>

// The tab that split screen shows beside the open conversation: the tab right after the open
// one when it is a chat, else the last chat tab (searching from the end) that is not the open
// one; -1 when there is none. AIsLocal tells a local tab's key.
int SplitPartnerIndex(const QStringList &ATabKeys, const QString &AOpenKey,
                      const std::function<bool(const QString &)> &AIsLocal);
// More than one open tab is a chat, or split screen is shown.
bool SplitButtonEnabled(const QStringList &ATabKeys, bool AShown,
                        const std::function<bool(const QString &)> &AIsLocal);
// The left pane's width for the share of the two panes' widths; -1 when they have none.
int SplitPaneWidth(double ARatio, int ALeftWidth, int ARightWidth);
// The left pane's share of both widths into ARatio; false (ARatio kept) when they have none.
bool SplitRatioOf(int ALeftWidth, int ARightWidth, double &ARatio);
