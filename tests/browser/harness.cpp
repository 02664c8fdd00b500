// The real program's window start-up with one command more, "teste_evento" {"nome", "dados"},
// which sends an event to the page: the browser tests use it to see events arrive.
#include "app/window_start.h"
#include "host/app.h"

int main() {
    zt::app::WindowOptions o;
    o.extra_commands = [](zt::host::Invocation& inv) {
        if (inv.command != "teste_evento") return false;
        inv.app->emit(inv.args.value("nome", ""), inv.args.value("dados", zt::json::Json()));
        inv.resolver.resolve(zt::host::Reply::null());
        return true;
    };
    return zt::app::run_window(o);
}
