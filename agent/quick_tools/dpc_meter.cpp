/*
 * Runs a kernel trace session of DPC and interrupt events for a few seconds and turns it into a
 * report on which driver held the processor longest. The worker checks the report path first, then
 * measures, then writes either the report or the error text. While the session runs, a reader
 * thread feeds the event callback, which adds each accepted duration to a table keyed by routine
 * address. The callback and the measuring thread share one process-wide tally: its mutex guards
 * the table, and its frequency must be set before events arrive. The session is stopped, closed
 * and joined before the table is emptied and its addresses are matched to drivers.
 */
#include "agent/quick_tools/dpc_meter.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <system_error>
#include <thread>

#include "agent/base/elev_paths.h"
#include "common/text.h"
#include "common/winpath.h"
#include "platform/clock.h"
#include "platform/drivers.h"
#include "platform/fs.h"
#include "platform/perf.h"

namespace zt::quick_tools {

namespace {

// The kernel's PerfInfo class: DPC and interrupt events.
constexpr etw::Guid kPerfInfo{0xce1dbfb4, 0x137e, 0x4da6, {0x87, 0xb0, 0x3f, 0x59, 0xaa, 0x10, 0x2c, 0xbc}};
// The session's own GUID.
constexpr etw::Guid kSessaoGuid{0x6a1f2d3e, 0x4b5c, 0x4d6e, {0x8f, 0x70, 0x81, 0x92, 0xa3, 0xb4, 0xc5, 0xd6}};
// Windows error codes: 5 is access denied, 183 is "already exists".
constexpr uint32_t kAcessoNegado = 5;
constexpr uint32_t kJaExiste = 183;
constexpr const char* kEstadoTravado = "estado travado";

// Multiplicative hash. Callers take the slot from the upper half of the product, because its low
// bits depend only on the low bits of the address, which aligned routines tend to share.
uint64_t hash(uint64_t k) { return k * 0x9e3779b97f4a7c15ull; }

}  // namespace

// The size is a power of two of at least 16, so that "size - 1" works as an index mask: 0 gives
// 16, 20 gives 32.
TabelaRotinas::TabelaRotinas(size_t capacidade_inicial) : casas_(std::bit_ceil(std::max<size_t>(capacidade_inicial, 16))) {}

// The reference points into the table, so it holds only until the next call that adds a routine,
// since that one may grow the table.
RotinaDpc& TabelaRotinas::em(uint64_t endereco) {
    size_t mascara = casas_.size() - 1;
    size_t i = static_cast<size_t>(hash(endereco) >> 32) & mascara;
    // Linear probing. It ends because at least half of the slots are kept free, so an unused one
    // is reached.
    while (casas_[i].usada) {
        if (casas_[i].chave == endereco) return casas_[i].r;
        i = (i + 1) & mascara;
    }
    // A new routine: the only time the table may grow.
    if ((tamanho_ + 1) * 2 > casas_.size()) {
        // Growing changes the mask and moves the records, so the slot found above is void and is
        // searched again. With 16 slots the ninth routine gets here: (8 + 1) * 2 = 18 > 16.
        crescer();
        mascara = casas_.size() - 1;
        i = static_cast<size_t>(hash(endereco) >> 32) & mascara;
        while (casas_[i].usada) i = (i + 1) & mascara;
    }
    casas_[i].usada = true;
    casas_[i].chave = endereco;
    ++tamanho_;
    return casas_[i].r;
}

// The larger vector is allocated before the swap, so a failed allocation leaves the table as it
// was. Records go back in through em() because their slots depend on the new mask; at double the
// size those calls cannot grow the table again.
void TabelaRotinas::crescer() {
    std::vector<Casa> velhas(casas_.size() * 2);
    velhas.swap(casas_);
    tamanho_ = 0;
    for (const auto& c : velhas)
        if (c.usada) em(c.chave) = c.r;
}

void TabelaRotinas::limpar() {
    for (auto& c : casas_) c = Casa{};
    tamanho_ = 0;
}

std::vector<std::pair<uint64_t, RotinaDpc>> TabelaRotinas::tirar() {
    std::vector<std::pair<uint64_t, RotinaDpc>> out;
    out.reserve(tamanho_);
    for (auto& c : casas_)
        if (c.usada) {
            out.emplace_back(c.chave, c.r);
            c = Casa{};
        }
    tamanho_ = 0;
    return out;
}

// Its address is the callback's context, so it has to outlive the reader thread; a static does.
ContagemDpc& dpc_contagem() {
    static ContagemDpc c;
    return c;
}

void dpc_evento(const etw::EventRecord& e, void* context) {
    if (!(e.provider == kPerfInfo)) return;
    // The payload starts with two 8-byte values, the initial time and the routine address; a
    // shorter one cannot be read.
    if (e.user_data == nullptr || e.user_data_length < 16) return;
    bool isr;
    switch (e.opcode) {
        case 50:
        case 67: isr = true; break;
        case 66:
        case 68:
        case 69: isr = false; break;
        default: return;
    }
    uint64_t inicial = 0, rotina = 0;
    std::memcpy(&inicial, e.user_data, 8);
    std::memcpy(&rotina, e.user_data + 8, 8);
    auto& c = *static_cast<ContagemDpc*>(context);
    const uint64_t freq = c.frequencia.load(std::memory_order_relaxed);
    // Without a frequency the length limit below cannot be worked out, so events are dropped until
    // dpc_medir_sessao has stored one.
    if (inicial == 0 || freq == 0) return;
    const auto fim = static_cast<uint64_t>(e.timestamp);
    if (e.timestamp < 0 || fim < inicial) return;
    const uint64_t duracao = fim - inicial;
    // Longer than 100 ms is taken as a bad reading: at 10 MHz, 1,000,000 ticks are kept and
    // 1,000,001 are dropped.
    if (duracao > freq / 10) return;
    c.eventos.fetch_add(1, std::memory_order_relaxed);
    try {
        std::lock_guard l(c.m);
        RotinaDpc& r = c.rotinas.em(rotina);
        if (isr) ++r.isrs;
        else ++r.dpcs;
        r.max_ticks = std::max(r.max_ticks, duracao);
        r.total_ticks += duracao;
    } catch (...) {
        // A lock that cannot be taken (or a table that cannot grow) drops the event.
    }
}

etw::SessionProperties dpc_propriedades() {
    etw::SessionProperties p;
    p.guid = kSessaoGuid;
    // In ETW a client context of 1 selects the performance counter as the clock, so ticks convert
    // with perf::frequency().
    p.client_context = 1;
    p.buffer_size_kb = 256;
    p.minimum_buffers = 64;
    p.maximum_buffers = 256;
    // System logger mode lets a session with a name of its own receive kernel events; real-time
    // mode delivers them to a consumer.
    p.log_file_mode = etw::kSystemLoggerMode | etw::kRealTimeMode;
    p.flush_timer_s = 1;
    p.enable_flags = etw::kFlagDpc | etw::kFlagInterrupt;
    return p;
}

std::vector<DriverCarregado> dpc_drivers_carregados() {
    std::vector<DriverCarregado> out;
    std::array<uint64_t, 1024> bases{};
    auto precisa = drivers::enum_device_drivers(bases);
    if (!precisa) return out;
    // The call answers in bytes needed, which may exceed the array; the cap keeps the loop within
    // its 1024 entries.
    const size_t n = std::min<uint32_t>(*precisa, sizeof bases) / 8;
    for (size_t i = 0; i < n; ++i) {
        // A base of zero would lie below every routine address and claim the ones that belong to
        // no driver.
        if (bases[i] == 0) continue;
        std::array<char16_t, 260> nome{};
        const uint32_t len = drivers::device_driver_base_name(bases[i], nome);
        out.push_back(DriverCarregado{bases[i], text::utf16_to_utf8(std::u16string_view(nome.data(), std::min<size_t>(len, nome.size())))});
    }
    std::sort(out.begin(), out.end(), [](const DriverCarregado& a, const DriverCarregado& b) { return a.base < b.base; });
    return out;
}

Result<Relatorio> dpc_medir_sessao(uint32_t segundos, const std::function<bool()>& parar_cedo) {
    ContagemDpc& c = dpc_contagem();
    try {
        std::lock_guard l(c.m);
        c.rotinas.limpar();
        c.eventos = 0;
    } catch (const std::system_error&) {
        return err(std::string(kEstadoTravado));
    }
    auto freq = perf::frequency();
    if (!freq) return err(freq.error().text());
    // Stored before the session starts, since the callback drops events while it is zero.
    c.frequencia = std::max<uint64_t>(*freq, 1);

    const auto props = dpc_propriedades();
    auto sessao = etw::start_trace(kSessaoDpc, props);
    if (!sessao && sessao.error().code == kJaExiste) {
        // Left by an earlier run: stopped by name, started once more.
        (void)etw::stop_trace(0, kSessaoDpc, props);
        sessao = etw::start_trace(kSessaoDpc, props);
    }
    if (!sessao) {
        if (sessao.error().code == kAcessoNegado) return err(std::string("precisa de permissão de administrador"));
        return err(fmt::format("o Windows não abriu a sessão de medição (erro {})", sessao.error().code));
    }
    const uint64_t trace = etw::open_trace(kSessaoDpc, dpc_evento, &c);
    if (trace == etw::kInvalidTrace) {
        (void)etw::stop_trace(*sessao, kSessaoDpc, props);
        return err(std::string("o Windows não abriu a leitura da medição"));
    }
    // process_trace blocks while it delivers events, so it gets its own thread and this one keeps
    // the time.
    std::thread leitor;
    try {
        leitor = std::thread([trace] { etw::process_trace(trace); });
    } catch (const std::system_error&) {
        (void)etw::stop_trace(*sessao, kSessaoDpc, props);
        // Without a reader thread nobody else would release the trace or the session, and a
        // session outlives the process that started it.
        etw::close_trace(trace);
        return err(std::string("o Windows não abriu a leitura da medição"));
    }
    // Sleeps in steps of at most 100 ms so that parar_cedo is asked often; the last step is cut to
    // the time left.
    const auto fim = clk::mono() + std::chrono::seconds(segundos);
    for (auto agora = clk::mono(); agora < fim && !(parar_cedo && parar_cedo()); agora = clk::mono())
        clk::sleep_for(std::min<std::chrono::nanoseconds>(fim - agora, std::chrono::milliseconds(100)));
    // Stopping the session and closing the trace make process_trace return, so the join has to
    // come after both.
    const uint32_t perdidos = etw::stop_trace(*sessao, kSessaoDpc, props).value_or(0);
    etw::close_trace(trace);
    leitor.join();

    auto freq2 = perf::frequency();
    if (!freq2) return err(freq2.error().text());
    const uint64_t frequencia = std::max<uint64_t>(*freq2, 1);
    std::vector<std::pair<uint64_t, RotinaDpc>> rotinas;
    try {
        std::lock_guard l(c.m);
        rotinas = c.rotinas.tirar();
    } catch (const std::system_error&) {
        return err(std::string(kEstadoTravado));
    }
    // Listed after the session, so that drivers loaded while it ran can be matched too.
    const auto drivers = dpc_drivers_carregados();
    Relatorio r;
    r.segundos = segundos;
    r.drivers = dpc_por_driver(rotinas, drivers, frequencia);
    r.eventos = c.eventos.load();
    r.perdidos = perdidos;
    auto v = dpc_veredito(r.drivers);
    r.nivel = std::move(v.nivel);
    r.frase = std::move(v.frase);
    return r;
}

int dpc_worker(const std::vector<std::string>& args) {
    if (args.size() < 2) return dpc_saida::argumentos;
    const uint32_t segundos = dpc_segundos(args[0]);
    const std::string& caminho = args[1];
    // The report goes only to a new file of ours directly in a data folder's "elev", with no link on
    // the way: refused before anything runs.
    const auto dados = data_folder_of(caminho, "elev", "Zantor-dpc-", ".json");
    if (!dados || !plain_folder_chain(winpath::join(*dados, "elev")) || fs::metadata(caminho))
        return dpc_saida::sem_relatorio;
    // The program asks for an early end (it is closing) by creating the marker beside the report.
    const std::string marca = dpc_marca_parar(caminho);
    auto r = dpc_medir_sessao(segundos, [&marca] { return fs::exists(marca); });
    // A failed measurement also writes a document, so the waiting program can show the reason; the
    // exit code tells the two apart.
    const std::string texto = r ? dpc_documento_ok(*r) : dpc_documento_erro(r.error());
    if (!fs::write_file_new_unlinked(caminho, texto)) return dpc_saida::sem_relatorio;
    return r ? dpc_saida::ok : dpc_saida::erro;
}

}  // namespace zt::quick_tools
