// The main window under the offscreen platform, on the sample catalogue: its menus as a person
// reads them.
#include "host/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <map>

#include "docprop/docprop.h"
#include "tests/host/host_fixture.h"

namespace qel::testing {
namespace {

class MainWindowTest : public SampleTest {
  protected:
    MainWindowTest() {
        session.setUser(sample.idUser);
        session.refresh();
        window = std::make_unique<host::MainWindow>(rt, panel(), session, "test");
    }
    ~MainWindowTest() override { window.reset(); }

    QMenu* menu(const QString& title) {
        for (QAction* a : window->menuBar()->actions())
            if (a->text().remove('&') == title) return a->menu();
        return nullptr;
    }

    host::HostSession session{rt, panel()};
    std::unique_ptr<host::MainWindow> window;
};

// The letter after '&', lower case; none when the text has no access key.
QChar accessKey(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] != '&') return text[i + 1].toLower();
        ++i;
    }
    return {};
}

TEST_F(MainWindowTest, EveryItemOfAMenuHasAnAccessKeyOfItsOwn) {
    QStringList menus;
    for (QAction* top : window->menuBar()->actions()) {
        QMenu* m = top->menu();
        ASSERT_TRUE(m);
        menus << top->text().remove('&');
        std::map<QChar, QString> taken;
        for (QAction* a : m->actions()) {
            if (a->isSeparator()) continue;
            const QChar key = accessKey(a->text());
            EXPECT_FALSE(key.isNull()) << a->text().toStdString() << " has no access key";
            if (key.isNull()) continue;
            auto [it, fresh] = taken.emplace(key, a->text());
            EXPECT_TRUE(fresh) << m->title().toStdString() << ": " << a->text().toStdString()
                               << " and " << it->second.toStdString() << " share the key "
                               << QString(key).toStdString();
        }
    }
    EXPECT_TRUE(menus.contains("Catalogue")) << menus.join(", ").toStdString();
    // Both histories stay, each under its own key.
    QStringList texts;
    for (QAction* a : menu("Catalogue")->actions()) texts << a->text().remove('&');
    EXPECT_TRUE(texts.contains("Run history...") && texts.contains("History..."))
        << texts.join(", ").toStdString();
}

}  // namespace
}  // namespace qel::testing
