// The lock keys' state from the X server. Kept apart: the X headers define names (None, Bool,
// Status, KeyPress) that clash with Qt's.
#include <QGuiApplication>

#include <optional>

#include "qt/status_panels.h"

#if defined(QEL_WITH_X11)
#include <X11/XKBlib.h>
#endif

namespace qel::qt {

std::optional<LockKeys> readX11LockKeys() {
#if defined(QEL_WITH_X11)
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) return std::nullopt;
    auto indicator = [display](const char* name) -> std::optional<bool> {
        Atom atom = XInternAtom(display, name, True);
        Bool on = False;
        if (atom == 0 || !XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr))
            return std::nullopt;
        return on != False;
    };
    std::optional<bool> caps = indicator("Caps Lock"), num = indicator("Num Lock");
    if (!caps || !num) return std::nullopt;
    return LockKeys{*caps, *num};
#else
    return std::nullopt;
#endif
}

}  // namespace qel::qt
