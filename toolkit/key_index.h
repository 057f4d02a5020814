#pragma once
// The key lookup of the keyed collections: an open-addressing hash table (linear probing,
// power-of-two size, at most half full) of slots that hold a key's hash next to the pointer to
// the item that owns the key, so a probe compares hashes in one flat array and reads an item's
// key only on a hash match. Removal shifts the following slots back (no tombstones), so the
// table never degrades. clear() lets go of the table rather than wiping it, so a collection that
// once held 500,000 items and now holds 100 clears in time of the 100.
//
// T is any class with `const std::string& key() const`; the table never owns the items.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qel {

template <class T>
class KeyIndex {
  public:
    static uint64_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

    size_t size() const { return size_; }

    T* find(std::string_view key) const { return find(key, hashOf(key)); }
    T* find(std::string_view key, uint64_t hash) const {
        if (size_ == 0) return nullptr;
        for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (!s.item) return nullptr;
            if (s.hash == hash && s.item->key() == key) return s.item;
        }
    }

    // Where `key` goes, or the item that holds it already: one probe for both the check and
    // the insert. The place stays good until the table changes.
    struct Place {
        T* present = nullptr;
        size_t slot = 0;
        uint64_t hash = 0;
    };
    Place locate(std::string_view key) {
        grow(size_ + 1);
        Place p;
        p.hash = hashOf(key);
        for (size_t i = p.hash & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (!s.item) {
                p.slot = i;
                return p;
            }
            if (s.hash == p.hash && s.item->key() == key) {
                p.present = s.item;
                return p;
            }
        }
    }
    // Enters an item whose key locate() found absent.
    void enter(const Place& p, T* item) {
        slots_[p.slot] = Slot{p.hash, item};
        ++size_;
    }
    // Enters the item unless its key is present; false when it is.
    bool insert(T* item) {
        Place p = locate(item->key());
        if (p.present) return false;
        enter(p, item);
        return true;
    }

    void erase(std::string_view key) {
        if (size_ == 0) return;
        const uint64_t hash = hashOf(key);
        size_t i = hash & mask_;
        for (;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (!s.item) return;
            if (s.hash == hash && s.item->key() == key) break;
        }
        // Shift back every following slot that may sit in the freed one.
        size_t hole = i;
        for (size_t j = (i + 1) & mask_; slots_[j].item; j = (j + 1) & mask_) {
            const size_t home = slots_[j].hash & mask_;
            // j's slot may move to the hole when the hole lies between its home and j (cyclic).
            if (((j - home) & mask_) >= ((j - hole) & mask_)) {
                slots_[hole] = slots_[j];
                hole = j;
            }
        }
        slots_[hole] = Slot{};
        --size_;
    }

    void clear() {
        slots_.reset();
        mask_ = 0;
        capacity_ = 0;
        size_ = 0;
    }

    // Room for `count` keys without growing.
    void reserve(size_t count) { grow(count); }

    // Starts bringing the key's first slot into the cache, so that a lookup or an insert of it
    // a little later does not wait on memory: a loader of many keys into a large table hints
    // the keys a few rows ahead. Only a hint; it changes nothing.
    void prefetch(std::string_view key) const {
        if (size_ == 0 && capacity_ == 0) return;
        __builtin_prefetch(&slots_[hashOf(key) & mask_]);
    }

  private:
    struct Slot {
        uint64_t hash = 0;
        T* item = nullptr;
    };

    void grow(size_t count) {
        if (count * 2 <= capacity_) return;
        size_t cap = capacity_ ? capacity_ : 16;
        while (cap < count * 2) cap *= 2;
        std::unique_ptr<Slot[]> old = std::move(slots_);
        const size_t oldCap = capacity_;
        slots_ = std::make_unique<Slot[]>(cap);
        capacity_ = cap;
        mask_ = cap - 1;
        for (size_t k = 0; k < oldCap; ++k) {
            if (!old[k].item) continue;
            size_t i = old[k].hash & mask_;
            while (slots_[i].item) i = (i + 1) & mask_;
            slots_[i] = old[k];
        }
    }

    std::unique_ptr<Slot[]> slots_;
    size_t capacity_ = 0;
    size_t mask_ = 0;
    size_t size_ = 0;
};

}  // namespace qel
