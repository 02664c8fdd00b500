/*
 * Turns a resolved profile and a process table into an ordered list of items to apply, without
 * applying them. Power, service and cleanup items come straight from the profile; process items
 * come from a planner that matches rules to running processes, lets children inherit, and merges
 * the rules of each process into one setting per action. An item that should not run usually stays
 * in the plan with a note giving the reason, and the item states turn such a note into Skipped
 * unless a snapshot is pending. Running anti-cheat processes change how foreground rules are
 * matched and noted.
 */
#include "agent/optimizer/plan/plan.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "agent/optimizer/core/guards.h"
#include "agent/profiles/power_plans.h"
#include "common/json.h"
#include "common/text.h"
#include "common/unicode_lower.h"
#include "common/winpath.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace zt::opt {

namespace {

using json::Json;
using profiles::RuleCategory;

// Compares the whole text, so the same rule and image warn once however many processes match, and
// warnings keep the order of their first appearance.
void warn_once(Plan& plan, std::string text) {
    if (std::find(plan.warnings.begin(), plan.warnings.end(), text) == plan.warnings.end())
        plan.warnings.push_back(std::move(text));
}

// Leaves rule_id and note unset; callers with a rule or a reason for skipping fill them in
// afterwards.
PlanItem make_item(std::string key, std::string label, Target target, Json params, std::string_view action_id,
                   PlanGroup group) {
    PlanItem item;
    item.key = std::move(key);
    item.label = std::move(label);
    item.target = std::move(target);
    item.params = std::move(params);
    item.action_id = std::string(action_id);
    item.group = group;
    return item;
}

// ---- Profile-wide items ----

void power_items(const profiles::ResolvedProfile& p, Plan& plan) {
    if (p.power_plan) {
        // A plan name without a GUID yields a warning and no item, since there would be nothing to
        // pass to the action.
        if (auto guid = profiles::power_plan_guid(*p.power_plan)) {
            Json params = Json::object();
            params["guid"] = *guid;
            plan.items.push_back(make_item("power|A-PWR-PLAN", fmt::format("Plano de energia → {}", *p.power_plan),
                                           PowerSchemeTarget{}, std::move(params), "A-PWR-PLAN", PlanGroup::Power));
        } else {
            plan.warnings.push_back(fmt::format("power_plan inválido: {}", *p.power_plan));
        }
    }
    if (p.game_mode)
        plan.items.push_back(make_item("power|A-GAME-MODE", "Modo de Jogo do Windows → ligado",
                                       RegistryTarget{"HKCU\\Software\\Microsoft\\GameBar"}, Json::object(),
                                       "A-GAME-MODE", PlanGroup::Power));
    if (p.baixa_latencia) {
        struct Latency {
            std::string_view action;
            std::string_view label;
            Target target;
        };
        const Latency items[] = {
            {"A-PWR-LATENCY", "USB e PCIe sem economia de energia (tomada)", PowerSchemeTarget{}},
            {"A-MOUSE-ACCEL-OFF", "Mira 1:1: aceleração do mouse desligada",
             RegistryTarget{"HKCU\\Control Panel\\Mouse"}},
            {"A-GAMEDVR-OFF", "Gravação do Xbox Game Bar desligada", RegistryTarget{"HKCU\\System\\GameConfigStore"}},
        };
        // These items share the power group but have their own key prefix, for example
        // "latency|A-GAMEDVR-OFF".
        for (const auto& l : items)
            plan.items.push_back(make_item(fmt::format("latency|{}", l.action), std::string(l.label), l.target,
                                           Json::object(), l.action, PlanGroup::Power));
    }
}

void service_items(const profiles::ResolvedProfile& p, Plan& plan) {
    // The key holds the name in lower case, so "OemSvc" and "oemsvc" give the same key, while
    // label and target keep the profile's spelling.
    for (const auto& name : p.stop_services)
        plan.items.push_back(make_item(fmt::format("svc|A-SVC-OEM-DISABLE|{}", text::ascii_lower(name)),
                                       fmt::format("Parar e desativar serviço {}", name), ServiceTarget{name},
                                       Json::object(), "A-SVC-OEM-DISABLE", PlanGroup::Service));
}

void cleanup_items(const profiles::ResolvedProfile& p, Plan& plan) {
    if (!p.temp_cleanup || !p.temp_cleanup->enabled) return;
    const profiles::TempCleanup& tc = *p.temp_cleanup;
    struct Folder {
        std::string path;
        std::string_view kind;
    };
    std::vector<Folder> folders;
    // Profile targets are turned into concrete paths first, so that they and the extra folders go
    // through the same check below. The crash-dump folder is left out without a warning when
    // LOCALAPPDATA is unset or is not valid UTF-8.
    for (auto target : tc.targets) {
        if (target == profiles::TempTarget::UserTemp) {
            folders.push_back({fs::temp_path(), "user-temp"});  // as the system reports it
        } else if (auto local = env::get("LOCALAPPDATA"); local && text::is_valid_utf8(*local)) {
            folders.push_back({*local + "\\CrashDumps", "crash-dumps"});
        }
    }
    for (const auto& dir : tc.extra_dirs) folders.push_back({dir, "extra"});

    for (auto& f : folders) {
        Json params = Json::object();
        params["maxFiles"] = tc.max_files;
        params["olderThanDays"] = tc.older_than_days;
        PlanItem item =
            make_item(fmt::format("dir|A-TEMP-QUARANTINE|{}", text::to_lower_unicode(f.path)),
                      fmt::format("Temporários ({}) com mais de {} dia(s) → quarentena", f.kind, tc.older_than_days),
                      FolderTarget{f.path}, std::move(params), "A-TEMP-QUARANTINE", PlanGroup::Cleanup);
        // A refused folder keeps its item, with the refusal as its note, so the page can say why
        // it is not cleaned.
        if (auto check = cleanup_dir_check(f.path); !check) item.note = to_text(check.error());
        plan.items.push_back(std::move(item));
    }
}

// ---- Process items ----

constexpr std::string_view kEcoQosBrowserWarning =
    "regra \"{}\": EcoQoS em navegador pode causar engasgo de vídeo e áudio (vídeo ou live no segundo monitor). "
    "Use só para navegador ocioso sem vídeo/áudio.";
// The first placeholder takes the image name and the second the rule id; the text is formatted at
// run time, so the compiler does not check the arguments.
constexpr std::string_view kEmbeddedAntiCheatWarning =
    "{}: anti-cheat embutido — regra \"{}\" tratada como \"só observar\" (sem ação e sem handle; conta como jogo "
    "presente)";

// Compares whole names and ignores ASCII case: "game.exe" matches "GAME.EXE" but not "mygame.exe".
bool image_listed(const std::vector<std::string>& images, std::string_view image) {
    return std::any_of(images.begin(), images.end(),
                       [&](const std::string& i) { return i.size() == image.size() && text::iequals_ascii(i, image); });
}

// The rule's setting that fills one action slot, and the rule it came from.
template <class T>
struct Slot {
    // Null marks an empty slot. The value cannot do that, since false is a real setting for
    // EcoQoS. The pointer borrows from the profile's rules.
    const profiles::Rule* rule = nullptr;
    T value{};
    explicit operator bool() const { return rule != nullptr; }
    // Overwrites rule and value together, so the item's rule id names the rule that supplied the
    // value.
    void set(const profiles::Rule& r, T v) {
        rule = &r;
        value = std::move(v);
    }
};

// Plans the process items for one call of build_plan. It holds references and raw pointers into
// the input, so the profile, the scanner's table and the plan must outlive it and the table must
// not change meanwhile.
class ProcessPlanner {
public:
    ProcessPlanner(const PlanInput& in, Plan& plan) : in_(in), plan_(plan), rules_(in.profile.rules) {}

    // The order matters: index_of needs the sorted list, matching asks whether an anti-cheat runs,
    // and inheritance reads the finished direct matches. Items come out by ascending pid.
    void run() {
        eco_qos_warnings();
        collect_processes();
        detect_anti_cheat();
        match_directly();
        inherit_children();
        for (size_t i = 0; i < procs_.size(); ++i)
            if (!result_[i].empty()) process_items(i);
    }

private:
    void eco_qos_warnings() {
        if (in_.eco_qos_unavailable) return;  // no EcoQoS item at all
        for (const auto& rule : rules_) {
            // eco_qos is optional, so this skips both an unset value and an explicit false. The
            // warning depends on the rule alone, whether or not such a browser is running.
            if (rule.eco_qos != true) continue;
            const bool browser =
                std::any_of(rule.match.image.begin(), rule.match.image.end(),
                            [](const std::string& i) { return processes::image_group(i) == processes::ImageGroup::Browser; });
            if (browser) warn_once(plan_, fmt::format(fmt::runtime(kEcoQosBrowserWarning), rule.id));
        }
    }

    void collect_processes() {
        const auto& table = in_.scanner.table();
        procs_.reserve(table.size());
        // Stores addresses of the table's own records; nothing is copied.
        for (const auto& [pid, rec] : table) procs_.push_back(&rec);
        std::sort(procs_.begin(), procs_.end(),
                  [](const processes::ProcessRecord* a, const processes::ProcessRecord* b) { return a->pid < b->pid; });
        // result_ gets its size later, when inherit_children copies this vector.
        matched_.resize(procs_.size());
    }

    // Binary search that relies on the ascending pid order set up by collect_processes; returns
    // none for a pid that is not in the list.
    std::optional<size_t> index_of(uint32_t pid) const {
        auto it = std::lower_bound(procs_.begin(), procs_.end(), pid,
                                   [](const processes::ProcessRecord* r, uint32_t p) { return r->pid < p; });
        if (it == procs_.end() || (*it)->pid != pid) return std::nullopt;
        return static_cast<size_t>(it - procs_.begin());
    }

    void detect_anti_cheat() {
        for (const processes::ProcessRecord* r : procs_)
            if (is_anticheat_image(r->image())) plan_.anti_cheat_running.push_back(r->image());
        auto& list = plan_.anti_cheat_running;
        // Sorting first is what lets unique drop repeats, so two processes of one image are listed
        // once and the notes show a stable order.
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }

    bool anti_cheat_runs() const { return !plan_.anti_cheat_running.empty(); }

    void match_directly() {
        for (size_t r = 0; r < rules_.size(); ++r) {
            const profiles::Rule& rule = rules_[r];
            // A rule that lists no image matches nothing, even if it has path or command-line
            // patterns.
            if (rule.match.image.empty()) continue;
            const bool foreground = rule.category == RuleCategory::Foreground;
            for (size_t i = 0; i < procs_.size(); ++i) {
                const processes::ProcessRecord& p = *procs_[i];
                if (!image_listed(rule.match.image, p.image())) continue;
                // Protected processes get no rule. The warning is limited to the case where a
                // foreground rule names an anti-cheat image, because there the user expects an
                // effect that will not come.
                if (protected_process_reason(p.pid, p.image())) {
                    if (foreground && is_anticheat_image(p.image()))
                        warn_once(plan_, fmt::format(fmt::runtime(kEmbeddedAntiCheatWarning), p.image(), rule.id));
                    continue;
                }
                // While an anti-cheat runs no handle is opened on the game.
                if (!(foreground && anti_cheat_runs()) && !facts_match(rule.match, p)) continue;
                // With an anti-cheat running, a foreground rule gets here on the image name alone,
                // its path and command-line patterns unchecked. The outer loop goes over rules, so
                // each process collects its positions in ascending order.
                matched_[i].push_back(static_cast<uint32_t>(r));
            }
        }
    }

    // Both conditions must hold. An empty pattern list sets no condition, while a path or command
    // line that could not be obtained counts as no match.
    bool facts_match(const profiles::Match& m, const processes::ProcessRecord& p) {
        if (!m.path_contains.empty()) {
            const auto& path = cached_image_path(in_.facts, p.pid, p.create_time);
            if (!path || !match_patterns_any(*path, m.path_contains)) return false;
        }
        if (!m.cmdline_contains.empty()) {
            const auto& line = cached_command_line(in_.facts, p.pid, p.create_time);
            if (!line || !match_patterns_any(*line, m.cmdline_contains)) return false;
        }
        return true;
    }

    // A process that matched no rule takes the include_children rules of its nearest directly
    // matched ancestor, walking at most kChildWalkDepth parents.
    void inherit_children() {
        // Inheritance reads matched_ and writes result_, so inherited rules are not mistaken for
        // direct matches. If a launcher matched and its helper and the helper's worker did not,
        // the worker passes the helper at level 0 and finds the launcher at level 1.
        result_ = matched_;
        for (size_t i = 0; i < procs_.size(); ++i) {
            if (!matched_[i].empty()) continue;
            const processes::ProcessRecord* cur = procs_[i];
            // Keeps a protected process from getting through its parent what match_directly
            // refuses it.
            if (protected_process_reason(cur->pid, cur->image())) continue;
            for (int level = 0; level < kChildWalkDepth; ++level) {
                const processes::ProcessRecord* parent = in_.scanner.find(cur->parent_pid);
                // Ends the walk at a parent that is gone, or at a record that names itself as its
                // parent.
                if (!parent || cur->parent_pid == cur->pid) break;
                if (parent->create_time > cur->create_time) break;  // the parent's pid was reused
                const auto pi = index_of(parent->pid);
                if (pi && !matched_[*pi].empty()) {
                    for (uint32_t r : matched_[*pi])
                        if (rules_[r].match.include_children) result_[i].push_back(r);
                    // The nearest matched ancestor settles the matter: if none of its rules
                    // includes children, the walk does not look further up.
                    break;
                }
                cur = parent;
            }
        }
    }

    // Built on first use and then kept, so it must not be called before detect_anti_cheat has
    // completed the list.
    const std::string& anti_cheat_note() {
        if (ac_note_.empty()) {
            const bool limited = in_.file.defaults.anti_cheat_policy == profiles::AntiCheatPolicy::Limited;
            ac_note_ = fmt::format(fmt::runtime(limited ? "anti-cheat em execução ({}) — política limited: só CPU Set"
                                                        : "anti-cheat em execução ({}) — política skip-foreground"),
                                   fmt::join(plan_.anti_cheat_running, ", "));
        }
        return ac_note_;
    }

    void process_items(size_t i) {
        const processes::ProcessRecord& p = *procs_[i];
        std::vector<uint32_t>& positions = result_[i];
        // Ascending position in the profile is what gives later rules precedence in the merge
        // below.
        std::sort(positions.begin(), positions.end());

        RuleCategory category = RuleCategory::Foreground;
        Slot<profiles::RulePriority> priority;
        Slot<bool> eco_qos;
        Slot<const std::string*> cpu_set;
        Slot<profiles::RuleMemoryPriority> memory;
        Slot<profiles::TrimMode> trim;
        // Each setting is merged on its own. If rule 0 sets priority and memory priority and rule
        // 2 sets only priority, the priority comes from rule 2 and the memory priority stays with
        // rule 0.
        for (uint32_t r : positions) {
            const profiles::Rule& rule = rules_[r];
            // Unlike the optional settings, the category is overwritten by each rule, so the last
            // one decides it. The initial value does not survive, because run calls this only for
            // a process with rules.
            category = rule.category;
            if (rule.priority) priority.set(rule, *rule.priority);
            if (rule.eco_qos) eco_qos.set(rule, *rule.eco_qos);
            if (rule.cpu_set) cpu_set.set(rule, &*rule.cpu_set);
            if (rule.memory_priority) memory.set(rule, *rule.memory_priority);
            if (rule.trim_working_set) trim.set(rule, *rule.trim_working_set);
        }

        const std::string_view category_name = profiles::name_of(category);
        const std::string process_label = fmt::format("{} ({}) [{}]", p.image(), p.pid, category_name);
        const bool ac_case = anti_cheat_runs() && category == RuleCategory::Foreground;
        std::optional<std::string> ac_note;
        if (ac_case) ac_note = anti_cheat_note();
        std::optional<std::string_view> windows_note;
        // In the anti-cheat case the path is not asked for, in line with keeping away from the
        // game's process.
        if (!ac_case) {
            const auto& path = cached_image_path(in_.facts, p.pid, p.create_time);
            if (path) windows_note = system_root_reason(*path);
        }

        // Marks where this process's items begin, so that the loop at the end touches only them.
        const size_t first = plan_.items.size();
        // Adds one item for the process. The key carries the creation time beside the pid, so a
        // reused pid gives a different key and does not pick up the old process's record.
        auto add = [&](const profiles::Rule& rule, std::string_view action, std::string_view detail, Json params,
                       std::optional<std::string> note) {
            PlanItem item =
                make_item(fmt::format("proc|{}|{}:{}", action, p.pid, p.create_time),
                          fmt::format("{} · {}", process_label, detail), ProcessTarget{p.pid, p.image(), p.create_time},
                          std::move(params), action, PlanGroup::Process);
            item.rule_id = rule.id;
            item.note = std::move(note);
            plan_.items.push_back(std::move(item));
        };

        if (priority) {
            // The enum value serves as an index into both tables, so their order must follow the
            // enumerators.
            const auto v = static_cast<size_t>(priority.value);
            Json params = Json::object();
            params["class"] = profiles::kRulePriorityClasses[v];
            add(*priority.rule, "A-PROC-PRIORITY", fmt::format("prioridade {}", profiles::kRulePriorityTitles[v]),
                std::move(params), ac_note);
        }
        // Without EcoQoS support no item is made; the reason goes into the plan's notes once,
        // however many processes ask for it, and the other settings are still planned.
        if (eco_qos && in_.eco_qos_unavailable) {
            if (std::find(plan_.notes.begin(), plan_.notes.end(), *in_.eco_qos_unavailable) == plan_.notes.end())
                plan_.notes.push_back(*in_.eco_qos_unavailable);
        } else if (eco_qos) {
            Json params = Json::object();
            params["ecoQos"] = eco_qos.value;
            add(*eco_qos.rule, "A-PROC-ECOQOS", eco_qos.value ? "EcoQoS ligado" : "EcoQoS desligado", std::move(params),
                ac_note);
        }
        if (cpu_set) cpu_set_item(*cpu_set.rule, *cpu_set.value, ac_case, add);
        if (memory) {
            const uint32_t value = profiles::memory_priority_value(memory.value);
            Json params = Json::object();
            params["memoryPriority"] = value;
            add(*memory.rule, "A-PROC-MEMPRIO", fmt::format("prioridade de memória {}", value), std::move(params),
                ac_note);
        }
        // Trim gets no anti-cheat note: that case exists only for the foreground category, which
        // trim_item refuses anyway.
        if (trim) trim_item(p, *trim.rule, trim.value, category, add);

        // Runs last on purpose: the Windows reason replaces notes set earlier, such as a CPU Set
        // failure or a missing trim trigger.
        if (windows_note)
            for (size_t k = first; k < plan_.items.size(); ++k) plan_.items[k].note = std::string(*windows_note);
    }

    // Resolves the named set to logical threads, then maps each thread to the id of its record. An
    // unknown name or thread still produces an item, which explains itself through its note.
    template <class Add>
    void cpu_set_item(const profiles::Rule& rule, const std::string& name, bool ac_case, Add& add) {
        const std::string detail = fmt::format("CPU Set \"{}\"", name);
        auto threads = profiles::resolve_cpu_set(name, in_.file.cpu_sets, in_.cpu_sets, 0);
        std::vector<uint32_t> ids;
        std::optional<std::string> failure;
        if (!threads) {
            failure = threads.error();
        } else {
            for (uint32_t t : *threads) {
                auto rec = std::find_if(in_.cpu_sets.begin(), in_.cpu_sets.end(),
                                        [&](const profiles::CpuSetRecord& c) { return c.thread == t; });
                if (rec == in_.cpu_sets.end()) {
                    // One missing thread fails the whole set. If threads 2 and 3 are wanted and
                    // only 2 has a record, the item gets an empty id list, not half the set.
                    failure = fmt::format("thread lógica {} inexistente", t);
                    break;
                }
                ids.push_back(rec->id);
            }
        }
        Json params = Json::object();
        if (failure) {
            params["ids"] = Json::array();
            add(rule, "A-PROC-CPUSET", detail, std::move(params), std::move(failure));
            return;
        }
        std::sort(ids.begin(), ids.end());
        // Ids end up sorted and unique, for example 5, 4, 5 becomes 4, 5, while "logical" keeps
        // the threads as they were resolved.
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        params["ids"] = ids;
        params["logical"] = *threads;
        params["name"] = name;
        std::optional<std::string> note;
        // CPU Set is the one setting the limited policy still allows, so the note, which makes an
        // item count as skipped, is set here only under SkipForeground. The other anti-cheat items
        // carry it under both policies.
        if (ac_case && in_.file.defaults.anti_cheat_policy == profiles::AntiCheatPolicy::SkipForeground)
            note = anti_cheat_note();
        add(rule, "A-PROC-CPUSET", detail, std::move(params), std::move(note));
    }

    // Adds the trim item with the evidence for it. A trim stays without a note only when the
    // category is Background and a trigger fits the rule's mode.
    template <class Add>
    void trim_item(const processes::ProcessRecord& p, const profiles::Rule& rule, profiles::TrimMode mode, RuleCategory category,
                   Add& add) {
        using profiles::TrimMode;
        const LeakFinding* leak = nullptr;
        // The creation time must agree too, so a finding about an earlier process with the same
        // pid is ignored. The first confirmed finding is taken, even if a later one has a higher
        // level.
        for (const auto& f : in_.leaks)
            if (f.pid == p.pid && f.create_time == p.create_time && f.level >= kConfirmedLeakLevel) {
                leak = &f;
                break;
            }
        // A leak wins over pressure: with LeakOrPressure and both present the trigger is "leak".
        // In Pressure mode a leak alone triggers nothing.
        std::optional<std::string_view> trigger;
        if (leak && (mode == TrimMode::Leak || mode == TrimMode::LeakOrPressure))
            trigger = "leak";
        else if (in_.memory_pressure && (mode == TrimMode::Pressure || mode == TrimMode::LeakOrPressure))
            trigger = "pressure";

        std::optional<std::string> note;
        // Checked before the trigger, so a foreground process with a confirmed leak is refused for
        // its category.
        if (category != RuleCategory::Background) {
            note = fmt::format("trim proibido na categoria {}", profiles::name_of(category));
        } else if (!trigger) {
            // Indexed by the trim mode, so the texts must stay in the enumerators' order and a new
            // mode needs its own entry.
            static constexpr std::array<std::string_view, 3> kNoTrigger{
                "sem vazamento confirmado (R-LEAK-*) — trim não se aplica",
                "sem pressão de memória sustentada — trim não se aplica",
                "sem vazamento nem pressão de memória — trim não se aplica",
            };
            note = std::string(kNoTrigger[static_cast<size_t>(mode)]);
        }
        Json params = Json::object();
        params["category"] = profiles::name_of(category);
        // Names the leak even when it was not the trigger: in Pressure mode with both present,
        // "reason" is "pressure" and "leakRule" still holds the leak's rule.
        params["leakRule"] = leak ? Json(leak->rule_id) : Json(nullptr);
        params["reason"] = trigger ? Json(*trigger) : Json(nullptr);
        add(rule, "A-PROC-WS-TRIM-COND", "trim condicional de working set", std::move(params), std::move(note));
    }

    const PlanInput& in_;
    Plan& plan_;
    const std::vector<profiles::Rule>& rules_;
    std::vector<const processes::ProcessRecord*> procs_;     // ascending pid
    std::vector<std::vector<uint32_t>> matched_;  // by process: rules matched directly
    std::vector<std::vector<uint32_t>> result_;   // by process: matched or inherited rules
    // Empty means not built yet; see anti_cheat_note.
    std::string ac_note_;
};


// Matched as plain substrings, so entries must be in lower case. The leading backslash ties a
// fragment to the start of a path component, but without a closing one it also matches longer
// names: "\\vivaldi" is found in "\\vivaldi-old".
constexpr std::pair<std::string_view, std::string_view> kForbiddenFragments[] = {
    {"\\prefetch", "L-05"},
    {"\\google\\chrome\\user data", "L-17"},
    {"\\microsoft\\edge\\user data", "L-17"},
    {"\\mozilla\\firefox", "L-17"},
    {"\\bravesoftware", "L-17"},
    {"\\opera software", "L-17"},
    {"\\vivaldi", "L-17"},
    {"\\microsoft\\windows\\inetcache", "L-17"},
    {"\\microsoft\\windows\\webcache", "L-17"},
    {"\\packages\\", "L-17"},
    {"\\obs-studio", "L-17"},
    {"\\pravik", "L-17"},
    {"\\zantor", "L-17"},
};

}  // namespace

// Expects text already in lower case, since find compares exactly. The first matching row gives
// the code, which points at a literal and stays valid after the call.
std::optional<std::string_view> cleanup_forbidden_code(std::string_view lowered) {
    for (const auto& [fragment, code] : kForbiddenFragments)
        if (lowered.find(fragment) != std::string_view::npos) return code;
    return std::nullopt;
}

// Returns the canonical path without its verbatim prefix, or the reason for refusal. The later
// checks look at that form and not at the given text, so another spelling of the same folder meets
// the same rules. A folder that cannot be canonicalized is refused.
Result<std::string, OptError> cleanup_dir_check(std::string_view path) {
    if (!winpath::is_absolute(path)) return err(OptError::precondition(fmt::format("pasta não absoluta: {}", path)));
    auto canonical = fs::canonicalize(path);
    if (!canonical) return err(OptError::precondition(fmt::format("{}: {}", path, canonical.error().text())));
    std::string p = winpath::without_verbatim(*canonical);
    const std::string lower = text::to_lower_unicode(p);
    // Must come before the check of the roots: a browser's data folder under LOCALAPPDATA would
    // pass that one.
    if (auto code = cleanup_forbidden_code(lower)) return err(OptError::blacklisted(std::string(*code)));
    if (system_root_reason(p)) return err(OptError::precondition("pasta dentro de %SystemRoot%"));

    std::vector<std::string> roots;
    if (auto local = env::get("LOCALAPPDATA")) roots.push_back(*local);
    roots.push_back(fs::temp_dir());
    for (const auto& root : roots) {
        auto c = fs::canonicalize(root);
        // A root that cannot be resolved is skipped instead of failing the check; if no root is
        // left, the folder is refused below.
        if (!c) continue;
        // By whole components: "C:\\Temp2" is not inside "C:\\Temp".
        if (winpath::starts_with(p, winpath::without_verbatim(*c))) return p;
    }
    return err(OptError::precondition("pasta fora de %LOCALAPPDATA% / %TEMP%"));
}

// Profile-wide items come first and process items last, an order the item states keep. Problems do
// not stop the build; they end up as warnings, plan notes or item notes.
Plan build_plan(const PlanInput& in) {
    Plan plan;
    power_items(in.profile, plan);
    service_items(in.profile, plan);
    cleanup_items(in.profile, plan);
    ProcessPlanner(in, plan).run();
    return plan;
}

Json plan_item_to_json(const PlanItem& item) {
    Json j = Json::object();
    j["key"] = item.key;
    j["label"] = item.label;
    // A missing rule or note is written as null, so the reader finds the same keys in each item.
    j["ruleId"] = item.rule_id ? Json(*item.rule_id) : Json(nullptr);
    j["note"] = item.note ? Json(*item.note) : Json(nullptr);
    j["target"] = target_to_json(item.target);
    j["params"] = item.params;
    j["actionId"] = item.action_id;
    j["group"] = plan_group_name(item.group);
    return j;
}

Json plan_to_json(const Plan& plan) {
    Json items = Json::array();
    for (const auto& item : plan.items) items.push_back(plan_item_to_json(item));
    Json j = Json::object();
    j["items"] = std::move(items);
    j["antiCheatRunning"] = plan.anti_cheat_running;
    j["warnings"] = plan.warnings;
    // These are remarks about the plan as a whole, such as EcoQoS being unavailable; the reason
    // for skipping a single item is in that item's own "note".
    j["notes"] = plan.notes;
    return j;
}

}  // namespace zt::opt
