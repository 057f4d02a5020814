#pragma once
// The common ground of the tests of the macro screens (the Macro tab, the macro library window
// and the references dialog): what a person reads off their lists, the names the library gives
// back, and reference sets stored behind the screens' backs.
#include <cstdint>
#include <string>
#include <vector>

#include "common/macro_lists.h"
#include "library/collection.h"
#include "library/packed.h"
#include "tests/support/panel_fixture.h"
#include "toolkit/list_view.h"

namespace qel::testing {

// The items' texts, in the list's order.
inline std::vector<std::string> texts(const ListView& lst) {
    std::vector<std::string> out;
    for (const ListItem& item : lst.listItems()) out.push_back(item.text());
    return out;
}

// The texts of the ticked items, in the list's order.
inline std::vector<std::string> ticked(const ListView& lst) {
    std::vector<std::string> out;
    for (const ListItem& item : lst.listItems())
        if (item.checked()) out.push_back(item.text());
    return out;
}

// The names (element 1) of the library's packed "id#$#name" rows, in the order given.
inline std::vector<std::string> names(const Collection& rows) {
    std::vector<std::string> out;
    for (const IdNameRow& row : IdNameRows(rows)) out.push_back(row.name);
    return out;
}

class MacroTest : public PanelTest {
  protected:
    // Stores the references of a report ("r") or a library macro ("m"), each id under its key.
    void saveRefs(int32_t owner, const std::vector<int32_t>& ids, const std::string& kind) {
        Collection refs;
        for (int32_t id : ids) refs.Add(Variant(id), itemKey(id));
        app().SaveMacroReferences(owner, refs, kind);
    }
};

}  // namespace qel::testing
