/*
 * Measures the frame rate of the running game while the live switch is on. Once a second
 * FpsLoop::tick picks a process, starts a measurer for it (directly or through the elevation
 * prompt), reads what was added to its capture file and sends the status when it changed. The
 * measurer, its capture path and the path waiting on a prompt sit in FpsAoVivo under medidor_m,
 * because the shutdown functions reach them from outside the loop; the status has its own lock,
 * status_m. At the end the measurer must be stopped before its captures are cleared.
 */
#include "app/proof/live_fps.h"

#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "agent/base/data_dir.h"
#include "agent/base/elev_paths.h"
#include "agent/base/elevated_launch.h"
#include "agent/base/short_code.h"
#include "agent/base/installation.h"
#include "agent/base/json_file.h"
#include "agent/guards/guard_lists.h"
#include "agent/live/live_sample.h"
#include "agent/live/monitor_shared.h"
#include "agent/live/watch_only.h"
#include "agent/proof/capture_program.h"
#include "agent/proof/games.h"
#include "agent/proof/measurer_mode.h"
#include "agent/proof/result.h"
#include "common/identity.h"
#include "app/session/end_words.h"
#include "app/session/known_games.h"
#include "app/proof/candidates.h"
#include "app/session/proof_state.h"
#include "app/settings.h"
#include "common/json.h"
#include "common/text.h"
#include "common/winpath.h"
#include "host/app.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/window.h"

namespace zt::app {

namespace {

// Guards ultima() and, since log_fps holds it to its end, the log file's size check and append as
// well.
std::mutex& log_m() {
    static std::mutex m;
    return m;
}
// The last message logged, used to drop repeats and as the status's "detalhe". Touch it only with
// log_m held.
std::string& ultima() {
    static std::string s;
    return s;
}

// One decimal place: 143.27 becomes 1432.7, rounds to 1433 and gives 143.3. Smaller wobbles then
// do not count as a new status in publicar.
double uma_casa(double v) { return std::round(v * 10.0) / 10.0; }

bool ha_de(std::span<const uint32_t> lista, uint32_t pid) {
    for (uint32_t p : lista)
        if (p == pid) return true;
    return false;
}

// The text of the bytes read: invalid sequences as U+FFFD; an unfinished sequence at the end waits
// for the next read.
std::string texto_lido(std::string& pendente, std::string_view bytes) {
    std::string all = pendente + std::string(bytes);
    pendente.clear();
    size_t fim = all.size();
    // Back over at most 3 continuation bytes to a lead byte whose sequence is cut short.
    for (size_t k = 1; k <= 3 && k <= all.size(); ++k) {
        const auto c = static_cast<unsigned char>(all[all.size() - k]);
        if ((c & 0xC0) == 0x80) continue;
        // The length the lead byte announces. With a read ending in E2 82, k=1 skips 82 and k=2
        // finds E2, which needs 3 bytes and has 2: both wait in pendente, and AC from the next
        // read completes the "€".
        const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (need > k) fim = all.size() - k;
        break;
    }
    pendente = all.substr(fim);
    all.resize(fim);
    if (text::is_valid_utf8(all)) return all;
    std::string out;
    for (char32_t cp : text::decode_utf8(all)) text::append_utf8(cp, out);
    return out;
}

}  // namespace

// Figures that are absent are written as null, so a reader finds the same keys in every status.
std::string fps_aovivo_status_json(const FpsStatus& s) {
    std::string out = s.ligado ? "{\"ligado\":true,\"estado\":" : "{\"ligado\":false,\"estado\":";
    proof::escrever_texto(out, s.estado);
    out += ",\"jogo\":";
    proof::escrever_texto(out, s.jogo);
    out += ",\"fps\":";
    if (s.fps) proof::escrever_f64(out, *s.fps);
    else out += "null";
    out += ",\"inputMs\":";
    if (s.input_ms) proof::escrever_f64(out, *s.input_ms);
    else out += "null";
    out += ",\"detalhe\":";
    proof::escrever_texto(out, s.detalhe);
    return out + "}";
}

void fps_aovivo_emitir(host::App& app, const FpsStatus& s) { app.emit_raw(kEventoFps, fps_aovivo_status_json(s)); }

// Takes the measurer out of the shared slot under the lock and ends it outside, so the loop and
// the shutdown cannot both end the same one and nobody waits on the lock for as long as espera. An
// empty slot counts as ended. False means the measurer did not end in time.
bool medidor_parar(FpsAoVivo& f, const std::optional<std::string>& caminho, std::chrono::milliseconds espera) {
    std::optional<proof::Medidor> m;
    std::string captura;
    {
        std::lock_guard l(f.medidor_m);
        m = std::move(f.medidor);
        // Moving from an optional leaves it engaged; this reset is what empties the slot for the
        // next caller.
        f.medidor.reset();
        captura = std::move(f.medidor_captura);
        f.medidor_captura.clear();
    }
    bool fim = true;
    if (m) {
        // The path stored with the measurer comes first; the caller's is only a fallback.
        if (captura.empty() && caminho) captura = *caminho;
        if (captura.empty()) m->encerrar(1);  // no capture to put a marker beside
        else fim = proof::encerrar_medidor(m->processo, m->direto, captura, espera);
    }
    // A measurer that has not ended may still be writing, so its file stays for a later clean-up.
    if (caminho && fim) (void)fs::remove_file(*caminho);
    return fim;
}

// A message equal to the last one is dropped, so a condition repeated on every tick takes one
// line. A, A, B, A gives three lines.
void log_fps(std::string_view mensagem) {
    std::lock_guard l(log_m());
    if (ultima() == mensagem) return;
    ultima() = std::string(mensagem);
    const std::string pasta = data_subdir("logs");
    (void)fs::create_dirs(pasta);
    const std::string arquivo = winpath::join(pasta, "fps.log");
    // A log past its limit is removed whole, and the message below starts the new one.
    if (auto m = fs::metadata(arquivo); m && m->size > kFpsLogMax) (void)fs::remove_file(arquivo);
    (void)fs::append_file(arquivo, fmt::format("{} {}\n", std::max<int64_t>(0, clk::unix_seconds()), mensagem));
}

std::string ultima_mensagem_fps() {
    std::lock_guard l(log_m());
    return ultima();
}

Result<FpsStatus, std::string> fps_aovivo_ligar(FpsAoVivo& f, bool ligar) {
    // Through a temporary file: an end of the program at any moment leaves the old or the new.
    if (auto r = json_write_atomic(fps_arquivo(), ligar ? "{\"ligado\":true}" : "{\"ligado\":false}", WriteSequence::Simple);
        !r)
        return err(r.error().os.text());
    // Reached only once the file is written: a failed write leaves the switch in memory as it was.
    f.ligado = ligar;
    // Raised even if the switch was already on: turning it on again makes the next tick forget
    // refusals and excluded processes, and lets it open the prompt. Turning it off needs no such
    // flag.
    if (ligar) f.mudou = true;
    std::lock_guard l(f.status_m);
    f.status.ligado = ligar;
    return f.status;
}

// ---------------------------------------------------------------------------------------------
// The loop

FpsLoop::FpsLoop(host::App& app, FpsAoVivo& f, FpsAmbiente amb, const cancel::Token& parar)
    : app_(app), f_(f), amb_(std::move(amb)), parar_(parar), scanner_(processes::proc_scanner_new()) {
    // Each hook the caller left empty gets its real version here; one that came filled stays.
    if (!amb_.amostra) {
        amb_.amostra = [&app]() -> std::optional<json::Json> {
            auto st = app.try_state<AppState>();
            if (!st || !st->monitor) return std::nullopt;
            auto s = live::monitor_sample_wait(*st->monitor, 2, 0);
            if (!s) return std::nullopt;
            return live::live_sample_json(*s);
        };
    }
    if (!amb_.em_frente) {
        amb_.em_frente = [] {
            auto r = window::program_in_front(kProductName);
            // A failed lookup counts as not in front, which holds back the prompt in tentar.
            return r && *r;
        };
    }
    if (!amb_.iniciar_direto) {
        amb_.iniciar_direto = [](const std::string& programa, const std::vector<std::string>& args,
                                 const std::string& saida) {
            shell::SpawnOptions o;
            // The direct measurer writes its rows to standard output; appended to this file, they
            // are what ler reads.
            o.stdout_append = saida;
            return shell::spawn(programa, args, o);
        };
    }
    if (!amb_.medidor_elevado) {
        amb_.medidor_elevado = [](std::span<const std::string> args) { return proof::medidor_elevado(args, false); };
    }
}

// Recognised games in the process table come first; only when there is none is a sample asked for,
// and the busiest plausible graphics user taken. Processes in excluidos_ are skipped in both
// passes. Nothing is returned when the scan or the sample fails.
std::optional<FpsLoop::Jogo> FpsLoop::escolher() {
    if (!processes::proc_scan(scanner_)) return std::nullopt;
    const std::vector<std::string> conhecidos = jogos_conhecidos();
    const std::vector<std::string> padroes = live::watch_only_load();
    std::optional<Jogo> melhor;
    bool melhor_gta = false;
    for (const auto& [pid, rec] : scanner_.table()) {
        if (ha_de(excluidos_, pid)) continue;
        const std::string& nome = rec.image();
        if (!proof::jogo_reconhecido(nome, conhecidos, padroes)) continue;
        const bool gta = proof::contem_gtaprocess(nome);
        if (!gta && guards::is_anticheat_image(nome)) continue;
        // A "gtaprocess" image is replaced only by another one; otherwise the last match in the
        // table wins. Games A and B give B, but A, a gtaprocess and B give the gtaprocess.
        if (melhor_gta && !gta) continue;
        melhor = Jogo{pid, nome};
        melhor_gta = gta;
    }
    if (melhor) return melhor;
    auto amostra = amb_.amostra();
    if (!amostra) return std::nullopt;
    float maior = 0;
    for (const auto& l : linhas_amostra(*amostra)) {
        // Written as a negated >= so that NaN, for which the comparison is false, is skipped too.
        // The bar is 25 %, higher than the 5 % of the candidate list, since here one process is
        // picked without asking.
        if (!(l.gpu_pct >= 25.0f) || ha_de(excluidos_, l.pid) || !proof::processo_plausivel(l.name)) continue;
        // On a tie the later row wins: 30, 55, 55 gives the third.
        if (!melhor || l.gpu_pct >= maior) {
            melhor = Jogo{l.pid, l.name};
            maior = l.gpu_pct;
        }
    }
    return melhor;
}

// Fills codigo and elevado only when a measurer is in the slot and has stopped. With an empty slot
// or a running measurer they keep the caller's values, so the caller must initialise them.
bool FpsLoop::medidor_rodando(std::optional<uint32_t>& codigo, bool& elevado) {
    std::lock_guard l(f_.medidor_m);
    if (!f_.medidor) return false;
    if (f_.medidor->rodando()) return true;
    elevado = !f_.medidor->direto;
    codigo = f_.medidor->codigo_saida();
    // From an elevated measurer 259 is not taken as an exit code: it is emptied, and tick logs
    // "desconhecido".
    if (codigo && !f_.medidor->direto && *codigo == 259) codigo.reset();
    return false;
}

// Ends the measurer and forgets the capture, with the closing wait once the program is ending.
// Without a capture it still empties the slot, so tick can call it on every pass that measures
// nothing. A file whose measurer did not end in time is left to limpar_capturas.
void FpsLoop::parar_captura() {
    const auto espera = parar_.requested() ? kEsperaMedidorFim : kEsperaMedidor;
    if (captura_) {
        (void)medidor_parar(f_, captura_->caminho, espera);
        captura_.reset();
    } else {
        (void)medidor_parar(f_, std::nullopt, espera);
    }
}

void FpsLoop::publicar(const FpsStatus& s) {
    {
        std::lock_guard l(f_.status_m);
        if (f_.status == s) return;
        f_.status = s;
    }
    // Sent after status_m is released, so a receiver that asks for the status does not deadlock.
    fps_aovivo_emitir(app_, s);
}

// One attempt to start a measurer; returns the state to show, "esperando" once a capture is
// running. Three flags carry the outcome between ticks: permitir_pendente_ waits for the user's
// attention, desistiu_ stops further attempts, and ja_tentou_ keeps a second prompt from opening.
// tick clears them when the switch is turned on or after more than 10 s without a game.
std::string FpsLoop::tentar(const Jogo& jogo, const std::string& exibido, bool mudou) {
    // The user is looking at the program: the switch was just turned on, or its window is in
    // front. Only then may a prompt open.
    const bool atencao = mudou || amb_.em_frente();
    // A missing measurer is said as such on every tick: no permission, prompt or new attempt helps
    // until the frame-capture program is put in the program's folder.
    const auto programa = amb_.presentmon_caminho();
    if (!programa) {
        log_fps(fmt::format("{}: falta o PresentMon.exe, o programa que mede os quadros, na pasta do Zantor ({})",
                            jogo.nome, pasta_do_programa(proc::current_exe_path())));
        return "sem-medidor";
    }
    if (desistiu_) return "recusado";
    if (permitir_pendente_ && !atencao) return "permitir";
    const bool elevar = atencao && !ja_tentou_;
    // Sent now because the steps below can hold this thread on the prompt, and tick publishes only
    // after they return.
    if (elevar) publicar(FpsStatus{true, "pedindo", exibido, std::nullopt, std::nullopt, ""});
    // Turns a failure into a state. Say the game starts with the program in the background and the
    // account lacks permission: no attention and no earlier try, so "permitir" is shown. When the
    // window comes to the front, the next tick opens the prompt; declined, it ends in desistiu_
    // and "recusado" stays.
    auto falhar = [&](std::string s) -> std::string {
        if (ja_tentou_ || atencao) {
            desistiu_ = true;
            ja_tentou_ = true;
            return s;
        }
        permitir_pendente_ = true;
        desistiu_ = false;
        ja_tentou_ = false;
        return "permitir";
    };
    const std::string nominal = data_subdir("aovivo");
    // An earlier run's captures go; a stop marker stays while a copy may still take it.
    limpar_capturas(nominal, [](std::string_view) { return true; });
    if (!fs::create_dirs(nominal)) return falhar("erro");
    // An elevated measurer refuses links on the capture's path: it is handed where the folder is.
    const std::string pasta = pasta_real_para_copia(nominal).value_or(nominal);
    // The stop marker is named from this path, so a fresh name keeps a marker left for an earlier
    // attempt from stopping this one.
    const std::string caminho =
        winpath::join(pasta, fmt::format("{}-{}.csv", std::max<int64_t>(0, clk::unix_seconds()), gerar_codigo()));
    const std::vector<std::string> args = proof::argumentos_aovivo(jogo.pid, caminho);

    std::optional<proof::Medidor> medidor;
    // The elevated way: returns the state tentar must leave with, or nothing once medidor is
    // filled.
    auto elevado = [&]() -> std::optional<std::string> {
        if (parar_.requested()) return std::string("desligado");  // no prompt while the program closes
        {
            // While the prompt is open the program may end: it then leaves the stop marker for
            // this capture, and a copy the user allows later captures nothing.
            std::lock_guard l(f_.medidor_m);
            f_.lancando = caminho;
        }
        const PedindoPermissao pedido(PedidoAlheio::FpsAoVivo);
        auto m = amb_.medidor_elevado(args);
        {
            std::lock_guard l(f_.medidor_m);
            f_.lancando.reset();
        }
        if (!m) {
            log_fps(fmt::format("{}: o aviso do Windows não abriu ou foi negado ({})", jogo.nome, m.error()));
            return falhar("recusado");
        }
        log_fps(fmt::format("{}: medidor aberto com permissão de administrador", jogo.nome));
        medidor = std::move(m).value();
        return std::nullopt;
    };
    if (amb_.conta_pode_medir()) {
        // The direct measurer gets no output path of its own: its standard output goes to caminho,
        // so ler reads the same file either way.
        const auto trocada = proof::trocar_saida_por_stdout(args);
        // As administrator the program would get this process's rights: the elevated copy's checks
        // come first, and the file stays held until it has started.
        auto retido = proof::reter_se_administrador(*programa);
        if (!retido) {
            log_fps(fmt::format("{}: {}", jogo.nome, retido.error()));
            return falhar("erro");
        }
        const auto iniciado = clk::mono();
        auto child = amb_.iniciar_direto(*programa, trocada.argumentos, caminho);
        if (*retido) (*retido)->close();
        if (!child) return falhar("erro");
        proof::Medidor direto{std::move(child).value(), true, iniciado};
        // Starting is not yet success: a measurer that Windows does not let capture closes soon
        // after, so it must still be running after 2.5 s. The wait is cut short when the program
        // closes.
        if (!parar_.sleep_for(std::chrono::milliseconds(2500))) {
            // The program is closing: the measurer just started goes, and its capture with it.
            if (direto.rodando()) direto.encerrar(1);
            (void)fs::remove_file(caminho);
            return "desligado";
        }
        if (direto.rodando()) {
            log_fps(fmt::format("{}: medindo (a conta já tem permissão)", jogo.nome));
            medidor = std::move(direto);
        } else {
            const auto codigo = direto.codigo_saida();
            log_fps(fmt::format("{}: o medidor fechou na hora (código {})", jogo.nome,
                                codigo ? std::to_string(*codigo) : std::string("desconhecido")));
            // The direct start failed although the account seemed allowed; the prompt is the
            // second way, under the same condition as below.
            if (!elevar) return falhar("recusado");
            if (auto f = elevado()) return *f;
        }
    } else {
        log_fps(fmt::format("{}: a conta ainda não tem permissão de medição; precisa do Sim do Windows", jogo.nome));
        if (!elevar) return falhar("recusado");
        if (auto f = elevado()) return *f;
    }

    // The capture starts.
    const bool elevado_ok = !medidor->direto;
    {
        // Measurer and path go in under one lock: medidor_parar takes them as a pair, and needs
        // the path to place the stop marker.
        std::lock_guard l(f_.medidor_m);
        f_.medidor = std::move(*medidor);  // one left in the slot is let go, not ended
        f_.medidor_captura = caminho;
    }
    // Only an elevated start uses up the prompt. If that measurer later stops by itself, the next
    // attempt may still try the direct way but opens no second prompt; after a direct start, a
    // prompt remains possible.
    if (elevado_ok) ja_tentou_ = true;
    permitir_pendente_ = false;
    desistiu_ = false;
    const auto agora = clk::mono();
    // Both clocks start now, so the silence limits in ler count from the start of the capture, not
    // from zero.
    captura_.emplace(Captura{proof::LeitorAoVivo::novo(jogo.nome), caminho, agora, agora, 0, jogo.pid, {}});
    return "esperando";
}

// Reads at most kLeituraMax new bytes per tick, so a backlog is worked off over several ticks,
// then sets the state and figures from the reader. It may end the capture, so captura_ can be
// empty on return.
void FpsLoop::ler(const Jogo& jogo, std::string& estado, std::optional<double>& fps, std::optional<double>& lat) {
    Captura& c = *captura_;
    if (auto bytes = fs::read_at(c.caminho, c.offset, kLeituraMax); bytes && !bytes->empty()) {
        // Counts raw bytes, including those of a cut character kept in utf8_pendente: they are not
        // read a second time.
        c.offset += bytes->size();
        c.ultimo_dado = clk::mono();
        c.leitor.alimentar(texto_lido(c.utf8_pendente, *bytes));
    }
    const auto agora = clk::mono();
    // The reader may still hold a figure after the rows stop coming; after 2 s without new bytes
    // it is no longer shown.
    const bool parado = agora - c.ultimo_dado > std::chrono::seconds(2);
    const auto v = c.leitor.fps_recente();
    if (!v || parado) {
        estado = "esperando";
    } else {
        estado = "medindo";
        fps = uma_casa(*v);
        if (auto l = c.leitor.latencia_recente()) lat = uma_casa(*l);
    }
    // An offset of zero means not one byte has arrived, not even a header. The process is then
    // excluded and the next tick chooses another.
    if (c.offset == 0 && agora - c.inicio > std::chrono::seconds(20)) {
        log_fps(fmt::format("{}: 20 s sem nenhum quadro; tentando outro processo", jogo.nome));
        // Must come before parar_captura, which resets captura_ and leaves c dangling.
        excluidos_.push_back(c.pid);
        parar_captura();
    } else if (c.offset > kCapturaAoVivoMax) {
        parar_captura();
        // Without this the next tick would start a new capture at once; no attempt follows until
        // tick clears the flag.
        desistiu_ = true;
    }
}

// One pass: take the switch, choose the game, note a measurer that stopped, then stop, start or
// read, and publish the result.
void FpsLoop::tick() {
    const bool ligado = f_.ligado.load();
    // Read and cleared in one step, so a switch-on that arrives during this tick is kept for the
    // next.
    const bool mudou = f_.mudou.exchange(false);
    if (mudou) {
        excluidos_.clear();
        permitir_pendente_ = desistiu_ = ja_tentou_ = false;
    }
    std::optional<Jogo> jogo;
    if (ligado) {
        jogo = escolher();
        if (!jogo) {
            const auto agora = clk::mono();
            if (!sem_jogo_desde_) {
                sem_jogo_desde_ = agora;
            } else if (agora - *sem_jogo_desde_ > std::chrono::seconds(10)) {
                excluidos_.clear();
                permitir_pendente_ = desistiu_ = ja_tentou_ = false;
            }
        } else {
            sem_jogo_desde_.reset();
        }
    } else {
        sem_jogo_desde_.reset();
    }
    const std::string exibido = jogo ? proof::nome_do_jogo(jogo->nome) : std::string();

    std::optional<uint32_t> codigo;
    bool elevado = false;
    const bool roda = medidor_rodando(codigo, elevado);
    // The loop's own stops reset captura_, so a capture without a running measurer was not ended
    // by the loop.
    if (captura_ && !roda) {
        const bool sem_saida = elevado && codigo == static_cast<uint32_t>(proof::kMedidorSemSaida);
        log_fps(fmt::format("o medidor parou sozinho (código {}){}", codigo ? std::to_string(*codigo) : "desconhecido",
                            sem_saida ? ": " + std::string(proof::kFraseSemSaida) : std::string()));
    }

    std::string estado;
    std::optional<double> fps, lat;
    if (!ligado) {
        estado = "desligado";
        parar_captura();
    } else if (!jogo) {
        estado = "sem-jogo";
        parar_captura();
    } else if (prova_restauro().filled()) {
        // The live measurer gives way while prova_restauro is filled; the first tick that finds it
        // empty tries to start again.
        estado = "prova";
        parar_captura();
    } else {
        // The capture goes on only for the same process and with its measurer alive; a changed
        // game or a stopped measurer means a new attempt.
        if (!(captura_ && captura_->pid == jogo->pid && roda)) {
            if (captura_) parar_captura();
            estado = tentar(*jogo, exibido, mudou);
        }
        // Also runs right after a successful tentar, and then replaces its state. Nothing below
        // may rely on captura_, which ler can reset.
        if (captura_) ler(*jogo, estado, fps, lat);
    }
    if (parar_.requested()) return;  // the program ends: nothing more to show
    publicar(FpsStatus{ligado, estado, exibido, fps, lat, ultima_mensagem_fps()});
}

void fps_aovivo_thread(host::App& app, const StopSignal& stop, FpsAmbiente amb) {
    auto f = app.try_state<FpsAoVivo>();
    if (!f) return;
    // The loop keeps a reference to *f, so f must outlive it.
    FpsLoop loop(app, *f, std::move(amb), stop);
    while (stop.pause_for(std::chrono::seconds(1))) loop.tick();
    loop.encerrar();
}

// The ending that also asks the optimizer engine to shut down; fps_aovivo_encerrar alone does not.
void fps_aovivo_parar(host::App& app) {
    if (auto st = app.try_state<AppState>(); st && st->engine)
        (void)opt::optimizer_request(*st->engine, opt::EngineCommand::shutdown());
    fps_aovivo_encerrar(app);
}

void fps_aovivo_encerrar(host::App& app) {
    if (auto st = app.try_state<AppState>(); st && st->obs) {
        // Set before the wake: woken first, the observer could find the flag still false and go
        // back to waiting.
        st->obs->stop = true;
        obs::obs_wake(*st->obs);
    }
    bool encerrado = true;
    if (auto f = app.try_state<FpsAoVivo>()) {
        // No path is given, so the capture file is not removed here; the marker uses the path
        // stored in the slot, and limpar_aovivo takes the file afterwards.
        encerrado = medidor_parar(*f, std::nullopt, kEsperaMedidorFim);
        std::optional<std::string> lancando;
        {
            std::lock_guard l(f->medidor_m);
            // Copied under the lock so that the marker is written without holding it.
            lancando = f->lancando;
        }
        // A copy still waiting on its prompt: allowed later, it finds the marker and captures nothing.
        if (lancando) (void)fs::write_file(proof::marca_parar_medidor(*lancando), "");
    }
    // A copy that did not end on its marker may still write its capture: both stay for the next
    // clean-up.
    if (encerrado) limpar_aovivo();
}

void limpar_aovivo() {
    const std::string pasta = data_subdir("aovivo");
    // The captures go; a stop marker stays while its copy may still start (this run's, or one an
    // earlier run left on a prompt still open), so that a late "Sim" captures nothing.
    limpar_capturas(pasta, [](std::string_view) { return true; });
    // Takes what is not a plain file: folders and links. A stop marker still needed is a plain
    // file and is not touched.
    if (auto entradas = fs::list_dir(pasta)) {
        for (const auto& e : *entradas)
            if (e.is_dir || e.is_reparse_point) (void)fs::remove_tree(winpath::join(pasta, e.name));
    }
    (void)fs::remove_dir(pasta);  // only once nothing is left in it
}

}  // namespace zt::app
