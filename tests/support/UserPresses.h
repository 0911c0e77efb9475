#pragma once
// Presses buttons of a window as its user does, through real input events.
#include <QApplication>
#include <QPushButton>
#include <QTest>

namespace meridontest {

// Presses button with the mouse, or with the keyboard: the focus moved to it
// with Tab, then Space. The window must be active.
inline void pressButton(QPushButton* button, bool byKeyboard)
{
    if (!byKeyboard) {
        QTest::mouseClick(button, Qt::LeftButton);
        return;
    }
    for (int tab = 0; tab < 10 && QApplication::focusWidget() != button; ++tab)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY2(QApplication::focusWidget() == button, "Tab does not reach the button");
    QTest::keyClick(button, Qt::Key_Space);
}

// The window a dialog came back to, active again as a window manager makes
// it (the offscreen platform does not), with the focus where the window left it.
inline bool activeAgain(QWidget& window)
{
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

} // namespace meridontest
