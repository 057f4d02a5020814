#pragma once
// The keyed collection the library hands out and takes in: values counted from 1, each optionally
// stored under a unique string key. Keys are compared exactly (case matters); every key lookup is
// a hash lookup.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "toolkit/variant.h"

namespace qel {

class Collection {
  public:
    // Room for `count` values without growing.
    void reserve(size_t count) { values_.reserve(count); }

    // Appends a value; an empty key stores it without a key. A key already present raises 457
    // and leaves the collection unchanged.
    void Add(Variant value, const std::string& key);
    // Appends a value without a key.
    void Add(Variant value);
    // Removes by key (absent key: error 5) or by 1-based position (out of range: error 9).
    void Remove(const std::string& key);
    void Remove(int32_t index);
    // Reads by 1-based position (error 9) or by key (error 5).
    const Variant& Item(int32_t index) const {
        if (index < 1 || index > Count()) outOfRange();
        return values_[static_cast<size_t>(index - 1)];
    }
    const Variant& Item(const std::string& key) const;
    // The key of the value at a 1-based position, "" when it has none.
    const std::string& Key(int32_t index) const;
    int32_t Count() const { return static_cast<int32_t>(values_.size()); }
    bool Exists(const std::string& key) const { return byKey_.count(key) != 0; }
    void Clear();

  private:
    // The values, and their keys once any value has one (until then no key is kept at all, so
    // a list of 50,000 unkeyed values is one array of values).
    std::vector<Variant> values_;
    std::vector<std::string> keys_;
    // Key to 0-based position; a removal renumbers the positions after it.
    std::unordered_map<std::string, size_t> byKey_;

    void removeAt(size_t pos);
    void checkIndex(int32_t index) const;
    [[noreturn]] static void outOfRange();
};

}  // namespace qel
