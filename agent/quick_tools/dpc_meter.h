// The "--zt-dpc" mode: a kernel trace session of DPC and interrupt events, tallied per routine
// address while it runs and attributed to the loaded drivers once it has stopped. It runs in an
// elevated copy of the program and trusts nothing in the user's folders: its report goes only to
// a new file directly in the data folder's "elev".
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/quick_tools/dpc.h"
#include "common/result.h"
#include "platform/etw.h"

namespace zt::quick_tools {

namespace dpc_saida {
inline constexpr int ok = 0;            // an "ok" report was written
inline constexpr int erro = 1;          // an "erro" report was written
inline constexpr int argumentos = 2;    // fewer than two arguments; nothing written
inline constexpr int sem_relatorio = 3; // the report path was refused or could not be written
}  // namespace dpc_saida

inline constexpr std::string_view kSessaoDpc = "Zantor-DPC";

// Routine tallies keyed by address: open addressing over a table that only grows, so a routine
// seen before costs no allocation.
class TabelaRotinas {
public:
    explicit TabelaRotinas(size_t capacidade_inicial = 1024);
    // The routine's record, created with zeros on first sight.
    RotinaDpc& em(uint64_t endereco);
    size_t tamanho() const { return tamanho_; }
    void limpar();
    // Every (address, record), in no particular order; the table is left empty.
    std::vector<std::pair<uint64_t, RotinaDpc>> tirar();

private:
    struct Casa {
        uint64_t chave = 0;
        RotinaDpc r;
        bool usada = false;
    };
    void crescer();
    std::vector<Casa> casas_;
    size_t tamanho_ = 0;
};

// What the event callback and the measuring thread share.
struct ContagemDpc {
    std::mutex m;
    TabelaRotinas rotinas;  // under m
    std::atomic<uint64_t> eventos{0};
    std::atomic<uint64_t> frequencia{0};
};

// The tallies of this process.
ContagemDpc& dpc_contagem();

// The event callback; context is the ContagemDpc. Foreign events are dropped before any lock.
void dpc_evento(const etw::EventRecord& e, void* context);

// The session's properties.
etw::SessionProperties dpc_propriedades();

// The loaded drivers by base address, ascending (empty when they cannot be listed).
std::vector<DriverCarregado> dpc_drivers_carregados();

// One measurement of the given seconds (less when parar_cedo answers true; it is asked every
// 100 ms): the report, or the text of what stopped it.
Result<Relatorio> dpc_medir_sessao(uint32_t segundos, const std::function<bool()>& parar_cedo = {});

// The mode: the arguments after the switch; the process's exit code.
int dpc_worker(const std::vector<std::string>& args);

}  // namespace zt::quick_tools
