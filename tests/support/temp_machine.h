// A simulated machine in a fresh temporary folder, chosen for this process while it lives.
#pragma once
#include <string>

namespace zt::testing {

class TempMachine {
public:
    explicit TempMachine(const std::string& fixture = "gaming-pc");
    ~TempMachine();
    TempMachine(const TempMachine&) = delete;
    TempMachine& operator=(const TempMachine&) = delete;

    const std::string& root() const { return root_; }
    // Host path of a Windows path on this machine (for checks the program itself cannot make).
    std::string host(const std::string& win_path) const;

private:
    std::string root_;
};

// A standard account's machine: its elevation prompt is approved with the password of another
// administrator ("Admin"), so every copy started through it runs with that account's profile
// folders (machine.json "elevatedEnv").
void prompt_approved_by_another_account();

// The elevation prompts shown on this machine so far.
int elevation_prompts();

}  // namespace zt::testing
