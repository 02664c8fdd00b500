/*
 * Reads, writes and repairs the Run value that starts this program with Windows.
 * inicio_windows_comando_de builds the one command line that is written, and inicio_windows_nomeia
 * compares stored data with that same text, so what is written later reads as on. Reading also
 * asks the StartupApproved value of the same name, which can keep an entry off while its Run value
 * stays. The calls that repair or remove look at the stored value first and leave entries they do
 * not recognise alone.
 */
#include "app/session/start_windows.h"

#include <fmt/format.h>

#include "agent/quick_tools/startup_items.h"
#include "common/identity.h"
#include "common/text.h"
#include "common/winpath.h"
#include "platform/error.h"
#include "platform/processes.h"
#include "platform/registry.h"

namespace zt::app {

namespace {

std::string refused(uint32_t code) { return fmt::format("o Windows recusou a mudança (erro {})", code); }

// The user's Run entries are switched off and on in StartupApproved\Run, under the same name.
std::string chave_aprovados() { return quick_tools::inicializacao_chave_aprovados(quick_tools::Origem::Usuario); }

// Explorer starts the entry unless its StartupApproved value says off (a missing or unreadable
// value is on).
bool aprovado() {
    auto v = reg::get_value(reg::Hive::CurrentUser, chave_aprovados(), kRunValue);
    return !v || quick_tools::aprovado_ligado(&v->data);
}

}  // namespace

std::string inicio_windows_comando_de(std::string_view exe) { return "\"" + std::string(exe) + "\" --bandeja"; }

Result<std::string> inicio_windows_comando() {
    const std::string exe = proc::current_exe_path();
    if (exe.empty()) return err("não achei o executável: " + os_error(win_error::file_not_found).text());
    return inicio_windows_comando_de(exe);
}

bool inicio_windows_nomeia(std::string_view stored, std::string_view exe) {
    const std::string cmd = inicio_windows_comando_de(exe);
    // Compares the whole line, so a missing quote or an extra argument makes the entry another
    // one.
    return stored.size() == cmd.size() && text::iequals_ascii(stored, cmd);
}

std::optional<std::string> inicio_windows_executavel(std::string_view stored) {
    std::string_view file;
    if (!stored.empty() && stored.front() == '"') {
        // The search starts after the opening quote. For "C:\Meus Jogos\Zantor.exe" --bandeja this
        // gives C:\Meus Jogos\Zantor.exe; without a closing quote there is no file.
        const size_t close = stored.find('"', 1);
        if (close == std::string_view::npos) return std::nullopt;
        file = stored.substr(1, close - 1);
    } else {
        // Without a space, find gives npos and the whole text is taken. An unquoted C:\Meus
        // Jogos\Zantor.exe is cut to C:\Meus.
        file = stored.substr(0, stored.find(' '));
    }
    if (file.empty()) return std::nullopt;
    return std::string(file);
}

std::optional<std::string> inicio_windows_valor() {
    auto v = reg::read_sz(reg::Hive::CurrentUser, kRunKey, kRunValue);
    if (!v) return std::nullopt;
    // The data as stored, up to its terminating null.
    const std::u16string_view units(v->data(), std::min(v->size(), v->find(u'\0')));
    // Data without a null is taken whole, as the smaller of its size and npos is its size. Data
    // starting with a null counts as no value.
    if (units.empty()) return std::nullopt;
    return text::utf16_to_utf8(units);
}

bool inicio_windows_ler() {
    const std::string exe = proc::current_exe_path();
    // An unknown path reads as off instead of being compared as an empty name.
    if (exe.empty()) return false;
    auto stored = inicio_windows_valor();
    return stored && inicio_windows_nomeia(*stored, exe) && aprovado();
}

Result<bool> inicio_windows_apontar_para_esta() {
    auto stored = inicio_windows_valor();
    if (!stored) return false;
    auto file = inicio_windows_executavel(*stored);
    if (!file) return false;
    const auto name = winpath::file_name(*file);
    if (!name || !is_program_file(*name)) return false;
    // Built before the comparison below, so an unknown own path ends as an error here and an empty
    // path is never compared.
    auto cmd = inicio_windows_comando();
    if (!cmd) return err(cmd.error());
    if (winpath::equals(*file, proc::current_exe_path())) return false;  // already this file
    if (auto r = reg::set_value(reg::Hive::CurrentUser, kRunKey, kRunValue, reg::Value::sz(*cmd)); !r)
        return err(refused(r.error().code));
    return true;
}

Result<bool> inicio_windows_remover_se_de(std::string_view exe) {
    auto stored = inicio_windows_valor();
    if (!stored || !inicio_windows_nomeia(*stored, exe)) return false;
    // A value that vanished since it was read counts as removed, so file_not_found is no failure
    // here or below.
    if (auto r = reg::delete_value(reg::Hive::CurrentUser, kRunKey, kRunValue);
        !r && r.error().code != win_error::file_not_found)
        return err(refused(r.error().code));
    if (auto r = reg::delete_value(reg::Hive::CurrentUser, chave_aprovados(), kRunValue);
        !r && r.error().code != win_error::file_not_found)
        return err(refused(r.error().code));
    return true;
}

Status inicio_windows_gravar(bool ligar) {
    // Creates the key when it is absent, so the steps below find it in both directions.
    if (auto k = reg::create_key(reg::Hive::CurrentUser, kRunKey); !k)
        return err(fmt::format("não deu para abrir a lista de inicialização (erro {})", k.error().code));
    if (ligar) {
        auto cmd = inicio_windows_comando();
        if (!cmd) return err(cmd.error());
        if (auto r = reg::set_value(reg::Hive::CurrentUser, kRunKey, kRunValue, reg::Value::sz(*cmd)); !r)
            return err(refused(r.error().code));
        // Switched off in Task Manager before: that choice goes, or the entry stays off.
        if (auto r = reg::delete_value(reg::Hive::CurrentUser, chave_aprovados(), kRunValue);
            !r && r.error().code != win_error::file_not_found)
            return err(refused(r.error().code));
        return {};
    }
    // Switching off leaves the StartupApproved value as it is; the next switch on deletes it.
    if (auto r = reg::delete_value(reg::Hive::CurrentUser, kRunKey, kRunValue);
        !r && r.error().code != win_error::file_not_found)
        return err(refused(r.error().code));
    return {};
}

}  // namespace zt::app
