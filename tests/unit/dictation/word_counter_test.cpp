/*
 * Tests the monthly word counter. current_month labels a time with its UTC "YYYY-MM", count_words
 * counts runs between Unicode white space, and serialize_word_count writes compact JSON.
 * load_word_count and add_words read and update the "word_count" and "word_count_month" members of
 * the settings file in a per-test config folder. Loading only reads, while adding writes both
 * members back, keeps other members, and restarts the count when the month changes.
 */
#include "dictation/word_counter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/config_store.hpp"
#include "support/config_dir.hpp"

namespace vq::dictation {
namespace {

using namespace std::chrono;
using json::Json;

// Builds a UTC time point from a calendar date and a time of day.
Clock::time_point at(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

TEST(CurrentMonth, IsTheUtcCalendarMonth) {
  struct Row {
    Clock::time_point now;
    std::string month;
  };
  // Any time before the epoch, even half a second before it or in 1900, yields "1970-01" rather
  // than an earlier month. The other rows check the last second of a month against the first of
  // the next, including a leap day and a year end.
  const std::vector<Row> rows = {
      {Clock::time_point{}, "1970-01"},
      {Clock::time_point{} - seconds{1}, "1970-01"},
      {Clock::time_point{} - milliseconds{500}, "1970-01"},
      {at(1969, 7, 20, 20, 17), "1970-01"},
      {at(1900, 1, 1), "1970-01"},
      {at(1970, 1, 31, 23, 59, 59), "1970-01"},
      {at(1970, 2, 1), "1970-02"},
      {at(2024, 2, 29, 23, 59, 59), "2024-02"},
      {at(2024, 3, 1), "2024-03"},
      {at(2025, 3, 31, 23, 59, 59), "2025-03"},
      {at(2025, 4, 1), "2025-04"},
      {at(2000, 12, 31, 23, 59, 59), "2000-12"},
      {at(2001, 1, 1), "2001-01"},
      {at(2025, 9, 30, 12), "2025-09"},
      {at(2025, 10, 1), "2025-10"},
  };
  for (const auto& r : rows) EXPECT_EQ(current_month(r.now), r.month) << r.month;
  // Without an argument, the present time is used, so only the length of "YYYY-MM" is checked.
  EXPECT_EQ(current_month().size(), 7u);
}

TEST(CountWords, CountsRunsBetweenUnicodeWhiteSpace) {
  // Line feed and no-break space both separate words.
  EXPECT_EQ(count_words("one\ntwo\u00a0three"), 3u);
  EXPECT_EQ(count_words("  \t\u3000 "), 0u);
  EXPECT_EQ(count_words(""), 0u);
  EXPECT_EQ(count_words("Hello, world!"), 2u);
  // The line separator, the narrow no-break space and NEL also separate, whereas punctuation in
  // the earlier case stays part of a word.
  EXPECT_EQ(count_words("a\u2028b\u202fc\u0085d"), 4u);
}

TEST(SerializeWordCount, IsCompactCountThenMonth) {
  EXPECT_EQ(serialize_word_count({41, "2025-03"}), R"({"count":41,"month":"2025-03"})");
  // The largest 32-bit count is written in full, with "count" before "month".
  EXPECT_EQ(serialize_word_count({4294967295u, "1970-01"}), R"({"count":4294967295,"month":"1970-01"})");
}

using WordCounterStore = vq::test::ConfigDirTest;

TEST_F(WordCounterStore, LoadKeepsOnlyThisMonthsNonNegativeInteger) {
  const auto now = at(2025, 3, 15, 10);
  struct Row {
    std::optional<std::string> bytes;
    std::uint32_t count;
  };
  // Only a non-negative JSON integer, together with a month string exactly equal to the current
  // month, is kept. 41.0, strings, null, other months, "2025-3", a numeric month, a non-object,
  // truncated JSON and a missing file all give 0. The counter's month is always the current month.
  const std::vector<Row> rows = {
      {R"({"word_count":41,"word_count_month":"2025-03"})", 41},
      {R"({"word_count":0,"word_count_month":"2025-03"})", 0},
      {R"({"word_count":41.5,"word_count_month":"2025-03"})", 0},
      {R"({"word_count":41.0,"word_count_month":"2025-03"})", 0},
      {R"({"word_count":-3,"word_count_month":"2025-03"})", 0},
      {R"({"word_count":"41","word_count_month":"2025-03"})", 0},
      {R"({"word_count":null,"word_count_month":"2025-03"})", 0},
      {R"({"word_count_month":"2025-03"})", 0},
      {R"({"word_count":4294967295,"word_count_month":"2025-03"})", 4294967295u},
      {R"({"word_count":4294967301,"word_count_month":"2025-03"})", 5},  // lowest 32 bits
      {R"({"word_count":41,"word_count_month":"2025-02"})", 0},
      {R"({"word_count":41,"word_count_month":"2025-3"})", 0},
      {R"({"word_count":41,"word_count_month":202503})", 0},
      {R"({"word_count":41})", 0},
      {R"([41,"2025-03"])", 0},
      {"{\"word_count\":41,\"word_count_month\":\"2025-03\"", 0},
      {std::nullopt, 0},
  };
  for (const auto& r : rows) {
    // The file is removed first so that no row sees the previous row's file, and the nullopt row
    // tests a missing file.
    std::filesystem::remove(path());
    if (r.bytes) write_file(*r.bytes);
    WordCounter counter = load_word_count(now);
    EXPECT_EQ(counter.count, r.count) << r.bytes.value_or("(no file)");
    EXPECT_EQ(counter.month, "2025-03");
    // Comparing with the exact bytes written, or with no file, shows that loading neither creates
    // nor rewrites the file.
    EXPECT_EQ(file_text(), r.bytes) << "loading writes nothing";
  }
}

TEST_F(WordCounterStore, AddWritesBothMembersAndStartsAgainInANewMonth) {
  write_file(R"({"language":"de","word_count":41,"word_count_month":"2025-03"})");
  WordCounter counter = load_word_count(at(2025, 3, 31, 23, 59, 59));
  add_words(counter, 4, at(2025, 3, 31, 23, 59, 59));
  EXPECT_EQ(counter.count, 45u);
  // The file is rewritten with two-space indentation, and the unrelated "language" member is kept
  // ahead of the count members.
  EXPECT_EQ(file_text(), "{\n  \"language\": \"de\",\n  \"word_count\": 45,\n  \"word_count_month\": \"2025-03\"\n}");

  add_words(counter, 7, at(2025, 4, 1));
  EXPECT_EQ(counter.count, 7u);
  EXPECT_EQ(counter.month, "2025-04");
  EXPECT_EQ(file_text(), "{\n  \"language\": \"de\",\n  \"word_count\": 7,\n  \"word_count_month\": \"2025-04\"\n}");
  EXPECT_EQ(load_word_count(at(2025, 4, 2)).count, 7u);
  // A later month in the file's month member has no bearing here. Loading in May finds the stored
  // "2025-04" stale and returns 0.
  EXPECT_EQ(load_word_count(at(2025, 5, 1)).count, 0u) << "a restart in a later month starts at 0";
}

TEST_F(WordCounterStore, AddWrapsAndSurvivesAnUnwritableFile) {
  WordCounter counter{"2025-03", 4294967294u};
  // 4294967294 + 3 = 4294967297, which wraps modulo 2^32 to 1, and the wrapped value is what gets
  // stored.
  add_words(counter, 3, at(2025, 3, 2));
  EXPECT_EQ(counter.count, 1u);
  EXPECT_EQ(settings::config_get("word_count"), Json(1u));

  // Replacing the config folder with a plain file makes the write fail. add_words must still not
  // throw, and it updates the count in memory.
  std::filesystem::remove_all(path().parent_path());
  std::ofstream(path().parent_path()) << "not a folder";
  add_words(counter, 5, at(2025, 3, 2));
  EXPECT_EQ(counter.count, 6u) << "the count in memory keeps growing when it cannot be stored";
  EXPECT_EQ(counter.month, "2025-03");
}

}  // namespace
}  // namespace vq::dictation
