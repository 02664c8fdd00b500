// TCP on the loopback address: a listening socket and connected streams, with time limits.
// Errors carry Windows Sockets codes (net_error below) on both machines.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/error.h"

namespace zt::net {

namespace net_error {
inline constexpr uint32_t interrupted = 10004;     // the socket was interrupted by interrupt()
inline constexpr uint32_t addr_in_use = 10048;
inline constexpr uint32_t conn_aborted = 10053;
inline constexpr uint32_t conn_reset = 10054;
inline constexpr uint32_t timed_out = 10060;
inline constexpr uint32_t conn_refused = 10061;
}  // namespace net_error

// A connected stream; closed on destruction.
class Stream {
public:
    struct Impl;
    explicit Stream(std::unique_ptr<Impl> impl);
    Stream(Stream&&) noexcept;
    Stream& operator=(Stream&&) noexcept;
    ~Stream();

    // Reads what is there (at most n bytes), waiting at most limit for the first byte.
    // 0 bytes: the peer closed its side. Past the limit: net_error::timed_out.
    OsResult<size_t> read(char* buf, size_t n, std::chrono::milliseconds limit);
    // Writes all of data, waiting at most limit for the peer to take each part.
    OsResult<void> write_all(std::string_view data, std::chrono::milliseconds limit);
    // Closes the socket now; later calls fail with net_error::interrupted. Not to be called
    // while another thread uses the stream.
    void close();
    // Tells the peer that nothing more will be sent (reading goes on).
    void end_sending();
    // Ends both directions; a read or write waiting in another thread returns at once.
    // Safe to call from any thread, more than once.
    void interrupt();

private:
    std::unique_ptr<Impl> impl_;
};

// A socket listening on 127.0.0.1.
class Listener {
public:
    struct Impl;
    explicit Listener(std::unique_ptr<Impl> impl);
    Listener(Listener&&) noexcept;
    Listener& operator=(Listener&&) noexcept;
    ~Listener();

    // Port 0 takes any free port.
    static OsResult<Listener> loopback(uint16_t port);
    uint16_t port() const;
    // Waits for the next connection; after interrupt() fails with net_error::interrupted.
    OsResult<Stream> accept();
    // Safe to call from any thread.
    void interrupt();

private:
    std::unique_ptr<Impl> impl_;
};

// Connects to 127.0.0.1:port (tests, and local peers of the program).
OsResult<Stream> connect_loopback(uint16_t port, std::chrono::milliseconds limit);

}  // namespace zt::net
