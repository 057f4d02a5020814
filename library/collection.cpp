#include "library/collection.h"

#include "toolkit/error.h"

namespace qel {

void Collection::Add(Variant value, const std::string& key) {
    if (!key.empty()) {
        if (!byKey_.emplace(key, entries_.size()).second) throw Error::standard(err::kKeyExists);
    }
    entries_.push_back(Entry{std::move(value), key});
}

void Collection::checkIndex(int32_t index) const {
    if (index < 1 || index > Count()) throw Error::standard(err::kSubscript);
}

void Collection::removeAt(size_t pos) {
    if (!entries_[pos].key.empty()) byKey_.erase(entries_[pos].key);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
    for (size_t i = pos; i < entries_.size(); ++i)
        if (!entries_[i].key.empty()) byKey_[entries_[i].key] = i;
}

void Collection::Remove(const std::string& key) {
    auto it = byKey_.find(key);
    if (it == byKey_.end()) throw Error::standard(err::kInvalidCall);
    removeAt(it->second);
}

void Collection::Remove(int32_t index) {
    checkIndex(index);
    removeAt(static_cast<size_t>(index - 1));
}

const Variant& Collection::Item(int32_t index) const {
    checkIndex(index);
    return entries_[static_cast<size_t>(index - 1)].value;
}

const Variant& Collection::Item(const std::string& key) const {
    auto it = byKey_.find(key);
    if (it == byKey_.end()) throw Error::standard(err::kInvalidCall);
    return entries_[it->second].value;
}

const std::string& Collection::Key(int32_t index) const {
    checkIndex(index);
    return entries_[static_cast<size_t>(index - 1)].key;
}

void Collection::Clear() {
    byKey_.clear();
    entries_.clear();
}

}  // namespace qel
