#include "agent/profiles/inherit.h"

#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "common/text.h"

namespace zt::profiles {

namespace {

// The first profile of the document with each id.
std::unordered_map<std::string_view, const Profile*> index_by_id(const ProfilesFile& file) {
    std::unordered_map<std::string_view, const Profile*> by_id;
    for (const auto& p : file.profiles) by_id.emplace(p.id, &p);
    return by_id;
}

std::string join_arrow(const std::vector<std::string>& ids) {
    std::string out;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) out += " → ";
        out += ids[i];
    }
    return out;
}

// Walks extends graphs of one document, remembering the profiles walked to the end.
// Iterative, so that a long chain cannot exhaust the thread's stack. A profile this walker
// already walked to the end without failing could neither fail nor add anything when walked
// again, so it is passed over; ids that the caller's `order` held before are walked as usual
// and only not appended twice. Repeated walks must grow the same `order`.
class ExtendsWalker {
public:
    explicit ExtendsWalker(const ProfilesFile& file) : by_id_(index_by_id(file)) {}

    Status walk(std::string_view id, std::vector<std::string>& order, std::vector<std::string>& stack) {
        for (; seeded_ < order.size(); ++seeded_) in_order_.insert(order[seeded_]);
        on_stack_.clear();
        on_stack_.insert(stack.begin(), stack.end());
        const size_t base = stack.size();
        frames_.clear();

        Status failure;
        if (!enter(id, stack, failure)) return failure;
        while (!frames_.empty()) {
            Frame& top = frames_.back();
            if (top.next < top.profile->extends.size()) {
                const std::string& parent = top.profile->extends[top.next++];
                if (!enter(parent, stack, failure)) {
                    stack.resize(base);
                    return failure;
                }
                continue;
            }
            on_stack_.erase(stack.back());
            stack.pop_back();
            finished_.insert(top.profile->id);
            if (in_order_.insert(top.profile->id).second) {
                order.push_back(top.profile->id);
                seeded_ = order.size();
            }
            frames_.pop_back();
        }
        return {};
    }

private:
    struct Frame {
        const Profile* profile;
        size_t next = 0;  // next entry of its extends list
    };

    // Cycle check, look-up and push of one id; false with `failure` set when it fails.
    bool enter(std::string_view id, std::vector<std::string>& stack, Status& failure) {
        const std::string key(id);
        if (on_stack_.count(key)) {
            failure = err(fmt::format("ciclo em extends: {} → {}", join_arrow(stack), id));
            return false;
        }
        if (finished_.count(key)) return true;
        const auto found = by_id_.find(id);
        if (found == by_id_.end()) {
            failure = err(fmt::format("perfil inexistente: {}", id));
            return false;
        }
        stack.push_back(key);
        on_stack_.insert(key);
        frames_.push_back({found->second});
        return true;
    }

    std::unordered_map<std::string_view, const Profile*> by_id_;
    std::unordered_set<std::string> finished_;  // walked to the end by this walker
    std::unordered_set<std::string> in_order_;  // the ids of `order`
    size_t seeded_ = 0;                         // how much of `order` is in in_order_
    std::unordered_set<std::string> on_stack_;
    std::vector<Frame> frames_;
};

}  // namespace

Status walk_extends(const ProfilesFile& file, std::string_view id, std::vector<std::string>& order,
                    std::vector<std::string>& stack) {
    return ExtendsWalker(file).walk(id, order, stack);
}

Status check_inheritance(const ProfilesFile& file) {
    // One walker for all: what an earlier profile's walk finished cannot fail a later one.
    ExtendsWalker walker(file);
    std::vector<std::string> order;
    for (const auto& p : file.profiles) {
        std::vector<std::string> stack;
        if (auto s = walker.walk(p.id, order, stack); !s) return s;
    }
    return {};
}

Result<ResolvedProfile> resolve_profile(const ProfilesFile& file, std::string_view id) {
    std::vector<std::string> order, stack;
    if (auto walked = walk_extends(file, id, order, stack); !walked) return err(walked.error());

    const auto by_id = index_by_id(file);
    ResolvedProfile out;
    out.id = std::string(id);
    out.chain = order;
    std::unordered_set<std::string> services_seen;
    for (const std::string& step : order) {
        const Profile& p = *by_id.at(step);
        out.name = p.name;
        out.description = p.description;
        if (p.power_plan) out.power_plan = p.power_plan;
        out.game_mode = out.game_mode || p.game_mode;
        out.baixa_latencia = out.baixa_latencia || p.baixa_latencia;
        for (const auto& s : p.stop_services)
            if (services_seen.insert(text::ascii_lower(s)).second) out.stop_services.push_back(s);
        if (p.temp_cleanup) out.temp_cleanup = p.temp_cleanup;
        for (const auto& r : p.rules) {
            Rule copy = r;
            copy.id = fmt::format("{}/{}", p.id, r.id);
            out.rules.push_back(std::move(copy));
        }
    }
    return out;
}

std::optional<ProfileSummary> resolved_profiles_next(const ProfilesFile& file, size_t& pos) {
    while (pos < file.profiles.size()) {
        auto r = resolve_profile(file, file.profiles[pos++].id);
        if (!r) continue;
        return ProfileSummary{r->id, std::move(r->name), std::move(r->description), std::move(r->chain),
                              r->rules.size()};
    }
    return std::nullopt;
}

std::vector<ProfileSummary> profile_summaries(const ProfilesFile& file) {
    std::vector<ProfileSummary> out;
    size_t pos = 0;
    while (auto s = resolved_profiles_next(file, pos)) out.push_back(std::move(*s));
    return out;
}

}  // namespace zt::profiles
