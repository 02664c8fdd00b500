// plan command: the plan a profile would have on the simulated machine, as the engine builds it.
#include <fmt/format.h>

#include <cstring>
#include <vector>

#include "agent/optimizer/plan.h"
#include "agent/optimizer/scanner.h"
#include "agent/profiles/builtin.h"
#include "agent/profiles/inherit.h"
#include "agent/profiles/validate.h"
#include "common/json.h"
#include "platform/processes.h"
#include "tools/dev/command.h"

namespace zt::dev {

namespace {

// The machine's CPU Sets by ascending logical processor number.
Result<std::vector<profiles::CpuSetRecord>> machine_cpu_sets() {
    uint32_t needed = 0;
    (void)proc::system_cpu_set_information({}, needed);
    if (needed == 0) return err("GetSystemCpuSetInformation não retornou tamanho");
    std::vector<std::byte> buf((needed + 7) / 8 * 8);
    if (auto r = proc::system_cpu_set_information(buf, needed); !r)
        return err(fmt::format("GetSystemCpuSetInformation: erro {}", r.error().code));
    std::vector<profiles::CpuSetRecord> out;
    for (size_t at = 0; at + proc::cpuset::record_size <= needed;) {
        uint32_t size = 0, type = 0, id = 0;
        uint16_t group = 0;
        std::memcpy(&size, &buf[at + proc::cpuset::size], 4);
        std::memcpy(&type, &buf[at + proc::cpuset::type], 4);
        std::memcpy(&id, &buf[at + proc::cpuset::id], 4);
        std::memcpy(&group, &buf[at + proc::cpuset::group], 2);
        if (size == 0) break;
        if (type == proc::cpuset::type_cpu_set)
            out.push_back({id,
                           profiles::logical_processor_number(
                               group, std::to_integer<uint8_t>(buf[at + proc::cpuset::logical_processor_index])),
                           std::to_integer<uint8_t>(buf[at + proc::cpuset::core_index]),
                           std::to_integer<uint8_t>(buf[at + proc::cpuset::efficiency_class])});
        at += size;
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.thread < b.thread; });
    return out;
}

Registrar plan_show({"plan",
                     "plan (--builtin ID | ARQUIVO ID)     mostra o plano do perfil nesta máquina em JSON",
                     true,
                     {"builtin"},
                     [](const Args& a) {
                         const char* usage = "uso: zantor-dev plan (--builtin ID | ARQUIVO ID)";
                         Result<profiles::ProfilesFile> file = err(std::string());
                         std::string id;
                         if (!a.flags.empty()) return fail(usage);
                         if (auto builtin = a.option("builtin")) {
                             if (!a.words.empty()) return fail(usage);
                             id = *builtin;
                             file = std::move(profiles::read_builtin_profile(id).outcome);
                         } else {
                             if (a.words.size() != 2) return fail(usage);
                             id = a.words[1];
                             file = profiles::load_profiles_file(a.words[0]);
                             if (file) file = profiles::refuse_foreground_rules(std::move(*file));
                         }
                         if (!file) return fail(file.error());
                         auto profile = profiles::resolve_profile(*file, id);
                         if (!profile) return fail(profile.error());

                         opt::ProcessScanner scanner = opt::proc_scanner_new();
                         if (auto r = opt::proc_scan(scanner); !r)
                             return fail(fmt::format("varredura de processos: status 0x{:08X}",
                                                     static_cast<uint32_t>(r.error())));
                         std::vector<std::string> warnings;
                         auto cpus = machine_cpu_sets();
                         if (!cpus) warnings.push_back(fmt::format("CPU Sets: {}", cpus.error()));
                         const std::vector<profiles::CpuSetRecord> records =
                             cpus ? *cpus : std::vector<profiles::CpuSetRecord>{};
                         opt::ProcessFactsCache facts;
                         opt::Plan plan = opt::build_plan({*file, *profile, scanner, facts, records, {}, false});
                         warnings.insert(warnings.end(), plan.warnings.begin(), plan.warnings.end());
                         plan.warnings = std::move(warnings);
                         fmt::print("{}\n", json::dump_pretty(opt::plan_to_json(plan)));
                         return 0;
                     }});

}  // namespace

}  // namespace zt::dev
