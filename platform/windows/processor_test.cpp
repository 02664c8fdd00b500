#include "platform/processor.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace zt::cpu {
namespace {

// The record offsets the parsers use, against the toolchain's own structures.
TEST(WinProcessorLayout, RecordOffsetsMatchTheSystemStructures) {
    using R = SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX;
    EXPECT_EQ(offsetof(R, Relationship), slpi::relationship);
    EXPECT_EQ(offsetof(R, Size), slpi::size);
    EXPECT_EQ(offsetof(R, Processor) + offsetof(PROCESSOR_RELATIONSHIP, Flags), slpi::flags);
    // The toolchain's headers predate EfficiencyClass: it is the first byte after Flags.
    EXPECT_EQ(offsetof(R, Processor) + offsetof(PROCESSOR_RELATIONSHIP, Reserved), slpi::efficiency_class);
    EXPECT_EQ(offsetof(R, Processor) + offsetof(PROCESSOR_RELATIONSHIP, GroupCount), slpi::processor_group_count);
    EXPECT_EQ(offsetof(R, Processor) + offsetof(PROCESSOR_RELATIONSHIP, GroupMask), slpi::processor_group_masks);
    EXPECT_EQ(offsetof(R, Cache) + offsetof(CACHE_RELATIONSHIP, Level), slpi::cache_level);
    EXPECT_EQ(offsetof(R, Cache) + offsetof(CACHE_RELATIONSHIP, LineSize), slpi::cache_line_size);
    EXPECT_EQ(offsetof(R, Cache) + offsetof(CACHE_RELATIONSHIP, CacheSize), slpi::cache_size);
    EXPECT_EQ(offsetof(R, Cache) + offsetof(CACHE_RELATIONSHIP, Type), slpi::cache_type);
    EXPECT_EQ(offsetof(R, Cache) + offsetof(CACHE_RELATIONSHIP, GroupMask), slpi::cache_group_masks);
    // ... and GroupCount, the last two bytes before the first mask.
    EXPECT_EQ(offsetof(R, Cache) + offsetof(CACHE_RELATIONSHIP, GroupMask) - 2, slpi::cache_group_count);
    EXPECT_EQ(offsetof(R, NumaNode) + offsetof(NUMA_NODE_RELATIONSHIP, NodeNumber), slpi::numa_node_number);
    EXPECT_EQ(offsetof(R, NumaNode) + offsetof(NUMA_NODE_RELATIONSHIP, GroupMask), slpi::numa_group_masks);
    EXPECT_EQ(offsetof(R, Group) + offsetof(GROUP_RELATIONSHIP, MaximumGroupCount), slpi::group_maximum_count);
    EXPECT_EQ(offsetof(R, Group) + offsetof(GROUP_RELATIONSHIP, ActiveGroupCount), slpi::group_active_count);
    EXPECT_EQ(offsetof(R, Group) + offsetof(GROUP_RELATIONSHIP, GroupInfo), slpi::group_info);
    EXPECT_EQ(sizeof(PROCESSOR_GROUP_INFO), slpi::group_info_size);
    EXPECT_EQ(offsetof(PROCESSOR_GROUP_INFO, ActiveProcessorMask), slpi::group_info_active_mask);
    EXPECT_EQ(sizeof(GROUP_AFFINITY), slpi::affinity_size);
    EXPECT_EQ(offsetof(GROUP_AFFINITY, Group), slpi::affinity_group);
    EXPECT_EQ(static_cast<uint32_t>(RelationProcessorCore), slpi::relation_core);
    EXPECT_EQ(static_cast<uint32_t>(RelationCache), slpi::relation_cache);
    EXPECT_EQ(static_cast<uint32_t>(RelationProcessorPackage), slpi::relation_package);
}

TEST(WinProcessor, SizeQueryThenRecords) {
    uint32_t needed = 0;
    auto first = logical_processor_information({}, needed);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().code, 122u);
    ASSERT_GT(needed, 0u);
    std::vector<uint64_t> storage((needed + 7) / 8);
    std::span<std::byte> buf(reinterpret_cast<std::byte*>(storage.data()), storage.size() * 8);
    uint32_t got = 0;
    ASSERT_TRUE(logical_processor_information(buf, got));
    EXPECT_LE(got, buf.size());
    const auto regs = cpuid(0);
    EXPECT_GE(regs.eax, 1u);  // the highest basic leaf
}

}  // namespace
}  // namespace zt::cpu
