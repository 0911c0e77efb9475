#include "MacOnLinux/Gui/InputState.h"

#include <QGuiApplication>

#include <atomic>

namespace maclinux {

namespace {

// A fed value, or -1 for none (the flags use only the low 32 bits).
std::atomic<long long> sFedFlags{-1};
std::atomic<long long> sFedButtons{-1};

bool haveWindowSystem()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace

unsigned long currentModifierFlags()
{
    const long long fed = sFedFlags.load();
    if (fed >= 0)
        return static_cast<unsigned long>(fed);
    if (!haveWindowSystem())
        return 0;
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    unsigned long flags = 0;
    if (held & Qt::ShiftModifier)
        flags |= kModifierFlagShift;
    if (held & Qt::ControlModifier)
        flags |= kModifierFlagControl;
    if (held & Qt::AltModifier)
        flags |= kModifierFlagOption;
    if (held & Qt::MetaModifier)
        flags |= kModifierFlagCommand;
    if (held & Qt::KeypadModifier)
        flags |= kModifierFlagNumericPad;
    return flags;
}

unsigned long pressedMouseButtons()
{
    const long long fed = sFedButtons.load();
    if (fed >= 0)
        return static_cast<unsigned long>(fed);
    if (!haveWindowSystem())
        return 0;
    // Qt numbers its buttons as the Mac does, one bit each from the primary
    // button up (Qt::LeftButton is bit 0, Qt::RightButton bit 1, ...).
    return static_cast<unsigned long>(QGuiApplication::mouseButtons());
}

void feedModifierFlags(std::optional<unsigned long> flags)
{
    sFedFlags = flags ? static_cast<long long>(*flags & 0xfffffffful) : -1;
}

void feedPressedMouseButtons(std::optional<unsigned long> buttons)
{
    sFedButtons = buttons ? static_cast<long long>(*buttons & 0xfffffffful) : -1;
}

} // namespace maclinux
