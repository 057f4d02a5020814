#include "common/macro_lists.h"

#include <array>
#include <string>

#include "library/application.h"

namespace qel {

namespace {

// What the loaders need of a control's item collection, the same for a combo and a list view:
// clearing, adding a keyed item with a text and a tag, selecting the first item by code.
template <class Item>
struct ItemsOf {
    KeyedItems<Item>& items;

    void clear() { items.clear(); }
    void reserve(size_t n) { items.reserve(n); }
    void prefetch(const std::string& key) const { items.prefetch(key); }
    void add(const std::string& key, const std::string& text, Variant tag) {
        items.add(0, key, text).setTag(std::move(tag));
    }
    void selectFirst() {
        if (items.count() >= 1) items.item(1).setSelected(true);
    }
};

// Adds one item per row, in the library's order: key "k" + id, text = name, tag = id. The rows
// come by name, so their keys land all over a large key table: each key is made and hinted some
// rows before it is added (the keys in between wait in a ring).
template <class Items>
void addRows(Items& items, const std::vector<IdName>& rows) {
    constexpr size_t kAhead = 8;
    items.reserve(static_cast<size_t>(items.items.count()) + rows.size());
    std::array<std::string, kAhead> ahead;
    auto hint = [&](size_t i) {
        std::string& key = ahead[i % kAhead];
        key = itemKey(rows[i].id);
        items.prefetch(key);
    };
    for (size_t i = 0; i < kAhead && i < rows.size(); ++i) hint(i);
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string key = std::move(ahead[i % kAhead]);
        if (i + kAhead < rows.size()) hint(i + kAhead);
        items.add(key, rows[i].name, Variant(rows[i].id));
    }
}

template <class Items>
void fillCategories(Runtime& rt, Items items) {
    std::vector<IdName> rows = rt.app().MacroCategoryRows();
    items.clear();
    items.add(kAllMacrosKey, kAllMacros, Variant(kAllMacrosId));
    addRows(items, rows);
    items.selectFirst();
}

}  // namespace

void LoadMacroCategories(Runtime& rt, ImageCombo& ctl) {
    fillCategories(rt, ItemsOf<ComboItem>{ctl.comboItems()});
}

void LoadMacroCategories(Runtime& rt, ListView& ctl) {
    fillCategories(rt, ItemsOf<ListItem>{ctl.listItems()});
}

void LoadMacros(Runtime& rt, int32_t IdCateg, ListView& lst) {
    ItemsOf<ListItem> items{lst.listItems()};
    items.clear();
    addRows(items, rt.app().MacroRows(IdCateg));
    items.selectFirst();
}

}  // namespace qel
