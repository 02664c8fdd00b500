// The live frame rate: while the user plays, the thread "zantor-fps" finds the game once a second,
// keeps one frame measurer running on it that writes a capture in the data folder's "aovivo",
// reads what the capture gained since the last second, and publishes the frame rate and input
// latency in FpsAoVivo and, when anything changed, as "zantor:fps". It never shows the elevation
// prompt while the user is elsewhere: it waits until the readout was just switched on or the
// program's window is in front. Steps of note go to "fps.log"; the last one is the status's
// "detalhe". Also the program's end-of-run clean-up.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/processes/scanner.h"
#include "agent/proof/live_analyser.h"
#include "agent/proof/measurer.h"
#include "app/session/desktop_threads.h"
#include "app/states.h"
#include "common/json_fwd.h"
#include "common/result.h"

namespace zt::host {
class App;
}

namespace zt::app {

inline constexpr std::string_view kFpsThreadName = "zantor-fps";
inline constexpr std::string_view kEventoFps = "zantor:fps";
inline constexpr uint64_t kFpsLogMax = 262144;
inline constexpr uint64_t kLeituraMax = 4 * 1024 * 1024;
inline constexpr uint64_t kCapturaAoVivoMax = 1024ull * 1024 * 1024;

// {"ligado","estado","jogo","fps","inputMs","detalhe"}, compact; numbers in their shortest form
// with ".0" on whole ones, absent ones as null.
std::string fps_aovivo_status_json(const FpsStatus& s);
// Sends "zantor:fps" with the status.
void fps_aovivo_emitir(host::App& app, const FpsStatus& s);

// How long an elevated measurer is given to end through its stop marker (then again once
// terminated): while the readout runs, and at the program's end.
inline constexpr std::chrono::milliseconds kEsperaMedidor{2000};
inline constexpr std::chrono::milliseconds kEsperaMedidorFim{300};

// Takes the live measurer out of its slot and ends it (an elevated copy through the stop marker
// beside its capture, as the proof's: a copy running as an administrator need not let this
// program terminate it), then deletes the capture file when given. False when an elevated copy
// may still run: its marker and capture stay.
bool medidor_parar(FpsAoVivo& f, const std::optional<std::string>& caminho,
                   std::chrono::milliseconds espera = kEsperaMedidor);

// Appends "<unix seconds> <message>" to "fps.log" in the data folder's "logs" (deleted first once
// it passed 256 KiB) unless the message repeats the last one; the last message is kept.
void log_fps(std::string_view mensagem);
std::string ultima_mensagem_fps();

// The switch: "fps_aovivo.json" written first ({"ligado":x}), then the switch, the switch-on flag
// and the status's "ligado". The status after the change, or the system's error text.
Result<FpsStatus, std::string> fps_aovivo_ligar(FpsAoVivo& f, bool ligar);

// What the loop reaches outside the core; tests give their own.
struct FpsAmbiente {
    std::function<std::optional<json::Json>()> amostra;  // a live sample, waited for 2 s
    std::function<bool()> em_frente;                     // the program's window in the foreground
    std::function<std::optional<std::string>()> presentmon_caminho = proof::presentmon_caminho;
    std::function<bool()> conta_pode_medir = proof::conta_pode_medir;
    // The direct start: the program with its output appended to the capture path.
    std::function<OsResult<shell::Child>(const std::string& programa, const std::vector<std::string>& args,
                                         const std::string& saida)>
        iniciar_direto;
    std::function<Result<proof::Medidor, std::string>(std::span<const std::string> args)> medidor_elevado;
};

class FpsLoop {
public:
    // `parar` is the program's end: a start under way is undone at once and nothing new starts.
    FpsLoop(host::App& app, FpsAoVivo& f, FpsAmbiente amb = {}, const cancel::Token& parar = cancel::never());
    // One tick (the thread sleeps 1 s before each).
    void tick();
    // The loop's end: its measurer is ended and its capture deleted.
    void encerrar() { parar_captura(); }

    const std::vector<uint32_t>& excluidos() const { return excluidos_; }
    bool capturando() const { return captura_.has_value(); }

private:
    struct Jogo {
        uint32_t pid = 0;
        std::string nome;
    };
    struct Captura {
        proof::LeitorAoVivo leitor;
        std::string caminho;
        clk::MonoTime ultimo_dado;
        clk::MonoTime inicio;
        uint64_t offset = 0;
        uint32_t pid = 0;
        std::string utf8_pendente;  // an unfinished UTF-8 sequence at the end of the last read
    };
    std::optional<Jogo> escolher();
    // Whether the slot's measurer runs; once ended, its exit code and whether it was the elevated copy.
    bool medidor_rodando(std::optional<uint32_t>& codigo, bool& elevado);
    std::string tentar(const Jogo& jogo, const std::string& exibido, bool mudou);
    void ler(const Jogo& jogo, std::string& estado, std::optional<double>& fps, std::optional<double>& lat);
    void parar_captura();
    void publicar(const FpsStatus& s);

    host::App& app_;
    FpsAoVivo& f_;
    FpsAmbiente amb_;
    const cancel::Token& parar_;
    processes::ProcessScanner scanner_;
    std::vector<uint32_t> excluidos_;
    bool permitir_pendente_ = false;
    bool desistiu_ = false;
    bool ja_tentou_ = false;
    std::optional<clk::MonoTime> sem_jogo_desde_;
    std::optional<Captura> captura_;
};

// Body of "zantor-fps": a tick every second until the program's orderly end, which ends the
// loop's measurer and deletes its capture before the thread returns.
void fps_aovivo_thread(host::App& app, const StopSignal& stop, FpsAmbiente amb = {});

// The end of a run: the engine told to shut down (when there is one; its answer dropped), the
// OBS link told to stop, the live frame-rate measurer ended, the folder "aovivo" cleaned
// (limpar_aovivo).
void fps_aovivo_parar(host::App& app);
// The same without the engine (the program's end closes it itself, bounded).
void fps_aovivo_encerrar(host::App& app);
// The folder "aovivo" at the end of a run: captures and folders removed, a stop marker only once
// its capture has ended (limpar_capturas); the folder itself once empty.
void limpar_aovivo();

}  // namespace zt::app
