// The desktop program's end: "Sair", the end of the user's session and the loop's end; the
// engine's close, taken over when it waits inside its elevated batch; the tray's last words; what
// is left stopped and joined within the end's grace.
#include "app/desktop/desktop.h"

#include <algorithm>
#include <system_error>

#include "agent/live/monitor_shared.h"
#include "agent/obs/obs_link.h"
#include "agent/optimizer/engine/leftovers.h"
#include "agent/optimizer/engine/startup.h"
#include "app/proof/live_fps.h"
#include "app/proof/proof_run.h"
#include "app/states.h"
#include "platform/cancel.h"
#include "platform/dialogs.h"
#include "platform/shell.h"
#include "platform/thread.h"

namespace zt::app {

namespace {

// Tells the live sampler's and the OBS link's threads to end.
void stop_sampler_and_obs(AppState& st) {
    if (st.monitor) {
        st.monitor->stop = true;
        live::sampler_wake(*st.monitor);
    }
    if (st.obs) {
        st.obs->stop = true;
        obs::obs_wake(*st.obs);
    }
}

}  // namespace

void Desktop::begin_end() {
    // Long commands and the hook's threads stop first, so none holds the exit.
    app().shutdown_token().request();
    // A second start waits for this copy's end instead of handing over. The icon stays, saying
    // that the program closes, until the engine's close is settled (say_last_words); the live
    // monitor no longer writes on it.
    if (withdrawn_.exchange(true)) return;
    // A screen of the page still loading says that the program closes instead of waiting.
    app().emit_raw(kClosingEvent, closing_event(std::nullopt));
    if (session_) {
        session_->mark_ending();
        session_->set_menu({{std::string(kTrayClosing), std::string(kTrayClosingLabel), false}});
        if (tray_) tray_->detach();
    }
}

std::optional<TurboEnd> Desktop::turbo_end() {
    std::lock_guard l(end_m_);
    return turbo_end_;
}

std::optional<TurboEnd> Desktop::take_engine_over(std::thread::id engine_thread) {
    if (!state().engine) return std::nullopt;
    std::vector<opt::TurboLeftover> remaining, changes, undos;
    bool prompt_open = false;
    const bool taken_over =
        opt::engine_take_over(*state().engine, [&](opt::EngineState& st, const opt::ElevatedBatch& batch) {
            // Read once the engine is held: a prompt answered "Sim" a moment before the take-over
            // is the copy's now, not a prompt left open.
            prompt_open = shell::waiting_on_prompt(engine_thread);
            opt::exit_revert(st);
            if (st.actions) remaining = opt::turbo_leftovers(st.actions->store);
            changes = opt::batch_changes(batch);
            undos = opt::batch_undos(batch);
        });
    if (!taken_over) return std::nullopt;
    // Outside its prompt the batch is in the hands of the elevated copy the prompt started.
    return end_taken_over(std::move(remaining), std::move(changes), std::move(undos), prompt_open);
}

void Desktop::show_wait(Wait which) {
    const bool prompt_open = which == Wait::Prompt;
    // What stays for "Reverter tudo" is named only while the prompt is open: once the copy works,
    // it may be putting it back.
    std::vector<opt::TurboLeftover> pending;
    if (prompt_open && state().engine)
        if (auto batch = opt::engine_batch_in_hand(*state().engine)) pending = opt::batch_undos(*batch);
    const std::string_view tip = prompt_open ? kWaitPromptTip : which == Wait::Helper ? kWaitHelperTip : kWaitEngineTip;
    app().emit_raw(kClosingEvent, closing_event(tip));
    // A second start meanwhile says in a box why it does not open (the user's answer may be awaited).
    if (session_ && which != Wait::Engine) session_->mark_ending_awaits_user();
    // The tray is the main thread's (on Windows its window's), and that loop goes on meanwhile.
    (void)app().main_queue().post([this, which, pending, tip_text = std::string(tip)] {
        if (!session_) return;
        // The way out is in the menu before the tip says that it waits.
        const std::string label = which == Wait::Engine ? std::string(kNoWaitEngineLabel) : no_wait_label(pending);
        session_->set_menu(
            {{std::string(kTrayClosing), tip_text, false}, {std::string(kTrayNoWait), label, true}});
        (void)session_->set_tooltip(tip_text);
        if (which == Wait::Prompt) (void)session_->notify(kProductName, wait_notification(pending));
        else if (which == Wait::Engine) (void)session_->notify(kProductName, kWaitEngineNotice);
    });
}

void Desktop::end_engine(bool for_session) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    {
        std::unique_lock l(end_m_);
        if (for_session && !session_end_by_) session_end_by_ = started + kSessionEndLimit;
        if (closing_) {
            // Another thread closes it ("Sair", maybe waiting on the engine's own undo): that wait
            // is cut short (by the session's limit, or at once when the loop is already gone) and
            // its outcome awaited.
            if (!for_session) no_wait_ = true;
            end_cv_.wait_until(l,
                               for_session ? *session_end_by_ + kSessionEndGrace
                                           : started + kEngineTakeUpWait + kEndGrace,
                               [&] { return turbo_end_.has_value(); });
            return;
        }
        closing_ = true;
    }
    const std::thread::id engine_thread = core_->engine_thread_id();
    std::optional<TurboEnd> taken_over;
    std::optional<opt::OptimizerView> answer;
    std::optional<Clock::time_point> no_wait_since;
    // The wait in sight: on the engine's own undo's prompt, its elevated copy, or the engine itself.
    std::optional<Wait> shown;
    std::optional<Clock::time_point> batch_no_prompt_since;  // the batch in hand, no prompt in sight
    bool cut_set = false;
    // The engine closes the active profile ("encerramento do app"), with what a long command that
    // gave way to it left, and ends. Work it holds from before is waited for only while it is its
    // own (between two records it gives way): an elevated batch of earlier work is left at once
    // inside a prompt nobody answers, after a moment when its copy works. Its own close, once under
    // way, is waited for (that is the user's "desfaz tudo": a prompt of its own, its elevated copy,
    // its records one by one), in sight, until "Sair sem esperar", which cuts it between two records,
    // or the engine's request time; the end of the session cuts it before its own bound. An engine
    // left inside its elevated batch is taken over and what needs no administrator is undone at
    // once, within the same bound; what it leaves is said (end_event_payload, end_tray_words).
    const bool closed = core_->close_engine(
        [&](bool taken_up) {
            const auto now = Clock::now();
            const bool prompt_open = shell::waiting_on_prompt(engine_thread);
            std::optional<Clock::time_point> session_by;
            {
                std::lock_guard l(end_m_);
                session_by = session_end_by_;
            }
            const bool in_batch = state().engine && opt::engine_batch_in_hand(*state().engine);
            if (session_by && !cut_set && state().engine) {
                cut_set = true;
                opt::engine_cut_close_at(*state().engine, *session_by - kSessionEndAnswerMargin);
            }
            auto deadline = session_by ? *session_by : started + opt::kRequestTimeout;
            if (no_wait_ && !session_by) {
                if (!no_wait_since) {
                    no_wait_since = now;
                    if (state().engine) opt::engine_cut_close_now(*state().engine);
                }
                deadline = std::min(deadline, *no_wait_since + kEngineTakeUpWait);
            }
            if (!session_by && !no_wait_) {
                std::optional<Wait> phase;
                if (prompt_open && taken_up) {
                    phase = Wait::Prompt;
                    batch_no_prompt_since.reset();
                } else if (taken_up && in_batch && shown != Wait::Helper) {
                    // Its prompt answered, or none came (its batch goes to the prompt first).
                    if (!batch_no_prompt_since) batch_no_prompt_since = now;
                    if (shown == Wait::Prompt || now - *batch_no_prompt_since >= kNoPromptWait)
                        phase = Wait::Helper;
                } else if (!in_batch && !prompt_open && !shown && now - started >= kNoPromptWait) {
                    // Long at its records (or at earlier work, which gives way at its next one).
                    phase = Wait::Engine;
                    batch_no_prompt_since.reset();
                } else if (!in_batch) {
                    batch_no_prompt_since.reset();
                }
                if (phase && phase != shown) {
                    shown = phase;
                    show_wait(*phase);
                }
            }
            // An elevated batch of earlier work (a fix's copy on a service, which the end cannot
            // hurry) is not waited for: taken over at once by the end of the session, so that what
            // needs no administrator comes back well within Windows' time, after a moment by "Sair".
            const bool earlier_batch = !taken_up && in_batch && (session_by || now - started >= kEngineTakeUpWait);
            const bool leave =
                now >= deadline || no_wait_ || (prompt_open && (!taken_up || session_by)) || earlier_batch;
            if (!leave) return false;
            if ((taken_over = take_engine_over(engine_thread))) return true;
            // Not inside its batch now (back from the prompt a moment ago, or cut between two
            // records): it may still answer.
            if (now < deadline) return false;
            taken_over = TurboEnd{TurboEnd::State::Unsure, {}, {}, prompt_open};
            return true;
        },
        &answer);
    TurboEnd outcome;
    if (taken_over) outcome = std::move(*taken_over);
    else if (answer) outcome = end_from_answer(*answer);
    else if (!closed) outcome.state = TurboEnd::State::Unsure;
    // Left before its answer came, an engine whose close had ended said what it left.
    if (outcome.state == TurboEnd::State::Unsure && !outcome.prompt_open && state().engine)
        if (auto left = opt::engine_close_left(*state().engine)) outcome = end_from_close(std::move(*left));
    outcome.other_prompts = pedidos_alheios_abertos();
    std::lock_guard l(end_m_);
    turbo_end_ = std::move(outcome);
    end_cv_.notify_all();
}

void Desktop::say_last_words() {
    std::optional<std::string> words;
    {
        std::lock_guard l(end_m_);
        if (words_said_ || !turbo_end_) return;
        words_said_ = true;
        words = end_tray_words(*turbo_end_);
    }
    if (!session_) return;
    // The words stay with the icon until the process ends; with nothing to add it goes now.
    if (words) (void)session_->notify("O Zantor foi fechado", *words);
    else session_->remove_tray();
}

void Desktop::finish_quit() {
    say_last_words();
    stop_sampler_and_obs(state());
    app().main_queue().quit(0);
}

void Desktop::quit() {
    step("sair");
    begin_end();
    {
        std::lock_guard l(end_m_);
        if (quitting_) return;
        quitting_ = true;
    }
    // Waited for off the main thread, so that its loop (the tray on Windows) goes on meanwhile.
    try {
        quit_thread_ = std::thread([this] {
            thread::set_current_name("zantor-sair");
            end_engine(false);
            (void)app().main_queue().post([this] { finish_quit(); });
        });
    } catch (const std::system_error&) {
        end_engine(false);
        finish_quit();
    }
}

void Desktop::on_session_end(std::chrono::steady_clock::time_point arrived) {
    {
        // Windows' time for the end runs from the message, whatever comes before the close.
        std::lock_guard l(end_m_);
        if (!session_end_by_) session_end_by_ = arrived + kSessionEndLimit;
    }
    step("fim da sessão");
    begin_end();
    end_engine(true);
    {
        // No last words in the tray: nobody reads them as the session ends, and the notification
        // area, itself ending, may not answer. The page is told; the icon goes with the program.
        std::lock_guard l(end_m_);
        words_said_ = true;
    }
    stop_sampler_and_obs(state());
    app().main_queue().quit(0);
}

namespace {

// A thread the user holds: inside an elevation prompt, or a save dialog that did not close.
bool held_by_user(std::thread::id id) { return shell::waiting_on_prompt(id) || dialogs::in_save_dialog(id); }

}  // namespace

void Desktop::on_loop_end() {
    step("encerrar");
    // Whatever ended the loop (a stop request, an installer, a failed set-up), the same end.
    begin_end();
    end_engine(false);
    if (quit_thread_.joinable()) quit_thread_.join();
    say_last_words();
    // The hook's threads end before any clean-up below (the live frame rate ends its own measurer
    // and capture), so none starts anything after it.
    end_deadline_ = std::chrono::steady_clock::now() + kEndGrace;
    threads_ended_ = threads_.stop_and_join_until(*end_deadline_, held_by_user);
    // A measurement still running is cancelled, its measurer ended and its capture deleted; its
    // thread, which sees the shut-down at once, gets a moment to end.
    threads_ended_ = prova_encerrar_ao_sair(app(), *end_deadline_, held_by_user) && threads_ended_;
    // Whatever ends the program ("Sair", a stop request, an update's installer), a page still
    // open learns it; the window host sends it before it stops. An installer that runs takes this
    // copy's place and opens the new one: the page says so, not that the program just ended.
    std::optional<std::string> update_version;
    if (auto p = app().try_state<Pendente>(); p && p->motor_com_o_instalador.load()) {
        std::lock_guard l(p->m);
        if (!p->instalador_versao.empty()) update_version = p->instalador_versao;
    }
    app().emit_raw(kEndEvent, end_event_payload(turbo_end().value_or(TurboEnd{}), update_version));
    fps_aovivo_encerrar(app());
}

bool Desktop::shut_down() {
    return shut_down_until(end_deadline_.value_or(std::chrono::steady_clock::now() + kEndGrace));
}

bool Desktop::shut_down_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
    {
        std::lock_guard l(obs_m_);
        if (ended_) return true;
        ended_ = true;
    }
    {
        std::lock_guard l(window_watch_->m);
        window_watch_->desktop = nullptr;
    }
    if (quit_thread_.joinable()) quit_thread_.join();
    bool all_ended = true;
    if (deadline) all_ended = threads_.stop_and_join_until(*deadline, held_by_user) && threads_ended_;
    else threads_.stop_and_join();
    if (core_) stop_sampler_and_obs(state());
    {
        std::lock_guard l(sampler_m_);
        if (sampler_.joinable()) sampler_.join();
    }
    {
        std::lock_guard l(obs_m_);
        if (obs_thread_.joinable()) obs_thread_.join();
    }
    // A tray call still waiting on the taskbar holds the session it uses.
    if (tray_ && !tray_->idle_by(deadline)) all_ended = false;
    // Commands still running see the shut-down and answer while the page can still be told; one
    // held in a prompt is answered by the window host as it stops. Then the host takes nothing
    // more, and the answers under way go out before anything ends.
    if (core_ && deadline) all_ended = core_->shutdown_until(*deadline, held_by_user) && all_ended;
    else if (core_) core_->shutdown();
    if (page_ && deadline) all_ended = page_->stop(cancel::kEncerrando, held_by_user) && all_ended;
    else if (page_) page_->stop(cancel::kEncerrando);
    if (!all_ended) {
        // The process ends without its destructors: the icon must not stay behind as a ghost.
        if (session_) session_->remove_tray();
        return false;
    }
    session_.reset();  // the tray icon goes with it
    guard_.reset();
    return true;
}

Desktop::~Desktop() { (void)shut_down_until(std::nullopt); }

}  // namespace zt::app
