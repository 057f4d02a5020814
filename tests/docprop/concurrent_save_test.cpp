// Two people on one catalogue: a save based on what the panel showed is refused, through the
// panel's usual error path, when someone else saved the item in between; nothing of the other
// person's save is lost, and after loading it again the person can save.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "common/runtime.h"
#include "docprop/docprop.h"
#include "library/application.h"
#include "toolkit/settings.h"
#include "toolkit/testing/scripted_desktop.h"

namespace qel::testing {
namespace {

// One person: a desktop, a runtime on the shared catalogue file, and a panel.
struct Person {
    ScriptedDesktop desktop;
    MemorySettingsStore settings;
    Runtime rt;
    std::unique_ptr<DocProp> panel;
    Person(const std::string& catalogue, int32_t idUser) : rt(desktop, settings, catalogue) {
        desktop.setFailureHandler([](const std::string& what) { ADD_FAILURE() << what; });
        rt.app().setIdCurrentUser(idUser);
        rt.setIdAuthor(idUser);
        panel = std::make_unique<DocProp>(rt);
    }
};

class ConcurrentSaveTest : public ::testing::Test {
  protected:
    ConcurrentSaveTest() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qeldocprop-shared-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        catalogue_ = "sqlite:" + (dir_ / "catalogue.db").string();
        auto app = Application::open(catalogue_);
        ann_ = app->CreateUser("Ann", "Lee");
        bob_ = app->CreateUser("Bob", "Ray");
        folder_ = app->CreateCategory(1, "Sales");
        report_ = app->CreateReport(folder_, "Turnover", 0);
    }
    ~ConcurrentSaveTest() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
    std::string catalogue_;
    int32_t ann_ = 0, bob_ = 0, folder_ = 0, report_ = 0;
};

TEST_F(ConcurrentSaveTest, AReportSavedByAnotherSinceItWasShownIsNotOverwritten) {
    Person ann(catalogue_, ann_), bob(catalogue_, bob_);
    ann.panel->LoadMe(report_, "", "");
    bob.panel->LoadMe(report_, "", "");

    bob.panel->txtRepDescription.type("Bob's figures");
    bob.panel->Save();
    ASSERT_TRUE(bob.panel->WasSave());

    ann.panel->txtRepDescription.type("Ann's figures");
    ann.panel->Save();
    EXPECT_FALSE(ann.panel->WasSave());
    ASSERT_EQ(ann.desktop.messages().size(), 1u);
    const std::string& prompt = ann.desktop.lastMessage().prompt;
    EXPECT_NE(prompt.find("was changed by Bob Ray"), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("Origin : frmRepProp.cmdApply_Click()"), std::string::npos);
    EXPECT_EQ(ann.rt.app().GetReport(report_, false)->Description(), "Bob's figures");
    EXPECT_EQ(ann.panel->txtRepDescription.text(), "Ann's figures");  // her edit is still there

    // Shown again, the report saves: the person chose to build on Bob's save.
    ann.panel->LoadMe(report_, "", "");
    ann.panel->txtRepDescription.type("Ann's figures");
    ann.panel->Save();
    EXPECT_TRUE(ann.panel->WasSave());
    EXPECT_EQ(bob.rt.app().GetReport(report_, false)->Description(), "Ann's figures");

    // One person saving twice in a row is no conflict with herself.
    ann.panel->txtRepDescription.type("Ann's second thoughts");
    ann.panel->Save();
    EXPECT_EQ(ann.desktop.messages().size(), 1u);
}

TEST_F(ConcurrentSaveTest, AFolderSavedByAnotherSinceItWasShownIsNotOverwritten) {
    Person ann(catalogue_, ann_), bob(catalogue_, bob_);
    ann.panel->LoadMe(folder_, "", "", true);
    bob.panel->LoadMe(folder_, "", "", true);

    bob.panel->txtRepDescription.type("Bob's folder");
    bob.panel->Save();
    ASSERT_TRUE(bob.panel->WasSave());

    ann.panel->txtRepDescription.type("Ann's folder");
    ann.panel->Save();
    EXPECT_FALSE(ann.panel->WasSave());
    ASSERT_EQ(ann.desktop.messages().size(), 1u);
    EXPECT_NE(ann.desktop.lastMessage().prompt.find("was changed by Bob Ray"), std::string::npos);
    EXPECT_EQ(ann.rt.app().GetCategory(folder_, false)->Description(), "Bob's folder");

    ann.panel->LoadMe(folder_, "", "", true);
    ann.panel->txtRepDescription.type("Ann's folder");
    ann.panel->Save();
    EXPECT_TRUE(ann.panel->WasSave());
    ann.panel->Save();
    EXPECT_EQ(ann.desktop.messages().size(), 1u);
}

}  // namespace
}  // namespace qel::testing
