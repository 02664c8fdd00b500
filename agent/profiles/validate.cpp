#include "agent/profiles/validate.h"

#include <set>

#include <fmt/format.h>

#include "agent/guards/guard_lists.h"
#include "agent/profiles/inherit.h"
#include "agent/profiles/power_plans.h"
#include "agent/profiles/reader.h"
#include "common/text.h"
#include "platform/fs.h"

namespace zt::profiles {

namespace {

Status validate_defaults(const Defaults& d) {
    if (d.reapply_interval_s < 10) return err("defaults.reapply_interval_s mínimo é 10");
    if (d.poll_interval_ms < 500 || d.poll_interval_ms > 10000)
        return err("defaults.poll_interval_ms deve ficar entre 500 e 10000");
    if (d.memory_pressure_avail_pct < 3 || d.memory_pressure_avail_pct > 30)
        return err("defaults.memory_pressure_avail_pct deve ficar entre 3 e 30");
    if (d.memory_pressure_sustain_s < 30 || d.memory_pressure_sustain_s > 3600)
        return err("defaults.memory_pressure_sustain_s deve ficar entre 30 e 3600");
    return {};
}

Status validate_cpu_sets(const std::map<std::string, CpuSetDef>& sets) {
    for (const auto& [name, def] : sets) {
        if (const auto* list = std::get_if<CpuSetDef::List>(&def.form)) {
            if (list->threads.empty()) return err(fmt::format("cpu_sets.{} vazio", name));
            for (uint32_t t : list->threads)
                if (t > 1023) return err(fmt::format("cpu_sets.{}: índice lógico fora da faixa", name));
        } else if (const auto* except = std::get_if<CpuSetDef::AllExcept>(&def.form)) {
            if (except->set == name || !sets.count(except->set))
                return err(fmt::format("cpu_sets.{}: all_except aponta para conjunto inexistente", name));
        } else if (const auto* last = std::get_if<CpuSetDef::LastCores>(&def.form)) {
            if (last->n == 0) return err(fmt::format("cpu_sets.{}: quantidade de núcleos deve ser ≥ 1", name));
        } else if (const auto* first = std::get_if<CpuSetDef::FirstCores>(&def.form)) {
            if (first->n == 0) return err(fmt::format("cpu_sets.{}: quantidade de núcleos deve ser ≥ 1", name));
        }
    }
    return {};
}

bool is_valid_service_name(std::string_view s) {
    return !s.empty() && s.size() <= 256 && s.find_first_of("\"/\\") == std::string_view::npos;
}

Status validate_profile(const Profile& p, const std::map<std::string, CpuSetDef>& cpu_sets) {
    if (p.power_plan && !power_plan_guid(*p.power_plan))
        return err(fmt::format("perfil {}: power_plan desconhecido \"{}\"", p.id, *p.power_plan));
    for (const auto& s : p.stop_services) {
        if (!is_valid_service_name(s)) return err(fmt::format("perfil {}: nome de serviço inválido \"{}\"", p.id, s));
        if (guards::is_protected_service(s))
            return err(fmt::format("perfil {}: serviço \"{}\" é protegido (L-02/L-13)", p.id, s));
    }
    if (p.temp_cleanup && p.temp_cleanup->older_than_days == 0)
        return err(fmt::format("perfil {}: temp_cleanup.older_than_days mínimo é 1", p.id));
    std::set<std::string_view> rule_ids;
    for (const auto& r : p.rules) {
        if (!is_valid_id(r.id) || !rule_ids.insert(r.id).second)
            return err(fmt::format("perfil {}: id de regra inválido ou duplicado \"{}\"", p.id, r.id));
        if (auto s = validate_rule(r, cpu_sets); !s) return s;
    }
    return {};
}

}  // namespace

bool is_valid_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

Status validate_rule(const Rule& rule, const std::map<std::string, CpuSetDef>& cpu_sets) {
    const std::string& id = rule.id;
    if (rule.match.image.empty()) return err(fmt::format("regra {}: match.image é obrigatório", id));
    const bool foreground = rule.category == RuleCategory::Foreground;
    for (const auto& image : rule.match.image) {
        if (foreground && guards::is_anticheat_image(image)) continue;
        if (auto reason = guards::protected_process_reason(std::nullopt, image))
            return err(fmt::format("regra {}: \"{}\" está na lista de exclusão fixa ({})", id, image, *reason));
    }
    if (rule.cpu_set && !cpu_sets.count(*rule.cpu_set))
        return err(fmt::format("regra {}: cpu_set \"{}\" não definido em [cpu_sets]", id, *rule.cpu_set));
    if (!rule.cpu_set && !rule.priority && !rule.eco_qos && !rule.memory_priority && !rule.trim_working_set)
        return err(fmt::format("regra {}: nenhuma ação declarada", id));

    if (rule.category == RuleCategory::Background) {
        if (rule.priority && *rule.priority >= RulePriority::AboveNormal)
            return err(fmt::format("regra {}: background não pode ter prioridade acima do normal", id));
        if (rule.eco_qos == false)
            return err(fmt::format("regra {}: background com eco_qos = false não faz sentido; remova o campo", id));
        return {};
    }
    const std::string_view category = name_of(rule.category);
    if (rule.eco_qos == true)
        return err(fmt::format("regra {}: {} não pode receber EcoQoS (exige zero throttling)", id, category));
    if (rule.trim_working_set)
        return err(
            fmt::format("regra {}: {} não pode receber trim de working set (page faults em tempo real)", id, category));
    if (rule.priority && *rule.priority <= RulePriority::BelowNormal)
        return err(fmt::format("regra {}: {} não pode ter prioridade abaixo do normal", id, category));
    if (rule.memory_priority && *rule.memory_priority != RuleMemoryPriority::Normal)
        return err(fmt::format("regra {}: {} deve manter prioridade de memória normal", id, category));
    return {};
}

Status validate_profiles(const ProfilesFile& file) {
    if (file.schema != kSchema)
        return err(fmt::format("schema \"{}\" não suportado (esperado \"{}\")", file.schema, kSchema));
    if (auto s = validate_defaults(file.defaults); !s) return s;
    if (auto s = validate_cpu_sets(file.cpu_sets); !s) return s;

    std::set<std::string_view> profile_ids;
    for (const auto& p : file.profiles) {
        if (!is_valid_id(p.id)) return err(fmt::format("id de perfil inválido: \"{}\" (use a-z, 0-9, -)", p.id));
        if (!profile_ids.insert(p.id).second) return err(fmt::format("perfil duplicado: {}", p.id));
        if (auto s = validate_profile(p, file.cpu_sets); !s) return s;
    }
    return check_inheritance(file);
}

Result<ProfilesFile> parse_profiles(std::string_view text, bool is_json) {
    auto file = read_profiles(text, is_json);
    if (!file) return file;
    if (auto s = validate_profiles(*file); !s) return err(s.error());
    return file;
}

Result<std::string> read_profiles_text(std::string_view path) {
    auto data = fs::read_file(path);
    if (!data) return err(fmt::format("ler {}: {}", path, data.error().text()));
    if (!text::is_valid_utf8(*data)) return err(fmt::format("ler {}: o conteúdo não é UTF-8 válido", path));
    // Editors on Windows may save "UTF-8 with BOM"; the TOML reader skips the mark, the JSON one would not.
    if (data->starts_with("\xEF\xBB\xBF")) data->erase(0, 3);
    return std::move(*data);
}

Result<ProfilesFile> load_profiles_file(std::string_view path) {
    auto text = read_profiles_text(path);
    if (!text) return err(text.error());
    return parse_profiles(*text, is_json_profiles_path(path));
}

Result<ProfilesFile> refuse_foreground_rules(ProfilesFile file) {
    for (const auto& p : file.profiles)
        for (const auto& r : p.rules)
            if (r.category == RuleCategory::Foreground)
                return err(std::string(
                    "arquivo recusado: regras \"foreground\" mexem no programa em primeiro plano (o jogo), e o Zantor "
                    "nunca encosta no jogo"));
    return file;
}

}  // namespace zt::profiles
