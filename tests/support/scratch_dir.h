// Test helper: a fresh folder under the temporary folder, removed with its contents afterwards.
#pragma once
#include <atomic>
#include <stdexcept>
#include <string>

#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "tests/support/child_mode.h"

// For tests that need a process without administrator rights (names end in "NonAdmin"): they run
// in the restricted pass of scripts/wine-tests.sh, or wherever the tests run as an ordinary user.
#define ZT_ONLY_AS_NON_ADMIN()                                                       \
    if (!::zt::testing::restricted_pass() && ::zt::proc::is_admin())                 \
    GTEST_SKIP() << "precisa de um usuário sem direitos de administrador (roda na passada restrita)"

namespace zt::testing {

class ScratchDir {
public:
    ScratchDir() {
        static std::atomic<int> counter{0};
        path_ = winpath::join(fs::temp_dir(), "zt-test-" + std::to_string(proc::current_pid()) + "-" +
                                                  std::to_string(counter++));
        (void)fs::remove_tree(path_);
        if (auto r = fs::create_dirs(path_); !r) throw std::runtime_error("scratch folder: " + r.error().text());
    }
    ~ScratchDir() { (void)fs::remove_tree(path_); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return winpath::join(path_, name); }

private:
    std::string path_;
};

}  // namespace zt::testing
