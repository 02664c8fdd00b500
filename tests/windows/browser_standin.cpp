// A stand-in browser for the installer's tests under Wine (ZANTOR_BROWSER names it): it writes the
// page's address, taken from its "--app=" argument, to the file ZT_NAVEGADOR_ARQUIVO names (one
// line a start) and ends at once, so the test can call the program's commands as the page would.
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    wchar_t arquivo[MAX_PATH];
    const DWORD n = ::GetEnvironmentVariableW(L"ZT_NAVEGADOR_ARQUIVO", arquivo, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 2;
    std::wstring url;
    for (int i = 1; i < argc; ++i)
        if (std::wcsncmp(argv[i], L"--app=", 6) == 0) url = argv[i] + 6;
    if (url.empty()) return 2;
    HANDLE f = ::CreateFileW(arquivo, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    std::string linha;
    for (wchar_t c : url) linha.push_back(c < 128 ? static_cast<char>(c) : '?');
    linha += "\r\n";
    DWORD escritos = 0;
    const BOOL ok = ::WriteFile(f, linha.data(), static_cast<DWORD>(linha.size()), &escritos, nullptr);
    ::CloseHandle(f);
    return ok ? 0 : 1;
}
