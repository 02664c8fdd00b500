#include "app/desktop/desktop.h"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "agent/base/data_dir.h"
#include "agent/live/monitor_shared.h"
#include "agent/live/judge.h"
#include "agent/live/sampler.h"
#include "agent/obs/obs_link.h"
#include "agent/obs/obs_settings.h"
#include "agent/obs/obs_thread.h"
#include "platform/clock.h"
#include "agent/optimizer/engine/startup.h"
#include "agent/optimizer/plan/process_facts.h"
#include "agent/processes/scanner.h"
#include "agent/scan/scan.h"
#include "app/session/auto_mode.h"
#include "app/proof/live_fps.h"
#include "app/modes/installer.h"
#include "app/modes/modes.h"
#include "app/session/profile_switch.h"
#include "app/session/proof_state.h"
#include "app/session/update_hook.h"
#include "app/session/update_failure.h"
#include "app/states.h"
#include "common/text.h"
#include "common/unicode_lower.h"
#include "common/winpath.h"
#include "update/update.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/processes.h"
#include "platform/shell.h"
#include "platform/thread.h"
#include "platform/window.h"

namespace zt::app {

namespace {

void line(std::string_view prefix, std::string_view what) {
    fmt::print(stderr, "{}{}\n", prefix, what);
    std::fflush(stderr);
}

// A failure in words: the system's text with its code, or, where Windows gave no code, our sentence.
std::string in_words(const OsError& e) { return e.code ? e.text() : e.message; }

// A start-up failure that ends the start: its line, and a message box (on Windows a program
// with a window has no standard error anyone reads).
void fail_start(std::string_view prefix, const std::string& what, std::string_view box_text,
                dialogs::Icon icon = dialogs::Icon::Error) {
    line(prefix, what);
    (void)dialogs::message_box(kProductName, fmt::format(fmt::runtime(box_text), what), icon);
}

// A failure that costs one function and not the start: its line, and the journal.
void journal_failure(std::string_view prefix, std::string_view what) {
    line(prefix, what);
    std::string_view tag = prefix;
    for (std::string_view p : {std::string_view("[zantor] "), std::string_view("[pravik] ")})
        if (tag.substr(0, p.size()) == p) tag.remove_prefix(p.size());
    const std::string logs = data_subdir("logs");
    (void)fs::create_dirs(logs);  // before the engine's start-up made it
    opt::Journal journal(logs);
    opt::journal_append(journal, opt::JournalEntry::now(std::string(kDesktopErrorEvent), false,
                                                        std::string(tag) + std::string(what)));
}

// Swaps the sampler's visible flag off, waking the sampler when it changed.
void hide_live(AppState& st) {
    if (st.monitor && st.monitor->visible.exchange(false)) live::sampler_wake(*st.monitor);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Other install, web view folder, arguments

std::string caminho_comparavel(std::string_view path) { return text::to_lower_unicode(path); }

bool other_install(std::string_view own_path, uint32_t own_pid, const std::vector<SeenProcess>& processes,
                   const std::function<std::optional<std::string>(uint32_t)>& image_path,
                   const std::function<bool(uint32_t)>& is_worker) {
    const std::string own = caminho_comparavel(own_path);
    for (const auto& p : processes) {
        if (p.pid == own_pid) continue;
        if (!is_program_file(p.name)) continue;
        const auto path = image_path(p.pid);
        if (!path) continue;
        if (caminho_comparavel(*path) != own && !is_worker(p.pid)) return true;
    }
    return false;
}

bool other_install_running() {
    const std::string own = proc::current_exe_path();
    if (own.empty()) return false;
    processes::ProcessScanner scanner = processes::proc_scanner_new();
    if (!processes::proc_scan(scanner)) return false;
    std::vector<SeenProcess> seen;
    seen.reserve(scanner.table().size());
    for (const auto& [pid, rec] : scanner.table()) seen.push_back({pid, rec.image()});
    return other_install(own, proc::current_pid(), seen, opt::process_image_path,
                            [](uint32_t pid) { return modo_do_processo(pid) == ModoDaCopia::Trabalho; });
}

Result<void, OsError> migrar_pasta_webview(std::string_view origem, std::string_view destino) {
    if (auto r = fs::create_dirs(destino); !r) return r;
    auto entries = fs::list_dir(origem);
    if (!entries) return err(entries.error());
    for (const auto& e : *entries) {
        if (e.is_reparse_point) continue;
        const std::string from = winpath::join(origem, e.name);
        const std::string to = winpath::join(destino, e.name);
        if (e.is_dir) {
            if (auto r = migrar_pasta_webview(from, to); !r) return r;
        } else {
            (void)fs::copy_file(from, to);  // a file that cannot be copied (in use) stays behind
        }
    }
    return {};
}

namespace {

// A folder, following a link to it.
bool is_folder_followed(std::string_view path) {
    auto m = fs::metadata(path);
    if (!m) return false;
    if (!m->is_reparse_point) return m->is_dir;
    auto target = fs::canonicalize(path);
    return target && fs::is_dir(*target);
}

}  // namespace

void migrate_webview() {
    const auto base = env::get("LOCALAPPDATA");
    if (!base || base->empty()) return;
    const std::string origem = winpath::join(*base, kOldWebviewId);
    const std::string destino = winpath::join(*base, kAppId);
    if (!is_folder_followed(origem) || fs::metadata(destino)) return;
    if (auto r = migrar_pasta_webview(origem, destino); !r)
        journal_failure("[zantor] migração da pasta do WebView: ", r.error().text());
}

bool has_tray_arg(const std::vector<std::string>& argv) {
    for (const auto& a : argv)
        if (a == kTrayArg) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Threads of the set-up hook

DesktopThreadStarters default_thread_starters() {
    DesktopThreadStarters t;
    t.scan = [](Desktop& d) {
        return d.threads().start(scan::kScanThreadName, [&d](const StopSignal&) {
            AppState& st = d.state();
            scan::ScanThreadHost h;
            h.slot = &st.report;
            h.gate = &st.sampler;
            h.emit = [&d](std::string_view event, const json::Json& payload) { d.app().emit(event, payload); };
            h.start_sampler = [&d](const scan::SamplerStart& v) { return d.start_sampler(v); };
            scan::setup_scan_thread(h);
        });
    };
    t.fps = [](Desktop& d) {
        return d.threads().start(kFpsThreadName, [&d](const StopSignal& stop) { fps_aovivo_thread(d.app(), stop); });
    };
    t.automatic = [](Desktop& d, opt::EngineSender engine) {
        return d.threads().start(kAutoThreadName, [&d, engine = std::move(engine)](const StopSignal& stop) {
            auto_thread(engine, d.app(), stop);
        });
    };
    return t;
}

// ---------------------------------------------------------------------------------------------
// Start-up

void Desktop::step(std::string_view name) const {
    if (opt_.on_step) opt_.on_step(name);
}

std::unique_ptr<Desktop> Desktop::start(DesktopOptions options) {
    std::unique_ptr<Desktop> d(new Desktop());
    d->opt_ = std::move(options);
    d->window_watch_->desktop = d.get();
    if (!d->check_other_install()) return nullptr;
    if (!d->take_instance_guard()) return nullptr;
    d->clear_update_leftovers();
    // Prompts and save dialogs are owned by the page's window when it is in front.
    window::set_page_title(kProductName);
    if (!d->start_core()) return nullptr;
    d->watch_shutdown_and_add_commands();
    if (!d->start_page_host()) return nullptr;
    d->queue_setup_and_announce();
    return d;
}

bool Desktop::check_other_install() {
    // Another install of the program runs: the user must quit it first.
    step("outra instalação");
    if (other_install_running()) {
        (void)dialogs::message_box(kProductName, kOtherInstallText, dialogs::Icon::Information);
        return false;
    }
    return true;
}

bool Desktop::take_instance_guard() {
    // One copy per user, decided before anything changes: a second copy never moves folders nor
    // starts an engine (whose crash revert would work on the running copy's records).
    step("instância única");
    auto inst = desktop::acquire_instance(kAppId);
    // The copy that holds the guard answers from its session window: still starting (none yet),
    // or past its window and about to let the guard go, it is waited for kGuardWait from when
    // it was last seen; ending, as long as its end takes, said in a box once it waits on its user.
    auto deadline = std::chrono::steady_clock::now() + kGuardWait;
    std::optional<std::chrono::steady_clock::time_point> ending_since, awaiting_since;
    while (inst && inst->state == desktop::Instance::HeldElsewhere) {
        auto a = desktop::activate_running_copy(kAppId);
        if (a && *a == desktop::Activation::Shown) return false;
        const auto now = std::chrono::steady_clock::now();
        if (a) {
            deadline = now + kGuardWait;
            if (!ending_since) ending_since = now;
            if (*a == desktop::Activation::EndingAwaitsUser && !awaiting_since) awaiting_since = now;
            // An end that waits on the user's answer to its own undo's prompt may take minutes,
            // and so may one that does not end.
            if ((awaiting_since && now - *awaiting_since >= kEndAwaitingUserWait) ||
                now - *ending_since >= kEndingCopyWait) {
                line("[zantor] o Zantor está sendo fechado: ", "esta cópia não abriu");
                (void)dialogs::message_box(kProductName, kClosingText, dialogs::Icon::Information);
                // It may have ended while the user read the message.
                inst = desktop::acquire_instance(kAppId);
                if (inst && inst->state == desktop::Instance::Taken) break;
                return false;
            }
        } else if (now >= deadline) {
            fail_start("[zantor] o Zantor já está aberto, mas não respondeu: ", a.error().text(), kNoAnswerText,
                       dialogs::Icon::Warning);
            return false;
        }
        // The running copy is still starting (no window yet) or ending (its guard goes with it).
        std::this_thread::sleep_for(kGuardRetryInterval);
        inst = desktop::acquire_instance(kAppId);
    }
    if (!inst) {
        fail_start("[zantor] não consegui verificar se o Zantor já está aberto: ", inst.error().text(),
                   kCheckFailedText);
        return false;
    }
    guard_ = std::move(inst->guard);
    return true;
}

void Desktop::clear_update_leftovers() {
    // This copy alone runs for the user now: what earlier updates left goes, and an installed
    // copy takes start with Windows over from a copy once opened elsewhere.
    (void)update::remover_sobras();
    apontar_inicio_se_instalado();
}

bool Desktop::start_core() {
    CoreOptions core = std::move(opt_.core);
    core.on_step = opt_.on_step;
    core.after_data_dir = [this] { migrate_webview_and_tidy(); };
    core.after_engine = [this](AppState& st) { start_obs(st); };
    std::optional<OsError> session_error;
    core.before_states = [this, &session_error](host::App& app) { session_error = add_host_facilities(app); };
    core_ = core_start(std::move(core));
    if (session_error) {
        fail_start("[pravik] falha ao iniciar: ", in_words(*session_error), kStartFailedText);
        return false;
    }
    return true;
}

void Desktop::migrate_webview_and_tidy() {
    step("pasta do WebView");
    migrate_webview();
    // What an installer ended after its handover left in the temporary folder goes; then a
    // failed update's note for the version that runs now (installed since by hand, or again
    // over the kept data folder, or by that installer before its end) is no longer true.
    (void)remover_pasta_do_instalador_parado();
    (void)atualizacao_falhou_em_vigor(update::program_version());
}

void Desktop::start_obs(AppState& st) {
    step("OBS");
    std::lock_guard l(obs_m_);
    start_obs_thread_locked(st.obs);
}

std::optional<OsError> Desktop::add_host_facilities(host::App& app) {
    // Single instance (and the tray's window), dialogs, notifications, updates.
    step("plugin: instância única");
    if (auto e = open_tray_session(app)) return e;
    step("plugin: diálogos");
    step("plugin: notificações");
    tray_ = std::make_shared<TrayState>(session_.get());
    app.manage(tray_);
    step("plugin: atualizações");
    add_updates(app);
    return std::nullopt;
}

std::optional<OsError> Desktop::open_tray_session(host::App& app) {
    Desktop* dp = this;
    desktop::SessionHandlers h;
    h.activate = [dp, &app] { (void)app.main_queue().post([dp] { dp->abrir_janela(); }); };
    h.menu = [dp, &app](const std::string& id) {
        // "Sair" begins the end at once, on the session's thread: the main thread may be held
        // in a save dialog, which the end closes, and a second start is told from now on that
        // this copy ends instead of being handed a window that would never open.
        if (id == kTrayQuit) dp->begin_end();
        // Not waiting for the engine's own undo: the next wait of the close sees it.
        if (id == kTrayNoWait) dp->no_wait_ = true;
        (void)app.main_queue().post([dp, id] { dp->tray_menu_event(id); });
    };
    h.end_session = [dp](std::chrono::steady_clock::time_point arrived) { dp->on_session_end(arrived); };
    h.end_reason = std::string(kSessionEndReason);
    auto s = desktop::open_session(kAppId, std::move(h));
    if (!s) return s.error();
    session_ = std::move(*s);
    desktop::Session* session = session_.get();
    app.main_queue().set_wake([session] { session->wake(); });
    return std::nullopt;
}

void Desktop::add_updates(host::App& app) {
    auto updates = std::make_shared<update::Plugin>();
    // Once the installer has started, the program ends (its work was wound down before).
    updates->end_program = [&app] {
        // The end begins here: an open save dialog would hold the main thread's loop.
        app.shutdown_token().request();
        app.main_queue().quit(0);
    };
    if (opt_.updates) opt_.updates(*updates);
    app.manage(updates);
    definir_antes_do_instalador(fps_aovivo_parar);
    // An installer that could not start (the prompt declined) leaves the program working.
    definir_retomada([this](host::App&) { resume(); });
}

void Desktop::watch_shutdown_and_add_commands() {
    host::App& app = this->app();
    // The hook's threads end with the run: they watch its shut-down token.
    threads_.watch(app.shutdown_token());
    if (opt_.extra_commands) {
        host::InvokeHandler dispatcher = app.invoke_handler();
        app.set_invoke_handler([dispatcher, extra = opt_.extra_commands](host::Invocation& inv) {
            return extra(inv) || (dispatcher && dispatcher(inv));
        });
    }
}

bool Desktop::start_page_host() {
    step("janela");
    page_ = std::make_unique<host::PageHost>(app(), [this](host::WindowEvent e) { ao_sair(e); });
    if (auto r = page_->start(); !r) {
        fail_start("[pravik] falha ao iniciar: ", in_words(r.error()), kStartFailedText);
        return false;
    }
    return true;
}

void Desktop::queue_setup_and_announce() {
    // The set-up hook (the tray icon, the window) runs first on the loop: posted before anyone
    // learns the page's address, so no command of the page can come before it.
    (void)app().main_queue().post([this] { app_setup(); });
    window::announce_address(page_->page_url());
}

// ---------------------------------------------------------------------------------------------
// Set-up hook, tray, window

void Desktop::app_setup() {
    step("bandeja");
    desktop::TrayIcon icon{std::string(kTrayId), std::string(kProductName), true,
                           {{std::string(kTrayOpen), std::string(kTrayOpenLabel), true},
                            {std::string(kTrayQuit), std::string(kTrayQuitLabel), true}}};
    if (auto r = session_->add_tray(icon); !r) {
        // At a busy sign-in the notification area is not ready yet: the session adds the icon
        // again, and the program goes on without it meanwhile.
        journal_failure("[zantor] ícone da bandeja: ",
                        fmt::format("{} — o Zantor continua rodando e tenta de novo", in_words(r.error())));
    }
    if (has_tray_arg(opt_.argv)) {
        // Started with Windows: the program stays in the tray until "Abrir".
        hide_live(state());
        window_open_ = false;
    } else {
        open_window();
    }
    step("thread: varredura");
    if (auto r = opt_.threads.scan(*this); !r) journal_failure("[pravik] thread de varredura: ", r.error());
    step("thread: FPS ao vivo");
    if (auto r = opt_.threads.fps(*this); !r) journal_failure("[zantor] thread do FPS ao vivo: ", r.error());
    if (!state().engine) return;  // no engine: no automatic mode
    step("thread: modo automático");
    if (auto r = opt_.threads.automatic(*this, *state().engine); !r)
        journal_failure("[zantor] thread do modo automático: ", r.error());
}

void Desktop::open_window() {
    // When the window's browser ends, the window is gone (the program stays in the tray).
    auto w = page_->open_window(host::webview_data_dir(), [watch = window_watch_] {
        std::lock_guard l(watch->m);
        if (Desktop* d = watch->desktop)
            (void)d->app().main_queue().post([d] { d->ao_sair(host::WindowEvent::CloseRequested); });
    });
    if (!w) {
        journal_failure("[pravik] falha ao recriar janela: ", w.error().text());
        return;
    }
    window_open_ = true;
    ++windows_opened_;
}

void Desktop::abrir_janela() {
    if (window_open_) {
        auto r = window::bring_to_front(kProductName);
        if (!r || *r) return;  // brought forward, or a request that failed (ignored)
        // The window went away without the page saying so: a new one is opened.
    }
    open_window();
}

void Desktop::tray_menu_event(std::string_view id) {
    if (id == kTrayOpen) abrir_janela();
    else if (id == kTrayQuit) quit();
}

void Desktop::ao_sair(host::WindowEvent e) {
    switch (e) {
        case host::WindowEvent::CloseRequested: {
            hide_live(state());
            window_open_ = false;
            // A measurement run that left its record (and is no longer running) is wound down.
            if (!prova_restauro().filled() || prova_em_andamento().load()) return;
            std::optional<opt::EngineSender> engine = state().engine;
            (void)threads_.start("zantor-desfazer", [this, engine](const StopSignal&) {
                if (engine) prova_desfazer_ao_sair(app(), engine_request(*engine));
                else prova_desfazer_ao_sair(app(), std::nullopt);
            });
            return;
        }
        case host::WindowEvent::Minimized: hide_live(state()); return;
        case host::WindowEvent::Restored: window_open_ = true; return;
    }
}

void Desktop::start_obs_thread_locked(const std::shared_ptr<obs::ObsLink>& link) {
    try {
        obs_thread_ = std::thread([link] {
            thread::set_current_name(obs::kObsThreadName);
            obs::obs_thread_main(link, obs::obs_password_read, obs::is_process_elevated);
        });
    } catch (const std::system_error& e) {
        journal_failure("[pravik] thread do OBS: ", e.code().message());
    }
}

void Desktop::resume() {
    step("retomar");
    if (auto r = core_->restart_engine(); !r)
        journal_failure("[zantor] o otimizador não voltou depois do instalador: ", r.error());
    std::lock_guard l(obs_m_);
    AppState& st = state();
    if (ended_ || !st.obs || !st.obs->stop.load()) return;
    // The old thread must see the stop before it is cleared, or it waits on for ever.
    if (obs_thread_.joinable()) obs_thread_.join();
    st.obs->stop = false;
    start_obs_thread_locked(st.obs);
}

Result<void, OsError> Desktop::start_sampler(const scan::SamplerStart& values) {
    std::lock_guard l(sampler_m_);
    try {
        live::SamplerHost host;
        host.emit = [a = &app()](std::string_view event, std::string payload) { a->emit_raw(event, std::move(payload)); };
        if (auto link = state().obs) host.obs = [link] { return live::obs_flags(*link); };
        live::LiveDesk desk;
        // The OBS rules read the link's last complete poll; none while it is stale or absent.
        if (auto link = state().obs) {
            desk.obs = [link]() -> std::optional<live::ObsReading> {
                const obs::ObsMonitorRead r = obs::obs_monitor_read(*link, clk::mono());
                if (!r.figures) return std::nullopt;
                const obs::ObsFigures& f = *r.figures;
                live::ObsReading o;
                o.render_skipped = f.render_skipped;
                o.render_total = f.render_total;
                o.encode_skipped = f.encode_skipped;
                o.encode_total = f.encode_total;
                o.net_skipped = f.net_skipped;
                o.net_total = f.net_total;
                o.congestion = f.congestion;
                o.elevated = f.elevated;
                o.reconnecting = f.reconnecting;
                o.streaming = f.streaming;
                o.scene_changed = r.scene_changed;
                return o;
            };
        }
        desk.foreground_pid = [] { return desktop::foreground_process(); };
        desk.notification_state = [] { return desktop::user_notification_state(); };
        desk.driver_count = [] { return desktop::loaded_driver_count(); };
        desk.default_icon = []() -> std::optional<live::RgbaImage> {
            auto p = desktop::program_icon_pixels();
            if (!p) return std::nullopt;
            return live::RgbaImage{p->width, p->height, std::move(p->rgba)};
        };
        desk.set_tray = [b = tray_](std::string_view tooltip, const live::RgbaImage* icon) {
            if (!b) return false;
            return static_cast<bool>(
                b->set_state(tooltip, icon ? &icon->pixels : nullptr, icon ? icon->width : 0, icon ? icon->height : 0));
        };
        desk.notify = [b = tray_](std::string_view title, std::string_view body) {
            if (b) (void)b->notify(title, body);
        };
        desk.emit = host.emit;
        host.stages = [monitor = state().monitor, desk] { return std::make_unique<live::LiveJudge>(*monitor, desk); };
        sampler_ = std::thread([monitor = state().monitor, values, host = std::move(host)] {
            thread::set_current_name(live::kSamplerThreadName);
            live::sampler_thread_main(monitor, values, host);
        });
    } catch (const std::system_error& e) {
        return err(OsError{static_cast<uint32_t>(e.code().value()), e.code().message()});
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// The program

int Desktop::run() {
    host::MainQueue& q = app().main_queue();
    session_->run([&q] {
        q.run_pending();
        return !q.quitting();
    });
    on_loop_end();
    return q.exit_code().value_or(0);
}

namespace {

// A stop request from outside (Ctrl+C, a termination signal) does what "Sair" does; one that
// comes before the loop runs is kept until then.
struct StopRequest {
    std::mutex m;
    std::function<void()> target;
    bool requested = false;

    void request() {
        std::lock_guard l(m);
        requested = true;
        if (target) target();
    }
    void attach(std::function<void()> t) {
        std::lock_guard l(m);
        target = std::move(t);
        if (requested && target) target();
    }
};

}  // namespace

int desktop_main(DesktopOptions options) {
    auto stop = std::make_shared<StopRequest>();
    interrupt::on_request([stop] { stop->request(); });
    auto d = Desktop::start(std::move(options));
    if (!d) return 0;
    Desktop* dp = d.get();
    stop->attach([dp] {
        // As "Sair": the end begins at once (a save dialog holding the main thread closes).
        dp->app().shutdown_token().request();
        (void)dp->app().main_queue().post([dp] { dp->quit(); });
    });
    const int code = d->run();
    const bool all_ended = d->shut_down();
    stop->attach({});
    // A thread held in an elevation prompt or a save dialog is never waited for: the process ends
    // without it (and without the destructors that would join it). A dialog that did not close
    // gives its owner, the page's window, its input back first.
    if (!all_ended) {
        dialogs::release_dialog_owners();
        proc::end_now(code);
    }
    d.reset();
    return code;
}

}  // namespace zt::app
