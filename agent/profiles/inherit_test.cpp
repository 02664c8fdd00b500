/*
 * Checks how profiles are merged along their extends lists, on small documents built in memory.
 * Helper builders make profiles, rules and a document; tests then call resolve_profile,
 * walk_extends, check_inheritance and the summary functions and compare whole results or exact
 * error texts. The first tests cover the merge of one profile and of a parent with its child,
 * later ones the order of ancestors, cycles, missing parents and very large graphs. The expected
 * errors of check_inheritance are worked out by resolving each profile in turn, which ties the two
 * routes together.
 */
#include "agent/profiles/inherit.h"

#include <gtest/gtest.h>

namespace zt::profiles {
namespace {

Profile profile(std::string id, std::vector<std::string> extends = {}) {
    Profile p;
    p.id = std::move(id);
    // Reads p.id, not the parameter, which was moved from two lines above.
    p.name = "Nome " + p.id;
    p.extends = std::move(extends);
    return p;
}

// Only the id and the image vary, so a test can give two profiles the same rule id and still tell
// by the image whose rule came through.
Rule inherit_rule(std::string id, std::string image) {
    Rule r;
    r.id = std::move(id);
    r.category = RuleCategory::Background;
    r.match.image = {std::move(image)};
    r.priority = RulePriority::Idle;
    return r;
}

// Nothing is validated here, so cycles and missing parents reach the inheritance code as written.
ProfilesFile doc(std::vector<Profile> profiles) {
    ProfilesFile f;
    f.schema = std::string(kSchema);
    f.profiles = std::move(profiles);
    return f;
}

std::vector<std::string> rule_ids(const ResolvedProfile& r) {
    std::vector<std::string> ids;
    for (const auto& x : r.rules) ids.push_back(x.id);
    return ids;
}

TEST(ResolveProfile, AloneItIsItselfWithPrefixedRuleIds) {
    Profile p = profile("solo");
    p.description = "d";
    p.power_plan = "balanced";
    p.baixa_latencia = true;
    p.stop_services = {"A", "b", "a"};
    p.temp_cleanup = TempCleanup{true, 3, {TempTarget::UserTemp}, {}, 10};
    p.rules = {inherit_rule("voz", "Discord.exe")};
    // The document is a temporary that is gone after this statement; the result stays usable
    // because it holds copies.
    auto r = resolve_profile(doc({p}), "solo");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->id, "solo");
    EXPECT_EQ(r->chain, std::vector<std::string>{"solo"});
    EXPECT_EQ(r->name, "Nome solo");
    EXPECT_EQ(r->description, "d");
    EXPECT_EQ(r->power_plan, "balanced");
    EXPECT_FALSE(r->game_mode);
    EXPECT_TRUE(r->baixa_latencia);
    EXPECT_EQ(r->stop_services, (std::vector<std::string>{"A", "b"}));  // repetition in one profile dropped too
    EXPECT_EQ(r->temp_cleanup, p.temp_cleanup);
    ASSERT_EQ(r->rules.size(), 1u);
    // Comparing the whole rule with only its id changed shows that the merge copies every other
    // field untouched.
    Rule want = p.rules[0];
    want.id = "solo/voz";
    EXPECT_EQ(r->rules[0], want);
}

TEST(ResolveProfile, MergeRules) {
    Profile parent = profile("p");
    parent.description = "do pai";
    parent.power_plan = "high-performance";
    parent.game_mode = true;
    parent.stop_services = {"Foo", "bar"};
    parent.temp_cleanup = TempCleanup{};
    parent.temp_cleanup->enabled = true;
    parent.temp_cleanup->older_than_days = 9;
    parent.rules = {inherit_rule("voz", "a.exe")};

    Profile child = profile("c", {"p"});
    child.game_mode = false;  // written out: still on from the parent
    child.stop_services = {"FOO", "baz"};
    // A fresh record, not a copy of the parent's, so any parent value surviving the merge would
    // show up in the comparison below.
    child.temp_cleanup = TempCleanup{};
    child.temp_cleanup->max_files = 5;
    child.rules = {inherit_rule("voz", "b.exe")};

    auto r = resolve_profile(doc({parent, child}), "c");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->chain, (std::vector<std::string>{"p", "c"}));
    EXPECT_EQ(r->name, "Nome c");
    // Name and description are assigned at every step of the chain, so the child's empty
    // description wins over "do pai" instead of falling back to it.
    EXPECT_EQ(r->description, "");
    EXPECT_EQ(r->power_plan, "high-performance");
    EXPECT_TRUE(r->game_mode);
    EXPECT_FALSE(r->baixa_latencia);
    // "FOO" lowers to "foo", already recorded for the parent's "Foo", so it is dropped and the
    // first spelling stays.
    EXPECT_EQ(r->stop_services, (std::vector<std::string>{"Foo", "bar", "baz"}));
    ASSERT_TRUE(r->temp_cleanup);
    EXPECT_EQ(*r->temp_cleanup, *child.temp_cleanup);  // replaced whole: enabled false, 2 days
    EXPECT_FALSE(r->temp_cleanup->enabled);
    EXPECT_EQ(rule_ids(*r), (std::vector<std::string>{"p/voz", "c/voz"}));
    EXPECT_EQ(r->rules[1].match.image, std::vector<std::string>{"b.exe"});

    // A later power plan replaces an earlier one; a profile without one keeps what came before.
    child.power_plan = "balanced";
    EXPECT_EQ(resolve_profile(doc({parent, child}), "c")->power_plan, "balanced");
}

TEST(ResolveProfile, ChainOrder) {
    struct Case {
        const char* what;
        std::vector<Profile> profiles;
        std::vector<std::string> chain;
    } cases[] = {
        {"shared ancestor listed once, first",
         {profile("top", {"mid", "extra"}), profile("mid", {"base"}), profile("extra", {"base"}), profile("base")},
         {"base", "mid", "extra", "top"}},
        {"diamond", {profile("c", {"p", "q"}), profile("p", {"r"}), profile("q", {"r"}), profile("r")},
         {"r", "p", "q", "c"}},
        {"parent named twice", {profile("c", {"p", "p"}), profile("p")}, {"p", "c"}},
        {"parents in listed order", {profile("c", {"z", "a"}), profile("a"), profile("z")}, {"z", "a", "c"}},
    };
    // The first profile of each case is the one resolved. In the first case top enters mid, mid
    // enters base, and base finishes first; extra then finds base already finished and passes over
    // it, giving base, mid, extra, top.
    for (const auto& c : cases) {
        auto f = doc(c.profiles);
        // The same rule id everywhere makes the prefixed ids spell out the merge order, and a
        // profile merged twice would repeat its entry.
        for (auto& p : f.profiles) p.rules = {inherit_rule("r", p.id + ".exe")};
        auto r = resolve_profile(f, c.profiles[0].id);
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        EXPECT_EQ(r->chain, c.chain) << c.what;
        std::vector<std::string> want_rules;
        for (const auto& id : c.chain) want_rules.push_back(id + "/r");
        EXPECT_EQ(rule_ids(*r), want_rules) << c.what;
    }
}

TEST(ResolveProfile, CyclesAndMissingProfiles) {
    // The same loop is reported from whichever profile was asked for, since the message joins the
    // path walked so far and then the repeated id.
    const auto two = doc({profile("c", {"p"}), profile("p", {"c"})});
    EXPECT_EQ(resolve_profile(two, "c").error(), "ciclo em extends: c → p → c");
    EXPECT_EQ(resolve_profile(two, "p").error(), "ciclo em extends: p → c → p");
    EXPECT_EQ(resolve_profile(doc({profile("a", {"a"})}), "a").error(), "ciclo em extends: a → a");
    // The path keeps the lead-in: a is printed although the loop is only b and c.
    EXPECT_EQ(resolve_profile(doc({profile("a", {"b"}), profile("b", {"c"}), profile("c", {"b"})}), "a").error(),
              "ciclo em extends: a → b → c → b");
    EXPECT_EQ(resolve_profile(doc({profile("c", {"x"})}), "c").error(), "perfil inexistente: x");
    // Ids are matched exactly, unlike service names, whose ASCII case is ignored.
    EXPECT_EQ(resolve_profile(doc({profile("c")}), "C").error(), "perfil inexistente: C");

    // The walk keeps the first failure in listed order.
    EXPECT_EQ(resolve_profile(doc({profile("c", {"x", "c"})}), "c").error(), "perfil inexistente: x");
}

TEST(ResolveProfile, DeepAndWideGraphsStayCheap) {
    // A long chain does not recurse on the thread's stack.
    std::vector<Profile> chain;
    const int n = 100000;
    for (int i = 0; i < n; ++i) chain.push_back(profile("p" + std::to_string(i), {"p" + std::to_string(i + 1)}));
    chain.push_back(profile("p" + std::to_string(n)));
    auto r = resolve_profile(doc(chain), "p0");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->chain.size(), static_cast<size_t>(n + 1));
    EXPECT_EQ(r->chain.front(), "p" + std::to_string(n));

    // 60 layers, each profile extending both of the next layer: 2^60 paths, walked once each node.
    std::vector<Profile> lattice;
    for (int i = 0; i < 60; ++i)
        for (const char* side : {"a", "b"})
            lattice.push_back(profile(side + std::to_string(i), {"a" + std::to_string(i + 1), "b" + std::to_string(i + 1)}));
    lattice.push_back(profile("a60"));
    lattice.push_back(profile("b60"));
    auto l = resolve_profile(doc(lattice), "a0");
    ASSERT_TRUE(l) << l.error();
    // Layers 0 to 60 hold 61 × 2 = 122 profiles; b0 is the only one a0 does not reach, which
    // leaves 121.
    EXPECT_EQ(l->chain.size(), 121u);
}

TEST(ResolveProfile, WalkExtendsAppendsToTheGivenOrder) {
    const auto f = doc({profile("c", {"p"}), profile("p")});
    // With p already in the order, the walk still goes through it but does not append it again, so
    // only c is added.
    std::vector<std::string> order{"p"}, stack;
    ASSERT_TRUE(walk_extends(f, "c", order, stack));
    EXPECT_EQ(order, (std::vector<std::string>{"p", "c"}));
    EXPECT_TRUE(stack.empty());

    // An id already in the given order is still walked: its cycles and missing parents count.
    const auto g = doc({profile("a", {"b"}), profile("b", {"a"}), profile("x", {"y"})});
    struct Case {
        std::string id;
        std::vector<std::string> order;
        std::string error;
    };
    // Each seeded id lies on the failing path, so a walk that skipped ids found in the order would
    // miss these errors.
    const Case cases[] = {
        {"b", {"a"}, "ciclo em extends: b → a → b"},
        {"x", {"x"}, "perfil inexistente: y"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> o = c.order, s;
        auto r = walk_extends(g, c.id, o, s);
        ASSERT_FALSE(r) << c.id;
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(CheckInheritance, FirstFailureInDocumentOrderAsResolvingEachWould) {
    const std::vector<std::vector<Profile>> docs = {
        {profile("a", {"b"}), profile("b"), profile("c", {"b", "d"}), profile("d", {"c"})},
        {profile("a", {"b"}), profile("b", {"x"}), profile("c", {"y"})},
        {profile("a"), profile("b", {"a", "b"})},
        {profile("top", {"mid", "extra"}), profile("mid", {"base"}), profile("extra", {"base"}), profile("base")},
    };
    for (const auto& profiles : docs) {
        const auto f = doc(profiles);
        // Stays a success when every profile resolves, as in the last document.
        Status want;
        for (const auto& p : f.profiles)
            if (auto r = resolve_profile(f, p.id); !r) {
                want = err(r.error());
                break;
            }
        auto got = check_inheritance(f);
        ASSERT_EQ(got.ok(), want.ok()) << profiles[0].id;
        if (!want) {
            EXPECT_EQ(got.error(), want.error());
        }
    }
    // The finished b is passed over when c lists it, and each profile starts with an empty stack,
    // so neither a nor b appears in the path.
    EXPECT_EQ(check_inheritance(doc(docs[0])).error(), "ciclo em extends: c → d → c");

    // Every profile of a long chain is checked in one walk.
    std::vector<Profile> chain;
    for (int i = 0; i < 100000; ++i) chain.push_back(profile("p" + std::to_string(i), {"p" + std::to_string(i + 1)}));
    // The last profile points back to p5, so the very first walk, from p0, meets the cycle only
    // after entering all 100001 profiles.
    chain.push_back(profile("p100000", {"p5"}));
    const std::string e = check_inheritance(doc(chain)).error();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; the output on failure is cut to 80 bytes because the full path is huge.
    EXPECT_EQ(e.rfind("ciclo em extends: p0 → p1 → p2 → ", 0), 0u) << e.substr(0, 80);
    const std::string tail = "p99999 → p100000 → p5";
    EXPECT_EQ(e.substr(e.size() - tail.size()), tail);
}

TEST(ProfileSummaries, SkipProfilesThatDoNotResolve) {
    Profile a = profile("a");
    a.description = "primeiro";
    a.rules = {inherit_rule("r", "x.exe")};
    Profile b = profile("b", {"missing"});
    Profile c = profile("c", {"a"});
    c.rules = {inherit_rule("r", "y.exe"), inherit_rule("s", "z.exe")};
    const auto f = doc({a, b, c});

    size_t pos = 0;
    auto first = resolved_profiles_next(f, pos);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (ProfileSummary{"a", "Nome a", "primeiro", {"a"}, 1}));
    // The position now stands at b, which fails on its missing parent and is skipped; c is
    // returned and the position reaches 3, the end.
    auto second = resolved_profiles_next(f, pos);
    ASSERT_TRUE(second);
    // The count covers the merged rules: one inherited from a plus two of its own.
    EXPECT_EQ(*second, (ProfileSummary{"c", "Nome c", "", {"a", "c"}, 3}));
    EXPECT_FALSE(resolved_profiles_next(f, pos));
    EXPECT_EQ(profile_summaries(f).size(), 2u);
}

}  // namespace
}  // namespace zt::profiles
