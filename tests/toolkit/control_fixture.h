#pragma once
// What the toolkit's control tests share: the number of a raised error, and the keys of a
// collection as one line.
#include <string>

#include "tests/support/error_of.h"

namespace qel::testing {

// The items' keys in the collection's own order, separated by blanks.
template <class Items>
std::string joinedKeys(const Items& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : " ") + item.key();
    return out;
}

}  // namespace qel::testing
