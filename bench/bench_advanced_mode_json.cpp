// Saving and loading an 88-member JSON preset (every control present) beside the JSON library's
// own parse and four-blank print of the same text in the same run: that pair is the floor the
// preset's writer and reader build on (field table, number texts and checks on top).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kt7/advanced_mode/advanced-mode-json.h"
#include "kt7/advanced_mode/advanced-mode-preset-tables.h"

namespace {

// The default table with all nineteen controls set, as a colour model saves it.
liborvix::preset full_preset() {
    liborvix::preset p;
    liborvix::default_711(p);
#define OX2_BENCH_PRESENT(name, record, option) p.name.was_set = true;
    OX2_PRESET_DEPTH_CONTROLS(OX2_BENCH_PRESENT)
    OX2_PRESET_COLOR_CONTROLS(OX2_BENCH_PRESENT)
#undef OX2_BENCH_PRESENT
    p.color_contrast.value = 50;
    p.color_gamma.value = 300;
    p.color_white_balance.value = 4600;
    return p;
}

const liborvix::preset& preset_88() {
    static const liborvix::preset p = full_preset();
    return p;
}

const std::string& text_88() {
    static const std::string text = [] {
        const auto bytes = liborvix::generate_json(preset_88());
        return std::string(bytes.begin(), bytes.end());
    }();
    return text;
}

liborvix::option_range any_range(ox2_option, bool) { return {-1e6f, 1e6f, 1.f, 0.f}; }

void BM_generate_json(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(liborvix::generate_json(preset_88()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_88().size()));
}
BENCHMARK(BM_generate_json);

void BM_update_structs(benchmark::State& state) {
    const liborvix::control_range_lookup ranges = any_range;
    for (auto _ : state) {
        liborvix::preset p = preset_88();
        liborvix::update_structs(text_88(), p, ranges);
        benchmark::DoNotOptimize(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_88().size()));
}
BENCHMARK(BM_update_structs);

// Peers: the JSON library alone on the same text.
void BM_nlohmann_parse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text_88()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_88().size()));
}
BENCHMARK(BM_nlohmann_parse);

void BM_nlohmann_dump4(benchmark::State& state) {
    const auto parsed = nlohmann::json::parse(text_88());
    for (auto _ : state) benchmark::DoNotOptimize(parsed.dump(4));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_88().size()));
}
BENCHMARK(BM_nlohmann_dump4);

void BM_nlohmann_parse_and_dump4(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text_88()).dump(4));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_88().size()));
}
BENCHMARK(BM_nlohmann_parse_and_dump4);

}  // namespace

BENCHMARK_MAIN();
