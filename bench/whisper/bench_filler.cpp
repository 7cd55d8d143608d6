// remove_filler_words on a five-minute dictation (about 800 words with fillers).
// Goal: under 1 ms per call.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>

#include "whisper/filler.hpp"

namespace {

std::string five_minute_transcript() {
  constexpr std::array<std::string_view, 24> words = {
      "so",      "um,",  "we", "need", "to",        "uh",  "look", "at",       "the",   "numbers.", "you know", "it's",
      "kind of", "hard", "to", "say,", "basically", "the", "plan", "actually", "works", "I mean",   "right?",   "hmm",
  };
  std::string text;
  std::size_t count = 0;
  for (std::size_t i = 0; count < 800; ++i) {
    // Entries are spread over the list: i=0 picks 0 ("so"), i=1 picks 7 ("at"), i=5 picks 36 % 24
    // = 12 ("kind of"); each entry, even a two-word one, counts as one word.
    std::string_view word = words[(i * 7 + i / 5) % words.size()];
    if (!text.empty()) text += ' ';
    text += word;
    ++count;
  }
  return text;
}

void BM_RemoveFillerWords(benchmark::State& state) {
  // Built once outside the timed loop; DoNotOptimize keeps each call's result from being
  // discarded.
  const std::string text = five_minute_transcript();
  for (auto _ : state) benchmark::DoNotOptimize(vq::whisper::remove_filler_words(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["input_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_RemoveFillerWords)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
