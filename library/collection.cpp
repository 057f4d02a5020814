#include "library/collection.h"

#include "toolkit/error.h"

namespace qel {

Collection::Collection(const Collection& other) {
    entries_.reserve(other.entries_.size());
    for (const auto& e : other.entries_) Add(e->value, e->key);
}

Collection& Collection::operator=(const Collection& other) {
    if (this != &other) {
        Collection copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void Collection::Add(Variant value, const std::string& key) {
    if (!key.empty() && byKey_.count(key)) throw Error::standard(err::kKeyExists);
    auto entry = std::make_unique<Entry>(Entry{std::move(value), key});
    if (!key.empty()) byKey_.emplace(key, entry.get());
    entries_.push_back(std::move(entry));
}

size_t Collection::positionOf(const Entry* e) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].get() == e) return i;
    throw Error::standard(err::kInternal);
}

void Collection::checkIndex(int32_t index) const {
    if (index < 1 || index > Count()) throw Error::standard(err::kSubscript);
}

void Collection::Remove(const std::string& key) {
    auto it = byKey_.find(key);
    if (it == byKey_.end()) throw Error::standard(err::kInvalidCall);
    size_t pos = positionOf(it->second);
    byKey_.erase(it);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
}

void Collection::Remove(int32_t index) {
    checkIndex(index);
    auto pos = entries_.begin() + (index - 1);
    if (!(*pos)->key.empty()) byKey_.erase((*pos)->key);
    entries_.erase(pos);
}

const Variant& Collection::Item(int32_t index) const {
    checkIndex(index);
    return entries_[static_cast<size_t>(index - 1)]->value;
}

const Variant& Collection::Item(const std::string& key) const {
    auto it = byKey_.find(key);
    if (it == byKey_.end()) throw Error::standard(err::kInvalidCall);
    return it->second->value;
}

const std::string& Collection::Key(int32_t index) const {
    checkIndex(index);
    return entries_[static_cast<size_t>(index - 1)]->key;
}

void Collection::Clear() {
    byKey_.clear();
    entries_.clear();
}

}  // namespace qel
