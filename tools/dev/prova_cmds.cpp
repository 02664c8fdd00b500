// prova analisar: the before-and-after comparison of a frame capture (a CSV file on this
// computer), printed as the result document.
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "agent/proof/compare.h"
#include "agent/proof/csv.h"
#include "tools/dev/command.h"

namespace zt::dev {

namespace {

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
         std::ifstream in(a.words[0], std::ios::binary);
         if (!in) return fail(fmt::format("não consegui abrir {}", a.words[0]));
         std::ostringstream buf;
         buf << in.rdbuf();
         if (in.bad()) return fail(fmt::format("não consegui ler {}", a.words[0]));
         const std::string texto = std::move(buf).str();
         const auto r = proof::comparar(texto, marcas, a.words[1]);
         if (!r) return fail(r.error().texto());
         fmt::print("{}\n", proof::resultado_prova_json(*r));
         return 0;
     }});

}  // namespace

}  // namespace zt::dev
