// What the workbench's two libcurl clients share: the library's one-time set-up, the machine's
// certificate store and the options of a secure exchange.
#pragma once
#include <curl/curl.h>

#include <optional>
#include <string>

namespace zt::https::sim_curl {

// curl_global_init, once per process.
void global_init();

// The PEM roots in machine.json "trustedRootsPem" when present (then only those are trusted), else
// none: the system's bundle.
std::optional<std::string> machine_roots();

// HTTPS only, no redirect followed, TLS 1.2 or later with the peer and its name checked against
// the roots (when given), no proxy, no signals, the program's user agent.
void secure_options(CURL* easy, const std::string& address, const std::optional<std::string>& roots);

}  // namespace zt::https::sim_curl
