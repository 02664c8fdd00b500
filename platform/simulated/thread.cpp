#include "platform/thread.h"

#include <pthread.h>

#include <string>

namespace zt::thread {

void set_current_name(std::string_view name) {
    const std::string n(name.substr(0, 15));  // the kernel keeps 15 bytes
    ::pthread_setname_np(::pthread_self(), n.c_str());
}

}  // namespace zt::thread
