#pragma once
// A visible mark on the control that holds the keyboard focus. Qt's Fusion
// style, which draws the wizard here, marks a focused text box not at all,
// and a focused push button only once the Tab key has been used, and then
// with the outline it also gives the default button. A user who reads the
// licence with Page Down, or presses Space on a button, could not see where
// the keys go.
class QWidget;

// From now on each push button and scrolling text box under root shows a ring
// in the focus colour while it holds the focus, however the focus came to it.
// For the widgets that exist when called; the style that draws the rings
// belongs to root.
void markFocus(QWidget* root);
