#pragma once
// Queries of the window system: the OS X version, the modifier keys held
// and the mouse buttons pressed now.

// The minor number of the running OS X version: 6 to 9 from the AppKit
// version, later ones from the process information, 10 when that cannot
// tell. Each call writes one entry to the process log.
int MacOSVersion();
// The modifier keys held now, as Qt keyboard-modifier bits: Shift gives
// ShiftModifier, Control MetaModifier, Option AltModifier and Command
// ControlModifier; no other key and no other bit.
int MacGetModifierKeys();
// The mouse buttons pressed now: bit n while button n is down, bit 0 the primary one.
unsigned MacMouseButtons();
