#pragma once
// The classification banner: a coloured marking ("UNCLASSIFIED" by default) across the top, the
// bottom or both edges of the main window. The operator's values live in the settings key; an
// administrator can fix them for every user of the computer in the machine policy file
// (PolicyFile, under $XDG_CONFIG_DIRS), which then overrides the operator's values and locks
// the Classification page. The program only reads the policy.
//
//   UClassBanner.cpp        the record, reading and writing, the Alarm permission (kelvor_app)
//   UClassBannerPanels.cpp  the strips on a window (kelvor_app_ui)

#include "ui/UModernUI.h"

#include <QString>

class QLabel;
class QWidget;
class TRegKey;

struct TBannerSettings
{
    bool Enabled = false;
    QString Text = QStringLiteral("UNCLASSIFIED");  // shown exactly as stored
    TColor Back = RgbColor(0, 122, 0);
    TColor Fore = clWhite;
    int Position = 0;     // 0 top, 1 bottom, 2 top and bottom
    bool Locked = false;  // the values come from the machine policy; never stored
};

TBannerSettings DefaultBanner();
// Reads the five banner values of an open key over AS ("BannerPos" outside 0..2 reads as 0).
// True when at least one of them is present. A value of the wrong type ends the reading; what
// was read up to then stays.
bool ReadBannerValues(TRegKey &AKey, TBannerSettings &AS);
// The operator's values over the defaults, then the policy's over those; any policy value locks
// the whole record. A locked blank text reads "UNCLASSIFIED". Unreadable keys count as absent.
TBannerSettings LoadBannerSettings();
// Writes the five values under the operator's key; false (and nothing else) when it cannot.
bool SaveBannerSettings(const TBannerSettings &AS);

// The station's permission to send Alarm and FLASH messages ("AlarmSendAllowed" in the settings
// key): true when the key or value is missing or unreadable. The write is silent when the key
// cannot be opened.
bool ReadAlarmSendAllowed();
void WriteAlarmSendAllowed(bool AAllowed);

// ---- The strips (UClassBannerPanels.cpp) ----

// Shows or hides the two strips on AForm (for a QMainWindow: on its central widget), creating a
// strip into ATop or ABottom when it is first needed. A strip shows when the banner is enabled
// with a non-blank text: the top one unless Position is 1, the bottom one unless it is 0.
void ApplyBanner(QWidget *AForm, QLabel *&ATop, QLabel *&ABottom, const TBannerSettings &AS);
// One strip: shown, it becomes the outermost control at its edge (Qt::AlignTop or
// Qt::AlignBottom) and is brought to the front; not shown, it is hidden when it exists.
void ShowBannerPanel(QWidget *AForm, QLabel *&APanel, Qt::Alignment AEdge, bool AShown,
                     const TBannerSettings &AS);
