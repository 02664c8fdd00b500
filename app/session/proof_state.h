// What the measurement run shares with the rest of the program: the record of the capture in
// progress (whoever takes it out of its slot owns the measurer and the capture file), and the
// run's in-progress and cancel flags.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/shell.h"

namespace zt::app {

struct ProvaRestauro {
    std::optional<shell::Child> measurer;  // the frame-capture program, or the elevated measuring copy
    bool measurer_direct = true;           // started directly (not through the elevation prompt)
    std::string capture_path;              // the run's unique ".csv" in "elev"
    std::optional<std::string> prev_profile;  // active before the run
    std::string jogo;                      // the game's executable name
    std::vector<double> marcas;            // seconds on the capture's own clock
    clk::MonoTime inicio{};                // when the capture program was started (its deadline counts from here)
    // Added to the seconds since `inicio`, the capture's own clock: the time on it of the newest
    // whole row of the game when the run first saw frames (else of the first frame) less the
    // seconds since `inicio` then (the program starts its clock some time after `inicio`).
    double ajuste_s = 0;
    std::chrono::nanoseconds duracao = std::chrono::seconds(327);
    uint32_t rodadas_turbo = 5;
};

// Process-wide one-shot record, filled when a run's capture starts and emptied by whoever takes it.
class ProvaRestauroSlot {
public:
    // Stores the record (one left in the slot is dropped: its handles closed, nothing ended);
    // the number that names this filling.
    uint64_t fill(ProvaRestauro r) {
        std::lock_guard l(m_);
        rec_ = std::move(r);
        return ++fills_;
    }
    bool filled() const {
        std::lock_guard l(m_);
        return rec_.has_value();
    }
    std::optional<ProvaRestauro> take() {
        std::lock_guard l(m_);
        std::optional<ProvaRestauro> out = std::move(rec_);
        rec_.reset();
        return out;
    }
    // Runs f on the record under the lock while the slot still holds the filling `id`; false
    // (f not run) once someone took it.
    template <class F>
    bool with(uint64_t id, F&& f) {
        std::lock_guard l(m_);
        if (!rec_ || fills_ != id) return false;
        f(*rec_);
        return true;
    }

private:
    mutable std::mutex m_;
    std::optional<ProvaRestauro> rec_;
    uint64_t fills_ = 0;
};

// The capture a run is starting its measurer for, while that start (and its elevation prompt)
// is under way; the program's end leaves the stop marker for it.
class ProvaLancando {
public:
    void definir(std::optional<std::string> captura) {
        std::lock_guard l(m_);
        captura_ = std::move(captura);
    }
    std::optional<std::string> atual() const {
        std::lock_guard l(m_);
        return captura_;
    }

private:
    mutable std::mutex m_;
    std::optional<std::string> captura_;
};

ProvaRestauroSlot& prova_restauro();
ProvaLancando& prova_lancando();
std::atomic<bool>& prova_em_andamento();
std::atomic<bool>& prova_cancelada();
// The thread of the run in progress (or of the last one).
std::atomic<std::thread::id>& prova_linha();

}  // namespace zt::app
