#include <gtest/gtest.h>

#include "library/collection.h"
#include "library/packed.h"
#include "library/recordset.h"
#include "tests/library/fixture.h"

namespace qel {
namespace {

using testing::errorOf;

TEST(Collection, KeepsOrderAndFindsByKeyAfterRemovals) {
    Collection c;
    c.Add(Variant(10), "k10");
    c.Add(Variant("no key"));
    c.Add(Variant(30), "k30");
    c.Add(Variant(40), "k40");
    c.Remove("k10");
    c.Remove(2);  // "k30", now second
    ASSERT_EQ(c.Count(), 2);
    EXPECT_EQ(c.Item(1), Variant("no key"));
    EXPECT_EQ(c.Item(2), Variant(40));
    EXPECT_EQ(c.Item("k40"), Variant(40));
    EXPECT_EQ(c.Key(2), "k40");
    EXPECT_FALSE(c.Exists("k30"));
    c.Add(Variant(30), "k30");  // a removed key may come back
    EXPECT_EQ(c.Item(3), Variant(30));
}

TEST(Collection, RefusesDuplicateAndAbsentKeysAndBadPositions) {
    Collection c;
    c.Add(Variant(1), "k1");
    EXPECT_EQ(errorOf([&] { c.Add(Variant(2), "k1"); }), err::kKeyExists);
    EXPECT_EQ(c.Count(), 1);
    EXPECT_EQ(errorOf([&] { c.Item("k2"); }), err::kInvalidCall);
    EXPECT_EQ(errorOf([&] { c.Remove("k2"); }), err::kInvalidCall);
    EXPECT_EQ(errorOf([&] { c.Item(0); }), err::kSubscript);
    EXPECT_EQ(errorOf([&] { c.Item(2); }), err::kSubscript);
    EXPECT_EQ(errorOf([&] { c.Remove(2); }), err::kSubscript);
    EXPECT_FALSE(c.Exists("K1"));  // keys are exact
}

TEST(Collection, CopyIsIndependent) {
    Collection a;
    a.Add(Variant(1), "k1");
    Collection b = a;
    b.Remove("k1");
    b.Add(Variant(2), "k1");
    EXPECT_EQ(a.Item("k1"), Variant(1));
    EXPECT_EQ(b.Item("k1"), Variant(2));
}

TEST(Packed, SplitAndPack) {
    struct Case {
        std::string text;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"", {""}},
        {"12#$#Sales", {"12", "Sales"}},
        {"12#$#X#$#", {"12", "X", ""}},
        {"#$##$#", {"", "", ""}},
        {"a#$b#$#c", {"a#$b", "c"}},
        {"1#$#2#$#3#$#4", {"1", "2", "3", "4"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Split(c.text), c.parts) << c.text;
        EXPECT_EQ(Pack(c.parts), c.text) << c.text;
    }
}

TEST(Packed, IdNameRowsKeepOrderAndRefuseAnIdThatIsNoNumber) {
    Collection rows;
    for (const char* row : {"12#$#Sales", "3", "7#$#", "40#$#A#$#B"}) rows.Add(Variant(row));
    const std::vector<IdNameRow> got = IdNameRows(rows);
    ASSERT_EQ(got.size(), 4u);
    const std::pair<int32_t, std::string> want[] = {{12, "Sales"}, {3, ""}, {7, ""}, {40, "A"}};
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].first) << i;
        EXPECT_EQ(got[i].name, want[i].second) << i;
    }
    EXPECT_EQ(errorOf([] { SplitIdName(Variant("x#$#Name")); }), err::kTypeMismatch);
    EXPECT_EQ(errorOf([] { SplitIdName(Variant(int32_t{5})); }), err::kTypeMismatch);
}

TEST(RecordSet, WalksRowsReadsNullsAndRefusesBadReads) {
    using T = RecordSet::FieldType;
    RecordSet::Field id{"IdReport", T::Long, {1, 2}, {}, {}, {}, {0, 0}};
    RecordSet::Field name{"Name", T::String, {}, {}, {}, {}, {0, 1, 0}};
    for (const char* text : {"ab", "", "Quarterly report"}) name.addText(text);
    id.longs.push_back(3);
    id.null.push_back(0);
    RecordSet::Field when{"Modified", T::Date, {}, {45000.5, 0, 1}, {}, {}, {0, 1, 0}};
    RecordSet rs({id, name, when});
    ASSERT_FALSE(rs.Eof());
    EXPECT_EQ(rs.Fields("IdReport"), Variant(1));
    EXPECT_EQ(rs.Fields("Name"), Variant("ab"));
    EXPECT_EQ(rs.textAt(1), "ab");
    EXPECT_EQ(rs.longAt(0), 1);
    EXPECT_EQ(rs.dateAt(2), 45000.5);
    EXPECT_FALSE(rs.isNull(1));
    EXPECT_EQ(rs.Fields("Modified"), Variant::date(45000.5));
    EXPECT_EQ(errorOf([&] { rs.Fields("Nope"); }), err::kItemNotFound);
    // A typed read of a field of another type, or of no field.
    EXPECT_EQ(errorOf([&] { rs.textAt(0); }), err::kTypeMismatch);
    EXPECT_EQ(errorOf([&] { rs.longAt(1); }), err::kTypeMismatch);
    EXPECT_EQ(errorOf([&] { rs.isNull(3); }), err::kItemNotFound);
    rs.MoveNext();
    EXPECT_TRUE(rs.Fields(rs.FieldIndex("Name")).isNull());
    EXPECT_TRUE(rs.isNull(1));
    EXPECT_EQ(rs.textAt(1), "");
    EXPECT_TRUE(rs.Fields("Modified").isNull());
    rs.MoveNext();
    // The texts after an empty one still read whole.
    EXPECT_EQ(rs.textAt(1), "Quarterly report");
    EXPECT_EQ(rs.Fields("Name"), Variant("Quarterly report"));
    rs.MoveNext();
    EXPECT_TRUE(rs.Eof());
    EXPECT_EQ(errorOf([&] { rs.Fields("IdReport"); }), err::kNoCurrentRecord);
    EXPECT_EQ(errorOf([&] { rs.textAt(1); }), err::kNoCurrentRecord);
    EXPECT_EQ(errorOf([&] { rs.MoveNext(); }), err::kNoCurrentRecord);

    RecordSet::Field ragged{"X", T::Long, {1}, {}, {}, {}, {0, 0}};
    EXPECT_NE(errorOf([&] { RecordSet bad({ragged}); }), 0);
}

TEST(RecordSet, PeeksALongFieldAheadWithoutMovingAndStopsAtNullsAndTheEnd) {
    using T = RecordSet::FieldType;
    RecordSet::Field id{"IdReport", T::Long, {10, 0, 30}, {}, {}, {}, {0, 1, 0}};
    RecordSet::Field name{"Name", T::String, {}, {}, {}, {}, {0, 0, 0}};
    for (const char* text : {"a", "b", "c"}) name.addText(text);
    RecordSet rs({id, name});
    struct Case {
        size_t ahead;
        bool found;
        int32_t value;
    };
    const Case cases[] = {{0, true, 10}, {1, false, -1}, {2, true, 30}, {3, false, -1}};
    for (const Case& c : cases) {
        int32_t value = -1;
        EXPECT_EQ(rs.peekLong(0, c.ahead, value), c.found) << c.ahead;
        EXPECT_EQ(value, c.value) << c.ahead;
    }
    EXPECT_EQ(rs.longAt(0), 10);  // the cursor stayed
    rs.MoveNext();
    rs.MoveNext();
    int32_t value = 0;
    EXPECT_FALSE(rs.peekLong(0, 1, value));
    EXPECT_EQ(errorOf([&] { rs.peekLong(1, 0, value); }), err::kTypeMismatch);
    EXPECT_EQ(errorOf([&] { rs.peekLong(2, 0, value); }), err::kItemNotFound);
    rs.Close();
    EXPECT_FALSE(rs.peekLong(0, 0, value));
}

}  // namespace
}  // namespace qel
