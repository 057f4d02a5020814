#pragma once
// The live panels of a status bar: the time and the date follow the clock, and the Caps Lock and
// Num Lock panels show the keys' real state (their text dark when the key is on, grey when off,
// grey with a tool tip saying so where the window system does not tell the state).
#include <QStatusBar>

#include <functional>
#include <optional>
#include <vector>

#include "toolkit/control.h"

namespace qel::qt {

struct LockKeys {
    bool capsLock = false;
    bool numLock = false;
};
// Where the lock keys' state comes from. The default asks the X server (XKB indicators) and
// knows nothing on other window systems.
using LockKeyReader = std::function<std::optional<LockKeys>()>;
void setLockKeyReader(LockKeyReader reader);
std::optional<LockKeys> readLockKeys();

// How often the panels look at the clock and the keys, in milliseconds.
inline constexpr int kStatusTickMs = 500;

// Adds one label per panel to `bar` (objectName "panel1", "panel2", ...), kept up to date by a
// timer that lives with the bar.
void addStatusPanels(QStatusBar* bar, const std::vector<StatusBar::Panel>& panels);

}  // namespace qel::qt
