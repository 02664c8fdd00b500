// prova analisar: the before-and-after comparison of a frame capture (a CSV file on this
// computer), printed as the result document.
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "agent/proof/compare.h"
#include "agent/proof/csv.h"
#include "app/proof/analysis.h"
#include "common/text.h"
#include "tools/dev/command.h"

namespace zt::dev {

namespace {

// The capture read as the program reads it: no larger than the program takes, read whole into a
// string of the file's size, and UTF-8 text.
Result<std::string, std::string> ler_captura(const std::string& caminho) {
    std::error_code ec;
    const auto tamanho = std::filesystem::file_size(caminho, ec);
    if (ec) return err(fmt::format("não consegui abrir {}", caminho));
    if (tamanho > app::kMaxCapturaBytes) return err(std::string("gravação grande demais"));
    std::ifstream in(caminho, std::ios::binary);
    if (!in) return err(fmt::format("não consegui abrir {}", caminho));
    std::string texto;
    texto.reserve(static_cast<size_t>(tamanho));
    char pedaco[65536];
    while (in.read(pedaco, sizeof pedaco) || in.gcount() > 0) texto.append(pedaco, static_cast<size_t>(in.gcount()));
    if (in.bad()) return err(fmt::format("não consegui ler {}", caminho));
    if (!text::is_valid_utf8(texto)) return err(std::string("a gravação não é texto UTF-8 válido"));
    return texto;
}

constexpr const char* kUso = "uso: zantor-dev prova analisar CSV JOGO.exe MARCAS (segundos separados por vírgula)";

Registrar analisar_cmd(
    {"prova analisar",
     "prova analisar CSV JOGO.exe MARCAS   compara as rodadas de uma captura; MARCAS em segundos no relógio da "
     "captura, separadas por vírgula; imprime o resultado JSON",
     false, {}, [](const Args& a) {
         if (a.words.size() != 3 || !a.flags.empty() || !a.options.empty()) return fail(kUso);
         std::vector<double> marcas;
         std::string_view resto = a.words[2];
         while (true) {
             const size_t v = resto.find(',');
             const auto m = proof::ler_numero(resto.substr(0, v));
             if (!m) return fail(fmt::format("marca inválida em \"{}\"; {}", a.words[2], kUso));
             marcas.push_back(*m);
             if (v == std::string_view::npos) break;
             resto.remove_prefix(v + 1);
         }
         const auto texto = ler_captura(a.words[0]);
         if (!texto) return fail(texto.error());
         const auto r = proof::comparar(*texto, marcas, a.words[1]);
         if (!r) return fail(r.error().texto());
         fmt::print("{}\n", proof::resultado_prova_json(*r));
         return 0;
     }});

}  // namespace

}  // namespace zt::dev
