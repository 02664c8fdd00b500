#include "platform/trust.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "platform/windows/win_util.h"

namespace zt::trust {

std::optional<std::string> signer_name(std::string_view path) {
    const std::wstring file_path = win::path_w(path);
    // The signature is verified on the file this handle holds, which nobody may change meanwhile.
    win::Handle held(::CreateFileW(file_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held.valid()) return std::nullopt;
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = file_path.c_str();
    file.hFile = held.get();

    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;

    GUID verify = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const HWND no_ui = static_cast<HWND>(INVALID_HANDLE_VALUE);
    const LONG status = ::WinVerifyTrust(no_ui, &verify, &data);

    std::optional<std::string> name;
    if (status == ERROR_SUCCESS) {
        CRYPT_PROVIDER_DATA* prov = ::WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer = prov ? ::WTHelperGetProvSignerFromChain(prov, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT* cert = signer ? ::WTHelperGetProvCertFromChain(signer, 0) : nullptr;
        if (cert && cert->pCert) {
            const DWORD n = ::CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
            if (n > 1) {
                std::wstring buf(n, L'\0');
                const DWORD got = ::CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr,
                                                       buf.data(), n);
                if (got > 1) {
                    buf.resize(got - 1);
                    name = win::narrow(buf);
                }
            }
        }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    (void)::WinVerifyTrust(no_ui, &verify, &data);
    return name;
}

}  // namespace zt::trust
