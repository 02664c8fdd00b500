/*
 * Both option lists come from one shared builder, so the two kinds of run differ only in how the
 * capture ends and in the session name.
 */
#include "agent/proof/capture_program.h"

namespace zt::proof {

namespace {

std::vector<std::string> argumentos(uint32_t pid, std::string_view captura, std::vector<std::string> fim,
                                    std::string_view sessao) {
    std::vector<std::string> a = {"--process_id", std::to_string(pid), "--output_file", std::string(captura)};
    // `fim` is this call's own copy, so its strings can be moved out; their order is kept, which
    // leaves "327" right after "--timed".
    for (auto& f : fim) a.push_back(std::move(f));
    a.emplace_back("--no_console_stats");
    a.emplace_back("--session_name");
    a.emplace_back(sessao);
    a.emplace_back("--stop_existing_session");
    return a;
}

}  // namespace

std::vector<std::string> argumentos_prova(uint32_t pid, std::string_view captura) {
    return argumentos(pid, captura, {"--timed", std::to_string(kSegundosCapturaProva), "--terminate_after_timed"}, kSessaoProva);
}

std::vector<std::string> argumentos_aovivo(uint32_t pid, std::string_view captura) {
    return argumentos(pid, captura, {"--terminate_on_proc_exit"}, kSessaoAoVivo);
}

}  // namespace zt::proof
