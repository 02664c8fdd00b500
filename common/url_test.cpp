#include "common/url.h"

#include <gtest/gtest.h>

namespace zt::url {
namespace {

TEST(Url, ParsesAndWritesBack) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://Exemplo.COM/atualizacao/latest.json", "https://exemplo.com/atualizacao/latest.json"},
        {"HTTPS://host", "https://host/"},
        {"https://host:443/a", "https://host/a"},
        {"https://127.0.0.1:8443/a?b=c#frag", "https://127.0.0.1:8443/a?b=c"},
        {"https://[::1]:8443/x", "https://[::1]:8443/x"},
        {"https://h/a/./b/../c", "https://h/a/c"},
        {"https://h/../../x", "https://h/x"},
        {"https://h?x=1", "https://h/?x=1"},
        {"https://h/versão", "https://h/vers%C3%A3o"},
        {"http://h/a", "http://h/a"},
    };
    for (const auto& [in, out] : cases) {
        auto u = parse(in);
        ASSERT_TRUE(u) << in << ": " << u.error();
        EXPECT_EQ(u->text(), out) << in;
    }
    auto u = parse("https://h:8443/p/q.json?x");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->effective_port(), 8443);
    EXPECT_EQ(u->path(), "/p/q.json");
    EXPECT_TRUE(u->is_https());
}

TEST(Url, RefusesWithItsReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "endereço vazio"},
        {"exemplo.com/latest.json", "falta o esquema do endereço (como https://)"},
        {"/atualizacao/latest.json", "falta o esquema do endereço (como https://)"},
        {"https:exemplo.com", "falta o servidor no endereço"},
        {"https://", "servidor vazio no endereço"},
        {"https:///x", "servidor vazio no endereço"},
        {"https://user:senha@h/x", "o endereço não pode trazer usuário ou senha"},
        {"https://h:0/", "porta inválida no endereço"},
        {"https://h:65536/", "porta inválida no endereço"},
        {"https://h:44a/", "porta inválida no endereço"},
        {"https://h x/", "caractere não permitido no endereço"},
        {"https://h/\x01", "caractere não permitido no endereço"},
        {"https://h\\x/", "caractere não permitido no endereço"},
        {"https://ex%41mple.com/", "nome de servidor inválido"},
        {"https://exemplo..com/", "nome de servidor inválido"},
        {"https://exémplo.com/", "nome de servidor inválido"},
        {"https://[zz]/", "nome de servidor inválido"},
    };
    for (const auto& [in, why] : cases) {
        auto u = parse(in);
        ASSERT_FALSE(u) << in;
        EXPECT_EQ(u.error(), why) << in;
    }
    EXPECT_EQ(parse(std::string(5000, 'a')).error(), "endereço longo demais");
}

TEST(Url, ResolvesReferencesAsLocationHeaders) {
    auto base = parse("https://h:8443/a/b/latest.json?x=1");
    ASSERT_TRUE(base);
    const std::pair<const char*, const char*> cases[] = {
        {"https://outro/p", "https://outro/p"},
        {"http://outro/p", "http://outro/p"},
        {"//outro:9/p", "https://outro:9/p"},
        {"/raiz.json", "https://h:8443/raiz.json"},
        {"irma.json", "https://h:8443/a/b/irma.json"},
        {"../tia.json", "https://h:8443/a/tia.json"},
        {"?y=2", "https://h:8443/a/b/latest.json?y=2"},
        {"", "https://h:8443/a/b/latest.json?x=1"},
    };
    for (const auto& [ref, out] : cases) {
        auto u = resolve(*base, ref);
        ASSERT_TRUE(u) << ref;
        EXPECT_EQ(u->text(), out) << ref;
    }
    EXPECT_FALSE(resolve(*base, "a b"));
}

TEST(Url, LongHostileAddressesStayLinear) {
    // Many dot segments: one pass over them.
    std::string s = "https://h";
    while (s.size() < 4000) s += "/a/..";
    auto u = parse(s);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->target, "/");
}

}  // namespace
}  // namespace zt::url
