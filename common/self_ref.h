#pragma once
// A self-creating object reference: read while empty, it first creates a blank object of its
// class through the library; setting nothing empties it again.
#include <functional>
#include <memory>
#include <type_traits>

#include "common/runtime.h"
#include "library/application.h"

namespace qel {

template <typename T>
class SelfRef {
  public:
    using Factory = std::function<std::shared_ptr<T>()>;
    explicit SelfRef(Factory f) : factory_(std::move(f)) {}
    // A reference whose blank objects come from the runtime's application object.
    explicit SelfRef(Runtime& rt) : factory_([&rt] { return blank(rt.app()); }) {}

    const std::shared_ptr<T>& get() {
        if (!p_) p_ = factory_();
        return p_;
    }
    T* operator->() { return get().get(); }
    T& operator*() { return *get(); }
    void set(std::shared_ptr<T> p) { p_ = std::move(p); }
    bool empty() const { return !p_; }

    static std::shared_ptr<T> blank(Application& app) {
        if constexpr (std::is_same_v<T, Report>)
            return app.NewReport();
        else if constexpr (std::is_same_v<T, Category>)
            return app.NewCategory();
        else if constexpr (std::is_same_v<T, DataSettings>)
            return app.NewDataSettings();
        else if constexpr (std::is_same_v<T, Query>)
            return app.NewQuery();
        else if constexpr (std::is_same_v<T, DataSource>)
            return app.NewDataSource();
        else if constexpr (std::is_same_v<T, ColumnList>)
            return app.NewColumnList();
        else
            static_assert(sizeof(T) == 0, "no blank object of this class");
    }

  private:
    Factory factory_;
    std::shared_ptr<T> p_;
};

}  // namespace qel
