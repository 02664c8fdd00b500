// The DPC and interrupt report: the driver rows, their categories and advice, the verdict, and
// the report file the "--zt-dpc" copy writes and the program reads back.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace zt::quick_tools {

// One driver's share of the measurement.
struct DriverDpc {
    std::string arquivo;  // base name as Windows gives it, "desconhecido" outside every driver
    std::string o_que_e;  // category (dpc_categoria)
    uint64_t dpcs = 0;
    uint64_t isrs = 0;
    double max_us = 0;    // longest single DPC or ISR
    double total_ms = 0;  // all durations together
    bool operator==(const DriverDpc&) const = default;
};

struct Relatorio {
    uint32_t segundos = 0;
    std::vector<DriverDpc> drivers;  // largest max_us first
    uint64_t eventos = 0;
    uint32_t perdidos = 0;
    std::string nivel;  // "ok", "atencao" or "ruim"
    std::string frase;
    bool operator==(const Relatorio&) const = default;
};

// What one routine address ran, in performance-counter ticks.
struct RotinaDpc {
    uint64_t dpcs = 0;
    uint64_t isrs = 0;
    uint64_t max_ticks = 0;
    uint64_t total_ticks = 0;
};

// A loaded kernel driver: its image base and file base name.
struct DriverCarregado {
    uint64_t base = 0;
    std::string nome;
};

inline constexpr std::string_view kDriverDesconhecido = "desconhecido";

// The category of a driver file name: the first row of the table whose pattern occurs anywhere in
// the lower-cased name; "outro driver" when none does.
std::string_view dpc_categoria(std::string_view arquivo);
// The advice for a category text.
std::string_view dpc_conselho(std::string_view o_que_e);

// The routines summed per driver (the driver with the greatest base not above the routine's
// address; drivers sorted by base), sorted by max_us, largest first.
std::vector<DriverDpc> dpc_por_driver(std::span<const std::pair<uint64_t, RotinaDpc>> rotinas,
                                      std::span<const DriverCarregado> drivers, uint64_t frequencia);

struct VereditoDpc {
    std::string nivel;
    std::string frase;
};
VereditoDpc dpc_veredito(const std::vector<DriverDpc>& drivers);

// The seconds argument: a decimal number with one optional leading "+", clamped to 5..60; 20 for
// anything else (empty, a sign alone, another character, beyond 32 bits).
uint32_t dpc_segundos(std::string_view arg);

// The report file: {"ok": report} or {"erro": text}, compact, every object's keys in ascending
// byte order.
std::string dpc_documento_ok(const Relatorio& r);
std::string dpc_documento_erro(std::string_view erro);
// The report a file holds; the error is the copy's own "erro" text or the reader's description.
Result<Relatorio> dpc_documento_ler(std::string_view texto);
// The page's answer: the report's keys in their order, each row's too.
std::string dpc_resposta(const Relatorio& r);

// The file by which the program asks its measuring copy to end early (the program is closing):
// beside the report, its ".json" replaced by ".parar". The copy only looks whether it exists.
std::string dpc_marca_parar(std::string_view relatorio);

}  // namespace zt::quick_tools
