// The few lines a Qt host needs to put the panel on screen.
#include <QApplication>
#include <QMainWindow>

#include "common/runtime.h"
#include "docprop/docprop.h"
#include "qt/qt_desktop.h"
#include "qt/renderer.h"
#include "toolkit/settings.h"

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QMainWindow window;
    qel::qt::QtDesktop desktop(&window);
    qel::IniSettingsStore settings;
    qel::Runtime rt(desktop, settings, "sqlite::memory:");
    rt.regional() = qel::qt::regionalFromLocale();
    qel::DocProp panel(rt);
    window.setCentralWidget(qel::qt::render(panel, &window));
    window.show();
    return argc > 1 ? 0 : QApplication::exec();
}
