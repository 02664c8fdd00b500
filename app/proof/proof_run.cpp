#include "app/proof/proof_run.h"

#include <fmt/format.h>
#include <system_error>
#include <thread>

#include "agent/base/elevated_launch.h"
#include "agent/processes/scanner.h"
#include "agent/proof/capture_program.h"
#include "agent/proof/capture_reader.h"
#include "agent/proof/measurer_mode.h"
#include "app/session/tray.h"
#include "common/identity.h"
#include "app/session/end_words.h"
#include "app/proof/analysis.h"
#include "app/proof/state.h"
#include "app/session/proof_state.h"
#include "app/states.h"
#include "common/text.h"
#include "common/winpath.h"
#include "host/app.h"
#include "platform/fs.h"
#include "platform/thread.h"
#include "platform/window.h"

namespace zt::app {

namespace {

using opt::EngineCommand;

bool e_turbo(std::string_view id) { return id == "competitivo" || id == "jogo-live" || id == "dia-a-dia"; }

double segundos_desde(clk::MonoTime inicio) {
    const auto agora = clk::mono();
    return agora > inicio ? std::chrono::duration<double>(agora - inicio).count() : 0.0;
}

EngineRequest pedido_motor(opt::EngineSender sender) {
    return [s = std::move(sender)](EngineCommand c) { return opt::optimizer_request(s, std::move(c)); };
}

ProvaAmbiente ambiente(host::App& app) {
    ProvaAmbiente a;
    if (auto dado = app.try_state<ProvaAmbiente>()) a = *dado;
    if (!a.notificar) {
        a.notificar = [&app](std::string_view titulo, std::string_view texto) {
            if (auto b = app.try_state<TrayState>()) (void)b->notify(titulo, texto);
        };
    }
    if (!a.pedir_atencao) {
        a.pedir_atencao = [] {
            auto r = window::request_attention(kProductName);
            return r && *r;
        };
    }
    return a;
}

// Whether the run's elevated copy has ended because it could not create the capture (it then
// starts nothing, so no frame will come).
bool copia_sem_saida(uint64_t id) {
    bool sem_saida = false;
    (void)prova_restauro().with(id, [&](ProvaRestauro& r) {
        if (!r.measurer || r.measurer_direct) return;
        auto fim = r.measurer->wait(std::chrono::milliseconds(0));
        sem_saida = fim && fim->has_value() && **fim == static_cast<uint32_t>(proof::kMedidorSemSaida);
    });
    return sem_saida;
}

// How long an elevated copy is given to end its capture when a run stops (it looks for the stop
// marker every 100 ms), and again after it was terminated; at the program's end, less.
constexpr auto kEsperaParada = std::chrono::milliseconds(5000);
constexpr auto kEsperaParadaAoSair = std::chrono::milliseconds(200);

// Ends a run that failed or was cancelled: its measurer, direct or elevated (the copy's job ends
// the capture program with it), and its capture once nothing writes it any more; a copy that may
// still run leaves its capture to the next start's clean-up of the exchange folder.
void soltar_registro(std::chrono::milliseconds espera = kEsperaParada) {
    auto rec = prova_restauro().take();
    if (!rec) return;
    const bool parou =
        !rec->measurer || proof::encerrar_medidor(*rec->measurer, rec->measurer_direct, rec->capture_path, espera);
    if (parou && !rec->capture_path.empty()) {
        (void)fs::remove_file(rec->capture_path);
        (void)fs::remove_file(proof::marca_parar_medidor(rec->capture_path));  // one the program's end left
    }
}

// Removes the captures left by earlier runs in the exchange folder (a stop marker once its capture
// has ended).
void limpar_capturas_antigas() {
    limpar_capturas(pasta_elev(), [](std::string_view nome) { return nome.starts_with("Zantor-prova-"); });
}

// The game's process through the run: gone once a scan no longer shows that process id with the
// game's image (and, when the first scan saw it, the same start time), so a process id the system
// gave to another program after the game closed is no game. A scan that fails tells nothing; scans
// are at most kIntervaloVigia apart.
class VigiaJogo {
public:
    VigiaJogo(uint32_t pid, std::string jogo) : pid_(pid), jogo_(std::move(jogo)), scanner_(processes::proc_scanner_new()) {
        if (const auto* rec = ver()) criado_ = rec->create_time;
        proxima_ = clk::mono() + kIntervaloVigia;
    }

    bool fechou() {
        const auto agora = clk::mono();
        if (agora < proxima_) return false;
        proxima_ = agora + kIntervaloVigia;
        if (!processes::proc_scan(scanner_)) return false;
        const auto* rec = ver();
        return !rec || (criado_ && rec->create_time != *criado_);
    }

private:
    // The game's record in the last scan, scanning first when none was made.
    const processes::ProcessRecord* ver() {
        if (!scanner_.last_scan_time() && !processes::proc_scan(scanner_)) return nullptr;
        const auto* rec = scanner_.find(pid_);
        if (!rec || rec->image().size() != jogo_.size() || !text::iequals_ascii(rec->image(), jogo_)) return nullptr;
        return rec;
    }

    uint32_t pid_;
    std::string jogo_;
    processes::ProcessScanner scanner_;
    std::optional<int64_t> criado_;
    clk::MonoTime proxima_{};
};

std::optional<std::string> checar_pedido(const PedidoProva& p) {
    if (!nome_processo_valido(p.jogo) || p.jogo.size() < 4 || !text::iends_with_ascii(p.jogo, ".exe") ||
        p.pid < kMenorPid)
        return std::string(kJogoInvalido);
    if (p.anterior && !e_turbo(*p.anterior)) return std::string(kModoInvalido);
    processes::ProcessScanner scanner = processes::proc_scanner_new();
    if (processes::proc_scan(scanner)) {
        const auto* rec = scanner.find(p.pid);
        if (!rec || rec->image().size() != p.jogo.size() || !text::iequals_ascii(rec->image(), p.jogo))
            return std::string(kJogoFechado);
    }
    return std::nullopt;
}

}  // namespace

std::string_view titulo_veredito(proof::Veredito v) {
    switch (v) {
        case proof::Veredito::Comprovado: return "Ganho comprovado";
        case proof::Veredito::Piora: return "Piorou neste jogo";
        case proof::Veredito::Inconclusivo: return "Sem diferença real";
        case proof::Veredito::Indicativo: return "Ainda não comprovado";
    }
    return "";
}

bool nome_processo_valido(std::string_view nome) {
    if (nome.empty() || nome.size() > 128) return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (!alnum(nome[0])) return false;
    for (char c : nome)
        if (!alnum(c) && c != ' ' && c != '-' && c != '.' && c != '_') return false;
    return true;
}

void auto_pausar(host::App& app, bool pausar) {
    auto a = app.try_state<Auto>();
    if (!a) return;
    {
        std::lock_guard l(a->pause_m);
        if (pausar) a->pause_until = clk::mono() + kPausaAutomatico;
        else a->pause_until.reset();
    }
    if (!pausar) a->changed = true;
}

Status aplicar_base(const EngineRequest& engine, bool base_padrao) {
    if (base_padrao) return ativar_perfil(engine, kBase);
    auto v = desligar_perfil(engine);
    if (!v) return err(std::move(v).error());
    return {};
}

std::string frase_de_erro(std::string_view erro) {
    std::string f(erro);
    while (!f.empty() && f.back() == ' ') f.pop_back();
    if (f.empty()) return f;
    if (f[0] >= 'a' && f[0] <= 'z') f[0] = static_cast<char>(f[0] - 'a' + 'A');
    // Texts that other messages are built of end without a full stop ("permissão negada no aviso do Windows").
    const char fim = f.back();
    if (fim != '.' && fim != '!' && fim != '?' && !f.ends_with("…")) f += '.';
    return f;
}

std::string jogo_fechou_na_rodada(uint32_t rodada) {
    return fmt::format("O jogo fechou durante a rodada {}: a Prova parou. Abra o jogo e comece de novo.", rodada);
}

std::string medidor_terminou(uint32_t codigo) {
    // Small codes as numbers, Windows' status codes (0xC0000005…) as they are written.
    const std::string texto = codigo < 0x10000 ? std::to_string(codigo) : fmt::format("0x{:08X}", codigo);
    return fmt::format("O programa que mede os quadros terminou antes do primeiro quadro, com o código {}. Tente de "
                       "novo; se acontecer outra vez, reinstale o Zantor.",
                       texto);
}

std::optional<double> captura_primeiro_quadro(std::string_view caminho, std::string_view jogo) {
    auto bytes = fs::read_at(caminho, 0, 64 * 1024);
    if (!bytes) return std::nullopt;
    return proof::primeiro_quadro_s(*bytes, jogo);
}

std::optional<double> captura_quadro_mais_novo(std::string_view caminho, std::string_view jogo) {
    const auto meta = fs::metadata(caminho);
    if (!meta || meta->is_dir) return std::nullopt;
    auto inicio = fs::read_at(caminho, 0, proof::kJanelaFimCaptura);
    if (!inicio) return std::nullopt;
    // From one byte before the window: a line feed there makes the window's first row whole.
    const uint64_t janela = proof::kJanelaFimCaptura;
    const uint64_t de = meta->size > janela ? meta->size - janela - 1 : 0;
    auto fim = fs::read_at(caminho, de, meta->size - de);
    if (!fim) return std::nullopt;
    return proof::quadro_mais_novo_s(*inicio, *fim, de == 0, jogo);
}

SaidaRodadas prova_rodadas(host::App& app, const EngineRequest& engine, const PedidoProva& p) {
    const ProvaAmbiente amb = ambiente(app);
    // The baseline: "pc-padrao", else no profile at all.
    bool base_padrao = true;
    if (!ativar_perfil(engine, kBase)) {
        base_padrao = false;
        auto off = desligar_perfil(engine);
        if (!off) return std::move(off).error();
    }
    prova_estado_publicar(app, [&](ProvaEstado& e) { e.base_padrao = base_padrao; });
    if (auto recusa = checar_pedido(p)) return *recusa;

    soltar_registro();  // a record an earlier run left behind
    limpar_capturas_antigas();
    VigiaJogo vigia(p.pid, p.jogo);
    const auto programa = amb.presentmon_caminho();
    if (!programa) return std::string(kSemMedidor);
    const std::string captura = caminho_elev_unico("prova", "csv");
    proof::PedidoMedidor pedido;
    pedido.argumentos = proof::argumentos_prova(p.pid, captura);
    pedido.programa = *programa;
    pedido.direto = amb.conta_pode_medir();
    pedido.incluir_no_grupo = p.incluir_no_grupo;
    pedido.parar = &app.shutdown_token();
    // While Windows asks for the permission, the screen says so (not that the measurer is starting).
    pedido.aviso = [&app](bool aberto) { prova_estado_publicar(app, [&](ProvaEstado& e) { e.pedindo_permissao = aberto; }); };
    // Named first, so that a cancel from now on leaves the stop marker for it.
    prova_lancando().definir(captura);
    // Cancelled while the baseline was being switched on: no prompt is opened for it.
    if (prova_cancelada() || app.shutdown_token().requested()) {
        prova_lancando().definir(std::nullopt);
        (void)fs::remove_file(proof::marca_parar_medidor(captura));
        return Cancelada{};
    }
    std::optional<PedindoPermissao> aviso;
    if (!pedido.direto) aviso.emplace(PedidoAlheio::Prova);
    auto medidor = amb.iniciar_medidor(pedido);
    aviso.reset();
    prova_lancando().definir(std::nullopt);
    if (!medidor) {
        // No copy runs: a stop marker the program's end left for it has nothing to stop. Cancelled
        // while the prompt was open, then declined: cancelled all the same.
        (void)fs::remove_file(proof::marca_parar_medidor(captura));
        if (app.shutdown_token().requested() || prova_cancelada()) return Cancelada{};
        return std::move(medidor).error();
    }

    ProvaRestauro rec;
    rec.inicio = medidor->iniciado;
    rec.measurer_direct = medidor->direto;
    rec.measurer = std::move(medidor->processo);
    rec.capture_path = captura;
    rec.prev_profile = p.anterior;
    rec.jogo = p.jogo;
    rec.marcas = {0.0};
    rec.duracao = std::chrono::seconds(proof::kSegundosCapturaProva);
    rec.rodadas_turbo = kRodadasTurbo;
    const clk::MonoTime inicio = rec.inicio;
    const uint64_t id = prova_restauro().fill(std::move(rec));
    auto presente = [id] { return prova_restauro().with(id, [](ProvaRestauro&) {}); };
    if (!presente()) return std::string(kInterrompida);

    // The first frame, a whole row of the game (the file alone may exist before any frame), tells
    // that the capture runs; the marks then count on the capture's own clock, which read at least
    // the time of the newest whole row of the game when the run looked (the first frame's own
    // time when no later row can be read). The program starts that clock a while after it was
    // started (its process, its trace session; the elevated copy's own start first), so counting
    // from the start would put every mark late and end every round with frames of the next one;
    // a mark a little early only moves into the 5 s each round skips. The first frame alone would
    // put the marks early by all the time the run took to look (a direct start is checked for
    // 2.5 s first), and a slow switch would then reach past those 5 s.
    const auto limite = clk::mono() + kEsperaPrimeiroQuadro;
    const cancel::Token& encerrando = app.shutdown_token();
    auto cancelada = [&] { return prova_cancelada() || encerrando.requested(); };
    std::optional<double> primeiro;
    // The capture program's exit code once it has ended (it writes no frame after that).
    auto terminou = [id] {
        std::optional<uint32_t> codigo;
        (void)prova_restauro().with(id, [&](ProvaRestauro& r) {
            if (!r.measurer) return;
            if (auto w = r.measurer->wait(std::chrono::milliseconds(0)); w && w->has_value()) codigo = **w;
        });
        return codigo;
    };
    while (!(primeiro = captura_primeiro_quadro(captura, p.jogo))) {
        if (cancelada()) return Cancelada{};
        if (!presente()) return std::string(kInterrompida);
        if (copia_sem_saida(id)) return std::string(proof::kFraseSemSaida);
        if (const auto codigo = terminou()) {
            // Its last rows may have come just before it ended.
            if ((primeiro = captura_primeiro_quadro(captura, p.jogo))) break;
            return medidor_terminou(*codigo);
        }
        if (vigia.fechou()) return std::string(kJogoFechouAntes);
        if (clk::mono() > limite) return std::string(kSemQuadros);
        (void)encerrando.sleep_for(kPassoEspera);
    }
    // No row can be later than the first frame by more than the time since the program was
    // started: a newer one is no reading of this capture's clock.
    const std::optional<double> mais_novo = captura_quadro_mais_novo(captura, p.jogo);
    const double visto = segundos_desde(inicio);
    const bool plausivel = mais_novo && *mais_novo >= *primeiro && *mais_novo <= *primeiro + visto;
    const double ajuste = (plausivel ? *mais_novo : *primeiro) - visto;
    auto relogio = [&] { return segundos_desde(inicio) + ajuste; };
    if (!prova_restauro().with(id, [&](ProvaRestauro& r) {
            r.ajuste_s = ajuste;
            r.marcas = {relogio()};
        }))
        return std::string(kInterrompida);
    const auto t0 = clk::mono();
    const auto fim_total = t0 + kRodadaDuracao * kRodadas;

    for (uint32_t k = 1; k <= kRodadas; ++k) {
        if (k >= 2) {
            // The round's mark is the moment its switch begins: the previous round then holds no
            // frame of the switch, which falls in the new round's skipped first seconds.
            const double t = relogio();
            const Status troca = k % 2 == 0 ? ativar_perfil(engine, p.modo) : aplicar_base(engine, base_padrao);
            if (!troca) return troca.error();
            const bool ok = prova_restauro().with(id, [&](ProvaRestauro& r) {
                if (r.marcas.empty() || t > r.marcas.back()) r.marcas.push_back(t);
            });
            if (!ok) return std::string(kInterrompida);
        }
        const auto fim_rodada = t0 + kRodadaDuracao * k;
        while (true) {
            if (cancelada()) return Cancelada{};
            if (!presente()) return std::string(kInterrompida);
            if (vigia.fechou()) return jogo_fechou_na_rodada(k);
            const auto agora = clk::mono();
            const uint32_t restante =
                agora < fim_total
                    ? static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(fim_total - agora).count())
                    : 0;
            prova_estado_publicar(app, [&](ProvaEstado& e) {
                e.fase = "medindo";
                e.rodada = k;
                e.turbo = k % 2 == 0;
                e.restante_s = restante;
            });
            if (agora >= fim_rodada) break;
            (void)encerrando.sleep_for(std::min<clk::MonoTime::duration>(kPassoEspera, fim_rodada - agora));
        }
    }
    prova_estado_publicar(app, [](ProvaEstado& e) { e.fase = "calculando"; });
    auto r = prova_analisar();
    if (!r) return std::move(r).error();
    return std::move(r).value();
}

void prova_thread(host::App& app, const EngineRequest& engine, const PedidoProva& p) {
    const ProvaAmbiente amb = ambiente(app);
    auto_pausar(app, true);
    SaidaRodadas saida = prova_rodadas(app, engine, p);
    const bool encerrando = app.shutdown_token().requested();
    if (!std::holds_alternative<proof::ResultadoProva>(saida))
        soltar_registro(encerrando ? kEsperaParadaAoSair : kEsperaParada);
    // At the program's end the engine closes whatever profile is active; nothing is put back.
    if (!encerrando) {
        if (p.anterior) (void)ativar_perfil(engine, *p.anterior);
        else (void)desligar_perfil(engine);
    }
    auto_pausar(app, false);

    bool notificou = false;
    if (std::holds_alternative<Cancelada>(saida)) {
        prova_estado_publicar(app, [](ProvaEstado& e) { e = ProvaEstado{}; });
    } else if (auto* erro = std::get_if<std::string>(&saida)) {
        // No round was measured (the round is 0 until the first begins): it never started.
        bool comecou = false;
        prova_estado_publicar(app, [&](ProvaEstado& e) {
            comecou = e.rodada > 0;
            e.fase = "erro";
            e.erro = *erro;
        });
        amb.notificar(comecou ? "A Prova não terminou" : "A Prova não começou", frase_de_erro(*erro));
        notificou = true;
    } else {
        auto& r = std::get<proof::ResultadoProva>(saida);
        const std::string titulo = "Prova pronta: " + std::string(titulo_veredito(r.comparacao.veredito));
        const std::string frase = r.comparacao.frase;
        prova_estado_publicar(app, [&](ProvaEstado& e) {
            e.fase = "pronto";
            e.restante_s = 0;
            e.resultado = std::move(r);
        });
        amb.notificar(titulo, frase);
        notificou = true;
    }
    if (notificou) (void)amb.pedir_atencao();
    prova_em_andamento() = false;
}

Result<std::string, std::string> prova_iniciar(host::App& app, uint32_t pid, std::string nome, bool incluir_no_grupo) {
    auto st = app.try_state<AppState>();
    if (!st || !st->engine) return err(std::string(kSemMotor));
    EngineRequest engine = pedido_motor(*st->engine);
    auto view = engine(EngineCommand::state());
    if (!view) return err(std::move(view).error());

    PedidoProva p;
    p.pid = pid;
    p.jogo = std::move(nome);
    p.incluir_no_grupo = incluir_no_grupo;
    p.modo = "competitivo";
    const std::optional<std::string> ativo = view->active_profile;
    const bool base_ativa = ativo && *ativo == kBase;
    if (ativo && !base_ativa) {
        if (!e_turbo(*ativo)) return err(std::string(kPerfilTecnico));
        p.modo = *ativo;
        p.anterior = *ativo;
    }
    // Refusals come before any change: a refused run leaves every profile as it was.
    if (prova_em_andamento().exchange(true)) return err(std::string(kProvaEmAndamento));
    if (base_ativa) {
        auto off = desligar_perfil(engine);
        if (!off) {
            prova_em_andamento() = false;
            return err(std::move(off).error());
        }
    }
    prova_cancelada() = false;
    prova_estado_publicar(app, [&](ProvaEstado& e) {
        e = ProvaEstado{};
        e.fase = "preparando";
        e.jogo = p.jogo;
    });
    try {
        std::thread([&app, engine, p] {
            thread::set_current_name(kProvaThreadName);
            prova_linha() = std::this_thread::get_id();
            prova_thread(app, engine, p);
        }).detach();
    } catch (const std::system_error& e) {
        prova_em_andamento() = false;
        return err("não iniciou a Prova: " + e.code().message());
    }
    return prova_estado_json(prova_estado_ler());
}

bool prova_encerrar_ao_sair(host::App& /*app*/, std::chrono::steady_clock::time_point prazo,
                            const std::function<bool(std::thread::id)>& retida) {
    const bool rodando = prova_em_andamento();
    if (rodando) prova_cancelada() = true;
    // A measurer still being started (its elevation prompt may be open, and the user may allow it
    // after the program has gone) finds its stop marker and captures nothing.
    if (auto captura = prova_lancando().atual()) (void)fs::write_file(proof::marca_parar_medidor(*captura), "");
    // No measurer outlives the program, elevated or not, even one a finished run left.
    soltar_registro(kEsperaParadaAoSair);
    if (!rodando) return true;
    while (prova_em_andamento() && std::chrono::steady_clock::now() < prazo &&
           !(retida && retida(prova_linha().load())))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !prova_em_andamento();
}

}  // namespace zt::app
