/*
 * Turns the running frame counts from OBS into loss ratios over the last 60 s, and those into rule
 * levels. On each tick step feeds the rings, judges rendering, encoding and network, and writes
 * the rates to the shared status, with -1 where there is none. Quiet spells empty a ring so that
 * disturbed samples never enter a ratio. elevation_step comes after it, since it relies on the
 * availability and the last loss time that step records.
 */
#include "agent/live/obs_rules.h"

#include <algorithm>

#include "agent/live/live_sample.h"

namespace zt::live {

void CounterRing::push(double t, uint64_t skipped, uint64_t total) {
    if (len_ > 0) {
        const E& last = e_[(head_ + len_ - 1) % kCapacity];
        // The ring thus holds only samples that never decrease, which lets growth subtract
        // unsigned counts. A drop means the counter started again.
        if (t < last.t || skipped < last.s || total < last.n) clear();
    }
    e_[(head_ + len_) % kCapacity] = {t, skipped, total};
    // When the ring is full the new sample has just overwritten the oldest, so the head moves on
    // to the next oldest.
    if (len_ == kCapacity)
        head_ = (head_ + 1) % kCapacity;
    else
        ++len_;
}

// The base is the latest sample at least a window old: with samples every 2 s and now at 100, it
// is the one at 40. A younger ring may use its oldest sample once that is 90% of the window old,
// so 55 s of history serves and 50 s does not.
std::optional<std::pair<uint64_t, uint64_t>> CounterRing::growth(double now, double window) const {
    if (len_ == 0) return std::nullopt;
    const E& newest = e_[(head_ + len_ - 1) % kCapacity];
    const E* base = nullptr;
    for (size_t i = len_; i-- > 0;) {
        const E& e = e_[(head_ + i) % kCapacity];
        if (e.t <= now - window) {
            base = &e;
            break;
        }
    }
    if (!base) {
        const E& oldest = e_[head_];
        if (!(now - oldest.t >= window * 0.9)) return std::nullopt;
        base = &oldest;
    }
    return std::make_pair(newest.s > base->s ? newest.s - base->s : 0, newest.n > base->n ? newest.n - base->n : 0);
}

std::optional<double> CounterRing::ratio(double now) const {
    const auto g = growth(now);
    if (!g) return std::nullopt;
    // No new frames means no loss, and the division by zero is avoided.
    if (g->second == 0) return 0.0;
    return static_cast<double>(g->first) / static_cast<double>(g->second);
}

void ObsRules::step(double now, const std::optional<ObsReading>& obs, RulesStatus& rules) {
    obs_available_ = obs.has_value();
    if (!obs) {
        // The rings are emptied once, when OBS goes away. Clearing prev_streaming_ makes a stream
        // found on its return count as a fresh start, with its quiet spell.
        if (obs_was_available_) {
            render_.clear();
            encode_.clear();
            net_.clear();
            congestion_ring_.clear();
            prev_streaming_ = false;
        }
        obs_was_available_ = false;
        render_ratio_.reset();
        obs_render_ = obs_encode_ = obs_net_ = obs_elev_ = RuleState{};
        rules.obs_connected = rules.obs_streaming = false;
        rules.obs_render_rate = rules.obs_encode_rate = rules.obs_net_rate = -1.0f;
        return;
    }
    obs_was_available_ = true;
    obs_streaming_last_ = obs->streaming;
    obs_elevated_last_ = obs->elevated;
    if (obs->scene_changed) render_quiet_until_ = now + 10;
    const bool render_quiet = now < render_quiet_until_;
    // Each quiet tick clears the ring before the push, so only the last quiet sample survives.
    // With ticks each second and a scene change at 100, that is the one at 109, and a ratio
    // returns at about 163.
    if (render_quiet) render_.clear();
    if (obs->streaming && !prev_streaming_) {
        stream_quiet_until_ = now + 15;
        encode_.clear();
        net_.clear();
        congestion_ring_.clear();
    }
    const bool stream_quiet = now < stream_quiet_until_;
    if (stream_quiet) encode_.clear();
    render_.push(now, obs->render_skipped, obs->render_total);
    encode_.push(now, obs->encode_skipped, obs->encode_total);
    // Network samples are taken only during a stream, unlike render and encode.
    if (obs->streaming) {
        net_.push(now, obs->net_skipped, obs->net_total);
        congestion_ring_.push(now, std::clamp(obs->congestion, 0.0, 1.0));
    }
    prev_streaming_ = obs->streaming;

    // The limits are exclusive: 120 lost of 20000 is 0.006 and gives 3, 40 lost is 0.002 and gives
    // 2, and exactly 0.001 gives 0.
    auto lag_level = [](double r) -> uint8_t { return r > 0.005 ? 3 : r > 0.001 ? 2 : 0; };
    render_ratio_ = render_quiet ? std::nullopt : render_.ratio(now);
    obs_render_ = {};
    if (render_quiet) {
        obs_render_.ctx = 0x20;
    } else if (render_ratio_) {
        obs_render_.value = *render_ratio_;
        obs_render_.level = lag_level(*render_ratio_);
    }
    if (obs_render_.level) last_gpu_or_render_loss_ = now;

    obs_encode_ = {};
    obs_encode_.ctx = (obs->streaming ? 0 : 0x02) | (stream_quiet ? 0x20 : 0);
    const auto enc = encode_.ratio(now);
    if (!stream_quiet && enc) {
        obs_encode_.value = *enc;
        obs_encode_.level = lag_level(*enc);
    }

    obs_net_ = {};
    std::optional<double> netr;
    if (!obs->streaming) {
        obs_net_.ctx = 0x02;
    } else {
        netr = net_.ratio(now);
        if (netr) obs_net_.value = *netr;
        // Reconnecting is critical at once, even before the ring can give a ratio.
        if (obs->reconnecting) {
            obs_net_.level = 3;
            obs_net_.ctx = 0x40;
        } else if (netr) {
            obs_net_.level = *netr > 0.05 ? 3 : *netr > 0.01 ? 2 : 0;
        }
        const WindowMean cm = window_mean(congestion_ring_, now, 60);
        // Congestion lifts the level to at least 2 and never lowers a 3. Its bit is added, so a
        // congested reconnect shows 0xC0.
        if (cm.valid && cm.mean >= 0.5) {
            obs_net_.ctx |= 0x80;
            obs_net_.level = obs_net_.level == 3 ? 3 : 2;
        }
    }
    rules.obs_connected = true;
    rules.obs_streaming = obs->streaming;
    rules.obs_render_rate = render_ratio_ ? static_cast<float>(*render_ratio_) : -1.0f;
    rules.obs_encode_rate = !stream_quiet && enc ? static_cast<float>(*enc) : -1.0f;
    rules.obs_net_rate = obs->streaming && netr ? static_cast<float>(*netr) : -1.0f;
}

void ObsRules::elevation_step(double now, bool gpu_loss) {
    if (gpu_loss) last_gpu_or_render_loss_ = now;
    obs_elev_ = {};
    // An unknown elevation raises nothing; it must be known to be false.
    if (obs_available_ && obs_elevated_last_ && !*obs_elevated_last_ && last_gpu_or_render_loss_ &&
        now - *last_gpu_or_render_loss_ <= 86400)
        obs_elev_.level = 1;
}

// The quiet deadlines and the last loss time are kept. Ratios stay absent until the rings span
// enough time again.
void ObsRules::clear_histories() {
    congestion_ring_.clear();
    render_.clear();
    encode_.clear();
    net_.clear();
    render_ratio_.reset();
}

}  // namespace zt::live
