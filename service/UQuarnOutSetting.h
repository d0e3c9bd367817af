// The machine-wide remote-assistance mode, written by the service for root callers only: the
// value "QuarnOut" in "Dravik IT/Kelvor.conf" of the first $XDG_CONFIG_DIRS folder (default
// /etc/xdg), beside the policy folder "Dravik IT/Kelvor/".
#pragma once

#include <QString>

enum class TQuarnMode { Off = 0, Ask = 1, Auto = 2 };

QString QuarnModeWord(TQuarnMode AMode);     // "off", "ask", "auto"
QString QuarnModeCaption(TQuarnMode AMode);  // "Off", "Ask each time", "Allow without asking"
// The word in any case, without blanks or control characters around it.
bool ParseQuarnMode(const QString &AText, TQuarnMode &AMode);

QString QuarnModeFile();
// False when the file could not be written.
bool WriteQuarnMode(TQuarnMode AMode);
