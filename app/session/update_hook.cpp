/*
 * Holds two replaceable callbacks, one run before an installer starts and one run when it could
 * not start. Each runner copies its callback under the shared lock and calls the copy after
 * releasing it; an unset callback does nothing.
 */
#include "app/session/update_hook.h"

#include <mutex>

namespace zt::app {

namespace {

std::mutex g_m;
std::function<void(host::App&)> g_hook;
std::function<void(host::App&)> g_resume;

}  // namespace

void definir_antes_do_instalador(std::function<void(host::App&)> hook) {
    std::lock_guard l(g_m);
    g_hook = std::move(hook);
}

void antes_do_instalador(host::App& app) {
    std::function<void(host::App&)> hook;
    {
        std::lock_guard l(g_m);
        // The copy lets the hook run unlocked: it may take long or set a hook itself without a
        // deadlock, and replacing the hook meanwhile does not destroy the one running.
        hook = g_hook;
    }
    if (hook) hook(app);
}

void definir_retomada(std::function<void(host::App&)> hook) {
    std::lock_guard l(g_m);
    g_resume = std::move(hook);
}

void retomar_apos_instalador(host::App& app) {
    std::function<void(host::App&)> hook;
    {
        std::lock_guard l(g_m);
        hook = g_resume;
    }
    if (hook) hook(app);
}

}  // namespace zt::app
