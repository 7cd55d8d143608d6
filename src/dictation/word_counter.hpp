#pragma once
// The monthly word statistic: words dictated in the current calendar month (UTC), persisted
// as "word_count" and "word_count_month" in config.json.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/guarded.hpp"

namespace vq::settings {
class ConfigSnapshot;
}

namespace vq::dictation {

// The monthly word statistic (the `word_counter` group of the application state).
struct WordCounter {
  std::string month;  // "YYYY-MM" of the current UTC date
  std::uint32_t count = 0;
};

// The snapshot given to the window: compact {"count":N,"month":"YYYY-MM"}.
struct WordCount {
  std::uint32_t count = 0;
  std::string month;
  bool operator==(const WordCount&) const = default;
};

using Clock = std::chrono::system_clock;

// "YYYY-MM" of the UTC date; a clock before 1970 counts as 1970-01-01.
std::string current_month();
std::string current_month(Clock::time_point now);

// Maximal runs of characters that are not Unicode White_Space.
std::size_t count_words(std::string_view text);

// The stored count when it belongs to the current month, else 0. Writes nothing.
WordCounter load_word_count();
WordCounter load_word_count(Clock::time_point now);
// The same from a reading of config.json made once for several keys (set-up).
WordCounter load_word_count(const settings::ConfigSnapshot& config, Clock::time_point now);

// The caller holds the `word_counter` lock. Resets at a month change, adds n (mod 2^32) and
// writes both members; a failed write is ignored, the counter keeps the new values.
void add_words(WordCounter& counter, std::uint32_t n);
void add_words(WordCounter& counter, std::uint32_t n, Clock::time_point now);

// Body of the window command `get_word_count`; a month change resets in memory only.
WordCount get_word_count(Guarded<WordCounter>& counter);
WordCount get_word_count(Guarded<WordCounter>& counter, Clock::time_point now);

WordCount word_count_of(const WordCounter& counter);
std::string serialize_word_count(const WordCount& count);

}  // namespace vq::dictation
