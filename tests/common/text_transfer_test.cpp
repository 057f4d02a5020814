// Import and export of a text through the shared file dialog: what a screen leaves unset, and
// an export over an existing or a read-only file.
#include "common/text_transfer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "toolkit/settings.h"
#include "toolkit/testing/scripted_desktop.h"
#include "toolkit/textfile.h"

namespace qel {
namespace {

using testing::ScriptedDesktop;

struct TextTransferTest : ::testing::Test {
    TextTransferTest() {
        // mkdtemp writes the unique name into the pattern itself, so it needs a mutable string,
        // and each test gets its own directory.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qel-transfer-XXXXXX").string();
        dir = mkdtemp(pattern.data());
    }
    ~TextTransferTest() override { std::filesystem::remove_all(dir); }
    std::string file(const std::string& name, const std::string& bytes) {
        std::string path = (dir / name).string();
        writeFileAtomically(path, bytes);
        return path;
    }

    ScriptedDesktop desktop;
    MemorySettingsStore settings;
    // The runtime is built from the two members above, so they must stay declared before it.
    Runtime rt{desktop, settings};
    CommonDialog cmmDialog{nullptr, "cmmDialog"};
    std::filesystem::path dir;
};

TEST_F(TextTransferTest, ASettingLeftUnsetKeepsWhatTheLastUseLeft) {
    // No file is chosen, so the export returns false, but the filter and extension it was given
    // are already set on cmmDialog. The import below passes kUnchanged for both and must find them
    // there.
    desktop.answerFile(std::nullopt);
    EXPECT_FALSE(exportTextFile(rt, cmmDialog,
                                {.flags = kExportFlags,
                                 .title = "Export file",
                                 .filter = "Text File (*.txt)|*.txt",
                                 .defaultExt = "*.txt"},
                                "x"));
    // The single byte E9 in the file must come back as the UTF-8 text for é, so the import
    // converts the encoding rather than passing bytes through.
    desktop.answerFile(file("in.txt", "caf\xE9"));
    EXPECT_EQ(
        importTextFile(
            rt, cmmDialog,
            {.flags = kImportFlags, .title = "", .filter = kUnchanged, .defaultExt = kUnchanged}),
        "caf\u00e9");

    const FileDialogRequest open = desktop.fileDialogs().back().request;
    EXPECT_EQ(open.kind, FileDialogRequest::Kind::Open);
    EXPECT_EQ(open.flags, 0x81802);
    EXPECT_EQ(open.title, "");
    EXPECT_EQ(open.filter, "Text File (*.txt)|*.txt");
    EXPECT_EQ(open.defaultExt, "*.txt");
    EXPECT_TRUE(cmmDialog.cancelError());
}

TEST_F(TextTransferTest, ExportReplacesAnOldFileButNotAReadOnlyOne) {
    const TextFileDialog setup{.flags = kExportFlags,
                               .title = "Export file",
                               .filter = kUnchanged,
                               .defaultExt = kUnchanged};
    // The old content is longer than the three bytes written over it, so a tail left behind would
    // show in the comparison.
    const std::string old = file("old.txt", "an older and longer text");
    desktop.answerFile(old);
    EXPECT_TRUE(exportTextFile(rt, cmmDialog, setup, "\u00e9t\u00e9"));
    EXPECT_EQ(readFileBytes(old), "\xE9t\xE9");
    EXPECT_EQ(desktop.doEventsCount(), 1);  // pending events run before the file is replaced

    const std::string fresh = (dir / "new.txt").string();
    desktop.answerFile(fresh);
    EXPECT_TRUE(exportTextFile(rt, cmmDialog, setup, "new"));
    EXPECT_EQ(readFileBytes(fresh), "new");
    // The count stays at 1 because a file that does not exist yet is written without running
    // events first.
    EXPECT_EQ(desktop.doEventsCount(), 1);

    const std::string readOnly = file("ro.txt", "protected");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    desktop.answerFile(readOnly);
    // A refused export shows only in the false result: the old bytes stay and no message box
    // appears.
    EXPECT_FALSE(exportTextFile(rt, cmmDialog, setup, "lost"));
    EXPECT_EQ(readFileBytes(readOnly), "protected");
    EXPECT_TRUE(desktop.messages().empty());
}

}  // namespace
}  // namespace qel
