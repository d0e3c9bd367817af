// The viewer's keys on the wire: Qt keys and X key codes to the PC keyboard's virtual keys, their
// scan codes and the extended flag.

#include "assist/UQuarnKeys.h"

#include <Qt>

#include <gtest/gtest.h>

#include <set>

// Checks how a viewer's key press becomes a virtual key, a scan code and an extended flag. A table
// feeds QuarnKey a Qt key, a keypad flag and an X key code, where 0 means that no code is known; a
// second test sweeps QuarnExtendedKey over all 16-bit values. The rows show which input decides: a
// Latin letter goes by its Qt key even over another key's code, a Cyrillic one falls back to the
// key code, and the code also tells left Ctrl (37) from right Ctrl (105). A key that cannot be
// placed gives zeros and no flag.
TEST(QuarnKeys, QtKeysAndKeyCodesGiveVirtualKeysScanCodesAndTheExtendedFlag)
{
    // X key codes are the kernel's key numbers + 8.
    const struct {
        const char *Name;
        int QtKey;
        bool Keypad;
        quint32 KeyCode;
        // Scan belongs to the resulting virtual key, not to the key pressed: A typed over the Q
        // key (code 24) still expects 0x1E.
        quint16 VK, Scan;
        // Follows the virtual key too: keypad 7 with Num Lock off gives 0x24 and is extended,
        // while keypad Enter shares 0x0D with the main Enter and is not.
        bool Extended;
    } Cases[] = {
        {"A, no key code (offscreen)", Qt::Key_A, false, 0, 0x41, 0x1E, false},
        {"A from the layout over the Q key", Qt::Key_A, false, 24, 0x41, 0x1E, false},
        {"a Cyrillic letter on the A key", 0x0424, false, 38, 0x41, 0x1E, false},
        {"Tab", Qt::Key_Tab, false, 23, 0x09, 0x0F, false},
        {"Shift+Tab", Qt::Key_Backtab, false, 0, 0x09, 0x0F, false},
        {"Enter", Qt::Key_Return, false, 36, 0x0D, 0x1C, false},
        {"Esc", Qt::Key_Escape, false, 0, 0x1B, 0x01, false},
        {"! on the 1 key", Qt::Key_Exclam, false, 10, '1', 0x02, false},
        {"! without a key code", Qt::Key_Exclam, false, 0, '1', 0x02, false},
        {"& on an AZERTY 1 key", Qt::Key_Ampersand, false, 10, '1', 0x02, false},
        {"left Ctrl", Qt::Key_Control, false, 37, 0xA2, 0x1D, false},
        {"right Ctrl", Qt::Key_Control, false, 105, 0xA3, 0x1D, true},
        {"left Alt", Qt::Key_Alt, false, 64, 0xA4, 0x38, false},
        {"right Alt (AltGr)", Qt::Key_AltGr, false, 108, 0xA5, 0x38, true},
        {"right Shift", Qt::Key_Shift, false, 62, 0xA1, 0x36, false},
        {"left arrow", Qt::Key_Left, false, 113, 0x25, 0x4B, true},
        {"Down without a key code", Qt::Key_Down, false, 0, 0x28, 0x50, true},
        {"Page Up", Qt::Key_PageUp, false, 112, 0x21, 0x49, true},
        {"Delete", Qt::Key_Delete, false, 119, 0x2E, 0x53, true},
        {"Insert", Qt::Key_Insert, false, 118, 0x2D, 0x52, true},
        {"Print Screen", Qt::Key_Print, false, 107, 0x2C, 0x37, true},
        {"left Windows key", Qt::Key_Super_L, false, 133, 0x5B, 0x5B, true},
        {"Meta without a key code", Qt::Key_Meta, false, 0, 0x5B, 0x5B, true},
        {"Applications", Qt::Key_Menu, false, 135, 0x5D, 0x5D, true},
        {"Num Lock", Qt::Key_NumLock, true, 77, 0x90, 0x45, true},
        {"keypad 7, Num Lock on", Qt::Key_7, true, 79, 0x67, 0x47, false},
        {"keypad 7, Num Lock off", Qt::Key_Home, true, 79, 0x24, 0x47, true},
        {"keypad divide", Qt::Key_Slash, true, 106, 0x6F, 0x35, true},
        {"keypad Enter", Qt::Key_Enter, true, 104, 0x0D, 0x1C, false},
        {"keypad decimal", Qt::Key_Comma, true, 91, 0x6E, 0x53, false},
        {"F1", Qt::Key_F1, false, 67, 0x70, 0x3B, false},
        {"F12", Qt::Key_F12, false, 96, 0x7B, 0x58, false},
        {"F13 without a key code", Qt::Key_F13, false, 0, 0x7C, 0, false},
        {"; on the US key", Qt::Key_Semicolon, false, 47, 0xBA, 0x27, false},
        {"the key beside left Shift", Qt::Key_Less, false, 94, 0xE2, 0x56, false},
        {"Pause", Qt::Key_Pause, false, 127, 0x13, 0x45, false},
        {"a key with no code", Qt::Key_VolumeUp, false, 0, 0, 0, false},
        {"an unknown key code", Qt::Key_unknown, false, 250, 0, 0, false},
    };
    // EXPECTs that print the row's name let the whole table run and tell which rows failed.
    for (const auto &C : Cases) {
        const TQuarnKey Key = QuarnKey(C.QtKey, C.Keypad, C.KeyCode);
        EXPECT_EQ(Key.VK, C.VK) << C.Name;
        EXPECT_EQ(Key.Scan, C.Scan) << C.Name;
        EXPECT_EQ(Key.Extended, C.Extended) << C.Name;
    }
}

TEST(QuarnKeys, ExactlyTheListedKeysAreExtended)
{
    // Has to agree with the Extended column above: 0xA3 (right Ctrl) is listed, 0xA2 (left Ctrl)
    // is not.
    const std::set<int> Listed = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x2C, 0x2D,
                                  0x2E, 0x5B, 0x5C, 0x5D, 0x6F, 0x90, 0xA3, 0xA5};
    // The counter is an int because a 16-bit one would wrap from 0xFFFF to 0 and never end the
    // loop. 0x0121, for example, must not count as 0x21. The ASSERT stops at the first mismatch
    // and prints its value in hex.
    for (int VK = 0; VK <= 0xFFFF; ++VK)  // nothing above 255 either, whatever its low byte
        ASSERT_EQ(QuarnExtendedKey(quint16(VK)), Listed.count(VK) == 1) << std::hex << VK;
}
