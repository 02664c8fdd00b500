/*
 * Checks the settings files at two levels. The table tests hand text straight to the parsers and
 * need no machine; the others build a TempMachine and go through its simulated file system,
 * covering paths, defaults, saving, the size limit and injected write failures. The last test
 * follows a parsed file into the automatic mode's starting state. Since a rejected file and a
 * missing one both give the defaults, the cases mostly use values that differ from them, so that a
 * pass shows the text was really read or really refused.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include "agent/base/data_dir.h"
#include "app/states.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

using zt::testing::TempMachine;

// The text is a C string and ends at its first NUL, so texts with a NUL inside have a test of
// their own.
struct AutoCase {
    const char* text;
    bool enabled;
    std::optional<std::string> modo;
};

// The default is enabled, so a readable case holds false or names a mode: a false in the result
// can only come from the text. Most of the rejected cases also say false and must still come out
// as true.
TEST(Settings, AutoFileReadingCases) {
    const AutoFile defaults{};
    const AutoCase cases[] = {
        {R"({"enabled":false,"modo":"competitivo"})", false, "competitivo"},
        {" \t\r\n{\"enabled\":true,\"modo\":\"jogo-live\"}\n ", true, "jogo-live"},
        {R"({"enabled":false})", false, std::nullopt},
        {R"({"enabled":false,"modo":null})", false, std::nullopt},
        {R"({"enabled":false,"modo":"dia-a-dia"})", false, std::nullopt},      // not a Turbo mode: dropped
        {R"({"enabled":false,"modo":"Competitivo"})", false, std::nullopt},    // letter case counts
        {R"({"enabled":false,"modo":"jogo\u002dlive"})", false, "jogo-live"},  // escapes decoded
        {R"({"enabled":false,"extra":[1,2,{"a":[]}],"x":null})", false, std::nullopt},
        {R"({"extra":{"enabled":true},"enabled":false})", false, std::nullopt},  // nested keys are not ours
        {R"([false])", false, std::nullopt},
        {R"([false,"competitivo"])", false, "competitivo"},
        // Everything below is unreadable: the defaults.
        {"", true, std::nullopt},
        {"   ", true, std::nullopt},
        {"not json", true, std::nullopt},
        {R"({"modo":"jogo-live"})", true, std::nullopt},
        {R"({"enabled":"false"})", true, std::nullopt},
        {R"({"enabled":0})", true, std::nullopt},
        {R"({"enabled":false,"modo":3})", true, std::nullopt},
        {R"({"enabled":false,"modo":["competitivo"]})", true, std::nullopt},
        {R"({"enabled":false,"enabled":false})", true, std::nullopt},
        {R"({"enabled":false,"modo":null,"modo":"competitivo"})", true, std::nullopt},
        {R"({"enabled":false} {"enabled":false})", true, std::nullopt},
        {R"({"enabled":false}x)", true, std::nullopt},
        {"\xEF\xBB\xBF{\"enabled\":false}", true, std::nullopt},
        {R"([])", true, std::nullopt},
        {R"([false,"competitivo",1])", true, std::nullopt},
        {R"(["false"])", true, std::nullopt},
        {R"(false)", true, std::nullopt},
        {R"("x")", true, std::nullopt},
        {R"({"enabled":false)", true, std::nullopt},
        {"{\"enabled\":false,\"modo\":\"\xFF\"}", true, std::nullopt},
    };
    for (const auto& c : cases) {
        const AutoFile f = auto_parse(c.text);
        EXPECT_EQ(f.enabled, c.enabled) << c.text;
        EXPECT_EQ(f.modo, c.modo) << c.text;
    }
    // Compares the whole struct, so a field added to AutoFile later is covered here as well.
    EXPECT_EQ(auto_parse(""), defaults);
}

TEST(Settings, NotesFileReadingCases) {
    using Notas = std::optional<std::vector<std::string>>;
    // One byte over the limit: 1025 with kNotaMaxBytes at 1024.
    const std::string longa(kNotaMaxBytes + 1, 'x');
    std::string muitas = R"({"notas":[)";
    // The loop includes kNotasMax, which makes 33 notes, "0" to "32", one too many. They all
    // differ, so the list is refused for its length and not shortened by the dropping of repeats.
    for (size_t i = 0; i <= kNotasMax; ++i) muitas += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    muitas += "]}";
    const std::pair<std::string, Notas> cases[] = {
        {R"({"notas":[]})", std::vector<std::string>{}},
        {R"({"notas":["a","b"],"x":[{"notas":1}]})", std::vector<std::string>{"a", "b"}},
        {R"({"notas":["a","a","b"]})", std::vector<std::string>{"a", "b"}},
        {R"([["a"]])", std::vector<std::string>{"a"}},
        {R"({"notas":["a"],"notas":["b"]})", std::nullopt},
        {R"({"notas":"a"})", std::nullopt},
        {R"({"notas":["a",1]})", std::nullopt},
        {R"({"notas":["a",["b"]]})", std::nullopt},
        {R"({"notas":["a",{"b":1}]})", std::nullopt},
        {R"({"notas":[""]})", std::nullopt},
        {R"({"notas":{"a":"b"}})", std::nullopt},
        {R"({"x":["a"]})", std::nullopt},
        {"{\"notas\":[\"" + longa + "\"]}", std::nullopt},
        {muitas, std::nullopt},
        {"{\"notas\":[\"\xFF\"]}", std::nullopt},
        {"{\"notas\":[\"a\"]", std::nullopt},
    };
    // The optional itself is compared, which keeps a valid empty list apart from a refused file.
    for (const auto& [text, notas] : cases) EXPECT_EQ(notas_read(text), notas) << text;
    // A list of texts does not make the other files' fields lists.
    EXPECT_EQ(intervalo_read(R"({"intervaloMs":[500]})"), std::nullopt);
}

// The default here is false, so only the rows expecting true prove that a value was read; a
// refused file and a stored false look the same through fps_parse.
TEST(Settings, FpsFileReadingCases) {
    const std::pair<const char*, bool> cases[] = {
        {R"({"ligado":true})", true},
        {R"({"ligado":false,"x":1})", false},
        {R"([true])", true},
        {R"({"ligado":1})", false},
        {R"({"ligado":"true"})", false},
        {R"({})", false},
        {R"([true,false])", false},
        {R"({"ligado":true,"ligado":true})", false},
        {"", false},
        {"\xEF\xBB\xBF{\"ligado\":true}", false},
    };
    for (const auto& [text, on] : cases) EXPECT_EQ(fps_parse(text), on) << text;
}

// 499 and 10001 sit just outside the accepted range of 500 to 10000. The field takes unsigned
// whole numbers only: -500 reaches the reader as a signed integer and 500.0 as a float, so both
// fail on type before the range is looked at.
TEST(Settings, IntervalFileReadingCases) {
    const std::pair<const char*, std::optional<uint32_t>> cases[] = {
        {R"({"intervaloMs":500})", 500u},
        {R"({"intervaloMs":10000,"x":[1]})", 10000u},
        {R"([2000])", 2000u},
        {R"({"intervaloMs":499})", std::nullopt},
        {R"({"intervaloMs":10001})", std::nullopt},
        {R"({"intervaloMs":-500})", std::nullopt},
        {R"({"intervaloMs":500.0})", std::nullopt},
        {R"({"intervaloMs":"500"})", std::nullopt},
        {R"({"intervaloMs":500,"intervaloMs":500})", std::nullopt},
        {R"({})", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, ms] : cases) EXPECT_EQ(intervalo_read(text), ms) << text;
}

TEST(Settings, TheIntervalIsKeptWholeAndReadBack) {
    TempMachine m;
    EXPECT_EQ(intervalo_arquivo(), "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\state\\ao_vivo.json");
    // No file exists yet, so this is the default interval.
    EXPECT_EQ(intervalo_ler(), 2000u);
    ASSERT_TRUE(intervalo_salvar(500));
    EXPECT_EQ(*fs::read_file(intervalo_arquivo()), R"({"intervaloMs":500})");
    EXPECT_EQ(intervalo_ler(), 500u);
    // The temporary file has become the real one through the move, so none is left behind.
    EXPECT_FALSE(fs::exists(intervalo_arquivo() + ".tmp"));
    // Written directly because intervalo_salvar does not check the range. The JSON is well formed,
    // and 20 is refused only for being under 500.
    ASSERT_TRUE(fs::write_file(intervalo_arquivo(), R"({"intervaloMs":20})"));
    EXPECT_EQ(intervalo_ler(), 2000u);
}

// The texts go to auto_parse directly because the 64 KiB limit applies when a file is read, not
// when bytes are parsed.
TEST(Settings, HostileSizeAndNestingReadLinearlyOnASmallStack) {
    std::string deep = "{\"enabled\":false,\"x\":";
    // The outer object takes one of the 128 levels allowed, so the 128th bracket reaches depth 129
    // and stops the reading there.
    for (int i = 0; i < 100000; ++i) deep += '[';
    for (int i = 0; i < 100000; ++i) deep += ']';
    deep += '}';
    std::string wide = "{\"enabled\":false,\"x\":[";
    // About 3.2 MB of text, but never more than four levels deep. It all sits under an unlisted
    // key, so the reader passes over it without storing any of it.
    for (int i = 0; i < 200000; ++i) wide += "{\"a\":[1,2,\"b\"]},";
    wide += "0]}";
    std::optional<AutoFile> deep_read, wide_read;
    // The small stack would overflow if the reader used a stack frame for each level of nesting.
    zt::testing::run_on_small_stack([&] {
        deep_read = auto_parse(deep);
        wide_read = auto_parse(wide);
    });
    ASSERT_TRUE(deep_read && wide_read);
    EXPECT_TRUE(deep_read->enabled);  // too deep: the defaults
    EXPECT_FALSE(wide_read->enabled);
}

// The s suffix keeps the NUL and what follows it in the string; a plain literal converted to a
// string would be cut at the NUL and the cases would pass as valid files.
TEST(Settings, ANulByteMakesTheWholeFileUnreadable) {
    using namespace std::string_literals;
    // The JSON library would take the NUL for the end of the text and read what came before.
    const std::string cases[] = {"{\"enabled\":false}\0{\"x\":1}"s, "{\"enabled\":false}\0"s,
                                 "{\"enabled\":false,\"modo\":\"competitivo\"}\0garbage"s};
    for (const auto& c : cases) {
        EXPECT_FALSE(auto_read(c)) << c;
        EXPECT_EQ(auto_parse(c), AutoFile{}) << c;
    }
    EXPECT_FALSE(fps_read("{\"ligado\":true}\0"s));
    EXPECT_FALSE(fps_parse("{\"ligado\":true}\0"s));
}

TEST(Settings, AnOversizedFileIsNotReadAndIsKept) {
    TempMachine m;
    ASSERT_TRUE(fs::create_dirs(data_subdir("state")));
    // Valid, but far larger than a settings file: not read, the defaults, the file untouched.
    const std::string big = std::string(70 * 1024, ' ') + R"({"enabled":false,"modo":"competitivo"})";
    // Both files hold the opposite of the defaults after 70 KiB of blanks, which JSON allows.
    // Getting the defaults back therefore shows that the size alone ruled them out.
    ASSERT_TRUE(fs::write_file(auto_arquivo(), big));
    ASSERT_TRUE(fs::write_file(fps_arquivo(), std::string(70 * 1024, '\n') + R"({"ligado":true})"));
    EXPECT_EQ(auto_ler(), AutoFile{});
    EXPECT_FALSE(fps_ler());
    EXPECT_EQ(*fs::read_file(auto_arquivo()), big);
    // A file just below the limit is read.
    const std::string fits = std::string(60 * 1024, ' ') + R"({"enabled":false})";
    ASSERT_TRUE(fs::write_file(auto_arquivo(), fits));
    EXPECT_EQ(auto_ler(), (AutoFile{false, std::nullopt}));
}

// Nothing is created before the reads: a file whose metadata cannot be had gives the defaults
// without an error.
TEST(Settings, MissingFilesAndFolderGiveTheDefaults) {
    TempMachine m;
    EXPECT_EQ(auto_arquivo(), "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\state\\zantor.json");
    EXPECT_EQ(fps_arquivo(), "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\state\\fps_aovivo.json");
    EXPECT_EQ(auto_ler(), AutoFile{});
    EXPECT_FALSE(fps_ler());
}

TEST(Settings, SavingCreatesTheFolderAndWritesTheCompactForm) {
    TempMachine m;
    // The state folder is not made beforehand, so the save has to create it.
    ASSERT_TRUE(auto_salvar(AutoFile{false, "jogo-live"}));
    EXPECT_EQ(*fs::read_file(auto_arquivo()), R"({"enabled":false,"modo":"jogo-live"})");
    EXPECT_EQ(auto_ler(), (AutoFile{false, "jogo-live"}));
    ASSERT_TRUE(auto_salvar(AutoFile{true, std::nullopt}));
    // No mode is written as an explicit null, and the second save replaces the first file whole.
    EXPECT_EQ(*fs::read_file(auto_arquivo()), R"({"enabled":true,"modo":null})");
    EXPECT_FALSE(fs::exists(auto_arquivo() + ".tmp"));
}

TEST(Settings, AFailedMoveKeepsTheOldFileAndAnswersTheSystemText) {
    TempMachine m;
    // An earlier file has to exist, with other values than the second save, for the last check to
    // tell whether it survived.
    ASSERT_TRUE(auto_salvar(AutoFile{false, "competitivo"}));
    // Error 5 is Windows' access denied. It strikes at the move, the last step, when the new
    // contents have already gone to the temporary file.
    sim::inject_failure("fs.rename", 5, "zantor.json");
    auto r = auto_salvar(AutoFile{true, std::nullopt});
    // Cleared before the assertions, because a failed ASSERT leaves the test at once and would
    // skip a later clean-up.
    sim::clear_failures();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("(os error 5)"), std::string::npos) << r.error();
    EXPECT_EQ(*fs::read_file(auto_arquivo()), R"({"enabled":false,"modo":"competitivo"})");
}

// Here the first step fails instead of the last, so not even the data folder may appear.
TEST(Settings, AFolderThatCannotBeCreatedTouchesNoFile) {
    TempMachine m;
    sim::inject_failure("fs.create_dirs", 5, "Zantor");
    auto r = auto_salvar(AutoFile{});
    sim::clear_failures();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("(os error 5)"), std::string::npos) << r.error();
    EXPECT_FALSE(fs::exists(data_dir()));
}

// The mode is kept twice in the state, as the choice itself and as the status text, and both have
// to start from the file.
TEST(Settings, AutoStateStartsFromTheFile) {
    auto a = auto_from_file(AutoFile{false, "jogo-live"});
    EXPECT_FALSE(a->enabled.load());
    EXPECT_EQ(a->modo, "jogo-live");
    EXPECT_EQ(a->status.escolhido, "jogo-live");
    EXPECT_FALSE(a->status.enabled);
    EXPECT_FALSE(a->changed.load());
    EXPECT_FALSE(a->pause_until.has_value());
    // The file is valid but its mode is not a known one, so auto_parse drops the mode and keeps
    // the rest.
    auto d = auto_from_file(auto_parse(R"({"enabled":true,"modo":"dia-a-dia"})"));
    EXPECT_TRUE(d->enabled.load());
    EXPECT_FALSE(d->modo.has_value());
    // The status shows no mode as an empty text, where the choice itself holds no value.
    EXPECT_EQ(d->status.escolhido, "");
}

}  // namespace
}  // namespace zt::app
