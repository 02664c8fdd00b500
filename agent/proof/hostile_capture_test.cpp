// Hostile captures: a 300 MiB file, a line of 100 MB, a million columns, invalid UTF-8. The
// reader, the comparison and the live analyser go through them in linear time (a quadratic walk
// would not finish within the test's time limit), on a small stack, with bounded memory: the
// process's peak resident memory is measured around each read.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "agent/proof/live_analyser.h"
#include "agent/proof/compare.h"
#include "tests/support/synthetic_capture.h"
#include "tests/support/small_stack.h"

namespace zt::proof {
namespace {

// Peak resident memory from now on (Linux: the peak is reset through /proc/self/clear_refs).
class PicoMemoria {
public:
    PicoMemoria() {
        std::ofstream("/proc/self/clear_refs") << "5";
        base_ = campo("VmRSS:");
    }
    // Bytes the peak rose above the resident memory at the start.
    int64_t crescimento() const { return campo("VmHWM:") - base_; }

private:
    static int64_t campo(const std::string& nome) {
        std::ifstream in("/proc/self/status");
        std::string linha;
        while (std::getline(in, linha))
            if (linha.rfind(nome, 0) == 0) return std::stoll(linha.substr(nome.size())) * 1024;
        return 0;
    }
    int64_t base_ = 0;
};

constexpr size_t MiB = size_t{1} << 20;

// Rounds of realistic rows (every column of the current set), repeated up to `bytes`, with lines
// of another process, blank lines and rows that do not read between them.
std::string captura_grande(size_t bytes, size_t& quadros_do_jogo) {
    std::vector<testing::TrechoSintetico> t = {{.segundos = 30, .frame_ms = 6.9, .ruido = 0.3, .gpu_fracao = 0.8,
                                                .latencia_ms = 21}};
    const std::string bloco = testing::captura_sintetica(t, {.outro_processo = true, .colunas_completas = true});
    const size_t nl = bloco.find('\n');
    const std::string cab = bloco.substr(0, nl + 1);
    std::string corpo = bloco.substr(nl + 1) + "\n   \ngame.exe,1,0x1,x,y,z,NaN\n,,,\n";
    size_t por_bloco = 0;
    const std::string busca = "\n" + corpo;
    for (size_t i = 0; (i = busca.find("\ngame.exe,7720", i)) != std::string::npos; ++i) ++por_bloco;
    std::string out;
    out.reserve(bytes + corpo.size());
    out += cab;
    quadros_do_jogo = 0;
    while (out.size() + corpo.size() <= bytes) {
        out += corpo;
        quadros_do_jogo += por_bloco;
    }
    return out;
}

TEST(CapturaHostil, ThreeHundredMebibytes) {
    size_t esperados = 0;
    const std::string texto = captura_grande(300 * MiB, esperados);
    ASSERT_GT(texto.size(), 299 * MiB);
    testing::run_on_small_stack([&] {
        // Rounds over the whole capture: every frame but the first 5 s of each round is kept.
        PicoMemoria pico;
        const double fim = 0.0069 * static_cast<double>(esperados);
        const auto c = comparar(texto, testing::marcas_rodadas(11, fim / 11), "game.exe");
        ASSERT_TRUE(c.ok()) << c.error().texto();
        ASSERT_EQ(c->antes.size(), 6u);
        uint64_t n = 0;
        for (const auto& e : c->antes) n += e.frames;
        for (const auto& e : c->depois) n += e.frames;
        EXPECT_GT(n, esperados * 9 / 10);
        EXPECT_LE(n, esperados);
        // The peak grows by under half the text: the whole run within 1.5 times the file. The
        // address sanitizer keeps freed memory aside and pads every block, so there the peak is
        // its own.
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(pico.crescimento(), static_cast<int64_t>(texto.size() / 2));
#endif
    });
}

TEST(CapturaHostil, LineOfOneHundredMegabytes) {
    const size_t tam = 100'000'000;
    // A frame-time cell of 100 MB of digits, a quoted cell of 100 MB, 100 MB of white space, and a
    // row of 100 MB of commas; each between ordinary rows.
    std::string t;  // one buffer for the four texts: its pages are touched once
    t.reserve(tam + tam / 2 + 100);
    const auto texto_de = [&](int k) -> const std::string& {
        t.clear();
        t += "Application,FrameTime,GPUBusy\ngame.exe,10,5\n";
        switch (k) {
            case 0: t += "game.exe,1", t.append(tam, '0'), t += ",5"; break;
            case 1: t += "game.exe,\"", t.append(tam, 'x'), t += "\",5"; break;
            case 2: t += "game.exe,", t.append(tam, ' '), t += "12", t.append(tam / 2, '\t'), t += ",5"; break;
            default: t += "game.exe,13", t.append(tam, ','); break;
        }
        t += "\ngame.exe,11,5\n";
        return t;
    };
    const std::vector<std::vector<double>> esperado = {{10, 11}, {10, 11}, {10, 12, 11}, {10, 13, 11}};
    for (int k = 0; k < 4; ++k) {
        const std::string& texto = texto_de(k);
        testing::run_on_small_stack([&] {
            PicoMemoria pico;
            const auto r = ler_quadros(texto, "game.exe");
            ASSERT_TRUE(r.ok());
            std::vector<double> f;
            for (const auto& q : r->quadros) f.push_back(q.frame_ms);
            EXPECT_EQ(f, esperado[k]) << k;
            // At most one copy of the long cell.
            EXPECT_LT(pico.crescimento(), static_cast<int64_t>(tam + 16 * MiB)) << k;

            // The live analyser, fed in pieces of 64 KiB: the long line is dropped and memory stays small.
            PicoMemoria pico_vivo;
            auto l = LeitorAoVivo::novo("game.exe");
            for (size_t i = 0; i < texto.size(); i += 64 * 1024) l.alimentar(std::string_view(texto).substr(i, 64 * 1024));
            ASSERT_EQ(l.janela().size(), 2u);
            EXPECT_EQ(l.janela().back().frame_ms, 11);
            EXPECT_LT(pico_vivo.crescimento(), static_cast<int64_t>(8 * MiB)) << k;
        });
    }
}

TEST(CapturaHostil, MillionColumns) {
    const size_t n = 1'000'000;
    std::string cab, linha;
    for (size_t i = 0; i < n; ++i) {
        cab += "c" + std::to_string(i) + ",";
        linha += "1,";
    }
    // The frame column last, the process column first; a header of a million cells each way.
    const std::string texto = "Application," + cab + "FrameTime\n" + "game.exe," + linha + "16.5\n" +
                              "game.exe," + linha + "17.5\n" + "other.exe," + linha + "18.5\n" + "game.exe,1,2\n";
    const std::string texto2 = "FrameTime,SwapChainAddress," + cab + "\n16.5,a," + linha + "\n17.5,a," + linha + "\n";
    testing::run_on_small_stack([&] {
        auto r = ler_quadros(texto, "game.exe");
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r->quadros.size(), 2u);
        EXPECT_EQ(r->quadros[1].frame_ms, 17.5);
        r = ler_quadros(texto2, "game.exe");
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->quadros.size(), 2u);
        // Rows that long are over the live analyser's line limit: it finds no header in them.
        auto l = LeitorAoVivo::novo("game.exe");
        l.alimentar(texto);
        EXPECT_FALSE(l.cabecalho_lido());
        EXPECT_TRUE(l.janela().empty());
    });
}

TEST(CapturaHostil, InvalidUtf8) {
    std::string texto = "\xEF\xBB\xBF\xFF\xFE" "Application,\xC0\xAF,FrameTime,\xE2\x80,MsAllInputToPhotonLatency\xE2\n";
    const char* lixo[] = {"\x80", "\xC2", "\xE2\x80", "\xF0\x9F\x98", "\xED\xA0\x80", "\xF8\x88\x80\x80\x80",
                          "\xC2\xA0\xC2", "\xE3\x80"};
    for (size_t i = 0; i < 4000; ++i) {
        const std::string x = lixo[i % std::size(lixo)];
        const bool jogo = i % 3 != 0;
        texto += (jogo ? "game.exe" : x + "game.exe") + std::string(",") + x + "," + (i % 5 == 0 ? x + "16" : "16" + std::string(i % 7 == 0 ? "\xC2\xA0" : "")) +
                 "," + x + "," + x + "\n";
    }
    texto += "game.exe,\xFF,16.7\xE3\x80\x80,\xFF,21\xE2\x80";  // last line without line feed, cut sequences
    testing::run_on_small_stack([&] {
        const auto r = ler_quadros(texto, "game.exe");
        ASSERT_TRUE(r.ok());
        for (const auto& q : r->quadros) {
            EXPECT_GT(q.frame_ms, 0);
            EXPECT_EQ(q.latencia_ms, std::nullopt);
        }
        EXPECT_EQ(r->quadros.back().frame_ms, 16.7);
        auto l = LeitorAoVivo::novo("game.exe");
        for (size_t i = 0; i < texto.size(); i += 37) l.alimentar(std::string_view(texto).substr(i, 37));
        EXPECT_TRUE(l.cabecalho_lido());
        EXPECT_FALSE(l.janela().empty());
        // No process column was recognised: every row counts, and the game's name is only copied.
        const auto c = comparar(texto, std::vector<double>{0, 20, 40}, "game.exe\xFF");
        ASSERT_TRUE(c.ok()) << c.error().texto();
        EXPECT_EQ(resultado_prova_json(*c).rfind("{\"jogo\":\"game.exe\xEF\xBF\xBD\",", 0), 0u);
    });
}

}  // namespace
}  // namespace zt::proof
