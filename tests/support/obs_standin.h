// The obs-websocket 5 stand-in (tests/support/obs_standin.py on python3-websockets), started by a
// test with Debian's own interpreter on a free loopback port and ended with the test. Its stdout
// lines are collected as events; commands go to its stdin.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace zt::testing {

class ObsStandin {
public:
    using Json = nlohmann::ordered_json;

    explicit ObsStandin(const Json& config = Json::object());
    ~ObsStandin();
    ObsStandin(const ObsStandin&) = delete;
    ObsStandin& operator=(const ObsStandin&) = delete;

    uint16_t port() const { return port_; }
    // Sends one command and waits until the stand-in has carried it out.
    void command(const Json& cmd);
    // The first event from `from` on that matches, waiting at most the limit; its index in *at.
    std::optional<Json> wait_event(const std::function<bool(const Json&)>& match, size_t from = 0,
                                   std::chrono::milliseconds limit = std::chrono::seconds(20), size_t* at = nullptr);
    std::optional<Json> wait_event(const std::string& name, size_t from = 0,
                                   std::chrono::milliseconds limit = std::chrono::seconds(20), size_t* at = nullptr);
    std::vector<Json> events() const;
    size_t event_count() const;
    // Events of that name so far.
    size_t count(const std::string& name) const;

private:
    void read_loop();

    int pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    uint16_t port_ = 0;
    std::thread reader_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<Json> events_;
    bool ended_ = false;
};

}  // namespace zt::testing
