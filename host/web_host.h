// The window host on the loopback address: serves the page's assets, carries the page's
// commands (POST /ipc/<name>) to the dispatcher, streams events (GET /events, server-sent
// events), takes the window events the page reports (POST /janela/<evento>) and shows the save
// dialog for the page (POST /dialogo/salvar), answering the path the user chose or null.
//
// Every request must name 127.0.0.1:<port> as its Host, and an Origin, when sent, must be the
// page's own; commands, the event stream and window events also need the run's secret (256
// random bits, given to the page in the fragment of its address). Anything else is 403.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "host/events.h"
#include "host/http_server.h"
#include "host/invoke.h"
#include "platform/cancel.h"

namespace zt::host {

// Window events the page reports about itself.
enum class WindowEvent { CloseRequested, Minimized, Restored };

// The body limit of `salvar_arquivo`, whose picture of up to 5,000,000 bytes comes as a JSON list
// of numbers (up to four characters a byte); every other request keeps the limits' `body`.
inline constexpr size_t kSaveFileBodyLimit = 21u << 20;

struct WebHostOptions {
    http::Limits limits;
    size_t max_connections = 32;
    // Called on the connection's thread for each command, which its resolver answers now or
    // later (the desktop program posts it to the main thread's dispatcher).
    std::function<void(Invocation)> on_command;
    // Called on the connection's thread for each window event.
    std::function<void(WindowEvent)> on_window_event;
    // Event stream: a comment line is sent after this long without events, so that a page
    // that went away is noticed.
    std::chrono::milliseconds heartbeat{15'000};
    // The run's shut-down token: once it is set an open save dialog is closed and answers that
    // the program is ending (none: never).
    const cancel::Token* shutdown = nullptr;
};

class WebHost {
public:
    explicit WebHost(WebHostOptions options);
    ~WebHost();
    WebHost(const WebHost&) = delete;
    WebHost& operator=(const WebHost&) = delete;

    // Draws the secret and starts listening on a free port of 127.0.0.1.
    OsResult<void> start();
    // Takes no new connection or command, answers the commands still waiting with `unanswered`
    // (the program's end says why), lets the answers under way go out and the event streams send
    // the events emitted before (waiting at most 1 s in all), and closes every connection. A
    // connection whose thread `held` says waits on something the program cannot end (a save
    // dialog that did not close) is not waited for: the answer is false, and the host must then
    // never be destroyed (the process ends with it).
    bool stop(std::string_view unanswered = kTaskCancelled, const std::function<bool(std::thread::id)>& held = {});

    uint16_t port() const { return server_.port(); }
    const std::string& token() const { return token_; }
    // "http://127.0.0.1:<port>/#t=<secret>": the address the window opens.
    std::string page_url() const;
    EventHub& events() { return hub_; }

    // The response to one request (the server's handler; public for tests of single requests).
    std::optional<http::Response> handle(const http::Request& req, http::Conn& conn);

private:
    http::ServerOptions server_options();
    bool authorised(const http::Request& req) const;
    bool from_page(const http::Request& req) const;
    http::Response command(const http::Request& req);
    std::optional<http::Response> event_stream(const http::Request& req, http::Conn& conn);
    http::Response window_event(const http::Request& req);
    http::Response save_dialog(const http::Request& req);
    http::Response asset(const http::Request& req) const;

    // Counts an event stream while it runs.
    struct StreamCount {
        explicit StreamCount(WebHost& h);
        ~StreamCount();
        WebHost& h_;
    };
    static constexpr std::chrono::milliseconds kFlushLimit{1000};

    WebHostOptions opt_;
    EventHub hub_;
    http::Server server_;
    std::string token_;
    struct Pending;
    std::mutex m_;
    std::condition_variable streams_cv_;
    size_t streams_ = 0;
    std::set<std::shared_ptr<Pending>> waiting_;
    bool stopping_ = false;
};

// The headers every answer of the host carries (content security policy and friends).
void add_security_headers(http::Response& r);

// Compares two texts in time that depends only on their lengths.
bool equal_secret(std::string_view a, std::string_view b);

}  // namespace zt::host
