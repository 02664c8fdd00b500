/*
 * Turns the record of a capture run into a comparison result, or into an error text. The order
 * matters: the capture is read into memory before it is moved to the data folder, and the marks
 * are closed before they are saved, so the kept copy includes the closing mark. A capture that
 * fails the checks stays where it was, while an incomplete run is kept and only then refused.
 */
#include "app/proof/analysis.h"

#include <cmath>

#include <fmt/format.h>

#include "agent/base/data_dir.h"
#include "agent/base/json_file.h"
#include "agent/proof/compare.h"
#include "common/text.h"
#include "common/winpath.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace zt::app {

namespace {

double segundos(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// Waits for the frame-capture program to end, at most until the deadline; a direct one still
// running then is ended (what it wrote so far is analysed), an elevated copy is left alone.
void esperar_medidor(ProvaRestauro& rec) {
    if (!rec.measurer) return;
    const auto limite = rec.inicio + rec.duracao + std::chrono::seconds(20);
    while (true) {
        // A zero wait only polls: a value inside the result means the program has ended, an empty
        // one that it still runs.
        auto r = rec.measurer->wait(std::chrono::milliseconds(0));
        if (r && r->has_value()) return;
        // A failed poll ends the wait for a direct program; for an elevated copy the polling goes
        // on until the deadline.
        if (!r && rec.measurer_direct) return;
        if (clk::mono() > limite) {
            if (rec.measurer_direct) (void)rec.measurer->terminate(1);
            return;
        }
        clk::sleep_for(std::chrono::milliseconds(500));
    }
}

// Written without spaces. A NaN mark comes out as null, so the text stays valid JSON, and a clock
// set before 1970 gives 0.
std::string ultima_json(std::string_view jogo, const std::vector<double>& marcas) {
    std::string out = "{\"app\":";
    proof::escrever_texto(out, jogo);
    out += ",\"marcas\":[";
    for (size_t i = 0; i < marcas.size(); ++i) {
        if (i) out += ',';
        proof::escrever_f64(out, marcas[i]);
    }
    out += "],\"quando\":" + std::to_string(std::max<int64_t>(0, clk::unix_seconds())) + "}";
    return out;
}

// Keeps the capture and its marks; failures only lose the copy.
void guardar(const ProvaRestauro& rec) {
    const std::string pasta = data_subdir("prova");
    // Without the folder the capture is removed instead of kept; the analysis goes on from the
    // text in memory.
    if (!fs::create_dirs(pasta)) {
        (void)fs::remove_file(rec.capture_path);
        return;
    }
    const std::string csv = winpath::join(pasta, "ultima.csv");
    // A rename can fail, for instance between volumes, and then a copy takes its place.
    if (!fs::rename(rec.capture_path, csv)) {
        (void)fs::copy_file(rec.capture_path, csv);
        (void)fs::remove_file(rec.capture_path);
    }
    (void)json_write_atomic(winpath::join(pasta, "ultima.json"), ultima_json(rec.jogo, rec.marcas), WriteSequence::Simple);
}

}  // namespace

void fechar_marcas(std::vector<double>& marcas, double decorrido_s, double duracao_s) {
    if (marcas.empty()) return;
    // A NaN length is set aside first, since std::min would return it and the comparison below
    // would then never add a mark.
    const double fim = std::isnan(duracao_s) ? decorrido_s : std::min(duracao_s, decorrido_s);
    // With a last mark of 270 and a length of 327, 310 s elapsed appends 310, while 280 s appends
    // nothing because 280 is not more than 10 past it.
    if (marcas.back() + 10.0 < fim) marcas.push_back(fim);
}

Result<proof::ResultadoProva, std::string> analisar_registro(ProvaRestauro rec) {
    esperar_medidor(rec);
    auto meta = fs::metadata(rec.capture_path);
    if (!meta || meta->is_dir) return err(std::string("o medidor não gravou nada: o jogo ficou aberto e em primeiro plano?"));
    // Checked before reading, so an oversized capture is never loaded into memory.
    if (meta->size > kMaxCapturaBytes) return err(std::string("gravação grande demais"));
    auto texto = fs::read_file(rec.capture_path);
    if (!texto) return err(texto.error().text());
    if (!text::is_valid_utf8(*texto)) return err(std::string("a gravação não é texto UTF-8 válido"));

    // The closing mark on the capture's clock, like the others.
    const auto agora = clk::mono();
    const double decorrido = agora > rec.inicio ? segundos(agora - rec.inicio) : 0.0;
    // The same offset goes on both values, so the smaller one is picked on a single time base.
    fechar_marcas(rec.marcas, decorrido + rec.ajuste_s, segundos(rec.duracao) + rec.ajuste_s);
    guardar(rec);

    // Each round needs a start and an end, so n marks bound n - 1 rounds: 5 turbo rounds expect 12
    // marks for 11 rounds.
    const size_t esperadas = 2 * static_cast<size_t>(rec.rodadas_turbo) + 2;
    if (rec.marcas.size() != esperadas)
        return err(fmt::format("medição incompleta ({} de {} rodadas); faça de novo sem fechar o app",
                               rec.marcas.empty() ? 0 : rec.marcas.size() - 1, esperadas - 1));
    auto r = proof::comparar(*texto, rec.marcas, rec.jogo);
    if (!r) return err(r.error().texto());
    return std::move(r).value();
}

Result<proof::ResultadoProva, std::string> prova_analisar() {
    // Taking the record empties the slot, so a second call reports that nothing is in progress.
    auto rec = prova_restauro().take();
    if (!rec) return err(std::string("nenhuma medição em andamento"));
    return analisar_registro(std::move(*rec));
}

}  // namespace zt::app
