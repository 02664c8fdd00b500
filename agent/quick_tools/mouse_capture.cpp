// The capture of the mouse test: Raw Input on a message-only window, on the calling thread at
// time-critical priority, with a progress reading every 100 ms.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <optional>
#include <unordered_map>

#include "agent/quick_tools/mouse_poll.h"
#include "common/le_bytes.h"
#include "common/text.h"
#include "platform/perf.h"
#include "platform/raw_input.h"
#include "platform/thread.h"

namespace zt::quick_tools {

namespace {

namespace ly = rawinput::layout;

// Raw-input registration for mice is one per process: a second capture would take the first's
// input, and the first's end would stop the second's. One at a time.
std::atomic<bool> g_em_andamento{false};

// One instance lives on the stack of mouse_poll_medir and reaches ao_chegar through the context
// pointer. The map holds positions, not pointers, because series may reallocate when a new device
// appears.
struct Captura {
    uint64_t inicio = 0;
    double ticks_por_ms = 1;
    std::unordered_map<uint64_t, size_t> indice;                // device handle -> position
    std::vector<std::pair<uint64_t, SerieMouse>> series;        // in order of first report
    int32_t dx = 0;
    int32_t dy = 0;

    double agora_ms() const { return static_cast<double>(perf::counter() - inicio) / ticks_por_ms; }
};

// The sum is made in 64 bits, where two 32-bit values cannot overflow, then cut to range:
// 2147483647 + 1 stays 2147483647.
int32_t soma_saturada(int32_t a, int32_t b) {
    const int64_t s = int64_t{a} + b;
    return static_cast<int32_t>(std::clamp<int64_t>(s, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void ao_chegar(uint64_t raw, void* contexto) {
    auto& c = *static_cast<Captura*>(contexto);
    // Stamped before the reads below, so their cost does not shift the report's time.
    const double t = c.agora_ms();
    std::array<std::byte, ly::header_size> cab{};
    if (rawinput::read_header(raw, cab) >= static_cast<int64_t>(ly::header_size) &&
        le::read<uint32_t>(cab, ly::type) == rawinput::kTypeMouse) {
        const uint64_t dispositivo = le::read<uint64_t>(cab, ly::device);
        // The size passed is the position the new series is about to take, so the emplace_back
        // must follow before anything else grows the vector.
        auto [it, novo] = c.indice.try_emplace(dispositivo, c.series.size());
        if (novo) c.series.emplace_back(dispositivo, SerieMouse{});
        c.series[it->second].second.push_back(t);
    }
    std::array<std::byte, 64> dados{};
    const int64_t lidos = rawinput::read_input(raw, dados);
    // An absolute report carries a position, not a movement, so it is left out of the sums, though
    // its time stamp above still counts. The sums mix the motion of all mice.
    if (lidos >= 44 && (le::read<uint16_t>(dados, ly::mouse_flags) & rawinput::kMoveAbsolute) == 0) {
        c.dx = soma_saturada(c.dx, le::read<int32_t>(dados, ly::last_x));
        c.dy = soma_saturada(c.dy, le::read<int32_t>(dados, ly::last_y));
    }
}

// A missing, empty, overlong or unreadable name, or one without VID_ and PID_, ends in the
// numbered fallback, so a measured mouse is not lost for want of a name.
std::string nome_do_mouse(uint64_t dispositivo, size_t numero) {
    const auto fallback = fmt::format("mouse {}", numero);
    const auto n = rawinput::device_name_length(dispositivo);
    if (!n || *n == 0 || *n > 1024) return fallback;
    const auto nome = rawinput::device_name(dispositivo, *n);
    if (!nome) return fallback;
    return mouse_nome_de_dispositivo(text::utf16_to_utf8(*nome)).value_or(fallback);
}

// The exchange returns the previous value, so just the instance that turned the flag from false to
// true clears it. A refused one must leave it set, or it would release the running capture's
// claim.
class Exclusivo {
public:
    Exclusivo() : ok_(!g_em_andamento.exchange(true)) {}
    ~Exclusivo() {
        if (ok_) g_em_andamento = false;
    }
    bool ok() const { return ok_; }

private:
    bool ok_;
};

}  // namespace

Result<TesteMouse> mouse_poll_medir(uint64_t segundos, const EnviarProgresso& enviar, const cancel::Token& parar) {
    Exclusivo exclusivo;
    if (!exclusivo.ok()) return err(std::string("já tem um teste do mouse em andamento"));
    // 1 second becomes 3000 ms and 20 become 15000.
    const uint64_t duracao_ms = std::clamp<uint64_t>(segundos, 3, 15) * 1000;
    auto freq = perf::frequency();
    if (!freq || *freq == 0) return err(std::string("não consegui abrir a escuta do mouse"));

    Captura c;
    c.ticks_por_ms = static_cast<double>(*freq) / 1000.0;
    auto aberta = rawinput::Listener::open();
    if (!aberta) return err(std::string("não consegui abrir a escuta do mouse"));
    // Optional, so that the window can be closed before the analysis starts.
    std::optional<rawinput::Listener> janela(std::move(*aberta));
    if (!janela->register_mouse()) return err(std::string("o Windows não deixou ler o mouse"));

    // Raised after the last early return of the setup, so those error paths have no priority to
    // restore.
    const int prioridade = thread::current_priority();
    (void)thread::set_current_priority(thread::kPriorityTimeCritical);
    c.inicio = perf::counter();
    const double fim_ms = static_cast<double>(duracao_ms);
    double proximo_ms = 100;
    ProgressoMouse p;
    while (!parar.requested()) {
        const double agora = c.agora_ms();
        if (agora >= fim_ms) break;
        if (agora >= proximo_ms) {
            // Stepped from the schedule, not from the current time, so late passes do not
            // accumulate drift. A 3000 ms capture reads at 100 to 2900, 29 times, since the loop
            // ends at 3000 first.
            proximo_ms += 100;
            const SerieMouse* mais = nullptr;
            for (const auto& [d, s] : c.series)
                if (!mais || s.size() > mais->size()) mais = &s;
            mouse_progresso_serie(mais, agora, p);
            p.restante_ms = static_cast<uint64_t>(std::max(0.0, fim_ms - agora));
            p.dx = c.dx;
            p.dy = c.dy;
            c.dx = c.dy = 0;
            if (enviar) enviar(p);
        }
        // Rounded up: a wait of 0 with less than a millisecond left would only spin until the end.
        janela->wait(static_cast<uint32_t>(std::min(100.0, std::max(0.0, std::ceil(fim_ms - agora)))));
        janela->pump(ao_chegar, &c);
    }
    (void)thread::set_current_priority(prioridade);
    janela->unregister_mouse();
    janela.reset();  // the window goes
    // Checked after the cleanup, so a cancelled capture also restores the priority and closes its
    // window.
    if (parar.requested()) return err(std::string(cancel::kEncerrando));

    std::stable_sort(c.series.begin(), c.series.end(),
                     [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
    TesteMouse t;
    size_t numero = 0;
    for (const auto& [dispositivo, serie] : c.series) {
        // Left-out devices use up a number too: if the busiest is dropped, the next unnamed one is
        // "mouse 2".
        ++numero;
        // The name is read only for a device that is kept.
        if (auto m = mouse_analisar(serie, {})) {
            m->nome = nome_do_mouse(dispositivo, numero);
            t.mouses.push_back(std::move(*m));
        }
    }
    if (t.mouses.empty()) t.aviso = std::string(kAvisoSemMouse);
    return t;
}

}  // namespace zt::quick_tools
