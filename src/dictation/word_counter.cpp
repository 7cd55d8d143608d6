/*
 * Keeps the monthly word statistic as a count and a "YYYY-MM" month. The count restarts in memory
 * when the month changes, and both values are written to the config store after each addition.
 * Loading accepts the stored count only when the stored month equals the current one.
 */
#include "dictation/word_counter.hpp"

#include <fmt/format.h>

#include "platform/json/json.hpp"
#include "platform/unicode/unicode.hpp"
#include "settings/config_store.hpp"

namespace vq::dictation {

namespace {

// A new month starts the count again, in memory.
void roll_over(WordCounter& counter, Clock::time_point now) {
  std::string month = current_month(now);
  // Any month that differs, earlier or later, resets the count.
  if (month != counter.month) {
    counter.count = 0;
    counter.month = std::move(month);
  }
}

}  // namespace

std::string current_month(Clock::time_point now) {
  using namespace std::chrono;
  auto since_epoch = floor<seconds>(now.time_since_epoch());
  // Times before the epoch are clamped to it and give "1970-01".
  if (since_epoch < seconds::zero()) since_epoch = seconds::zero();
  year_month_day date{sys_days{floor<days>(since_epoch)}};
  // The month is zero-padded to two digits, so month 3 gives "03".
  return fmt::format("{}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()));
}

std::string current_month() { return current_month(Clock::now()); }

std::size_t count_words(std::string_view text) { return unicode::count_words(text); }

WordCounter load_word_count(Clock::time_point now) { return load_word_count(settings::read_config(), now); }

WordCounter load_word_count(const settings::ConfigSnapshot& config, Clock::time_point now) {
  // The default is the current month with count 0. It is returned when the stored month is
  // missing, is not a string or is another month.
  WordCounter counter{current_month(now), 0};
  auto stored_month = config.get("word_count_month");
  if (!stored_month || !stored_month->is_string() || stored_month->get_ref<const std::string&>() != counter.month)
    return counter;
  // Only a non-negative integer counts; its lowest 32 bits are kept.
  if (auto stored = config.get("word_count"); stored && stored->is_number_integer()) {
    if (stored->is_number_unsigned()) {
      // A value above 2^32-1 keeps its low 32 bits, so 4294967297 gives 1.
      counter.count = static_cast<std::uint32_t>(stored->get<std::uint64_t>());
    } else if (auto v = stored->get<std::int64_t>(); v >= 0) {
      counter.count = static_cast<std::uint32_t>(v);
    }
  }
  return counter;
}

WordCounter load_word_count() { return load_word_count(Clock::now()); }

void add_words(WordCounter& counter, std::uint32_t n, Clock::time_point now) {
  // Rolling over first keeps words from a new month out of the old count.
  roll_over(counter, now);
  counter.count += n;  // unsigned: wraps modulo 2^32
  // A statistic that cannot be stored must not cost the dictation: both failures are ignored.
  (void)settings::config_set("word_count", json::Json(counter.count));
  (void)settings::config_set("word_count_month", json::Json(counter.month));
}

void add_words(WordCounter& counter, std::uint32_t n) { add_words(counter, n, Clock::now()); }

WordCount get_word_count(Guarded<WordCounter>& counter, Clock::time_point now) {
  auto guard = counter.lock();
  // Reading also rolls over, so a count from an earlier month reads as 0 without anything being
  // written to the config.
  roll_over(*guard, now);
  return word_count_of(*guard);
}

WordCount get_word_count(Guarded<WordCounter>& counter) { return get_word_count(counter, Clock::now()); }

WordCount word_count_of(const WordCounter& counter) { return WordCount{counter.count, counter.month}; }

std::string serialize_word_count(const WordCount& count) {
  json::OrderedJson out = json::OrderedJson::object();
  // Keys stay in insertion order, giving {"count":N,"month":"…"}.
  out["count"] = count.count;
  out["month"] = count.month;
  return json::to_compact(out);
}

}  // namespace vq::dictation
