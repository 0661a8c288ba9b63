#include "tools/train/msvq_trainer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <numeric>

#include "codec/dsp/nlsf_spacing.h"
#include "codec/encoder/nlsf_quantizer.h"
#include "tools/common/code_length.h"

namespace brindle::train {

namespace {

using code_length::CDF_TOTAL;
using Centroids = std::vector<std::vector<int32_t>>;  // K x order

using code_length::log2_ratio_q20;
using code_length::rate_q5_of_slot;

// Slot of probability 2^(-rate/32): the middle of the slots whose code
// length rounds to rate.
int64_t slot_of_rate(int32_t rate) {
    int64_t lo = 0, hi = 0;
    for (int64_t slot = 1; slot <= CDF_TOTAL; ++slot) {
        if (rate_q5_of_slot(slot) == rate) {
            if (lo == 0) lo = slot;
            hi = slot;
        }
    }
    return (lo + hi) / 2;
}

// Slots adding up to 65535 in proportion to the weights (largest remainder),
// every slot at least 1; the first fixed.size() slots are given.
std::vector<int64_t> quantize_slots(const std::vector<int64_t>& weights, const std::vector<int64_t>& fixed) {
    const size_t n = weights.size();
    std::vector<int64_t> slot(n, 0), rem(n, 0);
    int64_t budget = CDF_TOTAL;
    for (size_t i = 0; i < fixed.size(); ++i) {
        slot[i] = fixed[i];
        budget -= fixed[i];
    }
    int64_t total = 0;
    for (size_t i = fixed.size(); i < n; ++i) total += weights[i];
    int64_t used = 0;
    for (size_t i = fixed.size(); i < n; ++i) {
        slot[i] = std::max<int64_t>(1, weights[i] * budget / total);
        rem[i] = weights[i] * budget % total;
        used += slot[i];
    }
    std::vector<size_t> order;
    for (size_t i = fixed.size(); i < n; ++i) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rem[a] > rem[b]; });
    for (size_t j = 0; used < budget; j = (j + 1) % order.size()) {
        slot[order[j]] += 1;
        used += 1;
    }
    for (size_t j = 0; used > budget; j = (j + 1) % order.size()) {
        const size_t i = order[order.size() - 1 - j];
        if (slot[i] > 1) {
            slot[i] -= 1;
            used -= 1;
        }
    }
    return slot;
}

// Rates and CDF of one stage from its index counts (add-half smoothing, so
// that every slot is non-empty).
void set_rates(TrainedBook& book, size_t s, const std::vector<int64_t>& counts, const FixedEntries& fixed) {
    std::vector<int64_t> weights(counts.size());
    for (size_t k = 0; k < counts.size(); ++k) weights[k] = 2 * counts[k] + 1;
    std::vector<int64_t> fixed_slots;
    if (s == 0) {
        for (int16_t r : fixed.stage0_rates) fixed_slots.push_back(slot_of_rate(r));
    }
    const std::vector<int64_t> slots = quantize_slots(weights, fixed_slots);
    book.rates_q5[s].assign(counts.size(), 0);
    book.cdfs[s].assign(counts.size() + 1, 0);
    for (size_t k = 0; k < counts.size(); ++k) {
        book.rates_q5[s][k] = static_cast<int16_t>(rate_q5_of_slot(slots[k]));
        book.cdfs[s][k + 1] = static_cast<uint16_t>(book.cdfs[s][k] + slots[k]);
    }
}

int64_t weighted_error(const int32_t* x, const int32_t* c, const int32_t* w, int32_t order) {
    int64_t e = 0;
    for (int32_t m = 0; m < order; ++m) {
        const int64_t d = x[m] - c[m];
        e += d * d * w[m];
    }
    return e;
}

// One stage's training problem: a target per frame, its weights and rate
// weight, and the frame's training weight.
struct StageData {
    int32_t order = 0;
    std::vector<std::array<int32_t, 16>> target;
    std::vector<const NlsfRecord*> rec;
};

struct Assignment {
    std::vector<int32_t> index;
    std::vector<int64_t> error;  // weighted error of the frame's choice
};

// Nearest centroid by weighted error plus mu x rate (rate in Q5, the
// encoder's units: error Q36 = mu Q15 x rate Q5 x 2^16).
Assignment assign(const StageData& d, const Centroids& c, const std::vector<int32_t>& rates, bool use_rate) {
    Assignment a;
    const size_t n = d.target.size();
    a.index.assign(n, 0);
    a.error.assign(n, 0);
    for (size_t f = 0; f < n; ++f) {
        int64_t best = INT64_MAX, best_err = 0;
        int32_t best_k = 0;
        for (size_t k = 0; k < c.size(); ++k) {
            const int64_t e = weighted_error(d.target[f].data(), c[k].data(), d.rec[f]->w_q6.data(), d.order);
            const int64_t cost = use_rate ? e + ((int64_t{d.rec[f]->mu_q15} * rates[k]) << 16) : e;
            if (cost < best) {
                best = cost;
                best_err = e;
                best_k = static_cast<int32_t>(k);
            }
        }
        a.index[f] = best_k;
        a.error[f] = best_err;
    }
    return a;
}

int32_t div_round(int64_t num, int64_t den) {
    return static_cast<int32_t>(num >= 0 ? (2 * num + den) / (2 * den) : -((-2 * num + den) / (2 * den)));
}

// Weighted per-line means of the frames assigned to each centroid; fixed
// centroids and empty ones stay. Returns the weighted counts.
std::vector<int64_t> update(const StageData& d, const Assignment& a, Centroids& c, const std::vector<bool>& fixed) {
    const size_t k_count = c.size();
    const auto order = static_cast<size_t>(d.order);
    std::vector<std::vector<int64_t>> num(k_count, std::vector<int64_t>(order, 0));
    std::vector<std::vector<int64_t>> den(k_count, std::vector<int64_t>(order, 0));
    std::vector<int64_t> counts(k_count, 0);
    for (size_t f = 0; f < d.target.size(); ++f) {
        const auto k = static_cast<size_t>(a.index[f]);
        const int64_t wf = d.rec[f]->weight;
        counts[k] += wf;
        for (size_t m = 0; m < order; ++m) {
            const int64_t w = wf * d.rec[f]->w_q6[m];
            num[k][m] += w * d.target[f][m];
            den[k][m] += w;
        }
    }
    for (size_t k = 0; k < k_count; ++k) {
        if (fixed[k] || counts[k] == 0) continue;
        for (size_t m = 0; m < order; ++m) {
            if (den[k][m] > 0) c[k][m] = div_round(num[k][m], den[k][m]);
        }
    }
    return counts;
}

// Gives every empty, free centroid the target of the worst-served frame of
// the cluster with the largest total error.
void reseed_empty(const StageData& d, const Assignment& a, Centroids& c, const std::vector<int64_t>& counts,
                  const std::vector<bool>& fixed) {
    std::vector<bool> taken(d.target.size(), false);
    for (size_t k = 0; k < c.size(); ++k) {
        if (fixed[k] || counts[k] > 0) continue;
        std::vector<int64_t> total(c.size(), 0);
        for (size_t f = 0; f < d.target.size(); ++f) total[static_cast<size_t>(a.index[f])] += a.error[f];
        const auto worst = static_cast<int32_t>(std::max_element(total.begin(), total.end()) - total.begin());
        int64_t e = -1;
        size_t pick = 0;
        for (size_t f = 0; f < d.target.size(); ++f) {
            if (a.index[f] == worst && !taken[f] && a.error[f] > e) {
                e = a.error[f];
                pick = f;
            }
        }
        if (e < 0) continue;
        taken[pick] = true;
        for (size_t m = 0; m < static_cast<size_t>(d.order); ++m) c[k][m] = d.target[pick][m];
    }
}

std::vector<int32_t> rates_of_counts(const std::vector<int64_t>& counts) {
    int64_t total = 0;
    for (int64_t n : counts) total += 2 * n + 1;
    std::vector<int32_t> r(counts.size());
    for (size_t k = 0; k < counts.size(); ++k) {
        r[k] = static_cast<int32_t>((32 * log2_ratio_q20(total, 2 * counts[k] + 1) + (int64_t{1} << 19)) >> 20);
    }
    return r;
}

void stabilize_stage0(Centroids& c, const std::vector<int32_t>& min_spacing, int32_t order) {
    for (auto& v : c) nlsf_enforce_spacing(v.data(), min_spacing.data(), order);
}

// Entropy-constrained weighted k-means of one stage. Without a starting
// point: binary splitting (LBG) from the weighted mean, each centroid split
// into c -/+ half its weighted mean absolute deviation; fixed vectors replace
// the free centroid nearest to them once the count is reached.
Centroids train_stage(const StageData& d, size_t k_count, const std::vector<std::vector<int32_t>>& fixed_vectors,
                      Centroids start, bool stage0, const std::vector<int32_t>& min_spacing,
                      const TrainSettings& settings, std::vector<int64_t>& counts_out) {
    const auto order = static_cast<size_t>(d.order);
    std::vector<bool> fixed(k_count, false);
    for (size_t k = 0; k < fixed_vectors.size(); ++k) fixed[k] = !fixed_vectors[k].empty();
    Centroids c = std::move(start);
    std::vector<int32_t> no_rates(k_count, 0);
    if (c.empty()) {
        c.assign(1, std::vector<int32_t>(order, 0));
        std::vector<bool> none(1, false);
        Assignment a{std::vector<int32_t>(d.target.size(), 0), std::vector<int64_t>(d.target.size(), 0)};
        update(d, a, c, none);
        while (c.size() < k_count) {
            // Deviations per centroid and line.
            Assignment cur = assign(d, c, no_rates, false);
            std::vector<std::vector<int64_t>> dev(c.size(), std::vector<int64_t>(order, 0));
            std::vector<int64_t> cnt(c.size(), 0);
            for (size_t f = 0; f < d.target.size(); ++f) {
                const auto k = static_cast<size_t>(cur.index[f]);
                cnt[k] += d.rec[f]->weight;
                for (size_t m = 0; m < order; ++m) dev[k][m] += d.rec[f]->weight * std::abs(d.target[f][m] - c[k][m]);
            }
            Centroids next;
            for (size_t k = 0; k < c.size(); ++k) {
                std::vector<int32_t> lo = c[k], hi = c[k];
                for (size_t m = 0; m < order; ++m) {
                    const int32_t delta = cnt[k] > 0 ? std::max<int32_t>(1, div_round(dev[k][m], 2 * cnt[k])) : 1;
                    lo[m] -= delta;
                    hi[m] += delta;
                }
                next.push_back(lo);
                next.push_back(hi);
            }
            c = std::move(next);
            std::vector<bool> free(c.size(), false);
            for (int32_t it = 0; it < settings.split_iterations; ++it) {
                const Assignment a2 = assign(d, c, no_rates, false);
                const std::vector<int64_t> counts = update(d, a2, c, free);
                reseed_empty(d, a2, c, counts, free);
            }
        }
        // Fixed vectors take the place of their nearest free centroid.
        std::vector<char> replaced(k_count, 0);
        for (size_t j = 0; j < fixed_vectors.size(); ++j) {
            if (fixed_vectors[j].empty()) continue;
            size_t best = k_count;
            int64_t best_e = INT64_MAX;
            std::vector<int32_t> ones(order, 1);
            for (size_t k = 0; k < k_count; ++k) {
                if (replaced[k]) continue;
                const int64_t e = weighted_error(fixed_vectors[j].data(), c[k].data(), ones.data(), d.order);
                if (e < best_e) {
                    best_e = e;
                    best = k;
                }
            }
            std::swap(c[best], c[j]);
            std::swap(replaced[best], replaced[j]);
            replaced[j] = 1;
        }
    }
    for (size_t j = 0; j < fixed_vectors.size(); ++j) {
        if (!fixed_vectors[j].empty()) c[j] = fixed_vectors[j];
    }
    if (stage0) stabilize_stage0(c, min_spacing, d.order);
    // Entropy-constrained passes.
    std::vector<int64_t> counts(k_count, 1);
    for (int32_t it = 0; it < settings.final_iterations; ++it) {
        const Assignment a = assign(d, c, rates_of_counts(counts), true);
        counts = update(d, a, c, fixed);
        reseed_empty(d, a, c, counts, fixed);
        if (stage0) stabilize_stage0(c, min_spacing, d.order);
    }
    const Assignment a = assign(d, c, rates_of_counts(counts), true);
    counts.assign(k_count, 0);
    for (size_t f = 0; f < d.target.size(); ++f) counts[static_cast<size_t>(a.index[f])] += d.rec[f]->weight;
    counts_out = counts;
    return c;
}

// Paths of the encoder's tree search over all frames.
std::vector<std::array<int32_t, 10>> search_paths(TrainedBook& book, const std::vector<const NlsfRecord*>& data) {
    const NlsfCodebook& view = book.view();
    std::vector<std::array<int32_t, 10>> paths(data.size());
    for (size_t f = 0; f < data.size(); ++f) {
        const NlsfRecord& r = *data[f];
        std::array<int32_t, 16> nlsf = r.nlsf_q15;
        nlsf_vq_search(paths[f].data(), nlsf.data(), view, r.prev_nlsf_q15.data(), r.w_q6.data(), r.mu_q15,
                       r.fluc_red_q16, r.survivors, r.order, r.after_reset);
    }
    return paths;
}

int32_t vector_at(const TrainedBook& b, size_t s, size_t k, size_t m) {
    return b.vectors[s][k * static_cast<size_t>(b.layout.order) + m];
}

int16_t clamp16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// Puts the free vectors of a stage in an order in which the leading fixed-
// rate slots hold the most frequent vectors and the cumulative probability
// crosses one half next to the decoder's start index (which only sets how
// long the decoder's search takes); permutes the vectors and counts alike.
// When the counts are flat, even the most frequent vectors first may cross
// a slot or two after the start index: that is as near as they allow.
void order_stage(TrainedBook& book, size_t s, std::vector<int64_t>& counts, size_t first_free, size_t frequent_slots) {
    const size_t n = counts.size();
    const auto order = static_cast<size_t>(book.layout.order);
    std::vector<size_t> perm(n);
    std::iota(perm.begin(), perm.end(), 0);
    std::stable_sort(perm.begin() + static_cast<std::ptrdiff_t>(first_free), perm.end(),
                     [&](size_t a, size_t b) { return counts[a] > counts[b]; });
    // perm is now decreasing in count after the fixed ones. Move the rarest
    // vectors to the front (after the frequent slots) while the half-way
    // point lies before the start index.
    const auto start = static_cast<size_t>(book.layout.start_indices[s]);
    int64_t total = 0;
    for (int64_t c : counts) total += 2 * c + 1;
    auto crossing = [&]() {
        int64_t acc = 0;
        for (size_t j = 0; j < n; ++j) {
            acc += 2 * counts[perm[j]] + 1;
            if (2 * acc >= total) return j;
        }
        return n - 1;
    };
    const size_t front = std::max(first_free, frequent_slots);
    for (size_t guard = 0; guard < n && crossing() + 1 < start; ++guard) {
        const size_t rare = perm.back();
        perm.pop_back();
        perm.insert(perm.begin() + static_cast<std::ptrdiff_t>(front), rare);
    }
    std::vector<int16_t> v(book.vectors[s].size());
    std::vector<int64_t> cnt(n);
    for (size_t j = 0; j < n; ++j) {
        for (size_t m = 0; m < order; ++m) v[j * order + m] = book.vectors[s][perm[j] * order + m];
        cnt[j] = counts[perm[j]];
    }
    book.vectors[s] = v;
    counts = cnt;
}

}  // namespace

TrainStats train_book(TrainedBook& book, const FixedEntries& fixed, const std::vector<const NlsfRecord*>& data,
                      const TrainSettings& settings) {
    const BookLayout& L = book.layout;
    const auto order = static_cast<size_t>(L.order);
    const size_t stages = L.stage_sizes.size();
    const bool from_scratch = book.vectors.empty();
    book.vectors.resize(stages);
    book.rates_q5.resize(stages);
    book.cdfs.resize(stages);
    auto fixed_of_stage = [&](size_t s) {
        std::vector<std::vector<int32_t>> fv(static_cast<size_t>(L.stage_sizes[s]));
        const std::vector<int16_t>* src = s == 0 ? &fixed.stage0_vector0 : (s == 1 ? &fixed.stage1_vector0 : nullptr);
        if (src != nullptr && !src->empty()) fv[0].assign(src->begin(), src->end());
        return fv;
    };

    // Stage by stage, each on the residuals of the stages before it.
    StageData d;
    d.order = L.order;
    d.rec = data;
    d.target.reserve(data.size());
    for (const NlsfRecord* r : data) d.target.push_back(r->nlsf_q15);
    std::vector<std::vector<int64_t>> counts(stages);
    for (size_t s = 0; s < stages; ++s) {
        const auto k_count = static_cast<size_t>(L.stage_sizes[s]);
        Centroids start;
        if (!from_scratch) {
            for (size_t k = 0; k < k_count; ++k) {
                start.emplace_back(order);
                for (size_t m = 0; m < order; ++m) start[k][m] = vector_at(book, s, k, m);
            }
        }
        const Centroids c =
            train_stage(d, k_count, fixed_of_stage(s), start, s == 0, L.min_spacing_q15, settings, counts[s]);
        book.vectors[s].assign(k_count * order, 0);
        for (size_t k = 0; k < k_count; ++k) {
            for (size_t m = 0; m < order; ++m) book.vectors[s][k * order + m] = clamp16(c[k][m]);
        }
        // Residuals for the next stage: the nearest vector with its rate.
        const Assignment a = assign(d, c, rates_of_counts(counts[s]), true);
        for (size_t f = 0; f < data.size(); ++f) {
            for (size_t m = 0; m < order; ++m) d.target[f][m] -= c[static_cast<size_t>(a.index[f])][m];
        }
    }
    auto arrange = [&]() {
        for (size_t s = 0; s < stages; ++s) {
            const bool has_fixed0 = s == 0 || (s == 1 && !fixed.stage1_vector0.empty());
            const size_t frequent = s == 0 ? fixed.stage0_rates.size() : 0;
            order_stage(book, s, counts[s], has_fixed0 ? 1 : 0, frequent);
            set_rates(book, s, counts[s], fixed);
        }
    };
    arrange();

    // Joint refinement: the encoder's search picks the paths; each stage's
    // vectors then become the weighted means of what the other stages leave.
    TrainStats stats;
    for (int32_t it = 0; it <= settings.joint_iterations; ++it) {
        const std::vector<std::array<int32_t, 10>> paths = search_paths(book, data);
        for (size_t s = 0; s < stages; ++s) counts[s].assign(static_cast<size_t>(L.stage_sizes[s]), 0);
        for (size_t f = 0; f < data.size(); ++f) {
            for (size_t s = 0; s < stages; ++s) counts[s][static_cast<size_t>(paths[f][s])] += data[f]->weight;
        }
        if (it == settings.joint_iterations) {
            // Statistics of the final paths.
            stats = TrainStats{};
            double bits = 0.0, err = 0.0;
            for (size_t f = 0; f < data.size(); ++f) {
                int32_t rate = 0;
                std::array<int32_t, 16> sum{};
                for (size_t s = 0; s < stages; ++s) {
                    const auto k = static_cast<size_t>(paths[f][s]);
                    rate += book.rates_q5[s][k];
                    for (size_t m = 0; m < order; ++m) sum[m] += vector_at(book, s, k, m);
                }
                stats.frames += 1;
                stats.weighted_frames += data[f]->weight;
                bits += data[f]->weight * rate / 32.0;
                err += data[f]->weight *
                       static_cast<double>(
                           weighted_error(data[f]->nlsf_q15.data(), sum.data(), data[f]->w_q6.data(), L.order) >> 16);
            }
            stats.mean_rate_bits = bits / static_cast<double>(stats.weighted_frames);
            stats.mean_weighted_error = err / static_cast<double>(stats.weighted_frames);
            arrange();
            break;
        }
        for (size_t s = 0; s < stages; ++s) {
            StageData sd;
            sd.order = L.order;
            sd.rec = data;
            sd.target.reserve(data.size());
            Assignment a{std::vector<int32_t>(data.size()), std::vector<int64_t>(data.size(), 0)};
            for (size_t f = 0; f < data.size(); ++f) {
                std::array<int32_t, 16> t = data[f]->nlsf_q15;
                for (size_t u = 0; u < stages; ++u) {
                    if (u == s) continue;
                    const auto k = static_cast<size_t>(paths[f][u]);
                    for (size_t m = 0; m < order; ++m) t[m] -= vector_at(book, u, k, m);
                }
                sd.target.push_back(t);
                a.index[f] = paths[f][s];
            }
            const auto k_count = static_cast<size_t>(L.stage_sizes[s]);
            Centroids c(k_count, std::vector<int32_t>(order));
            for (size_t k = 0; k < k_count; ++k) {
                for (size_t m = 0; m < order; ++m) c[k][m] = vector_at(book, s, k, m);
            }
            std::vector<bool> fixed_k(k_count, false);
            const std::vector<std::vector<int32_t>> fv = fixed_of_stage(s);
            for (size_t k = 0; k < k_count; ++k) fixed_k[k] = !fv[k].empty();
            for (size_t f = 0; f < data.size(); ++f) {
                const auto k = static_cast<size_t>(a.index[f]);
                a.error[f] = weighted_error(sd.target[f].data(), c[k].data(), data[f]->w_q6.data(), L.order);
            }
            const std::vector<int64_t> cnt = update(sd, a, c, fixed_k);
            reseed_empty(sd, a, c, cnt, fixed_k);
            if (s == 0) stabilize_stage0(c, L.min_spacing_q15, L.order);
            for (size_t k = 0; k < k_count; ++k) {
                for (size_t m = 0; m < order; ++m) book.vectors[s][k * order + m] = clamp16(c[k][m]);
            }
        }
        arrange();
    }
    return stats;
}

}  // namespace brindle::train
