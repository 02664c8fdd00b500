#include "platform/restore.h"

#include <algorithm>

#include "common/text.h"
#include "platform/windows/win_util.h"

// After windows.h, whose types it uses.
#include <srrestoreptapi.h>

namespace zt::restore {

namespace {

using SetPointFn = BOOL(WINAPI*)(PRESTOREPOINTINFOW, PSTATEMGRSTATUS);

static_assert(sizeof(RESTOREPOINTINFOW::szDescription) / sizeof(WCHAR) == kDescriptionUnits);

// The library for one call, released when it goes out of scope.
class Library {
public:
    Library() : h_(::LoadLibraryExW(L"srclient.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}
    ~Library() {
        if (h_) ::FreeLibrary(h_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    HMODULE get() const { return h_; }

private:
    HMODULE h_;
};

}  // namespace

Result<int64_t, PointError> set_point(bool end, int64_t sequence, std::string_view description) {
    Library lib;
    if (!lib.get()) return err(PointError{PointError::Kind::NoLibrary, static_cast<uint32_t>(::GetLastError())});
    auto fn = reinterpret_cast<SetPointFn>(reinterpret_cast<void*>(::GetProcAddress(lib.get(), "SRSetRestorePointW")));
    if (!fn) return err(PointError{PointError::Kind::NoFunction, static_cast<uint32_t>(::GetLastError())});

    RESTOREPOINTINFOW info{};
    info.dwEventType = end ? kEndSystemChange : kBeginSystemChange;
    info.dwRestorePtType = kModifySettings;
    info.llSequenceNumber = end ? sequence : 0;
    const std::u16string units = text::utf8_to_utf16(description);
    const size_t n = std::min(units.size(), kDescriptionUnits - 1);
    for (size_t i = 0; i < n; ++i) info.szDescription[i] = static_cast<WCHAR>(units[i]);
    STATEMGRSTATUS status{};
    if (!fn(&info, &status)) return err(PointError{PointError::Kind::Refused, static_cast<uint32_t>(status.nStatus)});
    return static_cast<int64_t>(status.llSequenceNumber);
}

}  // namespace zt::restore
