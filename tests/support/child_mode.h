// Test executables double as child processes: "<test exe> --zt-child NAME args..." runs
// the function registered under NAME and exits with its result.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zt::testing {

using ChildFn = std::function<int(const std::vector<std::string>& args)>;
std::map<std::string, ChildFn>& child_modes();

// True in the Windows tests' restricted pass (a process without administrator rights, made by
// "--zt-restricted"); tests that need an ordinary user run there and skip elsewhere.
bool& restricted_pass();

struct ChildModeRegistrar {
    ChildModeRegistrar(const std::string& name, ChildFn fn) { child_modes()[name] = std::move(fn); }
};

}  // namespace zt::testing

#define ZT_CHILD_MODE_CAT2(a, b) a##b
#define ZT_CHILD_MODE_CAT(a, b) ZT_CHILD_MODE_CAT2(a, b)
#define ZT_CHILD_MODE(name, fn) \
    static ::zt::testing::ChildModeRegistrar ZT_CHILD_MODE_CAT(zt_child_mode_, __COUNTER__)(name, fn)
