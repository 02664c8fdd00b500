// power commands: the simulated machine's power schemes.
#include <fmt/format.h>

#include "agent/optimizer/ops/power.h"
#include "common/json.h"
#include "platform/power.h"
#include "tools/dev/command.h"

namespace zt::dev {

namespace {

Registrar power_list({"power list", "power list                            lista os planos de energia e o ativo (JSON)", true, {},
                      [](const Args& a) {
                          if (!a.words.empty()) return fail("uso: zantor-dev power list");
                          auto schemes = power::list_schemes();
                          if (!schemes) return fail("PowerEnumerate: " + schemes.error().text());
                          auto active = power::active_scheme();
                          json::Json out = json::Json::array();
                          for (const auto& g : *schemes) {
                              json::Json e = json::Json::object();
                              e["guid"] = power::guid_to_string(g);
                              auto name = opt::power_friendly_name(g);
                              e["name"] = name ? json::Json(*name) : json::Json(nullptr);
                              e["active"] = active && *active == g;
                              out.push_back(std::move(e));
                          }
                          fmt::print("{}\n", json::dump_pretty(out));
                          return 0;
                      }});

Registrar power_set({"power set", "power set GUID                        ativa um plano, como outro programa faria", true, {},
                     [](const Args& a) {
                         if (a.words.size() != 1) return fail("uso: zantor-dev power set GUID");
                         auto g = power::parse_guid(a.words[0]);
                         if (!g) return fail(fmt::format("GUID inválido: {}", a.words[0]));
                         if (auto r = power::set_active_scheme(*g); !r)
                             return fail("PowerSetActiveScheme: " + r.error().text());
                         return 0;
                     }});

}  // namespace

}  // namespace zt::dev
