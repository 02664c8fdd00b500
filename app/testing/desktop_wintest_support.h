// Windows tests of the whole program: the program on a thread of its own, as its main thread runs
// it (start, loop, end), and a Turbo profile whose change can be seen from outside.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/desktop/desktop.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/processes.h"

namespace zt::app::wintest {

class ProgramaEmLinha {
public:
    ProgramaEmLinha() {
        linha_ = std::thread([this] {
            DesktopOptions o;
            o.argv = {proc::current_exe_path(), "--bandeja"};
            o.threads.scan = [](Desktop&) -> Result<void, std::string> { return {}; };
            o.threads.fps = [](Desktop&) -> Result<void, std::string> { return {}; };
            o.threads.automatic = [](Desktop&, opt::EngineSender) -> Result<void, std::string> { return {}; };
            auto d = Desktop::start(std::move(o));
            iniciado_.set_value(d.get());
            if (!d) return;
            const int code = d->run();
            EXPECT_TRUE(d->shut_down());
            {
                std::lock_guard l(m_);
                acabou_ = true;
            }
            d.reset();
            terminou_.set_value(code);
        });
        desktop_ = iniciado_.get_future().get();
        if (!desktop_) linha_.join();
    }
    // A test that stopped half-way ends the program as the tray's "Sair" does, then waits for it.
    ~ProgramaEmLinha() {
        {
            std::lock_guard l(m_);
            if (desktop_ && !acabou_) (void)desktop_->app().main_queue().post([d = desktop_] { d->quit(); });
        }
        if (linha_.joinable()) linha_.join();
    }
    ProgramaEmLinha(const ProgramaEmLinha&) = delete;
    ProgramaEmLinha& operator=(const ProgramaEmLinha&) = delete;

    // None when the program did not open (no display).
    Desktop* desktop() const { return desktop_; }

    // The loop's exit code, once it ended within `ate`.
    std::optional<int> fim(std::chrono::seconds ate) {
        auto code = terminou_.get_future();
        if (code.wait_for(ate) != std::future_status::ready) return std::nullopt;
        linha_.join();
        return code.get();
    }

private:
    std::promise<Desktop*> iniciado_;
    std::promise<int> terminou_;
    Desktop* desktop_ = nullptr;
    std::mutex m_;
    bool acabou_ = false;  // the program's loop has ended (the Desktop goes next)
    std::thread linha_;
};

// Loads and switches on a profile that lowers this test program's processes to below normal
// priority (a process started from its image shows it), with its file in `pasta`.
inline void ligar_perfil_de_prioridade(Desktop& d, const std::string& pasta) {
    const std::string image = *winpath::file_name(proc::current_exe_path());
    const std::string doc = "schema = \"pravik.profiles/2\"\n[[profiles]]\nid = \"teste\"\nname = \"Teste\"\n"
                            "[[profiles.rules]]\nid = \"alvo\"\ncategory = \"background\"\n"
                            "match = { image = [\"" + image + "\"] }\npriority = \"below-normal\"\n";
    const std::string file = winpath::join(pasta, "perfis.toml");
    ASSERT_TRUE(fs::write_file(file, doc));
    const opt::EngineSender engine = *d.state().engine;
    ASSERT_TRUE(opt::optimizer_request(engine, opt::EngineCommand::load_file(file)));
    auto on = opt::optimizer_request(engine, opt::EngineCommand::activate("teste"));
    ASSERT_TRUE(on) << on.error();
}

}  // namespace zt::app::wintest
