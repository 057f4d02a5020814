#pragma once
// What the application object shares with the objects it hands out: the store, the launcher and
// the current user. Internal to the library.
#include <cstdint>
#include <memory>
#include <string>

#include "library/launcher.h"
#include "library/store.h"

namespace qel {

struct Catalogue {
    std::shared_ptr<Store> store;
    std::shared_ptr<Launcher> launcher;
    int32_t idCurrentUser = 0;

    // Runs `body` as one write transaction: all of it is stored, or on any error nothing.
    template <class F>
    auto write(F&& body) {
        store->beginWrite();
        try {
            if constexpr (std::is_void_v<decltype(body())>) {
                body();
                store->commit();
            } else {
                auto result = body();
                store->commit();
                return result;
            }
        } catch (...) {
            store->rollback();
            throw;
        }
    }
};

}  // namespace qel
