// The raw table writers at their edges. These tests also run under the sanitizers
// (tests/sanitized), where a null pointer handed to memset or a write past the buffer stops them.
#include "platform/simulated/process_layout.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/processes.h"

namespace zt::sim {
namespace {

TEST(ProcessLayout, NoEntriesFitAnEmptyBuffer) {
    // A machine without CPU sets or processes: the size query passes no buffer at all.
    uint32_t returned = 99;
    EXPECT_TRUE(write_cpu_set_information({}, {}, returned));
    EXPECT_EQ(returned, 0u);
    returned = 99;
    EXPECT_EQ(write_process_information({}, {}, returned), proc::kStatusSuccess);
    EXPECT_EQ(returned, 0u);
}

TEST(ProcessLayout, RecordsFillExactlyTheNeededBytes) {
    const std::vector<CpuSetInfoEntry> sets = {{256, 0, 0, 0, 0, 0, 1}, {257, 0, 1, 0, 0, 0, 0}};
    uint32_t returned = 0;
    EXPECT_FALSE(write_cpu_set_information({}, sets, returned));
    ASSERT_EQ(returned, 2 * proc::cpuset::record_size);
    std::vector<std::byte> buf(returned);
    ASSERT_TRUE(write_cpu_set_information(buf, sets, returned));
    EXPECT_EQ(static_cast<uint8_t>(buf[proc::cpuset::record_size + proc::cpuset::logical_processor_index]), 1);

    const std::vector<ProcessInfoEntry> procs = {{.pid = 4, .name = u"System", .threads = 2},
                                                 {.pid = 1200, .name = std::u16string(40000, u'x'), .threads = 0}};
    EXPECT_EQ(write_process_information({}, procs, returned), proc::kStatusInfoLengthMismatch);
    ASSERT_EQ(returned, process_information_size(procs));
    std::vector<std::byte> table(returned);
    EXPECT_EQ(write_process_information(table, procs, returned), proc::kStatusSuccess);
}

}  // namespace
}  // namespace zt::sim
