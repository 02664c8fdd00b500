// Live monitor, watch-only list and phone panel commands. Those whose bodies come with the
// live monitor answer that they are not available yet.
#include "agent/live/watch_only.h"
#include "app/commands/commands.h"
#include "common/json.h"
#include "common/text.h"

namespace zt::app::cmd {

namespace {

json::Json list_json(const live::WatchOnlyList& list) {
    json::Json arr = json::Json::array();
    for (const auto& p : list) arr.push_back(p);
    return arr;
}

// Hands the list to the live monitor and answers it.
CommandResult hand_over(AppState& state, const live::WatchOnlyList& list) {
    if (state.monitor) live::monitor_set_watch_only(*state.monitor, list);
    return Reply::value(list_json(list));
}

// Writes the new list, then hands it over; a failed write leaves the monitor's copy as it was.
CommandResult store(AppState& state, live::WatchOnlyList list) {
    if (auto r = live::watch_only_save(list); !r) return err(r.error());
    return hand_over(state, list);
}

}  // namespace


CommandResult watch_only_get(host::App& /*app*/) { return Reply::value(list_json(live::watch_only_load())); }

CommandResult watch_only_add(host::App& /*app*/, AppState& state, std::string given) {
    auto pattern = live::watch_only_validate(given);
    if (!pattern) return err(pattern.error());
    live::WatchOnlyList list = live::watch_only_load();
    for (const auto& p : list)
        if (text::iequals_ascii(p, *pattern)) return hand_over(state, list);
    if (list.size() >= live::kWatchOnlyMax) return err(std::string("a lista aceita no máximo 64 entradas"));
    list.push_back(std::move(*pattern));
    return store(state, std::move(list));
}

CommandResult watch_only_remove(host::App& /*app*/, AppState& state, std::string pattern) {
    live::WatchOnlyList list = live::watch_only_load();
    const std::string_view given = live::watch_only_trim(pattern);
    if (std::erase_if(list, [&](const std::string& p) { return text::iequals_ascii(p, given); }) == 0)
        return hand_over(state, list);
    return store(state, std::move(list));
}

}  // namespace zt::app::cmd
