/*
 * Gathers facts about the graphics adapters and turns them into a report section and a driver
 * finding. gpu_adapters_list walks the adapters through DXGI, then finds each one's display device
 * by PCI ids to add driver and link data, and finally reads its HAGS state. gpu_section and
 * gpu_driver_finding work only from those facts, the catalog entries and the day number passed in,
 * without asking the system again. A value that could not be read stays an empty optional all the
 * way, so the report can show it as unknown instead of as zero.
 */
#include "agent/scan/gpu.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "agent/scan/registry_read.h"
#include "agent/scan/text_forms.h"
#include "common/calendar.h"
#include "common/le_bytes.h"
#include "common/text.h"
#include "platform/devices.h"
#include "platform/graphics.h"

namespace zt::scan {

namespace {

constexpr uint32_t kVendorMicrosoft = 0x1414;
constexpr std::string_view kGraphicsDriversKey = "SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers";

// Pads to four upper-case digits, so 0x2 gives "0002". The case must match hardware_ids, because
// the ids are searched case-sensitively.
std::string hex4(uint32_t v) { return fmt::format("{:04X}", v); }

// The ids of a string-list property, ASCII upper-cased; none for another type.
std::optional<std::vector<std::string>> hardware_ids(const OsResult<dev::PropValue>& v) {
    if (!v || v->type != dev::prop_type::string_list) return std::nullopt;
    std::vector<std::string> out;
    std::u16string cur;
    // Whole UTF-16 units only; an odd last byte is ignored, so the reads below stay inside the
    // data.
    const size_t units = v->data.size() / 2;
    for (size_t i = 0; i < units; ++i) {
        const auto u = le::read<char16_t>(v->data, 2 * i);
        if (u == 0) {
            if (cur.empty()) break;  // the list's closing zero
            out.push_back(text::utf16_to_utf8(cur));
            cur.clear();
        } else {
            cur.push_back(u);
        }
    }
    // Keeps a last id whose closing zero is missing from the data.
    if (!cur.empty()) out.push_back(text::utf16_to_utf8(cur));
    // The cast to unsigned char is required: toupper is undefined for negative values, which bytes
    // of non-ASCII UTF-8 text can be where char is signed.
    for (auto& id : out)
        for (auto& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Empty text counts as absent, so the report says the driver is not identified instead of showing
// a blank.
std::optional<std::string> string_prop(const OsResult<dev::PropValue>& v) {
    if (!v || v->type != dev::prop_type::string) return std::nullopt;
    auto s = wide_bytes_to_string(reinterpret_cast<const uint8_t*>(v->data.data()), v->data.size());
    if (s.empty()) return std::nullopt;
    return s;
}

// Type and length are both checked before the read, so a short value yields nothing instead of
// reading past its end.
std::optional<uint32_t> u32_prop(const OsResult<dev::PropValue>& v) {
    if (!v || v->type != dev::prop_type::uint32 || v->data.size() < 4) return std::nullopt;
    return le::read<uint32_t>(v->data, 0);
}

// The UTC calendar date of a stored file time, "YYYY-MM-DD".
std::optional<std::string> date_prop(const OsResult<dev::PropValue>& v) {
    if (!v || v->type != dev::prop_type::filetime || v->data.size() < 8) return std::nullopt;
    const auto ft = le::read<uint64_t>(v->data, 0);
    // A file time is unsigned, but the conversion takes a signed number. Values above INT64_MAX
    // are clamped, since a plain cast would turn them negative and give a date far in the past.
    const int64_t signed_ft = ft > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(ft);
    const auto d = cal::civil_from_days(day_number(unix_seconds_from_filetime(signed_ft)));
    // date_day_number later parses this same text to work out the driver's age, so the two formats
    // must stay in step.
    return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

// Each value is read on its own and may be missing while the others are present. The speeds are
// used directly as PCIe generation numbers.
struct Link {
    std::optional<uint32_t> current_gen, current_width, max_gen, max_width;
};

// The reader is any callable that maps a property to its result. That lets the same four reads
// serve an entry of the device list and a bare device node.
template <class Read>
Link read_link(Read&& read) {
    return Link{u32_prop(read(dev::Prop::CurrentLinkSpeed)), u32_prop(read(dev::Prop::CurrentLinkWidth)),
                u32_prop(read(dev::Prop::MaxLinkSpeed)), u32_prop(read(dev::Prop::MaxLinkWidth))};
}

// Replaces all four values, empty ones included, so figures from two different links never mix.
// The two board switch flags are left alone.
void set_link(PcieLink& p, const Link& l) {
    p.current_gen = l.current_gen;
    p.current_width = l.current_width;
    p.max_gen = l.max_gen;
    p.max_width = l.max_width;
}

// The first display device whose hardware ids contain "VEN_vvvv&DEV_dddd".
std::optional<size_t> matching_device(dev::DisplayDevices& list, const std::string& needle) {
    // The loop ends at the first index without a device. A device whose ids cannot be read is
    // passed over, and the search goes on.
    for (size_t i = 0; list.device(i); ++i) {
        const auto ids = hardware_ids(list.property(i, dev::Prop::HardwareIds));
        if (!ids) continue;
        for (const auto& id : *ids)
            if (id.find(needle) != std::string::npos) return i;
    }
    return std::nullopt;
}

// Climbs at most four parents while each is a PCI device of the GPU's own vendor (the card's
// internal switch); reads the link on the highest one when both widths are published there.
void board_switch(GpuAdapter& a, dev::DevInst gpu_node) {
    // For vendor 0x10DE this is "VEN_10DE".
    const std::string vendor = "VEN_" + hex4(a.vendor_id);
    dev::DevInst node = gpu_node;
    for (int step = 0; step < 4; ++step) {
        const auto up = dev::parent(node);
        if (!up) break;
        const auto ids = hardware_ids(dev::node_property(*up, dev::Prop::HardwareIds));
        // Both conditions must hold for the same id. A bridge from another vendor, such as the
        // port of a different maker's chipset, ends the climb.
        const bool own_bridge = ids && std::any_of(ids->begin(), ids->end(), [&](const std::string& id) {
                                    return id.rfind("PCI\\", 0) == 0 && id.find(vendor) != std::string::npos;
                                });
        if (!own_bridge) break;
        node = *up;
    }
    // No bridge of the card's own was found, so the link already read from the GPU stands.
    if (node == gpu_node) return;
    // Set before the upstream link is read and kept even if that fails. push_link then knows that
    // the GPU's own figures describe only the card's internal link.
    a.pcie.behind_board_switch = true;
    const Link up = read_link([&](dev::Prop p) { return dev::node_property(node, p); });
    // Only the widths decide here. If a speed is missing, the upstream values are still taken
    // over, and push_link reports the link as not exposed.
    if (up.current_width && up.max_width) {
        set_link(a.pcie, up);
        a.pcie.via_board_switch = true;
    }
}

// Best effort: without the device list, or without a match for an adapter, the driver and link
// fields simply stay empty and the adapter remains in the report.
void read_driver_and_link(std::vector<GpuAdapter>& adapters) {
    auto list = dev::DisplayDevices::open();
    if (!list) return;
    for (auto& a : adapters) {
        // For example "VEN_10DE&DEV_2684" for vendor 0x10DE and device 0x2684.
        const std::string needle = "VEN_" + hex4(a.vendor_id) + "&DEV_" + hex4(a.device_id);
        const auto i = matching_device(*list, needle);
        if (!i) continue;
        a.driver_version = string_prop(list->property(*i, dev::Prop::DriverVersion));
        a.driver_provider = string_prop(list->property(*i, dev::Prop::DriverProvider));
        a.driver_date = date_prop(list->property(*i, dev::Prop::DriverDate));
        // The GPU's own link has to be stored before board_switch runs, because that call may
        // replace it with the one measured at the slot. In the reverse order the internal link
        // would win.
        set_link(a.pcie, read_link([&](dev::Prop p) { return list->property(*i, p); }));
        if (const auto node = list->device(*i)) board_switch(a, *node);
    }
}

void read_hags(GpuAdapter& a) {
    // Read before the capability query, so the configured mode is still known as a fallback when
    // that query fails and the function returns early.
    a.hags.registry_mode = registry_read_dword(reg::Hive::LocalMachine, kGraphicsDriversKey, "HwSchMode");
    const auto caps = gfx::wddm27_caps(static_cast<int32_t>(a.luid_high), a.luid_low);
    if (!caps) return;
    // Bit 0 is support, bit 1 the current state and bit 2 the default. A value of 3 means
    // supported and enabled, but not enabled by default.
    a.hags.supported = (*caps & 1) != 0;
    a.hags.enabled = (*caps & 2) != 0;
    a.hags.enabled_by_default = (*caps & 4) != 0;
}

std::string dxgi_error(const OsError& e) { return fmt::format("DXGI: {} (0x{:08X})", e.message, e.code); }

}  // namespace

// The names are literals, so the returned view stays valid for the whole run of the program.
std::string_view gpu_vendor_name(uint32_t vendor_id) {
    switch (vendor_id) {
        case 0x1002: return "AMD";
        case 0x10DE: return "NVIDIA";
        case 0x1414: return "Microsoft";
        case 0x5143: return "Qualcomm";
        case 0x8086: return "Intel";
        default: return "Outro";
    }
}

// The list is completed first and enriched afterwards. If the factory cannot be created, only the
// error is filled in and nothing else is attempted.
GpuFacts gpu_adapters_list() {
    GpuFacts facts;
    auto factory = gfx::Factory::create();
    if (!factory) {
        facts.error = dxgi_error(factory.error());
        return facts;
    }
    for (uint32_t index = 0;; ++index) {
        auto d = factory->adapter(index);
        if (!d) {
            // Not found is the normal end of the enumeration. Any other error discards the
            // adapters collected so far, so the caller gets either a full list or an error, never
            // a partial list that looks complete.
            if (d.error().code != gfx::kDxgiNotFound) {
                facts.adapters.clear();
                facts.error = dxgi_error(d.error());
            }
            break;
        }
        // Software adapters are left out of the list and so out of the single adapter count. The
        // index still advances, because continue runs the loop's increment.
        if (d->flags & gfx::kAdapterFlagSoftware) continue;
        GpuAdapter a;
        a.description = wide_to_string(d->description.data(), d->description.size());
        a.vendor_id = d->vendor_id;
        a.device_id = d->device_id;
        a.vendor_name = std::string(gpu_vendor_name(d->vendor_id));
        a.dedicated_vram_bytes = d->dedicated_video_memory;
        // Stored as the same 32 bits without a sign; read_hags casts it back to signed for its
        // query.
        a.luid_high = static_cast<uint32_t>(d->luid_high);
        a.luid_low = d->luid_low;
        facts.adapters.push_back(std::move(a));
    }
    read_driver_and_link(facts.adapters);
    for (auto& a : facts.adapters) read_hags(a);
    // Counts what remains after the software adapters were skipped, so one physical card next to a
    // software renderer still counts as single.
    facts.single_adapter = facts.adapters.size() == 1;
    return facts;
}

namespace {

constexpr std::string_view kIdleNote =
    "Leitura em repouso: o link cai para Gen1 por ASPM. R-PCIE-DEGRADED só avalia sob carga 3D ≥ 50%.";

// Gives one of three rows: a measured link, a link the driver does not expose, or an expected link
// when the card's own switch hides the slot. A null catalog or CPU entry only removes limits from
// the reasoning.
void push_link(ReportSection& s, const std::string& label, const GpuAdapter& a, const HwCatalog* catalog,
               const CpuEntry* cpu) {
    const PcieLink& l = a.pcie;
    const std::optional<uint32_t> cpu_lanes = cpu ? cpu->max_gpu_lanes : std::nullopt;
    if (!l.behind_board_switch || l.via_board_switch) {
        // All four values are needed, because the row prints current and maximum side by side.
        if (!l.current_gen || !l.current_width || !l.max_gen || !l.max_width) {
            section_push_item(s, label, std::string("não exposto pelo driver"), Severity::Unknown, "D-07");
            return;
        }
        const uint32_t cw = *l.current_width, mw = *l.max_width;
        std::string note(kIdleNote);
        if (l.via_board_switch) note += " Lido na porta upstream do switch interno da placa (link real do slot).";
        Severity status = Severity::Ok;
        // Only the width is judged, since the generation drops at idle. With a x16 card on a CPU
        // that gives 8 lanes, x8 is Ok and gets the explanation, while x4 is below min(8, 16) and
        // becomes Info. Without a CPU limit, x8 on the same card is Info.
        if (cpu_lanes && *cpu_lanes < mw && cw == *cpu_lanes) {
            note += fmt::format(" x{} é o máximo entregue por este CPU: não é degradação.", *cpu_lanes);
        } else if (cw < (cpu_lanes ? std::min(*cpu_lanes, mw) : mw)) {
            status = Severity::Info;
        }
        section_push_item(s, label, fmt::format("Gen{} x{} (máx. Gen{} x{})", *l.current_gen, cw, *l.max_gen, mw),
                          status, "D-07", std::move(note));
        return;
    }
    // Behind the card's own switch, and the slot's link could not be read.
    const GpuEntry* chip = catalog ? catalog_find_gpu(*catalog, a.vendor_id, a.device_id) : nullptr;
    // A card missing from the catalog leaves both values empty, and the expectation then rests on
    // the CPU alone.
    const std::optional<uint32_t> native_lanes = chip ? chip->native_lanes : std::nullopt;
    const std::optional<uint32_t> native_gen = chip ? chip->native_gen : std::nullopt;
    const std::optional<uint32_t> cpu_gen = cpu ? cpu->max_gpu_gen : std::nullopt;
    // The narrower side decides: a x16 card on a x8 CPU is expected at x8. If only one side is
    // known, that one is used.
    std::optional<uint32_t> lanes = native_lanes && cpu_lanes ? std::min(*native_lanes, *cpu_lanes)
                                    : native_lanes             ? native_lanes
                                                               : cpu_lanes;
    // The lower generation wins when both are known: a Gen5 card on a Gen4 CPU gives Gen4.
    // Otherwise whichever is known is taken.
    std::optional<uint32_t> gen = native_gen ? (cpu_gen && *cpu_gen < *native_gen ? cpu_gen : native_gen) : cpu_gen;
    // A generation without a lane count is not shown, since the row then says only that the slot
    // was not measured.
    std::string value = lanes && gen ? fmt::format("esperado Gen{} x{} (slot não medido)", *gen, *lanes)
                        : lanes      ? fmt::format("esperado x{} (slot não medido)", *lanes)
                                     : std::string("slot não medido");
    std::string note =
        "A GPU fica atrás de um switch PCIe interno da placa; o Windows só publica o link interno GPU↔switch";
    if (l.current_gen && l.current_width)
        note += fmt::format(" (Gen{} x{}, sempre o máximo)", *l.current_gen, *l.current_width);
    note += ". ";
    if (native_lanes) {
        note += cpu_lanes ? fmt::format("Esperado pelo catálogo: placa x{}, CPU x{}. ", *native_lanes, *cpu_lanes)
                          : fmt::format("Esperado pelo catálogo: placa x{}. ", *native_lanes);
    } else if (cpu_lanes) {
        note += fmt::format("Esperado pelo catálogo: CPU x{}. ", *cpu_lanes);
    }
    note += "Medição real do slot: ADLX (fase 2) ou GPU-Z. R-PCIE-DEGRADED não avalia esta GPU.";
    // The status stays Unknown however complete the expectation is, because nothing at the slot
    // was measured.
    section_push_item(s, label, std::move(value), Severity::Unknown, "D-07", std::move(note));
}

// An empty optional equals neither true nor false, so these comparisons must not be shortened to
// plain tests: !h.supported would report an unread state as unsupported. The state reported by the
// system comes before the registry, which holds only the configured mode.
std::string_view hags_value(const HagsState& h) {
    if (h.supported == false) return "não suportado";
    if (h.supported == true && h.enabled == true) return "ativo";
    if (h.supported == true && h.enabled == false) return "suportado, desligado";
    if (h.registry_mode == 2u) return "ligado (registro)";
    if (h.registry_mode == 1u) return "desligado (registro)";
    return "padrão do driver";
}

}  // namespace

// Writes five rows per adapter in list order, then the rows about the whole machine. The "GPU 1 ·
// " prefix, counted from one, appears only when there are several adapters.
ReportSection gpu_section(const GpuFacts& facts, const HwCatalog* catalog, const CpuEntry* cpu) {
    ReportSection s = make_section(SectionId::Gpu);
    const bool several = facts.adapters.size() > 1;
    for (size_t n = 0; n < facts.adapters.size(); ++n) {
        const GpuAdapter& a = facts.adapters[n];
        const std::string prefix = several ? fmt::format("GPU {} · ", n + 1) : std::string();
        section_push_item(s, prefix + "Modelo", fmt::format("{} ({})", a.description, a.vendor_name), Severity::Ok,
                          "D-04");
        // Divides by 2^30, so 8,589,934,592 bytes print as "8.0 GB".
        section_push_item(s, prefix + "VRAM dedicada",
                          fmt::format("{:.1f} GB", static_cast<double>(a.dedicated_vram_bytes) / double(1ull << 30)),
                          Severity::Ok, "D-04");
        // The version leads: without it a known date is not shown either, and the row's status
        // becomes Unknown.
        std::string driver = !a.driver_version ? std::string("não identificado")
                             : !a.driver_date  ? *a.driver_version
                                               : fmt::format("{} · {}", *a.driver_version, *a.driver_date);
        std::optional<std::string> provider;
        if (a.driver_provider) provider = fmt::format("Provedor: {}", *a.driver_provider);
        section_push_item(s, prefix + "Driver", std::move(driver),
                          a.driver_version ? Severity::Ok : Severity::Unknown, "D-05", std::move(provider));
        push_link(s, prefix + "Link PCIe", a, catalog, cpu);
        section_push_item(s, prefix + "HAGS", hags_value(a.hags), Severity::Ok, "D-17",
                          std::string("Somente leitura. Desligar por padrão é proibido (L-19)."));
    }
    if (facts.single_adapter) {
        section_push_item(s, "Topologia", std::string("Adaptador único: display, encoder e compositor na mesma GPU"),
                          Severity::Info, "D-03",
                          std::string("R-SINGLE-ADAPTER-LOAD dispara ao vivo quando OBS + jogo + navegador "
                                      "estiverem ativos."));
    }
    // An empty list has two causes, a failed enumeration or one that found no physical adapter.
    // The error text passed as the note tells them apart.
    if (facts.adapters.empty())
        section_push_item(s, "Adaptadores", std::string("Nenhum adaptador físico encontrado"), Severity::Unknown, "D-03",
                          facts.error);
    return s;
}

namespace {

// Days since 1970-01-01 of the first ten characters "YYYY-MM-DD".
std::optional<int64_t> date_day_number(std::string_view date) {
    if (date.size() < 10) return std::nullopt;
    // Anything after the tenth character is ignored, so a date followed by a time is accepted.
    date = date.substr(0, 10);
    int64_t parts[3] = {};
    size_t at = 0;
    // The first two fields end at the next hyphen and the third at the end of the text. For
    // "2024-03-05" the fields are 2024, 03 and 05.
    for (int i = 0; i < 3; ++i) {
        const size_t end = i < 2 ? date.find('-', at) : date.size();
        if (end == std::string_view::npos) return std::nullopt;
        const auto field = date.substr(at, end - at);
        // The number must fill its whole field, so "2024-3a-01" is refused instead of being read
        // as March.
        auto [p, ec] = std::from_chars(field.data(), field.data() + field.size(), parts[i]);
        if (field.empty() || ec != std::errc{} || p != field.data() + field.size()) return std::nullopt;
        at = end + 1;
    }
    // Also needed for the casts below: "2024-01--5" parses with a day of -5, which would become a
    // huge unsigned value.
    if (parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31) return std::nullopt;
    return cal::days_from_civil(parts[0], static_cast<uint32_t>(parts[1]), static_cast<uint32_t>(parts[2]));
}

std::string_view driver_download(uint32_t vendor_id) {
    switch (vendor_id) {
        case 0x10DE: return "www.nvidia.com/pt-br/drivers/";
        case 0x1002: return "www.amd.com/pt/support/download/drivers.html";
        case 0x8086: return "www.intel.com.br › suporte › assistente de driver";
        default: return "site do fabricante da placa de vídeo";
    }
}

}  // namespace

// today counts days since 1970-01-01, the same scale as date_day_number. An empty result means
// there is nothing to report, or that the age cannot be told.
std::optional<Finding> gpu_driver_finding(const GpuAdapter& a, int64_t today) {
    Finding f;
    f.rule_id = "R-GPU-DRIVER";
    // Comes before the date check because the age of the basic adapter's driver does not matter:
    // the missing vendor driver is the problem, even when no date was read.
    if (a.vendor_id == kVendorMicrosoft) {
        f.severity = Severity::Warning;
        f.title = "Placa de vídeo sem driver";
        f.detail =
            "O Windows está usando o adaptador básico da Microsoft: sem aceleração de jogo. Instale o driver do "
            "fabricante.";
        return f;
    }
    if (!a.driver_date) return std::nullopt;
    const auto day = date_day_number(*a.driver_date);
    if (!day) return std::nullopt;
    const int64_t age = today - *day;
    // 181 days is the first age reported, and 181 / 30 gives 6, so the title never shows fewer
    // than six months. A date in the future gives a negative age and also ends here.
    if (age < 181) return std::nullopt;
    f.severity = Severity::Info;
    f.title = fmt::format("Driver de vídeo com {} meses", age / 30);
    f.detail = fmt::format(
        "{} com driver de {}. Driver novo traz correções de desempenho para jogos recentes. Baixe em {}.",
        a.description, *a.driver_date, driver_download(a.vendor_id));
    return f;
}

}  // namespace zt::scan
