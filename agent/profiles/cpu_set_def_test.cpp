/*
 * Checks how the written value of a CPU set becomes one of the CpuSetDef forms, in TOML and in
 * JSON. Small helpers wrap a value in a minimal document, and a dispatcher sends it to the reader
 * of that syntax. One table lists values with the form they must give, another lists values that
 * fit no form and must share one error text. The last test looks at the surrounding table of sets:
 * its order, repeated names and a wrong type.
 */
#include <gtest/gtest.h>

#include "agent/profiles/reader.h"
#include "tests/support/text_checks.h"

namespace zt::profiles {
namespace {

// A document whose only set "s" is written as given.
std::string toml_set(const std::string& v) {
    // profiles has to come before the [cpu_sets] header; after it, TOML would take the key as a
    // member of that table.
    return "schema = \"pravik.profiles/2\"\nprofiles = []\n[cpu_sets]\ns = " + v + "\n";
}
std::string json_set(const std::string& v) {
    return R"({"schema":"pravik.profiles/2","profiles":[],"cpu_sets":{"s":)" + v + "}}";
}

Result<ProfilesFile> read_cpu_set(Syntax s, const std::string& v) {
    return s == Syntax::Json ? read_profiles_json(json_set(v)) : read_profiles_toml(toml_set(v));
}

constexpr Syntax Tm = Syntax::Toml;
constexpr Syntax Js = Syntax::Json;

// The order in which forms are tried decides, not the order of the keys: { first_cores = 2,
// last_cores = 4 } gives LastCores{4}. A form whose value has the wrong type is passed over, so
// all_except = 1 and last_cores = -1 still leave first_cores = 2 to win. 4294967295 is the largest
// value a uint32_t holds and must be accepted.
TEST(CpuSetDefReading, FormsTriedInOrder) {
    using D = CpuSetDef;
    struct Case {
        Syntax syntax;
        std::string value;
        CpuSetDef want;
    } cases[] = {
        {Tm, "[0, 1, 2, 2]", {D::List{{0, 1, 2, 2}}}},
        {Js, "[4294967295,0]", {D::List{{4294967295u, 0}}}},
        {Tm, "[]", {D::List{}}},  // refused later, by validation
        {Tm, "{ all_except = \"x\" }", {D::AllExcept{"x"}}},
        {Js, R"({"last_cores":3})", {D::LastCores{3}}},
        {Tm, "{ first_cores = 0 }", {D::FirstCores{0}}},
        {Js, R"({"first_cores":4294967295})", {D::FirstCores{4294967295u}}},
        {Tm, "{ auto = \"background\" }", {D::Auto{CpuSetAuto::Background}}},
        {Js, R"({"auto":"foreground"})", {D::Auto{CpuSetAuto::Foreground}}},
        {Js, R"({"auto":{"foreground":null}})", {D::Auto{CpuSetAuto::Foreground}}},
        // Several keys: the first form that fits wins; other keys are passed over.
        {Tm, "{ first_cores = 2, last_cores = 4 }", {D::LastCores{4}}},
        {Tm, "{ auto = \"background\", first_cores = \"x\" }", {D::Auto{CpuSetAuto::Background}}},
        {Tm, "{ all_except = \"x\", note = 1 }", {D::AllExcept{"x"}}},
        {Js, R"({"all_except":1,"last_cores":-1,"first_cores":2})", {D::FirstCores{2}}},
        // A form whose key is repeated does not fit; the next one may.
        {Js, R"({"last_cores":1,"last_cores":2,"auto":"background"})", {D::Auto{CpuSetAuto::Background}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto f = read_cpu_set(c.syntax, c.value);
        ASSERT_TRUE(f) << f.error();
        // Stops here if the set is absent, since at() below would throw.
        ASSERT_EQ(f->cpu_sets.count("s"), 1u);
        EXPECT_EQ(f->cpu_sets.at("s"), c.want);
    }
}

// The limits are tight: 4294967296 is one more than a uint32_t can hold, and 1.0 is refused
// because a float does not count as an integer even when it is whole. A key repeated in JSON
// spoils its form, and here no other form is left to try.
TEST(CpuSetDefReading, NoFittingFormHasOneText) {
    struct Case {
        Syntax syntax;
        std::string value;
    } cases[] = {
        {Tm, "{ auto = \"Background\" }"},
        {Tm, "[\"a\"]"},
        {Tm, "{}"},
        {Tm, "\"periferia\""},
        {Tm, "[-1]"},
        {Tm, "[1, 2.0]"},
        {Tm, "[[1]]"},
        {Tm, "5"},
        {Tm, "true"},
        {Tm, "1979-05-27"},
        {Tm, "{ auto = { foreground = {} } }"},  // only the string fits auto in TOML
        {Tm, "{ last_cores = -1 }"},
        {Tm, "{ first_cores = 4294967296 }"},
        {Js, "[4294967296]"},
        {Js, "[1.0]"},
        {Js, "null"},
        {Js, R"({"auto":{"foreground":1}})"},
        {Js, R"({"auto":{"foreground":null,"background":null}})"},
        {Js, R"({"all_except":null})"},
        {Js, R"({"last_cores":1,"last_cores":2})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto f = read_cpu_set(c.syntax, c.value);
        ASSERT_FALSE(f);
        // The inequality in the check below is what demands a position after the text; comparing
        // the stripped error alone would not show that one was there.
        const std::string_view text = "data did not match any variant of untagged enum CpuSetDef";
        // The text, then the position.
        EXPECT_TRUE(f.error() != text && zt::testing::without_line_column(f.error()) == text) << f.error();
    }
}

TEST(CpuSetDefReading, TableOfSets) {
    // Ordered by name in byte order; in JSON a repeated name keeps the later set.
    auto f = read_profiles_json(
        R"({"schema":"x","profiles":[],"cpu_sets":{"b":[1],"B":{"last_cores":1},"a":[2],"b":{"auto":"background"}}})");
    ASSERT_TRUE(f) << f.error();
    std::vector<std::string> names;
    for (const auto& [k, v] : f->cpu_sets) names.push_back(k);
    // Uppercase letters have lower byte values than lowercase ones, so "B" comes before "a". The
    // repeated "b" appears once and holds the automatic set, not the earlier list [1].
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ(f->cpu_sets.at("b"), CpuSetDef{CpuSetDef::Auto{CpuSetAuto::Background}});

    // The position counts from 1 and points at the value: in "cpu_sets = [1]" the bracket is the
    // 12th character of the third line.
    auto bad = read_profiles_toml("schema = \"x\"\nprofiles = []\ncpu_sets = [1]\n");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid type: sequence, expected a map at line 3 column 12");
}

}  // namespace
}  // namespace zt::profiles
