#include "app/session/tray.h"

namespace zt::app {

class Bandeja::Uso {
public:
    explicit Uso(Bandeja& b) : b_(b) {
        std::lock_guard l(b_.m_);
        s_ = b_.session_;
        if (s_) ++b_.em_uso_;
    }
    ~Uso() {
        if (!s_) return;
        std::lock_guard l(b_.m_);
        if (--b_.em_uso_ == 0) b_.cv_.notify_all();
    }
    Uso(const Uso&) = delete;
    Uso& operator=(const Uso&) = delete;
    desktop::Session* operator->() const { return s_; }
    explicit operator bool() const { return s_ != nullptr; }

private:
    Bandeja& b_;
    desktop::Session* s_ = nullptr;
};

OsResult<void> Bandeja::set_tooltip(std::string_view text) {
    const Uso s(*this);
    if (!s) return err(os_error(win_error::not_found));
    return s->set_tooltip(text);
}

OsResult<void> Bandeja::notify(std::string_view title, std::string_view text) {
    const Uso s(*this);
    if (!s) return err(os_error(win_error::not_found));
    return s->notify(title, text);
}

OsResult<void> Bandeja::set_state(std::string_view tooltip, const std::vector<uint8_t>* rgba, uint32_t w, uint32_t h) {
    const Uso s(*this);
    if (!s) return err(os_error(win_error::not_found));
    if (auto r = s->set_tooltip(tooltip); !r) return r;
    if (rgba) return s->set_icon(w, h, *rgba);
    return {};
}

void Bandeja::detach() {
    std::lock_guard l(m_);
    session_ = nullptr;
}

bool Bandeja::idle_by(std::optional<std::chrono::steady_clock::time_point> prazo) {
    std::unique_lock l(m_);
    session_ = nullptr;
    const auto livre = [&] { return em_uso_ == 0; };
    if (!prazo) {
        cv_.wait(l, livre);
        return true;
    }
    return cv_.wait_until(l, *prazo, livre);
}

}  // namespace zt::app
