// Profiles documents built to hurt the reader: nesting far past the limit in every form TOML and
// JSON have, and bytes the TOML library must not see. All on a small stack: a refusal with its
// position, never a crash.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "agent/profiles/doc_tree.h"
#include "agent/profiles/reader.h"
#include "common/json.h"
#include "tests/support/small_stack.h"

namespace zt::profiles {
namespace {

std::string repeat(const std::string& part, int n, const std::string& sep = "") {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? sep : "") + part;
    return out;
}

TEST(HostileProfiles, DeepTomlIsRefusedWithItsPosition) {
    const std::string head = "schema = \"pravik.profiles/2\"\nprofiles = []\n";
    struct Case {
        std::string name, text, error;
    } cases[] = {
        {"chave pontuada de 40.000 partes", head + repeat("a", 40'000, ".") + " = 1\n",
         "TOML inválido: recursion limit exceeded at line 3 column 257"},
        {"cabeçalho de tabela de 5.000 partes", head + "[" + repeat("t", 5'000, ".") + "]\n",
         "TOML inválido: recursion limit exceeded at line 3 column 258"},
        {"tabelas aninhadas uma a uma", head + [] {
             std::string s;
             for (int i = 1; i <= 3'000; ++i) s += "[" + repeat("t", i, ".") + "]\n";
             return s;
         }(),
         "TOML inválido: recursion limit exceeded at line 131 column 258"},
        {"matriz de tabelas aninhada", head + "[[" + repeat("t", 3'000, ".") + "]]\n",
         "TOML inválido: recursion limit exceeded at line 3 column 259"},
        {"matrizes aninhadas", head + "x = " + std::string(20'000, '[') + std::string(20'000, ']') + "\n",
         "TOML inválido: recursion limit exceeded at line 3 column 133"},
        {"tabelas em linha aninhadas", head + "x = " + repeat("{ a = ", 20'000) + "1" + std::string(20'000, '}') + "\n",
         "TOML inválido: recursion limit exceeded at line 3 column 769"},
        {"matriz em linha com chaves pontuadas",
         head + "x = [" + repeat("{ " + repeat("a", 60, ".") + " = [", 3) + "]\n",
         "TOML inválido: recursion limit exceeded at line 3 column 266"},
        {"profundidade exata mais um", head + repeat("a", json::kMaxDepth + 1, ".") + " = 1\n",
         "TOML inválido: recursion limit exceeded at line 3 column 257"},
    };
    testing::run_on_small_stack([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto r = read_profiles(c.text, false);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
        // At the limit itself the document reads (and fails later, on what it says).
        auto at_limit = read_profiles(head + repeat("a", json::kMaxDepth, ".") + " = 1\n", false);
        ASSERT_FALSE(at_limit);
        EXPECT_EQ(at_limit.error().find("recursion"), std::string::npos) << at_limit.error();
    }, 256 * 1024);
}

TEST(HostileProfiles, DeepJsonIsRefusedWithItsPosition) {
    testing::run_on_small_stack([] {
        auto arrays = read_profiles(R"({"schema":"pravik.profiles/2","profiles":)" + std::string(100'000, '['), true);
        ASSERT_FALSE(arrays);
        EXPECT_EQ(arrays.error(), "JSON inválido: recursion limit exceeded at line 1 column 169");
        auto objects = read_profiles(repeat(R"({"a":)", 100'000), true);
        ASSERT_FALSE(objects);
        EXPECT_EQ(objects.error(), "JSON inválido: recursion limit exceeded at line 1 column 645");
    }, 256 * 1024);
}

// Unquoted non-ASCII text where a value or the end of a line is expected is never TOML; the
// library must not see it (its handling of such characters there is undefined behaviour).
TEST(HostileProfiles, NonAsciiOutsideStringsAndCommentsIsRefused) {
    const std::string head = "schema = \"pravik.profiles/2\"\nprofiles = []\n";
    const std::string why = "invalid character outside a string or comment (non-ASCII text must be quoted)";
    struct Case {
        std::string line;
        int column;
    } refused[] = {
        {"descricao = Ótimo", 13},
        {"x = 1 é", 7},
        {"x = [1, é]", 9},
        {"x = [\"a\" é]", 10},
        {"x = { a = Ótimo }", 11},
        {"[tabela] é", 10},
        {"[[lista]] Ö # é", 11},
        {"chave é = 1", 7},
        {"x =\xC2\xA0" "1", 4},        // a no-break space
        {"x = 1\xE3\x80\x80", 6},     // an ideographic space
        {"x = [\xEF\xBC\x90]", 6},    // a full-width digit
        {"x = \xC3", 5},               // a lone lead byte at the end
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.line);
        auto r = read_profiles(head + c.line + "\n", false);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), fmt::format("TOML inválido: {} at line 3 column {}", why, c.column));
        auto last = parse_toml_tree(head + c.line);  // without a line end
        ASSERT_FALSE(last);
    }
}

TEST(HostileProfiles, NonAsciiBareKeysAreRefusedQuotedOnesRead) {
    const std::string head = "schema = \"pravik.profiles/2\"\nprofiles = []\n";
    struct Case {
        std::string text, error;
    } refused[] = {
        {head + "descrição = 1\n", "TOML inválido: invalid character in bare key (non-ASCII keys must be quoted) at line 3 column 7"},
        {head + "[perfís]\n", "TOML inválido: invalid character in bare key (non-ASCII keys must be quoted) at line 3 column 6"},
        {head + "x = { a = 1, ação = 2 }\n",
         "TOML inválido: invalid character in bare key (non-ASCII keys must be quoted) at line 3 column 15"},
        {head + "a.\xC3 = 1\n", "TOML inválido: invalid character in bare key (non-ASCII keys must be quoted) at line 3 column 3"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        auto r = read_profiles(c.text, false);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    // Non-ASCII text where TOML allows it never trips the scan: quoted keys, strings of every
    // form, comments, dates.
    const std::string fine = head +
                             "# comentário: ação\n"
                             "\"descrição\" = 'ação'\n"
                             "'título' = \"\\\"ação\\\" ç\"\n"
                             "texto = \"\"\"\nação = 1\n[não]\n\"\"\"\n"
                             "literal = '''\nação = { é = 1 }\n'''\n"
                             "lista = [ \"ç\", # é\n  'ã' ]\n"
                             "data = 1979-05-27 07:32:00Z\n"
                             "tabela = { \"chave é\" = [1, 2], b.c = 'ü' }\n";
    auto tree = parse_toml_tree(fine);
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(tree->root.entries.size(), 9u);
}

// Letters the TOML library once took to an unreachable point of its whitespace test (caught under
// `make sanitize`): an "Ó" after the line-ending backslash of a multi-line string reads as the
// text it is; a "ç" opening the line after a date and a space is a bare key, refused before the
// library sees it.
TEST(HostileProfiles, NonAsciiLettersAfterALineEndingBackslashOrADate) {
    auto f = read_profiles("schema = \"pravik.profiles/2\"\n[[profiles]]\nid = \"p\"\nname = \"\"\"\\\nÓtimo para jogar\"\"\"\n",
                           false);
    ASSERT_TRUE(f) << f.error();
    ASSERT_EQ(f->profiles.size(), 1u);
    EXPECT_EQ(f->profiles[0].name, "Ótimo para jogar");

    auto r = read_profiles("schema = \"pravik.profiles/2\"\nprofiles = []\ncriado = 2024-01-01 \nçarpa = 1\n", false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "TOML inválido: invalid character in bare key (non-ASCII keys must be quoted) at line 4 column 1");
}

}  // namespace
}  // namespace zt::profiles
