#pragma once
// The keyed, ordered item collections of the list-like controls: combo items, list items and
// column headers, tabs.
//
// Items are counted from 1 and kept in position order (the order of adding, or the 1-based
// index given when inserting). A key is unique within one collection; the empty key means "no
// key" and may repeat. A key lookup is one probe of an open-addressing table
// (toolkit/key_index.h), and adding is one probe for both the check and the entry, so adding n
// items and looking each up costs O(n); clearing costs the items it held, not the largest size
// the collection ever had. Items are heap objects owned by the collection: a reference stays valid
// until that item is removed or the collection is cleared. Keys never change after adding.
//
// Errors: adding a present key raises 35602 "Key is not unique in collection"; reading or
// removing an absent key raises 35601 "Element not found"; an index outside 1..count (or
// 0..count+1 when inserting) raises 9 "Subscript out of range". A refused call changes nothing.
//
// Change notification, for renderers (a Qt item model maps it one to one):
//  - subscribe() delivers an ItemChange for every change, with 1-based positions:
//      Inserted{first, count}  after items were placed at first..first+count-1;
//      Removing{first, 1}      before the item at `first` goes (it is still readable);
//      Removed{first, 1}       after it went (later items moved up by one);
//      Changed{first, 1}       after a shown value of that item changed (text, tag, check...);
//      Reset{}                 after clear(): re-read everything.
//    A model calls beginInsertRows/endInsertRows around Inserted, beginRemoveRows on Removing
//    and endRemoveRows on Removed, dataChanged on Changed, begin/endResetModel on Reset.
//  - generation() counts the changes (Removing excluded), for a renderer that only polls.
//  - The owning control additionally hears every change through its owner hook (it keeps its
//    selection valid and notifies its ordinary observers with Prop::Items).
#include <charconv>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/key_index.h"

namespace qel {

namespace err {
// "Index out of bounds": an image index outside the image list.
inline constexpr int32_t kIndexOutOfBounds = 35600;
// "ImageList must be initialized before it can be used".
inline constexpr int32_t kNoImageList = 35613;
}  // namespace err

// The key of a record id: a letter followed by the id, since a key must not read as a number.
// Written in place, so that a key looked up or hinted needs no string at all.
class IdKey {
  public:
    IdKey(char letter, int32_t id) {
        text_[0] = letter;
        size_ = static_cast<size_t>(std::to_chars(text_ + 1, text_ + sizeof text_, id).ptr - text_);
    }
    std::string_view view() const { return {text_, size_}; }

  private:
    char text_[16];  // the letter and at most 11 characters of a 32-bit number
    size_t size_;
};

// The key of an item that stands for a record id: "k" followed by the id.
inline std::string itemKey(int32_t id) { return std::string(IdKey('k', id).view()); }

struct ItemChange {
    enum class Kind { Inserted, Removing, Removed, Changed, Reset };
    Kind kind = Kind::Reset;
    int first = 0;  // 1-based position; 0 for Reset
    int count = 0;
};

class KeyedItemsBase;

// The common part of every item: its key and its position.
class KeyedItem {
  public:
    KeyedItem(const KeyedItem&) = delete;
    KeyedItem& operator=(const KeyedItem&) = delete;
    virtual ~KeyedItem() = default;

    const std::string& key() const { return key_; }
    // The 1-based position in the collection.
    int index() const { return index_; }

  protected:
    KeyedItem() = default;
    // Tells the collection (and so the renderer) that a shown value of this item changed.
    void changed();
    KeyedItemsBase* collection() const { return owner_; }

  private:
    friend class KeyedItemsBase;
    KeyedItemsBase* owner_ = nullptr;
    std::string key_;
    int index_ = 0;
};

class KeyedItemsBase {
  public:
    using Observer = std::function<void(const ItemChange&)>;
    using OwnerHook = std::function<void(const ItemChange&)>;

    explicit KeyedItemsBase(OwnerHook hook = {});
    KeyedItemsBase(const KeyedItemsBase&) = delete;
    KeyedItemsBase& operator=(const KeyedItemsBase&) = delete;
    ~KeyedItemsBase();

    int count() const { return static_cast<int>(items_.size()); }
    bool empty() const { return items_.empty(); }
    bool exists(std::string_view key) const { return lookup(key) != nullptr; }

    // Removes one item (35601 for an absent key, 9 for an index out of range).
    void remove(int index);
    void remove(std::string_view key);
    void remove(const char* key) { remove(std::string_view(key)); }
    void clear();
    // Room for `count` items without growing (a loader that knows its row count).
    void reserve(size_t count);
    // A loader that knows its next keys hints them a few rows ahead (after reserve), so that
    // adding each one does not wait on the key table's memory; it changes nothing.
    void prefetch(std::string_view key) const { byKey_.prefetch(key); }

    uint64_t generation() const { return generation_; }
    int subscribe(Observer o);
    void unsubscribe(int id);

  protected:
    KeyedItem& at(int index) const;
    KeyedItem& at(std::string_view key) const;
    KeyedItem* lookup(std::string_view key) const;
    // Where an item goes: its 0-based position and its key's place in the key table.
    struct InsertAt {
        size_t position = 0;
        KeyIndex<KeyedItem>::Place place;
    };
    // Checks the insert position (0 = at the end) and the key; nothing may change the
    // collection between this and insert().
    InsertAt prepareInsert(int index, const std::string& key);
    KeyedItem& insert(const InsertAt& at, std::unique_ptr<KeyedItem> item, std::string key);
    const std::vector<std::unique_ptr<KeyedItem>>& slots() const { return items_; }

  private:
    friend class KeyedItem;
    void emit(const ItemChange& c);
    void itemChanged(const KeyedItem& item);

    std::vector<std::unique_ptr<KeyedItem>> items_;
    KeyIndex<KeyedItem> byKey_;
    OwnerHook hook_;
    std::vector<std::pair<int, Observer>> observers_;
    int nextObserver_ = 1;
    uint64_t generation_ = 0;
};

// A collection of items of one class T (derived from KeyedItem). T names its control as
// `using Owner = ...;`, declares `friend class KeyedItems<T>;` and a private constructor taking
// the owner and then the arguments of add().
template <class T>
class KeyedItems : public KeyedItemsBase {
  public:
    using Owner = typename T::Owner;
    KeyedItems(Owner* owner, OwnerHook hook) : KeyedItemsBase(std::move(hook)), owner_(owner) {}
    using KeyedItemsBase::remove;

    // Adds an item at the 1-based `index` (0 = at the end) under `key` ("" = no key); the
    // remaining arguments go to T's constructor.
    template <class... A>
    T& add(int index, std::string key, A&&... args) {
        const InsertAt at = prepareInsert(index, key);
        std::unique_ptr<KeyedItem> p(new T(owner_, std::forward<A>(args)...));
        return static_cast<T&>(insert(at, std::move(p), std::move(key)));
    }

    T& item(int index) const { return static_cast<T&>(at(index)); }
    T& item(std::string_view key) const { return static_cast<T&>(at(key)); }
    T& item(const char* key) const { return item(std::string_view(key)); }
    T& item(const std::string& key) const { return item(std::string_view(key)); }
    // nullptr when no item has the key.
    T* find(std::string_view key) const { return static_cast<T*>(lookup(key)); }

    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = T*;
        using reference = T&;
        using Base = std::vector<std::unique_ptr<KeyedItem>>::const_iterator;
        iterator() = default;
        explicit iterator(Base it) : it_(it) {}
        T& operator*() const { return static_cast<T&>(**it_); }
        T* operator->() const { return static_cast<T*>(it_->get()); }
        iterator& operator++() {
            ++it_;
            return *this;
        }
        iterator operator++(int) {
            iterator t = *this;
            ++it_;
            return t;
        }
        friend bool operator==(const iterator&, const iterator&) = default;

      private:
        Base it_{};
    };
    iterator begin() const { return iterator(slots().begin()); }
    iterator end() const { return iterator(slots().end()); }

  private:
    Owner* owner_;
};

}  // namespace qel
