// Program entry. The desktop program and the worker modes come with the application shell;
// until then the entry only says so.
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    MessageBoxW(nullptr, L"O Zantor ainda n\u00e3o tem a janela principal nesta vers\u00e3o.", L"Zantor",
                MB_OK | MB_ICONINFORMATION);
    return 0;
}
#else
int main() {
    std::puts("O Zantor ainda não tem a janela principal nesta versão: use o zantor-dev.");
    return 0;
}
#endif
