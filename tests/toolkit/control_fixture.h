#pragma once
// What the toolkit's control tests share: the number of a raised error, and the keys of a
// collection as one line.
#include <cstdint>
#include <functional>
#include <string>

#include "toolkit/error.h"

namespace qel::testing {

// The number of the Error that `f` raises, or 0 when it raises none.
inline int32_t errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.Number();
    }
    return 0;
}

// The items' keys in the collection's own order, separated by blanks.
template <class Items>
std::string joinedKeys(const Items& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : " ") + item.key();
    return out;
}

}  // namespace qel::testing
