// The program's side of the "--zt-padrao" mode: the elevated copy started through the elevation
// prompt, waited for at most two minutes, and its result file read back.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/restore/records.h"
#include "common/result.h"
#include "platform/cancel.h"

namespace zt::padrao {

inline constexpr std::chrono::milliseconds kEsperaElevada{120'000};
inline constexpr std::string_view kSemPermissao =
    "O Windows não deu a permissão de administrador (você clicou em Não?). Nada foi alterado.";
inline constexpr std::string_view kSemTempo = "a volta ao padrão não terminou a tempo";
inline constexpr std::string_view kSemResultado = "o processo de administrador não gerou resultado";

struct FalhaElevada {
    enum class Tipo : uint8_t {
        NaoIniciou,  // the copy never ran: nothing was changed
        ErroDaCopia, // the copy reported that it could not run: nothing was changed
        Incerta,     // time-out, no result or an unreadable one: the copy may have written
    };
    Tipo tipo = Tipo::Incerta;
    std::string texto;
    // The copy's process was seen to end (not a time-out, nor one let go to finish).
    bool terminou = false;
    bool operator==(const FalhaElevada&) const = default;
};

using Elevado = Result<RelatorioPadrao, FalhaElevada>;
// Runs the mode with its arguments ("aplicar", ids, "rp" or "desfazer", backup) and a result path.
using ExecutorElevado = std::function<Elevado(const std::vector<std::string>& modo, const std::string& resultado)>;

// The parameter tail: "--zt-padrao", the mode arguments and the result path, each quoted by the
// rules the command line is split by.
std::string parametros_elevados(const std::vector<std::string>& modo, std::string_view resultado);

// Starts the program's own executable elevated and reads its report. `parar` set while the copy
// works (the program ends) leaves the copy to finish its changes and answers an uncertain failure
// with cancel::kEncerrando, so the backup stays in force.
Elevado padrao_executar_elevado(const std::vector<std::string>& modo, const std::string& resultado,
                                const cancel::Token& parar = cancel::never());

}  // namespace zt::padrao
