#include "common/json.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/small_stack.h"

namespace zt::json {
namespace {

TEST(StrictJson, RefusesDuplicateKeysWithPosition) {
    auto r = parse_strict("{\"a\": 1,\n \"a\": 2}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "duplicate field `a` at line 2 column 4");
}

TEST(StrictJson, ErrorsNameLineAndColumn) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"{\"a\":1} x", "trailing characters at line 1 column 9"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_strict(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(StrictJson, TextsMustBeUtf8) {
    struct Case {
        std::string text;
        const char* error;  // none: read
    } cases[] = {
        {"\"\xFF\"", "invalid UTF-8 in a string at line 1 column 1"},
        {"[1, \"ab\xC3\"]", "invalid UTF-8 in a string at line 1 column 5"},
        {"{\"k\xE9y\": 1}", "invalid UTF-8 in a string at line 1 column 2"},
        {"\"\\n\xED\xA0\x80\"", "invalid UTF-8 in a string at line 1 column 1"},  // an encoded surrogate
        {"\"\xC0\xAF\"", "invalid UTF-8 in a string at line 1 column 1"},          // an overlong form
        {"\"a\\u00e9 \xC3\xA9 \xF0\x9F\x8E\xAE\"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_strict(c.text);
        if (!c.error) {
            EXPECT_TRUE(r) << r.error();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(StrictJson, KeepsIntegersAndFloatsApart) {
    auto r = parse_strict(R"({"i":1,"f":1.0,"n":-3,"big":18446744073709551615,"e":1e2,"u":"\u00e9\ud83c\udfae"})");
    ASSERT_TRUE(r);
    const Json& j = *r;
    EXPECT_TRUE(j["i"].is_number_unsigned());
    EXPECT_TRUE(j["f"].is_number_float());
    EXPECT_TRUE(j["n"].is_number_integer());
    EXPECT_EQ(j["big"].get<uint64_t>(), UINT64_MAX);
    EXPECT_TRUE(j["e"].is_number_float());
    EXPECT_EQ(j["u"].get<std::string>(), "é🎮");
    EXPECT_FALSE(strict_equal(j["i"], j["f"]));
    EXPECT_TRUE(strict_equal(Json(1), Json(int64_t{1})));
    EXPECT_TRUE(strict_equal(*parse_strict(R"({"a":[1,{"b":2.5}],"c":null})"),
                             *parse_strict(R"({"c":null,"a":[1,{"b":2.5}]})")));
    EXPECT_FALSE(strict_equal(*parse_strict("[1,2]"), *parse_strict("[2,1]")));
    EXPECT_EQ(dump(j["f"]), "1.0");
}

TEST(StrictJson, FieldsNameMissingKeysAndBadTypes) {
    auto d = parse_document("{\n  \"pid\": \"x\",\n  \"n\": -1\n}");
    ASSERT_TRUE(d);
    Fields f(*d, d->root);
    auto missing = f.required("image");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing field `image` at line 4 column 1");
    auto pid = read_u64(*d, *f.get("pid"), UINT32_MAX, "u32");
    ASSERT_FALSE(pid);
    EXPECT_EQ(pid.error(), "invalid type: string \"x\", expected u32 at line 2 column 12");
    auto n = read_u64(*d, *f.get("n"), UINT32_MAX, "u32");
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), "invalid value: integer `-1`, expected u32 at line 3 column 9");
    EXPECT_EQ(*read_i64(*d, *f.get("n")), -1);
}

// Hostile sizes and nesting, on a small stack: reading stays linear (a 6 MB text of a million
// values on as many lines, an object of 200,000 keys) and nesting stops at the limit.
TEST(StrictJson, HostileSizeAndNestingOnASmallStack) {
    testing::run_on_small_stack([] {
        std::string lines = "[\n";
        for (int i = 0; i < 1'000'000; ++i) lines += i ? ",\n 12345" : " 12345";
        lines += "\n]";
        auto big = parse_document(lines);
        ASSERT_TRUE(big) << big.error();
        ASSERT_EQ(big->root.size(), 1'000'000u);
        EXPECT_EQ(big->where(big->root.back()), " at line 1000001 column 6");
        EXPECT_EQ(big->where(big->root), " at line 1000002 column 1");

        std::string keys = "{";
        for (int i = 0; i < 200'000; ++i) keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
        auto wide = parse_document(keys + "}");
        ASSERT_TRUE(wide) << wide.error();
        EXPECT_EQ(wide->root["k199999"], 199999);
        EXPECT_EQ(parse_document(keys + ",\"k123456\":0}").error(),
                  "duplicate field `k123456` at line 1 column " + std::to_string(keys.size() + 10));

        const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
        EXPECT_EQ(parse_document(deep).error(), "recursion limit exceeded at line 1 column 129");
        const std::string deepest_allowed = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
        EXPECT_TRUE(parse_document(deepest_allowed));
        std::string objects;
        for (int i = 0; i < 50'000; ++i) objects += "{\"a\":";
        EXPECT_EQ(parse_document_keeping_duplicates(objects).error(), "recursion limit exceeded at line 1 column 645");
    }, 256 * 1024);
}

}  // namespace
}  // namespace zt::json
