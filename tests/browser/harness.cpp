// The real desktop program with one command more, "teste_evento" {"nome", "dados"}, which sends
// an event to the page: the browser tests use it to see events arrive.
#include <string>
#include <vector>

#include "app/desktop.h"
#include "host/app.h"

int main(int argc, char** argv) {
    zt::app::DesktopOptions o;
    o.argv = std::vector<std::string>(argv, argv + argc);
    o.extra_commands = [](zt::host::Invocation& inv) {
        if (inv.command != "teste_evento") return false;
        inv.app->emit(inv.args.value("nome", ""), inv.args.value("dados", zt::json::Json()));
        inv.resolver.resolve(zt::host::Reply::null());
        return true;
    };
    return zt::app::desktop_main(std::move(o));
}
