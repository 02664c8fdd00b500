// scan: one set-up scan of the machine, printed as the report document.
#include <fmt/format.h>

#include "agent/setup/report_json.h"
#include "agent/setup/scan.h"
#include "common/json.h"
#include "tools/dev/command.h"

namespace zt::dev {

namespace {

Registrar scan_cmd({"scan", "scan [--pretty]                       uma varredura; imprime o relatório JSON", true, {},
                    [](const Args& a) {
                        for (const auto& f : a.flags)
                            if (f != "pretty") return fail("uso: zantor-dev scan [--pretty]");
                        if (!a.words.empty()) return fail("uso: zantor-dev scan [--pretty]");
                        const auto report = setup::setup_scan();
                        if (a.has_flag("pretty"))
                            fmt::print("{}\n", json::dump_pretty(setup::setup_report_value(report)));
                        else
                            fmt::print("{}\n", setup::setup_report_json(report));
                        return 0;
                    }});

}  // namespace

}  // namespace zt::dev
