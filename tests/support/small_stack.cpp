#include "tests/support/small_stack.h"

#include <pthread.h>

#include <stdexcept>

namespace zt::testing {

namespace {
// The address sanitizer's frames are several times larger: the same nesting needs more stack.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStackScale = 16;
#else
constexpr size_t kStackScale = 1;
#endif

void* trampoline(void* p) {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
}
}  // namespace

void run_on_small_stack(const std::function<void()>& f, size_t stack_bytes) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes * kStackScale);
    pthread_t t;
    const int rc = pthread_create(&t, &attr, trampoline, const_cast<std::function<void()>*>(&f));
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("pthread_create");
    pthread_join(t, nullptr);
}

}  // namespace zt::testing
