/*
 * Holds the measurement run's shared state in function-local statics, each built on its first use,
 * so that all callers get the same object.
 */
#include "app/session/proof_state.h"

namespace zt::app {

ProvaRestauroSlot& prova_restauro() {
    static ProvaRestauroSlot slot;
    return slot;
}

ProvaLancando& prova_lancando() {
    static ProvaLancando lancando;
    return lancando;
}

std::atomic<bool>& prova_em_andamento() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<bool>& prova_cancelada() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<std::thread::id>& prova_linha() {
    // Names no thread until an id is stored.
    static std::atomic<std::thread::id> id{};
    return id;
}

}  // namespace zt::app
