// Test helper: JSON texts read by an independent reader, jq (installed by scripts/setup.sh).
// Each text is written to a file of its own and bound in the query as $f0, $f1, ... (the first
// value of that file).
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zt::testing {

class JqFiles {
public:
    explicit JqFiles(const std::vector<std::string>& texts) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zt-jq-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        dir_ = tmpl;
        for (size_t i = 0; i < texts.size(); ++i) {
            const std::string path = dir_ + "/f" + std::to_string(i) + ".json";
            std::ofstream(path, std::ios::binary) << texts[i];
            paths_.push_back(path);
        }
    }
    ~JqFiles() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    JqFiles(const JqFiles&) = delete;
    JqFiles& operator=(const JqFiles&) = delete;

    // Whether every file parses and the query yields true.
    bool query(const std::string& q) const {
        std::string cmd = "jq -n -e";
        std::string binds;
        for (size_t i = 0; i < paths_.size(); ++i) {
            cmd += " --slurpfile s" + std::to_string(i) + " '" + paths_[i] + "'";
            binds += "$s" + std::to_string(i) + "[0] as $f" + std::to_string(i) + " | ";
        }
        const std::string script_path = dir_ + "/query.jq";
        std::ofstream(script_path, std::ios::binary) << binds << "(" << q << ")";
        cmd += " -f '" + script_path + "' >/dev/null 2>&1";
        return std::system(cmd.c_str()) == 0;
    }

    // Host path of the i-th file.
    const std::string& path(size_t i) const { return paths_.at(i); }

private:
    std::string dir_;
    std::vector<std::string> paths_;
};

}  // namespace zt::testing
