#pragma once
// Shows a window as the program shows it on a real screen of the given size.
// The offscreen platform differs from an X server in two ways that change
// the window: its screen is 800 x 600, on which Qt cuts a new window to two
// thirds of the screen, and it has no platform theme, so text is 12 points
// where Qt's generic theme (and the Mac) gives about 13 pixels. Here the
// window gets the X server's font and the size Qt gives a new window there:
// its size hint within two thirds of the screen, complete once shown. As
// there, it is then the active window, with the keyboard focus in it, so a
// picture of it shows where the focus is. False when it did not become active.
#include <QApplication>
#include <QFont>
#include <QSize>
#include <QTest>
#include <QWidget>

namespace meridontest {

const QSize kSmallScreen(1024, 768);

inline bool showAsOnScreen(QWidget& window, const QSize& screen = kSmallScreen)
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 9));
    window.show();
    window.resize(window.sizeHint().boundedTo(screen * 2 / 3));
    return QTest::qWaitForWindowActive(&window);
}

} // namespace meridontest
