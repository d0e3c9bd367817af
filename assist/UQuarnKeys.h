#pragma once
// The viewer's keys as the watched computer takes them: the PC keyboard's virtual-key code of
// the input record, its set-1 scan code and whether it goes with the extended flag. Pure
// functions, no window needed.

#include <QtGlobal>

struct TQuarnKey
{
    quint16 VK = 0;  // 0: the key has no code and is not sent
    quint16 Scan = 0;
    bool Extended = false;
};

// The key of a Qt key event. Letters go by their Qt key (the keyboard layout's letter), keypad
// keys by their Qt key (Num Lock decides digit or arrow), every other key by the native scan
// code, which names the physical key (left or right Shift, Ctrl and Alt; a digit whatever Shift
// or the layout makes of it); without a known scan code (0 off X) by the Qt key.
// AKeypad: the event carries the keypad modifier.
TQuarnKey QuarnKey(int AQtKey, bool AKeypad, quint32 ANativeScanCode);

// Whether a virtual key goes with the extended flag: the navigation block, Print Screen, the
// Windows and Applications keys, keypad divide, Num Lock, right Ctrl and right Alt.
bool QuarnExtendedKey(quint16 AVK);

// The set-1 scan code this computer gives a virtual key; 0 when it has none.
quint16 QuarnScanCode(quint16 AVK);
