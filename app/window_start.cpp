#include "app/window_start.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "app/core.h"
#include "host/page_host.h"
#include "platform/interrupt.h"
#include "platform/window.h"

namespace zt::app {

namespace {

// A stop request may come before the main queue runs; it is kept until then.
struct StopRequest {
    std::mutex m;
    host::MainQueue* queue = nullptr;
    bool requested = false;

    void request() {
        std::lock_guard l(m);
        requested = true;
        if (queue) queue->quit(0);
    }
    void attach(host::MainQueue& q) {
        std::lock_guard l(m);
        queue = &q;
        if (requested) q.quit(0);
    }
};

}  // namespace

int run_window(const WindowOptions& options) {
    auto stop = std::make_shared<StopRequest>();
    interrupt::on_request([stop] { stop->request(); });

    std::unique_ptr<Core> core = core_start();
    host::App& app = core->app();
    if (options.extra_commands) {
        host::InvokeHandler dispatcher = app.invoke_handler();
        app.set_invoke_handler([dispatcher, extra = options.extra_commands](host::Invocation& inv) {
            return extra(inv) || (dispatcher && dispatcher(inv));
        });
    }

    host::PageHost page(app);
    if (auto r = page.start(); !r) {
        std::fprintf(stderr, "[zantor] a janela não pôde começar: %s\n", r.error().text().c_str());
        core->shutdown();
        return 1;
    }
    window::announce_address(page.page_url());
    // Until the program lives in the tray, closing its window ends it (in order).
    if (auto w = page.open_window(host::webview_data_dir(), [stop] { stop->request(); }); !w) {
        std::fprintf(stderr, "[zantor] não consegui abrir a janela: %s\n", w.error().text().c_str());
    }

    stop->attach(app.main_queue());
    const int code = app.main_queue().run();
    page.stop();
    core->shutdown();
    return code;
}

}  // namespace zt::app
