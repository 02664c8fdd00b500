// The OBS rules: frames lost in rendering, in the encoder and on the network over 60 s (with the
// quiet spells after a scene change and a stream's start), the reconnecting stream and the
// network's congestion, and OBS running without elevation while frames are lost.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "agent/live/history.h"
#include "agent/live/live_desk.h"
#include "agent/live/rule_state.h"

namespace zt::live {

struct RulesStatus;

// A ring of (time, skipped, total) OBS counters with its 60-s ratio.
class CounterRing {
public:
    static constexpr size_t kCapacity = 640;
    void clear() { head_ = len_ = 0; }
    // A sample out of time order or with a smaller count empties the ring first.
    void push(double t, uint64_t skipped, uint64_t total);
    size_t size() const { return len_; }
    // The skipped and total growth since the window's base; none without a valid base.
    std::optional<std::pair<uint64_t, uint64_t>> growth(double now, double window = 60) const;
    std::optional<double> ratio(double now) const;

private:
    struct E {
        double t;
        uint64_t s, n;
    };
    std::array<E, kCapacity> e_{};
    size_t head_ = 0, len_ = 0;
};

class ObsRules {
public:
    // This tick's figures, none when OBS is not available; writes the OBS members of rules.
    void step(double now, const std::optional<ObsReading>& obs, RulesStatus& rules);
    // R-OBS-NOT-ELEVATED, once the other families have run: OBS runs without elevation and frames
    // were lost (rendering, or the GPU saturated: gpu_loss) in the last 24 h.
    void elevation_step(double now, bool gpu_loss);
    // The machine slept: the counter rings and the congestion window start again.
    void clear_histories();

    bool available() const { return obs_available_; }
    // Whether OBS streamed at its last reading (kept while it is not available).
    bool streaming() const { return obs_streaming_last_; }
    // The render ratio over 60 s; none while quiet or without a full window.
    const std::optional<double>& render_ratio() const { return render_ratio_; }
    const CounterRing& render() const { return render_; }

    const RuleState& render_lag() const { return obs_render_; }
    const RuleState& encode_lag() const { return obs_encode_; }
    const RuleState& net_drop() const { return obs_net_; }
    const RuleState& not_elevated() const { return obs_elev_; }

private:
    MetricHistory congestion_ring_;
    CounterRing render_, encode_, net_;
    std::optional<double> last_gpu_or_render_loss_;
    double render_quiet_until_ = -1e300, stream_quiet_until_ = -1e300;
    bool prev_streaming_ = false;
    bool obs_was_available_ = false;
    bool obs_available_ = false;
    bool obs_streaming_last_ = false;
    std::optional<bool> obs_elevated_last_;
    std::optional<double> render_ratio_;
    RuleState obs_render_, obs_encode_, obs_net_, obs_elev_;
};

}  // namespace zt::live
