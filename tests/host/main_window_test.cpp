// The main window under the offscreen platform, on the sample catalogue: its menus as a person
// reads them, and what they grey out for the person's rights (on SQLite every right is held; on
// the PostgreSQL server of the tests a reader's window and an administrator's).
#include "host/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTreeView>
#include <map>

#include "docprop/docprop.h"
#include "tests/host/host_fixture.h"
#include "tests/host/rights_fixture.h"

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

// The names a tree view shows, every level.
QStringList shownNames(QTreeView* view) {
    QStringList out;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < view->model()->rowCount(parent); ++r) {
            const QModelIndex i = view->model()->index(r, 0, parent);
            out << i.data().toString();
            walk(i);
        }
    };
    walk({});
    return out;
}

QStringList enabledOf(const QList<QAction*>& actions) {
    QStringList out;
    for (QAction* a : actions)
        if (a && a->isEnabled()) out << a->text().remove('&');
    return out;
}

TEST_F(MainWindowTest, AnotherUsersCheckOutGreysItsChangesAndAnAdministratorBreaksIt) {
    host::MainWindow& w = *window;
    ASSERT_TRUE(w.selectItem(host::Item::of(*session.tree().findDocument(sample.idShowcase))));
    EXPECT_EQ(enabledOf(w.contextActions()).join(", ").toStdString(),
              "Run report, Run to a new file..., Run history..., New folder..., New report..., "
              "Rename..., Delete, Check out, Check in, Folder rights...");

    ASSERT_TRUE(w.selectItem(host::Item::of(*session.tree().findDocument(sample.idCheckedOut))));
    EXPECT_EQ(enabledOf(w.contextActions()).join(", ").toStdString(),
              "Run report, Run to a new file..., Run history..., New folder..., New report..., "
              "Break check-out..., Folder rights...");
    EXPECT_FALSE(w.actSave->isEnabled());
    desktop.answerMsgBox(mb::kYes);
    w.actBreakCheckOut->trigger();
    EXPECT_FALSE(app().IsReportLocked(sample.idCheckedOut));
    EXPECT_FALSE(w.actBreakCheckOut->isEnabled());
    EXPECT_TRUE(w.actSave->isEnabled());
    EXPECT_TRUE(w.actCheckOut->isEnabled());
}

class PostgresMainWindowTest : public PostgresRightsFixture {
  protected:
    struct Desk {
        std::unique_ptr<Person> person;
        std::unique_ptr<DocProp> panel;
        std::unique_ptr<host::HostSession> session;
        std::unique_ptr<host::MainWindow> window;
        ~Desk() {
            window.reset();
            session.reset();
            panel.reset();
        }
    };
    std::unique_ptr<Desk> sitDown(const std::string& login, int32_t idUser) {
        auto d = std::make_unique<Desk>();
        d->person = signIn(login);
        d->panel = std::make_unique<DocProp>(d->person->rt);
        d->session = std::make_unique<host::HostSession>(d->person->rt, *d->panel);
        d->session->setUser(idUser);
        d->session->refresh();
        d->window = std::make_unique<host::MainWindow>(d->person->rt, *d->panel, *d->session, "t");
        return d;
    }
};

TEST_F(PostgresMainWindowTest, AReadersWindowShowsWhatTheyMayReadAndGreysOutEveryChange) {
    auto d = sitDown(readerLogin, idReader);
    host::MainWindow& w = *d->window;
    const QStringList names = shownNames(w.findChild<QTreeView*>("catalogueTree"));
    EXPECT_FALSE(names.contains("Customers") || names.contains("Top customers"))
        << names.join(", ").toStdString();
    EXPECT_TRUE(names.contains("Sales by region")) << names.join(", ").toStdString();

    ASSERT_TRUE(w.selectItem(host::Item::of(*d->session->tree().findDocument(sample.idShowcase))));
    EXPECT_EQ(enabledOf(w.contextActions()).join(", ").toStdString(),
              "Run report, Run to a new file..., Run history...");
    for (QAction* a : {w.actSave, w.actNewDocument, w.actEmptyBin})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    EXPECT_TRUE(w.actUsers->isEnabled()) << "the Users window lists the users";
}

TEST_F(PostgresMainWindowTest, AnAdministratorsWindowOffersTheAdministration) {
    checkOutAsMihai(sample.idShowcase);
    auto d = sitDown("", sample.idUser);
    host::MainWindow& w = *d->window;
    ASSERT_TRUE(w.selectItem(host::Item::of(*d->session->tree().findDocument(sample.idShowcase))));
    EXPECT_EQ(enabledOf(w.contextActions()).join(", ").toStdString(),
              "Run report, Run to a new file..., Run history..., New folder..., New report..., "
              "Break check-out..., Folder rights...");
    EXPECT_TRUE(w.actEmptyBin->isEnabled());
    d->person->desktop.answerMsgBox(mb::kYes);
    w.actBreakCheckOut->trigger();
    EXPECT_FALSE(admin->IsReportLocked(sample.idShowcase));
    EXPECT_TRUE(w.actSave->isEnabled());
}

}  // namespace
}  // namespace qel::testing
