// The end of every streamed answer: what the final output adds to what the stream gave.
// Usually the stream gave it all; the argument is the answer's size in KiB.
#include <benchmark/benchmark.h>

#include <string>

#include "agent/LocalCursorSDKHarness.h"

using namespace relayden;

namespace {

std::string answerText(std::size_t bytes, std::string_view unit) {
    std::string text;
    while (text.size() < bytes) text += unit;
    return text;
}

BridgeRunResult run(const std::string& finalText, std::size_t streamedBytes) {
    return {CursorSDKOutput{finalText, {}, "agent-1", "run-1"}, finalText.substr(0, streamedBytes), {}};
}

const char* const kASCII = "The tests pass; run `make check` again.\n";
// Accents, a combining mark and an emoji with a skin tone among the words.
const char* const kMixed = "Caf\xC3\xA9 na\xC3\xAF" "ve e\xCC\x81t\xC3\xA9 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD ok.\n";

void topUp(benchmark::State& state, const char* unit, bool allStreamed) {
    std::string text = answerText(static_cast<std::size_t>(state.range(0)) << 10, unit);
    // A partial stream ends after a whole line, where a character ends.
    std::size_t streamed = allStreamed ? text.size() : text.rfind('\n', text.size() / 2) + 1;
    BridgeRunResult result = run(text, streamed);
    for (auto _ : state) benchmark::DoNotOptimize(LocalCursorSDKHarness::topUpEvents(result));
}

void BM_TopUpAllStreamedASCII(benchmark::State& state) { topUp(state, kASCII, true); }
void BM_TopUpAllStreamedMixed(benchmark::State& state) { topUp(state, kMixed, true); }
void BM_TopUpHalfStreamedMixed(benchmark::State& state) { topUp(state, kMixed, false); }

BENCHMARK(BM_TopUpAllStreamedASCII)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TopUpAllStreamedMixed)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TopUpHalfStreamedMixed)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
