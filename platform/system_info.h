// The running Windows: its version as the kernel reports it, and the code integrity options.
//
// The simulated machine reads machine.json "os":
//   {"major": 10, "minor": 0, "build": 22631, "productType": 1, "codeIntegrityOptions": 1}
// Missing members read as Windows 11 23H2 (10.0.22631), a workstation, code integrity on without
// memory integrity (options 1). Failure injection:
//   os.version          RtlGetVersion (an NTSTATUS)
//   os.code_integrity   NtQuerySystemInformation(SystemCodeIntegrityInformation) (an NTSTATUS)
#pragma once
#include <cstdint>
#include <string>

#include "platform/error.h"

namespace zt::sysinfo {

// What RtlGetVersion fills in an OSVERSIONINFOEXW (size field 284).
struct OsVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    uint8_t product_type = 0;  // 1 VER_NT_WORKSTATION, 2 domain controller, 3 server
};
inline constexpr uint8_t kWorkstation = 1;

// The error's code is the NTSTATUS.
OsResult<OsVersion> os_version();

// CodeIntegrityOptions of SYSTEM_CODEINTEGRITY_INFORMATION (class 103, an 8-byte record whose
// length field is 8). A negative NTSTATUS is the error's code.
OsResult<uint32_t> code_integrity_options();
// Memory integrity: hypervisor-enforced kernel-mode code integrity is on.
inline constexpr uint32_t kCodeIntegrityHvciKmciEnabled = 0x400;

// The system folder (GetSystemDirectoryW), "C:\Windows\System32" on most machines; never read
// from the environment. Simulated: "os"."systemRoot" (default "C:\Windows") and "System32";
// call name os.system_folder.
OsResult<std::string> system_folder();

}  // namespace zt::sysinfo
