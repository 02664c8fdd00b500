// Changes between two versions of the machine's state: applying them gives the new version
// exactly (member order and number types as written), and they name only what changed.
#include "platform/simulated/state_delta.h"

#include <gtest/gtest.h>

namespace zt {
namespace {

using json::Json;
namespace delta = sim::delta;

Json parse(const char* text) { return Json::parse(text); }

TEST(StateDelta, ApplyingTheChangesGivesTheNewStateAsWritten) {
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        size_t ops;  // how many operations the change takes
    } cases[] = {
        {"nothing", R"({"a":1,"b":[1,2]})", R"({"a":1,"b":[1,2]})", 0},
        {"one member's value", R"({"a":1,"b":{"c":"x","d":2}})", R"({"a":1,"b":{"c":"y","d":2}})", 1},
        {"a member added at the end", R"({"a":1,"b":2})", R"({"a":1,"b":2,"c":3})", 1},
        {"a member removed", R"({"a":1,"b":2,"c":3})", R"({"a":1,"c":3})", 1},
        {"removed and added again: now last", R"({"a":1,"b":2,"c":3})", R"({"a":1,"c":3,"b":5})", 2},
        {"members in another order", R"({"x":{"a":1,"b":2}})", R"({"x":{"b":2,"a":1}})", 2},
        {"an element appended", R"({"p":[{"pid":4},{"pid":8}]})", R"({"p":[{"pid":4},{"pid":8},{"pid":12}]})", 1},
        {"an element removed in the middle", R"({"p":[1,2,3,4]})", R"({"p":[1,3,4]})", 1},
        {"one element's member", R"({"p":[{"pid":4},{"pid":8,"c":1},{"pid":12}]})",
         R"({"p":[{"pid":4},{"pid":8,"c":2},{"pid":12}]})", 1},
        {"two elements apart", R"({"p":[1,2,3,4,5]})", R"({"p":[1,9,3,9,5]})", 2},
        {"an integer becomes a float", R"({"a":1})", R"({"a":1.0})", 1},
        {"negative zero", R"({"a":0.0})", R"({"a":-0.0})", 1},
        {"a value of another type", R"({"a":{"b":1}})", R"({"a":[1]})", 1},
        {"deep inside", R"({"r":{"HKLM\\X":{"v":{"type":"REG_DWORD","data":1}}}})",
         R"({"r":{"HKLM\\X":{"v":{"type":"REG_DWORD","data":2}}}})", 1},
        {"the root replaced", R"({"a":1})", R"([1,2])", 1},
        {"emptied", R"({"a":[1,2],"b":{"c":1}})", R"({"a":[],"b":{}})", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Json from = parse(c.from), to = parse(c.to);
        const Json ops = delta::diff(from, to);
        EXPECT_EQ(ops.size(), c.ops) << ops.dump();
        Json got = from;
        ASSERT_TRUE(delta::apply(got, ops)) << ops.dump();
        EXPECT_TRUE(delta::same(got, to));
        EXPECT_EQ(got.dump(2), to.dump(2));
        // Another process applies them as read back from the text.
        Json again = from;
        ASSERT_TRUE(delta::apply(again, Json::parse(ops.dump())));
        EXPECT_EQ(again.dump(2), to.dump(2));
    }
}

TEST(StateDelta, IntegersCompareByValueWhateverTheirSign) {
    EXPECT_TRUE(delta::same(Json(uint64_t{5}), Json(int64_t{5})));
    EXPECT_FALSE(delta::same(Json(int64_t{-1}), Json(uint64_t{18446744073709551615ull})));
    EXPECT_FALSE(delta::same(Json(1), Json(1.0)));
    EXPECT_TRUE(delta::diff(parse(R"({"a":5})"), Json{{"a", int64_t{5}}}).empty());
}

TEST(StateDelta, AChangeNamedByItsPlaceComparesOnlyThere) {
    Json from = parse(R"({"processes":[{"pid":4},{"pid":8}],"other":1})");
    Json to = from;
    to["processes"][1]["priorityClass"] = 64;
    to["other"] = 2;  // outside the place named: not looked at
    const Json ops = delta::diff_at(from, to, Json::array({"processes", 1}));
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0]["set"], Json::array({"processes", 1, "priorityClass"}));
    // A place that is not there compares everything.
    EXPECT_EQ(delta::diff_at(from, to, Json::array({"processes", 7})).size(), 2u);
}

TEST(StateDelta, ChangesThatDoNotFitAreRefused) {
    const Json state = parse(R"({"a":{"b":1},"l":[1,2]})");
    const char* bad[] = {
        R"([{"del":["a","x"]}])",                           // no such member
        R"([{"set":["nada","b"],"to":1}])",                 // no such parent
        R"([{"set":["l",5],"to":1}])",                      // past the end
        R"([{"splice":["l"],"at":1,"cut":5,"add":[]}])",    // cuts past the end
        R"([{"splice":["a"],"at":0,"cut":0,"add":[]}])",    // not a list
        R"([{"set":["a"]}])",                               // no value
        R"([{"mover":["a"]}])",                             // unknown
        R"({"set":["a"],"to":1})",                          // not a list of changes
    };
    for (const char* ops : bad) {
        SCOPED_TRACE(ops);
        Json s = state;
        EXPECT_FALSE(delta::apply(s, parse(ops)));
    }
}

}  // namespace
}  // namespace zt
