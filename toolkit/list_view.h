#pragma once
// The list view in report (details) view: column headers, optional check boxes, keyed list
// items with sub-items and tags, one selected item.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/control.h"
#include "toolkit/keyed_items.h"
#include "toolkit/variant.h"

namespace qel {

class ListView;

class ColumnHeader : public KeyedItem {
  public:
    using Owner = ListView;
    const std::string& text() const { return text_; }
    void setText(std::string v);
    // Width in twips.
    int width() const { return width_; }
    // A negative width is refused with Error 380.
    void setWidth(int v);

  private:
    friend class KeyedItems<ColumnHeader>;
    ColumnHeader(ListView* lv, std::string text, int width = 1440);
    ListView* lv_;
    std::string text_;
    int width_;
};

// The texts of one item's sub-items in one block: the ends of the texts, then their characters.
// A block of a few short texts (a list row's usual cells) lies inside the object itself, so such
// a row costs no heap block for its sub-items; a larger one is one heap block.
class SubItemTexts {
  public:
    SubItemTexts() = default;
    explicit SubItemTexts(std::span<const std::string_view> texts);
    ~SubItemTexts() { release(); }
    SubItemTexts(const SubItemTexts&) = delete;
    SubItemTexts& operator=(const SubItemTexts&) = delete;

    size_t size() const { return count_; }
    // Text i (0-based, below size()); valid until the next change.
    std::string_view operator[](size_t i) const;
    // Replaces text i; first grows to `count` texts (the new ones "") when fewer are kept.
    void set(size_t i, std::string_view v, size_t count);

  private:
    static constexpr size_t kInline = 56;
    void assign(std::span<const std::string_view> texts);
    void release();
    const char* block() const { return onHeap_ ? heap_ : local_; }
    char* mutableBlock() { return onHeap_ ? heap_ : local_; }
    size_t capacity() const { return onHeap_ ? heapCapacity_ : kInline; }
    uint32_t end(size_t i) const;
    void setEnd(size_t i, uint32_t e);

    uint32_t count_ = 0;
    bool onHeap_ = false;
    size_t heapCapacity_ = 0;
    union {
        char local_[kInline];
        char* heap_;
    };
};

class ListItem : public KeyedItem {
  public:
    using Owner = ListView;
    // The text of the first column.
    const std::string& text() const { return text_; }
    void setText(std::string v);
    // Sub-item i is the text of column i + 1, for i from 1 to the column count - 1; an index
    // outside that range raises 380. Never-set sub-items read "".
    std::string subItem(int i) const;
    // The same text without a copy, valid until the item changes (for a renderer).
    std::string_view subItemView(int i) const;
    void setSubItem(int i, std::string v);
    const Variant& tag() const { return tag_; }
    void setTag(Variant v);

    // The tick in the item's check box. Code sets it without an event.
    bool checked() const { return checked_; }
    void setChecked(bool v);
    // True while this is the list's selected item; setSelected selects by code, no event.
    bool selected() const;
    void setSelected(bool v);
    // Scrolls the list so that the item is visible.
    void ensureVisible();

  private:
    friend class KeyedItems<ListItem>;
    friend class ListView;
    ListItem(ListView* lv, std::string text) : lv_(lv), text_(std::move(text)) {}
    ListItem(ListView* lv, std::string text, std::span<const std::string_view> subItems,
             Variant tag);
    void checkSubIndex(int i) const;
    // The sub-items of a new row, refused (380) before anything is kept when too many.
    std::span<const std::string_view> checkedSubItems(
        std::span<const std::string_view> subItems) const;
    ListView* lv_;
    std::string text_;
    SubItemTexts sub_;  // sub_[i - 1] is sub-item i
    Variant tag_;
    bool checked_ = false;
};

class ListView : public Control {
  public:
    ListView(Container* parent, std::string name);
    const char* kind() const override { return "ListView"; }

    // columnHeaders().add(index /*0 = end*/, key, text, width); changes notify Prop::Columns.
    KeyedItems<ColumnHeader>& columnHeaders() { return columns_; }
    const KeyedItems<ColumnHeader>& columnHeaders() const { return columns_; }
    // listItems().add(index /*0 = end*/, key, text); changes notify Prop::Items. A whole row at
    // once, announced once: add(index, key, text, subItems, tag), the sub-items (a span of
    // texts, copied) from 1 on (more than the columns give raise 380 and add nothing).
    KeyedItems<ListItem>& listItems() { return items_; }
    const KeyedItems<ListItem>& listItems() const { return items_; }
    // Removes every item (the columns stay).
    void clear() { items_.clear(); }

    bool checkboxes() const { return checkboxes_; }
    void setCheckboxes(bool v);
    Color backColor() const { return backColor_; }
    void setBackColor(Color c);
    // The columns take the width of their widest text (header included) whenever the items
    // change, instead of the headers' widths; for lists whose widths nobody designed.
    bool columnsFitContents() const { return columnsFitContents_; }
    void setColumnsFitContents(bool v);

    // The selected item, or nullptr. Code-side selection raises no event. Removing the
    // selected item, or clearing, leaves none selected.
    ListItem* selectedItem() const { return selected_; }
    void setSelectedItem(ListItem* item);

    // The item last scrolled into view by ensureVisible (nullptr when none or removed).
    ListItem* scrolledTo() const { return scrolledTo_; }
    void ensureVisible(ListItem& item);

    // What a person does. Each is refused (Error 5) when the list is out of reach; an absent
    // key raises 35601.
    // Clicks the item: it becomes selected, the list takes the focus, ItemClick is raised.
    void clickItem(std::string_view key);
    // Double-clicks the list (on the selected item, if any): DblClick.
    void dblClick();
    // Presses a key while the list has the focus: KeyDown with the key code and shift state.
    void keyDown(int keyCode, int shift = 0);
    // Clicks the item's check box: the tick toggles and ItemCheck is raised. Refused when the
    // list shows no check boxes.
    void check(std::string_view key);

    std::function<void(ListItem&)> onItemClick;
    std::function<void()> onDblClick;
    std::function<void(int& keyCode, int shift)> onKeyDown;
    std::function<void(ListItem&)> onItemCheck;

  private:
    friend class ListItem;
    friend class ColumnHeader;
    void itemsChanged(const ItemChange& c);
    KeyedItems<ColumnHeader> columns_;
    KeyedItems<ListItem> items_;
    ListItem* selected_ = nullptr;
    ListItem* scrolledTo_ = nullptr;
    bool checkboxes_ = false;
    bool columnsFitContents_ = false;
    Color backColor_ = color::kWindow;
};

}  // namespace qel
