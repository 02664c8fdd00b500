// The process calls against this test's own process, and the process table of the system.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/text.h"
#include "platform/processes.h"
#include "platform/shell.h"

namespace zt {
namespace {

namespace pa = proc::access;

TEST(WinProcess, OpensItselfAndReadsItsFacts) {
    auto h = proc::open(proc::current_pid(), pa::query_limited | pa::set_information);
    ASSERT_TRUE(h) << h.error().text();
    auto t = proc::times(*h);
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_GT(t->creation, 116444736000000000);  // after 1970
    auto path = proc::image_path(*h);
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_TRUE(text::iends_with_ascii(*path, ".exe")) << *path;

    auto before = proc::priority_class(*h);
    ASSERT_TRUE(before) << before.error().text();
    ASSERT_TRUE(proc::set_priority_class(*h, proc::priority::below_normal));
    EXPECT_EQ(*proc::priority_class(*h), proc::priority::below_normal);
    ASSERT_TRUE(proc::set_priority_class(*h, *before));
}

// A process that has ended stays openable while a handle to it is held; its exit code and its
// exit time tell that it is gone. A running one reads STILL_ACTIVE and no exit time.
TEST(WinProcess, AnEndedProcessHeldOpenShowsItsExitCodeAndTime) {
    auto self = proc::open(proc::current_pid(), pa::query_limited);
    ASSERT_TRUE(self) << self.error().text();
    EXPECT_EQ(proc::exit_code(*self).value_or(0), proc::kStillActive);
    EXPECT_EQ(proc::times(*self).value().exit, 0);

    auto child = shell::spawn_self({"--zt-child", "exit", "7"});  // a mode of the shell tests
    ASSERT_TRUE(child) << child.error().text();
    auto h = proc::open(child->pid(), pa::query_limited);
    ASSERT_TRUE(h) << h.error().text();
    auto ended = child->wait(std::chrono::seconds(30));
    ASSERT_TRUE(ended && *ended);
    auto code = proc::exit_code(*h);
    ASSERT_TRUE(code) << code.error().text();
    EXPECT_EQ(*code, 7u);
    auto t = proc::times(*h);
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_NE(t->exit, 0);
}

TEST(WinProcess, OpeningAMissingProcessFailsWithInvalidParameter) {
    auto h = proc::open(0xFFFFFFF0u, pa::query_limited);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().code, 87u);
}

TEST(WinProcess, ProcessTableListsThisProcessAfterGrowing) {
    std::vector<std::byte> buf(64);
    uint32_t returned = 0;
    int32_t st = proc::query_process_information(buf, returned);
    while (st == proc::kStatusInfoLengthMismatch) {
        ASSERT_GT(returned, buf.size());
        buf.resize(returned + 65536);
        st = proc::query_process_information(buf, returned);
    }
    ASSERT_EQ(st, proc::kStatusSuccess);
    bool found = false;
    size_t at = 0;
    while (at + proc::spi::read_size <= returned) {
        uint64_t pid = 0;
        uint32_t next = 0;
        std::memcpy(&pid, buf.data() + at + proc::spi::unique_process_id, 8);
        std::memcpy(&next, buf.data() + at + proc::spi::next_entry_offset, 4);
        if (pid == proc::current_pid()) {
            found = true;
            // Its thread records follow the fixed part and name this process in their client id.
            uint32_t threads = 0;
            std::memcpy(&threads, buf.data() + at + proc::spi::number_of_threads, 4);
            ASSERT_GE(threads, 1u);
            ASSERT_LE(at + proc::spi::entry_size + proc::spi::thread_size, returned);
            uint64_t owner = 0;
            std::memcpy(&owner, buf.data() + at + proc::spi::entry_size + proc::spi::thread_process_id, 8);
            EXPECT_EQ(owner, proc::current_pid());
        }
        if (next == 0) break;
        at += next;
    }
    EXPECT_TRUE(found);
    EXPECT_GE(proc::active_processor_count(), 1u);
}

}  // namespace
}  // namespace zt
