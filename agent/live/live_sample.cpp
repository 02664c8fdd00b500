/*
 * Turns a sample into a JSON object, by writing the snapshot text and parsing it back, and hands
 * system figures to the phone panel.
 */
#include "agent/live/live_sample.h"

#include "agent/panel/figures.h"
#include "common/json.h"

namespace zt::live {

using json::Json;

Json live_sample_json(const LiveSample& s) {
    std::string text;
    write_snapshot(text, snapshot_view(s));
    auto parsed = json::parse_strict(text);
    return parsed ? std::move(*parsed) : Json::object();
}

void publish_to_panel(const SystemFigures& f) {
    panel::PanelFigures p;
    p.cpu = f.cpu_known ? std::optional(f.cpu_util_pct) : std::nullopt;
    p.gpu = f.gpu3d_known ? std::optional(f.gpu3d_max_pct) : std::nullopt;
    // With 16,384 MB in total and 6,144 available, 10 GiB are in use.
    p.mem_usada_gib = (f.phys_total_mb - f.phys_avail_mb) / 1024.0f;
    p.mem_total_gib = f.phys_total_mb / 1024.0f;
    panel::painel_cache_guardar(p);
}

}  // namespace zt::live
