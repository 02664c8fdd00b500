// The system's physical memory figures.
#include <gtest/gtest.h>

#include "platform/memory.h"

namespace zt {
namespace {

TEST(WinMemory, PhysicalMemoryIsReported) {
    auto info = mem::performance_info();
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_GT(info->physical_total, 0u);
    EXPECT_LE(info->physical_available, info->physical_total);
    EXPECT_GT(info->page_size, 0u);
    EXPECT_GT(info->commit_limit, 0u);
    EXPECT_LE(info->commit_total, info->commit_limit);
}

}  // namespace
}  // namespace zt
