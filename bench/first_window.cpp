// The start-up benchmark's baseline: a plain Qt Widgets program that shows an empty main window
// of the program's size and, once it is painted, prints the monotonic clock in nanoseconds
// ("first-window NS") and exits.
#include <QApplication>
#include <QMainWindow>
#include <cstdio>
#include <ctime>

#include "qt/first_paint.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("First window");
    window.resize(1200, 760);
    qel::qt::FirstPaint painted(window, [] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("first-window %lld\n",
                    static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stdout);
        QApplication::quit();
    });
    window.show();
    return QApplication::exec();
}
