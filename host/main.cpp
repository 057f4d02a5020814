// qeldocprop: the catalogue tree with the property panel, on Qt.
#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QStatusBar>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/modMain.h"
#include "common/runtime.h"
#include "docprop/docprop.h"
#include "host/data_source_trial.h"
#include "host/main_window.h"
#include "host/recent_catalogues.h"
#include "host/run_command.h"
#include "host/screenshots.h"
#include "host/startup.h"
#include "host/startup_probe.h"
#include "host/user_admin.h"
#include "host/user_command.h"
#include "library/application.h"
#include "library/catalogue_address.h"
#include "qt/qt_desktop.h"
#include "secrets/personal_store.h"
#include "toolkit/process_heap.h"
#include "toolkit/settings.h"

using namespace qel;
using namespace qel::host;

namespace {

// Reports a problem before or after the window: on the terminal, and in a box when a person is
// looking at a screen.
void complain(const std::string& text, bool interactive) {
    std::fprintf(stderr, "qeldocprop: %s\n", qt::terminalText(text).c_str());
    if (interactive) QMessageBox::critical(nullptr, "QELDocProp", QString::fromStdString(text));
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is read: the long lists' blocks are kept in the heap between reads.
    configureProcessHeap();
    // Data-source passwords are kept in the person's own store (the desktop's keyring, else the
    // credentials file), never in the catalogue. Which one is said in Tools > Credentials, and
    // on the terminal when nobody looks at a window.
    IniSettingsStore settings;
    const secrets::PersonalStore passwords = secrets::usePersonalStore(
        settings.GetSetting(kSettingsApp, kSettingsSection, kCredentialsStoreKey));
    const bool runsReport = std::any_of(argv + 1, argv + argc,
                                        [](const char* a) { return std::strcmp(a, "--run") == 0; });
    if (runsReport) std::fprintf(stderr, "qeldocprop: %s\n", passwords.line.c_str());
    // A report run needs no window and no display.
    if (int code = 0; runFromCommandLine(argc, argv, code)) return code;
    if (int code = 0; userCommandFromCommandLine(argc, argv, code)) return code;
    QApplication qapp(argc, argv);
    // Qt has taken every locale category from the environment. The C library's numbers stay in
    // the C form, as the files and parsers of this program expect; what a person sees comes
    // from the regional settings, which are read from QLocale.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName("qeldocprop");
    QApplication::setApplicationVersion(QELDOCPROP_VERSION);

    Options options;
    std::vector<std::string> args;
    const QStringList all = QApplication::arguments();
    for (qsizetype i = 1; i < all.size(); ++i) args.push_back(all[i].toStdString());
    if (std::optional<int> end = readOptions(args, options)) return *end;
    const bool interactive = options.screenshotDir.empty();
    const std::string address =
        options.address.empty() ? "sqlite:" + defaultCataloguePath() : options.address;

    qt::QtDesktop desktop;
    // Screenshots are taken with nobody at the screen: nothing may wait for an answer.
    if (!interactive) {
        desktop.setUnattended(stderr);
        std::fprintf(stderr, "qeldocprop: %s\n", passwords.line.c_str());
    }
    Runtime rt(desktop, settings, address);
    rt.setDataSourceTester(std::make_shared<EngineDataSourceTester>());
    rt.regional() = qt::regionalFromLocale();
    rt.regional().codePage =
        chosenCodePage(settings, std::getenv(kCodePageVariable), rt.regional().codePage);

    OpenedCatalogue catalogue;
    try {
        catalogue = openCatalogue(address);
    } catch (const std::exception& e) {
        complain("cannot open the catalogue " + shownCatalogueAddress(address) + ": " + e.what(),
                 interactive);
        return 1;
    }
    if (catalogue.sample)
        std::printf("Created the catalogue %s with a sample.\n",
                    shownCatalogueAddress(address).c_str());
    rt.setApplication(catalogue.app);
    if (const std::string& note = catalogue.app->SecretsNote(); !note.empty()) {
        std::fprintf(stderr, "qeldocprop: %s\n", qt::terminalText(note).c_str());
        if (interactive)
            QMessageBox::information(nullptr, "QELDocProp", QString::fromStdString(note));
    }

    std::optional<int32_t> user;
    try {
        user = chosenUser(*catalogue.app, settings, options.user);
        if (!user && !interactive) {
            auto users = catalogueUsers(*catalogue.app);
            if (!users.empty()) user = users.front().first;
        }
        if (!user && interactive) {
            if (catalogueUsers(*catalogue.app).empty()) {
                user = offerFirstUser(rt, *catalogue.app);
            } else {
                user = askUser(*catalogue.app);
                if (!user) return 0;  // cancelled
            }
        }
        if (user && interactive) rememberUser(settings, *user);
    } catch (const std::exception& e) {
        complain(e.what(), interactive);
        return 1;
    }

    DocProp panel(rt);
    HostSession session(rt, panel);
    if (user) {
        if (!Trapped(rt, "SetUser()", [&] { session.setUser(*user); })) return 1;
    }
    // On screen, the window comes up with the folders while the documents are read.
    if (interactive)
        session.refreshLater(address, [](std::function<void()> f) {
            QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection);
        });
    else
        session.refresh();

    MainWindow window(rt, panel, session, QString::fromStdString(shownCatalogueAddress(address)));
    window.setCatalogue(address);
    if (interactive) {
        Trapped(rt, "RecentCatalogues()", [&] { rememberCatalogue(settings, address); });
        window.fillRecentMenu();
    }
    desktop.setOwner(&window);
    if (!user)
        window.statusBar()->showMessage(
            "Working as nobody: check-out needs a user (Tools > Users...).");

    if (!interactive) {
        int result = takeScreenshots(window, panel, session, options.screenshotDir);
        if (desktop.unattendedAnswers() > 0) {
            std::fprintf(stderr,
                         "qeldocprop: %d question(s) or message(s) came up and were "
                         "answered as cancelled\n",
                         desktop.unattendedAnswers());
            result = 1;
        }
        return result;
    }

    window.resize(1200, 760);
    probeStartup(window, session);
    window.show();
    if (!session.tree().roots().empty())
        window.selectItem(Item::of(*session.tree().roots().front()));
    return QApplication::exec();
}
