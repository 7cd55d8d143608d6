/*
 * Tests the JSON layer. to_pretty writes the stored form, and its handling of strings, numbers and
 * depth is checked. parse is checked for reading only strict, single values, nesting_depth for
 * counting brackets outside strings, and describe for its words for each kind of value. In the
 * pretty form, keys come out sorted whatever the order of insertion, with a two-space indent, and
 * empty containers are written as {} and [].
 */
#include "platform/json/json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

namespace vq::json {
namespace {

TEST(JsonPretty, MatchesStoredForm) {
  Json v = Json::object();
  v["language"] = "de";
  v["hold_mode"] = true;
  v["nested"] = Json::object({{"b", Json::array({1, 2})}, {"a", Json::array()}});
  v["empty"] = Json::object();
  v["text"] = "line\nquote\" tab\t \x01 / é";
  v["num"] = 41.5;
  EXPECT_EQ(*to_pretty(v),
            "{\n"
            "  \"empty\": {},\n"
            "  \"hold_mode\": true,\n"
            "  \"language\": \"de\",\n"
            "  \"nested\": {\n"
            "    \"a\": [],\n"
            "    \"b\": [\n"
            "      1,\n"
            "      2\n"
            "    ]\n"
            "  },\n"
            "  \"num\": 41.5,\n"
            "  \"text\": \"line\\nquote\\\" tab\\t \\u0001 / é\"\n"
            "}");
}

// A string that is not valid UTF-8 is refused, not escaped.
TEST(JsonPretty, InvalidUtf8IsAnError) { EXPECT_FALSE(to_pretty(Json(std::string("\xff"))).has_value()); }

// Numbers that are not integers: the shortest text that reads back as the same double, with
// the plain form preferred on a tie; integers stay plain decimal.
TEST(JsonPretty, WritesNumbersInTheirShortestForm) {
  struct Case {
    const char* read;
    const char* written;
  } cases[] = {
      {"1e+100", "1e100"},
      {"1E100", "1e100"},
      {"100000.0", "1e5"},
      {"1e5", "1e5"},
      {"100.0", "100"},
      {"1.7976931348623157e308", "1.7976931348623157e308"},
      {"-1.7976931348623157E+308", "-1.7976931348623157e308"},
      {"5e-324", "5e-324"},
      {"2.2250738585072014e-308", "2.2250738585072014e-308"},
      {"0.1", "0.1"},
      {"0.001", "1e-3"},
      {"0.000025", "2.5e-5"},
      {"41.5", "41.5"},
      {"-123.456", "-123.456"},
      {"123456789012.5", "123456789012.5"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"0.0", "0"},
      {"-0.0", "-0.0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"1000", "1000"},
  };
  for (const auto& c : cases) {
    auto value = parse(c.read);
    ASSERT_TRUE(value) << c.read;
    auto text = to_pretty(*value);
    ASSERT_TRUE(text) << c.read;
    EXPECT_EQ(*text, c.written) << c.read;
    auto again = parse(*text);
    ASSERT_TRUE(again) << *text;
    // Floats are compared by their bits, because -0.0 == 0.0 would hide a lost sign; get<double>
    // is used on both sides, even where "0" reads back as an integer.
    if (value->is_number_float()) {
      // The same double, bit for bit (the sign of zero included).
      EXPECT_EQ(std::bit_cast<std::uint64_t>(again->get<double>()), std::bit_cast<std::uint64_t>(value->get<double>()))
          << c.read;
    } else {
      EXPECT_EQ(*again, *value) << c.read;
    }
  }
  // Inside the pretty form too.
  EXPECT_EQ(*to_pretty(Json::parse(R"({"big":1e+100,"list":[100000.0]})")),
            "{\n  \"big\": 1e100,\n  \"list\": [\n    1e5\n  ]\n}");
}

// The writer does not recurse without bound; what the store's reader accepts is far below this.
TEST(JsonPretty, RefusesNestingBeyondItsLimit) {
  auto deep = [](std::size_t depth) { return parse(std::string(depth, '[') + std::string(depth, ']')); };
  // Exactly kMaxWriteDepth levels are still written; parse itself accepts the 100,000-level input,
  // so only the writer refuses it.
  EXPECT_TRUE(to_pretty(*deep(kMaxWriteDepth)).has_value());
  auto refused = to_pretty(*deep(100'000));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "nesting deeper than 128 levels");
}

// The depth is the deepest bracket level, and brackets inside strings, after escapes, are ignored.
// Unbalanced text is still counted: "[[[" gives 3, and in "]]]{" the closers do not take the level
// below zero, so it gives 1.
TEST(JsonDepth, CountsNestingOutsideStrings) {
  struct Case {
    std::string_view text;
    std::size_t depth;
  } cases[] = {{"", 0},
               {"1", 0},
               {"{}", 1},
               {"[[1],[2,[3]]]", 3},
               {R"({"a":"[[[{"})", 1},
               {R"(["\"[["])", 1},
               {R"(["\\", [1]])", 2},
               {"[[[", 3},
               {"]]]{", 1}};
  for (const auto& c : cases) EXPECT_EQ(nesting_depth(c.text), c.depth) << c.text;
}

TEST(JsonParse, RefusesWhatIsNotOneStrictValue) {
  // Refused: empty input, an unclosed object, trailing text, a byte order mark, a trailing comma,
  // a comment and invalid UTF-8 inside a string. Whitespace around the value is allowed.
  for (std::string_view bad : {"", "{", "{} x", "\xEF\xBB\xBF{}", "{\"a\":1,}", "// c\n{}", "{\"a\":\"\xff\"}"})
    EXPECT_FALSE(parse(bad).has_value()) << bad;
  for (std::string_view good : {" {}\n", "[1, 2]", "null", "\t\"x\"\r\n"}) EXPECT_TRUE(parse(good).has_value()) << good;
}

// Numbers and booleans are shown in backticks and strings in double quotes; arrays are called
// "sequence" and objects "map".
TEST(JsonDescribe, UsesTheReadersStandardWords) {
  struct Case {
    const char* json;
    const char* description;
  } cases[] = {
      {"null", "null"},       {"true", "boolean `true`"},      {"false", "boolean `false`"},  {"5", "integer `5`"},
      {"-3", "integer `-3`"}, {"1.5", "floating point `1.5`"}, {"\"abc\"", "string \"abc\""}, {"[1]", "sequence"},
      {"{}", "map"}};
  for (auto& c : cases) EXPECT_EQ(describe(Json::parse(c.json)), c.description) << c.json;
}

}  // namespace
}  // namespace vq::json
