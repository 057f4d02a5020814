/*
 * Chains two paint watchers: the first reports the window, and the second is set up only when the
 * session has filled the tree, then reports it and quits.
 */
#include "host/startup_probe.h"

#include <QApplication>
#include <QMainWindow>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "host/host_session.h"
#include "qt/first_paint.h"

namespace qel::host {

namespace {

void say(const char* what) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("%s %lld\n", what, static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
}

}  // namespace

void probeStartup(QMainWindow& window, HostSession& session) {
    const char* v = std::getenv(kStartupProbeVariable);
    if (!v || !*v) return;
    auto filled = [&window] {
        // Once the whole tree has been painted.
        new qt::FirstPaint(window, [] {
            say("tree-filled");
            QApplication::quit();
        });
        window.update();
    };
    // `filled` is copied because this runs after probeStartup has returned; the window and session
    // are held by reference and must still exist.
    new qt::FirstPaint(window, [&session, filled] {
        say("first-window");
        if (session.filling())
            session.onTreeFilled = filled;
        else
            filled();
    });
}

}  // namespace qel::host
