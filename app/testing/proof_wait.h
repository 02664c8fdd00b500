// Waiting for a frame-time proof's thread in a test.
#pragma once
#include <chrono>
#include <thread>

#include "app/proof/proof_run.h"
#include "app/session/proof_state.h"
#include "host/app.h"

namespace zt::app::testing {

// Waits at most `limite` of real time for the run to end. A run still going then is cancelled and
// waited for as the program's end waits for it, so that it never outlives the test's core and
// machine (its thread holds the app): the test fails on the result, not by a crash.
inline bool esperar_fim_da_prova(host::App& app, std::chrono::steady_clock::duration limite) {
    const auto prazo = std::chrono::steady_clock::now() + limite;
    while (prova_em_andamento() && std::chrono::steady_clock::now() < prazo)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!prova_em_andamento()) return true;
    (void)prova_encerrar_ao_sair(app, std::chrono::steady_clock::now() + std::chrono::minutes(2), {});
    return false;
}

}  // namespace zt::app::testing
