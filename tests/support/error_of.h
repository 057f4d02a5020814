#pragma once
// The number of a raised Error, for tests of every layer.
#include <cstdint>
#include <functional>

#include "toolkit/error.h"

namespace qel::testing {

// The number of the Error that `body` raises, or 0 when it raises none.
inline int32_t errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const Error& e) {
        return e.Number();
    }
    return 0;
}

}  // namespace qel::testing
