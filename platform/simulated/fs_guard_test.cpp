// Files shared with an elevated copy of the program: a file held against writing and deleting,
// a read that refuses links, and a file created only where nothing has its name.
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "platform/shell.h"
#include "platform/simulated/machine.h"
#include "tests/support/child_mode.h"
#include "tests/support/temp_machine.h"

namespace zt::fs {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

constexpr const char* kDir = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\elev";
constexpr const char* kReq = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\elev\\req-1-2.json";

// Another process tries to change the held file.
int child_tamper(const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    int fails = 0;
    if (!write_file(args[0], "forjado")) ++fails;
    if (!remove_file(args[0])) ++fails;
    if (!rename(args[0], std::string(args[0]) + ".x")) ++fails;
    if (!append_file(args[0], "x")) ++fails;
    auto read = read_file_unlinked(args[0], 1 << 20);
    return fails * 10 + (read && *read == "{\"protocol\":2}" ? 1 : 0);
}
ZT_CHILD_MODE("tamper-held", child_tamper);

TEST(SimHeldFile, OthersMayReadButNotWriteDeleteOrRename) {
    zt::testing::TempMachine m;
    ASSERT_TRUE(create_dirs(kDir));
    ASSERT_TRUE(write_file(kReq, "antigo"));
    auto held = HeldFile::create(kReq, "{\"protocol\":2}");
    ASSERT_TRUE(held) << held.error().text();
    EXPECT_EQ(*read_file(kReq), "{\"protocol\":2}");
    EXPECT_EQ(write_file(kReq, "x").error().code, win_error::sharing_violation);

    auto child = shell::spawn_self({"--zt-child", "tamper-held", kReq});
    ASSERT_TRUE(child);
    auto code = child->wait(30s);
    ASSERT_TRUE(code && code->has_value());
    EXPECT_EQ(**code, 41u);  // four refusals, and the read saw the request
    EXPECT_EQ(*read_file(kReq), "{\"protocol\":2}");

    held->close();
    EXPECT_FALSE(held->held());
    EXPECT_TRUE(remove_file(kReq));
}

TEST(SimHeldFile, ReplacesALinkInsteadOfWritingThroughIt) {
    zt::testing::TempMachine m;
    ASSERT_TRUE(create_dirs(kDir));
    ASSERT_TRUE(write_file("C:\\Users\\Gamer\\alvo.txt", "intacto"));
    stdfs::create_symlink(m.host("C:\\Users\\Gamer\\alvo.txt"), m.host(kDir) + "/req-1-2.json");
    auto held = HeldFile::create(kReq, "pedido");
    ASSERT_TRUE(held) << held.error().text();
    EXPECT_EQ(*read_file("C:\\Users\\Gamer\\alvo.txt"), "intacto");
    EXPECT_FALSE(stdfs::is_symlink(m.host(kReq)));
    EXPECT_EQ(*read_file(kReq), "pedido");
}

TEST(SimReadUnlinked, RefusesLinksHardLinksAndLinkedFolders) {
    zt::testing::TempMachine m;
    ASSERT_TRUE(create_dirs(kDir));
    ASSERT_TRUE(write_file(kReq, "ok"));
    EXPECT_EQ(*read_file_unlinked(kReq, 100), "ok");
    EXPECT_EQ(read_file_unlinked(kReq, 1).error().code, kFileTooLarge);

    const std::string host_dir = m.host(kDir);
    // The file itself a link.
    ASSERT_TRUE(write_file("C:\\Users\\Gamer\\outro.json", "forjado"));
    stdfs::create_symlink(m.host("C:\\Users\\Gamer\\outro.json"), host_dir + "/req-2-2.json");
    EXPECT_EQ(read_file_unlinked(std::string(kDir) + "\\req-2-2.json", 100).error().code, kReparsePointRefused);
    // A second name of the same file.
    stdfs::create_hard_link(m.host("C:\\Users\\Gamer\\outro.json"), host_dir + "/req-3-3.json");
    EXPECT_EQ(read_file_unlinked(std::string(kDir) + "\\req-3-3.json", 100).error().code, kLinkedFileRefused);
    // A folder on the way that is a link.
    stdfs::rename(host_dir, host_dir + "-real");
    stdfs::create_directory_symlink(host_dir + "-real", host_dir);
    EXPECT_EQ(read_file_unlinked(kReq, 100).error().code, kReparsePointRefused);
    // A folder is not a file.
    EXPECT_EQ(read_file_unlinked("C:\\Users\\Gamer", 100).error().code, win_error::access_denied);
}

// An exchange file that is a pipe: refused at once, never waited on for a writer (the read runs
// on another thread; a read that waits is let go after the limit, so the test itself never hangs).
TEST(SimReadUnlinked, APipeIsRefusedWithoutWaiting) {
    zt::testing::TempMachine m;
    ASSERT_TRUE(create_dirs(kDir));
    const std::string fifo = m.host(kReq);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    for (int holding : {0, 1}) {
        std::string bytes;
        auto read = std::async(std::launch::async, [&] {
            if (holding) {
                auto h = HeldFile::read_unlinked(kReq, 100, bytes);
                return h ? 0u : h.error().code;
            }
            auto r = read_file_unlinked(kReq, 100);
            return r ? 0u : r.error().code;
        });
        if (read.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "the read waits for a writer of the pipe";
            const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets the waiting read go
            if (w >= 0) ::close(w);
        }
        EXPECT_EQ(read.get(), win_error::access_denied);
    }
}

// A file read and kept open: while the reader lives nobody deletes or renames it; others still read.
TEST(SimHeldRead, TheReaderOwnsTheFileUntilItLetsGo) {
    zt::testing::TempMachine m;
    ASSERT_TRUE(create_dirs(kDir));
    ASSERT_TRUE(write_file(kReq, "{\"protocol\":2}"));
    std::string bytes;
    auto held = HeldFile::read_unlinked(kReq, 100, bytes);
    ASSERT_TRUE(held) << held.error().text();
    EXPECT_EQ(bytes, "{\"protocol\":2}");
    auto child = shell::spawn_self({"--zt-child", "tamper-held", kReq});
    ASSERT_TRUE(child);
    auto code = child->wait(30s);
    ASSERT_TRUE(code && code->has_value());
    EXPECT_EQ(**code, 41u);
    held->close();
    EXPECT_TRUE(remove_file(kReq));
    // Links are refused as by the plain read.
    stdfs::create_symlink(m.host("C:\\Users\\Gamer") + "/nada.txt", m.host(kReq));
    EXPECT_EQ(HeldFile::read_unlinked(kReq, 100, bytes).error().code, kReparsePointRefused);
}

TEST(SimCreateNew, NeverWritesThroughWhatHasTheName) {
    zt::testing::TempMachine m;
    ASSERT_TRUE(create_dirs(kDir));
    const std::string tmp = std::string(kDir) + "\\resp-1-2.tmp";
    stdfs::create_symlink(m.host("C:\\Users\\Gamer") + "/nada.txt", m.host(kDir) + "/resp-1-2.tmp");  // dangling
    EXPECT_EQ(WriteFile::create_new(tmp).error().code, win_error::file_exists);
    EXPECT_FALSE(stdfs::exists(m.host("C:\\Users\\Gamer") + "/nada.txt"));
    ASSERT_TRUE(remove_file(tmp));
    auto f = WriteFile::create_new(tmp);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write("x"));
    ASSERT_TRUE(f->close());
    EXPECT_EQ(WriteFile::create_new(tmp).error().code, win_error::file_exists);
}

// An update's package held for reading: others read it, nobody changes, deletes or renames it; a
// link is refused, and the bytes are the file's.
TEST(SimHeldReadOnly, OthersMayReadButNotChangeTheHeldFile) {
    zt::testing::TempMachine m;
    ASSERT_TRUE(create_dirs(kDir));
    ASSERT_TRUE(write_file(kReq, "{\"protocol\":2}"));
    std::string bytes;
    EXPECT_EQ(HeldFile::open_read_only(kReq, 5, bytes).error().code, kFileTooLarge);
    auto held = HeldFile::open_read_only(kReq, 100, bytes);
    ASSERT_TRUE(held) << held.error().text();
    EXPECT_EQ(bytes, "{\"protocol\":2}");
    auto child = shell::spawn_self({"--zt-child", "tamper-held", kReq});
    ASSERT_TRUE(child);
    auto code = child->wait(30s);
    ASSERT_TRUE(code && code->has_value());
    EXPECT_EQ(**code, 41u);
    held->close();
    EXPECT_TRUE(append_file(kReq, "x"));
    ASSERT_TRUE(remove_file(kReq));
    stdfs::create_symlink(m.host("C:\\Users\\Gamer") + "/nada.txt", m.host(kReq));
    EXPECT_EQ(HeldFile::open_read_only(kReq, 100, bytes).error().code, kReparsePointRefused);
    EXPECT_EQ(HeldFile::open_read_only(kDir, 100, bytes).error().code, win_error::access_denied);
}

// A folder made new: whatever already has the name (a folder, a file, a link) is refused.
TEST(SimCreateDirNew, NeverTakesWhatHasTheName) {
    zt::testing::TempMachine m;
    const std::string base = "C:\\Users\\Gamer\\AppData\\Local\\Temp";
    ASSERT_TRUE(create_dirs(base));
    ASSERT_TRUE(create_dir_new(base + "\\nova"));
    EXPECT_TRUE(is_dir(base + "\\nova"));
    EXPECT_EQ(create_dir_new(base + "\\nova").error().code, win_error::already_exists);
    ASSERT_TRUE(write_file(base + "\\arquivo", "x"));
    EXPECT_EQ(create_dir_new(base + "\\arquivo").error().code, win_error::already_exists);
    stdfs::create_directory_symlink(m.host("C:\\Users\\Gamer"), m.host(base) + "/ligacao");
    EXPECT_EQ(create_dir_new(base + "\\ligacao").error().code, win_error::already_exists);
    stdfs::create_symlink(m.host("C:\\Users\\Gamer") + "/nada", m.host(base) + "/pendente");
    EXPECT_EQ(create_dir_new(base + "\\pendente").error().code, win_error::already_exists);
    EXPECT_EQ(create_dir_new(base + "\\falta\\nova").error().code, win_error::path_not_found);
}

}  // namespace
}  // namespace zt::fs
