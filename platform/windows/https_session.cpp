// Repeated transfers through one WinHTTP session: WinHTTP keeps the connections of a session
// alive between requests. TLS 1.2 or 1.3, the Windows certificate store, no redirects.
#include "platform/windows/win_util.h"

#include <winhttp.h>

#include <vector>

#include <fmt/format.h>

#include "platform/https.h"

namespace zt::https {

namespace {

struct Internet {
    HINTERNET h = nullptr;
    explicit Internet(HINTERNET v = nullptr) : h(v) {}
    ~Internet() {
        if (h) ::WinHttpCloseHandle(h);
    }
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;
};

std::string failure(const url::Url& u, DWORD code, std::chrono::milliseconds timeout) {
    if (code == ERROR_WINHTTP_TIMEOUT) return timeout_text(u, timeout);
    switch (code) {
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
            return fmt::format("falha na conexão segura com {}: erro {}", u.host, code);
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        case ERROR_WINHTTP_CANNOT_CONNECT: return fmt::format("não consegui conectar a {}: erro {}", u.host, code);
        default: return fmt::format("falha ao consultar {}: erro {}", u.text(), code);
    }
}

}  // namespace

struct Session::Impl {
    HINTERNET session = nullptr;
    std::chrono::milliseconds timeout{20'000};
    const cancel::Token* parar = &cancel::never();
    ~Impl() {
        if (session) ::WinHttpCloseHandle(session);
    }

    // A sent request whose response head has arrived; the status in `status`.
    Result<HINTERNET, std::string> start(const url::Url& u, const wchar_t* verb, std::string_view body, HINTERNET& connection,
                                         DWORD& status) {
        if (!u.is_https()) return err(not_https_text(u));
        if (parar->requested()) return err(std::string(cancel::kEncerrando));
        const std::wstring host = win::wide(u.host);
        connection = ::WinHttpConnect(session, host.c_str(), u.effective_port(), 0);
        if (!connection) return err(failure(u, ::GetLastError(), timeout));
        const std::wstring target = win::wide(u.target);
        HINTERNET request = ::WinHttpOpenRequest(connection, verb, target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                 WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
        if (!request) return err(failure(u, ::GetLastError(), timeout));
        auto fail = [&](DWORD code) {
            ::WinHttpCloseHandle(request);
            return err(failure(u, code, timeout));
        };
        DWORD feature = WINHTTP_DISABLE_REDIRECTS;
        if (!::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature))
            return fail(::GetLastError());
        const wchar_t* headers = body.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : L"Content-Type: application/octet-stream";
        const DWORD headers_len = body.empty() ? 0 : static_cast<DWORD>(-1L);
        if (!::WinHttpSendRequest(request, headers, headers_len, const_cast<char*>(body.data()),
                                  static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0))
            return fail(::GetLastError());
        if (!::WinHttpReceiveResponse(request, nullptr)) return fail(::GetLastError());
        DWORD size = sizeof status;
        if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
            return fail(::GetLastError());
        return request;
    }
};

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

Result<Session, std::string> Session::open(std::chrono::milliseconds timeout, const cancel::Token& parar) {
    auto impl = std::make_unique<Impl>();
    impl->timeout = timeout;
    impl->parar = &parar;
    impl->session = ::WinHttpOpen(L"Zantor", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
    if (!impl->session)
        impl->session = ::WinHttpOpen(L"Zantor", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0);
    if (!impl->session) return err(fmt::format("não consegui preparar a conexão: erro {}", ::GetLastError()));
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!::WinHttpSetOption(impl->session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        ::WinHttpSetOption(impl->session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
    const int ms = static_cast<int>(timeout.count());
    ::WinHttpSetTimeouts(impl->session, ms, ms, ms, ms);
    return Session(std::move(impl));
}

Result<uint32_t, std::string> Session::get(const url::Url& u, size_t buffer_size,
                                           const std::function<bool(std::span<const char>)>& on_data) {
    HINTERNET connection_h = nullptr;
    DWORD status = 0;
    auto request = impl_->start(u, L"GET", {}, connection_h, status);
    Internet connection(connection_h);
    if (!request) return err(std::move(request).error());
    Internet req(*request);
    std::vector<char> buf(buffer_size == 0 ? 1 : buffer_size);
    for (;;) {
        DWORD got = 0;
        if (!::WinHttpReadData(req.h, buf.data(), static_cast<DWORD>(buf.size()), &got))
            return err(failure(u, ::GetLastError(), impl_->timeout));
        if (got == 0) break;
        if (!on_data(std::span<const char>(buf.data(), got))) break;
        if (impl_->parar->requested()) return err(std::string(cancel::kEncerrando));
    }
    return static_cast<uint32_t>(status);
}

Result<uint32_t, std::string> Session::post(const url::Url& u, std::string_view body) {
    HINTERNET connection_h = nullptr;
    DWORD status = 0;
    auto request = impl_->start(u, L"POST", body, connection_h, status);
    Internet connection(connection_h);
    if (!request) return err(std::move(request).error());
    Internet req(*request);
    return static_cast<uint32_t>(status);
}

}  // namespace zt::https
