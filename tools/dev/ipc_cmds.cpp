// ipc: one command of the page through the program's own dispatcher, on the core as the
// desktop start-up builds it (without the window). The OBS commands also start the OBS link, as
// the desktop does, and let it finish its first attempt first, so that obs_status shows what the
// link found (connected with the versions, the refused password, ...).
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "agent/obs/obs_settings.h"
#include "agent/obs/obs_thread.h"
#include "app/commands/core.h"
#include "common/json.h"
#include "host/invoke.h"
#include "platform/thread.h"
#include "tools/dev/command.h"

namespace zt::dev {

namespace {

constexpr const char* kUsage = "uso: zantor-dev ipc NOME [JSON] [--pretty] [--no-shutdown]";

int run_ipc(const Args& a) {
    for (const auto& f : a.flags)
        if (f != "pretty" && f != "no-shutdown") return fail(fmt::format("opção desconhecida: --{}", f));
    if (a.words.empty() || a.words.size() > 2) return fail(kUsage);
    json::Json args = json::Json::object();
    if (a.words.size() == 2) {
        auto parsed = json::parse_strict(a.words[1]);
        if (!parsed) return fail(fmt::format("JSON inválido: {}", parsed.error()));
        if (!parsed->is_object()) return fail("os argumentos precisam ser um objeto JSON");
        args = std::move(parsed).value();
    }

    auto core = app::core_start();
    std::thread obs_thread;
    std::shared_ptr<obs::ObsLink> link = core->state().obs;
    if (a.words[0].rfind("obs_", 0) == 0 && link) {
        obs_thread = std::thread([link] {
            thread::set_current_name(obs::kObsThreadName);
            obs::obs_thread_main(link, obs::obs_password_read, obs::is_process_elevated);
        });
        (void)obs::obs_wait_settled(*link, 0, std::chrono::seconds(15));
    }
    auto stop_obs = [&] {
        if (!obs_thread.joinable()) return;
        link->stop = true;
        obs::obs_wake(*link);
        obs_thread.join();
    };
    std::promise<host::Answer> answered;
    auto answer_f = answered.get_future();
    // This thread plays the main thread: inline and synchronous commands run on it.
    host::invoke(core->app(), host::Invocation{a.words[0], std::move(args),
                                               host::Resolver([&answered](host::Answer ans) {
                                                   answered.set_value(std::move(ans));
                                               })});
    host::Answer ans = answer_f.get();
    if (ans.ok && a.has_flag("pretty")) {
        if (auto doc = json::parse_strict(ans.body)) ans.body = json::dump_pretty(*doc);
    }
    std::FILE* out = ans.ok ? stdout : stderr;
    fmt::print(out, "{}\n", ans.body);
    if (a.has_flag("no-shutdown")) {
        // An abrupt end: what is applied stays until the next start's crash revert.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(ans.ok ? 0 : 1);
    }
    stop_obs();
    core->shutdown();
    return ans.ok ? 0 : 1;
}

Registrar ipc({"ipc",
               "ipc NOME [JSON] [--pretty] [--no-shutdown]  chama um comando da página (argumentos em JSON, padrão {})",
               true, {}, run_ipc});

}  // namespace

}  // namespace zt::dev
