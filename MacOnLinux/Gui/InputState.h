#pragma once
// The keyboard modifiers held and the mouse buttons pressed now, as NSEvent's
// class-level modifierFlags and pressedMouseButtons give them, read from the
// window system through Qt.
//
// Keys map by where they sit on the keyboard: Shift is Shift, Ctrl is
// Control, Alt is Option, and the Super ("Windows") key, which is where an
// Apple keyboard's Command key arrives on Linux, is Command. The window
// system reports no Caps Lock, help or function state through Qt, so those
// flags are never set here; the keypad flag follows Qt's KeypadModifier.
//
// Mouse buttons: bit n is set while button n is down; bit 0 is the primary
// (left) button, bit 1 the secondary (right), bit 2 the middle one, and the
// extra buttons follow in Qt's order (back, forward, ...).
//
// Without a QGuiApplication there is no window-system connection to ask,
// and nothing counts as held.
#include <optional>

namespace maclinux {

enum : unsigned long {
    kModifierFlagCapsLock = 1ul << 16,
    kModifierFlagShift = 1ul << 17,
    kModifierFlagControl = 1ul << 18,
    kModifierFlagOption = 1ul << 19,
    kModifierFlagCommand = 1ul << 20,
    kModifierFlagNumericPad = 1ul << 21,
    kModifierFlagHelp = 1ul << 22,
    kModifierFlagFunction = 1ul << 23,
};

unsigned long currentModifierFlags();
unsigned long pressedMouseButtons();

// For tests: a value fed here is reported in place of the window system's;
// no value returns to the window system.
void feedModifierFlags(std::optional<unsigned long> flags);
void feedPressedMouseButtons(std::optional<unsigned long> buttons);

} // namespace maclinux
