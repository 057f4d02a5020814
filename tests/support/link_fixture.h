#pragma once
// The common ground of the tests of the panel's link lists and of the report picker: a store
// that records the link sets written and can put hand-built record sets in place of the
// library's, the pieces to build such record sets, and a panel fixture whose library runs on
// that store.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/collection.h"
#include "library/recordset.h"
#include "tests/support/failing_store.h"
#include "tests/support/panel_fixture.h"

namespace qel::testing {

class LinkStore : public FailingStore {
  public:
    using FailingStore::FailingStore;
    void replaceLinks(LinkKind kind, int32_t id, const std::vector<int32_t>& linked) override {
        saved.push_back(linked);
        FailingStore::replaceLinks(kind, id, linked);
    }
    void deleteLinks(LinkKind kind, int32_t id, const std::vector<int32_t>& linked) override {
        deleted.push_back(linked);
        FailingStore::deleteLinks(kind, id, linked);
    }
    RecordSetPtr categories(int32_t idRoot, int32_t maxDepth) override {
        if (categoryRows) {
            FailingStore::categories(idRoot, maxDepth);  // keeps injected failures working
            return std::make_shared<RecordSet>(*categoryRows);
        }
        return FailingStore::categories(idRoot, maxDepth);
    }
    RecordSetPtr linkCandidates(LinkKind kind, int32_t id) override {
        if (candidateRows) return std::make_shared<RecordSet>(*candidateRows);
        return FailingStore::linkCandidates(kind, id);
    }
    RecordSetPtr linkedDocuments(LinkKind kind, int32_t id) override {
        if (linkedRows) return std::make_shared<RecordSet>(*linkedRows);
        return FailingStore::linkedDocuments(kind, id);
    }

    // Every link set replaced, and the ids of every link deletion, in order.
    std::vector<std::vector<int32_t>> saved, deleted;
    // When set, given in place of the folder list, the picker's candidates, the linked documents.
    std::optional<RecordSet> categoryRows, candidateRows, linkedRows;
};

// Building a record set by hand, a column at a time.
inline RecordSet::Field field(std::string name, RecordSet::FieldType type) {
    return RecordSet::Field{std::move(name), type, {}, {}, {}, {}, {}};
}
inline void put(RecordSet::Field& f, int32_t v) {
    f.longs.push_back(v);
    f.null.push_back(0);
}
inline void put(RecordSet::Field& f, double date) {
    f.dates.push_back(date);
    f.null.push_back(0);
}
inline void put(RecordSet::Field& f, const std::string& v) {
    f.addText(v);
    f.null.push_back(0);
}
inline void put(RecordSet::Field& f, std::nullopt_t) {
    switch (f.type) {
        case RecordSet::FieldType::Long:
            f.longs.push_back(0);
            break;
        case RecordSet::FieldType::Date:
            f.dates.push_back(0);
            break;
        case RecordSet::FieldType::String:
            f.addText("");
            break;
    }
    f.null.push_back(1);
}
template <class V>
void put(RecordSet::Field& f, const std::optional<V>& v) {
    if (v)
        put(f, *v);
    else
        put(f, std::nullopt);
}

inline Collection idsOf(std::initializer_list<int32_t> ids) {
    Collection c;
    for (int32_t id : ids) c.Add(id);
    return c;
}

// The panel over a library on a LinkStore.
class LinkTest : public PanelTest {
  protected:
    LinkTest() : links(std::make_shared<LinkStore>(store)) {
        rt.setApplication(std::make_shared<Application>(links, launcher));
    }
    // Checks the report out as `user`; the current user is left as `user`.
    void checkOut(int32_t id, int32_t user) {
        app().setIdCurrentUser(user);
        ASSERT_TRUE(app().CheckOut(id));
    }

    std::shared_ptr<LinkStore> links;
};

}  // namespace qel::testing
