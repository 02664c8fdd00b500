// What the measurement run shares with the rest of the program: the record of what a run must
// put back, and its in-progress and cancel flags. The run itself comes with the frame-time proof.
#pragma once
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "platform/shell.h"

namespace zt::app {

struct ProvaRestauro {
    std::optional<shell::Child> measurer;  // the frame-capture program, or the elevated measuring copy
    bool measurer_direct = true;           // started directly (not through the elevation prompt)
    std::string capture_path;              // the run's unique ".csv" in "elev"
    std::optional<std::string> prev_profile;  // active before the run
};

// Process-wide one-shot record, filled when a run's capture starts and emptied by whoever takes it.
class ProvaRestauroSlot {
public:
    void fill(ProvaRestauro r) {
        std::lock_guard l(m_);
        rec_ = std::move(r);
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

private:
    mutable std::mutex m_;
    std::optional<ProvaRestauro> rec_;
};

ProvaRestauroSlot& prova_restauro();
std::atomic<bool>& prova_em_andamento();
std::atomic<bool>& prova_cancelada();

}  // namespace zt::app
