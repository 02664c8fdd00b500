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

void Desktop::comecar_fim() {
    // Long commands and the hook's threads stop first, so none holds the exit.
    app().shutdown_token().request();
    // A second start waits for this copy's end instead of handing over. The icon stays, saying
    // that the program closes, until the engine's close is settled (dizer_fim); the live monitor
    // no longer writes on it.
    if (withdrawn_.exchange(true)) return;
    // A screen of the page still loading says that the program closes instead of waiting.
    app().emit_raw(kEventoFechando, fechando_evento(std::nullopt));
    if (session_) {
        session_->mark_ending();
        session_->set_menu({{std::string(kTrayFechando), std::string(kTrayFechandoRotulo), false}});
        if (bandeja_) bandeja_->detach();
    }
}

std::optional<FimDoTurbo> Desktop::fim() {
    std::lock_guard l(fim_m_);
    return fim_;
}

std::optional<FimDoTurbo> Desktop::assumir_motor(std::thread::id motor) {
    if (!state().engine) return std::nullopt;
    std::vector<opt::TurboLeftover> restante, mudancas, desfeitas;
    bool aviso = false;
    const bool assumido =
        opt::engine_take_over(*state().engine, [&](opt::EngineState& st, const opt::ElevatedBatch& batch) {
            // Read once the engine is held: a prompt answered "Sim" a moment before the take-over
            // is the copy's now, not a prompt left open.
            aviso = shell::waiting_on_prompt(motor);
            opt::exit_revert(st);
            if (st.actions) restante = opt::turbo_leftovers(st.actions->store);
            mudancas = opt::batch_changes(batch);
            desfeitas = opt::batch_undos(batch);
        });
    if (!assumido) return std::nullopt;
    // Outside its prompt the batch is in the hands of the elevated copy the prompt started.
    return fim_assumido(std::move(restante), std::move(mudancas), std::move(desfeitas), aviso);
}

void Desktop::mostrar_espera(Espera qual) {
    const bool aviso = qual == Espera::Aviso;
    // What stays for "Reverter tudo" is named only while the prompt is open: once the copy works,
    // it may be putting it back.
    std::vector<opt::TurboLeftover> pendentes;
    if (aviso && state().engine)
        if (auto batch = opt::engine_batch_in_hand(*state().engine)) pendentes = opt::batch_undos(*batch);
    const std::string_view espera = aviso ? kEsperaAviso : qual == Espera::Ajudante ? kEsperaAjudante : kEsperaMotor;
    app().emit_raw(kEventoFechando, fechando_evento(espera));
    // A second start meanwhile says in a box why it does not open (the user's answer may be awaited).
    if (session_ && qual != Espera::Motor) session_->mark_ending_awaits_user();
    // The tray is the main thread's (on Windows its window's), and that loop goes on meanwhile.
    (void)app().main_queue().post([this, qual, pendentes, dica = std::string(espera)] {
        if (!session_) return;
        // The way out is in the menu before the tip says that it waits.
        const std::string rotulo = qual == Espera::Motor ? std::string(kSemEsperarMotor) : sem_esperar_rotulo(pendentes);
        session_->set_menu({{std::string(kTrayFechando), dica, false}, {std::string(kTraySemEsperar), rotulo, true}});
        (void)session_->set_tooltip(dica);
        if (qual == Espera::Aviso) (void)session_->notify(kProductName, espera_notificacao(pendentes));
        else if (qual == Espera::Motor) (void)session_->notify(kProductName, kEsperaMotorNotificacao);
    });
}

void Desktop::fechar_motor(bool sessao) {
    using Clock = std::chrono::steady_clock;
    const auto inicio = Clock::now();
    {
        std::unique_lock l(fim_m_);
        if (sessao && !fim_sessao_ate_) fim_sessao_ate_ = inicio + kFimSessao;
        if (fechando_) {
            // Another thread closes it ("Sair", maybe waiting on the engine's own undo): that wait
            // is cut short (by the session's limit, or at once when the loop is already gone) and
            // its outcome awaited.
            if (!sessao) sem_esperar_ = true;
            fim_cv_.wait_until(l, sessao ? *fim_sessao_ate_ + kFimSessaoGraca : inicio + kFimMotorInicio + kFimGraca,
                               [&] { return fim_.has_value(); });
            return;
        }
        fechando_ = true;
    }
    const std::thread::id motor = core_->engine_thread_id();
    std::optional<FimDoTurbo> assumido;
    std::optional<opt::OptimizerView> resposta;
    std::optional<Clock::time_point> sem_esperar_desde;
    // The wait in sight: on the engine's own undo's prompt, its elevated copy, or the engine itself.
    std::optional<Espera> mostrada;
    std::optional<Clock::time_point> lote_sem_aviso;  // the batch in hand, no prompt in sight, since
    bool corte_posto = false;
    // The engine closes the active profile ("encerramento do app"), with what a long command that
    // gave way to it left, and ends. Work it holds from before is waited for only while it is its
    // own (between two records it gives way): an elevated batch of earlier work is left at once
    // inside a prompt nobody answers, after a moment when its copy works. Its own close, once under
    // way, is waited for (that is the user's "desfaz tudo": a prompt of its own, its elevated copy,
    // its records one by one), in sight, until "Sair sem esperar", which cuts it between two records,
    // or the engine's request time; the end of the session cuts it before its own bound. An engine
    // left inside its elevated batch is taken over and what needs no administrator is undone at
    // once, within the same bound; what it leaves is said (fim_evento, fim_palavras).
    const bool fechou = core_->close_engine(
        [&](bool tomado) {
            const auto agora = Clock::now();
            const bool aviso = shell::waiting_on_prompt(motor);
            std::optional<Clock::time_point> sessao_ate;
            {
                std::lock_guard l(fim_m_);
                sessao_ate = fim_sessao_ate_;
            }
            const bool em_lote = state().engine && opt::engine_batch_in_hand(*state().engine);
            if (sessao_ate && !corte_posto && state().engine) {
                corte_posto = true;
                opt::engine_cut_close_at(*state().engine, *sessao_ate - kFimSessaoResposta);
            }
            auto limite = sessao_ate ? *sessao_ate : inicio + opt::kRequestTimeout;
            if (sem_esperar_ && !sessao_ate) {
                if (!sem_esperar_desde) {
                    sem_esperar_desde = agora;
                    if (state().engine) opt::engine_cut_close_now(*state().engine);
                }
                limite = std::min(limite, *sem_esperar_desde + kFimMotorInicio);
            }
            if (!sessao_ate && !sem_esperar_) {
                std::optional<Espera> fase;
                if (aviso && tomado) {
                    fase = Espera::Aviso;
                    lote_sem_aviso.reset();
                } else if (tomado && em_lote && mostrada != Espera::Ajudante) {
                    // Its prompt answered, or none came (its batch goes to the prompt first).
                    if (!lote_sem_aviso) lote_sem_aviso = agora;
                    if (mostrada == Espera::Aviso || agora - *lote_sem_aviso >= kEsperaSemAviso)
                        fase = Espera::Ajudante;
                } else if (!em_lote && !aviso && !mostrada && agora - inicio >= kEsperaSemAviso) {
                    // Long at its records (or at earlier work, which gives way at its next one).
                    fase = Espera::Motor;
                    lote_sem_aviso.reset();
                } else if (!em_lote) {
                    lote_sem_aviso.reset();
                }
                if (fase && fase != mostrada) {
                    mostrada = fase;
                    mostrar_espera(*fase);
                }
            }
            // An elevated batch of earlier work (a fix's copy on a service, which the end cannot
            // hurry) is not waited for: taken over at once by the end of the session, so that what
            // needs no administrator comes back well within Windows' time, after a moment by "Sair".
            const bool lote_alheio = !tomado && em_lote && (sessao_ate || agora - inicio >= kFimMotorInicio);
            const bool deixar = agora >= limite || sem_esperar_ || (aviso && (!tomado || sessao_ate)) || lote_alheio;
            if (!deixar) return false;
            if ((assumido = assumir_motor(motor))) return true;
            // Not inside its batch now (back from the prompt a moment ago, or cut between two
            // records): it may still answer.
            if (agora < limite) return false;
            assumido = FimDoTurbo{FimDoTurbo::Estado::Incerto, {}, {}, aviso};
            return true;
        },
        &resposta);
    FimDoTurbo fim;
    if (assumido) fim = std::move(*assumido);
    else if (resposta) fim = fim_respondido(*resposta);
    else if (!fechou) fim.estado = FimDoTurbo::Estado::Incerto;
    // Left before its answer came, an engine whose close had ended said what it left.
    if (fim.estado == FimDoTurbo::Estado::Incerto && !fim.aviso_aberto && state().engine)
        if (auto deixado = opt::engine_close_left(*state().engine)) fim = fim_deixado(std::move(*deixado));
    fim.outros = pedidos_alheios_abertos();
    std::lock_guard l(fim_m_);
    fim_ = std::move(fim);
    fim_cv_.notify_all();
}

void Desktop::dizer_fim() {
    std::optional<std::string> palavras;
    {
        std::lock_guard l(fim_m_);
        if (palavras_ditas_ || !fim_) return;
        palavras_ditas_ = true;
        palavras = fim_palavras(*fim_);
    }
    if (!session_) return;
    // The words stay with the icon until the process ends; with nothing to add it goes now.
    if (palavras) (void)session_->notify("O Zantor foi fechado", *palavras);
    else session_->remove_tray();
}

void Desktop::concluir_sair() {
    dizer_fim();
    stop_sampler_and_obs(state());
    app().main_queue().quit(0);
}

void Desktop::sair() {
    step("sair");
    comecar_fim();
    {
        std::lock_guard l(fim_m_);
        if (saindo_) return;
        saindo_ = true;
    }
    // Waited for off the main thread, so that its loop (the tray on Windows) goes on meanwhile.
    try {
        fim_linha_ = std::thread([this] {
            thread::set_current_name("zantor-sair");
            fechar_motor(false);
            (void)app().main_queue().post([this] { concluir_sair(); });
        });
    } catch (const std::system_error&) {
        fechar_motor(false);
        concluir_sair();
    }
}

void Desktop::fim_da_sessao(std::chrono::steady_clock::time_point chegou) {
    {
        // Windows' time for the end runs from the message, whatever comes before the close.
        std::lock_guard l(fim_m_);
        if (!fim_sessao_ate_) fim_sessao_ate_ = chegou + kFimSessao;
    }
    step("fim da sessão");
    comecar_fim();
    fechar_motor(true);
    {
        // No last words in the tray: nobody reads them as the session ends, and the notification
        // area, itself ending, may not answer. The page is told; the icon goes with the program.
        std::lock_guard l(fim_m_);
        palavras_ditas_ = true;
    }
    stop_sampler_and_obs(state());
    app().main_queue().quit(0);
}

namespace {

// A thread the user holds: inside an elevation prompt, or a save dialog that did not close.
bool retida(std::thread::id linha) { return shell::waiting_on_prompt(linha) || dialogs::in_save_dialog(linha); }

}  // namespace

void Desktop::ao_encerrar() {
    step("encerrar");
    // Whatever ended the loop (a stop request, an installer, a failed set-up), the same end.
    comecar_fim();
    fechar_motor(false);
    if (fim_linha_.joinable()) fim_linha_.join();
    dizer_fim();
    // The hook's threads end before any clean-up below (the live frame rate ends its own measurer
    // and capture), so none starts anything after it.
    prazo_fim_ = std::chrono::steady_clock::now() + kFimGraca;
    linhas_encerradas_ = threads_.stop_and_join_until(*prazo_fim_, retida);
    // A measurement still running is cancelled, its measurer ended and its capture deleted; its
    // thread, which sees the shut-down at once, gets a moment to end.
    linhas_encerradas_ = prova_encerrar_ao_sair(app(), *prazo_fim_, retida) && linhas_encerradas_;
    // Whatever ends the program ("Sair", a stop request, an update's installer), a page still
    // open learns it; the window host sends it before it stops. An installer that runs takes this
    // copy's place and opens the new one: the page says so, not that the program just ended.
    std::optional<std::string> atualizacao;
    if (auto p = app().try_state<Pendente>(); p && p->motor_com_o_instalador.load()) {
        std::lock_guard l(p->m);
        if (!p->instalador_versao.empty()) atualizacao = p->instalador_versao;
    }
    app().emit_raw(kEndEvent, fim_evento(fim().value_or(FimDoTurbo{}), atualizacao));
    fps_aovivo_encerrar(app());
}

bool Desktop::encerrar() {
    return encerrar_ate(prazo_fim_.value_or(std::chrono::steady_clock::now() + kFimGraca));
}

bool Desktop::encerrar_ate(std::optional<std::chrono::steady_clock::time_point> prazo) {
    {
        std::lock_guard l(obs_m_);
        if (ended_) return true;
        ended_ = true;
    }
    {
        std::lock_guard l(window_watch_->m);
        window_watch_->desktop = nullptr;
    }
    if (fim_linha_.joinable()) fim_linha_.join();
    bool todas = true;
    if (prazo) todas = threads_.stop_and_join_until(*prazo, retida) && linhas_encerradas_;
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
    if (bandeja_ && !bandeja_->idle_by(prazo)) todas = false;
    // Commands still running see the shut-down and answer while the page can still be told; one
    // held in a prompt is answered by the window host as it stops. Then the host takes nothing
    // more, and the answers under way go out before anything ends.
    if (core_ && prazo) todas = core_->shutdown_until(*prazo, retida) && todas;
    else if (core_) core_->shutdown();
    if (page_ && prazo) todas = page_->stop(cancel::kEncerrando, retida) && todas;
    else if (page_) page_->stop(cancel::kEncerrando);
    if (!todas) {
        // The process ends without its destructors: the icon must not stay behind as a ghost.
        if (session_) session_->remove_tray();
        return false;
    }
    session_.reset();  // the tray icon goes with it
    guard_.reset();
    return true;
}

Desktop::~Desktop() { (void)encerrar_ate(std::nullopt); }

}  // namespace zt::app
