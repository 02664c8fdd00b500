// Cancelling long work. A token is a one-way flag that blocking waits observe: once it is set,
// every sleep on it ends, every hook runs (to close a socket, signal an event, stop a phase) and
// every long loop that checks it leaves. The program's run owns one, the shut-down token
// (host::App::shutdown_token): the exit sets it before anything else, so the long commands and
// the background loops end at once instead of holding the exit.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace zt::cancel {

// What a command cancelled by the program's end answers.
inline constexpr std::string_view kEncerrando = "cancelado: o Zantor está sendo fechado";

class Token {
public:
    Token() = default;
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    // Sets the token (once for good), wakes every sleep on it and runs the hooks. Idempotent.
    void request();
    bool requested() const noexcept { return set_.load(std::memory_order_acquire); }

    // Sleeps d on the clock in use, as clk::sleep_for does (a FakeClock is moved, a scaled clock
    // runs fast), ending early when the token is set. True when the whole time passed; false
    // when the token was set before or during it.
    bool sleep_for(std::chrono::nanoseconds d) const;
    bool sleep_until(clk::MonoTime deadline) const;
    // The same in real time whatever clock is installed: for background loops whose period is
    // not the time they measure.
    bool pause_for(std::chrono::nanoseconds d) const;

    // Runs f once when the token is set, while the hook lives; at once, on the constructing
    // thread, when it is set already. f runs on the thread that sets the token under the token's
    // lock: it must be short and never wait for the thread that drops the hook.
    class Hook {
    public:
        Hook(const Token& t, std::function<void()> f);
        ~Hook();
        Hook(const Hook&) = delete;
        Hook& operator=(const Hook&) = delete;

    private:
        friend class Token;
        const Token* t_;
        std::function<void()> f_;
    };

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::atomic<bool> set_{false};
    mutable std::vector<Hook*> hooks_;
};

// A token nobody sets: the default of the functions that take one.
const Token& never();

}  // namespace zt::cancel
