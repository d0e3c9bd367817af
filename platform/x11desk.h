#pragma once
// The X server as remote assistance's display: monitors from XRandR, grabs of the root window
// by shared memory (XShm) or XGetImage, the pointer's picture from XFixes and input through
// XTest. In kelvor_platform_x11 (programs with windows only).

#include "assist/URemoteDesk.h"

#include <QString>

#include <memory>

// Opens ADisplay (empty: $DISPLAY); nullptr, with the reason, when it cannot be opened.
std::unique_ptr<TDeskDisplay> OpenX11Desk(const QString &ADisplay, QString &AWhy);

// Makes OpenX11Desk($DISPLAY) the display of ListMonitors, TDeskCapture and InjectInputs.
void InstallX11Desk();

// The keysym of a virtual-key code (0 when none); AExtended picks the right-hand modifier and
// the keypad's Enter.
unsigned long VkToKeysym(quint16 AVK, bool AExtended);
