// The settings file as Qt's own settings class reads it: the dialogs' placement and the values
// of other programs.
#include <gtest/gtest.h>

#include <QSettings>
#include <QStringList>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/modMinMax.h"
#include "toolkit/settings.h"
#include "toolkit/testing/scripted_desktop.h"

namespace qel {
namespace {

// Checks the settings file against QSettings, used as an independent reader and writer of the same
// INI format. Each test gets an empty temporary directory, and the file path lies in a subfolder
// that does not exist yet, so whoever saves first has to create it. One test compares paths, one
// has the store write and Qt read, and one has Qt write, the store add a key, and Qt read
// everything back.
class SettingsFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so it needs a writable array and not a string
        // literal.
        char tmpl[] = "/tmp/qel_qsettings_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        file = dir + "/QELDocProp/settings.ini";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir, file;
};

TEST_F(SettingsFileTest, ThePerUserFileIsWhereQtKeepsItsOwn) {
    // Organisation "QELDocProp", application "settings": the same file, so Qt's settings class
    // reads the dialogs' placement as "QELDocProp/Settings/frmMacrosLeft".
    QSettings qt(QSettings::IniFormat, QSettings::UserScope, "QELDocProp", "settings");
    // Only the paths are compared; nothing is set, so the user's real file is not written.
    EXPECT_EQ(qt.fileName().toStdString(), IniSettingsStore::defaultPath());
}

TEST_F(SettingsFileTest, QtReadsThePlacementUnderTheApplicationAndSection) {
    testing::ScriptedDesktop desktop;
    IniSettingsStore store(file);
    RegionalSettings regional;
    Form f("frmMacros", desktop);
    f.move(1200, 600, 9105, 6510);
    SaveWindowPlacement(f, false, store, regional);
    // A German reader writes its decimal comma: still one value to Qt, not a list.
    store.SaveSetting("QELDocProp", "Settings", "frmReferencesLeft",
                      singleToText(1234.5f, RegionalSettings::german()));

    QSettings qt(QString::fromStdString(file), QSettings::IniFormat);
    // Application and section together form one group path to Qt, and the form's name is the start
    // of each key.
    qt.beginGroup("QELDocProp/Settings");
    EXPECT_EQ(qt.value("frmMacrosWindowState").toString(), "0");
    EXPECT_EQ(qt.value("frmMacrosLeft").toString(), "1200");
    EXPECT_EQ(qt.value("frmMacrosTop").toString(), "600");
    EXPECT_EQ(qt.value("frmMacrosWidth").toString(), "9105");
    EXPECT_EQ(qt.value("frmMacrosHeight").toString(), "6510");
    // QSettings splits an unquoted value at its commas, and a list of two gives an empty
    // toString(), so this passes only if the comma was protected in the file.
    EXPECT_EQ(qt.value("frmReferencesLeft").toString(), "1234,5");
    EXPECT_EQ(qt.status(), QSettings::NoError);
}

TEST_F(SettingsFileTest, ValuesQtWroteReadTheSameToQtAfterOurSave) {
    {
        QSettings qt(QString::fromStdString(file), QSettings::IniFormat);
        // The list and the text differ in the file only by quoting, so the store must carry over
        // the raw form of entries it does not change. The padding and the backslashes depend on
        // quotes and escapes in the same way.
        qt.setValue("Other/list", QStringList{"a", "b"});
        qt.setValue("Other/text", "a,b");
        qt.setValue("Other/spaced", "  padded  ");
        qt.setValue("Other/path", "C:\\dir\\file.xlsx");
        qt.sync();
        ASSERT_EQ(qt.status(), QSettings::NoError);
    }
    // The store adds one key to a file that already holds Qt's four.
    IniSettingsStore(file).SaveSetting("QELDocProp", "Settings", "frmReportsLeft", "300");
    QSettings qt(QString::fromStdString(file), QSettings::IniFormat);
    EXPECT_EQ(qt.value("Other/list").toStringList(), (QStringList{"a", "b"}));
    EXPECT_EQ(qt.value("Other/text").toString(), "a,b");
    EXPECT_EQ(qt.value("Other/spaced").toString(), "  padded  ");
    EXPECT_EQ(qt.value("Other/path").toString(), "C:\\dir\\file.xlsx");
    EXPECT_EQ(qt.value("QELDocProp/Settings/frmReportsLeft").toString(), "300");
}

}  // namespace
}  // namespace qel
