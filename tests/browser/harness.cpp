// The real desktop program with one command more, "teste_evento" {"nome", "dados"}, which sends
// an event to the page: the browser tests use it to see events arrive. The update tests give the
// release key and the endpoints of their own server in ZANTOR_TESTE_CHAVE and
// ZANTOR_TESTE_ENDERECOS (separated by ";"). ZANTOR_SIM_CLOCK_SCALE runs it on an accelerated clock.
// Started with a mode switch (the elevated copy the program starts of itself), it runs that mode.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "agent/proof/measurer.h"
#include "app/desktop/desktop.h"
#include "app/main/entry.h"
#include "app/proof/proof_run.h"
#include "common/json.h"
#include "host/app.h"
#include "platform/simulated/scaled_clock.h"

namespace {

int desktop(const std::vector<std::string>& args) {
    zt::app::DesktopOptions o;
    o.argv = args;
    o.extra_commands = [](zt::host::Invocation& inv) {
        if (inv.command != "teste_evento") return false;
        inv.app->emit(inv.args->value("nome", ""), inv.args->value("dados", zt::json::Json()));
        inv.resolver.resolve(zt::host::Reply::null());
        return true;
    };
    const char* chave = std::getenv("ZANTOR_TESTE_CHAVE");
    const char* enderecos = std::getenv("ZANTOR_TESTE_ENDERECOS");
    if (chave && enderecos) {
        o.updates = [chave = std::string(chave), enderecos = std::string(enderecos)](zt::update::Plugin& p) {
            p.settings.public_key = chave;
            p.settings.endpoints.clear();
            size_t start = 0;
            while (start <= enderecos.size()) {
                const size_t end = std::min(enderecos.find(';', start), enderecos.size());
                if (end > start) p.settings.endpoints.push_back(enderecos.substr(start, end - start));
                start = end + 1;
            }
        };
    }
    return zt::app::desktop_main(std::move(o));
}

}  // namespace

int main(int argc, char** argv) {
    zt::sim::use_clock_from_env(argc > 1 && std::string_view(argv[1]) == zt::proof::kModoMedidor,
                                {std::string(zt::app::kProvaThreadName)});
    const std::vector<std::string> args(argv, argv + argc);
    int desktop_code = 0;
    const int32_t code = zt::app::program_main(args, nullptr, [&] { desktop_code = desktop(args); });
    return code != 0 ? static_cast<int>(code) : desktop_code;
}
