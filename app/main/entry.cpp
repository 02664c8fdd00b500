#include "app/main/entry.h"

#include <cstdlib>

#include "app/desktop/desktop.h"

namespace zt::app {

const std::vector<ModeSwitch>& mode_table() {
    static const std::vector<ModeSwitch> table{
        {"--zt-dpc", dpc_worker},
        {"--zt-padrao", padrao_worker},
        {"--zt-medidor", medidor_main},
        {"--elevated-batch", elevated_batch_main},
        {"--zt-instalacao", instalacao_main},
    };
    return table;
}

namespace {

const ModeSwitch* find_in(const std::vector<std::string>& argv, const std::vector<ModeSwitch>& table) {
    if (argv.size() < 2) return nullptr;
    const std::string& first = argv[1];
    for (const auto& m : table)
        if (m.name.size() == first.size() && m.name == first) return &m;
    return nullptr;
}

}  // namespace

int32_t program_main(const std::vector<std::string>& argv, const std::vector<ModeSwitch>* modes,
                     const std::function<void()>& desktop) {
    if (const ModeSwitch* m = find_in(argv, modes ? *modes : mode_table()))
        return m->entry(ModeArgs(argv.begin() + 2, argv.end()));
    if (desktop) desktop();
    else run(argv);
    return 0;
}

void run(const std::vector<std::string>& argv) {
    DesktopOptions o;
    o.argv = argv;
    const int code = desktop_main(std::move(o));
    if (code != 0) std::exit(code);
}

}  // namespace zt::app
