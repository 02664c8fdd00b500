// A helper for the installer's tests under Wine: what the installer's windows say, a click on one
// of their buttons, and a file held open the way another program holds it.
//   zantor_janelas_teste textos TITULO        every window whose title holds TITULO: its title, the
//                                             texts of its controls and the lines of its lists
//   zantor_janelas_teste clicar TITULO BOTAO  clicks the button whose text is BOTAO (its "&" aside)
//   zantor_janelas_teste [--zt-MODO] segurar ARQUIVO MARCA FIM
//                                             opens ARQUIVO for reading with read sharing only (as a
//                                             program using it does), writes its process id to MARCA
//                                             once it holds it, and lets it go when FIM exists (at
//                                             most 10 minutes)
//   zantor_janelas_teste executar LINHA       runs the command line LINHA as given (as Settings runs
//                                             an uninstall string) and exits with its exit code
//   zantor_janelas_teste medir TITULO TEXTO   the visible label (class Static) whose text holds TEXTO
//                                             in a window whose title holds TITULO: its size and the
//                                             size its whole text needs, drawn as the label draws it
//                                             (its style's wrapping, its font); exit 0 when the text
//                                             fits whole, 1 when it is cut or no such label is shown
//   zantor_janelas_teste sessoes              the process ids of the program's session windows
//                                             (class "Zantor.Sessao"), one a line
// Every text is written as UTF-8, one line each. Exit 0 done; 1 nothing found; 2 bad arguments.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

void linha(const std::wstring& w) {
    std::string s = utf8(w);
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    std::printf("%s\n", s.c_str());
}

// A window's text, also another process's (WM_GETTEXT is carried across processes).
std::wstring texto(HWND h) {
    wchar_t buf[4096];
    DWORD_PTR n = 0;
    if (!::SendMessageTimeoutW(h, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 5000, &n))
        return {};
    return std::wstring(buf, static_cast<size_t>(n));
}

std::wstring classe(HWND h) {
    wchar_t buf[256];
    const int n = ::GetClassNameW(h, buf, 256);
    return std::wstring(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// The lines of another process's list view: the item and its text are read and written in that
// process's memory.
void linhas_da_lista(HWND lista) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(lista, &pid);
    HANDLE p = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!p) return;
    constexpr size_t kTexto = 2048;
    auto* remoto = static_cast<char*>(
        ::VirtualAllocEx(p, nullptr, sizeof(LVITEMW) + kTexto * sizeof(wchar_t), MEM_COMMIT, PAGE_READWRITE));
    if (remoto) {
        DWORD_PTR total = 0;
        ::SendMessageTimeoutW(lista, LVM_GETITEMCOUNT, 0, 0, SMTO_ABORTIFHUNG, 5000, &total);
        for (DWORD_PTR i = 0; i < total; ++i) {
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = static_cast<int>(i);
            item.pszText = reinterpret_cast<wchar_t*>(remoto + sizeof(LVITEMW));
            item.cchTextMax = kTexto;
            SIZE_T escrito = 0;
            if (!::WriteProcessMemory(p, remoto, &item, sizeof item, &escrito)) break;
            DWORD_PTR n = 0;
            if (!::SendMessageTimeoutW(lista, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(remoto), SMTO_ABORTIFHUNG,
                                       5000, &n))
                break;
            std::vector<wchar_t> buf(kTexto, 0);
            SIZE_T lido = 0;
            if (!::ReadProcessMemory(p, remoto + sizeof(LVITEMW), buf.data(), kTexto * sizeof(wchar_t), &lido)) break;
            buf.back() = 0;
            linha(L"  linha: " + std::wstring(buf.data()));
        }
        ::VirtualFreeEx(p, remoto, 0, MEM_RELEASE);
    }
    ::CloseHandle(p);
}

struct Busca {
    std::wstring titulo;
    std::vector<HWND> achadas;
};

BOOL CALLBACK de_cima(HWND h, LPARAM l) {
    auto* b = reinterpret_cast<Busca*>(l);
    if (::IsWindowVisible(h) && texto(h).find(b->titulo) != std::wstring::npos) b->achadas.push_back(h);
    return TRUE;
}

std::vector<HWND> janelas(const std::wstring& titulo) {
    Busca b{titulo, {}};
    ::EnumWindows(de_cima, reinterpret_cast<LPARAM>(&b));
    return b.achadas;
}

BOOL CALLBACK mostrar_filha(HWND h, LPARAM) {
    if (!::IsWindowVisible(h)) return TRUE;
    const std::wstring c = classe(h);
    if (c == L"SysListView32") {
        linhas_da_lista(h);
        return TRUE;
    }
    const std::wstring t = texto(h);
    if (!t.empty()) linha(L"  " + c + L": " + t);
    return TRUE;
}

struct Botao {
    std::wstring rotulo;
    HWND achado = nullptr;
};

std::wstring sem_atalho(const std::wstring& s) {
    std::wstring out;
    for (wchar_t c : s)
        if (c != L'&') out.push_back(c);
    return out;
}

BOOL CALLBACK achar_botao(HWND h, LPARAM l) {
    auto* b = reinterpret_cast<Botao*>(l);
    if (classe(h) == L"Button" && ::IsWindowVisible(h) && ::IsWindowEnabled(h) && sem_atalho(texto(h)) == b->rotulo) {
        b->achado = h;
        return FALSE;
    }
    return TRUE;
}

int textos(const std::wstring& titulo) {
    const auto achadas = janelas(titulo);
    for (HWND h : achadas) {
        linha(L"janela: " + texto(h));
        ::EnumChildWindows(h, mostrar_filha, 0);
    }
    return achadas.empty() ? 1 : 0;
}

int clicar(const std::wstring& titulo, const std::wstring& rotulo) {
    for (HWND h : janelas(titulo)) {
        Botao b{rotulo};
        ::EnumChildWindows(h, achar_botao, reinterpret_cast<LPARAM>(&b));
        if (!b.achado) continue;
        // Posted: the button's window may open a modal loop of its own.
        ::PostMessageW(b.achado, BM_CLICK, 0, 0);
        return 0;
    }
    return 1;
}

int segurar(const std::wstring& arquivo, const std::wstring& marca, const std::wstring& fim) {
    HANDLE f = ::CreateFileW(arquivo.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    HANDLE m = ::CreateFileW(marca.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m != INVALID_HANDLE_VALUE) {
        const std::string pid = std::to_string(::GetCurrentProcessId());
        DWORD n = 0;
        ::WriteFile(m, pid.data(), static_cast<DWORD>(pid.size()), &n, nullptr);
        ::CloseHandle(m);
    }
    for (int i = 0; i < 6000 && ::GetFileAttributesW(fim.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) ::Sleep(100);
    ::CloseHandle(f);
    return 0;
}

struct Medida {
    std::wstring trecho;
    HWND achado = nullptr;
};

BOOL CALLBACK achar_rotulo(HWND h, LPARAM l) {
    auto* m = reinterpret_cast<Medida*>(l);
    if (::IsWindowVisible(h) && classe(h) == L"Static" && texto(h).find(m->trecho) != std::wstring::npos) {
        m->achado = h;
        return FALSE;
    }
    return TRUE;
}

// The label's font: its own when this process can read it (GDI handles are the owner's on
// Windows), else the dialog font NSIS's pages use, "MS Shell Dlg" 8 pt at this screen's DPI.
HFONT fonte_do(HWND h, HDC dc, std::wstring& qual) {
    DWORD_PTR f = 0;
    ::SendMessageTimeoutW(h, WM_GETFONT, 0, 0, SMTO_ABORTIFHUNG, 5000, &f);
    LOGFONTW lf{};
    if (f && ::GetObjectW(reinterpret_cast<HFONT>(f), sizeof lf, &lf) == sizeof lf) {
        qual = std::wstring(L"a do rótulo, ") + lf.lfFaceName;
        return ::CreateFontIndirectW(&lf);
    }
    qual = L"MS Shell Dlg 8 pt";
    return ::CreateFontW(-::MulDiv(8, ::GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                         DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         DEFAULT_PITCH | FF_DONTCARE, L"MS Shell Dlg");
}

int medir(const std::wstring& titulo, const std::wstring& trecho) {
    for (HWND janela : janelas(titulo)) {
        Medida m{trecho};
        ::EnumChildWindows(janela, achar_rotulo, reinterpret_cast<LPARAM>(&m));
        if (!m.achado) continue;
        RECT rc{};
        ::GetClientRect(m.achado, &rc);
        const LONG estilo = ::GetWindowLongW(m.achado, GWL_STYLE);
        const LONG tipo = estilo & SS_TYPEMASK;
        UINT flags = DT_CALCRECT | DT_EXPANDTABS;
        if (estilo & SS_NOPREFIX) flags |= DT_NOPREFIX;
        if (estilo & SS_EDITCONTROL) flags |= DT_EDITCONTROL;
        const bool quebra = tipo == SS_LEFT || tipo == SS_CENTER || tipo == SS_RIGHT;
        if (quebra) flags |= DT_WORDBREAK;
        HDC dc = ::GetDC(nullptr);
        std::wstring qual;
        HFONT fonte = fonte_do(m.achado, dc, qual);
        HGDIOBJ antes = ::SelectObject(dc, fonte);
        const std::wstring t = texto(m.achado);
        RECT precisa{0, 0, quebra ? rc.right : 0, 0};
        ::DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &precisa, flags);
        ::SelectObject(dc, antes);
        ::DeleteObject(fonte);
        ::ReleaseDC(nullptr, dc);
        const bool cabe = precisa.bottom <= rc.bottom && precisa.right <= rc.right;
        linha(L"rótulo: " + std::to_wstring(rc.right) + L"x" + std::to_wstring(rc.bottom) + L"; o texto precisa: " +
              std::to_wstring(precisa.right) + L"x" + std::to_wstring(precisa.bottom) + L" (" +
              (quebra ? L"quebra linhas" : L"uma linha") + L"; fonte " + qual + L"); " + (cabe ? L"cabe" : L"cortado"));
        return cabe ? 0 : 1;
    }
    linha(L"nenhum rótulo visível com esse texto");
    return 1;
}

int sessoes() {
    HWND h = nullptr;
    int n = 0;
    while ((h = ::FindWindowExW(nullptr, h, L"Zantor.Sessao", nullptr)) != nullptr) {
        DWORD pid = 0;
        if (::GetWindowThreadProcessId(h, &pid) && pid) {
            std::printf("%lu\n", static_cast<unsigned long>(pid));
            ++n;
        }
    }
    return n > 0 ? 0 : 1;
}

int executar(const std::wstring& linha) {
    std::vector<wchar_t> cmd(linha.begin(), linha.end());
    cmd.push_back(0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Wine loses a new process on the way in now and then (ERROR_INTERNAL_ERROR): start it again.
    for (int tentativa = 0;; ++tentativa) {
        std::vector<wchar_t> linha_copia = cmd;
        if (::CreateProcessW(nullptr, linha_copia.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) break;
        if (::GetLastError() != ERROR_INTERNAL_ERROR || tentativa == 2) return 127;
        ::Sleep(100u << tentativa);
    }
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 127;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // A copy of this helper named Zantor.exe may play one of the program's worker modes: its switch
    // comes first ("--zt-dpc segurar …") and is passed over here.
    if (argc > 1 && std::wstring_view(argv[1]).starts_with(L"--zt-")) {
        --argc;
        ++argv;
    }
    const std::wstring modo = argc > 1 ? argv[1] : L"";
    if (modo == L"textos" && argc == 3) return textos(argv[2]);
    if (modo == L"clicar" && argc == 4) return clicar(argv[2], argv[3]);
    if (modo == L"segurar" && argc == 5) return segurar(argv[2], argv[3], argv[4]);
    if (modo == L"executar" && argc == 3) return executar(argv[2]);
    if (modo == L"medir" && argc == 4) return medir(argv[2], argv[3]);
    if (modo == L"sessoes" && argc == 2) return sessoes();
    std::fprintf(stderr, "uso: textos TITULO | clicar TITULO BOTAO | segurar ARQUIVO MARCA FIM | executar LINHA | "
                         "medir TITULO TEXTO | sessoes\n");
    return 2;
}
