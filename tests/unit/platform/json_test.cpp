/*
 * Checks the JSON layer as the settings code uses it: the exact pretty-printed text, a parser that
 * takes only one strict value, the words describe gives each kind of value, and the error text of
 * the argument readers.
 */
#include "platform/json/json.hpp"

#include <gtest/gtest.h>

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

// A string that is not UTF-8 makes to_pretty return no value instead of text.
TEST(JsonPretty, InvalidUtf8IsAnError) { EXPECT_FALSE(to_pretty(Json(std::string("\xff"))).has_value()); }

TEST(JsonParse, RefusesWhatIsNotOneStrictValue) {
  // A byte-order mark, a comment, a trailing comma or any text after the value makes the whole
  // input fail.
  for (std::string_view bad : {"", "{", "{} x", "\xEF\xBB\xBF{}", "{\"a\":1,}", "// c\n{}", "{\"a\":\"\xff\"}"})
    EXPECT_FALSE(parse(bad).has_value()) << bad;
  for (std::string_view good : {" {}\n", "[1, 2]", "null", "\t\"x\"\r\n"}) EXPECT_TRUE(parse(good).has_value()) << good;
}

TEST(JsonDescribe, UsesTheReadersStandardWords) {
  struct Case {
    const char* json;
    const char* description;
  } cases[] = {{"null", "null"},           {"true", "boolean `true`"},   {"false", "boolean `false`"},
               {"5", "integer `5`"},       {"-3", "integer `-3`"},       {"1.5", "floating point `1.5`"},
               {"\"abc\"", "string \"abc\""}, {"[1]", "sequence"},        {"{}", "map"}};
  for (auto& c : cases) EXPECT_EQ(describe(Json::parse(c.json)), c.description) << c.json;
}

TEST(JsonArgs, WrapsReasonsWithArgumentAndCommand) {
  // arg_bool does not turn the string "true" into a boolean; the reason is prefixed with the
  // argument and command names.
  Json args = Json::parse(R"({"enabled":"true","language":"de"})");
  EXPECT_EQ(arg_bool(args, "set_hold_mode", "enabled").error(),
            "invalid args `enabled` for command `set_hold_mode`: invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(arg_string(Json::object(), "set_language", "language").error(),
            "invalid args `language` for command `set_language`: command set_language missing required key language");
  EXPECT_EQ(*arg_string(args, "set_language", "language"), "de");
}

}  // namespace
}  // namespace vq::json
