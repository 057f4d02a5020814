#pragma once
// For the start-up benchmark: with QELDOCPROP_STARTUP_PROBE set, the program prints the
// monotonic clock in nanoseconds when its main window has first been painted
// ("first-window NS") and when the catalogue tree is whole on screen ("tree-filled NS"), then
// quits. Without the variable nothing changes.
class QMainWindow;

namespace qel::host {

class HostSession;

inline constexpr const char* kStartupProbeVariable = "QELDOCPROP_STARTUP_PROBE";

// Call once the window is about to be shown.
void probeStartup(QMainWindow& window, HostSession& session);

}  // namespace qel::host
