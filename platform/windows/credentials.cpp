// The Credential Manager through CredReadW, CredWriteW and CredDeleteW (generic credentials).
#include "platform/credentials.h"

#include <windows.h>
#include <wincred.h>

#include <vector>

#include "platform/windows/win_util.h"

namespace zt::cred {

namespace {

std::optional<std::string> text_of(const wchar_t* w) {
    if (!w) return std::nullopt;
    return win::narrow(std::wstring_view(w));
}

}  // namespace

OsResult<Generic> read_generic(std::string_view target) {
    const std::wstring name = win::wide(target);
    PCREDENTIALW c = nullptr;
    if (!::CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &c)) return err(win::last_error());
    Generic g;
    g.user_name = text_of(c->UserName);
    g.comment = text_of(c->Comment);
    g.persist = c->Persist;
    if (c->CredentialBlob && c->CredentialBlobSize > 0) {
        g.blob.assign(std::string_view(reinterpret_cast<const char*>(c->CredentialBlob), c->CredentialBlobSize));
        ::SecureZeroMemory(c->CredentialBlob, c->CredentialBlobSize);
    }
    ::CredFree(c);
    return g;
}

OsResult<void> write_generic(std::string_view target, std::string_view comment, std::string_view user_name,
                             const secret::Text& blob, uint32_t persist) {
    std::wstring name = win::wide(target);
    std::wstring note = win::wide(comment);
    std::wstring user = win::wide(user_name);
    CREDENTIALW c{};
    c.Type = CRED_TYPE_GENERIC;
    c.TargetName = name.data();
    c.Comment = note.data();
    c.UserName = user.data();
    c.Persist = persist;
    // The system only reads the blob; it is handed over in place, never copied here.
    c.CredentialBlobSize = static_cast<DWORD>(blob.size());
    c.CredentialBlob = blob.empty() ? nullptr : reinterpret_cast<LPBYTE>(const_cast<char*>(blob.data()));
    if (!::CredWriteW(&c, 0)) return err(win::last_error());
    return {};
}

OsResult<void> delete_generic(std::string_view target) {
    const std::wstring name = win::wide(target);
    if (!::CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0)) return err(win::last_error());
    return {};
}

}  // namespace zt::cred
