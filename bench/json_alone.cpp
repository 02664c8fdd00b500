// One JSON parse in a process of its own, so the parser meets a cold heap, as the engine's reader
// does at start: "zantor_json_alone strict|nlohmann|nlohmann-ordered FILE" reads the file, parses
// it once and prints the parse's nanoseconds of processor time (a busy machine does not count
// against either parser). json_bench.cpp runs it.
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json.h"

namespace {

int64_t cpu_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::ifstream in(argv[2], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty()) return 2;
    const int64_t t0 = cpu_ns();
    bool ok = false;
    if (std::strcmp(argv[1], "strict") == 0) {
        auto doc = zt::json::parse_document(text);
        ok = doc.ok() && doc->root.is_object();
    } else if (std::strcmp(argv[1], "nlohmann") == 0) {
        auto doc = nlohmann::json::parse(text);
        ok = doc.is_object();
    } else if (std::strcmp(argv[1], "nlohmann-ordered") == 0) {
        auto doc = nlohmann::ordered_json::parse(text);
        ok = doc.is_object();
    } else {
        return 2;
    }
    const int64_t ns = cpu_ns() - t0;
    if (!ok) return 1;
    std::printf("%lld\n", static_cast<long long>(ns));
    return 0;
}
