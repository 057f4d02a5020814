#pragma once
// The loaders of macro category and macro lists, shared by the macro library window and the
// macro references dialog. Rows come from the library as id and name rows; each item gets the
// key "k" followed by the id, the name as its text and the id as its tag.
//
// Neither loader traps errors: a library error goes to the caller unchanged.
#include <cstdint>

#include "common/runtime.h"
#include "toolkit/image_combo.h"
#include "toolkit/list_view.h"

namespace qel {

// The text and key of the first row of every category list, which stands for every macro.
inline constexpr const char* kAllMacros = "< All macros >";
inline constexpr const char* kAllMacrosKey = "k0";
inline constexpr int32_t kAllMacrosId = 0;

// Fills the control with "< All macros >" (key "k0", tag 0) and then the library's macro
// categories, and selects the first item without raising the control's selection event.
void LoadMacroCategories(Runtime& rt, ImageCombo& ctl);
void LoadMacroCategories(Runtime& rt, ListView& ctl);

// Fills the list with the macros of a category (0: every macro) and selects the first one, if
// any, without raising an event.
void LoadMacros(Runtime& rt, int32_t IdCateg, ListView& lst);

}  // namespace qel
