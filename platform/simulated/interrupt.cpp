#include "platform/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

namespace zt::interrupt {

void on_request(std::function<void()> f) {
    // Blocked here, so every thread started later inherits the mask and only the waiter sees them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, f = std::move(f)] {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) return;
        std::thread(f).detach();
        sigwait(&set, &sig);  // a second request does not wait for the orderly end
        _exit(128 + sig);
    }).detach();
}

}  // namespace zt::interrupt
