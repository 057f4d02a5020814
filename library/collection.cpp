#include "library/collection.h"

#include "toolkit/error.h"

namespace qel {

void Collection::Add(Variant value) {
    if (keys_.empty()) {
        values_.push_back(std::move(value));
        return;
    }
    Add(std::move(value), std::string());
}

void Collection::Add(Variant value, const std::string& key) {
    if (key.empty() && keys_.empty()) {
        values_.push_back(std::move(value));
        return;
    }
    if (!key.empty() && byKey_.count(key)) throw Error::standard(err::kKeyExists);
    // The first keyed value gives every earlier one its empty key.
    keys_.resize(values_.size());
    // Room for one more in both, growing as push_back would.
    const size_t room = values_.size() < 8 ? 16 : values_.size() * 2;
    if (values_.size() == values_.capacity()) values_.reserve(room);
    if (keys_.size() == keys_.capacity()) keys_.reserve(room);
    std::string k = key;
    if (!k.empty()) byKey_.emplace(k, values_.size());
    // Neither can fail now that the room is there.
    values_.push_back(std::move(value));
    keys_.push_back(std::move(k));
}

void Collection::outOfRange() { throw Error::standard(err::kSubscript); }

void Collection::checkIndex(int32_t index) const {
    if (index < 1 || index > Count()) outOfRange();
}

void Collection::removeAt(size_t pos) {
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(pos));
    if (keys_.empty()) return;
    if (!keys_[pos].empty()) byKey_.erase(keys_[pos]);
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(pos));
    for (size_t i = pos; i < keys_.size(); ++i)
        if (!keys_[i].empty()) byKey_[keys_[i]] = i;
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

const Variant& Collection::Item(const std::string& key) const {
    auto it = byKey_.find(key);
    if (it == byKey_.end()) throw Error::standard(err::kInvalidCall);
    return values_[it->second];
}

const std::string& Collection::Key(int32_t index) const {
    static const std::string kNone;
    checkIndex(index);
    return keys_.empty() ? kNone : keys_[static_cast<size_t>(index - 1)];
}

void Collection::Clear() {
    byKey_.clear();
    values_.clear();
    keys_.clear();
}

}  // namespace qel
