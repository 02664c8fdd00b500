// ipc: one command of the page through the program's own dispatcher, on the core as the
// desktop start-up builds it (without the window).
#include <cstdio>
#include <cstdlib>
#include <future>

#include <fmt/format.h>

#include "app/core.h"
#include "common/json.h"
#include "host/invoke.h"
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
    core->shutdown();
    return ans.ok ? 0 : 1;
}

Registrar ipc({"ipc",
               "ipc NOME [JSON] [--pretty] [--no-shutdown]  chama um comando da página (argumentos em JSON, padrão {})",
               true, {}, run_ipc});

}  // namespace

}  // namespace zt::dev
