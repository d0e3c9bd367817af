/*
 * Translates a key event into a virtual key, a scan code and the extended flag by plain lookups
 * that keep no state. QuarnKey tries its sources in a fixed order and the first non-zero virtual
 * key wins: letter, keypad key, physical key code, then the Qt key. The scan code and the flag are
 * derived from that virtual key alone, so they do not depend on which source supplied it.
 * MainBlock serves both directions: indexed by key number it gives a virtual key, searched by
 * value it gives the scan code.
 */
#include "assist/UQuarnKeys.h"

#include <Qt>

namespace {

// Virtual keys of the PC keyboard that have no letter or digit of their own.
enum : quint16 {
    // Letters and digits need no name here: their virtual key is the ASCII code of the capital
    // letter or the digit, so the tables below write 'Q' or '1'.
    VkBack = 0x08, VkTab = 0x09, VkClear = 0x0C, VkReturn = 0x0D, VkPause = 0x13, VkCapital = 0x14,
    VkEscape = 0x1B, VkSpace = 0x20, VkPrior = 0x21, VkNext = 0x22, VkEnd = 0x23, VkHome = 0x24,
    VkLeft = 0x25, VkUp = 0x26, VkRight = 0x27, VkDown = 0x28, VkSnapshot = 0x2C, VkInsert = 0x2D,
    VkDelete = 0x2E, VkLWin = 0x5B, VkRWin = 0x5C, VkApps = 0x5D, VkNumpad0 = 0x60, VkMultiply = 0x6A,
    VkAdd = 0x6B, VkSubtract = 0x6D, VkDecimal = 0x6E, VkDivide = 0x6F, VkF1 = 0x70, VkNumLock = 0x90,
    VkScroll = 0x91, VkLShift = 0xA0, VkRShift = 0xA1, VkLControl = 0xA2, VkRControl = 0xA3,
    VkLMenu = 0xA4, VkRMenu = 0xA5, VkOem1 = 0xBA, VkOemPlus = 0xBB, VkOemComma = 0xBC,
    VkOemMinus = 0xBD, VkOemPeriod = 0xBE, VkOem2 = 0xBF, VkOem3 = 0xC0, VkOem4 = 0xDB, VkOem5 = 0xDC,
    VkOem6 = 0xDD, VkOem7 = 0xDE, VkOem102 = 0xE2,
};

// Under X (evdev) a key code is the kernel's key number + 8; the kernel numbers the main block
// as the PC's set-1 scan codes.
constexpr quint32 XKeyCodeOffset = 8;

// The kernel's key numbers 1..88 in set-1 order (the keypad, 71..83, is left to the Qt key).
const quint16 MainBlock[89] = {
    0,        VkEscape, '1',        '2',        '3',       '4',       '5',     '6',          // 0..7
    '7',      '8',      '9',        '0',        VkOemMinus, VkOemPlus, VkBack, VkTab,      // 8..15
    'Q',      'W',      'E',        'R',        'T',       'Y',       'U',     'I',          // 16..23
    'O',      'P',      VkOem4,     VkOem6,     VkReturn,  VkLControl, 'A',    'S',          // 24..31
    'D',      'F',      'G',        'H',        'J',       'K',       'L',     VkOem1,       // 32..39
    VkOem7,   VkOem3,   VkLShift,   VkOem5,     'Z',       'X',       'C',     'V',          // 40..47
    'B',      'N',      'M',        VkOemComma, VkOemPeriod, VkOem2,  VkRShift, VkMultiply,  // 48..55
    VkLMenu,  VkSpace,  VkCapital,  VkF1,       VkF1 + 1,  VkF1 + 2,  VkF1 + 3, VkF1 + 4,    // 56..63
    VkF1 + 5, VkF1 + 6, VkF1 + 7,   VkF1 + 8,   VkF1 + 9,  VkNumLock, VkScroll, 0,           // 64..71
    0,        0,        0,          0,          0,         0,         0,       0,            // 72..79
    0,        0,        0,          0,          0,         0,         VkOem102, VkF1 + 10,   // 80..87
    VkF1 + 11,                                                                               // 88
};

// The physical key of an X key code, or 0.
quint16 VkFromKeyCode(quint32 AKeyCode)
{
    // The subtraction below is unsigned, so a code under 8 would wrap to a huge number. The 0 that
    // stands for no scan code ends here too.
    if (AKeyCode < XKeyCodeOffset)
        return 0;
    const quint32 Key = AKeyCode - XKeyCodeOffset;
    // Key code 24 is key number 16 and gives 'Q'. Key code 79, on the keypad, is number 71, whose
    // entry 0 sends QuarnKey on to the Qt key.
    if (Key < sizeof MainBlock / sizeof MainBlock[0])
        return MainBlock[Key];
    // Above 88 the kernel's numbers no longer follow set 1, so each known key is listed; a gap
    // such as 101 gives 0.
    switch (Key) {
    case 96: return VkReturn;  // keypad Enter
    case 97: return VkRControl;
    case 98: return VkDivide;
    case 99: return VkSnapshot;
    case 100: return VkRMenu;
    case 102: return VkHome;
    case 103: return VkUp;
    case 104: return VkPrior;
    case 105: return VkLeft;
    case 106: return VkRight;
    case 107: return VkEnd;
    case 108: return VkDown;
    case 109: return VkNext;
    case 110: return VkInsert;
    case 111: return VkDelete;
    case 119: return VkPause;
    case 125: return VkLWin;
    case 126: return VkRWin;
    case 127: return VkApps;
    default: return 0;
    }
}

// A keypad key by its Qt key: digits with Num Lock on, the navigation keys with it off.
quint16 VkFromKeypad(int AQtKey)
{
    // Key_7 gives 0x60 + 7 = 0x67, which differs from the '7' (0x37) of the top row.
    if (AQtKey >= Qt::Key_0 && AQtKey <= Qt::Key_9)
        return quint16(VkNumpad0 + (AQtKey - Qt::Key_0));
    switch (AQtKey) {
    case Qt::Key_Asterisk: return VkMultiply;
    case Qt::Key_Plus: return VkAdd;
    case Qt::Key_Minus: return VkSubtract;
    // The decimal key types a point or a comma depending on the layout; both are the same key.
    case Qt::Key_Period:
    case Qt::Key_Comma: return VkDecimal;
    case Qt::Key_Slash: return VkDivide;
    case Qt::Key_Enter:
    case Qt::Key_Return: return VkReturn;
    case Qt::Key_Clear: return VkClear;
    case Qt::Key_Home: return VkHome;
    case Qt::Key_End: return VkEnd;
    case Qt::Key_PageUp: return VkPrior;
    case Qt::Key_PageDown: return VkNext;
    case Qt::Key_Left: return VkLeft;
    case Qt::Key_Right: return VkRight;
    case Qt::Key_Up: return VkUp;
    case Qt::Key_Down: return VkDown;
    case Qt::Key_Insert: return VkInsert;
    case Qt::Key_Delete: return VkDelete;
    case Qt::Key_NumLock: return VkNumLock;
    default: return 0;
    }
}

// Any key by its Qt key, where no scan code says which physical key it was: the signs of a US
// keyboard by the key that types them.
quint16 VkFromQtKey(int AQtKey)
{
    if (AQtKey >= Qt::Key_0 && AQtKey <= Qt::Key_9)
        return quint16('0' + (AQtKey - Qt::Key_0));
    // The function keys are consecutive in both numberings: Key_F5 gives 0x70 + 4 = 0x74.
    if (AQtKey >= Qt::Key_F1 && AQtKey <= Qt::Key_F24)
        return quint16(VkF1 + (AQtKey - Qt::Key_F1));
    switch (AQtKey) {
    case Qt::Key_Escape: return VkEscape;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VkTab;  // Shift+Tab: Shift went as a key of its own
    case Qt::Key_Backspace: return VkBack;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VkReturn;
    case Qt::Key_Insert: return VkInsert;
    case Qt::Key_Delete: return VkDelete;
    case Qt::Key_Pause: return VkPause;
    case Qt::Key_Print:
    case Qt::Key_SysReq: return VkSnapshot;
    case Qt::Key_Clear: return VkClear;
    case Qt::Key_Home: return VkHome;
    case Qt::Key_End: return VkEnd;
    case Qt::Key_Left: return VkLeft;
    case Qt::Key_Up: return VkUp;
    case Qt::Key_Right: return VkRight;
    case Qt::Key_Down: return VkDown;
    case Qt::Key_PageUp: return VkPrior;
    case Qt::Key_PageDown: return VkNext;
    // Key_Shift, Key_Control and Key_Alt do not tell left from right, so the left key stands for
    // both; the right one comes from the physical key code.
    case Qt::Key_Shift: return VkLShift;
    case Qt::Key_Control: return VkLControl;
    case Qt::Key_Alt: return VkLMenu;
    case Qt::Key_AltGr: return VkRMenu;
    case Qt::Key_Meta:
    case Qt::Key_Super_L: return VkLWin;
    case Qt::Key_Super_R: return VkRWin;
    case Qt::Key_Menu: return VkApps;
    case Qt::Key_CapsLock: return VkCapital;
    case Qt::Key_NumLock: return VkNumLock;
    case Qt::Key_ScrollLock: return VkScroll;
    case Qt::Key_Space: return VkSpace;
    case Qt::Key_Exclam: return '1';
    case Qt::Key_At: return '2';
    case Qt::Key_NumberSign: return '3';
    case Qt::Key_Dollar: return '4';
    case Qt::Key_Percent: return '5';
    case Qt::Key_AsciiCircum: return '6';
    case Qt::Key_Ampersand: return '7';
    // Reached only without the keypad modifier: VkFromKeypad has already turned the keypad's
    // asterisk into VkMultiply.
    case Qt::Key_Asterisk: return '8';
    case Qt::Key_ParenLeft: return '9';
    case Qt::Key_ParenRight: return '0';
    case Qt::Key_Semicolon:
    case Qt::Key_Colon: return VkOem1;
    case Qt::Key_Equal:
    case Qt::Key_Plus: return VkOemPlus;
    case Qt::Key_Comma:
    case Qt::Key_Less: return VkOemComma;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: return VkOemMinus;
    case Qt::Key_Period:
    case Qt::Key_Greater: return VkOemPeriod;
    case Qt::Key_Slash:
    case Qt::Key_Question: return VkOem2;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return VkOem3;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return VkOem4;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return VkOem5;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return VkOem6;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return VkOem7;
    default: return 0;
    }
}

}  // namespace

TQuarnKey QuarnKey(int AQtKey, bool AKeypad, quint32 ANativeScanCode)
{
    quint16 VK = 0;
    // Letters come before the physical key so that the layout decides: on a French layout key
    // number 16 types A and goes as 'A', not as the table's 'Q'.
    if (AQtKey >= Qt::Key_A && AQtKey <= Qt::Key_Z)
        VK = quint16('A' + (AQtKey - Qt::Key_A));
    if (!VK && AKeypad)
        VK = VkFromKeypad(AQtKey);
    // The physical key comes before the Qt key because signs move with the layout. On a German one
    // Shift+2 is Key_QuoteDbl, which VkFromQtKey would make VkOem7; its key code 11 is number 3
    // and gives '2'.
    if (!VK)
        VK = VkFromKeyCode(ANativeScanCode);
    if (!VK)
        VK = VkFromQtKey(AQtKey);
    if (!VK)
        return {};
    return {VK, QuarnScanCode(VK), QuarnExtendedKey(VK)};
}

bool QuarnExtendedKey(quint16 AVK)
{
    // The flag tells apart keys that share a scan code: right Ctrl has 0x1D like left Ctrl, and
    // keypad divide has 0x35 like VkOem2. A key added here must fit its code in QuarnScanCode.
    switch (AVK) {
    case VkPrior: case VkNext: case VkEnd: case VkHome:
    case VkLeft: case VkUp: case VkRight: case VkDown:
    case VkSnapshot: case VkInsert: case VkDelete:
    case VkLWin: case VkRWin: case VkApps:
    case VkDivide: case VkNumLock: case VkRControl: case VkRMenu:
        return true;
    default:
        return false;
    }
}

// 'A' stands at index 30, so its scan code is 0x1E. Each non-zero virtual key occurs once in the
// table, so the first hit is the only one.
quint16 QuarnScanCode(quint16 AVK)
{
    // The main block's own table read backwards; the keys that share a scan code with a keypad
    // key (the extended ones) get that code, as the PC keyboard sends it after its E0 prefix.
    for (quint16 Key = 1; Key < sizeof MainBlock / sizeof MainBlock[0]; ++Key)
        if (MainBlock[Key] == AVK)
            return Key;
    if (AVK >= VkNumpad0 && AVK <= VkNumpad0 + 9) {
        // Indexed by the digit: 7 gives 0x47, the code Home also gets, but Home goes with the
        // extended flag and the digit without it.
        static const quint16 Pad[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
        return Pad[AVK - VkNumpad0];
    }
    switch (AVK) {
    // Clear is the keypad's middle key with Num Lock off, hence the code of digit 5.
    case VkClear: return 0x4C;
    // Shared with VkNumLock, number 69 in the table; of these two it is Num Lock that carries the
    // extended flag.
    case VkPause: return 0x45;
    case VkPrior: return 0x49;
    case VkNext: return 0x51;
    case VkEnd: return 0x4F;
    case VkHome: return 0x47;
    case VkLeft: return 0x4B;
    case VkUp: return 0x48;
    case VkRight: return 0x4D;
    case VkDown: return 0x50;
    case VkSnapshot: return 0x37;
    case VkInsert: return 0x52;
    case VkDelete: return 0x53;
    case VkLWin: return 0x5B;
    case VkRWin: return 0x5C;
    case VkApps: return 0x5D;
    case VkAdd: return 0x4E;
    case VkSubtract: return 0x4A;
    case VkDecimal: return 0x53;
    case VkDivide: return 0x35;
    case VkRControl: return 0x1D;
    case VkRMenu: return 0x38;
    default: return 0;
    }
}
