// Program entry: collects the command line as UTF-8 texts and hands it to program_main, which
// runs a worker mode or the desktop application.
#include <string>
#include <vector>

#include "app/entry.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "common/text.h"

namespace {

std::vector<std::string> command_line_args() {
    std::vector<std::string> out;
    int n = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (!argv) return out;
    for (int i = 0; i < n; ++i) {
        const std::wstring w(argv[i]);
        // Unpaired surrogates become U+FFFD.
        out.push_back(zt::text::utf16_to_utf8(std::u16string(w.begin(), w.end())));
    }
    ::LocalFree(argv);
    return out;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return static_cast<int>(zt::app::program_main(command_line_args()));
}
#else
int main(int argc, char** argv) {
    return static_cast<int>(zt::app::program_main(std::vector<std::string>(argv, argv + argc)));
}
#endif
