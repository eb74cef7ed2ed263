#include "proc/temporal-filter.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "exceptions.h"
#include "proc/lanes.h"
#include "proc/ptr-option.h"
#include "simd.h"

#if OX2_X86_SIMD
#include <immintrin.h>
#endif

namespace liborvix {

namespace {

constexpr uint8_t persistence_min = 0, persistence_max = 8, persistence_step = 1, persistence_default = 3;
constexpr float temp_alpha_min = 0, temp_alpha_max = 1, temp_alpha_step = 0.01f, temp_alpha_default = 0.4f;
constexpr uint8_t temp_delta_min = 1, temp_delta_max = 100, temp_delta_step = 1, temp_delta_default = 20;

// How many of the history bits `from` down to `to` (bit 7 is the most recent frame) are set.
int valid_among(unsigned history, int from, int to) {
    int count = 0;
    for (int bit = from; bit >= to; --bit) count += (history >> bit) & 1u;
    return count;
}

bool rule_holds(uint8_t mode, unsigned history) {
    switch (mode) {
        case 1: return history == 0xFF;
        case 2: return valid_among(history, 7, 5) >= 2;
        case 3: return valid_among(history, 7, 4) >= 2;
        case 4: return valid_among(history, 7, 0) >= 2;
        case 5: return valid_among(history, 7, 6) >= 1;
        case 6: return valid_among(history, 7, 3) >= 1;
        case 7: return history != 0;
        case 8: return true;
        default: return false;
    }
}

// No value: 0 for depth, +0.0 (all bits zero) for disparity; -0.0 is a value as in the other
// filters.
bool no_value(uint16_t value) { return value == 0; }
bool no_value(float value) { return is_empty_disparity(value); }

unsigned rotate_right(unsigned value, unsigned places) {
    places %= 8;
    return ((value >> places) | (value << (8 - places))) & 0xFFu;
}

}  // namespace

temporal_filter::temporal_filter() {
    auto persistence = std::make_shared<ptr_option<uint8_t>>(persistence_min, persistence_max, persistence_step,
                                                             persistence_default, &persistence_, "Persistency mode");
    const char* names[] = {"Disabled",          "Valid in 8/8",      "Valid in 2/last 3",
                           "Valid in 2/last 4", "Valid in 2/8",      "Valid in 1/last 2",
                           "Valid in 1/last 5", "Valid in 1/8",      "Always on"};
    for (int i = 0; i < 9; ++i) persistence->set_description(static_cast<float>(i), names[i]);
    // Each action puts in force what its option reads, a refused value's truncation too, then
    // refuses a value off the option's grid.
    persistence->on_set([this, option = persistence.get()](float value) {
        on_set_persistence_control();
        if (!option->is_valid(value))
            throw invalid_value_exception(to_string() << "Unsupported temporal persistence param "
                                                      << static_cast<int>(value) << " is out of range.");
    });
    register_option(OX2_OPTION_HOLES_FILL, persistence);

    auto alpha = std::make_shared<ptr_option<float>>(temp_alpha_min, temp_alpha_max, temp_alpha_step,
                                                     temp_alpha_default, &alpha_,
                                                     "Alpha factor of Exp. moving average, 1=no filter, 0=infinite filter");
    alpha->on_set([this](float) { on_set_alpha(); });
    register_option(OX2_OPTION_FILTER_SMOOTH_ALPHA, alpha);

    auto delta = std::make_shared<ptr_option<uint8_t>>(temp_delta_min, temp_delta_max, temp_delta_step,
                                                       temp_delta_default, &delta_,
                                                       "Edge-preserving (gradient) threshold");
    delta->on_set([this, option = delta.get()](float value) {
        on_set_delta();
        if (!option->is_valid(value))
            throw invalid_value_exception(to_string() << "Unsupported temporal delta: " << value << " is out of range.");
    });
    register_option(OX2_OPTION_FILTER_SMOOTH_DELTA, delta);

    on_set_persistence_control();
    on_set_delta();
    on_set_alpha();
}

void temporal_filter::reset_memory() {
    std::fill(last_frame_.begin(), last_frame_.end(), uint8_t{0});
    std::fill(history_.begin(), history_.end(), uint8_t{0});
}

void temporal_filter::on_set_persistence_control() {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = persistence_.load();
    recalc_persistence_map();
    reset_memory();
}

void temporal_filter::on_set_delta() {
    std::lock_guard<std::mutex> lock(mutex_);
    delta_in_use_ = delta_.load();
    frame_index_ = 0;
    reset_memory();
}

void temporal_filter::on_set_alpha() {
    std::lock_guard<std::mutex> lock(mutex_);
    alpha_in_use_ = alpha_.load();
    one_minus_alpha_ = 1 - alpha_in_use_;
    frame_index_ = 0;
    reset_memory();
}

void temporal_filter::recalc_persistence_map() {
    std::array<bool, 256> base{};
    for (unsigned h = 0; h < 256; ++h) base[h] = rule_holds(mode_, h);
    for (unsigned k = 0; k < 256; ++k) {
        uint8_t entry = 0;
        for (unsigned r = 0; r < 8; ++r)
            if (base[rotate_right(k, r)]) entry = static_cast<uint8_t>(entry | (1u << r));
        persistence_map_[k] = entry;
    }
}

void temporal_filter::on_configured() {
    last_frame_.assign(frame_size_ * bytes_per_pixel_, 0);
    history_.assign(frame_size_ * bytes_per_pixel_, 0);
}

#if OX2_HAS_LANES
namespace {

__m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Eight 16-bit pixels from four-lane float blends, truncated as the scalar conversion does.
__m128i blend8(__m128i previous, __m128i current, float keep, float alpha) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi32(32768);
    auto half = [&](__m128i p, __m128i c) {
        const lanes v = lanes(_mm_cvtepi32_ps(p)) * keep + lanes(_mm_cvtepi32_ps(c)) * alpha;
        return _mm_sub_epi32(_mm_cvttps_epi32(v.v), bias);
    };
    const __m128i low = half(_mm_unpacklo_epi16(previous, zero), _mm_unpacklo_epi16(current, zero));
    const __m128i high = half(_mm_unpackhi_epi16(previous, zero), _mm_unpackhi_epi16(current, zero));
    return _mm_xor_si128(_mm_packs_epi32(low, high), _mm_set1_epi16(static_cast<short>(0x8000)));
}

}  // namespace

#if OX2_X86_SIMD
namespace {

// Sixteen pixels of the pass: what they give out and keep, and which of them are holes and which
// are close to their last value, for the history update.
struct pass16 {
    __m256i zero, below_delta;
    __m256 keep, alpha;

    // The blend of eight pixels widened to 32 bits, truncated as the scalar conversion does.
    OX2_TARGET_AVX2 __m256i blend(__m256i previous, __m256i current) const {
        return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(previous), keep),
                                                 _mm256_mul_ps(_mm256_cvtepi32_ps(current), alpha)));
    }

    // `allowed`: per pixel whether the rule lets a hole take its last value.
    OX2_TARGET_AVX2 __attribute__((always_inline)) void run(const uint16_t* input, uint16_t* pixels, uint16_t* last,
                                                            __m256i allowed, __m256i& hole, __m256i& close) const {
        const __m256i current = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input));
        const __m256i previous = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(last));
        hole = _mm256_cmpeq_epi16(current, zero);
        const __m256i difference =
                _mm256_or_si256(_mm256_subs_epu16(current, previous), _mm256_subs_epu16(previous, current));
        const __m256i near = _mm256_cmpeq_epi16(_mm256_subs_epu16(difference, below_delta), zero);
        // Close: both values there (neither is 0) and nearer than delta.
        close = _mm256_andnot_si256(_mm256_cmpeq_epi16(_mm256_min_epu16(current, previous), zero), near);
        const __m256i blended =
                _mm256_packus_epi32(blend(_mm256_unpacklo_epi16(previous, zero), _mm256_unpacklo_epi16(current, zero)),
                                    blend(_mm256_unpackhi_epi16(previous, zero), _mm256_unpackhi_epi16(current, zero)));
        // A hole the rule lets fill takes its last value, which is 0 when it has none; a hole keeps
        // its last value, any other pixel the value it gives out.
        const __m256i filled = _mm256_or_si256(current, _mm256_and_si256(previous, _mm256_and_si256(allowed, hole)));
        const __m256i out = _mm256_blendv_epi8(filled, blended, close);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels), out);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(last), _mm256_blendv_epi8(out, previous, hole));
    }
};

// The pass is bound by memory more than by arithmetic: the lines it reads next are asked for
// a kilobyte ahead of each stream (a prefetch past the end of a buffer is harmless). `bytes` is
// how much of the stream one step of the loop reads.
inline void fetch_ahead(const void* at, size_t bytes) {
    for (size_t line = 0; line < bytes; line += 64)
        _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(at) + 1024 + line), _MM_HINT_T0);
}

// Per history byte h, whether the rule lets a hole take its last value this frame: bit h % 8 of
// byte h / 8 of the frame's `allowed_bits`, found for 32 bytes at once with byte shuffles.
struct fill_rule {
    __m256i low_bits, high_bits, bit_of, seven, fifteen;

    OX2_TARGET_AVX2 explicit fill_rule(const uint8_t (&allowed_bits)[32])
        : low_bits(_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(allowed_bits)))),
          high_bits(_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(allowed_bits + 16)))),
          bit_of(_mm256_broadcastsi128_si256(_mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128))),
          seven(_mm256_set1_epi8(7)),
          fifteen(_mm256_set1_epi8(15)) {}

    OX2_TARGET_AVX2 __m256i allowed(__m256i h) const {
        const __m256i byte_index = _mm256_and_si256(_mm256_srli_epi16(h, 3), fifteen);
        const __m256i bits = _mm256_blendv_epi8(_mm256_shuffle_epi8(low_bits, byte_index),
                                                _mm256_shuffle_epi8(high_bits, byte_index), h);
        const __m256i bit = _mm256_shuffle_epi8(bit_of, _mm256_and_si256(h, seven));
        return _mm256_cmpeq_epi8(_mm256_and_si256(bits, bit), bit);
    }
};

// The history bytes after the pass: a hole loses this frame's bit, a pixel close to its last
// value gains it, any other starts again with it alone.
OX2_TARGET_AVX2 inline __m256i next_history(__m256i h, __m256i mask, __m256i hole, __m256i close) {
    return _mm256_blendv_epi8(_mm256_blendv_epi8(mask, _mm256_or_si256(h, mask), close), _mm256_andnot_si256(mask, h),
                              hole);
}

// The pass of smooth<uint16_t> on 32 pixels at a time, as the eight-lane pass does it: the
// history bytes in one register, the pixels in two. The history bytes are taken with their middle
// quarters swapped, the order in which the pixels' masks pack into bytes and their bytes widen to
// pixels within 128-bit halves. Returns how many pixels it did.
OX2_TARGET_AVX2 size_t smooth_avx2(const uint16_t* input, uint16_t* pixels, uint16_t* last, uint8_t* history,
                                   size_t count, const uint8_t (&allowed_bits)[32], uint8_t frame_bit, uint8_t delta,
                                   float keep, float alpha) {
    const pass16 pass{_mm256_setzero_si256(), _mm256_set1_epi16(static_cast<short>(delta - 1)), _mm256_set1_ps(keep),
                      _mm256_set1_ps(alpha)};
    const __m256i mask = _mm256_set1_epi8(static_cast<char>(frame_bit));
    const fill_rule rule(allowed_bits);
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        fetch_ahead(input + i, 64);
        fetch_ahead(last + i, 64);
        fetch_ahead(history + i, 32);
        const __m256i h =
                _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(history + i)), 0xD8);
        const __m256i allowed = rule.allowed(h);
        __m256i hole0, close0, hole1, close1;
        pass.run(input + i, pixels + i, last + i, _mm256_unpacklo_epi8(allowed, allowed), hole0, close0);
        pass.run(input + i + 16, pixels + i + 16, last + i + 16, _mm256_unpackhi_epi8(allowed, allowed), hole1, close1);
        const __m256i hole8 = _mm256_packs_epi16(hole0, hole1), close8 = _mm256_packs_epi16(close0, close1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(history + i),
                            _mm256_permute4x64_epi64(next_history(h, mask, hole8, close8), 0xD8));
    }
    return i;
}

// Eight disparities of the pass; as pass16, with +0.0 alone as a hole.
struct pass8 {
    __m256 keep, alpha, delta, magnitude;

    OX2_TARGET_AVX2 __attribute__((always_inline)) void run(const float* input, float* pixels, float* last,
                                                            __m256i allowed, __m256i& hole, __m256i& close) const {
        const __m256 current = _mm256_loadu_ps(input);
        const __m256 previous = _mm256_loadu_ps(last);
        const __m256i zero = _mm256_setzero_si256();
        hole = _mm256_cmpeq_epi32(_mm256_castps_si256(current), zero);
        const __m256i no_last = _mm256_cmpeq_epi32(_mm256_castps_si256(previous), zero);
        const __m256 near =
                _mm256_cmp_ps(_mm256_and_ps(_mm256_sub_ps(current, previous), magnitude), delta, _CMP_LT_OQ);
        close = _mm256_andnot_si256(_mm256_or_si256(hole, no_last), _mm256_castps_si256(near));
        const __m256 blended = _mm256_add_ps(_mm256_mul_ps(previous, keep), _mm256_mul_ps(current, alpha));
        const __m256 kept = _mm256_blendv_ps(current, blended, _mm256_castsi256_ps(close));
        // A hole the rule lets fill takes its last value, which has all bits 0 when it has none.
        const __m256 out = _mm256_blendv_ps(kept, _mm256_blendv_ps(current, previous, _mm256_castsi256_ps(allowed)),
                                            _mm256_castsi256_ps(hole));
        _mm256_storeu_ps(pixels, out);
        _mm256_storeu_ps(last, _mm256_blendv_ps(kept, previous, _mm256_castsi256_ps(hole)));
    }
};

// The pass of smooth<float> on 32 pixels at a time: the history bytes in one register, the
// pixels in four. The pixels' masks pack into bytes in the order of four-byte groups 0, 2, 4, 6,
// 1, 3, 5, 7, which one dword permutation puts right.
OX2_TARGET_AVX2 size_t smooth_avx2(const float* input, float* pixels, float* last, uint8_t* history, size_t count,
                                   const uint8_t (&allowed_bits)[32], uint8_t frame_bit, uint8_t delta, float keep,
                                   float alpha) {
    const pass8 pass{_mm256_set1_ps(keep), _mm256_set1_ps(alpha), _mm256_set1_ps(static_cast<float>(delta)),
                     _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF))};
    const __m256i mask = _mm256_set1_epi8(static_cast<char>(frame_bit));
    const __m256i in_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const fill_rule rule(allowed_bits);
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        fetch_ahead(input + i, 128);
        fetch_ahead(last + i, 128);
        fetch_ahead(history + i, 32);
        const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(history + i));
        const __m256i allowed = rule.allowed(h);
        __m256i hole[4], close[4];
        for (int k = 0; k < 4; ++k) {
            const __m128i quarter = k < 2 ? _mm256_castsi256_si128(allowed) : _mm256_extracti128_si256(allowed, 1);
            const __m256i widened = _mm256_cvtepi8_epi32(k % 2 == 0 ? quarter : _mm_srli_si128(quarter, 8));
            pass.run(input + i + 8 * k, pixels + i + 8 * k, last + i + 8 * k, widened, hole[k], close[k]);
        }
        auto bytes = [&](const __m256i (&m)[4]) OX2_TARGET_AVX2 {
            return _mm256_permutevar8x32_epi32(
                    _mm256_packs_epi16(_mm256_packs_epi32(m[0], m[1]), _mm256_packs_epi32(m[2], m[3])), in_order);
        };
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(history + i), next_history(h, mask, bytes(hole), bytes(close)));
    }
    return i;
}

}  // namespace
#endif

// The pass of smooth<uint16_t> on eight pixels at a time from pixel `i`; returns how far it got.
size_t temporal_filter::smooth_lanes(const uint16_t* input, uint16_t* pixels, uint16_t* last,
                                     const uint8_t* fill_allowed, size_t i) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i mask = _mm_set1_epi8(static_cast<char>(1u << frame_index_));
    const __m128i below_delta = _mm_set1_epi16(static_cast<short>(delta_in_use_ - 1));
    for (; i + 8 <= frame_size_; i += 8) {
        const __m128i current = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i));
        const __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last + i));
        const __m128i history = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(history_.data() + i));
        const __m128i hole = _mm_cmpeq_epi16(current, zero);
        const __m128i no_last = _mm_cmpeq_epi16(previous, zero);
        const __m128i difference = _mm_or_si128(_mm_subs_epu16(current, previous), _mm_subs_epu16(previous, current));
        const __m128i near = _mm_cmpeq_epi16(_mm_subs_epu16(difference, below_delta), zero);
        const __m128i close = _mm_andnot_si128(hole, _mm_andnot_si128(no_last, near));
        alignas(16) uint8_t allowed[16] = {};
        for (size_t k = 0; k < 8; ++k) allowed[k] = fill_allowed[history_[i + k]];
        const __m128i allowed8 = _mm_load_si128(reinterpret_cast<const __m128i*>(allowed));
        const __m128i fill = _mm_and_si128(_mm_andnot_si128(no_last, hole), _mm_unpacklo_epi8(allowed8, allowed8));
        const __m128i blended = blend8(previous, current, one_minus_alpha_, alpha_in_use_);

        const __m128i out = select(close, blended, select(fill, previous, current));
        const __m128i kept = select(hole, previous, select(close, blended, current));
        const __m128i hole8 = _mm_packs_epi16(hole, hole);
        const __m128i close8 = _mm_packs_epi16(close, close);
        const __m128i next_history =
                select(hole8, _mm_andnot_si128(mask, history), select(close8, _mm_or_si128(history, mask), mask));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i), out);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(last + i), kept);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(history_.data() + i), next_history);
    }
    return i;
}
#endif

template <class T>
void temporal_filter::smooth(const T* input, T* pixels) {
    T* last = reinterpret_cast<T*>(last_frame_.data());
    const uint8_t mask = static_cast<uint8_t>(1u << frame_index_);
    const float alpha = alpha_in_use_;
    const float keep = one_minus_alpha_;
    size_t i = 0;
#if OX2_HAS_LANES
    if (selected_simd_path() != simd_path::scalar) {
        // Whether the rule lets a hole take its last value, per history byte, for this frame.
        alignas(16) uint8_t fill_allowed[256];
        uint8_t allowed_bits[32] = {};
        for (size_t h = 0; h < 256; ++h) {
            const bool allowed = (persistence_map_[h] >> frame_index_) & 1u;
            fill_allowed[h] = allowed ? 0xFF : 0;
            allowed_bits[h / 8] = static_cast<uint8_t>(allowed_bits[h / 8] | (allowed << (h % 8)));
        }
#if OX2_X86_SIMD
        if (selected_simd_path() == simd_path::avx2)
            i = smooth_avx2(input, pixels, last, history_.data(), frame_size_, allowed_bits, mask, delta_in_use_, keep,
                            alpha);
#endif
        if constexpr (std::is_same_v<T, uint16_t>) i = smooth_lanes(input, pixels, last, fill_allowed, i);
    }
#endif
    for (; i < frame_size_; ++i) {
        const T current = input[i];
        const T previous = last[i];
        uint8_t& history = history_[i];
        pixels[i] = current;
        if (no_value(current)) {
            if (!no_value(previous) && (persistence_map_[history] >> frame_index_) & 1u) pixels[i] = previous;
            history = static_cast<uint8_t>(history & ~mask);
            continue;
        }
        if (no_value(previous)) {
            last[i] = current;
            history = mask;
            continue;
        }
        bool close;
        if constexpr (std::is_floating_point_v<T>)
            close = std::fabs(current - previous) < static_cast<float>(delta_in_use_);
        else
            close = std::abs(static_cast<int>(current) - static_cast<int>(previous)) < delta_in_use_;
        if (close) {
            history = static_cast<uint8_t>(history | mask);
            const T blended = static_cast<T>(static_cast<float>(previous) * keep + static_cast<float>(current) * alpha);
            pixels[i] = last[i] = blended;
        } else {
            last[i] = current;
            history = mask;
        }
    }
    frame_index_ = static_cast<uint8_t>((frame_index_ + 1) % 8);
}

void temporal_filter::filter(uint8_t* pixels) { filter_into(pixels, pixels); }

void temporal_filter::filter_into(const uint8_t* input, uint8_t* output) {
    if (frame_kind_ == OX2_EXTENSION_DISPARITY_FRAME)
        smooth(reinterpret_cast<const float*>(input), reinterpret_cast<float*>(output));
    else
        smooth(reinterpret_cast<const uint16_t*>(input), reinterpret_cast<uint16_t*>(output));
}

}  // namespace liborvix
