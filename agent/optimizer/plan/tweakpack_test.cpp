/*
 * Tests the JSON form of the Memory Management values from both sides. One test feeds the reader a
 * table of states, accepted and refused, and compares the exact error text. The other writes a
 * snapshot that mixes the value kinds, checks key order and text, and reads it back. Most states
 * are built by placing one entry under DisablePagingExecutive, which is index 3 of the snapshot,
 * with the other four names absent.
 */
#include "agent/optimizer/plan/tweakpack.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace zt::opt {
namespace {

using json::Json;

// The text has to be valid JSON, so that a refusal in the table comes from the snapshot reader and
// not from the parser.
Json parse(std::string_view text) { return json::parse_strict(text).value(); }

// A state with the given entry for DisablePagingExecutive and absent values elsewhere.
std::string with_entry(std::string_view entry) {
    // The entry is pasted in as raw text. It can therefore also close its own object and add a
    // sixth member, as the "Extra" case does.
    return std::string(R"({"ClearPageFileAtShutdown":{"ty":"absent"},"DisablePagingExecutive":)") +
           std::string(entry) +
           R"(,"FeatureSettingsOverride":{"ty":"absent"},"FeatureSettingsOverrideMask":{"ty":"absent"},)"
           R"("LargeSystemCache":{"ty":"absent"}})";
}

TEST(MmSnapshot, ReaderRefusesEveryDeviation) {
    // The accepted cases come first, then the refusals roughly in the order of the reader's
    // checks. Both sides of the size limit are covered: 128 digits make 64 bytes and pass, 130
    // make 65 and fail.
    struct Case {
        std::string state;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {with_entry(R"({"ty":4,"hex":"03000000","num":3})"), nullptr},
        {with_entry(R"({"ty":4,"hex":"0A0b0C0d"})"), nullptr},
        {with_entry(R"({"ty":"absent","hex":"03000000"})"), nullptr},
        {with_entry(R"({"ty":1,"hex":""})"), nullptr},
        {with_entry(R"({"ty":11,"hex":"0300000000000000"})"), nullptr},
        {with_entry(R"({"ty":3,")" + std::string("hex\":\"") + std::string(128, 'f') + "\"}"), nullptr},
        {R"({"ClearPageFileAtShutdown":{"ty":"absent"}})", "snapshot de Memory Management inválido"},
        {"[1,2,3,4,5]", "snapshot de Memory Management inválido"},
        {with_entry(R"({"ty":"absent"},"Extra":{"ty":"absent"})"), "snapshot de Memory Management inválido"},
        {R"({"clearPageFileAtShutdown":{"ty":"absent"},"DisablePagingExecutive":{"ty":"absent"},)"
         R"("FeatureSettingsOverride":{"ty":"absent"},"FeatureSettingsOverrideMask":{"ty":"absent"},)"
         R"("LargeSystemCache":{"ty":"absent"}})",
         "snapshot com nomes de valor fora da lista D-32"},
        {with_entry(R"({"ty":"dword","hex":"03000000"})"), "tipo de valor ausente"},
        {with_entry(R"({"ty":-4,"hex":"03000000"})"), "tipo de valor ausente"},
        {with_entry(R"({"ty":4.0,"hex":"03000000"})"), "tipo de valor ausente"},
        {with_entry(R"({"hex":"03000000"})"), "tipo de valor ausente"},
        {with_entry("4"), "tipo de valor ausente"},
        {with_entry(R"({"ty":2,"hex":"00"})"), "tipo de registro 2 não aceito no rollback"},
        {with_entry(R"({"ty":4})"), "dados ausentes"},
        {with_entry(R"({"ty":4,"hex":3})"), "dados ausentes"},
        {with_entry(R"({"ty":4,"hex":"0300"})"), "tamanho incompatível com o tipo"},
        {with_entry(R"({"ty":11,"hex":"03000000"})"), "tamanho incompatível com o tipo"},
        {with_entry(R"({"ty":4,"hex":"0300000"})"), "hex inválido"},
        {with_entry(R"({"ty":4,"hex":"0300000g"})"), "hex inválido"},
        {with_entry(R"({"ty":3,")" + std::string("hex\":\"") + std::string(130, 'f') + "\"}"), "hex inválido"},
    };
    for (const auto& c : cases) {
        // Shows the start of the failing state in the output; the cut at 160 characters keeps long
        // hex cases short.
        SCOPED_TRACE(c.state.substr(0, 160));
        auto r = mm_snapshot_parse(parse(c.state));
        if (!c.error) {
            EXPECT_TRUE(r) << r.error();
        } else {
            // ASSERT ends the test here, because error() has a meaning only for a refused state.
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
    // No "num" member is given, so the 3 must come from the little-endian bytes.
    auto three = mm_snapshot_parse(parse(with_entry(R"({"ty":4,"hex":"03000000"})")));
    EXPECT_EQ(three->values[3].number(), 3u);
    // The case of the hex digits must not matter, since snapshots are compared by their bytes.
    EXPECT_EQ(mm_snapshot_parse(parse(with_entry(R"({"ty":4,"hex":"0A0B0C0D"})")))->values[3],
              mm_snapshot_parse(parse(with_entry(R"({"ty":4,"hex":"0a0b0c0d"})")))->values[3]);
    // An empty REG_SZ is not an absent value.
    auto empty = mm_snapshot_parse(parse(with_entry(R"({"ty":1,"hex":""})")));
    EXPECT_FALSE(empty->values[3].absent());
    EXPECT_TRUE(empty->values[0].absent());
}

TEST(MmSnapshot, WrittenSortedAndReadBackTheSame) {
    MmSnapshot s;
    // The five values cover a REG_DWORD, a REG_QWORD, an absent value, an empty REG_SZ and binary
    // data of the full 64 bytes.
    s.values[0] = {4, {3, 0, 0, 0}};
    s.values[1] = {11, {3, 0, 0, 0, 0, 0, 0, 0}};
    s.values[2] = {};
    s.values[3] = {1, {}};
    s.values[4] = {3, std::vector<uint8_t>(64, 0xAB)};
    const Json j = memory_management_to_json(s);
    // ClearPageFileAtShutdown is last in kMmNames but first in sorted order, and 0xAB must come
    // out in lower case.
    EXPECT_TRUE(json::dump(j).starts_with(R"({"ClearPageFileAtShutdown":{"hex":"abab)"));
    EXPECT_NE(json::dump(j).find(R"("DisablePagingExecutive":{"hex":"","num":null,"ty":1},)"
                                 R"("FeatureSettingsOverride":{"hex":"03000000","num":3,"ty":4},)"
                                 R"("FeatureSettingsOverrideMask":{"hex":"0300000000000000","num":3,"ty":11},)"
                                 R"("LargeSystemCache":{"ty":"absent"}})"),
              std::string::npos)
        << json::dump(j);
    // Going through text and the strict parser, not straight from j, also covers what dump()
    // writes.
    auto back = mm_snapshot_parse(json::parse_strict(json::dump(j)).value());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
}

}  // namespace
}  // namespace zt::opt
