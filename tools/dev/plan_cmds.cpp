// plan command: the plan a profile would have on the simulated machine, as the engine builds it.
#include <fmt/format.h>

#include <vector>

#include "agent/optimizer/plan/plan.h"
#include "agent/processes/scanner.h"
#include "agent/optimizer/engine/startup.h"
#include "agent/profiles/builtin.h"
#include "agent/profiles/inherit.h"
#include "agent/profiles/validate.h"
#include "common/json.h"
#include "tools/dev/command.h"
#include "tools/dev/profile_args.h"

namespace zt::dev {

namespace {

Registrar plan_show({"plan",
                     "plan (--builtin ID | ARQUIVO ID)     mostra o plano do perfil nesta máquina em JSON",
                     true,
                     {"builtin"},
                     [](const Args& a) {
                         auto chosen = choose_profile(a, "uso: zantor-dev plan (--builtin ID | ARQUIVO ID)");
                         if (!chosen) return fail(chosen.error());
                         const auto& file = chosen->file;
                         const auto& profile = chosen->profile;

                         processes::ProcessScanner scanner = processes::proc_scanner_new();
                         if (auto r = processes::proc_scan(scanner); !r)
                             return fail(fmt::format("varredura de processos: status 0x{:08X}",
                                                     static_cast<uint32_t>(r.error())));
                         std::vector<std::string> warnings;
                         auto cpus = opt::read_cpu_sets();  // as the engine reads them at its start
                         if (!cpus) warnings.push_back(fmt::format("CPU Sets: {}", cpus.error()));
                         const std::vector<profiles::CpuSetRecord> records =
                             cpus ? *cpus : std::vector<profiles::CpuSetRecord>{};
                         opt::ProcessFactsCache facts;
                         opt::Plan plan = opt::build_plan({file, profile, scanner, facts, records, {}, false});
                         warnings.insert(warnings.end(), plan.warnings.begin(), plan.warnings.end());
                         plan.warnings = std::move(warnings);
                         fmt::print("{}\n", json::dump_pretty(opt::plan_to_json(plan)));
                         return 0;
                     }});

}  // namespace

}  // namespace zt::dev
