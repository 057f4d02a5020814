// The key table of the keyed collections against a std::unordered_map under a long run of adds
// and removals, so that every shift-back on removal (within and across the table's end) meets a
// later lookup; and clearing a large table.
#include "toolkit/key_index.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace qel {
namespace {

struct Keyed {
    std::string k;
    const std::string& key() const { return k; }
};

TEST(KeyIndexTest, AgreesWithAHashMapThroughAddsAndRemovals) {
    std::mt19937 rng(20);
    std::vector<std::unique_ptr<Keyed>> pool;
    for (int i = 0; i < 3000; ++i)
        pool.push_back(std::make_unique<Keyed>(Keyed{"k" + std::to_string(i)}));
    KeyIndex<Keyed> index;
    std::unordered_map<std::string, Keyed*> expected;
    for (int step = 0; step < 60000; ++step) {
        Keyed* item = pool[rng() % pool.size()].get();
        if (rng() % 3 != 0) {
            const bool fresh = expected.emplace(item->k, item).second;
            ASSERT_EQ(index.insert(item), fresh) << item->k;
        } else {
            expected.erase(item->k);
            index.erase(item->k);
        }
        ASSERT_EQ(index.size(), expected.size());
        if (step % 97 == 0)
            for (const auto& p : pool) {
                auto it = expected.find(p->k);
                ASSERT_EQ(index.find(p->k), it == expected.end() ? nullptr : it->second) << p->k;
            }
    }
}

TEST(KeyIndexTest, LocateFindsThePresentItemOrAPlaceForANewOne) {
    Keyed a{"a"}, b{"b"};
    KeyIndex<Keyed> index;
    auto place = index.locate("a");
    ASSERT_EQ(place.present, nullptr);
    index.enter(place, &a);
    EXPECT_EQ(index.locate("a").present, &a);
    EXPECT_FALSE(index.insert(&a));
    EXPECT_TRUE(index.insert(&b));
    EXPECT_EQ(index.find("b"), &b);
    EXPECT_EQ(index.find("c"), nullptr);
    index.erase("c");  // absent: nothing happens
    EXPECT_EQ(index.size(), 2u);
}

TEST(KeyIndexTest, ClearedTableTakesNewKeys) {
    std::vector<Keyed> many(100000);
    KeyIndex<Keyed> index;
    for (size_t i = 0; i < many.size(); ++i) {
        many[i].k = "k" + std::to_string(i);
        ASSERT_TRUE(index.insert(&many[i]));
    }
    index.clear();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.find("k5"), nullptr);
    EXPECT_TRUE(index.insert(&many[5]));
    EXPECT_EQ(index.find("k5"), &many[5]);
}

}  // namespace
}  // namespace qel
