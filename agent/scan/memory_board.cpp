/*
 * Turns the raw SMBIOS table into facts and judges them for the report. firmware_facts_read
 * fetches the table and hands it to smbios_read; memory_section and board_section then turn those
 * facts into rows and push a Finding for conditions worth reporting on their own. Both accept the
 * empty facts of a failed read. The speed judgement weighs the slowest configured speed, the best
 * speed of the kits and, when the catalogue has it, the processor's official limit.
 */
#include "agent/scan/memory_board.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "agent/scan/smbios.h"
#include "common/text.h"
#include "platform/firmware.h"

namespace zt::scan {

namespace {

constexpr const char* kLocatorNote = "Locator fora do padrão: a regra classifica como desconhecido, nunca como canal único.";

// Matches on a lower-cased substring, so "ASUSTeK COMPUTER INC." gets the ASUS steps. The first
// match wins, and a missing or unknown maker falls through to the general text.
std::string board_advice(const std::optional<std::string>& manufacturer) {
    const auto m = text::ascii_lower(manufacturer.value_or(""));
    if (m.find("asus") != std::string::npos)
        return "Na BIOS da ASUS: ligue o PC apertando Del → F7 (modo avançado) → Ai Tweaker → Ai Overclock Tuner → "
               "EXPO, XMP ou AEMP (o nome muda conforme o pente) → F10 para salvar.";
    if (m.find("micro-star") != std::string::npos || m.find("msi") != std::string::npos)
        return "Na BIOS da MSI: ligue o PC apertando Del → no topo, ative o botão XMP/EXPO → F10 para salvar.";
    if (m.find("gigabyte") != std::string::npos)
        return "Na BIOS da Gigabyte: ligue o PC apertando Del → Tweaker → Extreme Memory Profile (X.M.P./EXPO) → o "
               "perfil → F10 para salvar.";
    if (m.find("asrock") != std::string::npos)
        return "Na BIOS da ASRock: ligue o PC apertando F2 ou Del → OC Tweaker → DRAM Profile Configuration → EXPO/XMP "
               "→ F10 para salvar.";
    return "Na BIOS (Del ou F2 ao ligar): procure XMP, EXPO ou DOCP na parte de memória, escolha o perfil e salve com F10.";
}

void channels_row(ReportSection& s, const MemoryFacts& m, std::vector<Finding>& findings) {
    const size_t n = m.modules.size();
    // Must come first, because the next test dereferences channels. Several modules without a
    // channel count stay unknown and raise no finding.
    if (n > 1 && !m.channels) {
        section_push_item(s, "Canais", "desconhecido", Severity::Unknown, "D-09", kLocatorNote);
        return;
    }
    if (n > 1 && *m.channels >= 2) {
        section_push_item(s, "Canais", fmt::format("{} canais", *m.channels), Severity::Ok, "D-09");
        return;
    }
    // Reached by a lone module, whatever its channel count, and by several modules on one channel.
    // A lone module without a known channel prints ? and still counts as single channel.
    const auto t = fmt::format("{} módulo(s), canais distintos: {}", n, m.channels ? std::to_string(*m.channels) : "?");
    section_push_item(s, "Canais", "Canal único", Severity::Warning, "D-09", t);
    findings.push_back({"R-MEM-SINGLE-CHANNEL", Severity::Warning, "Memória em canal único", t, {}, {}});
}

// Compares the running speed with the kit's best speed, lowered to the processor's official limit
// when that is known. At or above this target the row is Ok; below it the row shows both speeds
// and a finding explains how to raise the speed.
void speed_row(ReportSection& s, const FirmwareFacts& fw, const CpuFacts& cpu, const HwCatalog* catalog,
               std::vector<Finding>& findings) {
    const auto& mods = fw.memory.modules;
    uint32_t effective = 0, rated = 0, kit_best = 0;
    for (const auto& m : mods) {
        // Zero stands for no reading and is skipped. The slowest module decides, so 5000 and 4800
        // give 4800.
        if (m.configured_mts != 0 && (effective == 0 || m.configured_mts < effective)) effective = m.configured_mts;
        rated = std::max(rated, m.speed_mts);
        if (const KitEntry* kit = catalog ? catalog_find_kit(*catalog, m.part_number) : nullptr)
            for (const auto& p : kit->profiles) kit_best = std::max(kit_best, p.mts);
    }
    // Also guards mods.front() below, since a non-zero speed means there is at least one module.
    if (effective == 0) return;
    const uint32_t kit = std::max(rated, kit_best);
    // Two single-rank modules give 2x1R. Only the first module's rank is used, and a rank of 0
    // counts as 1.
    const auto rank_key = fmt::format("{}x{}R", mods.size(), mods.front().rank ? mods.front().rank : 1);
    std::optional<uint32_t> official;
    if (catalog)
        if (auto c = catalog_find_cpu(*catalog, cpu.brand)) official = catalog_official_mts(*c->entry, rank_key);
    // A 5600 kit with a limit of 5200 gives 5200; without a known limit the kit speed stands.
    const uint32_t safe = official ? std::min(kit, *official) : kit;

    // Tested before the limit: safe never exceeds kit, so the next test would also take this case
    // and show the overclock text.
    if (effective >= kit) {
        section_push_item(s, "Velocidade efetiva", fmt::format("{} MT/s (perfil do kit atingido)", effective), Severity::Ok,
                          "D-10");
        return;
    }
    if (effective >= safe) {
        section_push_item(s, "Velocidade efetiva",
                          fmt::format("{} MT/s · limite oficial do processador para {} (o kit é de {} MT/s; acima de {} é "
                                      "overclock e pode não ligar)",
                                      effective, rank_key, kit, safe),
                          Severity::Ok, "D-10");
        return;
    }
    // effective is below safe here, so the unsigned subtraction cannot wrap. 5200 - 4800 = 400 is
    // a Warning, 5200 - 5000 = 200 only Info.
    const Severity sev = safe - effective >= 400 ? Severity::Warning : Severity::Info;
    section_push_item(s, "Velocidade efetiva", fmt::format("{} / {} MT/s", effective, safe), sev, "D-10");

    std::string reason;
    // Tells what sets the target: the processor, both sides together, or the kit alone when no
    // limit is known.
    if (official && *official < kit)
        reason = fmt::format("o limite oficial do processador é {} MT/s (o kit é de {})", *official, kit);
    else if (official)
        reason = fmt::format("o kit e o processador aceitam {} MT/s", safe);
    else
        reason = fmt::format("o kit é de {} MT/s (limite do processador não confirmado: suba com cuidado)", kit);
    const auto names = kit_profile_names(mods, catalog);
    const bool xmp = std::any_of(names.begin(), names.end(), [](const auto& n) { return n.find("XMP") != std::string::npos; });
    const bool expo = std::any_of(names.begin(), names.end(), [](const auto& n) { return n.find("EXPO") != std::string::npos; });
    // An EXPO profile on any module drops the hint, as does a processor whose vendor text lacks
    // AMD.
    const std::string hint = xmp && !expo && cpu.vendor.find("AMD") != std::string::npos
                                 ? " Seu pente tem perfil XMP (feito para Intel): em placa AMD ele aparece como XMP ou, "
                                   "na ASUS, como AEMP."
                                 : "";
    auto detail = fmt::format(
        "Rodando a {0} MT/s; o seguro aqui é {1} MT/s: {2}.{3} {4} Escolha a opção de {1} MT/s e não passe disso. Se o "
        "PC não ligar, ele volta sozinho depois de algumas tentativas; se não voltar, limpe a CMOS.",
        effective, safe, reason, hint, board_advice(fw.board.board_manufacturer));
    findings.push_back({"R-MEM-BELOW-PROFILE", sev, "Memória abaixo da velocidade segura", std::move(detail), {}, {}});
}

}  // namespace

FirmwareFacts firmware_facts_read(int64_t today, std::vector<std::string>* notes) {
    FirmwareFacts empty;
    // The empty buffer asks only for the size; 0 means failure.
    const uint32_t size = fw::system_table(fw::kRsmb, {});
    if (size == 0) {
        empty.error = "GetSystemFirmwareTable('RSMB') indisponível";
        return empty;
    }
    std::vector<uint8_t> buffer(size, 0);
    const uint32_t got = fw::system_table(fw::kRsmb, std::as_writable_bytes(std::span(buffer)));
    // The raw table starts with an 8-byte header. A result above size means the table did not fit
    // the buffer, as when it grew between the two calls.
    if (size < 8 || got == 0 || got > size) {
        empty.error = "falha ao ler a tabela SMBIOS";
        return empty;
    }
    auto read = scan::smbios_read(buffer, today);
    if (notes)
        for (auto& n : read.notes) notes->push_back(std::move(n));
    return std::move(read.facts);
}

std::vector<std::string> kit_profile_names(const std::vector<MemoryModule>& modules, const HwCatalog* catalog) {
    std::vector<std::string> names;
    if (!catalog) return names;
    for (const auto& m : modules)
        if (const KitEntry* kit = catalog_find_kit(*catalog, m.part_number))
            for (const auto& p : kit->profiles) {
                std::string n = p.name;
                // Lets speed_row search for XMP and EXPO whatever the catalogue's letter case.
                for (auto& c : n)
                    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                names.push_back(std::move(n));
            }
    return names;
}

ReportSection memory_section(const FirmwareFacts& fw, const CpuFacts& cpu, const HwCatalog* catalog,
                             std::vector<Finding>& findings) {
    auto s = make_section(SectionId::Memory);
    const auto& m = fw.memory;
    // The total and speed rows need at least one module, so the section ends here, with the read
    // error, if any, as its note.
    if (m.modules.empty()) {
        section_push_item(s, "Módulos", "SMBIOS não reportou módulos", Severity::Unknown, "D-09", fw.error);
        return s;
    }
    section_push_item(s, "Total", fmt::format("{} GB {}", m.total_mb / 1024, m.modules.front().memory_type), Severity::Ok,
                      "D-09");
    section_push_item(s, "Slots ocupados",
                      m.slots ? fmt::format("{} de {}", m.modules.size(), *m.slots) : std::to_string(m.modules.size()),
                      Severity::Ok, "D-09");
    for (const auto& mod : m.modules) {
        const auto& locator = mod.device_locator.empty() ? mod.bank_locator : mod.device_locator;
        section_push_item(s, fmt::format("Módulo {}", locator),
                          fmt::format("{} GB · {} · {} MT/s (config. {} MT/s){}", mod.size_mb / 1024,
                                      mod.part_number.empty() ? "PN desconhecido" : mod.part_number, mod.speed_mts,
                                      mod.configured_mts, mod.rank ? fmt::format(" · {}R", mod.rank) : ""),
                          Severity::Ok, "D-09");
    }
    channels_row(s, m, findings);
    speed_row(s, fw, cpu, catalog, findings);
    return s;
}

ReportSection board_section(const FirmwareFacts& fw, std::vector<Finding>& findings) {
    auto s = make_section(SectionId::Board);
    const auto& b = fw.board;
    std::string board = "não identificada";
    if (b.board_product) board = b.board_manufacturer ? fmt::format("{} {}", *b.board_manufacturer, *b.board_product) : *b.board_product;
    section_push_item(s, "Placa-mãe", std::move(board), Severity::Ok, "D-12");
    // These two texts are placeholders some firmware carries; either one drops the row.
    if (b.system_manufacturer && b.system_product && !text::iequals_ascii(*b.system_manufacturer, "System manufacturer") &&
        !text::iequals_ascii(*b.system_product, "System Product Name"))
        section_push_item(s, "Sistema", fmt::format("{} {}", *b.system_manufacturer, *b.system_product), Severity::Ok,
                          "D-12");

    const auto bios = fmt::format("{} · {}", b.bios_version.value_or("?"), b.bios_date.value_or("data desconhecida"));
    if (!b.bios_age_days) {
        section_push_item(s, "BIOS", bios, Severity::Unknown, "D-12");
    } else if (*b.bios_age_days < 366) {
        // A BIOS date in the future gives a negative age and lands here too.
        section_push_item(s, "BIOS", bios, Severity::Ok, "D-12", fmt::format("{} dias", *b.bios_age_days));
    } else {
        section_push_item(s, "BIOS", bios, Severity::Info, "D-12",
                          fmt::format("{} dias. Atualizar antes de ativar EXPO (a atualização zera as configurações).",
                                      *b.bios_age_days));
    }
    section_push_item(s, "AGESA", "não exposta pelo firmware", Severity::Unknown, "D-12",
                      "Depende do bios_db (catálogo NORVALE) — ainda vazio no MVP.");
    // Same limit as the row above: 365 days is Ok without a finding, 366 is Info with one.
    if (b.bios_age_days && *b.bios_age_days >= 366)
        findings.push_back({"R-BIOS-AGE", Severity::Info, "BIOS com mais de 1 ano",
                            fmt::format("BIOS {} — {} dias.", bios, *b.bios_age_days), {"A-M-02"}, {}});
    return s;
}

}  // namespace zt::scan
