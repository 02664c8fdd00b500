/*
 * Pins the JSON that the engine and its elevated worker exchange, by comparing exact text and by
 * reading it back. Requests keep a fixed key order, while responses and free-form values come out
 * with sorted keys; a change in either breaks these expectations. The reader is tested for what it
 * tolerates and what it refuses, and the salvage function for how many whole results it recovers
 * from a text cut at chosen points. One sample snapshot feeds most of the tests, so its fields
 * also appear inside the expected strings and must change together with them.
 */
#include "agent/optimizer/elevated/elevated.h"

#include <gtest/gtest.h>

namespace zt::opt {
namespace {

// The profile and the volatile flag are left at their defaults, which appear in the expected texts
// as null and false.
Snapshot sample_snapshot() {
    Snapshot s;
    s.id = 4;
    s.action_id = "A-SVC-OEM-DISABLE";
    s.target = ServiceTarget{"OemSvc"};
    s.captured_at_unix = 1'700'000'000;
    s.state = Json{{"startType", 2}, {"running", true}};
    s.applied = Json{{"startType", 4}, {"running", false}};
    s.revert_on_close = true;
    s.elevated = true;
    s.item_key = "svc|A-SVC-OEM-DISABLE|oemsvc";
    return s;
}

TEST(ElevatedBatch, RequestText) {
    // Protocol and dry run are not set here, so the expected text also pins their defaults, 2 and
    // false.
    ElevatedBatch b;
    b.parent_pid = 4321;
    b.ops.push_back(ElevatedApplyOp{"A-SEC-TWEAKPACK-REVERT",
                                    RegistryTarget{"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management"},
                                    Json(nullptr), std::nullopt, "finding:R-SEC-TWEAKPACK"});
    b.ops.push_back(ElevatedRevertOp{sample_snapshot()});
    // The keys are given as z, a and expected as a, z: free-form values are sorted, although the
    // operation's own fields around them are not.
    b.ops.push_back(ElevatedPlanOp{"A-SVC-OEM-DISABLE", ServiceTarget{"OemSvc"}, Json{{"z", 1}, {"a", 2}}});
    // The first operation has neither a profile nor params, and both are written as null. Its
    // state from before is absent as well, yet that key is left out altogether.
    EXPECT_EQ(serialize_elevated_batch(b),
              R"({"protocol":2,"parentPid":4321,"dryRun":false,"ops":[)"
              R"({"op":"apply","actionId":"A-SEC-TWEAKPACK-REVERT","target":{"kind":"registry","path":)"
              R"("HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management"},"params":null,)"
              R"("profile":null,"itemKey":"finding:R-SEC-TWEAKPACK"},)"
              R"({"op":"revert","snapshot":{"id":4,"actionId":"A-SVC-OEM-DISABLE","target":{"kind":"service",)"
              R"("name":"OemSvc"},"capturedAtUnix":1700000000,"state":{"running":true,"startType":2},)"
              R"("applied":{"running":false,"startType":4},"revertOnClose":true,"elevated":true,"volatile":false,)"
              R"("profile":null,"itemKey":"svc|A-SVC-OEM-DISABLE|oemsvc"}},)"
              R"({"op":"plan","actionId":"A-SVC-OEM-DISABLE","target":{"kind":"service","name":"OemSvc"},)"
              R"("params":{"a":2,"z":1}}]})");
}

TEST(ElevatedBatch, ResponseWrittenSortedAndReadBack) {
    ElevatedBatchResult r;
    // The values are positional: index, ok, message, snapshot, current, desired, would-change. The
    // first result has only a snapshot and the second only the last three, so between them each
    // optional field is tried both present and absent.
    r.results.push_back({0, true, "aplicado", sample_snapshot(), std::nullopt, std::nullopt, std::nullopt});
    r.results.push_back({1, true, "simulado", std::nullopt, Json(1), Json(2), true});
    const std::string text = serialize_elevated_batch_result(r);
    EXPECT_TRUE(text.starts_with(
        R"({"protocol":2,"results":[{"current":null,"desired":null,"index":0,"message":"aplicado","ok":true,)"
        R"("snapshot":{"actionId":"A-SVC-OEM-DISABLE","applied":{"running":false,"startType":4},)"
        R"("capturedAtUnix":1700000000,"elevated":true,"id":4,"itemKey":"svc|A-SVC-OEM-DISABLE|oemsvc",)"
        R"("profile":null,"revertOnClose":true,"state":{"running":true,"startType":2},)"
        R"("target":{"kind":"service","name":"OemSvc"},"volatile":false},"wouldChange":null},)"))
        << text;
    auto back = deserialize_elevated_batch_result(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->protocol, 2u);
    ASSERT_EQ(back->results.size(), 2u);
    EXPECT_EQ(back->results[0].snapshot, sample_snapshot());
    // Written as null and read back as absent, not as a JSON null value.
    EXPECT_FALSE(back->results[0].current);
    EXPECT_EQ(*back->results[1].current, Json(1));
    EXPECT_EQ(*back->results[1].desired, Json(2));
    EXPECT_EQ(back->results[1].would_change, true);
}

TEST(ElevatedBatch, ResponseReader) {
    // The accepted texts show that unknown keys, any key order and a null or missing snapshot are
    // tolerated. A missing or repeated field, a wrong type, a negative index, text after the end
    // and an array in place of the object are refused.
    struct Case {
        const char* text;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {R"({"protocol":2,"results":[{"index":0,"ok":true,"message":"revertido"}]})", nullptr},
        {R"({"results":[{"extra":[1],"message":"x","ok":false,"index":3,"snapshot":null}],"protocol":2,"v":1})",
         nullptr},
        {R"({"protocol":2,"results":[]})", nullptr},
        {R"({"protocol":2,"results":[{"index":0,"ok":true}]})", "missing field `message`"},
        {R"({"protocol":2,"results":[]} x)", ""},
        {R"({"protocol":2,"protocol":2,"results":[]})", "duplicate field `protocol`"},
        {R"({"protocol":2,"results":[{"index":-1,"ok":true,"message":"m"}]})", "invalid"},
        {R"({"protocol":2,"results":[{"index":0,"ok":"sim","message":"m"}]})", "invalid type"},
        {R"({"protocol":2})", "missing field `results`"},
        {R"([2,[]])", "invalid type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = deserialize_elevated_batch_result(c.text);
        if (!c.error) {
            EXPECT_TRUE(r) << r.error();
        } else {
            ASSERT_FALSE(r);
            // The error is a fragment to look for. An empty one is found in any message, so that
            // case requires the refusal alone.
            EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
        }
    }
}

// An apply carries the state the engine read before sending, after its item key; the reader
// gives it back (the worker does not use it).
TEST(ElevatedBatch, AnApplyCarriesTheStateFromBefore) {
    ElevatedBatch b;
    b.parent_pid = 7;
    ElevatedApplyOp op{"A-SVC-OEM-DISABLE", ServiceTarget{"OemSvc"}, Json::object(), "meu", "k"};
    op.before = json::JsonBox(Json{{"startType", 2}, {"running", true}});
    b.ops.push_back(op);
    const std::string text = serialize_elevated_batch(b);
    // The closing brace is part of the fragment, so the state from before must be the operation's
    // last key.
    EXPECT_NE(text.find(R"("profile":"meu","itemKey":"k","before":{"running":true,"startType":2}})"), std::string::npos)
        << text;
    auto back = parse_elevated_batch(text);
    ASSERT_TRUE(back) << back.error();
    // Compares the whole operation, so a field lost on the way through the text fails here even if
    // it is not named.
    EXPECT_EQ(std::get<ElevatedApplyOp>(back->ops[0]), op);
}

// The whole results at the start of a response cut short, as the worker writes it.
TEST(ElevatedBatch, WholeResultsOfAResponseCutShort) {
    ElevatedBatchResult r;
    Snapshot odd = sample_snapshot();
    // Braces, a bracket and a quote inside a string: a scan that counted brackets without
    // following strings and escapes would end this result in the wrong place.
    odd.state = Json{{"nota", "chaves } e ] e \" num texto; ação"}};
    r.results.push_back({0, true, "aplicado", odd, std::nullopt, std::nullopt, std::nullopt});
    r.results.push_back({1, false, "alteração não confirmada", sample_snapshot(), std::nullopt, std::nullopt,
                         std::nullopt});
    const std::string text = serialize_elevated_batch_result(r);
    // The text before the first result is 25 characters long, so that result starts at offset 25.
    // Searching from 30 skips it and finds the opening brace of the second.
    const size_t second = text.find(R"({"current")", 30);
    ASSERT_NE(second, std::string::npos);
    // The cuts are lengths in bytes. Dropping the last 2 removes just the closing "]}", so both
    // results are whole; second - 1 ends right after the first result's brace, before the comma.
    // The cut at "ção" + 1 falls between the two bytes of "ç", and 20 ends before the list opens.
    struct Case {
        const char* name;
        size_t length;
        size_t results;
    } cases[] = {
        {"whole", text.size(), 2},
        {"without its end", text.size() - 2, 2},
        {"in the second result", second + 40, 1},
        {"just after the first", second - 1, 1},
        {"inside the first one's text", text.find("num texto") + 3, 0},
        {"in the middle of a letter", text.find("ção") + 1, 0},
        {"before any result", 20, 0},
        {"nothing", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = salvage_elevated_results(std::string_view(text).substr(0, c.length));
        ASSERT_EQ(got.size(), c.results);
        if (c.results > 0) EXPECT_EQ(got[0].snapshot, odd);
        if (c.results > 1) EXPECT_EQ(got[1].message, "alteração não confirmada");
    }
    EXPECT_TRUE(salvage_elevated_results(R"({"protocol":2,"results":[{"index":0}]})").empty());  // not a result
    // Nothing here is ever closed, so there is no whole result. The depth also shows that the scan
    // copes with 200000 levels without exhausting the stack.
    EXPECT_TRUE(salvage_elevated_results(R"({"protocol":2,"results":[)" + std::string(200000, '{')).empty());
    // Closed this time, so the braces balance and the value looks whole; it has to be turned down
    // for its depth.
    EXPECT_TRUE(salvage_elevated_results(R"({"protocol":2,"results":[)" + std::string(200000, '{') +
                                         std::string(200000, '}'))
                    .empty());  // deeper than the reader takes
}

TEST(ElevatedBatch, ErrorTexts) {
    // A refusal has a fixed text, while a failure shows the text it was given, unchanged.
    EXPECT_EQ(elevated_error_fmt(ElevatedError::declined()), "elevação recusada no UAC");
    EXPECT_EQ(elevated_error_fmt(ElevatedError::failed("gravar pedido: negado")), "gravar pedido: negado");
}

}  // namespace
}  // namespace zt::opt
