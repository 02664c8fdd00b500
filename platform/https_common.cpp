#include <fmt/format.h>

#include "platform/https.h"

namespace zt::https {

namespace {

bool is_redirect(uint32_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string not_https_text(const url::Url& u) { return fmt::format("o endereço precisa usar HTTPS: {}", u.text()); }

std::string timeout_text(const url::Url& u, std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    if (ms % 1000 == 0) return fmt::format("tempo esgotado ({} s) em {}", ms / 1000, u.text());
    return fmt::format("tempo esgotado ({} ms) em {}", ms, u.text());
}

std::string too_large_text(uint64_t max_body) {
    return fmt::format("a resposta passou do limite de {} bytes", max_body);
}

Result<Response, std::string> get(const url::Url& address, const Limits& limits) {
    if (!address.is_https()) return err(not_https_text(address));
    const auto deadline = limits.total.count() > 0 ? clk::mono() + limits.total : clk::MonoTime::max();
    url::Url current = address;
    for (int hops = 0;; ++hops) {
        auto ex = detail::exchange(current, limits, deadline);
        if (!ex) return err(std::move(ex).error());
        if (is_redirect(ex->status) && ex->location) {
            if (hops >= limits.max_redirects) return err(fmt::format("redirecionamentos demais a partir de {}", address.text()));
            auto next = url::resolve(current, *ex->location);
            if (!next) return err(fmt::format("redirecionamento para um endereço inválido: {}", next.error()));
            if (!next->is_https())
                return err(fmt::format("redirecionamento recusado: {} não usa HTTPS", next->text()));
            current = std::move(*next);
            continue;
        }
        return Response{ex->status, std::move(ex->body), std::move(current)};
    }
}

}  // namespace zt::https
