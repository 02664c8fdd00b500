/*
 * Keeps a graphics choice for an executable inside a registry value of ';'-separated entries,
 * reading, rewriting or deleting it in the current user's hive. gpu_pref_valor and gpu_pref_numero
 * work on the text alone; gpu_jogo_definir and gpu_jogo_escolhas fetch that text through
 * gpu_jogo_listar and pass it to them. Nothing is cached between calls, so the registry is the one
 * source of state. Setting a choice creates the key first, then reads the old data, then writes
 * the merged text.
 */
#include "agent/quick_tools/game_gpu.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/json.h"
#include "common/text.h"
#include "common/unicode_lower.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/registry.h"

namespace zt::quick_tools {

namespace {

using reg::Hive;

// The '=' belongs to the compared prefix, so an entry such as "GpuPref=3" is not mistaken for this
// one.
constexpr std::string_view kEntrada = "GpuPreference=";

// Empty pieces are kept, so callers must cope with them: "A=1;" gives "A=1" and "". A missing ';'
// makes find return npos, which min lowers to the text's size; the next start is then size + 1 and
// ends the loop.
std::vector<std::string> pedacos(std::string_view dados) {
    std::vector<std::string> out;
    size_t inicio = 0;
    while (inicio <= dados.size()) {
        const size_t fim = std::min(dados.find(';', inicio), dados.size());
        out.push_back(text::trim(dados.substr(inicio, fim - inicio)));
        inicio = fim + 1;
    }
    return out;
}

// Joins byte pairs low byte first, which drops an odd last byte, and strips the terminating zeros
// so they do not end up in the entries.
std::string texto_sz(const std::vector<uint8_t>& bytes) {
    std::u16string u(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    while (!u.empty() && u.back() == u'\0') u.pop_back();
    return text::utf16_to_utf8(u);
}

bool tem_extensao_exe(std::string_view exe) {
    auto ext = winpath::extension(exe);
    return ext && text::iequals_ascii(*ext, "exe");
}

// A directory can also be named "x.exe", so existence alone is not enough.
bool arquivo_existe(std::string_view exe) {
    auto m = fs::metadata(exe);
    return m && !m->is_dir;
}

}  // namespace

Status gpu_prefs_chave(bool escrita) {
    auto r = escrita ? reg::create_key(Hive::CurrentUser, kChaveGpu) : reg::open_key(Hive::CurrentUser, kChaveGpu, false);
    if (!r) return err(fmt::format("UserGpuPreferences: erro {}", static_cast<int32_t>(r.error().code)));
    return {};
}

std::vector<std::pair<std::string, std::string>> gpu_jogo_listar() {
    std::vector<std::pair<std::string, std::string>> out;
    auto valores = reg::enum_values(Hive::CurrentUser, kChaveGpu, 1024, 1024, 2048);
    if (!valores) return out;
    for (auto& v : *valores)
        if (v.value.type == reg::Type::Sz) out.emplace_back(std::move(v.name), texto_sz(v.value.data));
    return out;
}

// Pieces with the prefix are dropped wherever they stand, duplicates too, and the new entry takes
// their place at the front. gpu_jogo_definir relies on the "GpuPreference=0;" this yields when
// clearing.
std::string gpu_pref_valor(std::optional<std::string_view> dados, uint32_t gpu) {
    std::string out = fmt::format("{}{};", kEntrada, gpu);
    for (const auto& p : pedacos(dados.value_or("")))
        if (!p.empty() && p.compare(0, kEntrada.size(), kEntrada) != 0) out += p + ";";
    return out;
}

// The first matching entry decides: if its number is malformed the answer is nullopt, and later
// entries are not tried.
std::optional<uint32_t> gpu_pref_numero(std::string_view dados) {
    for (const auto& p : pedacos(dados)) {
        if (p.compare(0, kEntrada.size(), kEntrada) != 0) continue;
        std::string_view resto = p;
        resto.remove_prefix(kEntrada.size());
        const std::string n = text::trim(resto);
        std::string_view d = n;
        if (!d.empty() && d.front() == '+') d.remove_prefix(1);
        if (d.empty()) return std::nullopt;
        uint64_t v = 0;
        for (char c : d) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + static_cast<uint64_t>(c - '0');
            // Checked after each digit, so v stays within 32 bits before the next multiplication
            // and the 64-bit sum cannot wrap, however long the digits run.
            if (v > UINT32_MAX) return std::nullopt;
        }
        return static_cast<uint32_t>(v);
    }
    return std::nullopt;
}

Status gpu_jogo_definir(std::string_view exe, uint32_t gpu) {
    if (gpu > 2) return err(std::string("preferência inválida"));
    const bool exe_ok = tem_extensao_exe(exe);
    if (auto r = gpu_prefs_chave(true); !r) return r;
    std::optional<std::string> atual;
    for (auto& [nome, dados] : gpu_jogo_listar())
        if (text::iequals_ascii(nome, exe)) {
            atual = std::move(dados);
            break;
        }
    if (!atual) {
        // A value the bounded listing left out (a long name or data) is read by its name, so its
        // other entries are never lost.
        if (auto v = reg::get_value(Hive::CurrentUser, kChaveGpu, exe); v && v->type == reg::Type::Sz)
            atual = texto_sz(v->data);
    }
    if (!exe_ok || !winpath::is_absolute(exe) || !(arquivo_existe(exe) || (gpu == 0 && atual)))
        return err(std::string("escolha o arquivo .exe do jogo"));
    std::string dados = gpu_pref_valor(atual, gpu);
    const auto falha = [](const OsError& e) { return fmt::format("não consegui gravar a preferência: erro {}", e.code); };
    if (gpu == 0) {
        // 16 is the length of "GpuPreference=0;". What remains is the other entries; if there are
        // none, the value itself is deleted.
        if (const auto pos = dados.find("GpuPreference=0;"); pos != std::string::npos) dados.erase(pos, 16);
        if (dados.empty()) {
            auto r = reg::delete_value(Hive::CurrentUser, kChaveGpu, exe);
            // Error 2 is the system's "not found": the value is already gone, which is what
            // clearing wants.
            if (!r && r.error().code != 2) return err(falha(r.error()));
            return {};
        }
    }
    if (auto r = reg::set_value(Hive::CurrentUser, kChaveGpu, exe, reg::Value::sz(dados)); !r) return err(falha(r.error()));
    return {};
}

// Sorting uses the lower-cased path, while the result carries the path as stored. Values whose
// number does not read are left out.
std::vector<std::pair<std::string, uint32_t>> gpu_jogo_escolhas() {
    std::vector<std::pair<std::string, std::pair<std::string, uint32_t>>> chaves;
    for (auto& [exe, dados] : gpu_jogo_listar())
        if (auto n = gpu_pref_numero(dados)) chaves.emplace_back(text::to_lower_unicode(exe), std::make_pair(exe, *n));
    std::stable_sort(chaves.begin(), chaves.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string, uint32_t>> out;
    for (auto& c : chaves) out.push_back(std::move(c.second));
    return out;
}

std::string gpu_jogo_status_json(const std::vector<std::pair<std::string, uint32_t>>& lista,
                                 const std::vector<std::string>& placas) {
    // Starting from an explicit array makes an empty list come out as [] and not null.
    json::Json l = json::Json::array();
    for (const auto& [exe, gpu] : lista) {
        json::Json e = json::Json::object();
        e["exe"] = exe;
        e["gpu"] = gpu;
        l.push_back(std::move(e));
    }
    json::Json out = json::Json::object();
    out["lista"] = std::move(l);
    out["placas"] = placas;
    return json::dump(out);
}

}  // namespace zt::quick_tools
