// Telling an OEM service from a Windows or Microsoft one (the program never changes the latter,
// rule L-13), and the two service helpers it shares with the OEM service action.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/optimizer/core/action.h"
#include "platform/services.h"

namespace zt::opt {

// The manager's and the service's handles, both closed on destruction.
struct OpenedService {
    svc::Handle manager;
    svc::Handle service;
};

// OpenSCManagerW (connect) and OpenServiceW with access. Errors: Precondition "OpenSCManager: erro
// <code>"; RequiresAdmin for code 5; Precondition "serviço \"<name>\" não existe" for code 1060;
// Precondition "OpenService(<name>): erro <code>" for any other code.
OptResult<OpenedService> open_service(std::string_view name, uint32_t access);

// QueryServiceConfigW: first the size, then a zeroed buffer of it rounded up to 8 bytes. Capture
// "QueryServiceConfigW sem tamanho" when no size is named, "QueryServiceConfigW: erro <code>".
OptResult<svc::Config> query_service_config(const svc::Handle& service);

// The program's path in a service's configured command line: trimmed; the quoted part, else up to
// and including the first ".exe" (ASCII case ignored), else up to the first blank; environment
// references expanded; a leading "\??\" dropped; a leading "\SystemRoot\" made the Windows folder.
std::string service_program_path(std::string_view command_line);

// The signer's name of an OEM service, or why it is not one: Blacklisted "L-13" for a protected
// service (before opening it), the errors of open_service and query_service_config, and
// Precondition "binário em %SystemRoot%: serviço do Windows (L-13)", "binário sem assinatura
// embutida válida — não é classificado como OEM" (also when the file cannot be opened and
// verified), "assinado pela Microsoft (<signer>) — L-13".
OptResult<std::string> signer_check(std::string_view service_name);

// signer_check, then the service as it is configured now: never a driver, and a start type the
// OEM action can put back (automatic, on demand or disabled). Precondition "serviço \"<name>\" é
// um driver — não é alterado", "serviço \"<name>\" tem tipo de início <n>, que não poderia ser
// restaurado".
OptStatus oem_service_check(std::string_view service_name);

}  // namespace zt::opt
