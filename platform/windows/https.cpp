// HTTPS through WinHTTP: the Windows certificate store checks the server, redirects are left to
// the caller (so each target is checked for https), TLS 1.2 or 1.3 only.
#include "platform/windows/win_util.h"

#include <winhttp.h>

#include <algorithm>

#include <fmt/format.h>

#include "platform/https.h"

namespace zt::https::detail {

namespace {

struct Internet {
    HINTERNET h = nullptr;
    explicit Internet(HINTERNET v) : h(v) {}
    ~Internet() {
        if (h) ::WinHttpCloseHandle(h);
    }
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;
};

// WinHTTP's own error texts live in winhttp.dll.
std::string winhttp_text(DWORD code) {
    wchar_t* buf = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                         FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buf),
                                     0, nullptr);
    std::wstring msg;
    if (n > 0 && buf) msg.assign(buf, n);
    if (buf) ::LocalFree(buf);
    while (!msg.empty() && (msg.back() == L'\r' || msg.back() == L'\n' || msg.back() == L' ')) msg.pop_back();
    if (msg.empty()) return fmt::format("erro {}", code);
    return fmt::format("{} (os error {})", win::narrow(msg), code);
}

std::string failure(const url::Url& u, DWORD code, const Limits& limits, bool deadline_passed) {
    if (code == ERROR_WINHTTP_TIMEOUT)
        return timeout_text(u, deadline_passed || limits.stall.count() == 0 ? limits.total : limits.stall);
    switch (code) {
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
            return fmt::format("falha na conexão segura com {}: {}", u.host, winhttp_text(code));
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return fmt::format("não consegui conectar a {}: {}", u.host, winhttp_text(code));
        default: return fmt::format("falha ao consultar {}: {}", u.text(), winhttp_text(code));
    }
}

// What is left of the limits, as WinHTTP's time-outs (at least 1 ms; INT_MAX-ish when none).
int remaining_ms(clk::MonoTime deadline, std::chrono::milliseconds stall) {
    int64_t ms = 0x7FFFFFFF;
    if (deadline != clk::MonoTime::max()) {
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clk::mono()).count();
    }
    if (stall.count() > 0) ms = std::min<int64_t>(ms, stall.count());
    return static_cast<int>(std::clamp<int64_t>(ms, 1, 0x7FFFFFFF));
}

}  // namespace

Result<Exchange, std::string> exchange(const url::Url& u, const Limits& limits, clk::MonoTime deadline) {
    if (!u.is_https()) return err(not_https_text(u));
    auto fail = [&](DWORD code) { return failure(u, code, limits, clk::mono() >= deadline); };

    Internet session(::WinHttpOpen(L"Zantor", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.h) {  // before Windows 8.1: the configured proxy
        session.h = ::WinHttpOpen(L"Zantor", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (!session.h) return err(fail(::GetLastError()));
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!::WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;  // systems without TLS 1.3 in WinHTTP
        if (!::WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols))
            return err(fail(::GetLastError()));
    }
    auto set_timeouts = [&](HINTERNET h) {
        const int ms = remaining_ms(deadline, limits.stall);
        return ::WinHttpSetTimeouts(h, ms, ms, ms, ms) != FALSE;
    };
    if (!set_timeouts(session.h)) return err(fail(::GetLastError()));

    const std::wstring host = win::wide(u.host);
    Internet connection(::WinHttpConnect(session.h, host.c_str(), u.effective_port(), 0));
    if (!connection.h) return err(fail(::GetLastError()));
    const std::wstring target = win::wide(u.target);
    Internet request(::WinHttpOpenRequest(connection.h, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!request.h) return err(fail(::GetLastError()));
    DWORD feature = WINHTTP_DISABLE_REDIRECTS;
    if (!::WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature))
        return err(fail(::GetLastError()));
    const auto cancelado = [&] { return limits.parar && limits.parar->requested(); };
    if (cancelado()) return err(std::string(cancel::kEncerrando));
    if (!::WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return err(fail(::GetLastError()));
    if (!::WinHttpReceiveResponse(request.h, nullptr)) return err(fail(::GetLastError()));

    Exchange ex;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return err(fail(::GetLastError()));
    ex.status = status;
    DWORD loc_bytes = 0;
    ::WinHttpQueryHeaders(request.h, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                          &loc_bytes, WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() == ERROR_INSUFFICIENT_BUFFER && loc_bytes > 0 && loc_bytes < 64 * 1024) {
        std::wstring loc(loc_bytes / sizeof(wchar_t), L'\0');
        if (::WinHttpQueryHeaders(request.h, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, loc.data(),
                                  &loc_bytes, WINHTTP_NO_HEADER_INDEX)) {
            loc.resize(loc_bytes / sizeof(wchar_t));
            ex.location = win::narrow(loc);
        }
    }

    // A declared length beyond the limit is refused before reading.
    wchar_t len_text[32] = {};
    DWORD len_bytes = sizeof len_text;
    if (::WinHttpQueryHeaders(request.h, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, len_text,
                              &len_bytes, WINHTTP_NO_HEADER_INDEX)) {
        const unsigned long long declared = std::wcstoull(len_text, nullptr, 10);
        if (declared > limits.max_body) return err(too_large_text(limits.max_body));
    }

    char buf[16 * 1024];
    for (;;) {
        if (cancelado()) return err(std::string(cancel::kEncerrando));
        if (clk::mono() >= deadline) return err(timeout_text(u, limits.total));
        if (!set_timeouts(request.h)) return err(fail(::GetLastError()));
        DWORD got = 0;
        if (!::WinHttpReadData(request.h, buf, sizeof buf, &got)) return err(fail(::GetLastError()));
        if (got == 0) break;
        if (ex.body.size() + got > limits.max_body) return err(too_large_text(limits.max_body));
        ex.body.append(buf, got);
        if (limits.on_progress) limits.on_progress(ex.body.size());
    }
    return ex;
}

}  // namespace zt::https::detail
