// Program entry: collects the command line as UTF-8 texts and hands it to program_main, which
// runs a worker mode or the desktop application.
#include <string>
#include <vector>

#include "app/main/entry.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "common/text.h"
#include "platform/processes.h"

namespace {

std::vector<std::string> command_line_args() {
    std::vector<std::string> out;
    int n = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (!argv) return out;
    for (int i = 0; i < n; ++i) {
        const std::wstring w(argv[i]);
        // Unpaired surrogates become U+FFFD.
        out.push_back(zt::text::utf16_to_utf8(std::u16string(w.begin(), w.end())));
    }
    ::LocalFree(argv);
    return out;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Later loads by name come from System32 only. The imports of this executable were resolved
    // before this line and are not covered.
    (void)zt::proc::load_libraries_from_system_only();
    return static_cast<int>(zt::app::program_main(command_line_args()));
}
#else
#include <cstdio>
#include <cstdlib>

#include "agent/proof/measurer.h"
#include "app/proof/proof_run.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/scaled_clock.h"

namespace {

// The simulated machine this run uses: "--machine DIR" (taken out of the arguments), else
// ZANTOR_MACHINE, else a machine of our own under the user's data folder, made from the default
// fixture on the first run.
bool choose_machine(std::vector<std::string>& args) {
    std::string root;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "--machine") continue;
        if (i + 1 >= args.size()) {
            std::fputs("zantor: --machine precisa de uma pasta\n", stderr);
            return false;
        }
        root = args[i + 1];
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        break;
    }
    if (root.empty()) {
        if (const char* e = std::getenv(zt::sim::kMachineEnv); e && *e) root = e;
    }
    if (root.empty()) {
        const char* data = std::getenv("XDG_DATA_HOME");
        const char* home = std::getenv("HOME");
        if (data && *data) root = std::string(data) + "/zantor/maquina";
        else if (home && *home) root = std::string(home) + "/.local/share/zantor/maquina";
        else {
            std::fputs("zantor: sem HOME; escolha a máquina simulada com --machine PASTA\n", stderr);
            return false;
        }
        if (std::FILE* f = std::fopen((root + "/machine.json").c_str(), "rb")) {
            std::fclose(f);
        } else if (auto st = zt::sim::create_machine(root); !st) {
            std::fprintf(stderr, "zantor: %s\n", st.error().c_str());
            return false;
        } else {
            std::fprintf(stderr, "zantor: máquina simulada nova em %s\n", root.c_str());
        }
    }
    if (std::FILE* f = std::fopen((root + "/machine.json").c_str(), "rb")) {
        std::fclose(f);
    } else {
        std::fprintf(stderr, "zantor: não há máquina simulada em %s\n", root.c_str());
        return false;
    }
    zt::sim::use_machine(root);
    // Child processes (the elevated copy) find the same machine.
    ::setenv(zt::sim::kMachineEnv, zt::sim::machine_root().c_str(), 1);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The workbench can run on an accelerated clock (ZANTOR_SIM_CLOCK_SCALE), children with it;
    // the proof run's thread and the measurer copy's main thread pace it.
    zt::sim::use_clock_from_env(argc > 1 && std::string_view(argv[1]) == zt::proof::kModoMedidor,
                                {std::string(zt::app::kProvaThreadName)});
    std::vector<std::string> args(argv, argv + argc);
    if (!choose_machine(args)) return 1;
    return static_cast<int>(zt::app::program_main(args));
}
#endif
