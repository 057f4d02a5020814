#include "engine/row_source.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

TEST(RowBatch, KeptTextStaysValidThroughTheFillAndBlocksAreReused) {
    RowBatch batch(4);
    const std::string big(size_t{300} * 1024, 'x');  // larger than a block
    for (int fill = 0; fill < 3; ++fill) {
        batch.reset(2);
        std::vector<std::string_view> kept;
        while (!batch.full()) {
            Cell* row = batch.appendRow();
            row[0].kind = Cell::Kind::Text;
            row[0].text = batch.keep("row " + std::to_string(batch.rows()));
            row[1].kind = Cell::Kind::Binary;
            row[1].text = batch.keep(big);
        }
        ASSERT_EQ(batch.rows(), 4u);
        for (size_t r = 0; r < batch.rows(); ++r) {
            EXPECT_EQ(batch.at(r, 0).text, "row " + std::to_string(r + 1));
            EXPECT_EQ(batch.at(r, 1).text.size(), big.size());
            EXPECT_EQ(batch.at(r, 1).text.back(), 'x');
        }
    }
}

}  // namespace
}  // namespace qel
