#include <gtest/gtest.h>

#include "agent/profiles/reader.h"
#include "tests/support/text_checks.h"

namespace zt::profiles {
namespace {

// A document whose only set "s" is written as given.
std::string toml_set(const std::string& v) {
    return "schema = \"pravik.profiles/2\"\nprofiles = []\n[cpu_sets]\ns = " + v + "\n";
}
std::string json_set(const std::string& v) {
    return R"({"schema":"pravik.profiles/2","profiles":[],"cpu_sets":{"s":)" + v + "}}";
}

Result<ProfilesFile> read(Syntax s, const std::string& v) {
    return s == Syntax::Json ? read_profiles_json(json_set(v)) : read_profiles_toml(toml_set(v));
}

constexpr Syntax T = Syntax::Toml;
constexpr Syntax J = Syntax::Json;

TEST(CpuSetDefReading, FormsTriedInOrder) {
    using D = CpuSetDef;
    struct Case {
        Syntax syntax;
        std::string value;
        CpuSetDef want;
    } cases[] = {
        {T, "[0, 1, 2, 2]", {D::List{{0, 1, 2, 2}}}},
        {J, "[4294967295,0]", {D::List{{4294967295u, 0}}}},
        {T, "[]", {D::List{}}},  // refused later, by validation
        {T, "{ all_except = \"x\" }", {D::AllExcept{"x"}}},
        {J, R"({"last_cores":3})", {D::LastCores{3}}},
        {T, "{ first_cores = 0 }", {D::FirstCores{0}}},
        {J, R"({"first_cores":4294967295})", {D::FirstCores{4294967295u}}},
        {T, "{ auto = \"background\" }", {D::Auto{CpuSetAuto::Background}}},
        {J, R"({"auto":"foreground"})", {D::Auto{CpuSetAuto::Foreground}}},
        {J, R"({"auto":{"foreground":null}})", {D::Auto{CpuSetAuto::Foreground}}},
        // Several keys: the first form that fits wins; other keys are passed over.
        {T, "{ first_cores = 2, last_cores = 4 }", {D::LastCores{4}}},
        {T, "{ auto = \"background\", first_cores = \"x\" }", {D::Auto{CpuSetAuto::Background}}},
        {T, "{ all_except = \"x\", note = 1 }", {D::AllExcept{"x"}}},
        {J, R"({"all_except":1,"last_cores":-1,"first_cores":2})", {D::FirstCores{2}}},
        // A form whose key is repeated does not fit; the next one may.
        {J, R"({"last_cores":1,"last_cores":2,"auto":"background"})", {D::Auto{CpuSetAuto::Background}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto f = read(c.syntax, c.value);
        ASSERT_TRUE(f) << f.error();
        ASSERT_EQ(f->cpu_sets.count("s"), 1u);
        EXPECT_EQ(f->cpu_sets.at("s"), c.want);
    }
}

TEST(CpuSetDefReading, NoFittingFormHasOneText) {
    struct Case {
        Syntax syntax;
        std::string value;
    } cases[] = {
        {T, "{ auto = \"Background\" }"},
        {T, "[\"a\"]"},
        {T, "{}"},
        {T, "\"periferia\""},
        {T, "[-1]"},
        {T, "[1, 2.0]"},
        {T, "[[1]]"},
        {T, "5"},
        {T, "true"},
        {T, "1979-05-27"},
        {T, "{ auto = { foreground = {} } }"},  // only the string fits auto in TOML
        {T, "{ last_cores = -1 }"},
        {T, "{ first_cores = 4294967296 }"},
        {J, "[4294967296]"},
        {J, "[1.0]"},
        {J, "null"},
        {J, R"({"auto":{"foreground":1}})"},
        {J, R"({"auto":{"foreground":null,"background":null}})"},
        {J, R"({"all_except":null})"},
        {J, R"({"last_cores":1,"last_cores":2})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto f = read(c.syntax, c.value);
        ASSERT_FALSE(f);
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
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ(f->cpu_sets.at("b"), CpuSetDef{CpuSetDef::Auto{CpuSetAuto::Background}});

    auto bad = read_profiles_toml("schema = \"x\"\nprofiles = []\ncpu_sets = [1]\n");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid type: sequence, expected a map at line 3 column 12");
}

}  // namespace
}  // namespace zt::profiles
