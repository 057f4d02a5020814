#pragma once
// Moving a text box's text in from and out to a plain text file through a form's file dialog:
// the SQL text of the Database tab, the macro text of the Macro tab and of the macro library
// window all go this one way. The file is ANSI text in the runtime's code page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/runtime.h"
#include "toolkit/common_dialog.h"

namespace qel {

// The standard open and save flags of an import and an export.
inline constexpr int32_t kImportFlags =
    ofn::kExplorer | ofn::kFileMustExist | ofn::kPathMustExist | ofn::kOverwritePrompt;
inline constexpr int32_t kExportFlags =
    ofn::kExplorer | ofn::kPathMustExist | ofn::kOverwritePrompt;

// What one screen sets on the dialog before it is shown. The dialog is shared and keeps its
// values between shows, so a setting given as kUnchanged keeps what an earlier use left behind.
struct TextFileDialog {
    int32_t flags = 0;
    std::optional<std::string> title;
    std::optional<std::string> filter;
    std::optional<std::string> defaultExt;
};
inline constexpr std::nullopt_t kUnchanged = std::nullopt;

// The macro text's dialogs, alike on the Macro tab and in the macro library window: a neutral
// Open dialog rather than the title and filter an earlier use left behind, and a Save dialog
// titled "Export file" with no filter or default extension of its own.
inline const TextFileDialog kMacroTextImport{kImportFlags, "", "", kUnchanged};
inline const TextFileDialog kMacroTextExport{kExportFlags, "Export file", kUnchanged, kUnchanged};

// Sets up the dialog (Cancel raising an error), shows it as an Open dialog and reads the chosen
// file whole. Cancel and every failure end quietly and give nothing; an empty file gives "".
std::optional<std::string> importTextFile(Runtime& rt, CommonDialog& dialog,
                                          const TextFileDialog& setup);

// Sets up the dialog (Cancel raising an error), shows it as a Save dialog and writes `text` to
// the chosen file, replacing an old one. Cancel and every failure end quietly, give false and
// leave an old file as it was; a file marked read-only is not replaced.
bool exportTextFile(Runtime& rt, CommonDialog& dialog, const TextFileDialog& setup,
                    std::string_view text);

}  // namespace qel
