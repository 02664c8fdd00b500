#include "platform/processor.h"

#include <cpuid.h>

#include "platform/windows/win_util.h"

namespace zt::cpu {

CpuidRegs cpuid(uint32_t leaf) {
    CpuidRegs r;
    __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

Result<void, OsError> logical_processor_information(std::span<std::byte> buffer, uint32_t& returned) {
    DWORD size = static_cast<DWORD>(buffer.size());
    auto* records = buffer.empty() ? nullptr : reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer.data());
    const BOOL ok = ::GetLogicalProcessorInformationEx(RelationAll, records, &size);
    returned = size;
    if (!ok) return err(win::last_error());
    return {};
}

}  // namespace zt::cpu
