#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>
#include <thread>

namespace zt::interrupt {

namespace {

std::function<void()>* g_handler = nullptr;
std::atomic<int> g_requests{0};

BOOL WINAPI console_handler(DWORD) {
    if (g_requests++ > 0) ::ExitProcess(1);
    if (g_handler) std::thread(*g_handler).detach();
    return TRUE;
}

}  // namespace

void on_request(std::function<void()> f) {
    g_handler = new std::function<void()>(std::move(f));
    ::SetConsoleCtrlHandler(console_handler, TRUE);
}

}  // namespace zt::interrupt
