/*
 * Exercises the settings store kept in an INI file and its counterpart in memory, both used
 * through the SettingsStore interface. The file tests work in a temporary folder: they seed the
 * file with raw bytes where needed, call GetSetting and SaveSetting, then compare results or the
 * file byte for byte. A value is addressed by application, section and key, and the first two are
 * joined into one [application/section] header. Reading leaves the file alone, while a save
 * rewrites it with as little change as possible.
 */
#include "toolkit/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "toolkit/error.h"

namespace qel {
namespace {

// Gives each test a folder of its own and the path of a settings file whose parent folders do not
// exist yet, so a first save has to create them.
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array and not a pointer to a literal, because mkdtemp puts the chosen name in
        // place of the X characters.
        char tmpl[] = "/tmp/qel_settings_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        file = dir + "/cfg/QELDocProp/settings.ini";
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // Returns nullopt for a file that cannot be opened and an empty string for an empty one, so a
    // test can prove that no file was made. Binary mode keeps the bytes as they are.
    static std::optional<std::string> bytesOf(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The folders are made first because an ofstream does not create them. The stream is a
    // temporary that closes at the end of its statement, so the bytes are in the file before a
    // store opens it.
    void putBytes(const std::string& bytes) {
        std::system(("mkdir -p '" + dir + "/cfg/QELDocProp'").c_str());
        std::ofstream(file, std::ios::binary) << bytes;
    }

    std::string dir, file;
};

TEST_F(SettingsTest, ValuesComeBackExactlyFromTheFile) {
    IniSettingsStore store(file);
    EXPECT_EQ(store.GetSetting("QELDocProp", "Settings", "frmReportsLeft", "90"), "90");
    store.SaveSetting("QELDocProp", "Settings", "frmReportsLeft", "1200");
    store.SaveSetting("QELDocProp", "Settings", "frmMacrosLeft", "1234,5");
    store.SaveSetting("QELDocProp", "Other", "frmReportsLeft", "7");
    // Values that bare key=value text could lose or change: nothing at all, blanks at the ends,
    // outer quotes, separator and comment characters, and letters outside ASCII.
    const std::string tricky[] = {"", " two blanks ", "\"quoted\"", "a=b;c#d", "\xC3\xA9t\xC3\xA9"};
    for (const auto& v : tricky) {
        store.SaveSetting("QELDocProp", "Settings", "tricky", v);
        // A new store has to take the value from the file, so nothing held in memory by `store`
        // can make this pass.
        EXPECT_EQ(IniSettingsStore(file).GetSetting("QELDocProp", "Settings", "tricky", "-"), v);
    }
    // A second store on the same file (another program) sees the values; names ignore case.
    IniSettingsStore other(file);
    EXPECT_EQ(other.GetSetting("qeldocprop", "SETTINGS", "FRMREPORTSLEFT", ""), "1200");
    EXPECT_EQ(other.GetSetting("QELDocProp", "Settings", "frmMacrosLeft", ""), "1234,5");
    EXPECT_EQ(other.GetSetting("QELDocProp", "Other", "frmReportsLeft", ""), "7");
    EXPECT_NE(bytesOf(file)->find("[QELDocProp/Settings]"), std::string::npos);
}

TEST_F(SettingsTest, ThePerUserFileFollowsTheConfigFolder) {
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    // The text is copied because setenv may invalidate what getenv returned. Afterwards the old
    // pointers only tell whether the variable was set.
    std::string savedXdg = oldXdg ? oldXdg : "";
    const char* oldHome = std::getenv("HOME");
    std::string savedHome = oldHome ? oldHome : "";

    ::setenv("XDG_CONFIG_HOME", (dir + "/xdg").c_str(), 1);
    EXPECT_EQ(IniSettingsStore::defaultPath(), dir + "/xdg/QELDocProp/settings.ini");
    // A store built without a path uses defaultPath(), so this save lands in the temporary folder
    // and not among the user's real settings.
    IniSettingsStore().SaveSetting("QELDocProp", "Settings", "k", "v");
    EXPECT_TRUE(bytesOf(dir + "/xdg/QELDocProp/settings.ini").has_value());
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(IniSettingsStore::defaultPath(), "/home/someone/.config/QELDocProp/settings.ini");

    // The environment is shared by all tests of the process. If XDG_CONFIG_HOME was not set at the
    // start, the unsetenv above has already put that back.
    if (oldXdg) ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    if (oldHome) ::setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(SettingsTest, AnUnreadableFileIsEmptyAndKeptUntilTheNextSave) {
    const std::string damaged[] = {
        "[QELDocProp/Settings]\nfrmReportsLeft=1200\n\xFF\xFE garbage\n",         // not UTF-8
        std::string("[QELDocProp/Settings]\nfrmReportsLeft=1200") + '\0' + "\n",  // NUL
        "[QELDocProp/Settings\nfrmReportsLeft=1200\n",                            // broken header
        "[QELDocProp/Settings]\nthis line means nothing\nfrmReportsLeft=1200\n",
    };
    for (const auto& bytes : damaged) {
        SCOPED_TRACE(bytes);
        // Removes the copy left by the previous case, so that the ".bad" file checked below
        // belongs to this one.
        std::remove((file + ".bad").c_str());
        putBytes(bytes);
        IniSettingsStore store(file);
        // All four files contain frmReportsLeft=1200, yet the default 90 comes back: damage
        // anywhere makes the whole file count as empty, not just the line it is on.
        EXPECT_EQ(store.GetSetting("QELDocProp", "Settings", "frmReportsLeft", "90"), "90");
        EXPECT_EQ(bytesOf(file), bytes);  // reading never touches it

        store.SaveSetting("QELDocProp", "Settings", "frmReportsTop", "600");
        // The save keeps the damaged bytes beside the new file, so the old 1200 can still be
        // recovered by hand, while the new file starts without it.
        EXPECT_EQ(bytesOf(file + ".bad"), bytes);
        EXPECT_EQ(store.GetSetting("QELDocProp", "Settings", "frmReportsTop", ""), "600");
        EXPECT_EQ(store.GetSetting("QELDocProp", "Settings", "frmReportsLeft", "90"), "90");
    }
}

TEST_F(SettingsTest, AHandWrittenFileIsRead) {
    // The UTF-8 mark, the comment line, the CRLF ends and the blanks around key and value must all
    // be dropped to arrive at "9105".
    putBytes("\xEF\xBB\xBF; placement\r\n[QELDocProp/Settings]\r\n  frmMacrosWidth = 9105 \r\n");
    EXPECT_EQ(IniSettingsStore(file).GetSetting("QELDocProp", "Settings", "frmMacrosWidth", ""),
              "9105");
}

TEST_F(SettingsTest, ASaveChangesOnlyTheLineOfItsKey) {
    // Written by another program: quotes, comments, odd spacing, CRLF line ends, no final
    // line break, a section name holding control characters.
    const std::string other =
        "; kept by hand\r\n[Other/App]\r\nlist = \"a,b\"\r\npath=\"C:\\dir\"  \r\n"
        "[QELDocProp/Settings]\r\n  frmMacrosLeft =  100 \r\n\r\n# end\r\n[odd\rname\x01]\r\nk=v";
    putBytes(other);
    IniSettingsStore store(file);
    store.SaveSetting("QELDocProp", "Settings", "frmMacrosLeft", "1200");
    std::string expected = other;
    // Only the digits differ: the two blanks after "=" and the one before the line end belong to
    // the file and stay.
    expected.replace(expected.find("100"), 3, "1200");
    EXPECT_EQ(bytesOf(file), expected);

    store.SaveSetting("QELDocProp", "Settings", "frmMacrosTop", "600");
    store.SaveSetting("QELDocProp", "Options", "CodePage", "UTF-8");
    // A new key goes after the last entry of its section, ahead of the blank line that follows. A
    // new section goes to the end, where the missing line break is supplied first and a blank line
    // set before the header. The added lines end in CRLF like the others.
    EXPECT_EQ(bytesOf(file),
              "; kept by hand\r\n[Other/App]\r\nlist = \"a,b\"\r\npath=\"C:\\dir\"  \r\n"
              "[QELDocProp/Settings]\r\n  frmMacrosLeft =  1200 \r\nfrmMacrosTop=600\r\n\r\n"
              "# end\r\n[odd\rname\x01]\r\nk=v\r\n\r\n[QELDocProp/Options]\r\nCodePage=UTF-8\r\n");
    // Still a file the store reads: nothing went to ".bad".
    EXPECT_FALSE(bytesOf(file + ".bad").has_value());
    EXPECT_EQ(store.GetSetting("Other", "App", "list", ""), "a,b");
    EXPECT_EQ(store.GetSetting("QELDocProp", "Settings", "frmMacrosTop", ""), "600");
    store.SaveSetting("QELDocProp", "Settings", "frmMacrosTop", "700");
    EXPECT_EQ(store.GetSetting("QELDocProp", "Settings", "frmMacrosTop", ""), "700");
}

TEST_F(SettingsTest, TheLastOfTwinKeysIsReadAndRewritten) {
    putBytes("[QELDocProp/Settings]\nk=1\n[qeldocprop/settings]\nK=2\n");
    IniSettingsStore store(file);
    EXPECT_EQ(store.GetSetting("QELDocProp", "Settings", "k", ""), "2");
    // Both headers name the same section, and k and K the same key. Changing the first line would
    // leave K=2 to win the next read, so the save must go to the line that reading uses; the
    // spelling "K" stays.
    store.SaveSetting("QELDocProp", "Settings", "k", "3");
    EXPECT_EQ(bytesOf(file), "[QELDocProp/Settings]\nk=1\n[qeldocprop/settings]\nK=3\n");
}

TEST_F(SettingsTest, AFailedSaveRaisesAndKeepsWhatWasStored) {
    IniSettingsStore store(file);
    store.SaveSetting("QELDocProp", "Settings", "frmReportsLeft", "1200");
    auto before = bytesOf(file);
    // The file's place taken by a folder: nothing can be written there.
    IniSettingsStore blocked(dir + "/cfg/QELDocProp");
    EXPECT_THROW(blocked.SaveSetting("QELDocProp", "Settings", "k", "v"), Error);
    // A value that could not be written must not linger in the store either, so the default is
    // what comes back.
    EXPECT_EQ(blocked.GetSetting("QELDocProp", "Settings", "k", "d"), "d");
    EXPECT_EQ(bytesOf(file), before);
}

TEST_F(SettingsTest, NamesAndValuesTheFileCannotHoldAreRefused) {
    IniSettingsStore ini(file);
    MemorySettingsStore mem;
    struct Case {
        std::string app, section, key, value;
    };
    // Apart from the empty names, each entry would be read back differently or spoil the file: "="
    // ends the key early, "]" closes the header, a leading blank is trimmed, ";" starts a comment,
    // a line break starts another line, and 0xFF is not UTF-8.
    const Case bad[] = {{"", "Settings", "k", "v"},
                        {"QELDocProp", "", "k", "v"},
                        {"QELDocProp", "S", "", "v"},
                        {"QELDocProp", "S", "a=b", "v"},
                        {"QELDocProp", "S]", "k", "v"},
                        {"QELDocProp", "S", " k", "v"},
                        {"QELDocProp", "S", ";k", "v"},
                        {"QELDocProp", "S", "k", "two\nlines"},
                        {"QELDocProp", "S", "k", "\xFF"},
                        // Each name is text on its own: halves of "\u00E9" in the application
                        // and the section would meet around the "/" of the file's section.
                        {"App\xC3", "\xA9S", "k", "v"}};
    // The store in memory has no file format to protect but must refuse the same input, or code
    // tested against it could fail with the real file.
    for (SettingsStore* store :
         {static_cast<SettingsStore*>(&ini), static_cast<SettingsStore*>(&mem)}) {
        for (const auto& c : bad) {
            SCOPED_TRACE(c.app + "|" + c.section + "|" + c.key + "|" + c.value);
            try {
                store->SaveSetting(c.app, c.section, c.key, c.value);
                ADD_FAILURE() << "stored";
            } catch (const Error& e) {
                EXPECT_EQ(e.Number(), err::kInvalidCall);
            }
        }
    }
    // Refusal comes before any writing, so not even an empty file has appeared.
    EXPECT_FALSE(bytesOf(file).has_value());
    EXPECT_EQ(mem.size(), 0u);
}

TEST(MemorySettingsStoreTest, KeepsValuesByNameIgnoringCase) {
    MemorySettingsStore s;
    EXPECT_EQ(s.GetSetting("QELDocProp", "Settings", "frmMacrosTop", "5"), "5");
    s.SaveSetting("QELDocProp", "Settings", "frmMacrosTop", "300");
    s.SaveSetting("QELDocProp", "Settings", "FRMMACROSTOP", "400");
    EXPECT_EQ(s.GetSetting("qeldocprop", "settings", "frmmacrostop", ""), "400");
    EXPECT_TRUE(s.has("QELDocProp", "Settings", "frmMacrosTop"));
    EXPECT_FALSE(s.has("QELDocProp", "Settings", "frmMacrosLeft"));
    // The two saves differ only in the case of the key, so the second replaced the first value
    // instead of adding one.
    EXPECT_EQ(s.size(), 1u);
}

}  // namespace
}  // namespace qel
