/*
 * Prepares libcurl handles for HTTPS exchanges, with certificate roots copied from the simulated
 * machine's state when it holds some.
 */
#include "platform/simulated/curl_sim.h"

#include <mutex>

#include "common/json.h"
#include "platform/simulated/machine.h"

namespace zt::https::sim_curl {

void global_init() {
    // Threads that arrive together wait here until the one initialisation has finished.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> machine_roots() {
    std::optional<std::string> pem;
    sim::with_state([&](json::Json& s, bool&) {
        // A value that is not a string counts as absent.
        auto it = s.find("trustedRootsPem");
        if (it != s.end() && it->is_string()) pem = it->get<std::string>();
    });
    return pem;
}

void secure_options(CURL* e, const std::string& address, const std::optional<std::string>& roots) {
    curl_easy_setopt(e, CURLOPT_URL, address.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Sets the lowest version, so TLS 1.3 can still be negotiated.
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (roots) {
        // CURL_BLOB_COPY: libcurl keeps its own copy.
        curl_blob blob{const_cast<char*>(roots->data()), roots->size(), CURL_BLOB_COPY};
        curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
        // A default certificate directory would otherwise add its roots to the given ones.
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
    // The empty string also overrides the proxy environment variables, which nullptr would leave
    // in force.
    curl_easy_setopt(e, CURLOPT_PROXY, "");  // the workbench talks to its peers directly
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Zantor");
}

}  // namespace zt::https::sim_curl
