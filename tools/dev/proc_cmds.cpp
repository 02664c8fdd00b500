// proc commands: the simulated machine's processes.
#include <fmt/format.h>

#include "common/json.h"
#include "common/winpath.h"
#include "platform/simulated/process_table.h"
#include "tools/dev/command.h"

namespace zt::dev {

namespace {

std::optional<uint32_t> parse_pid(const std::string& s) {
    if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const uint64_t v = std::stoull(s);
    if (v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(v);
}

Registrar proc_start({"proc start", "proc start NOME [--path CAMINHO]      inicia um processo simulado e mostra o pid", true,
                      {"path"}, [](const Args& a) {
                          if (a.words.size() != 1) return fail("uso: zantor-dev proc start NOME [--path CAMINHO]");
                          const std::string& name = a.words[0];
                          if (name.find_first_of("\\/:") != std::string::npos)
                              return fail(fmt::format("NOME é só o nome do executável, sem pasta: {}", name));
                          std::string path = a.option("path").value_or("");
                          if (path.empty()) {
                              std::string stem = name;
                              if (auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
                              path = fmt::format("C:\\Program Files\\{}\\{}", stem, name);
                          } else if (!winpath::is_absolute(path)) {
                              return fail(fmt::format("o caminho precisa ser absoluto (C:\\...): {}", path));
                          }
                          auto p = sim::start_process({{"name", name},
                                                       {"path", path},
                                                       {"parentPid", 4120},
                                                       {"commandLine", "\"" + path + "\""},
                                                       {"workingSet", 64u << 20},
                                                       {"privateBytes", 48u << 20},
                                                       {"threads", 8},
                                                       {"handles", 250}});
                          if (!p) return fail(p.error());
                          fmt::print("{}\n", (*p)["pid"].get<uint32_t>());
                          return 0;
                      }});

Registrar proc_stop({"proc stop", "proc stop PID                         encerra um processo simulado", true, {},
                     [](const Args& a) {
                         if (a.words.size() != 1) return fail("uso: zantor-dev proc stop PID");
                         auto pid = parse_pid(a.words[0]);
                         if (!pid) return fail(fmt::format("pid inválido: {}", a.words[0]));
                         if (!sim::stop_process(*pid)) return fail(fmt::format("nenhum processo com o pid {}", *pid));
                         return 0;
                     }});

Registrar proc_list({"proc list", "proc list                             lista os processos simulados (JSON)", true, {},
                     [](const Args& a) {
                         if (!a.words.empty()) return fail("uso: zantor-dev proc list");
                         fmt::print("{}\n", json::dump_pretty(sim::list_processes()));
                         return 0;
                     }});

}  // namespace

}  // namespace zt::dev
