/*
 * Decides whether a service may be treated as an OEM one, working from its configured command line
 * to the program's path and from there to the embedded signature. The cheap refusals come first: a
 * protected name before anything is opened, then a program in the Windows folder, then a missing
 * or Microsoft signature. The full check afterwards opens the service again and looks at its type
 * and start type. Failures come back as errors with a text for the user, and a step that fails
 * ends the check.
 */
#include "agent/optimizer/elevated/signer.h"

#include <fmt/format.h>

#include "agent/optimizer/core/guards.h"
#include "common/text.h"
#include "platform/env.h"
#include "platform/trust.h"

namespace zt::opt {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

// Access denied asks for administrator rights only when it comes from opening the service; a
// failure to reach the manager is a precondition error whatever its code.
OptResult<OpenedService> open_service(std::string_view name, uint32_t access) {
    auto manager = svc::connect();
    if (!manager) return err(OptError::precondition(fmt::format("OpenSCManager: erro {}", manager.error().code)));
    auto service = svc::open(*manager, name, access);
    if (!service) {
        const uint32_t code = service.error().code;
        if (code == win_error::access_denied) return err(OptError::requires_admin());
        if (code == svc::code::service_does_not_exist)
            return err(OptError::precondition(fmt::format("serviço \"{}\" não existe", name)));
        return err(OptError::precondition(fmt::format("OpenService({}): erro {}", name, code)));
    }
    // Both handles move into the result, so the service stays open as long as the caller keeps it.
    return OpenedService{std::move(*manager), std::move(*service)};
}

OptResult<svc::Config> query_service_config(const svc::Handle& service) {
    const uint32_t size = svc::config_size(service);
    if (size == 0) return err(OptError::capture("QueryServiceConfigW sem tamanho"));
    // Rounds up to a multiple of 8: 61 gives 68 / 8 = 8, so 64 bytes, and 64 stays 64.
    auto cfg = svc::query_config(service, (size + 7) / 8 * 8);
    if (!cfg) return err(OptError::capture(fmt::format("QueryServiceConfigW: erro {}", cfg.error().code)));
    return std::move(*cfg);
}

std::string service_program_path(std::string_view command_line) {
    const std::string line = text::trim(command_line);
    std::string path;
    if (!line.empty() && line[0] == '"') {
        const size_t close = line.find('"', 1);
        // Without a closing quote the rest of the line is taken. With one, close - 1 is the length
        // of the text between the two.
        path = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
        // Lowering ASCII letters keeps the length, so the offset also fits the original line. An
        // unquoted path with blanks survives: "C:\My App\x.EXE -run" gives "C:\My App\x.EXE".
        const size_t exe = text::ascii_lower(line).find(".exe");
        if (exe != std::string::npos) {
            path = line.substr(0, exe + 4);
        } else {
            size_t end = 0;
            while (end < line.size() && !is_blank(line[end])) ++end;
            path = line.substr(0, end);
        }
    }
    path = env::expand(path);
    if (path.starts_with("\\??\\")) path.erase(0, 4);
    if (path.size() >= 12 && text::istarts_with_ascii(path, "\\systemroot\\"))
        path = env::get("SystemRoot").value_or("C:\\Windows") + path.substr(11);
    return path;
}

OptResult<std::string> signer_check(std::string_view service_name) {
    if (is_protected_service(service_name)) return err(OptError::blacklisted("L-13"));
    std::string command_line;
    {
        auto opened = open_service(service_name, svc::access::query_config);
        if (!opened) return err(opened.error());
        auto cfg = query_service_config(opened->service);
        if (!cfg) return err(cfg.error());
        // The path is moved out so that the block can end here and close both handles before the
        // file's signature is examined.
        command_line = std::move(cfg->binary_path);
    }
    const std::string path = service_program_path(command_line);
    if (auto why = system_root_reason(path))
        return err(OptError::precondition(fmt::format("{}: serviço do Windows (L-13)", *why)));
    auto signer = trust::signer_name(path);
    if (!signer)
        return err(OptError::precondition("binário sem assinatura embutida válida — não é classificado como OEM"));
    const std::string lower = text::ascii_lower(*signer);
    // Compared in lower case, so the spelling of the signer's name does not matter. The first test
    // covers names that begin with the company's, the second "microsoft windows" anywhere in the
    // name.
    if ((lower.size() >= 9 && lower.starts_with("microsoft")) || lower.find("microsoft windows") != std::string::npos)
        return err(OptError::precondition(fmt::format("assinado pela Microsoft ({}) — L-13", *signer)));
    return std::move(*signer);
}

OptStatus oem_service_check(std::string_view service_name) {
    if (auto s = signer_check(service_name); !s) return err(s.error());
    // The service is opened anew because the signer check returns only the name and has closed its
    // handles.
    auto opened = open_service(service_name, svc::access::query_config);
    if (!opened) return err(opened.error());
    auto cfg = query_service_config(opened->service);
    if (!cfg) return err(cfg.error());
    if ((cfg->service_type & svc::kDriverTypes) != 0)
        return err(OptError::precondition(fmt::format("serviço \"{}\" é um driver — não é alterado", service_name)));
    // The accepted range is 2 to 4: automatic, on demand, disabled. Boot (0) and system (1) fall
    // below it.
    if (cfg->start_type < svc::start_type::automatic || cfg->start_type > svc::start_type::disabled)
        return err(OptError::precondition(fmt::format(
            "serviço \"{}\" tem tipo de início {}, que não poderia ser restaurado", service_name, cfg->start_type)));
    return {};
}

}  // namespace zt::opt
