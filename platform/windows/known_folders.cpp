#include "platform/known_folders.h"

#include <shlobj.h>

#include "platform/windows/win_util.h"

namespace zt::folders {

namespace {

// FOLDERID_Windows {F38BF404-1D43-42F2-9305-67DE0B28FC23}
constexpr GUID kWindows{0xF38BF404, 0x1D43, 0x42F2, {0x93, 0x05, 0x67, 0xDE, 0x0B, 0x28, 0xFC, 0x23}};
// FOLDERID_ProgramFiles {905E63B6-C1BF-494E-B29C-65B732D3D21A}
constexpr GUID kProgramFiles{0x905E63B6, 0xC1BF, 0x494E, {0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A}};

OsResult<std::string> known(const GUID& id) {
    PWSTR path = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    if (FAILED(hr)) {
        if (path) ::CoTaskMemFree(path);
        return err(os_error(static_cast<uint32_t>(hr)));
    }
    std::string out = win::narrow(path);
    ::CoTaskMemFree(path);
    while (out.size() > 3 && out.back() == '\\') out.pop_back();
    return out;
}

}  // namespace

OsResult<std::string> windows() { return known(kWindows); }
OsResult<std::string> program_files() { return known(kProgramFiles); }

}  // namespace zt::folders
