/*
 * Raises displays to their best refresh rate, remembers the rate each had before, and puts those
 * rates back. Both directions change modes through monitor_hz_aplicar and share one list in
 * memory, which is used under a lock, loaded from a JSON file when empty and saved as it changes,
 * so the way back outlives a restart. An exception while the lock is held makes both refuse until
 * the state is reset. The pending question reads only atomics and the file.
 */
#include "agent/quick_tools/refresh_rate.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "agent/base/data_dir.h"
#include "agent/base/json_file.h"
#include "agent/scan/displays.h"
#include "common/json.h"
#include "common/text.h"
#include "common/winpath.h"
#include "platform/display.h"
#include "platform/fs.h"

namespace zt::quick_tools {

namespace {

using json::Json;

constexpr std::string_view kIndisponivel = "estado do monitor indisponível";
// The file holds a few displays; anything far larger is not ours.
constexpr uint64_t kMaxArquivo = 1u << 20;
// Bounds the mode search, so it ends even if the system keeps returning modes.
constexpr uint32_t kMaxModos = 2000;

// The list in memory. `poisoned` is set when a holder ended by an exception; `nao_vazia` mirrors
// whether the list holds anything, so the pending question never waits on the lock.
struct Estado {
    // Guards lista. The two atomics can be read without it.
    std::mutex m;
    ListaAnterior lista;
    std::atomic<bool> envenenado{false};
    std::atomic<bool> nao_vazia{false};
};

Estado& estado() {
    static Estado e;
    return e;
}

// Holds the lock; marks the state poisoned when it is let go by an exception.
class Trava {
public:
    // Keeps the number of exceptions in flight at the start. The destructor compares against it,
    // so a lock taken while an older exception unwinds does not poison the state by itself.
    explicit Trava(Estado& e) : e_(e), l_(e.m), excecoes_(std::uncaught_exceptions()) {}
    ~Trava() {
        if (std::uncaught_exceptions() > excecoes_) e_.envenenado = true;
        // The destructor's body runs before l_ is destroyed, so the list is still locked when it
        // is read here.
        e_.nao_vazia = !e_.lista.empty();
    }
    Trava(const Trava&) = delete;
    Trava& operator=(const Trava&) = delete;

private:
    Estado& e_;
    std::lock_guard<std::mutex> l_;
    int excecoes_;
};

std::u16string largo(std::string_view s) { return text::utf8_to_utf16(s); }

// Takes the device prefix off for display: \\.\DISPLAY1 becomes DISPLAY1.
std::string nome_curto(std::string_view d) {
    while (d.substr(0, 4) == "\\\\.\\") d.remove_prefix(4);
    return std::string(d);
}

}  // namespace

Status monitor_hz_aplicar(std::string_view dispositivo, uint32_t hz) {
    const std::u16string nome = largo(dispositivo);
    const auto atual = display::enum_settings(nome, display::kCurrentSettings);
    if (!atual) return err(fmt::format("{}: não deu para ler a configuração atual", dispositivo));
    // Already at the rate: success without touching the display.
    if (atual->frequency == hz) return {};
    std::optional<uint32_t> escolha;
    uint32_t dif_escolha = 0;
    bool flags_escolha = false;
    for (uint32_t n = 0; n < kMaxModos; ++n) {
        const auto m = display::enum_settings(nome, n);
        if (!m) break;
        // Only the rate may change, so modes of another size or depth are skipped, and interlaced
        // ones as well.
        if (m->width != atual->width || m->height != atual->height || m->bits_per_pel != atual->bits_per_pel ||
            (m->display_flags & display::kInterlaced))
            continue;
        // Larger minus smaller, because the unsigned difference would wrap the other way round.
        const uint32_t dif = m->frequency > hz ? m->frequency - hz : hz - m->frequency;
        if (dif > 1) continue;
        const bool flags = m->display_flags == atual->display_flags;
        // The nearer rate wins, then matching display flags; a full tie keeps the earlier mode.
        // Asked for 144, a listed 143 is taken first, replaced by a 144 with other flags, and that
        // by a 144 with the current flags.
        if (!escolha || dif < dif_escolha || (dif == dif_escolha && flags && !flags_escolha)) {
            escolha = n;
            dif_escolha = dif;
            flags_escolha = flags;
        }
    }
    if (!escolha) return err(fmt::format("{}: o monitor não lista {} Hz nesta resolução", dispositivo, hz));
    // The trial run comes first, so a mode Windows refuses is reported before anything is applied.
    if (const int32_t r = display::change_settings(nome, *escolha, true); r != display::kChangeSuccessful)
        return err(fmt::format("{}: o Windows recusou {} Hz (código {})", dispositivo, hz, r));
    if (const int32_t r = display::change_settings(nome, *escolha, false); r != display::kChangeSuccessful)
        return err(fmt::format("{}: não foi possível aplicar {} Hz (código {})", dispositivo, hz, r));
    return {};
}

std::string monitor_anterior_caminho() { return winpath::join(data_subdir("state"), "monitor_anterior.json"); }

std::string monitor_anterior_texto(const ListaAnterior& lista) {
    Json out = Json::array();
    for (const auto& [d, hz] : lista) out.push_back(Json::array({d, hz}));
    return json::dump(out);
}

// One bad entry rejects the whole text, so a half-understood list is never used. An empty array is
// valid and gives an empty list, not none.
std::optional<ListaAnterior> monitor_anterior_de_texto(std::string_view texto) {
    auto doc = json::parse_document(texto);
    if (!doc || !doc->root.is_array()) return std::nullopt;
    ListaAnterior out;
    for (const auto& par : doc->root) {
        // The unsigned check turns away negative and fractional rates; the limit turns away
        // 4294967296, which the cast would cut to 0.
        if (!par.is_array() || par.size() != 2 || !par[0].is_string() || !par[1].is_number_unsigned() ||
            par[1].get<uint64_t>() > UINT32_MAX)
            return std::nullopt;
        out.emplace_back(par[0].get<std::string>(), static_cast<uint32_t>(par[1].get<uint64_t>()));
    }
    return out;
}

ListaAnterior monitor_anterior_ler() {
    const std::string caminho = monitor_anterior_caminho();
    auto m = fs::metadata(caminho);
    // The size is checked before reading, so an oversized file is never loaded.
    if (!m || m->is_dir || m->size > kMaxArquivo) return {};
    auto texto = fs::read_file(caminho);
    if (!texto) return {};
    return monitor_anterior_de_texto(*texto).value_or(ListaAnterior{});
}

void monitor_anterior_gravar(const ListaAnterior& lista) {
    const std::string caminho = monitor_anterior_caminho();
    if (lista.empty()) {
        (void)fs::remove_file(caminho);
        return;
    }
    // Whole or not at all: a torn file would lose every recorded rate.
    (void)json_write_atomic(caminho, monitor_anterior_texto(lista), WriteSequence::Simple);
}

// Stops at the first display that fails. Those raised before it stay raised and stay recorded, so
// they can still be put back.
Result<std::vector<std::string>> monitor_hz_max() {
    const auto abaixo = scan::displays_below_max(scan::display_refresh_list());
    if (abaixo.empty()) return std::vector<std::string>{};
    Estado& e = estado();
    Trava trava(e);
    if (e.envenenado) return err(std::string(kIndisponivel));
    // Picks up rates recorded by an earlier run, which the save below would otherwise overwrite.
    if (e.lista.empty()) e.lista = monitor_anterior_ler();
    std::vector<std::string> linhas;
    for (const auto& d : abaixo) {
        if (auto r = monitor_hz_aplicar(d.device_name, d.max_hz); !r) return err(std::move(r.error()));
        // The first recorded rate is kept: a display raised from 60 to 144, lowered by hand to 75
        // and raised again still goes back to 60.
        const bool conhecido = std::any_of(e.lista.begin(), e.lista.end(), [&](const auto& p) { return p.first == d.device_name; });
        if (!conhecido) {
            e.lista.emplace_back(d.device_name, d.current_hz);
            // Set at once rather than when the lock is let go, so the pending question is right
            // while later displays are still being changed.
            e.nao_vazia = true;
            monitor_anterior_gravar(e.lista);
        }
        linhas.push_back(fmt::format("Monitor {}: {} → {} Hz", d.index, d.current_hz, d.max_hz));
    }
    return linhas;
}

Result<std::vector<std::string>> monitor_hz_voltar() {
    Estado& e = estado();
    Trava trava(e);
    if (e.envenenado) return err(std::string(kIndisponivel));
    if (e.lista.empty()) e.lista = monitor_anterior_ler();
    const auto telas = scan::display_refresh_list();
    // A display no longer attached could not be set, and its failure would stop the loop before
    // the ones after it.
    std::erase_if(e.lista, [&](const auto& p) {
        return std::none_of(telas.begin(), telas.end(), [&](const auto& t) { return t.device_name == p.first; });
    });
    std::vector<std::string> linhas;
    while (!e.lista.empty()) {
        // A copy, since the entry is erased before its name and rate go into the line.
        const auto [dispositivo, hz] = e.lista.front();
        if (auto r = monitor_hz_aplicar(dispositivo, hz); !r) {
            // The failed display is still at the front, so the saved list holds it and the rest,
            // and the next attempt starts with it.
            monitor_anterior_gravar(e.lista);
            return err(std::move(r.error()));
        }
        e.lista.erase(e.lista.begin());
        linhas.push_back(fmt::format("{}: de volta a {} Hz", nome_curto(dispositivo), hz));
    }
    // The list is empty by now, so this deletes the file.
    monitor_anterior_gravar(e.lista);
    return linhas;
}

bool monitor_hz_pendente() {
    Estado& e = estado();
    if (!e.envenenado && e.nao_vazia) return true;
    // The memory may be empty after a restart, or unusable after an exception; the file then
    // decides.
    return !monitor_anterior_ler().empty();
}

void monitor_hz_sob_trava(const std::function<void()>& f) {
    Trava trava(estado());
    f();
}

// The file stays, so the next raise or put-back loads its list from there, as after a real
// restart.
void monitor_hz_reiniciar_estado() {
    Estado& e = estado();
    std::lock_guard l(e.m);
    e.lista.clear();
    e.envenenado = false;
    e.nao_vazia = false;
}

}  // namespace zt::quick_tools
