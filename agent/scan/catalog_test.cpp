/*
 * Exercises the catalogue through its public functions. The built-in document is loaded to check
 * its rows and the lookups, and small inline documents then probe matching, required fields,
 * nulls, number ranges and repeated keys. Each test parses its own catalogue, so they share no
 * state and can run in any order.
 */
#include "agent/scan/catalog.h"

#include <gtest/gtest.h>

namespace zt::scan {
namespace {

// Pins exact values and the number of processor and kit rows, so adding such a row or changing the
// version in the built-in document needs a matching edit here.
TEST(HwCatalog, BuiltInDocumentHoldsItsRows) {
    auto c = hw_catalog_load();
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->catalog_version, "2026.11.06-pil");
    ASSERT_EQ(c->cpu_db.size(), 1u);
    const auto& cpu = c->cpu_db.at("Ryzen 7 8700F");
    EXPECT_EQ(cpu.official_mts.size(), 2u);
    EXPECT_EQ(cpu.max_gpu_lanes, 8u);
    EXPECT_EQ(cpu.igpu, false);
    EXPECT_EQ(cpu.max_gpu_gen, 4u);
    ASSERT_EQ(c->kit_db.size(), 2u);
    const auto& xmp = c->kit_db.at("KF556C40BB-16").profiles;
    // ASSERT rather than EXPECT, because indexing xmp[0] in an empty vector would be undefined
    // behaviour.
    ASSERT_EQ(xmp.size(), 1u);
    EXPECT_EQ(xmp[0].name, "XMP #1");
    EXPECT_EQ(xmp[0].mts, 5600u);
    EXPECT_EQ(xmp[0].timings, "40-40-40");
    EXPECT_FLOAT_EQ(*xmp[0].vdd, 1.25f);
    EXPECT_EQ(c->kit_db.at("KF556C40BBE-16").profiles.at(0).name, "EXPO #1");
    const auto& gpu = c->gpu_db.at("1002:73FF");
    EXPECT_EQ(gpu.name, "Navi 23 (RX 6600 / 6600 XT / 6650 XT)");
    EXPECT_EQ(gpu.native_lanes, 8u);
    EXPECT_EQ(gpu.native_gen, 4u);
    EXPECT_TRUE(gpu.board_switch);
}

TEST(HwCatalog, Lookups) {
    auto c = hw_catalog_load();
    ASSERT_TRUE(c);
    // The upper-case query shows that case is ignored. The 8700G query shares all but the last
    // letter with the stored 8700F, proving that the whole catalogue name has to be contained.
    struct CpuCase {
        const char* query;
        const char* found;  // nullptr: nothing
    } cpus[] = {
        {"AMD Ryzen 7 8700F 8-Core Processor", "Ryzen 7 8700F"},
        {"AMD RYZEN 7 8700F 8-CORE PROCESSOR", "Ryzen 7 8700F"},
        {"AMD Ryzen 7 8700G w/ Radeon 780M Graphics", nullptr},
        {"", nullptr},
    };
    for (const auto& k : cpus) {
        SCOPED_TRACE(k.query);
        auto m = catalog_find_cpu(*c, k.query);
        if (!k.found) {
            EXPECT_FALSE(m);
            continue;
        }
        ASSERT_TRUE(m);
        EXPECT_EQ(*m->name, k.found);
    }

    // Covers trimming of spaces and a tab together with the fallback that ignores case. The next
    // query adds one trailing letter and must fail, so a shared prefix is not enough.
    auto expo = catalog_find_kit(*c, "  kf556c40bbe-16 \t");
    ASSERT_TRUE(expo);
    EXPECT_EQ(expo->profiles.at(0).name, "EXPO #1");
    EXPECT_FALSE(catalog_find_kit(*c, "kf556c40bbe-16x"));
    // Compares addresses: the lookup must return the catalogue's own entry, not an equal copy.
    EXPECT_EQ(catalog_find_kit(*c, "KF556C40BB-16"), &c->kit_db.at("KF556C40BB-16"));
    EXPECT_FALSE(catalog_find_kit(*c, ""));

    const auto* navi = catalog_find_gpu(*c, 0x1002, 0x73ff);
    ASSERT_TRUE(navi);
    EXPECT_EQ(navi->name, "Navi 23 (RX 6600 / 6600 XT / 6650 XT)");
    EXPECT_FALSE(catalog_find_gpu(*c, 0x10DE, 0x2684));

    const auto& ryzen = c->cpu_db.at("Ryzen 7 8700F");
    EXPECT_EQ(catalog_official_mts(ryzen, "2x1R"), 5200u);
    EXPECT_EQ(catalog_official_mts(ryzen, "4x1R"), 3600u);
    EXPECT_FALSE(catalog_official_mts(ryzen, "2x2R"));
    // Rank keys, unlike processor names and part numbers, are matched with their case.
    EXPECT_FALSE(catalog_official_mts(ryzen, "2X1R"));
}

TEST(HwCatalog, LongestContainedProcessorNameWinsAndLowerCaseGpuKeysAreNeverFound) {
    // All three processor names occur in the query below, with lengths 7, 13 and 4. The winner has
    // no speeds of its own, so the empty map checked later shows that nothing is merged in from
    // the shorter "Ryzen 7".
    auto c = hw_catalog_parse(R"({"catalogVersion":"t","kit_db":{},
        "cpu_db":{"Ryzen 7":{"official_mts":{"2x1R":4800}},"Ryzen 7 8700F":{},"8700":{}},
        "gpu_db":{"1002:73ff":{"name":"minúsculas"}}})");
    ASSERT_TRUE(c) << c.error();
    auto m = catalog_find_cpu(*c, "AMD Ryzen 7 8700F 8-Core Processor");
    ASSERT_TRUE(m);
    EXPECT_EQ(*m->name, "Ryzen 7 8700F");
    EXPECT_TRUE(m->entry->official_mts.empty());
    // The stored key ends in "73ff" while the lookup builds "1002:73FF", so the entry loads but is
    // not found.
    EXPECT_FALSE(catalog_find_gpu(*c, 0x1002, 0x73FF));
}

TEST(HwCatalog, DocumentRules) {
    struct Case {
        const char* name;
        const char* doc;
        const char* error;  // nullptr: loads; else a part of the error text
    } cases[] = {
        {"no gpu_db", R"({"catalogVersion":"v","cpu_db":{},"kit_db":{}})", nullptr},
        {"no kit_db", R"({"catalogVersion":"v","cpu_db":{}})", "missing field `kit_db`"},
        {"no version", R"({"cpu_db":{},"kit_db":{}})", "missing field `catalogVersion`"},
        {"null version", R"({"catalogVersion":null,"cpu_db":{},"kit_db":{}})", "expected a string"},
        {"null gpu_db", R"({"catalogVersion":"v","cpu_db":{},"kit_db":{},"gpu_db":null})", "expected a map"},
        {"igpu null", R"({"catalogVersion":"v","cpu_db":{"X":{"igpu":null,"max_gpu_lanes":null}},"kit_db":{}})", nullptr},
        {"board_switch null", R"({"catalogVersion":"v","cpu_db":{},"kit_db":{},"gpu_db":{"1:2":{"name":"g","board_switch":null}}})",
         "expected a boolean"},
        {"unknown keys everywhere",
         R"({"catalogVersion":"v","bios_db":{"x":1},"cpu_db":{"X":{"extra":[1,{"a":2}]}},
             "kit_db":{"K":{"profiles":[{"name":"XMP #1","mts":1,"cl":40}],"brand":"k"}}})",
         nullptr},
        {"fraction for an integer", R"({"catalogVersion":"v","cpu_db":{"X":{"max_gpu_lanes":8.5}},"kit_db":{}})",
         "expected u32"},
        {"integer past 32 bits", R"({"catalogVersion":"v","cpu_db":{"X":{"official_mts":{"2x1R":4294967296}}},"kit_db":{}})",
         "expected u32"},
        {"negative", R"({"catalogVersion":"v","cpu_db":{},"kit_db":{"K":{"profiles":[{"name":"n","mts":-1}]}}})",
         "expected u32"},
        {"profile without mts", R"({"catalogVersion":"v","cpu_db":{},"kit_db":{"K":{"profiles":[{"name":"n"}]}}})",
         "missing field `mts`"},
        {"kit without profiles", R"({"catalogVersion":"v","cpu_db":{},"kit_db":{"K":{}}})", "missing field `profiles`"},
        {"schema key twice", R"({"catalogVersion":"v","catalogVersion":"w","cpu_db":{},"kit_db":{}})",
         "duplicate field `catalogVersion`"},
        {"schema key twice inside", R"({"catalogVersion":"v","cpu_db":{"X":{"igpu":true,"igpu":false}},"kit_db":{}})",
         "duplicate field `igpu`"},
        {"text after the document", R"({"catalogVersion":"v","cpu_db":{},"kit_db":{}} x)", ""},
        {"not an object", "[]", ""},
        {"not JSON", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = hw_catalog_parse(c.doc);
        if (!c.error) {
            // The streamed r.error() is evaluated only if the expectation fails, so it is not
            // called on a good result.
            EXPECT_TRUE(r) << r.error();
            continue;
        }
        // Stops the whole test, later cases included, since the lines below read an error that
        // would not exist.
        ASSERT_FALSE(r);
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(r.error().rfind("hw_db.json inválido: ", 0), 0u) << r.error();
        EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
        // An empty expected text is found in any string, so those cases check only the prefix.
        // They also skip the position check, which applies to cases that name a specific message.
        if (*c.error) {
            EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
        }
    }
}

// Keys of the data maps may repeat, unlike schema fields. The second "K" replaces the first entry
// entirely; the two profile lists are not joined.
TEST(HwCatalog, ALaterMapEntryReplacesTheEarlier) {
    auto c = hw_catalog_parse(R"({"catalogVersion":"v","cpu_db":{},"kit_db":{
        "K":{"profiles":[{"name":"XMP #1","mts":3200}]},
        "K":{"profiles":[{"name":"EXPO #1","mts":6000}]}}})");
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->kit_db.at("K").profiles.at(0).name, "EXPO #1");
}

}  // namespace
}  // namespace zt::scan
