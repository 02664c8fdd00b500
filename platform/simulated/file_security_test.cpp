// The simulated access check: the entries that apply to the object, in order, for this process's
// token, as Windows evaluates a discretionary access list.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/json.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::fs {
namespace {

constexpr const char* kPasta = "D:\\Dados";
// The five rights lie in different bits, so a case is granted only when its entries cover all
// five; one missing bit refuses the whole request.
constexpr uint32_t kCriarEApagar = right::list | right::add_file | right::add_folder | right::traverse | right::delete_child;

// Type 0 allows and 1 denies. The default flags 3 are object inherit (1) plus container inherit
// (2), which still let the entry apply to the folder itself.
json::Json entrada(const std::string& sid, uint32_t mask, int type = 0, int flags = 3) {
    return json::Json{{"sid", sid}, {"mask", mask}, {"flags", flags}, {"type", type}};
}

// A null list leaves the "dacl" key out, which is a different state from an empty array: the last
// two cases expect the first to grant everything and the second to grant nothing.
void descritor(const std::string& owner, const json::Json& dacl) {
    sim::with_state([&](json::Json& s, bool& changed) {
        s["fileSecurity"][kPasta] = dacl.is_null() ? json::Json{{"owner", owner}} : json::Json{{"owner", owner}, {"dacl", dacl}};
        changed = true;
    });
}

TEST(SimAccessCheck, TheEntriesThatApplyInTheirOrder) {
    const std::string conta = sim::kDefaultUserSid;
    const std::string admins = "S-1-5-32-544";
    struct Caso {
        const char* label;
        std::string owner;
        json::Json dacl;
        uint32_t desired;
        bool admin;
        bool granted;
    };
    // 0x46 is 0x02 + 0x04 + 0x40, adding files, adding folders and deleting children, so with list
    // and traverse from the entry before it the five rights are complete. Flags 0xB are 3 plus
    // inherit-only (8). 0x60000 is 0x20000 (read the list) plus 0x40000 (change it); the OWNER
    // RIGHTS entry holds just the first, hence the refusal.
    const std::vector<Caso> casos{
        {"the account's full control", admins, json::Json::array({entrada(conta, 0x1F01FF)}), kCriarEApagar, false, true},
        {"generic all maps to every file right", admins, json::Json::array({entrada(conta, 0x10000000)}), kCriarEApagar,
         false, true},
        {"generic write holds no deleting", admins, json::Json::array({entrada(conta, 0x40000000)}), kCriarEApagar, false,
         false},
        {"rights add up over entries", admins,
         json::Json::array({entrada(conta, right::list | right::traverse), entrada("S-1-5-32-545", 0x46)}), kCriarEApagar,
         false, true},
        {"a denial before the grant wins", admins,
         json::Json::array({entrada(conta, right::delete_child, 1), entrada(conta, 0x1F01FF)}), kCriarEApagar, false,
         false},
        {"a denial after the grant comes too late", admins,
         json::Json::array({entrada(conta, 0x1F01FF), entrada(conta, right::delete_child, 1)}), kCriarEApagar, false,
         true},
        {"an entry for the children only", admins, json::Json::array({entrada(conta, 0x1F01FF, 0, 0xB)}), kCriarEApagar,
         false, false},
        {"Administrators only while elevated", admins, json::Json::array({entrada(admins, 0x1F01FF)}), kCriarEApagar,
         false, false},
        {"Administrators while elevated", admins, json::Json::array({entrada(admins, 0x1F01FF)}), kCriarEApagar, true,
         true},
        {"the owner reads and changes the list", conta, json::Json::array(), 0x60000, false, true},
        {"unless OWNER RIGHTS says otherwise", conta, json::Json::array({entrada("S-1-3-4", 0x20000)}), 0x60000, false,
         false},
        {"no list lets everyone do everything", admins, nullptr, kCriarEApagar, false, true},
        {"an empty list lets nobody", admins, json::Json::array(), right::list, false, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.label);
        // A new machine per case, so that neither the descriptor nor isAdmin carries over from the
        // case before.
        testing::TempMachine m;
        ASSERT_TRUE(create_dirs(kPasta));
        descritor(c.owner, c.dacl);
        sim::with_state([&](json::Json& s, bool& changed) {
            s["self"]["isAdmin"] = c.admin;
            changed = true;
        });
        auto r = access_allowed(kPasta, c.desired);
        // ASSERT leaves the test on an error, before *r is read; a failed EXPECT below lets the
        // remaining cases run.
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, c.granted);
    }
    testing::TempMachine m;
    EXPECT_EQ(access_allowed("D:\\nada", right::list).error().code, 2u);
    // The failure is tied to fs.access, so create_dirs, which asks under fs.create_dirs, still
    // makes the folder.
    sim::inject_failure("fs.access", 5, "Dados");
    ASSERT_TRUE(create_dirs(kPasta));
    EXPECT_EQ(access_allowed(kPasta, right::list).error().code, 5u);
}

}  // namespace
}  // namespace zt::fs
