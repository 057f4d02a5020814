#include "engine/row_source.h"

#include <cstring>

namespace qel {

void RowBatch::reset(size_t columns) {
    columns_ = columns;
    rows_ = 0;
    if (cells_.size() < capacity_ * columns) cells_.resize(capacity_ * columns);
    block_ = 0;
    used_ = 0;
}

std::string_view RowBatch::keep(std::string_view bytes) {
    if (bytes.empty()) return {};
    while (block_ < blocks_.size() && used_ + bytes.size() > blocks_[block_].size) {
        ++block_;
        used_ = 0;
    }
    if (block_ == blocks_.size()) {
        size_t size = bytes.size() > kBlockSize ? bytes.size() : kBlockSize;
        blocks_.push_back({std::make_unique<char[]>(size), size});
        used_ = 0;
    }
    char* at = blocks_[block_].data.get() + used_;
    std::memcpy(at, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {at, bytes.size()};
}

}  // namespace qel
