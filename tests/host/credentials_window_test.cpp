// Tools > Credentials: where the person's passwords are kept, which data sources have one on
// this computer (never the password itself), Set... and Forget, driven as a person would.
#include "host/credentials_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "dialogs/password_prompt.h"
#include "library/application.h"
#include "library/credential_store.h"
#include "tests/host/host_fixture.h"

namespace qel::testing {
namespace {

using host::frmCredentials;

// Holds a semicolon and braces, which have a meaning of their own in connection strings. The tests
// search for the piece between the two closing braces, which stays the same even where a closing
// brace is written doubled.
constexpr const char* kCanary = "Zq;9}x%{br}ace";

class CredentialsWindowTest : public SampleTest {
  protected:
    // The credentials file lies in the test's temporary directory, so passwords kept here stay out
    // of the person's own store.
    void SetUp() override {
        kept_ = (tempDir() / "config" / "credentials").string();
        setPersonalCredentialStore(
            std::make_shared<PersonalCredentials>(std::make_shared<FileCredentialStore>(kept_)));
    }
    // The store is set for the whole process, not for the fixture, so it is taken out again before
    // the next test.
    void TearDown() override { setPersonalCredentialStore(nullptr); }

    // Opens the window, lets `steps` act in it, and closes it.
    void inWindow(const std::function<void(frmCredentials&)>& steps) {
        frmCredentials window(rt);
        // The handler has to be registered before the window is shown, because the modal show is
        // what runs it. The steps may already have closed the window, hence the check before the
        // click on Close.
        desktop.onModal("frmCredentials", [&](Form&) {
            steps(window);
            if (window.loaded()) window.cmdClose.click();
        });
        window.show(true);
        window.unload();
    }
    // Finds the list line by its first column; list items count from 1. Gives null when no line
    // has the name, so callers that are unsure must check first.
    static ListItem* row(frmCredentials& w, const std::string& name) {
        for (int i = 1; i <= w.lstSources.listItems().count(); ++i)
            if (w.lstSources.listItems().item(i).text() == name)
                return &w.lstSources.listItems().item(i);
        return nullptr;
    }
    // Every text the window shows.
    static std::string shown(frmCredentials& w) {
        std::string all = w.lblStore.caption();
        for (int i = 1; i <= w.lstSources.listItems().count(); ++i) {
            const ListItem& item = w.lstSources.listItems().item(i);
            all += "|" + item.text() + "|" + item.subItem(1) + "|" + item.subItem(2);
        }
        return all;
    }
    // Reads the file raw, so a search finds the password wherever it stands. A file that does not
    // exist gives an empty string.
    std::string keptBytes() const {
        std::ifstream in(kept_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string kept_;
};

TEST_F(CredentialsWindowTest, SetKeepsThePasswordTypedForTheSourceAndForgetDropsIt) {
    const std::string name = app().GetDataSource(sample.idSalesSource)->Name();
    // Registered ahead of the click on Set, which opens this prompt while the credentials window
    // is still open.
    desktop.onModal("frmPassword", [&](Form& form) {
        auto& prompt = static_cast<frmPassword&>(form);
        EXPECT_EQ(prompt.chkRemember.value(), 1);
        EXPECT_NE(prompt.lblPrompt.caption().find("'" + name + "'"), std::string::npos);
        prompt.txtPassword.type(kCanary);
        prompt.cmdOK.click();
    });
    inWindow([&](frmCredentials& w) {
        EXPECT_NE(w.lblStore.caption().find("the credentials file " + kept_), std::string::npos)
            << w.lblStore.caption();
        ListItem* sales = row(w, name);
        ASSERT_NE(sales, nullptr) << shown(w);
        EXPECT_EQ(sales->subItem(2), host::kPasswordNotKept);
        sales->setSelected(true);
        // Selecting a source without a kept password leaves Forget disabled; it becomes available
        // once Set has stored one.
        EXPECT_FALSE(w.cmdForget.enabled());
        w.cmdSet.click();
        // The line is looked up again after each action instead of using the earlier pointer,
        // which a refilled list could leave dangling.
        EXPECT_EQ(row(w, name)->subItem(2), host::kPasswordKept);
        EXPECT_TRUE(w.cmdForget.enabled());
        EXPECT_EQ(shown(w).find("x%{br"), std::string::npos) << "the window shows no password";
        // The counterpart of the check above: the password did reach the file, so its absence from
        // the window is not just a failed save.
        EXPECT_NE(keptBytes().find("x%{br"), std::string::npos);
        // Kept as the pair the data source's string takes, under the string's user.
        const std::string shared = app().GetDataSource(sample.idSalesSource)->ConnectionString();
        // The key is built from the source's id and its connection string, so the lookup must use
        // the same string the entry was stored under.
        EXPECT_EQ(
            personalCredentialStore()->find(app().CredentialKeyOf(sample.idSalesSource, shared)),
            PasswordParts(shared, kCanary));

        w.cmdForget.click();
        EXPECT_EQ(row(w, name)->subItem(2), host::kPasswordNotKept);
        // Forget has to remove the password from the file itself, not just change the text in the
        // list.
        EXPECT_EQ(keptBytes().find("x%{br"), std::string::npos);
    });
}

TEST_F(CredentialsWindowTest, AStoreThatKeepsNothingIsSaidAndTheAnswerServesThisRunOnly) {
    // Replaces the store from SetUp with one that has no place to keep passwords, only the reason
    // why. That reason must appear both in the window and in the prompt.
    setPersonalCredentialStore(std::make_shared<PersonalCredentials>(
        nullptr, "the keyring's collection 'Login' is locked"));
    const std::string name = app().GetDataSource(sample.idSalesSource)->Name();
    desktop.onModal("frmPassword", [&](Form& form) {
        auto& prompt = static_cast<frmPassword&>(form);
        // With nowhere to keep the password, the box starts unticked and cannot be ticked.
        EXPECT_EQ(prompt.chkRemember.value(), 0);
        EXPECT_FALSE(prompt.chkRemember.enabled());
        EXPECT_NE(prompt.lblStore.caption().find("is locked"), std::string::npos)
            << prompt.lblStore.caption();
        prompt.txtPassword.type(kCanary);
        prompt.cmdOK.click();
    });
    inWindow([&](frmCredentials& w) {
        EXPECT_NE(w.lblStore.caption().find("is locked"), std::string::npos)
            << w.lblStore.caption();
        row(w, name)->setSelected(true);
        w.cmdSet.click();
        EXPECT_EQ(row(w, name)->subItem(2), host::kPasswordKept);  // until the program ends
    });
    // The locked store is explained in the labels alone; no message box may interrupt the person.
    EXPECT_TRUE(std::none_of(desktop.calls().begin(), desktop.calls().end(),
                             [](const Call& c) { return std::holds_alternative<MsgBoxCall>(c); }));
    EXPECT_FALSE(std::filesystem::exists(kept_));
}

}  // namespace
}  // namespace qel::testing
