/*
 * Holds the items in a position-ordered vector that owns them, next to a hash table that finds
 * them by key. Adding takes two steps: prepareInsert() checks index and key and finds both places,
 * then insert() fills them. Each change renumbers what moved, raises the generation and goes
 * through emit(), first to the subscribers and then to the owning control.
 */
#include "toolkit/keyed_items.h"

namespace qel {

namespace {
[[noreturn]] void notFound() { throw Error::standard(err::kElementNotFound); }
[[noreturn]] void outOfRange() { throw Error::standard(err::kSubscript); }
}  // namespace

void KeyedItem::changed() {
    if (owner_) owner_->itemChanged(*this);
}

KeyedItemsBase::KeyedItemsBase(OwnerHook hook) : hook_(std::move(hook)) {}

// Items go before the observers, so nobody hears of a collection half torn down.
KeyedItemsBase::~KeyedItemsBase() = default;

KeyedItem& KeyedItemsBase::at(int index) const {
    if (index < 1 || index > count()) outOfRange();
    return *items_[static_cast<size_t>(index - 1)];
}

KeyedItem& KeyedItemsBase::at(std::string_view key) const {
    KeyedItem* it = lookup(key);
    if (!it) notFound();
    return *it;
}

KeyedItem* KeyedItemsBase::lookup(std::string_view key) const {
    // Items without a key are not entered in the table, so the empty key finds nothing and at("")
    // raises "Element not found".
    if (key.empty()) return nullptr;
    return byKey_.find(key);
}

KeyedItemsBase::InsertAt KeyedItemsBase::prepareInsert(int index, const std::string& key) {
    if (index < 0 || index > count() + 1) outOfRange();
    InsertAt at;
    if (!key.empty()) {
        // Any growth of the table happens here, so the slot found still fits when insert() enters
        // the item.
        at.place = byKey_.locate(key);
        if (at.place.present) throw Error::standard(err::kKeyNotUnique);
    }
    // With 3 items, index 0 and index 4 both give position 3, the end; index 1 gives position 0.
    at.position = index == 0 ? items_.size() : static_cast<size_t>(index - 1);
    return at;
}

KeyedItem& KeyedItemsBase::insert(const InsertAt& at, std::unique_ptr<KeyedItem> item,
                                  std::string key) {
    const size_t slot = at.position;
    KeyedItem* p = item.get();
    p->owner_ = this;
    p->key_ = std::move(key);
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(slot), std::move(item));
    if (!p->key_.empty()) byKey_.enter(at.place, p);
    // Positions are put right before emit(), since listeners read items by index.
    for (size_t i = slot; i < items_.size(); ++i) items_[i]->index_ = static_cast<int>(i + 1);
    ++generation_;
    emit({ItemChange::Kind::Inserted, p->index_, 1});
    return *p;
}

void KeyedItemsBase::remove(int index) {
    KeyedItem& it = at(index);
    // Sent while the item is still in place and readable; the generation rises only once it is
    // gone.
    emit({ItemChange::Kind::Removing, index, 1});
    size_t slot = static_cast<size_t>(index - 1);
    // The table compares keys through its item pointers, so the entry has to go while the item
    // lives.
    if (!it.key_.empty()) byKey_.erase(it.key_);
    std::unique_ptr<KeyedItem> gone = std::move(items_[slot]);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(slot));
    for (size_t i = slot; i < items_.size(); ++i) items_[i]->index_ = static_cast<int>(i + 1);
    gone->owner_ = nullptr;
    gone.reset();
    ++generation_;
    emit({ItemChange::Kind::Removed, index, 1});
}

// The key is resolved to a plain number first, so it may be a view of the item's own key.
void KeyedItemsBase::remove(std::string_view key) { remove(at(key).index_); }

void KeyedItemsBase::reserve(size_t count) {
    items_.reserve(count);
    byKey_.reserve(count);
}

void KeyedItemsBase::clear() {
    byKey_.clear();
    items_.clear();
    // A list that once held many items keeps no room for them.
    items_.shrink_to_fit();
    ++generation_;
    emit({ItemChange::Kind::Reset, 0, 0});
}

int KeyedItemsBase::subscribe(Observer o) {
    int id = nextObserver_++;
    observers_.emplace_back(id, std::move(o));
    return id;
}

void KeyedItemsBase::unsubscribe(int id) {
    std::erase_if(observers_, [id](const auto& p) { return p.first == id; });
}

void KeyedItemsBase::emit(const ItemChange& c) {
    for (size_t i = 0; i < observers_.size(); ++i) observers_[i].second(c);
    if (hook_) hook_(c);
}

void KeyedItemsBase::itemChanged(const KeyedItem& item) {
    // Raised before emit(), so a listener that reads generation() sees the new count.
    ++generation_;
    emit({ItemChange::Kind::Changed, item.index_, 1});
}

}  // namespace qel
