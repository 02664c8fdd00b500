/*
 * Checks how an image name is sorted into an ImageGroup and how new_process_record turns a
 * ProcessInfo into a stored record. Grouping works on whole bare names without regard to ASCII
 * case, so a path, a trailing space or a missing extension gives Other. The record tests build
 * their names with utf16le, which lays them out as the UTF-16LE bytes a ProcessInfo carries.
 */
#include "agent/processes/process_records.h"

#include <gtest/gtest.h>

#include <string>

namespace zt::processes {
namespace {

TEST(ImageGroup, ClassifiesBareNamesIgnoringAsciiCase) {
    struct Case {
        const char* name;
        ImageGroup group;
    } cases[] = {
        {"chrome.exe", ImageGroup::Browser},
        {"Chrome.EXE", ImageGroup::Browser},
        {"MSEDGE.exe", ImageGroup::Browser},
        {"firefox.exe", ImageGroup::Browser},
        {"Opera_GX.exe", ImageGroup::Browser},
        {"brave.exe", ImageGroup::Browser},
        {"vivaldi.exe", ImageGroup::Browser},
        {"opera.exe", ImageGroup::Browser},
        {"MSEdgeWebView2.exe", ImageGroup::Webview},
        {"OBS64.exe", ImageGroup::Obs},
        {"obs32.exe", ImageGroup::Obs},
        {"DWM.EXE", ImageGroup::Dwm},
        {"chrome", ImageGroup::Other},
        {"obs.exe", ImageGroup::Other},
        {"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", ImageGroup::Other},
        {"chrome.exe ", ImageGroup::Other},
        {"", ImageGroup::Other},
        {"dwm.exé", ImageGroup::Other},
        {"\xC3\x89" "dge.exe", ImageGroup::Other},  // non-ASCII letters are compared as bytes
    };
    for (const auto& c : cases) EXPECT_EQ(image_group(c.name), c.group) << c.name;
}

// Writes the low byte of each unit first, so the result is little-endian on any host: 0x00E7
// becomes E7 00. The span points into storage, which must outlive it and stay unchanged while it
// is in use.
std::span<const std::byte> utf16le(const std::u16string& s, std::string& storage) {
    storage.clear();
    for (char16_t u : s) {
        storage.push_back(static_cast<char>(u & 0xFF));
        storage.push_back(static_cast<char>(u >> 8));
    }
    return std::as_bytes(std::span(storage.data(), storage.size()));
}

// An empty name becomes System for pid 4 and ? for the other pids, but a name that is present wins
// even for pid 4, as Registry shows. A lone surrogate, high or low, becomes U+FFFD (EF BF BD) and
// the text around it is kept, while a proper pair becomes one four-byte sequence.
TEST(NewProcessRecord, NamesFromUtf16OrFallbacks) {
    struct Case {
        uint32_t pid;
        std::u16string name;
        const char* expected;
        ImageGroup group;
    } cases[] = {
        {4, u"", "System", ImageGroup::Other},
        {0, u"", "?", ImageGroup::Other},
        {1234, u"", "?", ImageGroup::Other},
        {4, u"Registry", "Registry", ImageGroup::Other},
        {88, u"Chrome.exe", "Chrome.exe", ImageGroup::Browser},
        {92, u"jogo\u00e7.exe", "jogo\xC3\xA7.exe", ImageGroup::Other},
        {96, std::u16string(u"a") + char16_t(0xD800) + u"b.exe", "a\xEF\xBF\xBD" "b.exe", ImageGroup::Other},
        {100, std::u16string(u"x") + char16_t(0xDC00), "x\xEF\xBF\xBD", ImageGroup::Other},
        {104, u"\U0001F3AE.exe", "\xF0\x9F\x8E\xAE.exe", ImageGroup::Other},
    };
    for (const auto& c : cases) {
        std::string storage;
        ProcessInfo info;
        info.parent_pid = 7;
        info.create_time = 133000000000000000;
        info.private_bytes = 1000;
        info.working_set = 2000;
        info.handles = 30;
        info.threads = 4;
        info.name_utf16 = utf16le(c.name, storage);
        const auto r = new_process_record(c.pid, info, 555, 9);
        EXPECT_EQ(r.image(), c.expected) << c.pid;
        EXPECT_EQ(r.group, c.group) << c.pid;
        EXPECT_EQ(r.pid, c.pid);
        EXPECT_EQ(r.parent_pid, 7u);
        EXPECT_EQ(r.create_time, 133000000000000000);
        EXPECT_EQ(r.cpu_time, 555);
        EXPECT_EQ(r.private_bytes, 1000u);
        EXPECT_EQ(r.working_set, 2000u);
        EXPECT_EQ(r.handles, 30u);
        EXPECT_EQ(r.threads, 4u);
        EXPECT_EQ(r.generation, 9u);
        EXPECT_EQ(r.cpu_share, 0.0f);
        EXPECT_EQ(r.reserved_counter, 0u);
        EXPECT_EQ(r.reserved_value, 0u);
        EXPECT_EQ(r.state, 5);
    }
}

// Equal raw pointers show that copying a record shares one name string instead of duplicating its
// text.
TEST(NewProcessRecord, CopiesShareTheName) {
    ProcessInfo info;
    const auto r = new_process_record(4, info, 0, 1);
    const ProcessRecord copy = r;
    EXPECT_EQ(copy.name.get(), r.name.get());
}

}  // namespace
}  // namespace zt::processes
