// scan: one set-up scan of the machine, printed as the report document; silence: the silence list.
#include <charconv>

#include <fmt/format.h>

#include "agent/scan/report_json.h"
#include "agent/scan/scan.h"
#include "agent/scan/silence.h"
#include "common/json.h"
#include "tools/dev/command.h"

namespace zt::dev {

namespace {

Registrar scan_cmd({"scan", "scan [--pretty]                       uma varredura; imprime o relatório JSON", true, {},
                    [](const Args& a) {
                        for (const auto& f : a.flags)
                            if (f != "pretty") return fail("uso: zantor-dev scan [--pretty]");
                        if (!a.words.empty()) return fail("uso: zantor-dev scan [--pretty]");
                        const auto report = scan::setup_scan();
                        if (a.has_flag("pretty"))
                            fmt::print("{}\n", json::dump_pretty(scan::setup_report_value(report)));
                        else
                            fmt::print("{}\n", scan::setup_report_json(report));
                        return 0;
                    }});

Registrar silence_cmd({"silence", "silence REGRA DIAS                    silencia um achado por DIAS dias (0 tira o silêncio)",
                       true, {}, [](const Args& a) {
                           uint32_t days = 0;
                           const auto usage = "uso: zantor-dev silence REGRA DIAS";
                           if (a.words.size() != 2 || !a.flags.empty() || !a.options.empty()) return fail(usage);
                           const std::string& d = a.words[1];
                           auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), days);
                           if (d.empty() || ec != std::errc() || end != d.data() + d.size()) return fail(usage);
                           if (auto r = scan::silence_set(a.words[0], days); !r) return fail(r.error());
                           fmt::print("{}\n", scan::silence_path());
                           return 0;
                       }});

}  // namespace

}  // namespace zt::dev
