// The simulated machine's frame-capture program where users could change it: moved into the
// "resources" folder (with its signature), and an access list that lets Users modify a file or
// folder (write, add files, delete).
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "common/json.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"

namespace zt::testing {

inline constexpr const char* kMedidorInstalado = "C:\\Program Files\\Zantor\\PresentMon.exe";

// Moves the program into "resources" (none stays beside Zantor.exe), signed as before; its path.
inline std::string medidor_em_resources() {
    const std::string res = "C:\\Program Files\\Zantor\\resources\\PresentMon.exe";
    EXPECT_TRUE(fs::create_dirs(*winpath::parent(res)));
    EXPECT_TRUE(fs::rename(kMedidorInstalado, res));
    sim::with_state([&](json::Json& s, bool& changed) {
        s["signatures"][res] = s["signatures"][kMedidorInstalado];
        changed = true;
    });
    return res;
}

// Users (BUILTIN\Users) may modify the object at this path, and what it holds inherits that.
inline void dar_a_usuarios(const std::string& caminho) {
    sim::with_state([&](json::Json& s, bool& changed) {
        s["fileSecurity"][caminho] = {
            {"owner", "S-1-5-32-544"},
            {"dacl", json::Json::array({{{"sid", "S-1-5-18"}, {"mask", 0x1F01FF}, {"flags", 3}},
                                        {{"sid", "S-1-5-32-544"}, {"mask", 0x1F01FF}, {"flags", 3}},
                                        {{"sid", "S-1-5-32-545"}, {"mask", 0x1301BF}, {"flags", 3}}})}};
        changed = true;
    });
}

}  // namespace zt::testing
