/*
 * Implements a list view with column headers, rows and the packed storage of a row's sub-item
 * texts. SubItemTexts keeps all texts of a row in one block: a 32-bit end offset per text, then
 * the characters back to back. Setters of rows and headers report through their collection, whose
 * hook turns the change into a notify() of the control. The view keeps plain pointers to the
 * selected and the scrolled-to row, and itemsChanged() clears them before they can dangle. The
 * user actions at the end check reach first, then take the focus, change state and call the
 * handler.
 */
#include "toolkit/list_view.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace qel {

namespace {

// The size of the block that holds `texts`: their ends, then their characters.
size_t blockSize(std::span<const std::string_view> texts) {
    // The ends are 32-bit, so the characters of one row together must fit in 32 bits. The texts
    // "ab", "" and "cde" take 3 * 4 + 5 = 17 bytes.
    size_t chars = 0;
    for (std::string_view t : texts) chars += t.size();
    if (chars > std::numeric_limits<uint32_t>::max())
        throw std::length_error("sub-item texts too long");
    return texts.size() * sizeof(uint32_t) + chars;
}

// Writes running ends, 2, 2, 5 for "ab", "", "cde". They are copied with memcpy because a char
// block promises no alignment for uint32_t. `out` must have blockSize(texts) bytes.
void pack(std::span<const std::string_view> texts, char* out) {
    char* chars = out + texts.size() * sizeof(uint32_t);
    uint32_t end = 0;
    for (std::string_view t : texts) {
        if (!t.empty()) std::memcpy(chars + end, t.data(), t.size());
        end += static_cast<uint32_t>(t.size());
        std::memcpy(out, &end, sizeof end);
        out += sizeof end;
    }
}

}  // namespace

SubItemTexts::SubItemTexts(std::span<const std::string_view> texts) { assign(texts); }

// Does not free a heap block already held, so on an object that has one release() must come first.
void SubItemTexts::assign(std::span<const std::string_view> texts) {
    const size_t size = blockSize(texts);
    if (size > kInline) {
        heap_ = new char[size];
        heapCapacity_ = size;
        onHeap_ = true;
    }
    pack(texts, onHeap_ ? heap_ : local_);
    count_ = static_cast<uint32_t>(texts.size());
}

// Leaves an empty object; onHeap_ alone tells whether heap_ counts.
void SubItemTexts::release() {
    if (onHeap_) delete[] heap_;
    onHeap_ = false;
    count_ = 0;
}

uint32_t SubItemTexts::end(size_t i) const {
    uint32_t e = 0;
    std::memcpy(&e, block() + i * sizeof e, sizeof e);
    return e;
}

// A text runs from the end of the one before it to its own end: with ends 2, 2, 5, text 1 is empty
// and text 2 is characters 2 to 4. The index is not checked, and the view holds only until the
// block changes.
std::string_view SubItemTexts::operator[](size_t i) const {
    const uint32_t begin = i == 0 ? 0 : end(i - 1);
    return {block() + count_ * sizeof(uint32_t) + begin, end(i) - begin};
}

void SubItemTexts::setEnd(size_t i, uint32_t e) {
    std::memcpy(mutableBlock() + i * sizeof e, &e, sizeof e);
}

// Replaces text i, widening the row to at least `count` texts; it never gets narrower. Setting
// text 0 of "ab", "", "cde" to "wxyz" needs 12 + 5 - 2 + 4 = 19 bytes, moves "cde" from offset 2
// to 4 and makes the ends 4, 4, 7.
void SubItemTexts::set(size_t i, std::string_view v, size_t count) {
    if (!v.empty() && v.data() >= block() && v.data() < block() + capacity()) {
        const std::string own(v);  // a text of this block, which is about to move
        set(i, own, count);
        return;
    }
    const size_t n = std::max({static_cast<size_t>(count_), count, i + 1});
    const size_t chars = count_ == 0 ? 0 : end(count_ - 1);
    // A text not there yet starts after the last character and has no old size.
    const size_t begin = i < count_ ? (i == 0 ? 0 : end(i - 1)) : chars;
    const size_t oldSize = i < count_ ? end(i) - begin : 0;
    if (chars - oldSize + v.size() > std::numeric_limits<uint32_t>::max())
        throw std::length_error("sub-item texts too long");
    const size_t size = n * sizeof(uint32_t) + chars - oldSize + v.size();
    if (size > capacity()) {
        // Into a new block, written before the old one goes.
        std::vector<std::string_view> texts(n);
        // These views point into the old block, so release() may only follow pack(). The
        // allocations come earlier still: if one throws, the row is unchanged.
        for (size_t k = 0; k < count_; ++k) texts[k] = (*this)[k];
        texts[i] = v;
        char* fresh = new char[size];
        pack(texts, fresh);
        release();
        heap_ = fresh;
        heapCapacity_ = size;
        onHeap_ = true;
        count_ = static_cast<uint32_t>(n);
        return;
    }
    // In place: room for the new ends first (the new texts empty), then text i's new characters
    // with the ones after it moved along.
    char* b = mutableBlock();
    // The characters move before the new ends are written, which would otherwise overwrite them.
    // Widening "ab" from 1 text to 3 moves it from byte 4 to byte 12 and gives the ends 2, 2, 2.
    if (n > count_) {
        if (chars > 0) std::memmove(b + n * sizeof(uint32_t), b + count_ * sizeof(uint32_t), chars);
        for (size_t k = count_; k < n; ++k) setEnd(k, static_cast<uint32_t>(chars));
        count_ = static_cast<uint32_t>(n);
    }
    char* text = b + n * sizeof(uint32_t);
    const size_t after = chars - begin - oldSize;
    if (v.size() != oldSize && after > 0)
        std::memmove(text + begin + v.size(), text + begin + oldSize, after);
    if (!v.empty()) std::memcpy(text + begin, v.data(), v.size());
    if (v.size() != oldSize)
        for (size_t k = i; k < n; ++k)
            setEnd(k, static_cast<uint32_t>(end(k) - oldSize + v.size()));
}

ColumnHeader::ColumnHeader(ListView* lv, std::string text, int width)
    : lv_(lv), text_(std::move(text)), width_(width) {
    // Thrown while add() builds the header, so a negative width never enters the collection.
    if (width < 0) throw Error::standard(err::kInvalidProperty);
}

void ColumnHeader::setText(std::string v) {
    if (text_ == v) return;
    text_ = std::move(v);
    changed();
}

void ColumnHeader::setWidth(int v) {
    if (v < 0) throw Error::standard(err::kInvalidProperty);
    if (width_ == v) return;
    width_ = v;
    changed();
}

// The sub-item check reads lv_, so lv_ has to be initialized before sub_.
ListItem::ListItem(ListView* lv, std::string text, std::span<const std::string_view> subItems,
                   Variant tag)
    : lv_(lv), text_(std::move(text)), sub_(checkedSubItems(subItems)), tag_(std::move(tag)) {}

std::span<const std::string_view> ListItem::checkedSubItems(
    std::span<const std::string_view> subItems) const {
    // Checking the highest index covers the lower ones. An empty span skips the check, because
    // index 0 would be refused.
    if (!subItems.empty()) checkSubIndex(static_cast<int>(subItems.size()));
    return subItems;
}

void ListItem::checkSubIndex(int i) const {
    // With 4 column headers the indexes 1 to 3 pass; with one header or none, every index is
    // refused.
    if (i < 1 || i >= lv_->columnHeaders().count()) throw Error::standard(err::kInvalidProperty);
}

std::string_view ListItem::subItemView(int i) const {
    checkSubIndex(i);
    const auto at = static_cast<size_t>(i - 1);
    // A valid sub-item that was never stored reads as empty.
    return at < sub_.size() ? sub_[at] : std::string_view();
}

std::string ListItem::subItem(int i) const { return std::string(subItemView(i)); }

void ListItem::setSubItem(int i, std::string v) {
    checkSubIndex(i);
    // Room for every sub-item at once: items usually get all of them, one after the other.
    sub_.set(static_cast<size_t>(i - 1), v, static_cast<size_t>(lv_->columnHeaders().count() - 1));
    changed();
}

void ListItem::setText(std::string v) {
    if (text_ == v) return;
    text_ = std::move(v);
    changed();
}

void ListItem::setTag(Variant v) {
    tag_ = std::move(v);
    changed();
}

void ListItem::setChecked(bool v) {
    if (checked_ == v) return;
    checked_ = v;
    changed();
}

bool ListItem::selected() const { return lv_->selectedItem() == this; }

// Clearing an item that is not selected leaves another item's selection alone.
void ListItem::setSelected(bool v) {
    if (v)
        lv_->setSelectedItem(this);
    else if (selected())
        lv_->setSelectedItem(nullptr);
}

void ListItem::ensureVisible() { lv_->ensureVisible(*this); }

ListView::ListView(Container* parent, std::string name)
    : Control(parent, std::move(name)),
      columns_(this,
               [this](const ItemChange& c) {
                   // Removing is skipped because Removed follows it, so one removal notifies once.
                   if (c.kind != ItemChange::Kind::Removing) notify(Prop::Columns);
               }),
      items_(this, [this](const ItemChange& c) { itemsChanged(c); }) {}

void ListView::itemsChanged(const ItemChange& c) {
    using K = ItemChange::Kind;
    if (c.kind == K::Removing) {
        // The item is still in the collection at this point, so it can be compared by address.
        // Prop::Items waits for Removed.
        ListItem& going = items_.item(c.first);
        if (scrolledTo_ == &going) scrolledTo_ = nullptr;
        if (selected_ == &going) {
            selected_ = nullptr;
            notify(Prop::Selection);
        }
        return;
    }
    if (c.kind == K::Reset) {
        // The items are already destroyed on Reset; both pointers are dropped without being read.
        scrolledTo_ = nullptr;
        if (selected_) {
            selected_ = nullptr;
            notify(Prop::Selection);
        }
    }
    notify(Prop::Items);
}

void ListView::setCheckboxes(bool v) {
    if (checkboxes_ == v) return;
    checkboxes_ = v;
    notify(Prop::Other);
}

void ListView::setColumnsFitContents(bool v) {
    if (columnsFitContents_ == v) return;
    columnsFitContents_ = v;
    notify(Prop::Other);
}

void ListView::setBackColor(Color c) {
    if (backColor_ == c) return;
    backColor_ = c;
    notify(Prop::BackColor);
}

void ListView::setSelectedItem(ListItem* item) {
    // A null item is allowed and clears the selection.
    if (item && item->lv_ != this) throw Error::standard(err::kInvalidCall);
    if (selected_ == item) return;
    selected_ = item;
    notify(Prop::Selection);
}

void ListView::ensureVisible(ListItem& item) {
    if (item.lv_ != this) throw Error::standard(err::kInvalidCall);
    // There is no same-item check, so asking again for the same item notifies again, for example
    // after the list was scrolled away.
    scrolledTo_ = &item;
    notify(Prop::Other);
}

void ListView::clickItem(std::string_view key) {
    requireReachable("click an item of");
    // Looked up before the focus moves, so an absent key changes neither focus nor selection. The
    // handler runs even when the item was selected already.
    ListItem& item = items_.item(key);
    setFocus();
    setSelectedItem(&item);
    if (onItemClick) onItemClick(item);
}

void ListView::dblClick() {
    requireReachable("double-click");
    setFocus();
    if (onDblClick) onDblClick();
}

void ListView::keyDown(int keyCode, int shift) {
    requireReachable("press a key in");
    setFocus();
    int code = keyCode;
    if (onKeyDown) onKeyDown(code, shift);
}

void ListView::check(std::string_view key) {
    requireReachable("tick an item of");
    if (!checkboxes_)
        throw Error(err::kInvalidCall,
                    "A person cannot tick an item of '" + name() + "': it shows no check boxes",
                    "QELDocProp.Toolkit");
    // The tick goes through setChecked(), so renderers hear of it and the handler sees the new
    // state. The selection stays as it is.
    ListItem& item = items_.item(key);
    setFocus();
    item.setChecked(!item.checked());
    if (onItemCheck) onItemCheck(item);
}

}  // namespace qel
