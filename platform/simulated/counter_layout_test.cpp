// The formatted counter array's byte layout: the simulated machine's writer and the reader that
// both machines use, run once more under the sanitizers (tests/sanitized).
#include "platform/simulated/counter_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zt {
namespace {

using namespace counters;

TEST(CounterLayout, WritesWhatTheReaderReads) {
    std::vector<sim::CounterItem> items = {{u"0,0", kCStatusValidData, 12.5}, {u"", kCStatusNewData, -1},
                                           {u"_Total", kCStatusInvalidData, 3}};
    EXPECT_EQ(sim::counter_array_size(items), 3u * 24 + (4 + 1 + 7) * 2);
    std::vector<uint64_t> buf(16, 0);
    uint32_t bytes = 10, count = 0;
    EXPECT_EQ(sim::write_counter_array(buf, items, bytes, count), kMoreData);
    bytes = static_cast<uint32_t>(buf.size() * 8);
    ASSERT_EQ(sim::write_counter_array(buf, items, bytes, count), kSuccess);
    ArrayItems r(buf, bytes, count);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].name, u"0,0");
    EXPECT_DOUBLE_EQ(r[0].value, 12.5);
    EXPECT_EQ(r[1].name, u"");
    EXPECT_EQ(r[1].cstatus, kCStatusNewData);
    EXPECT_EQ(r[2].name, u"_Total");
    EXPECT_EQ(status_hex(kMoreData), "0x800007D2");
}

TEST(CounterArrays, ItemsAreReadOnlyInsideTheBuffer) {
    std::vector<uint64_t> buf(64, 0);
    auto* base = reinterpret_cast<std::byte*>(buf.data());
    auto put = [&](size_t i, uint64_t name, uint32_t status, double v) {
        std::memcpy(base + i * 24, &name, 8);
        std::memcpy(base + i * 24 + 8, &status, 4);
        std::memcpy(base + i * 24 + 16, &v, 8);
    };
    const uint64_t addr = reinterpret_cast<uintptr_t>(base);
    const char16_t text[] = u"0,1";
    std::memcpy(base + 400, text, sizeof text);
    put(0, addr + 400, 0, 5);             // a name inside
    put(1, addr + 10000, 0, 6);           // outside
    put(2, 0, 0, 7);                      // null
    put(3, addr + 401, 0, 8);             // odd address
    put(4, addr + 508, 0, 9);             // runs to the end without a NUL: cut there
    std::memcpy(base + 508, u"ab", 4);
    const ArrayItems items(buf, 512, 1000);  // a count larger than the buffer holds
    EXPECT_EQ(items.size(), 512u / 24);
    EXPECT_EQ(items[0].name, u"0,1");
    EXPECT_TRUE(items[1].name.empty());
    EXPECT_TRUE(items[2].name.empty());
    EXPECT_TRUE(items[3].name.empty());
    EXPECT_EQ(items[4].name, u"ab");
    EXPECT_DOUBLE_EQ(items[4].value, 9);
    EXPECT_TRUE(items[100].name.empty()) << "past the count";
}

}  // namespace
}  // namespace zt
