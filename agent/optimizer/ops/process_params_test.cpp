// The parameters each process action accepts: validate and desired, one table per action.
// Neither slot looks at the process, so these run without a machine.
#include <gtest/gtest.h>

#include "agent/optimizer/ops/cpu_sets.h"
#include "agent/optimizer/ops/ecoqos.h"
#include "agent/optimizer/ops/memory_priority.h"
#include "agent/optimizer/ops/process.h"
#include "agent/optimizer/ops/working_set_trim.h"
#include "common/json.h"

namespace zt::opt {
namespace {

// Each row fixes the results of two independent calls, so a value can be refused by validate and
// still have a desired state.
struct ParamCase {
    const char* params;          // JSON text
    const char* validate_error;  // nullptr: accepted
    const char* desired;         // compact JSON of the desired state, or the error text of desired
};

// Returns void because the ASSERT macros need it; a failed ASSERT leaves this helper and skips its
// remaining rows. The target is only a placeholder that is never opened, and current matters just
// to an action whose desired state depends on the capture.
void check_params(const Action& a, std::initializer_list<ParamCase> cases, const Json& current = Json::object()) {
    const Target t = ProcessTarget{5980, "slack.exe", 1};
    for (const auto& c : cases) {
        // Adds the params text to every failure below, since all rows share the same source lines.
        SCOPED_TRACE(c.params);
        auto params = json::parse_strict(c.params);
        ASSERT_TRUE(params) << params.error();
        auto v = a.validate(t, *params);
        if (c.validate_error) {
            ASSERT_FALSE(v);
            EXPECT_EQ(to_text(v.error()), c.validate_error);
        } else {
            EXPECT_TRUE(v) << to_text(v.error());
        }
        // Called even after validate has refused, to pin down what desired does alone with bad
        // params.
        auto d = a.desired(t, *params, current);
        // Compares exact text, so key order and number format count as well as the values.
        EXPECT_EQ(d ? json::dump(*d) : to_text(d.error()), c.desired);
    }
}

// Shows the split between reading and judging. 256, 96 and 4294967295 are readable 32-bit numbers,
// so validate calls them a bad class while desired passes them on. 4294967296 is one past the
// range and, like text, -1, 64.0 and null, is reported as missing by both calls. The extra key in
// the row with 128 is accepted but does not reach the desired state.
TEST(ProcessParams, Priority) {
    constexpr const char* kMissing = "pré-condição: parâmetro class ausente";
    constexpr const char* kBad = "pré-condição: classe de prioridade inválida (realtime é proibido)";
    check_params(PriorityAction(), {
                                       {R"({"class":64})", nullptr, R"({"class":64})"},
                                       {R"({"class":16384})", nullptr, R"({"class":16384})"},
                                       {R"({"class":32})", nullptr, R"({"class":32})"},
                                       {R"({"class":32768})", nullptr, R"({"class":32768})"},
                                       {R"({"class":128,"other":1})", nullptr, R"({"class":128})"},
                                       {R"({"class":256})", kBad, R"({"class":256})"},
                                       {R"({"class":96})", kBad, R"({"class":96})"},
                                       {R"({"class":0})", kBad, R"({"class":0})"},
                                       {R"({"class":4294967295})", kBad, R"({"class":4294967295})"},
                                       {R"({"class":4294967296})", kMissing, kMissing},
                                       {R"({"class":"64"})", kMissing, kMissing},
                                       {R"({"class":-1})", kMissing, kMissing},
                                       {R"({"class":64.0})", kMissing, kMissing},
                                       {R"({"class":null})", kMissing, kMissing},
                                       {R"({})", kMissing, kMissing},
                                       {R"([64])", kMissing, kMissing},
                                   });
}

TEST(ProcessParams, EcoQos) {
    // The flag changes only stateMask; controlMask is 1 in every row. Key names are
    // case-sensitive, so {"ecoqos":false} is refused by validate and its false is not seen by
    // desired, which gives stateMask 1.
    constexpr const char* kMissing = "pré-condição: parâmetro ecoQos ausente";
    // desired does not refuse: a flag it cannot read counts as on.
    check_params(EcoQosAction(), {
                                     {R"({"ecoQos":true})", nullptr, R"({"controlMask":1,"stateMask":1})"},
                                     {R"({"ecoQos":false})", nullptr, R"({"controlMask":1,"stateMask":0})"},
                                     {R"({"ecoQos":1})", kMissing, R"({"controlMask":1,"stateMask":1})"},
                                     {R"({"ecoQos":"true"})", kMissing, R"({"controlMask":1,"stateMask":1})"},
                                     {R"({"ecoqos":false})", kMissing, R"({"controlMask":1,"stateMask":1})"},
                                     {R"({})", kMissing, R"({"controlMask":1,"stateMask":1})"},
                                     {R"(true)", kMissing, R"({"controlMask":1,"stateMask":1})"},
                                 });
}

// Desired ids come out sorted and without duplicates, so [258,256,258] becomes [256,258] and two
// lists naming the same sets compare equal.
TEST(ProcessParams, CpuSets) {
    constexpr const char* kMissing = "pré-condição: parâmetro ids ausente";
    constexpr const char* kBadId = "pré-condição: id de CPU Set inválido";
    // One bad element spoils the list: [256,1.5] fails although 256 is fine. The limits are 0 and
    // 4294967295, so 4294967296 is a bad id. An empty list is refused by validate alone, while
    // desired still returns it. A number or an object in place of the array counts as a missing
    // parameter.
    check_params(CpuSetAction(), {
                                     {R"({"ids":[258,256,258]})", nullptr, R"({"ids":[256,258]})"},
                                     {R"({"ids":[4294967295,0]})", nullptr, R"({"ids":[0,4294967295]})"},
                                     {R"({"ids":[]})", "pré-condição: conjunto vazio", R"({"ids":[]})"},
                                     {R"({"ids":[-1]})", kBadId, kBadId},
                                     {R"({"ids":[256,1.5]})", kBadId, kBadId},
                                     {R"({"ids":[4294967296]})", kBadId, kBadId},
                                     {R"({"ids":["256"]})", kBadId, kBadId},
                                     {R"({"ids":256})", kMissing, kMissing},
                                     {R"({"ids":{"a":256}})", kMissing, kMissing},
                                     {R"({})", kMissing, kMissing},
                                 });
}

TEST(ProcessParams, MemoryPriority) {
    constexpr const char* kMissing = "pré-condição: parâmetro memoryPriority ausente";
    constexpr const char* kRange = "pré-condição: memoryPriority fora de 1..5";
    // 0 and 6 sit just outside the accepted range and are refused by validate only, since desired
    // does not check the range. 3.0, "3" and -3 are not readable as unsigned integers, so they
    // give the missing message from both calls.
    check_params(MemoryPriorityAction(), {
                                             {R"({"memoryPriority":1})", nullptr, R"({"memoryPriority":1})"},
                                             {R"({"memoryPriority":5})", nullptr, R"({"memoryPriority":5})"},
                                             {R"({"memoryPriority":0})", kRange, R"({"memoryPriority":0})"},
                                             {R"({"memoryPriority":6})", kRange, R"({"memoryPriority":6})"},
                                             {R"({"memoryPriority":3.0})", kMissing, kMissing},
                                             {R"({"memoryPriority":"3"})", kMissing, kMissing},
                                             {R"({"memoryPriority":-3})", kMissing, kMissing},
                                             {R"({})", kMissing, kMissing},
                                         });
}

TEST(ProcessParams, WorkingSetTrim) {
    // This message wins when both conditions fail: a null reason with category companion reports
    // the missing trigger, which fixes the order of the checks in validate.
    constexpr const char* kNoReason =
        "pré-condição: sem condição de disparo (vazamento confirmado ou pressão de memória)";
    constexpr const char* kCategory = "pré-condição: trim só é permitido na categoria background";
    // desired ignores the params and takes the captured working set.
    const Json current = {{"flags", 0}, {"maxWs", 1413120}, {"minWs", 204800}, {"workingSet", 325058560}};
    // The same text is expected in every row, refused ones included, because the value is the
    // workingSet of current above and not taken from the params.
    constexpr const char* kFrom = R"({"trimFrom":325058560})";
    // Reason and category are matched exactly, so "LEAK" is no trigger. Pressure passes without a
    // leakRule, and a leak passes with one. An absent category or one that is not text is refused
    // like a wrong one, and null params count as having no reason.
    check_params(WorkingSetTrimAction(),
                 {
                     {R"({"reason":"leak","category":"background","leakRule":"R-MEM-LEAK"})", nullptr, kFrom},
                     {R"({"reason":"pressure","category":"background"})", nullptr, kFrom},
                     {R"({"reason":null,"category":"background"})", kNoReason, kFrom},
                     {R"({"reason":"LEAK","category":"background"})", kNoReason, kFrom},
                     {R"({"category":"background"})", kNoReason, kFrom},
                     {R"({"reason":null,"category":"companion"})", kNoReason, kFrom},
                     {R"({"reason":"leak","category":"companion"})", kCategory, kFrom},
                     {R"({"reason":"pressure","category":"foreground"})", kCategory, kFrom},
                     {R"({"reason":"pressure"})", kCategory, kFrom},
                     {R"({"reason":"leak","category":1})", kCategory, kFrom},
                     {R"(null)", kNoReason, kFrom},
                 },
                 current);
    const WorkingSetTrimAction trim;
    const Target t = ProcessTarget{5980, "slack.exe", 1};
    // With no captured working set to read, desired still succeeds and gives a null trimFrom
    // instead of an error, so code reading that key must accept null.
    auto none = trim.desired(t, Json::object(), Json::object());
    ASSERT_TRUE(none);
    EXPECT_EQ(json::dump(*none), R"({"trimFrom":null})");
}

}  // namespace
}  // namespace zt::opt
