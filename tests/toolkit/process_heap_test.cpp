#include "toolkit/process_heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qel {
namespace {

#if defined(__GLIBC__)
// A block of a long list's size, written through so that no page of it is left untouched.
void* volatile gBlock = nullptr;

TEST(ProcessHeap, AFreedListBlockComesFromTheHeapAndStaysThereForTheNextList) {
    if (!configureProcessHeap()) GTEST_SKIP() << "the heap in use offers no such setting";
    constexpr size_t kSize = 6 << 20;
    const struct mallinfo2 before = mallinfo2();
    gBlock = std::malloc(kSize);
    ASSERT_NE(gBlock, nullptr);
    std::memset(gBlock, 1, kSize);
    const struct mallinfo2 held = mallinfo2();
    EXPECT_EQ(held.hblkhd, before.hblkhd) << "the block was mapped on its own";
    EXPECT_GE(held.arena, kSize);
    std::free(gBlock);
    const struct mallinfo2 after = mallinfo2();
    EXPECT_EQ(after.arena, held.arena) << "the freed block was given back to the kernel";
    EXPECT_GE(after.fordblks, kSize);

    // A second list of the same size takes the same pages.
    gBlock = std::malloc(kSize);
    std::memset(gBlock, 2, kSize);
    EXPECT_EQ(mallinfo2().arena, held.arena);
    std::free(gBlock);
}
#endif

}  // namespace
}  // namespace qel
