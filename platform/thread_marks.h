// Which threads are inside a call the program cannot end (an elevation prompt):
// a process-wide set of threads, each marked while a Mark lives on it.
#pragma once
#include <mutex>
#include <thread>
#include <unordered_map>

namespace zt::thread {

class Marks {
public:
    // Marks the constructing thread until it is destroyed on that thread (marks nest).
    class Mark {
    public:
        explicit Mark(Marks& marks);
        ~Mark();
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;

    private:
        Marks& marks_;
    };

    bool marked(std::thread::id thread) const;

private:
    mutable std::mutex m_;
    std::unordered_map<std::thread::id, int> inside_;
};

}  // namespace zt::thread
