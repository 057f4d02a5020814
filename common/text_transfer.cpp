/*
 * Runs the shared file dialog and then reads or writes the chosen file in the runtime's code page.
 * Both directions set the dialog up first and run wholly inside Quietly, so a cancelled dialog and
 * a failed file operation look the same to the caller.
 */
#include "common/text_transfer.h"

#include <filesystem>

#include "common/modMain.h"
#include "toolkit/error.h"
#include "toolkit/textfile.h"

namespace qel {

namespace {

void setUp(CommonDialog& dialog, const TextFileDialog& setup) {
    dialog.setFlags(setup.flags);
    // Cancel has to raise an error: that is what skips the read or write after the dialog.
    dialog.setCancelError(true);
    if (setup.title) dialog.setDialogTitle(*setup.title);
    if (setup.filter) dialog.setFilter(*setup.filter);
    if (setup.defaultExt) dialog.setDefaultExt(*setup.defaultExt);
}

// True just for a regular file with no write bit for owner, group or others; a status that cannot
// be read counts as not read-only.
bool readOnlyFile(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec || !fs::is_regular_file(st)) return false;
    constexpr fs::perms kWrite =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    return (st.permissions() & kWrite) == fs::perms::none;
}

}  // namespace

std::optional<std::string> importTextFile(Runtime& rt, CommonDialog& dialog,
                                          const TextFileDialog& setup) {
    std::optional<std::string> text;
    Quietly([&] {
        setUp(dialog, setup);
        dialog.showOpen(rt.desktop());
        text = readTextFile(dialog.fileName(), rt.regional().codePage);
    });
    return text;
}

bool exportTextFile(Runtime& rt, CommonDialog& dialog, const TextFileDialog& setup,
                    std::string_view text) {
    return Quietly([&] {
        setUp(dialog, setup);
        dialog.showSave(rt.desktop());
        const std::string path = dialog.fileName();
        if (fileExists(path)) {
            // A file marked read-only is not replaced, as the file system would refuse to
            // delete it.
            if (readOnlyFile(path)) throw Error::standard(err::kFileAccess);
            rt.desktop().doEvents();
        }
        // Written beside and renamed over the old file, so a failed write keeps it.
        writeTextFile(path, text, rt.regional().codePage);
    });
}

}  // namespace qel
