/*
 * Checks how a snapshot and its target turn into text and back. Targets yield a case-folded key
 * and a readable label; snapshots are written as compact JSON with a fixed member order. The same
 * structures are then read by parse_target and parse_snapshot, which accept some freedom in order
 * and extra keys but refuse wrong types, missing fields and repeats. The expected error columns
 * count characters in the input, so editing an input text means recounting them.
 */
#include "agent/optimizer/store/snapshot.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace zt::opt {
namespace {

TEST(Target, KeyAndLabel) {
    // Keys fold ASCII letters only: "ÉPICO" becomes "Épico", with the accented capital left alone.
    // Labels keep the case as given. A process key holds the pid and the creation time, since
    // Windows reuses pids, and leaves out the image name.
    struct Case {
        Target target;
        const char* key;
        const char* label;
    } cases[] = {
        {ProcessTarget{1234, "Game.exe", 133'500'000'000'000'000}, "proc:1234:133500000000000000", "Game.exe (1234)"},
        {ProcessTarget{7, "x.exe", -42}, "proc:7:-42", "x.exe (7)"},
        {ServiceTarget{"WinDefend"}, "svc:windefend", "serviço WinDefend"},
        {PowerSchemeTarget{}, "power:active", "plano de energia"},
        {FolderTarget{"C:\\Users\\Gamer\\AppData\\Local\\Temp"}, "dir:c:\\users\\gamer\\appdata\\local\\temp",
         "C:\\Users\\Gamer\\AppData\\Local\\Temp"},
        {FolderTarget{"D:\\Ação\\ÉPICO"}, "dir:d:\\ação\\Épico", "D:\\Ação\\ÉPICO"},
        {RegistryTarget{"HKCU\\Control Panel\\Mouse"}, "reg:hkcu\\control panel\\mouse",
         "registro HKCU\\Control Panel\\Mouse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(target_key(c.target), c.key);
        EXPECT_EQ(target_label(c.target), c.label);
    }
}

TEST(Target, EqualityIsExactWhileKeysFoldCase) {
    const Target a = ServiceTarget{"WinDefend"}, b = ServiceTarget{"windefend"};
    EXPECT_NE(a, b);
    // Two unequal targets can share a key, so equal keys do not prove equal targets.
    EXPECT_EQ(target_key(a), target_key(b));
    EXPECT_EQ(Target(PowerSchemeTarget{}), Target(PowerSchemeTarget{}));
    // The kind takes part in the comparison, so the same path as a folder and as a registry key is
    // not equal.
    EXPECT_NE(Target(FolderTarget{"C:\\x"}), Target(RegistryTarget{"C:\\x"}));
}

Snapshot sample() {
    Snapshot s;
    s.id = 3;
    s.action_id = "A-PROC-PRIORITY";
    s.target = ProcessTarget{4321, "game.exe", -5};
    s.captured_at_unix = 1'700'000'000;
    // "z" is given before "a" on purpose: the writer sorts the members of free JSON, and the
    // expected text has "a" first.
    s.state = json::parse_strict(R"({"z":1,"a":[1.5,"x"]})").value();
    s.applied = json::parse_strict(R"({"priority":"high"})").value();
    s.revert_on_close = true;
    s.is_volatile = true;
    s.profile = "competitivo";
    return s;
}

TEST(Snapshot, WritesExactBytes) {
    // elevated and itemKey are never set in the sample, yet they are written, as false and null.
    // The members of the snapshot itself keep a fixed order and are not sorted.
    EXPECT_EQ(snapshot_to_text(sample()),
              R"({"id":3,"actionId":"A-PROC-PRIORITY",)"
              R"("target":{"kind":"process","pid":4321,"createTime":-5,"image":"game.exe"},)"
              R"("capturedAtUnix":1700000000,"state":{"a":[1.5,"x"],"z":1},"applied":{"priority":"high"},)"
              R"("revertOnClose":true,"elevated":false,"volatile":true,"profile":"competitivo","itemKey":null})");
    EXPECT_EQ(json::dump(target_to_json(ServiceTarget{"OemSvc"})), R"({"kind":"service","name":"OemSvc"})");
    EXPECT_EQ(json::dump(target_to_json(PowerSchemeTarget{})), R"({"kind":"powerScheme"})");
    EXPECT_EQ(json::dump(target_to_json(FolderTarget{"C:\\t"})), R"({"kind":"folder","path":"C:\\t"})");
    EXPECT_EQ(json::dump(target_to_json(RegistryTarget{"HKLM\\x"})), R"({"kind":"registry","path":"HKLM\\x"})");
}

TEST(Snapshot, RoundTripsEveryTargetKind) {
    for (Target t : {Target(ProcessTarget{1, "a.exe", INT64_MIN}), Target(ServiceTarget{"s"}),
                     Target(PowerSchemeTarget{}), Target(FolderTarget{"C:\\é"}), Target(RegistryTarget{"HKCU\\x"})}) {
        Snapshot s = sample();
        s.target = t;
        // These values are easy to lose on the way: 0 and 0.0 have to stay distinct kinds of
        // number, and 18446744073709551615 does not fit a signed 64-bit integer.
        s.state = json::parse_strict(R"({"n":0,"f":0.0,"big":18446744073709551615,"null":null})").value();
        auto back = parse_snapshot(snapshot_to_text(s));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, s);
    }
}

constexpr const char* kTarget = R"({"kind":"powerScheme"})";

// The extra fields go right after "elevated", so a non-empty argument must begin with a comma. The
// id digit sits at offset 6, and the refusal cases replace it there; moving it would break them.
std::string with(const std::string& fields) {
    return R"({"id":1,"actionId":"A-PWR-PLAN","target":)" + std::string(kTarget) +
           R"(,"capturedAtUnix":10,"state":{"g":"x"},"applied":null,"revertOnClose":true,"elevated":false)" + fields +
           "}";
}

TEST(Snapshot, ReaderAcceptsWhatThePartAllows) {
    // volatile, profile and itemKey may be left out, and an explicit null profile reads the same
    // as an absent one. The array form has no names to go by, so it lists all 11 values in order.
    struct Case {
        std::string text;
        bool is_volatile;
        std::optional<std::string> profile;
    } cases[] = {
        {with(""), false, std::nullopt},
        {with(R"(,"volatile":true,"profile":"p","itemKey":"k","note":{"x":[1,2]})"), true, "p"},
        {with(R"(,"profile":null,"itemKey":null)"), false, std::nullopt},
        {R"([1,"A-PWR-PLAN",{"kind":"powerScheme"},10,{"g":"x"},null,true,false,false,null,null])", false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto s = parse_snapshot(c.text);
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ(s->is_volatile, c.is_volatile);
        EXPECT_EQ(s->profile, c.profile);
        EXPECT_EQ(s->target, Target(PowerSchemeTarget{}));
        // A null in the text is kept as a JSON null value, not treated as a field that was never
        // given.
        EXPECT_TRUE(s->applied->is_null());
    }
    // An absent profile is written back as null.
    auto s = parse_snapshot(with(""));
    EXPECT_NE(snapshot_to_text(*s).find(R"("volatile":false,"profile":null,"itemKey":null})"), std::string::npos);
}

TEST(Target, ReaderTakesKindAnywhereAndSkipsForeignKeys) {
    // The kind may come last, so fields met before it have to be held until it is known. A key
    // that belongs to another kind, such as "path" on a service, is dropped. The pid case uses
    // 4294967295, the largest 32-bit value.
    struct Case {
        const char* text;
        Target want;
    } cases[] = {
        {R"({"kind":"powerScheme","path":"x"})", PowerSchemeTarget{}},
        {R"({"createTime":-7,"image":"a.exe","kind":"process","pid":4294967295})",
         ProcessTarget{4294967295u, "a.exe", -7}},
        {R"({"name":"Svc","kind":"service","path":"ignored"})", ServiceTarget{"Svc"}},
        {R"({"kind":"registry","path":"HKCU\\x","name":"n"})", RegistryTarget{"HKCU\\x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = parse_target(c.text);
        ASSERT_TRUE(t) << t.error();
        EXPECT_EQ(*t, c.want);
    }
}

TEST(Snapshot, ReaderRefusals) {
    // The variant name is matched by case, so "Process" is refused. The pid 4294967296 is one too
    // large for 32 bits; its last digit is character 34, which is the column reported.
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {R"({"kind":"Process","pid":1,"image":"a","createTime":0})",
         "unknown variant `Process`, expected one of `process`, `service`, `powerScheme`, `folder`, `registry` "
         "at line 1 column 17"},
        {R"({"pid":1})", "missing field `kind` at line 1 column 9"},
        {R"({"kind":"process","pid":1,"image":"a"})", "missing field `createTime` at line 1 column 38"},
        {R"({"kind":"process","pid":4294967296,"image":"a","createTime":0})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 34"},
        {R"({"kind":"folder","path":"a","path":"b"})", "duplicate field `path` at line 1 column 34"},
        {R"({"kind":7})", "invalid type: integer `7`, expected a string at line 1 column 9"},
        {R"(["process"])", "invalid type: sequence, expected a target object at line 1 column 11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = parse_target(c.text);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error(), c.error);
    }

    // The numeric id must be written as an integer: 1.0 is refused although its value is whole.
    // For the bad volatile value, with("") has 154 characters before its closing brace and the
    // added field has 13, which gives column 167.
    Case snapshots[] = {
        {R"({"id":1,"actionId":"A","target":{"kind":"powerScheme"},"capturedAtUnix":1,"applied":1,)"
         R"("revertOnClose":true,"elevated":true})",
         "missing field `state` at line 1 column 123"},
        {R"({"id":1,"id":2})", "duplicate field `id` at line 1 column 12"},
        {with("").replace(6, 1, "-1"), "invalid value: integer `-1`, expected u64 at line 1 column 8"},
        {with("").replace(6, 1, "1.0"), "invalid type: floating point `1`, expected u64 at line 1 column 9"},
        {with(R"(,"volatile":1)"), "invalid type: integer `1`, expected a boolean at line 1 column 167"},
        {with(R"(,"profile":5)"), "invalid type: integer `5`, expected a string or null at line 1 column 166"},
        {R"([1,"A",{"kind":"powerScheme"},1,null,null,true,false,false,null])",
         "invalid length 10, expected struct Snapshot with 11 elements at line 1 column 64"},
        {R"("snapshot")", "invalid type: string \"snapshot\", expected struct Snapshot at line 1 column 10"},
    };
    for (const auto& c : snapshots) {
        SCOPED_TRACE(c.text);
        auto s = parse_snapshot(c.text);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), c.error);
    }
}

}  // namespace
}  // namespace zt::opt
